#include "chooser/MIDIFilesWindow.h"

#include "chooser/MIDIFileChooser.h"
#include "toolbox/Controls.h"

namespace {

MIDIFilesWindow* gOpenWindow = nullptr;

}  // namespace

MIDIFilesWindow::MIDIFilesWindow(XController* parent, IBNibRef nib, ChooserAction* action)
    : XWindow(this, nib, CFSTR("MIDIFilesWindow")), mChooser(nullptr) {
  mParent = parent;
  // A failing chooser unwinds the XWindow part, which disposes the window.
  mChooser = new MIDIFileChooser(this, 'lstv', 1, action);
  ControlRef status = nullptr;
  const ControlID statusID{'stat', 1};
  if (GetControlByID(mWindow, &statusID, &status) == noErr)
    SetControlTitleWithCFString(status, CFSTR("Drop MIDI files here; select one to load it."));
  ShowWindow(mWindow);
}

MIDIFilesWindow::~MIDIFilesWindow() {
  if (gOpenWindow == this) gOpenWindow = nullptr;
  delete mChooser;
}

MIDIFilesWindow* MIDIFilesWindow::Open(XController* parent, IBNibRef nib, ChooserAction* action) {
  if (gOpenWindow == nullptr) {
    gOpenWindow = new MIDIFilesWindow(parent, nib, action);
  } else {
    ShowWindow(gOpenWindow->mWindow);
  }
  return gOpenWindow;
}

MIDIFilesWindow* MIDIFilesWindow::Current() { return gOpenWindow; }

bool MIDIFilesWindow::HandleCommand(UInt32 commandID) {
  if (commandID == 'Clos') {
    Close();
    return true;
  }
  return XController::HandleCommand(commandID);
}
