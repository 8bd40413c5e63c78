// Keeps the instrument's sound. It knows what the current sound is (a factory preset, a sound
// file, or what the instrument came back with), whether it has been edited since, stores the
// instrument's state in its state file beside the preferences when it quits and a moment after
// each change, gives it back at the next start, and runs the "Sound" menu: the factory presets,
// Save Sound…, Open Sound…, the user's sounds, Revert to Saved and the output level
// (SoundMenu.cpp), with Undo and Redo over the sound (SoundHistory). Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "host/SoundFile.h"
#include "host/SoundHistory.h"
#include "toolbox/AudioUnit.h"
#include "toolbox/Events.h"
#include "toolbox/Menus.h"
#include "toolbox/Windows.h"

class SoundKeeper {
 public:
  // What the keeper needs of its host: the instrument now in the graph (0 when none), the
  // window dialogs belong to (may be null), a call when the title's sound part changed, and
  // the output unit the level is set on (0 when none).
  struct Host {
    std::function<AudioUnit()> unit;
    std::function<WindowRef()> window;
    std::function<void()> titleChanged;
    std::function<AudioUnit()> outputUnit;
  };

  // The changes a periodic compare looks for, and how long the state waits after the last one
  // before it is written (and at most after the first one not written).
  static constexpr double kCompareSeconds = 0.25;
  // A compare comes when the unit's change count moved since the last one, and at least every
  // this many ticks all the same, for a unit that changes its state without telling.
  static constexpr unsigned kTicksBetweenCompares = 8;
  static constexpr std::chrono::milliseconds kStoreDelay{2000};
  static constexpr std::chrono::milliseconds kLongestStoreDelay{10000};

  explicit SoundKeeper(Host host);
  ~SoundKeeper();
  SoundKeeper(const SoundKeeper&) = delete;
  SoundKeeper& operator=(const SoundKeeper&) = delete;

  // Before desc's instrument first goes into the graph: its stored state (a new reference for
  // the caller) or null. A state file that cannot be read, is damaged or belongs to another
  // instrument is moved aside with one warning, and the instrument starts from its defaults.
  CFPropertyListRef TakeStoredState(const ComponentDescription& desc);
  // After a selection put desc's instrument into the graph: listens to the new unit. For an
  // instrument the keeper did not have yet, the sound is the stored one or its present preset.
  // stateStatus: what the unit answered to the state it was given (noErr when none was).
  void InstrumentInPlace(const ComponentDescription& desc, OSStatus stateStatus = noErr);
  // Once the menu bar is installed: fills the Sound menu.
  void MenusInstalled();
  // Compares the state on a timer (kCompareSeconds) and stores it after changes.
  void StartUpdates();
  // One tick: a compare (the edited mark, the Sound menu's marks) when the unit may have changed,
  // and a store that is due.
  void Poll();
  // Writes the state file now (the program quits). False when it could not be written.
  bool Store();
  // In a session the state is written when the session saves (Store), never on a timer.
  void StoreOnlyWhenAsked() { mStoreOnlyWhenAsked = true; }
  // The state file does not hold the sound as it is.
  bool Unstored() const { return mDirty; }

  // True for the Sound menu's commands, which it carries out.
  bool HandleCommand(UInt32 commandID);
  // The editor's view: the user took hold of param's control to drag it (began), or let it go
  // or changed it at one go (!began). What changed from the start is one step of the history.
  void ViewEdit(AudioUnitParameterID param, bool began);
  // What Undo and Redo would do ("Preset Glass Keys"), "" when nothing.
  std::string UndoName() const { return mHistory.UndoName(); }
  std::string RedoName() const { return mHistory.RedoName(); }
  // The output level in dB (-infinity: silent).
  double Level() const { return mLevel; }
  // "Warm Pad — edited", "Warm Pad", or "" while the sound has no name.
  std::string TitlePart() const;

  // The current sound: its name ("" for none), its sound file ("" for none), whether it was
  // edited since it was chosen, opened or saved; where the state file and the sounds are kept.
  const std::string& SoundName() const { return mSound.name; }
  const std::string& SoundFilePath() const { return mSound.file; }
  bool Edited() const { return mEdited; }
  const std::string& StateFilePath() const { return mStatePath; }
  static std::string SoundsFolder();

