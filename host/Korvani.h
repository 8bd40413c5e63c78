// The instrument host: the application object that owns the host's services (the instrument
// slot, MIDI input, the output device and buffer size, the recorder and the sound keeper), the
// instrument's editor, and the menu commands that change them. A concrete host supplies the
// player and the component types searched.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chooser/ChooserAction.h"
#include "host/CrashMarker.h"
#include "framework/XApp.h"
#include "host/HostCommands.h"
#include "host/InstrumentSlot.h"
#include "host/MIDIInputRouter.h"
#include "host/OutputSelector.h"
#include "host/Recorder.h"
#include "host/RenderWatchdog.h"
#include "toolbox/Events.h"
#include "toolbox/Files.h"

class AUEditWindowController;
class CAFileChooser;
class SessionClient;
class SoundKeeper;
class XWindow;

class Korvani : public XApp, public ChooserAction {
 public:
  // How Start runs: the MIDI files named on the command line, the menu bar installed, and the
  // timers that keep the menus and the stored sound in step (the program wants all of them).
  struct StartOptions {
    std::vector<std::string> files;
    bool menuBar = true;
    bool timers = true;
  };

  Korvani();
  ~Korvani() override;

  // The whole start-up, in order: the instrument in the graph and its editor shown, the menu
  // bar, MIDI input, the output device and buffer size, the title, the files, the timers. A
  // failing step is told and ends the process with status 1.
  void Start(const StartOptions& options);

  bool HandleCommand(UInt32 commandID) override;

  // Supplied by the concrete host.
  // Called with the graph stopped after a new instrument is connected; must start the graph.
  virtual void TargetUnitChanged() = 0;
  // Called with the graph stopped before the instrument node leaves the graph.
  virtual void TargetUnitWillChange() = 0;
  virtual void OpenFile(const FSRef& file) = 0;
  virtual SInt32 GetNumComponentTypes() = 0;
  virtual OSType GetComponentType(SInt32 index) = 0;
  virtual OSStatus StopPlayer() = 0;
  virtual OSStatus StartPlayer() = 0;
  // Stops where it is (Play goes on from there); a player that cannot pause just stops.
  virtual OSStatus PausePlayer() { return StopPlayer(); }
  virtual bool HasPlayer() = 0;
  virtual bool IsPlaying() = 0;
  virtual CAFileChooser* CreateFileChooser(XWindow* window) = 0;
  // True when a file is loaded into the player; the Play item needs one.
  virtual bool HasLoadedFile() { return false; }
  // MIDI files named on the command line (Start's step); none to open without a player.
  virtual void OpenCommandLineFiles(const std::vector<std::string>&) {}

  // Files handed over by a program started while this one runs: the editor window comes to the
  // front, and the files go into the MIDI Files list, the first one loaded.
  void FilesHandedOver(const std::vector<std::string>& paths);

  // The services.
  InstrumentSlot& Instrument() { return mSlot; }
  MIDIInputRouter& MIDIInput() { return mMIDIInput; }
  OutputSelector& Output() { return mOutput; }
  // Keeps the instrument's sound: its state file, the Sound menu, the title's sound.
  SoundKeeper* Sounds() { return mSoundKeeper.get(); }
  // Watches the instrument's render from the main thread.
  RenderWatchdog& Watchdog() { return mWatchdog; }
  // The editor window's controller; null before set-up and once the user closed the window.
  AUEditWindowController* Editor() const { return mEditController; }

  // Puts desc's instrument into the graph in place of the current one (false when nothing was
  // done): the editor's view closed, the graph stopped, the node replaced, the buffer size
  // applied, the graph started again by TargetUnitChanged, the identity stored.
  bool SelectUnit(ComponentDescription* desc, void* classData);
  // The instrument playing now put in again with its sound (the first entry when there is none).
  bool ReselectUnit();

  // Enables Play and Stop according to the player's state.
  void UpdatePlayerMenuItems();
  // One line on standard error and in the editor window's status line; never a dialog.
  void ShowNotice(const std::string& text);
  void TellOutputs();
  // The editor window's title: the sound first, "Warm Pad — edited — Korvani".
  void UpdateWindowTitle();
  // A JACK client that the server named other than "korvani" (a second instance, or a name
  // given on the command line) is named in the editor window's title, once: "korvani-01 — Korvani".
  void ShowJackClientNameInTitle();

  // The nib's menu bar, then the Instrument menu filled.
  void SetUpMenus() override;

 protected:
  // Shows the "MIDI Files" window, creating it on first use.
  virtual void ShowMIDIFilesWindow() {}
  // Shows where the player is, on the same timer as the Play and Stop items.
  virtual void ShowPlayerPosition() {}
  // The user turned "MIDI Files Change the Sound" on or off (PlayerSoundChoice.h).
  virtual void MIDIFilesChangeTheSoundChanged() {}
  // Fills the Sound menu once the menu bar is there.
  void PostInitialize() override;

 private:
  // The instrument list, the editor, the graph, the sound keeper, the start instrument shown.
  void SetUpHost();
  // Selects the stored instrument, or the first entry when that fails.
  void SelectStartInstrument();
  // The instrument to start: the first entry in place of one that ended an earlier start while
  // it was created, or stopped answering (said so; the stored choice is kept).
  ComponentDescription* HoldBackCrashed(ComponentDescription* start);
  // The watchdog's news: the current instrument stopped answering, or answers again.
  void InstrumentStalled(double seconds);
  void InstrumentAnswersAgain();
  bool HandleInstrumentCommand(SInt32 index);
  void HandleQuit();
  // In a session: the session's requests handled from now on.
  void JoinSession();

  InstrumentSlot mSlot;
  MIDIInputRouter mMIDIInput;
  OutputSelector mOutput;
  Recorder mRecorder;
  CrashMarker mMarker;
  RenderWatchdog mWatchdog;
  std::unique_ptr<SoundKeeper> mSoundKeeper;
  std::unique_ptr<SessionClient> mSession;  // only in a session
  // Cleared by the controller itself when the user closes the editor window.
  AUEditWindowController* mEditController = nullptr;
  std::string mTitleBase = "Korvani";
};
