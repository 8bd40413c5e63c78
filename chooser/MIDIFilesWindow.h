// The "MIDI Files" window: the nib window "MIDIFilesWindow" with a MIDIFileChooser on its list
// 'lstv'/1 and a status line 'stat'/1. Files dropped on the list are added; selecting a row
// hands its file to the action.
//
// The window is its own controller: closing it (close box or the command 'Clos') deletes the
// object, and every other command goes to parent. Use:
//   MIDIFilesWindow::Open(this, mNib, this);   // on 'mfls': shows the one window, making it
//                                             // first if none is open
// or `new MIDIFilesWindow(parent, nib, action)` for a window of your own, which is shown at
// once and which you must not touch after it was closed. Main thread only.
#pragma once

#include "chooser/ChooserAction.h"
#include "framework/XWindow.h"
#include "toolbox/Nib.h"

class MIDIFileChooser;

class MIDIFilesWindow : public XWindow {
 public:
  // parent receives the commands the window does not handle; may be null; not owned.
  // action is told of chosen files; may be null; not owned. Failure is thrown.
  MIDIFilesWindow(XController* parent, IBNibRef nib, ChooserAction* action);
  // The chooser goes before the window it lives in.
  ~MIDIFilesWindow() override;

  // Shows the open MIDI Files window, or opens a new one; returns it.
  static MIDIFilesWindow* Open(XController* parent, IBNibRef nib, ChooserAction* action);
  // The window Open made, or null when none is open.
  static MIDIFilesWindow* Current();

  // 'Clos' closes the window; other commands go to parent.
  bool HandleCommand(UInt32 commandID) override;

  MIDIFileChooser* GetChooser() const { return mChooser; }

 private:
  MIDIFileChooser* mChooser;
};
