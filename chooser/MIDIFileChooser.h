// A file chooser list that takes standard MIDI files (IsMIDIFile).
#pragma once

#include "chooser/CAFileChooser.h"

class MIDIFileChooser : public CAFileChooser {
 public:
  // The data browser (signature, id) of window, usually 'lstv'/1; action may be null.
  MIDIFileChooser(XWindow* window, OSType signature, SInt32 id, ChooserAction* action);

  bool IsAcceptableFile(const HFSFlavor* flavor, FSRef* file) override;
  // A file whose name says MIDI but whose bytes are no standard MIDI file is refused.
  std::string RefusalOf(const FSRef& file) override;
};
