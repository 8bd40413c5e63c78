/*
 * Builds the feature list a plug-in gets when it is instantiated and provides the callbacks behind
 * its log and state paths. The constructor fills a store of features and a null-ended list of
 * pointers into it; ForInstance then writes the options for one rate and block length and returns
 * that list. The C callbacks get back to their object through the handle, which holds its address,
 * so the object must stay in place while a plug-in uses it. The path callbacks all build on
 * StateFolder, which derives the folder from the plug-in's codes.
 */
#include "Lv2Features.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "UridMap.h"
#include "toolbox/TerminalText.h"

namespace lv2bridge {
namespace {

LV2_URID Map(const char* uri) { return UridMap::Instance().Map(uri); }

// Makes every folder of path below it (path itself is a file).
void MakeParents(const std::string& path) {
  // The search starts at 1 to pass over the leading slash. Results of mkdir are ignored, since a
  // folder that already exists makes it fail as well.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0700);
}

// A relative path from a state that stays inside its folder: no "..", no empty name.
bool StaysInside(const std::string& relative) {
  if (relative.empty() || relative[0] == '/') return false;
  size_t start = 0;
  // Each turn tests one segment between slashes: "a/../b" fails at its second, while "..a" passes
  // because the whole segment must be "..".
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (relative.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

int LogPrintf(LV2_Log_Handle, LV2_URID, const char* format, va_list args) {
  // Formatted and escaped on the stack and written in one call: no lock and no allocation,
  // whichever thread the plug-in logs from.
  char message[1024];
  int n = vsnprintf(message, sizeof message, format, args);
  if (n < 0) return n;
  // vsnprintf returns the length the full text would have had, so a message of 3000 bytes is taken
  // as the 1023 that fit.
  size_t length = std::min(sizeof message - 1, static_cast<size_t>(n));
  while (length > 0 && message[length - 1] == '\n') --length;
  char text[1024];
  const size_t prefix = static_cast<size_t>(snprintf(text, sizeof text, "korvani: LV2: "));
  // One byte of the room is held back so that the newline always fits: 1024 less the 14 of the
  // prefix less 1 leaves 1009 for the message.
  size_t total = prefix + TBTerminalTextInto(message, length, text + prefix, sizeof text - prefix - 1);
  text[total++] = '\n';
  return static_cast<int>(write(STDERR_FILENO, text, total));
}

int LogPrintfVariadic(LV2_Log_Handle h, LV2_URID type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = LogPrintf(h, type, format, args);
  va_end(args);
  return n;
}

const Lv2Features* Self(void* self) { return static_cast<const Lv2Features*>(self); }

}  // namespace

Lv2Features::Lv2Features(const Lv2Plugin& plugin, LV2_Worker_Schedule* schedule) : mPlugin(plugin) {
  mLog.handle = this;
  mLog.printf = LogPrintfVariadic;
  mLog.vprintf = LogPrintf;
  BuildPaths();
  UridMap& map = UridMap::Instance();
  // The order must match the enum in the header, which the accessors and ForInstance use as
  // indices.
  mStore = {
      {LV2_URID__map, map.mapFeature()},
      {LV2_URID__unmap, map.unmapFeature()},
      {LV2_OPTIONS__options, nullptr},  // kOptions: set for each instance
      {LV2_BUF_SIZE__boundedBlockLength, nullptr},
      {LV2_WORKER__schedule, schedule},  // kSchedule
      {LV2_LOG__log, &mLog},
      {LV2_STATE__mapPath, &mMapPath},    // kMapPath
      {LV2_STATE__makePath, &mMakePath},  // kMakePath
      {LV2_STATE__freePath, &mFreePath},  // kFreePath
      {LV2_CORE__hardRTCapable, nullptr},
      {LV2_CORE__isLive, nullptr},
  };
  // The list holds addresses of the store's elements, so the store must not grow or be reassigned
  // after this.
  for (const LV2_Feature& f : mStore) mList.push_back(&f);
  mList.push_back(nullptr);
}

void Lv2Features::BuildPaths() {
  mMapPath.handle = this;
  mMapPath.abstract_path = [](LV2_State_Map_Path_Handle h, const char* absolute) -> char* {
    // The slash at the end keeps a sibling folder whose name merely begins the same from matching.
    // A path outside the folder is handed back whole.
    const std::string folder = Self(h)->StateFolder() + "/";
    const std::string path = absolute ? absolute : "";
    if (path.compare(0, folder.size(), folder) == 0) return strdup(path.c_str() + folder.size());
    return strdup(path.c_str());
  };
  mMapPath.absolute_path = [](LV2_State_Map_Path_Handle h, const char* abstract) -> char* {
    const std::string path = abstract ? abstract : "";
    if (!path.empty() && path[0] == '/') return strdup(path.c_str());
    // A relative path names a file of the state's own folder; one that climbs out names none.
    if (!StaysInside(path)) return strdup((Self(h)->StateFolder() + "/").c_str());
    return strdup((Self(h)->StateFolder() + "/" + path).c_str());
  };
  mMakePath.handle = this;
  mMakePath.path = [](LV2_State_Make_Path_Handle h, const char* relative) -> char* {
    const std::string name = relative ? relative : "";
    // A null, empty or climbing name becomes "file", so the result lies below the state folder in
    // every case.
    const std::string path = Self(h)->StateFolder() + "/" + (StaysInside(name) ? name : "file");
    MakeParents(path);
    return strdup(path.c_str());
  };
  mFreePath.handle = this;
  // Frees what the other callbacks return, which is why they all allocate with strdup.
  mFreePath.free_path = [](LV2_State_Free_Path_Handle, char* path) { free(path); };
}

std::string Lv2Features::StateFolder() const {
  const char* xdg = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  // A variable counts only when it holds an absolute path: XDG_DATA_HOME first, then HOME, then
  // /tmp, the last two with "/.local/share" added.
  std::string base = xdg && xdg[0] == '/' ? xdg : std::string(home && home[0] == '/' ? home : "/tmp") + "/.local/share";
  char codes[9];
  const OSType s = mPlugin.codes.subtype, m = mPlugin.codes.manufacturer;
  // Each code gives four characters, highest byte first; with the ending null they fill the nine
  // bytes exactly.
  snprintf(codes, sizeof codes, "%c%c%c%c%c%c%c%c", char(s >> 24), char(s >> 16), char(s >> 8), char(s), char(m >> 24),
           char(m >> 16), char(m >> 8), char(m));
  return base + "/korvani/lv2/" + codes;
}

const LV2_Feature* const* Lv2Features::ForInstance(float rate, UInt32 maxFrames, int32_t sequenceSize) {
  mMaxBlock = static_cast<int32_t>(maxFrames);
  // The nominal length never exceeds the maximum: 128 frames give 128, 4096 give 256.
  mNominalBlock = static_cast<int32_t>(std::min<UInt32>(maxFrames, 256));
  mRate = rate;
  mSequenceSize = sequenceSize;
  const LV2_URID atomInt = Map(LV2_ATOM__Int), atomFloat = Map(LV2_ATOM__Float);
  // The options point at members instead of holding values, so a later call changes what an
  // earlier list shows. The zeroed entry ends the array.
  mOptions = {
      {LV2_OPTIONS_INSTANCE, 0, Map(LV2_PARAMETERS__sampleRate), sizeof(float), atomFloat, &mRate},
      {LV2_OPTIONS_INSTANCE, 0, Map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), atomInt, &mMinBlock},
      {LV2_OPTIONS_INSTANCE, 0, Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), atomInt, &mMaxBlock},
      {LV2_OPTIONS_INSTANCE, 0, Map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), atomInt, &mNominalBlock},
      {LV2_OPTIONS_INSTANCE, 0, Map(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), atomInt, &mSequenceSize},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
  };
  // Set after the assignment above, which may move the array. The list already points at this
  // store entry and needs no rebuilding.
  mStore[kOptions].data = mOptions.data();
  return mList.data();
}

}  // namespace lv2bridge
