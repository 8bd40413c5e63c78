// The "MIDI Files" window: the nib window "MIDIFilesWindow" with a MIDIFileChooser on its list
// 'lstv'/1, the buttons "Add…" (command 'madd', a file dialog for MIDI files) and "Remove"
// ('mrem', the selected rows), the player's transport (the buttons Play 'play', Pause 'paus' and
// Stop 'stop', whose commands go to the parent, and the position slider 'seek'/1), a status
// line 'stat'/1 and the player's position line 'stat'/2. Files dropped on the list or added are
// listed (a file that is no standard MIDI file is refused, naming it); selecting a row hands its
// file to the action. The list is remembered in the preferences ("midiFiles") and comes back in
// the next window, without the files that have gone since; so is the file chosen last
// ("midiFileLoaded", LastChosenFile).
//
// The window is its own controller: closing it (close box or the command 'Clos') deletes the
// object, and every other command goes to parent. Use:
//   MIDIFilesWindow::Open(this, mNib, this);   // on 'mfls': shows the one window, making it
//                                             // first if none is open
// or `new MIDIFilesWindow(parent, nib, action)` for a window of your own, which is shown at
// once and which you must not touch after it was closed. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chooser/ChooserAction.h"
#include "framework/XControl.h"
#include "framework/XWindow.h"
#include "toolbox/Nib.h"

class MIDIFileChooser;

enum : UInt32 { kMIDIFilesCommandAdd = 'madd', kMIDIFilesCommandRemove = 'mrem' };

class MIDIFilesWindow : public XWindow, private XControlListener {
 public:
  // What the transport shows of the player.
  struct PlayerState {
    std::string text;      // the position line (empty: nothing)
    double fraction = -1;  // how far into the file, 0 to 1; negative: no file loaded
    bool canPlay = false;  // a file is loaded and is not playing
    bool playing = false;
  };

  // parent receives the commands the window does not handle; may be null; not owned.
  // action is told of chosen files; may be null; not owned. Failure is thrown.
  MIDIFilesWindow(XController* parent, IBNibRef nib, ChooserAction* action);
  // The chooser goes before the window it lives in.
  ~MIDIFilesWindow() override;

  // Shows the open MIDI Files window, or opens a new one; returns it.
  static MIDIFilesWindow* Open(XController* parent, IBNibRef nib, ChooserAction* action);
  // The window Open made, or null when none is open.
  static MIDIFilesWindow* Current();

  // 'Clos' closes the window, 'madd' and 'mrem' add and remove files; other commands go to
  // parent.
  bool HandleCommand(UInt32 commandID) override;
  // The buttons' commands are taken here, before they travel on to the application.
  bool HandleEvent(EventRef event) override;

  // Lists the files that are not listed yet and selects the first of paths, which hands it to
  // the action. Returns the paths that are no file (not listed).
  std::vector<std::string> OpenFiles(const std::vector<std::string>& paths);
  // Shows text on the position line (empty: nothing).
  void SetPositionText(const std::string& text);
  // The position line, the slider and the buttons that can be pressed now.
  void ShowPlayer(const PlayerState& state);
  // Told of the place (0 to 1 of the file) the user moved the position slider to.
  void SetSeekHandler(std::function<void(double)> handler) { mSeek = std::move(handler); }
  // The file chosen last in any MIDI Files window (remembered across runs); empty when none,
  // or when it is no longer a file.
  static std::string LastChosenFile();

  MIDIFileChooser* GetChooser() const { return mChooser; }

 private:
  // Lists the existing files of paths that are not listed yet; returns those that are no file.
  std::vector<std::string> AddPaths(const std::vector<std::string>& paths);
  void AddFromDialog();
  void RememberList();
  void ValueChanged(XControl* control) override;
  void EnableButton(OSType signature, bool enabled);

  MIDIFileChooser* mChooser;
  std::unique_ptr<XControl> mSlider;
  std::function<void(double)> mSeek;
};
