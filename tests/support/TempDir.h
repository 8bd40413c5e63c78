// A fresh temporary folder, removed with everything in it when the object goes.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return mPath; }
  // Writes a file below the folder (parents made as needed) and returns its full path.
  std::string WriteFile(const std::string& relativePath, const std::string& contents) const;
  // Writes a file so deep below the folder that its path is longer than PATH_MAX (which the
  // kernel refuses in one call) and returns that path.
  std::string WriteDeepFile(const std::string& leaf, const std::string& contents) const;

 private:
  std::string mPath;
};

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // value null: unset
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string mName;
  std::string mOld;
  bool mHadOld;
};

}  // namespace testsupport
