// The editor's status line reads what the audio thread measured: a sine at -6 dBFS reads -6 dB,
// a clip holds its light until clicked, the device's figures are shown, and a hidden or
// minimised window reads nothing at all, and is up to date the moment it is seen again.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "support/TestDevices.h"
#include "toolbox/StringUtf8.h"
#include "toolbox/Toolbox.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingUI.h"

namespace {

// A 441 Hz tone at the device's rate of 48000. One period is about 109 frames, so each cycle of
// 128 frames holds a full one and comes close to the peak. The amplitude is that peak, not an RMS
// value.
struct Sine {
  double amplitude = 0;
  UInt64 frame = 0;
  static OSStatus Render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* data) {
    auto* self = static_cast<Sine*>(refCon);
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
      auto* out = static_cast<float*>(data->mBuffers[c].mData);
      for (UInt32 f = 0; f < frames; ++f)
        out[f] = static_cast<float>(self->amplitude * std::sin(2 * M_PI * 441.0 * double(self->frame + f) / 48000));
    }
    // Advanced once per cycle, after all buffers are filled: the channels carry the same samples,
    // and the next cycle continues the phase without a jump.
    self->frame += frames;
    return noErr;
  }
};

// Takes over the caller's reference and releases it, so the result of a Copy function can be
// passed in directly.
std::string Text(CFStringRef adopted) {
  const std::string text = TBStringToUtf8(adopted);
  CFRelease(adopted);
  return text;
}

// The sound runs from the sine through the output unit to a test device, which moves only when
// Play renders it; the window then reads the unit's meters. Time in the audio and time in the
// event loop are therefore independent, and each test advances both itself.
class EditorStatusTest : public ::testing::Test {
 protected:
  // The device and the render callback are set before the unit is initialised and started, and the
  // window gets the unit to monitor only once it runs.
  void SetUp() override {
    ASSERT_EQ(noErr, CreateNibReference(CFSTR("main"), &nib));
    controller = new AUEditWindowController(nullptr, nib);
    window = controller->mEditWindow;
    ComponentDescription description{'auou', 'ahal', 'appl', 0, 0};
    ASSERT_EQ(noErr, OpenAComponent(FindNextComponent(nullptr, &description), &output));
    device = devices.Find("Status Test");
    ASSERT_EQ(noErr,
              AudioUnitSetProperty(output, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &device, sizeof device));
    AURenderCallbackStruct callback{&Sine::Render, &sine};
    ASSERT_EQ(noErr,
              AudioUnitSetProperty(output, kAudioUnitProperty_SetRenderCallback, 0, 0, &callback, sizeof callback));
    ASSERT_EQ(noErr, AudioUnitInitialize(output));
    ASSERT_EQ(noErr, AudioOutputUnitStart(output));
    window->SetMonitoredOutput(output);
    window->Show(true);
    TBProcessEvents(10);
  }
  // The controller goes before the unit, since its window monitors that unit, and the nib it was
  // made from goes last.
  void TearDown() override {
    delete controller;
    CloseComponent(output);
    DisposeNibReference(nib);
  }

  // Renders on the test's thread, without waiting for real time. The level becomes a linear peak:
  // -6 gives 0.501, and 1 gives 1.122, which is over full scale and so clips. The buffer of 256
  // floats holds 128 frames of two channels. A failed assertion here leaves Play only, not the
  // calling test.
  void Play(double dbfs, int cycles) {
    sine.amplitude = std::pow(10.0, dbfs / 20);
    std::vector<float> out(256);
    for (int i = 0; i < cycles; ++i) ASSERT_EQ(noErr, TBTestDeviceRender(device, 128, out.data()));
  }
  ControlRef Line() { return window->GetStatusLine(); }

  // The second stands for the toolbox's Null Output, by its name.
  testsupport::TestDevices devices{R"([{"name": "Status Test", "outputs": [2], "rate": 48000, "buffer": 128},
                                       {"name": "Null Output", "outputs": [2], "rate": 48000, "buffer": 128}])"};
  IBNibRef nib = nullptr;
  AUEditWindowController* controller = nullptr;
  AUEditWindow* window = nullptr;
  AudioUnit output = nullptr;
  // The device that Play renders; a test that moves the unit to another device must change this as
  // well.
  AudioDeviceID device = kAudioDeviceUnknown;
  Sine sine;
};

TEST_F(EditorStatusTest, ASteadySineAtMinus6DbfsReadsMinus6Db) {
  // The window's own timer reads too, and the meter falls back between sounds: it is read
  // right after the sound, as a device that plays all the time has it.
  for (int i = 0; i < 10; ++i) {
    TBProcessEvents(30);
    // Twelve cycles of 128 frames are 32 ms of sound, about as long as the events ran before them.
    Play(-6, 12);
    window->RefreshStatus();
  }
  for (UInt32 c = 0; c < 2; ++c) EXPECT_NEAR(-6.0, StatusLineMeterDecibels(Line(), c), 0.5) << c;
  EXPECT_FALSE(StatusLineClipHeld(Line()));
  const std::string text = Text(CopyStatusLineText(Line()));
  // The latency is the buffer over the rate: 128 / 48000 is 2.67 ms, shown rounded to 2.7.
  EXPECT_NE(text.find("Status Test · 48000 Hz · 128 frames · 2.7 ms"), std::string::npos) << text;
  EXPECT_NE(text.find("DSP "), std::string::npos) << text;
  EXPECT_NE(text.find("Xruns 0"), std::string::npos) << text << " (a test device skips no cycle)";
}

