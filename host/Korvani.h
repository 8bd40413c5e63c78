// The instrument host: the graph with the instrument and the output unit, the instrument's
// editor, MIDI input, the output device and buffer size, and the menu commands that change
// them. A concrete host supplies the player and the component types searched.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "chooser/ChooserAction.h"
#include "framework/XApp.h"
#include "host/InstrumentMenu.h"
#include "toolbox/AUGraph.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/Events.h"
#include "toolbox/Files.h"
#include "toolbox/MIDIServices.h"
#include "toolbox/Menus.h"

class AUEditWindowController;
class CAFileChooser;
class SoundKeeper;
class XWindow;

// Command IDs of the host (besides those of the menus that it fills).
enum : UInt32 {
  kHostDeviceCommandBase = 100,      // 100 + i: output device i (menu 2)
  kHostMIDISourceCommandBase = 200,  // 200 + i: MIDI source i (menu 1)
  kHostBufferCommandBase = 1000,     // 1000 + n: n frames (menu 3), n from 32 to 1024
  kHostMinBufferFrames = 32,
  kHostMaxBufferFrames = 1024,
  kHostDefaultBufferFrames = 128,
  kHostCommandMIDIFiles = 'mfls',    // open the "MIDI Files" window
  kHostCommandPlay = 'play',
  kHostCommandStop = 'stop',
  kHostCommandAbout = 'abou',        // open the "About Korvani" window
  kHostCommandAllNotesOff = 'panc',  // silence the instrument on every channel
  kHostCommandRecord = 'recd',       // record the output into a file the user names
  kHostCommandStopRecording = 'rstp',
  kHostCommandMIDIControllers = 'mctl',  // open the "MIDI Controllers" window
  kHostCommandAllMIDISources = 'amsr',  // connect every MIDI source (menu 1)
  // mMIDISource while the chosen source is away: no item stands for it.
  kHostMIDISourceAway = 0x7FFFFFFF,
  // The Sound menu: 3000 + i chooses factory preset i, 4000 + i the user's listed sound i.
  kHostSoundPresetCommandBase = 3000,
  kHostSoundPresetCommandCount = 128,
  kHostSoundFileCommandBase = 4000,
  kHostSoundFileCommandCount = 500,
  kHostCommandSaveSound = 'ssav',
  kHostCommandOpenSound = 'sopn',
  kHostCommandRevertSound = 'srev',
};

enum : MenuID { kMIDISourceMenuID = 1, kOutputDeviceMenuID = 2, kBufferSizeMenuID = 3, kSoundMenuID = 130 };

class Korvani : public XApp, public ChooserAction {
 public:
  Korvani();
  ~Korvani() override;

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
  virtual bool HasPlayer() = 0;
  virtual bool IsPlaying() = 0;
  virtual CAFileChooser* CreateFileChooser(XWindow* window) = 0;

  // Instrument discovery and selection.
  void BuildComponentList();  // throws int -1 when no instrument is installed
  void CreateGraph();
  AudioDeviceID GetOutputDevice();
  bool SelectUnit(ComponentDescription* desc, void* classData);
  void SaveUnitPrefs();
  void SetUpHost();

  // The "Instrument" menu (InstrumentMenu.cpp).
  void SetUpMenus() override;  // the nib's menu bar, then the Instrument menu filled
  void BuildInstrumentMenu();
  // The stored instrument when it is installed, else the first entry (saying why on standard error).
  ComponentDescription* StartInstrument();
  // Selects StartInstrument(), or the first entry when that fails.
  void SelectStartInstrument();
  bool HandleInstrumentCommand(SInt32 index);
  // After a selection: the name stored, the menu checked, the window's title.
  void InstrumentSelected();
  // The stored sound of desc's instrument into mCarriedState (released when none goes in).
  void TakeStoredSound(const ComponentDescription& desc);
  void DropCarriedState();
  // The current instrument's name as listed, empty when none.
  std::string CurrentInstrumentName() const;

  // MIDI input. The read callback and the parser run on the MIDI delivery thread.
  void SetUpMIDI();
  OSStatus SelectMIDISource(SInt32 index, bool disconnectPrevious);
  CFStringRef GetMIDISourceName(MIDIEndpointRef source, bool useConnected);
  void CheckMIDIMenu(MenuRef menu);
  static void MIDIInputProc(const MIDIPacketList* packets, void* refCon, void* connRefCon);
  // The sources changed (the MIDI client's notification, main thread): menu 1 is built again,
  // a new source is connected when every source is, the chosen one when it is back.
  void MIDISetupChanged();
  // Every source, from the "All MIDI Sources" item; the stored choice is forgotten.
  void SelectAllMIDISources();
  static void ParseMIDIPacket(Korvani* host, const MIDIPacket* packet);

