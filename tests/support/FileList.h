// Files dropped on a list control and the rows it shows, as a user sees them: what the tests of
// the data browser and of the chooser share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempDir.h"
#include "toolbox/DataBrowser.h"
#include "toolbox/Events.h"
#include "toolbox/Files.h"
#include "toolbox/StringUtf8.h"
#include "toolbox/testing/TestingDataBrowser.h"
#include "toolbox/testing/TestingDrag.h"
#include "toolbox/testing/TestingUI.h"

namespace testsupport {

// The smallest standard MIDI file: a header and one track holding only its end.
inline std::string TinyMIDIFile() {
  const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0,   0, 0, 6, 0, 0, 0,    1,    0,
                                 96,  'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

inline std::string PathOf(const FSRef& ref) {
  UInt8 path[4096] = {};
  if (FSRefMakePath(&ref, path, sizeof path) != noErr) return "<no path>";
  return reinterpret_cast<const char*>(path);
}

inline Boolean DropFiles(ControlRef control, const std::vector<std::string>& paths) {
  std::vector<const char*> list;
  for (const std::string& path : paths) list.push_back(path.c_str());
  return TBDropFilesOnControl(control, list.data(), static_cast<UInt32>(list.size()));
}

inline std::vector<DataBrowserItemID> RowItems(ControlRef list) {
  std::vector<DataBrowserItemID> items;
  DataBrowserItemID item = 0;
  for (UInt32 row = 0; TBGetDataBrowserRowItem(list, row, &item) == noErr; ++row) items.push_back(item);
  return items;
}

inline std::vector<std::string> RowTexts(ControlRef list, DataBrowserPropertyID property = 'file') {
  std::vector<std::string> texts;
  CFStringRef text = nullptr;
  for (UInt32 row = 0; TBCopyDataBrowserCellText(list, row, property, &text) == noErr; ++row) {
    texts.push_back(TBStringToUtf8(text));
    CFRelease(text);
  }
  return texts;
}

// Runs the event loop for a moment, so that what the toolbox frees once control is back in
// the loop (disposed windows and controls) is freed, and the sanitizer sees any late touch.
inline void RunEventLoopBriefly() { TBProcessEvents(20); }

}  // namespace testsupport