TEST_F(EditorStatusTest, OnTheNullOutputTheMeterRestsForNothingIsHeard) {
  AudioDeviceID null = devices.Find("Null Output");
  ASSERT_NE(null, kAudioDeviceUnknown);
  ASSERT_EQ(noErr, AudioUnitSetProperty(output, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &null, sizeof null));
  // The window is given the unit again after its device has changed, before anything is read from
  // it.
  window->SetMonitoredOutput(output);
  device = null;
  for (int i = 0; i < 5; ++i) {
    TBProcessEvents(30);
    Play(1, 12);  // loud enough to clip, were it heard
    window->RefreshStatus();
  }
  // Exactly minus infinity, not merely a low level: no peak may get through at all.
  for (UInt32 c = 0; c < 2; ++c) EXPECT_EQ(-INFINITY, StatusLineMeterDecibels(Line(), c)) << c;
  EXPECT_FALSE(StatusLineClipHeld(Line())) << "a clip lit on an output nobody hears";
  EXPECT_NE(Text(CopyStatusLineText(Line())).find("Null Output"), std::string::npos);
}

TEST_F(EditorStatusTest, TheVelocityShowsWhileCAndVChangeIt) {
  struct Case {
    const char* key;
    const char* shown;
  };
  // The rows build on each other and must stay in this order: the second C takes the velocity from
  // 80 to 60, V brings it back to 80, and X moves the octave from C4 to C5 while the velocity
  // stays.
  for (const Case& c : {Case{"C", "Velocity 80 · octave C4"}, Case{"C", "Velocity 60 · octave C4"},
                        Case{"V", "Velocity 80 · octave C4"}, Case{"X", "Velocity 80 · octave C5"}}) {
    ASSERT_EQ(noErr, TBKeyAsUser(window->GetWindowRef(), c.key, true, false));
    ASSERT_EQ(noErr, TBKeyAsUser(window->GetWindowRef(), c.key, false, false));
    const std::string text = Text(CopyStatusLineText(Line()));
    EXPECT_NE(text.find(c.shown), std::string::npos) << c.key << ": " << text;
  }
}

TEST_F(EditorStatusTest, AClipHoldsItsLightUntilClickedAndTheMeterFallsBack) {
  Play(1, 4);
  window->RefreshStatus();
  EXPECT_TRUE(StatusLineClipHeld(Line()));
  // Twenty turns of 30 ms give the meter some 600 ms to fall. The quiet sound keeps a floor under
  // it, so the reading must end between -41 and -6, wherever the fall has got to.
  for (int i = 0; i < 20; ++i) {
    Play(-40, 4);
    window->RefreshStatus();
    TBProcessEvents(30);
  }
  EXPECT_TRUE(StatusLineClipHeld(Line())) << "the clip light went out by itself";
  EXPECT_LT(StatusLineMeterDecibels(Line(), 0), -6.0) << "the meter stayed up";
  EXPECT_GT(StatusLineMeterDecibels(Line(), 0), -41.0);
  Rect line{};
  GetControlBounds(Line(), &line);
  const SInt16 y = static_cast<SInt16>((line.top + line.bottom) / 2);
  // A press and then a release, halfway up the line; the light must be out after the pair.
  ASSERT_EQ(noErr, TBMouseAsUser(window->GetWindowRef(), 100, y, 0));
  ASSERT_EQ(noErr, TBMouseAsUser(window->GetWindowRef(), 100, y, 2));
  EXPECT_FALSE(StatusLineClipHeld(Line()));
}

TEST_F(EditorStatusTest, AHiddenWindowReadsNothingAndANoticeReplacesTheDevice) {
  window->Show(false);
  Play(-3, 8);
  window->RefreshStatus();
  // Reading the meters takes the peak, so finding -3 dB still there proves that RefreshStatus on
  // the hidden window did not read them. The eight cycles are over nine periods of the sine,
  // enough to come within 0.1 dB of its peak.
  TBOutputMeters meters{};
  ASSERT_EQ(noErr, TBOutputUnitGetMeters(output, &meters));
  EXPECT_NEAR(-3.0, 20 * std::log10(meters.peak[0]), 0.1) << "the hidden window took the peak";

  window->Show(true);
  window->SetNotice(CFSTR("The JACK server has gone."));
  const std::string text = Text(CopyStatusLineText(Line()));
  EXPECT_NE(text.find("The JACK server has gone."), std::string::npos) << text;
  EXPECT_EQ(text.find("Status Test"), std::string::npos) << text;
  // A null notice removes the text and brings the device's figures back.
  window->SetNotice(nullptr);
  EXPECT_NE(Text(CopyStatusLineText(Line())).find("Status Test"), std::string::npos);
}

TEST_F(EditorStatusTest, AMinimisedWindowReadsNothingAndIsUpToDateTheMomentItIsBack) {
  // A quiet reading first, so that the line holds a known low level; if the -3 dB peak were read
  // while minimised, it would rise above -20.
  Play(-40, 8);
  window->RefreshStatus();
  TBMinimizeWindowAsUser(window->GetWindowRef(), true);
  ASSERT_FALSE(TBIsWindowSeen(window->GetWindowRef()));
  Play(-3, 8);
  TBProcessEvents(150);  // several of the status line's turns, were its timer running
  window->RefreshStatus();
  EXPECT_LT(StatusLineMeterDecibels(Line(), 0), -20) << "the minimised window read the peak";

  TBMinimizeWindowAsUser(window->GetWindowRef(), false);
  ASSERT_TRUE(TBIsWindowSeen(window->GetWindowRef()));
  // RefreshStatus is not called after the window returns: restoring it must itself fetch the peak,
  // which has waited in the output unit since Play.
  EXPECT_NEAR(-3.0, StatusLineMeterDecibels(Line(), 0), 0.2) << "the peak is shown as soon as the window is back";
}

}  // namespace
