// Whether a dragged file is a standard MIDI file: of type 'Midi', or with the extension
// "mid", "smf", "midi" or "rmid" in any letter case.
#pragma once

#include "toolbox/Drag.h"
#include "toolbox/Files.h"

// When file is not null and the answer is true, the file's FSRef is written there.
bool IsMIDIFile(const HFSFlavor* flavor, FSRef* file);
enum class MIDIFileHeader { kMIDI, kOther, kUnreadable };
// Whether the file begins as a standard MIDI file does: "MThd", or a RIFF "RMID" file.
MIDIFileHeader ReadMIDIFileHeader(const FSRef& file);
