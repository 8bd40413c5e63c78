// What lilv and serd print on standard error while the bridge calls them, kept apart: the data
// reader folds the parser's messages into one warning per broken bundle or plug-in, and
// whatever is left is printed escaped (lilv prints file and plug-in names as it finds them).
// Standard error is the process's: keep a capture short, on one thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lv2bridge {

class CapturedStderr {
 public:
  CapturedStderr();
  // The lines not taken by Finish, escaped, on standard error.
  ~CapturedStderr();
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  // The lines printed since the capture began, as printed; standard error is itself again.
  std::vector<std::string> Finish();

 private:
  FILE* mFile = nullptr;
  int mSaved = -1;
};

}  // namespace lv2bridge
