#include "support/Display.h"

#include <cstdlib>
#include <filesystem>

namespace testsupport {

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string TestXDisplay() { return Variable("KORVANI_TEST_X_DISPLAY"); }

std::string ArtifactDir() {
  std::string path = Variable("KORVANI_ARTIFACT_DIR");
  if (path.empty()) path = KORVANI_TEST_ARTIFACTS;
  std::error_code ignored;  // a folder that cannot be made shows when the picture is written
  std::filesystem::create_directories(path, ignored);
  return path;
}

}  // namespace testsupport
