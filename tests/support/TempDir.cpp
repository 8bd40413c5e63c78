/*
 * Makes throwaway folders and temporary environment settings, and undoes both in destructors, so a
 * test that stops early still cleans up. The folder's path is fixed at construction, and the write
 * methods build below it. Failures to create or write throw, while those during removal are
 * swallowed.
 */
#include "support/TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable buffer and afterwards
  // holds the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "korvani-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  mPath = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken away its own rights on the folder, without which its entries could not
  // be removed.
  std::filesystem::permissions(mPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(mPath, ignored);
}

std::string TempDir::WriteFile(const std::string& relativePath, const std::string& contents) const {
  std::filesystem::path full = std::filesystem::path(mPath) / relativePath;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + full.string());
  return full.string();
}

std::string TempDir::WriteDeepFile(const std::string& leaf, const std::string& contents) const {
  std::string path = mPath + "/deep";
  mkdir(path.c_str(), 0700);
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  const std::string part(200, 'd');
  // Each level is made and opened relative to its parent's descriptor, so no call sees the long
  // path. Every step adds 201 characters, the slash included.
  while (fd >= 0 && path.size() < PATH_MAX + 200) {
    mkdirat(fd, part.c_str(), 0700);
    int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    path += "/" + part;
  }
  if (fd < 0) throw std::runtime_error("cannot make a deep folder below " + mPath);
  int file = openat(fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  close(fd);
  if (file < 0) throw std::runtime_error("cannot write " + leaf + " deep below " + mPath);
  const bool written = write(file, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
  close(file);
  if (!written) throw std::runtime_error("cannot write " + leaf + " deep below " + mPath);
  return path + "/" + leaf;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : mName(name) {
  const char* old = std::getenv(name);
  // Kept apart from the text, because a variable set to an empty string differs from an unset one.
  mHadOld = old != nullptr;
  if (old) mOld = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (mHadOld)
    setenv(mName.c_str(), mOld.c_str(), 1);
  else
    unsetenv(mName.c_str());
}

}  // namespace testsupport
