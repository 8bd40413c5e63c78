/*
 * Plugs the two MIDI tests into the base chooser: type or extension decides whether a dragged file
 * is accepted, and the file's first bytes decide whether it is refused when added.
 */
#include "chooser/MIDIFileChooser.h"

#include "chooser/IsMIDIFile.h"

MIDIFileChooser::MIDIFileChooser(XWindow* window, OSType signature, SInt32 id, ChooserAction* action)
    : CAFileChooser(window, signature, id, action) {}

bool MIDIFileChooser::IsAcceptableFile(const HFSFlavor* flavor, FSRef* file) { return IsMIDIFile(flavor, file); }

std::string MIDIFileChooser::RefusalOf(const FSRef& file) {
  switch (ReadMIDIFileHeader(file)) {
    case MIDIFileHeader::kMIDI:
      return {};
    case MIDIFileHeader::kOther:
      return "it is not a standard MIDI file";
    case MIDIFileHeader::kUnreadable:
      break;
  }
  return "it cannot be read";
}
