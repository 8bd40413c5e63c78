// The shared test settings (KORVANI_TEST_ENV in cmake/Korvani.cmake, written into a generated
// header), set before any test runs in a suite that links korvani-test-environment, so that it
// runs by hand as it does from CTest. Values already set (by CTest or the caller) win.
#include <cstdlib>
#include <string>

#include "support/TestEnvironmentSettings.h"

namespace {

const bool kDefaultsSet = [] {
  for (const char* setting : testsupport::kTestEnvironmentSettings) {
    const std::string text = setting;
    const size_t equals = text.find('=');
    setenv(text.substr(0, equals).c_str(), text.substr(equals + 1).c_str(), 0);
  }
  return true;
}();

}  // namespace
