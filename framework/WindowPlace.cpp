/*
 * Keeps window frames in the application's preferences as four numbers in a string, and fits a
 * frame into a given area. Read and Write build the key the same way, so a place is found again
 * only under the same name; when Read returns false, the caller's Rect is untouched. Read does not
 * check the place against a screen: the caller passes it through KeptOn for that.
 */
#include "framework/WindowPlace.h"

#include <algorithm>
#include <cstdio>

#include "toolbox/Preferences.h"
#include "toolbox/StringUtf8.h"

namespace {

CFStringRef CreateKey(const std::string& name) {
  const std::string key = "windowPlace." + name;
  return CFStringCreateWithCString(kCFAllocatorDefault, key.c_str(), kCFStringEncodingUTF8);
}

// One edge kept in [low, high] with its extent; an extent larger than the range starts at low.
void KeepIn(short* start, short* end, short low, short high, bool shrink) {
  int extent = *end - *start;
  if (shrink && extent > high - low) extent = high - low;
  // 900 to 1300 within 0 to 1024: the extent is 400, so the start becomes min(900, 624) = 624. The
  // low limit comes last so that it wins: an extent of 1200 gives -176, then 0.
  int first = std::min<int>(*start, high - extent);
  first = std::max<int>(first, low);
  *start = static_cast<short>(first);
  *end = static_cast<short>(first + extent);
}

}  // namespace

bool WindowPlace::Read(const std::string& name, Rect* place) {
  CFStringRef key = CreateKey(name);
  if (key == nullptr) return false;
  CFTypeRef value = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
  CFRelease(key);
  if (value == nullptr) return false;
  bool read = false;
  if (CFGetTypeID(value) == CFStringGetTypeID()) {
    const std::string text = TBStringToUtf8(static_cast<CFStringRef>(value));
    int left = 0, top = 0, right = 0, bottom = 0;
    char rest = 0;
    // The final %c catches leftovers: "10 40 810 640 x" converts five fields and is refused. The
    // limits let the casts to short keep each value.
    read = std::sscanf(text.c_str(), "%d %d %d %d %c", &left, &top, &right, &bottom, &rest) == 4 && right > left &&
           bottom > top && left > -32768 && top > -32768 && right < 32768 && bottom < 32768;
    // Rect's members run top, left, bottom, right, unlike the stored order.
    if (read)
      *place = Rect{static_cast<short>(top), static_cast<short>(left), static_cast<short>(bottom),
                    static_cast<short>(right)};
  }
  CFRelease(value);
  return read;
}

void WindowPlace::Write(const std::string& name, const Rect& place) {
  CFStringRef key = CreateKey(name);
  if (key == nullptr) return;
  const std::string text = std::to_string(place.left) + " " + std::to_string(place.top) + " " +
                           std::to_string(place.right) + " " + std::to_string(place.bottom);
  CFStringRef value = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
  if (value != nullptr) {
    CFPreferencesSetAppValue(key, value, kCFPreferencesCurrentApplication);
    CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
    CFRelease(value);
  }
  CFRelease(key);
}

Rect WindowPlace::KeptOn(const Rect& place, const Rect& area, bool shrink) {
  Rect kept = place;
  KeepIn(&kept.left, &kept.right, area.left, area.right, shrink);
  KeepIn(&kept.top, &kept.bottom, area.top, area.bottom, shrink);
  return kept;
}
