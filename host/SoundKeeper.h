// Keeps the instrument's sound. It knows what the current sound is (a factory preset, a sound
// file, or what the instrument came back with), whether it has been edited since, stores the
// instrument's state in its state file beside the preferences when it quits and a moment after
// each change, gives it back at the next start, and runs the "Sound" menu: the factory presets,
// Save Sound…, Open Sound…, the user's sounds and Revert to Saved (SoundMenu.cpp). Main thread
// only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "host/SoundFile.h"
#include "toolbox/AudioUnit.h"
#include "toolbox/Events.h"
#include "toolbox/Menus.h"
#include "toolbox/Windows.h"

class SoundKeeper {
 public:
  // What the keeper needs of its host: the instrument now in the graph (0 when none), the
  // window dialogs belong to (may be null), and a call when the title's sound part changed.
  struct Host {
    std::function<AudioUnit()> unit;
    std::function<WindowRef()> window;
    std::function<void()> titleChanged;
  };

  // The changes a periodic compare looks for, and how long the state waits after the last one
  // before it is written (and at most after the first one not written).
  static constexpr double kCompareSeconds = 0.25;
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
  // One compare: the edited mark, the Sound menu's marks and a store that is due.
  void Poll();
  // Writes the state file now (the program quits). False when it could not be written.
  bool Store();
  // In a session the state is written when the session saves (Store), never on a timer.
  void StoreOnlyWhenAsked() { mStoreOnlyWhenAsked = true; }
  // The state file does not hold the sound as it is.
  bool Unstored() const { return mDirty; }

  // True for the Sound menu's commands, which it carries out.
  bool HandleCommand(UInt32 commandID);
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
  struct Sound {
    std::string name;
    SInt32 preset = -1;  // the factory preset it is, -1 for none
    std::string file;    // its sound file, "" for none
    HeldObject saved;    // its state as chosen, opened or saved
  };
  struct ListedSound {
    std::string name;
    std::string path;
  };

  static void PresetChanged(void* refCon, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                            AudioUnitElement element);
  static void TimerFired(EventLoopTimerRef timer, void* refCon);

  HeldObject CurrentState() const;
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
  void ListSounds();
  void BuildMenu();
  void MarkMenu();
  bool SoundsFolderChanged();
  void Warn(const std::string& message);
  std::string SetAside(const std::string& suffix);

  Host mHost;
  InstrumentIdentity mInstrument;
  bool mHaveInstrument = false;
  AudioUnit mListenedUnit = nullptr;
  std::vector<std::string> mPresetNames;
  std::vector<ListedSound> mListed;

  Sound mSound;
  SoundDocument mStored;  // read at start, used when the instrument is first in place
  bool mHaveStored = false;
  HeldObject mLastSeen;  // the state at the last compare
  bool mEdited = false;
  bool mApplying = false;

  std::string mStatePath;       // "" when no home folder is known
  bool mKeepStateFile = false;  // a file in the way could not be moved aside: never replace it
  bool mWarnedStore = false;
  bool mDirty = false;  // the state file does not hold the sound as it is
  bool mStoreOnlyWhenAsked = false;
  std::chrono::steady_clock::time_point mFirstChange, mLastChange;
  std::string mSoundsFolderStamp;
  EventLoopTimerRef mTimer = nullptr;
};
