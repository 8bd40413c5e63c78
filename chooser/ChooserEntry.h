// One row of a file chooser list: the file and the name shown for it. Each copy holds its
// own reference to the name.
#pragma once

#include "toolbox/CoreFoundation.h"
#include "toolbox/Files.h"

class ChooserEntry {
 public:
  // A zero FSRef and no name.
  ChooserEntry();
  ChooserEntry(const ChooserEntry& other);
  ChooserEntry& operator=(const ChooserEntry& other);
  ~ChooserEntry();

  FSRef mFileRef;
  CFStringRef mName;  // retained by the entry; may be null
};
