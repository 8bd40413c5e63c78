// The application object: a host of music devices that carries a player for standard MIDI
// files, whose tracks follow every change of instrument.
#pragma once

#include <string>
#include <vector>

#include "host/Korvani.h"
#include "host/TransportFollower.h"
#include "toolbox/MusicPlayer.h"

class MIDIFilesWindow;

class MusicDeviceHosting : public Korvani {
 public:
  // Creates the player; Start sets the host up.
  MusicDeviceHosting();
  ~MusicDeviceHosting() override;

  void TargetUnitChanged() override;
  void TargetUnitWillChange() override;
  void OpenFile(const FSRef& file) override;
  SInt32 GetNumComponentTypes() override;
  OSType GetComponentType(SInt32 index) override;
  OSStatus StopPlayer() override;
  OSStatus StartPlayer() override;
  OSStatus PausePlayer() override;
  bool HasPlayer() override;
  bool IsPlaying() override;
  CAFileChooser* CreateFileChooser(XWindow* window) override;

  void FileChosen(const FSRef& file) override;

  bool HasLoadedFile() override;

  // MIDI files named on the command line: listed in the "MIDI Files" window, which opens, and
  // the first one loaded. Paths that name no file are told to the user. Without any, the file
  // loaded last (in an earlier run too) is loaded again.
  void OpenCommandLineFiles(const std::vector<std::string>& paths) override;

  // The player and the sequence it plays (null before a file is loaded).
  MusicPlayer Player() const { return mPlayer; }
  MusicSequence Sequence() const { return mSequence; }

 protected:
  void ShowMIDIFilesWindow() override;
  void ShowPlayerPosition() override;
  // The loaded file's program changes play only while the user lets them change the sound.
  void MIDIFilesChangeTheSoundChanged() override;

 private:
  // The MIDI Files window, opened or brought to the front, its slider seeking in the player.
  MIDIFilesWindow* OpenMIDIFilesWindow();
  void SeekTo(double fraction);
  void LoadLastFile();

 protected:
  MusicSequence mSequence;
  MusicPlayer mPlayer;
  // True once mSequence holds a file that was read completely.
  bool mFileLoaded;
  // The loaded file's length, measured once when it is loaded.
  double mFileLengthSeconds;

 private:
  // The player moved to `seconds` of the file; started too when `play`.
  void PlayerTo(double seconds, bool play);
  // Where the player is in the loaded file; 0 without one.
  double PlayerSeconds() const;
  TransportFollower mTransport;
};