  // Output device and buffer size.
  void BuildDeviceMenu();
  // Number of entries of the device list (0 before the device menu is first built).
  UInt32 DeviceListCount() const;
  // Entry i of the device list; the caller passes i < DeviceListCount().
  AudioDeviceID DeviceListEntry(UInt32 index) const;
  OSStatus SetOutputDevice(UInt32 index);
  void CheckDeviceMenu(MenuRef menu);
  void CheckBufferMenu(MenuRef menu);
  bool ReselectUnit();
  // The devices changed (a JACK server went away or came): menu 2 is built again, the stored
  // device taken when it is there, and what changed is told. Main thread.
  void DeviceListChanged();
  // The current device's buffer size changed (another program may have changed it): menu 3
  // checks the size the device runs at.
  void DeviceBufferSizeChanged();
  // Applies mBufferFrames to the device, or, on a device shared with other programs when the
  // user chose no size, takes the device's own size (SelectUnit's step for the buffer size).
  void ApplyBufferSize(AudioDeviceID device);

  // One line on standard error and in the editor window's status line; never a dialog.
  void ShowNotice(const std::string& text);

  // True when a file is loaded into the player; the Play item needs one.
  virtual bool HasLoadedFile() { return false; }
  // Enables Play and Stop according to the player's state.
  void UpdatePlayerMenuItems();
  // Keeps Play and Stop in step on a timer, so that the end of a file is seen too.
  void StartPlayerMenuUpdates();

  // A JACK client that the server named other than "korvani" (a second instance, or a name
  // given on the command line) is named in the editor window's title: "Korvani (korvani-01)".
  void ShowJackClientNameInTitle();
  // The editor window's title: the sound first, "Warm Pad — edited — Korvani".
  void UpdateWindowTitle();
  // Keeps the instrument's sound: its state file, the Sound menu, the title's sound.
  SoundKeeper* Sounds() { return mSoundKeeper.get(); }
  // Follows the sound's changes on a timer and stores them a moment after (the entry point
  // calls it; without it the sound is stored on quit only).
  void StartSoundUpdates();
  // Opens the "About Korvani" window.
  void ShowAboutWindow();

  // Playing without MIDI hardware, panic and recording (KorvaniPlaying.cpp).
  // The editor's keyboard strip plays through PlayMessage; its status line watches the output.
  void ConnectEditor();
  // Plays one channel message as MIDI input plays it: through the read callback, at its time.
  void PlayMessage(UInt8 status, UInt8 data1, UInt8 data2);
  // All sound off, all notes off and reset controllers on all 16 channels, the pedal released.
  void AllNotesOff();
  AudioUnit GetOutputUnit();
  // Enables Record and Stop Recording; tells the user of a recording that ended by itself.
  void UpdateRecordingMenuItems();

 protected:
  // Shows the "MIDI Files" window, creating it on first use.
  virtual void ShowMIDIFilesWindow() {}
  // Shows where the player is, on the same timer as the Play and Stop items.
  virtual void ShowPlayerPosition() {}
  // Fills the Sound menu once the menu bar is there.
  void PostInitialize() override;

  AUGraph mGraph;
  // Read by the MIDI delivery thread for every message: 0 whenever no instrument is in the graph.
  std::atomic<AudioUnit> mUnit;
  AUNode mUnitNode;
  AUNode mOutputNode;
  ComponentDescription* mComponentList;
  SInt32 mComponentCount;
  ComponentDescription* mCurrentDesc;
  // Cleared by the controller itself when the user closes the editor window.
  AUEditWindowController* mEditController;
  // The host's one MIDI client; 0 until MIDI is set up.
  MIDIClientRef mMIDIClient;
  MIDIPortRef mMIDIPort;
  SInt32 mMIDISource;
  UInt32 mBufferFrames;
  // Output-capable devices (AudioDeviceID each), in hardware order; entry i is item i + 1 of
  // menu 2 and command 100 + i. Null until the device menu is first built.
  Ptr mDeviceList;
  InstrumentMenu mInstrumentMenu;
  // The display name of the chosen MIDI source; empty while every source is connected.
  std::string mChosenMIDISource;
  // True once the user chose a buffer size (or one is stored): only then is a shared device's
  // size changed.
  bool mBufferFramesChosen = false;

 private:
  void ClearUnit();
  void TakeInstrumentOut();
  // The state the next SelectUnit gives its new unit (a reference the host owns), taken from the
  // old unit when the same instrument is put in again, so that the user's sound survives.
  CFPropertyListRef mCarriedState = nullptr;
  // Takes the current unit's state into mCarriedState when next is the same instrument.
  void CarryStateTo(const ComponentDescription& next);
  bool HandlePlayingCommand(UInt32 commandID);
  void StartRecording();
  void StopRecording();
  bool HandleDeviceCommand(UInt32 index);
  bool HandleMIDISourceCommand(UInt32 index);
  void HandleBufferCommand(UInt32 frames);
  void HandleQuit();
  void FillMIDIMenu(MenuRef menu);
  void FillDeviceMenu(MenuRef menu);
  bool BufferSizeChosen();
  // The device whose buffer size the host listens to, and the name of the device it last
  // played on (to tell what changed).
  bool mFollowingDevices = false;  // the device-list listener is installed
  AudioDeviceID mListenedDevice = 0;
  std::string mPlayingOn;
  std::string mGoneDevice;  // the device that went away under the program, until it is back
  std::unique_ptr<SoundKeeper> mSoundKeeper;
  std::string mTitleBase = "Korvani";
};
