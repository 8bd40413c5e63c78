// What the player's end-to-end cases share: the real host with the real instrument, driven
// through its menus and the "MIDI Files" window as a user drives it, and a check of what
// came out against the notes of the file that was played.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/MusicDeviceHosting.h"
#include "support/TempDir.h"
#include "toolbox/Toolbox.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingUI.h"

namespace playertest {

// The real application object with the instrument in reach, to shape its sound as a user
// would with the editor's knobs.
class PlayerHost : public MusicDeviceHosting {
 public:
};

struct Note {
  int key;
  double startSeconds;
  double lengthSeconds;
  double hz;
};

// Two short notes with a gap after each, then a held one that is still sounding when Stop
// is chosen.
extern const std::vector<Note> kTune;

// A standard MIDI file (format 0, 480 ticks per beat, 120 beats per minute) of the notes.
std::string MakeSMF(const std::vector<Note>& notes);

// Onsets: the first frame above threshold after at least quietFrames frames at or below it.
std::vector<long> Onsets(const float* samples, size_t count, float threshold, size_t quietFrames);

// Where the output of the program goes, and how the test lets time pass for it.
class Capture {
 public:
  virtual ~Capture() = default;
  // Lets time pass: runs the event loop (and, for a device the test drives, renders).
  virtual void Pump() = 0;
  // Frames captured so far; those below this count no longer change.
  virtual size_t Frames() const = 0;
  // The mix of both output channels over captured frames [from, from + count).
  virtual std::vector<float> Mono(size_t from, size_t count) const = 0;
  virtual double SampleRate() const = 0;
  // Frames of one cycle of the device: a command is taken up within two of them.
  virtual size_t CycleFrames() const = 0;
};

// Captures a test device's output by rendering it from the test's own thread.
class DeviceCapture : public Capture {
 public:
  DeviceCapture(AudioDeviceID device, double rate, UInt32 cycleFrames)
      : mDevice(device), mRate(rate), mCycle(cycleFrames), mScratch(static_cast<size_t>(cycleFrames) * 2) {
    mChannels.reserve(static_cast<size_t>(rate * 20));
  }

  // About 20 ms of sound per pump, with a pass of the event loop after each cycle.
  void Pump() override {
    for (int i = 0; i < 8; ++i) {
      std::fill(mScratch.begin(), mScratch.end(), 0.0f);
      TBTestDeviceRender(mDevice, mCycle, mScratch.data());
      for (UInt32 f = 0; f < mCycle; ++f) mChannels.push_back(0.5f * (mScratch[2 * f] + mScratch[2 * f + 1]));
      TBProcessEvents(0);
    }
  }
  size_t Frames() const override { return mChannels.size(); }
  std::vector<float> Mono(size_t from, size_t count) const override {
    std::vector<float> mono(count, 0.0f);
    const size_t end = std::min(from + count, mChannels.size());
    if (from < end)
      std::copy(mChannels.begin() + static_cast<long>(from), mChannels.begin() + static_cast<long>(end), mono.begin());
    return mono;
  }
  double SampleRate() const override { return mRate; }
  size_t CycleFrames() const override { return mCycle; }

 private:
  AudioDeviceID mDevice;
  double mRate;
  UInt32 mCycle;
  std::vector<float> mScratch;
  std::vector<float> mChannels;  // the mix of both channels
};

class PlayerSession : public ::testing::Test {
 protected:
  PlayerSession();

  // Starts the host as the program's entry point does, with output on the default device.
  PlayerHost* StartHost();
  // Short envelope and a sine: each note of the file stands apart in the recording.
  void ShapeInstrument(PlayerHost* host);

  // Runs Pump until condition holds or seconds of wall-clock time have passed.
  bool PumpUntil(double seconds, const std::function<bool()>& condition);
  // Finds the menu item of the menu bar with the command; false when there is none.
  bool FindCommand(MenuCommand command, MenuRef* menu, MenuItemIndex* item);
  bool CommandEnabled(MenuCommand command);
  // Chooses the menu item with the command as a user would: from the menu, or, with
  // mByShortcuts and the "MIDI Files" window open, by typing the item's shortcut into it.
  void Choose(MenuCommand command);

  // Opens the "MIDI Files" window from the menu; its list, or null.
  ControlRef OpenMIDIFilesWindow();
  // Writes the files into a temporary folder and drops them on the list in one drag, as
  // from a file manager; each gets its row, in the order of the drag.
  void DropFiles(ControlRef list, const std::vector<std::pair<std::string, std::vector<Note>>>& files);
  // Clicks the row: its file is loaded, not started.
  void SelectRow(PlayerHost* host, ControlRef list, UInt32 row);
  // The whole story up to a loaded file: the window, a drop of one file with kTune, its row.
  void OpenWindowDropAndSelect(PlayerHost* host);

  // Chooses Play and returns the captured frame at that moment.
  size_t Play(PlayerHost* host);
  // Pumps until count onsets are captured after playFrame and thenSeconds more; the onsets.
  std::vector<long> WaitForNotes(size_t playFrame, size_t count, double thenSeconds);
  size_t QuietFrames() const;
  // heard starts where Play was chosen: the notes at the file's times (relative to the first),
  // at their pitch, each ending when the file ends it unless cut (frame cutAt, -1: never).
  void ExpectNotes(const std::vector<float>& heard, const std::vector<Note>& notes, double cutAt);
  // Sound just before frame, silence from shortly after it to the end of heard.
  void ExpectSilencedAt(const std::vector<float>& heard, double frame);
  // What was captured from the moment Play was chosen, and the frame at which Stop was.
  struct Take {
    std::vector<float> heard;
    double stop = 0;
  };
  // Play, wait until the held note of kTune sounds, Stop, wait until silence could have come.
  void PlayAndStop(PlayerHost* host, Take* take);
  // The take holds kTune at its times, and Stop silenced it.
  void ExpectTakeOfTheTune(const Take& take);
  void PlayStopAndCheck(PlayerHost* host);

  testsupport::TempDir mConfig;
  testsupport::TempDir mFiles;
  testsupport::ScopedEnv mConfigHome{"XDG_CONFIG_HOME", mConfig.path().c_str()};
  std::unique_ptr<testsupport::ScopedEnv> mBackends;
  std::unique_ptr<testsupport::ScopedEnv> mDevices;
  std::unique_ptr<Capture> mCapture;
  bool mByShortcuts = false;  // set by the case before PlayStopAndCheck
};

}  // namespace playertest