 private:
  using Sound = KeptSound;
  using ParameterValues = std::vector<std::pair<AudioUnitParameterID, Float32>>;
  struct ListedSound {
    std::string name;
    std::string path;
  };

  static void PresetChanged(void* refCon, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                            AudioUnitElement element);
  static void TimerFired(EventLoopTimerRef timer, void* refCon);

  HeldObject CurrentState() const;
  ParameterValues CurrentValues() const;
  // The unit's state now is state: what later compares start from.
  void See(HeldObject state);
  // Takes in a change the unit made since the last compare (one step, unless a drag is on);
  // true when there was one.
  bool CatchUp();
  SoundHistory::Moment Now() const { return {mSound, mLastSeen}; }
  // A step from before to the sound now.
  void Record(const std::string& what, SoundHistory::Moment before, bool joinable = false);
  // What an edit from `before` changed, by name: "Cutoff", "Learn MIDI Controller", "Edit".
  std::string EditName(const ParameterValues& before, const HeldObject& beforeState) const;
  void Undo();
  void Redo();
  // Sets the sound to moment; what is said if the instrument refuses it ("undo Preset Glass Keys").
  bool GoTo(const SoundHistory::Moment& moment, const std::string& what);
  void ChooseLevel(double decibels);
  void ApplyLevel();
  // The sound now is what the unit holds; `sound` names it.
  void BecomeCurrent(Sound sound);
  void NoteChange();
  void UpdateEdited();
  void ChoosePreset(SInt32 preset);
  void SaveSound();
  void OpenSound();
  void OpenSoundFile(const std::string& path);
  void RevertToSaved();
  // Sets state on the unit without taking it for a change the unit made by itself.
  OSStatus ApplyState(CFPropertyListRef state);
  // Tells the unit the name of a sound that is no factory preset (a user preset), so that its own
  // editor shows the name the title shows.
  void NameUserSound();
  void ListSounds();
  void BuildMenu();
  void AppendPresets(MenuRef menu);
  void MarkMenu();
  void MarkUndoItems();
  void MarkPresets(MenuRef menu);
  bool SoundsFolderChanged();
  void Warn(const std::string& message);
  static std::string SetAside(const std::string& path, const std::string& suffix);
  // The state file of an instrument, "" when no home folder is known.
  static std::string StatePathFor(const InstrumentIdentity& instrument);

  Host mHost;
  InstrumentIdentity mInstrument;
  bool mHaveInstrument = false;
  AudioUnit mListenedUnit = nullptr;
  std::vector<std::string> mPresetNames;
  std::vector<std::string> mPresetBanks;  // each preset's bank, or empty when the presets have none
  std::vector<ListedSound> mListed;

  Sound mSound;
  SoundDocument mStored;  // read at start, used when the instrument is first in place
  bool mHaveStored = false;
  HeldObject mLastSeen;         // the state at the last compare
  ParameterValues mSeenValues;  // the parameters then
  // The unit's change count before that compare, and the ticks since it without one.
  UInt64 mChangesSeen = 0;
  unsigned mTicksUncompared = 0;
  SoundHistory mHistory;
  // A drag of a control in the editor: the sound and the parameters when it began.
  struct Drag {
    bool on = false;
    SoundHistory::Moment before;
    ParameterValues values;
  } mDrag;
  double mLevel = 0;  // dB
  bool mEdited = false;
  bool mApplying = false;

  std::string mStatePath;       // "" when no home folder is known
  bool mKeepStateFile = false;  // a file in the way could not be moved aside: never replace it
  std::string mKeepPath;        // such a file, found before its instrument was in place
  bool mWarnedStore = false;
  bool mDirty = false;  // the state file does not hold the sound as it is
  bool mStoreOnlyWhenAsked = false;
  std::chrono::steady_clock::time_point mFirstChange, mLastChange;
  std::string mSoundsFolderStamp;
  EventLoopTimerRef mTimer = nullptr;
};
