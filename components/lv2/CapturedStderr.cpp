/*
 * Points the standard error descriptor at a temporary file, which also catches what C libraries
 * print; Finish puts the old descriptor back and returns the lines, and a second call returns
 * none.
 */
#include "CapturedStderr.h"

#include <unistd.h>

#include "toolbox/TerminalText.h"

namespace lv2bridge {

CapturedStderr::CapturedStderr() {
  // Text still buffered from before belongs to the real standard error, not to the capture.
  fflush(stderr);
  mFile = tmpfile();
  if (!mFile) return;
  mSaved = dup(STDERR_FILENO);
  if (mSaved < 0 || dup2(fileno(mFile), STDERR_FILENO) < 0) {
    if (mSaved >= 0) close(mSaved);
    mSaved = -1;
    fclose(mFile);
    mFile = nullptr;
  }
}

CapturedStderr::~CapturedStderr() {
  for (const auto& line : Finish()) fprintf(stderr, "%s\n", TBTerminalText(line).c_str());
}

std::vector<std::string> CapturedStderr::Finish() {
  std::vector<std::string> lines;
  if (!mFile) return lines;
  fflush(stderr);
  dup2(mSaved, STDERR_FILENO);
  close(mSaved);
  rewind(mFile);
  char line[4096];
  while (fgets(line, sizeof line, mFile)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) lines.push_back(text);
  }
  fclose(mFile);
  mFile = nullptr;
  return lines;
}

}  // namespace lv2bridge
