/*
 * Plugs IsMIDIFile into the base class as its file test; everything else stays in CAFileChooser.
 */
#include "chooser/MIDIFileChooser.h"

#include "chooser/IsMIDIFile.h"

MIDIFileChooser::MIDIFileChooser(XWindow* window, OSType signature, SInt32 id, ChooserAction* action)
    : CAFileChooser(window, signature, id, action) {}

bool MIDIFileChooser::IsAcceptableFile(const HFSFlavor* flavor, FSRef* file) { return IsMIDIFile(flavor, file); }
