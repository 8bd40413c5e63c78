// Where a window is kept: its place (and size) in the preferences, under the window's nib name
// ("windowPlace.<name>": "left top right bottom" of the whole window), and a place moved onto
// the part of a screen that windows may use.
#pragma once

#include <string>

#include "toolbox/CoreTypes.h"

class WindowPlace {
 public:
  // The remembered place of the window named name; false when there is none (or it is damaged).
  static bool Read(const std::string& name, Rect* place);
  // Remembers place for the window named name (written through at once).
  static void Write(const std::string& name, const Rect& place);
  // place moved onto area: its right and bottom edges kept in, then its left and top edges
  // (a window larger than the area keeps its title bar on the screen). shrink: a window larger
  // than the area is made as large as the area instead.
  static Rect KeptOn(const Rect& place, const Rect& area, bool shrink);
};
