// Playing without a MIDI keyboard, as a user does: a click on the editor's keyboard strip and
// keys typed on the computer keyboard come out of the real instrument at their pitch; All Notes
// Off silences held and pedal-held chords at once; the keys light for what sounds. Screenshots
// of the editor with the strip and the status line are kept as artifacts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sndfile.h>
#include <sys/wait.h>

#include "PlayerSession.h"
#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "editor/MIDIControllersWindow.h"
#include "support/AudioAnalysis.h"
#include "support/Display.h"
#include "support/JackServer.h"
#include "support/TempDir.h"
#include "toolbox/AudioMonitor.h"
#include "toolbox/AudioRecording.h"
#include "toolbox/KeyboardStrip.h"
#include "toolbox/StatusLine.h"
#include "toolbox/StringUtf8.h"

namespace playertest {
namespace {

constexpr float kSilence = 1e-3f;  // -60 dBFS peak

double NoteHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

std::string Text(CFStringRef adopted);

bool NoteLit(const KeyboardNotes& notes, int note) { return (notes.words[note / 64] >> (note % 64)) & 1u; }

class PlayingTest : public PlayerSession {
 protected:
  void SetUp() override {
    mBackends = std::make_unique<testsupport::ScopedEnv>("KORVANI_AUDIO_BACKENDS", "test");
    mDevices = std::make_unique<testsupport::ScopedEnv>(
        "KORVANI_TEST_AUDIO_DEVICES",
        R"([{"name": "Playing Test Output", "outputs": [2], "rate": 48000, "buffer": 128}])");
    TBResetAudioHardware();
    mHost = StartHost();
    AudioDeviceID device = TBFindAudioDeviceNamed("Playing Test Output");
    ASSERT_EQ(mHost->Output().GetOutputDevice(), device);
    ShapeInstrument(mHost);
    mCapture = std::make_unique<DeviceCapture>(device, 48000, TBTestDeviceBufferSize(device));
    ASSERT_NE(Editor(), nullptr);
    ASSERT_NE(Editor()->GetKeyboardStrip(), nullptr);
  }

  AUEditWindow* Editor() { return mHost->Editor() != nullptr ? mHost->Editor()->mEditWindow : nullptr; }
  WindowRef Window() { return Editor()->GetWindowRef(); }
  ControlRef Strip() { return Editor()->GetKeyboardStrip(); }

  void Wait(double seconds) {
    const size_t until = mCapture->Frames() + static_cast<size_t>(seconds * mCapture->SampleRate());
    ASSERT_TRUE(PumpUntil(20, [&] { return mCapture->Frames() >= until; }));
  }

  // Presses the strip's key at a point of it (0: its top, 1: its front edge), holds, releases.
  void ClickKey(int note, double along, double holdSeconds) {
    Rect key{};
    ASSERT_EQ(noErr, GetKeyboardStripKeyBounds(Strip(), static_cast<UInt8>(note), &key)) << note;
    const SInt16 x = static_cast<SInt16>((key.left + key.right) / 2);
    const SInt16 y = static_cast<SInt16>(key.top + along * (key.bottom - key.top - 1));
    ASSERT_EQ(noErr, TBMouseAsUser(Window(), x, y, 0));
    Wait(holdSeconds);
    ASSERT_EQ(noErr, TBMouseAsUser(Window(), x, y, 2));
  }

  void Key(const char* key, bool down) { ASSERT_EQ(noErr, TBKeyAsUser(Window(), key, down, false)); }

  // The pitch of what sounded between two captured frames.
  double PitchBetween(size_t from, size_t to) {
    const std::vector<float> heard = mCapture->Mono(from, to - from);
    EXPECT_GT(testsupport::Peak(heard.data(), heard.size()), 0.01) << "nothing sounded";
    return testsupport::PeakFrequency(heard.data(), heard.size(), mCapture->SampleRate(), 50, 5000);
  }

  void SetParameter(const char* wanted, Float32 value) {
    AudioUnit unit = mHost->Instrument().Unit();
    UInt32 size = 0;
    ASSERT_EQ(noErr, AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size,
                                              nullptr));
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size);
    for (AudioUnitParameterID id : ids) {
      AudioUnitParameterInfo info{};
      UInt32 infoSize = sizeof info;
      AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &infoSize);
      std::string name = info.name;
      if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) && info.cfNameString != nullptr) {
        name = Utf8(info.cfNameString);
        CFRelease(info.cfNameString);
      }
      if (name == wanted) {
        ASSERT_EQ(noErr, AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, value, 0));
        return;
      }
    }
    FAIL() << "no parameter " << wanted;
  }

  static std::string Utf8(CFStringRef text) {
    char buffer[256] = {};
    CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
  }

  PlayerHost* mHost = nullptr;
};

TEST_F(PlayingTest, AClickOnTheStripsA4KeyPlays440Hz) {
  Wait(0.1);
  const size_t before = mCapture->Frames();
  ClickKey(69, 0.8, 0.4);
  const size_t after = mCapture->Frames();
  EXPECT_NEAR(PitchBetween(before, after), 440.0, 2.0);
  Wait(0.1);
  const std::vector<float> tail = mCapture->Mono(mCapture->Frames() - 2400, 2400);
  EXPECT_LT(testsupport::Peak(tail.data(), tail.size()), kSilence) << "the note goes on after the button is up";
}

TEST_F(PlayingTest, TheSilentInstrumentsLoadReadsBelow5Percent) {
  AudioUnit output = mHost->Instrument().OutputUnit();
  TBOutputMeters before{}, after{};
  ASSERT_EQ(noErr, TBOutputUnitGetMeters(output, &before));
  Wait(1.0);
  ASSERT_EQ(noErr, TBOutputUnitGetMeters(output, &after));
  const double budget = static_cast<double>(after.budgetNanoseconds - before.budgetNanoseconds);
  ASSERT_GT(budget, 0);
  EXPECT_LT(static_cast<double>(after.workNanoseconds - before.workNanoseconds) / budget, 0.05);
  Editor()->RefreshStatus();
  const std::string text = Text(CopyStatusLineText(Editor()->GetStatusLine()));
  const size_t at = text.find("DSP ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_LT(std::stoi(text.substr(at + 4)), 5) << text;
}

TEST_F(PlayingTest, AKeyStruckNearItsFrontIsLouderThanAtItsTop) {
  double level[2];
  const double places[2] = {0.05, 0.95};
  for (int i = 0; i < 2; ++i) {
    Wait(0.1);
    const size_t before = mCapture->Frames();
    ClickKey(69, places[i], 0.2);
    const std::vector<float> heard = mCapture->Mono(before, mCapture->Frames() - before);
    level[i] = testsupport::Peak(heard.data(), heard.size());
  }
  EXPECT_GT(level[1], level[0] * 1.2) << "top " << level[0] << ", front " << level[1];
}

struct Typed {
  const char* name;
  std::vector<const char*> before;  // keys tapped first
  const char* key;
  int note;
};

void PrintTo(const Typed& typed, std::ostream* out) { *out << typed.name; }

class TypingTest : public PlayingTest, public ::testing::WithParamInterface<Typed> {};

TEST_P(TypingTest, AHeldKeyPlaysItsNoteUntilReleased) {
  const Typed& typed = GetParam();
  for (const char* key : typed.before) {
    Key(key, true);
    Key(key, false);
  }
  Wait(0.05);
  const size_t before = mCapture->Frames();
  Key(typed.key, true);
  // The key repeats while held: the note goes on, it does not start again.
  for (int i = 0; i < 5; ++i) {
    Wait(0.06);
    ASSERT_EQ(noErr, TBKeyAsUser(Window(), typed.key, false, true));
    ASSERT_EQ(noErr, TBKeyAsUser(Window(), typed.key, true, true));
  }
  const size_t held = mCapture->Frames();
  Key(typed.key, false);
  EXPECT_NEAR(PitchBetween(before, held), NoteHz(typed.note), NoteHz(typed.note) * 0.005);
  const std::vector<float> heard = mCapture->Mono(before, held - before);
  EXPECT_EQ(1u, Onsets(heard.data(), heard.size(), 1e-3f, 2400).size()) << "one note, however long the key repeats";
  const std::vector<float> lastPart = mCapture->Mono(held - 2400, 2400);
  EXPECT_GT(testsupport::Peak(lastPart.data(), lastPart.size()), 0.05) << "the held key's note stopped";
  Wait(0.1);
  const std::vector<float> tail = mCapture->Mono(mCapture->Frames() - 2400, 2400);
  EXPECT_LT(testsupport::Peak(tail.data(), tail.size()), kSilence) << "the note goes on after the key is up";
}

INSTANTIATE_TEST_SUITE_P(Keys, TypingTest,
                         ::testing::Values(Typed{"HIsA4", {}, "H", 69}, Typed{"ZThenHIsAnOctaveLower", {"Z"}, "H", 57},
                                           Typed{"XThenAIsC5", {"X"}, "A", 72}, Typed{"WIsCSharp4", {}, "W", 61}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayingTest, KeysLightForTheNotesThatSoundAndGoDarkAfter) {
  Key("A", true);
  Key("G", true);
  ASSERT_TRUE(PumpUntil(5, [&] {
    KeyboardNotes held{};
    GetKeyboardStripLitNotes(Strip(), &held, nullptr);
    return NoteLit(held, 60) && NoteLit(held, 67);
  })) << "the typed chord is not lit";
  Key("A", false);
  Key("G", false);
  EXPECT_TRUE(PumpUntil(5, [&] {
    KeyboardNotes held{};
    GetKeyboardStripLitNotes(Strip(), &held, nullptr);
    return held.words[0] == 0 && held.words[1] == 0;
  }));
}

// A chord held by its keys, or by the pedal after its keys are up: All Notes Off (Escape)
// ends the sound within 10 ms of the cycle that takes it.
class PanicTest : public PlayingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PanicTest, EscapeSilencesTheChordWithin10Milliseconds) {
  const bool pedal = GetParam();
  SetParameter("Amp Release", 3.0f);  // without the panic the chord would ring on for seconds
  if (pedal) mHost->MIDIInput().PlayMessage(0xB0, 64, 127);
  for (const char* key : {"A", "D", "G"}) Key(key, true);
  Wait(0.3);
  if (pedal) {
    for (const char* key : {"A", "D", "G"}) Key(key, false);
    Wait(0.2);
    KeyboardNotes sustained{};
    TBProcessEvents(50);
    Editor()->RefreshStatus();
    GetKeyboardStripLitNotes(Strip(), nullptr, &sustained);
    EXPECT_TRUE(NoteLit(sustained, 60) && NoteLit(sustained, 64) && NoteLit(sustained, 67)) << "pedal-held keys lit";
  }
  const std::vector<float> ringing = mCapture->Mono(mCapture->Frames() - 4800, 4800);
  ASSERT_GT(testsupport::Peak(ringing.data(), ringing.size()), 0.05) << "the chord is not sounding";

  const size_t panic = mCapture->Frames();
  ASSERT_EQ(noErr, TBPressKeys(Window(), "Escape"));
  Wait(0.3);
  const double rate = mCapture->SampleRate();
  // Taken at the next cycle's start at the latest; silent 10 ms after that.
  const size_t silentFrom = panic + mCapture->CycleFrames() + static_cast<size_t>(0.010 * rate);
  const std::vector<float> after = mCapture->Mono(silentFrom, mCapture->Frames() - silentFrom);
  EXPECT_LT(testsupport::Peak(after.data(), after.size()), kSilence);
  Editor()->RefreshStatus();
  KeyboardNotes held{}, sustained{};
  GetKeyboardStripLitNotes(Strip(), &held, &sustained);
  if (!pedal) {
    for (const char* key : {"A", "D", "G"}) Key(key, false);
  }
  EXPECT_EQ(0u, sustained.words[0] | sustained.words[1]) << "the pedal was released";
  // Keys still down after the panic play again as soon as they are struck anew.
  const size_t again = mCapture->Frames();
  Key("H", true);
  Wait(0.2);
  Key("H", false);
  EXPECT_NEAR(PitchBetween(again, mCapture->Frames()), 440.0, 2.0) << "the instrument still plays after the panic";
}

INSTANTIATE_TEST_SUITE_P(Chords, PanicTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "HeldByThePedal" : "HeldByItsKeys"); });

// A right-click on the control of a parameter, in the instrument's view or the generic one,
// learns the next controller moved; the controller then moves the parameter, the link is listed
// in the "MIDI Controllers" window, stays with the instrument when it is put in again, and
// Forget ends it.
class MIDILearnTest : public PlayingTest, public ::testing::WithParamInterface<bool> {
 protected:
  AudioUnitParameterID ParameterNamed(const char* wanted) {
    AudioUnit unit = mHost->Instrument().Unit();
    UInt32 size = 0;
    AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, nullptr);
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size);
    for (AudioUnitParameterID id : ids) {
      AudioUnitParameterInfo info{};
      UInt32 infoSize = sizeof info;
      AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &infoSize);
      std::string name = info.name;
      if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) && info.cfNameString != nullptr) {
        name = Utf8(info.cfNameString);
        CFRelease(info.cfNameString);
      }
      if (name == wanted) return id;
    }
    ADD_FAILURE() << "no parameter " << wanted;
    return 0;
  }
  ControlRef ControlOf(AudioUnitParameterID id) {
    ControlRef control = nullptr;
    EXPECT_EQ(noErr, TBFindControlWithParameterID(Window(), id, &control)) << "no control shows the parameter";
    return control;
  }
  // The texts of the items the control's context menu offers.
  std::vector<std::string> Offered(AudioUnitParameterID id) {
    std::vector<std::string> items;
    CFArrayRef texts = nullptr;
    if (TBCopyContextMenuItems(ControlOf(id), &texts) != noErr || texts == nullptr) return items;
    for (CFIndex i = 0; i < CFArrayGetCount(texts); ++i)
      items.push_back(TBStringToUtf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(texts, i))));
    CFRelease(texts);
    return items;
  }
  // Right-clicks the parameter's control and chooses the item, as a user does.
  void ChooseItem(AudioUnitParameterID id, const std::string& item) {
    const std::vector<std::string> items = Offered(id);
    const auto found = std::find(items.begin(), items.end(), item);
    ASSERT_NE(found, items.end()) << "no item \"" << item << "\"";
    ASSERT_EQ(noErr, TBChooseContextMenuItem(ControlOf(id), static_cast<UInt32>(found - items.begin())));
  }
  static bool Has(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
  }
  float Value(AudioUnitParameterID id) {
    float value = -1;
    AudioUnitGetParameter(mHost->Instrument().Unit(), id, kAudioUnitScope_Global, 0, &value);
    return value;
  }
};

TEST_P(MIDILearnTest, ALearntControllerMovesItsParameterAndTheLinkStaysWithTheInstrument) {
  mHost->Editor()->SetUnit(mHost->Instrument().Unit(), GetParam());
  const AudioUnitParameterID cutoff = ParameterNamed("Cutoff");
  AudioUnitParameterInfo info{};
  UInt32 size = sizeof info;
  AudioUnitGetProperty(mHost->Instrument().Unit(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, cutoff,
                       &info, &size);
  const std::vector<std::string> first = Offered(cutoff);
  EXPECT_TRUE(Has(first, "Learn MIDI Controller") && Has(first, "Forget MIDI Controller"));
  EXPECT_TRUE(Has(first, "Reset to Default")) << "the toolbox's own items stay";
  ChooseItem(cutoff, "Learn MIDI Controller");
  TBProcessEvents(10);
  Editor()->RefreshStatus();
  const std::string asking = Text(CopyStatusLineText(Editor()->GetStatusLine()));
  EXPECT_NE(asking.find("Move a MIDI controller to link it to Cutoff."), std::string::npos) << asking;

  // The controller comes the way MIDI input does.
  mHost->MIDIInput().PlayMessage(0xB0, 74, 127);
  Wait(0.05);
  EXPECT_FLOAT_EQ(info.maxValue, Value(cutoff));
  mHost->MIDIInput().PlayMessage(0xB0, 74, 0);
  Wait(0.05);
  EXPECT_FLOAT_EQ(info.minValue, Value(cutoff));
  Editor()->RefreshStatus();
  EXPECT_EQ(Text(CopyStatusLineText(Editor()->GetStatusLine())).find("Move a MIDI"), std::string::npos);

  EXPECT_TRUE(Has(Offered(cutoff), "Linked to controller 74 on channel 1"));
  Choose(kHostCommandMIDIControllers);
  ASSERT_NE(nullptr, MIDIControllersWindow::Current());
  EXPECT_EQ("Channel 1, controller 74 → Cutoff", MIDIControllersWindow::Current()->ShownText());
  if (!GetParam()) {
    const std::string png = testsupport::ArtifactDir() + "/midi-controllers-window.png";
    ASSERT_EQ(noErr, TBGrabWindow(MIDIControllersWindow::Current()->GetWindowRef(), png.c_str()));
    std::printf("screenshot: %s\n", png.c_str());
  }

  // A new buffer size puts the instrument in again: its state, links and all, goes along.
  ASSERT_TRUE(mHost->ReselectUnit());
  mHost->MIDIInput().PlayMessage(0xB0, 74, 127);
  Wait(0.05);
  EXPECT_FLOAT_EQ(info.maxValue, Value(cutoff)) << "the link did not survive the instrument's re-selection";
  MIDIControllersWindow::Current()->Refresh();
  EXPECT_EQ("Channel 1, controller 74 → Cutoff", MIDIControllersWindow::Current()->ShownText());

  ChooseItem(cutoff, "Forget MIDI Controller");
  TBProcessEvents(10);
  mHost->MIDIInput().PlayMessage(0xB0, 74, 0);
  Wait(0.05);
  EXPECT_FLOAT_EQ(info.maxValue, Value(cutoff)) << "a forgotten controller still moves the parameter";
  MIDIControllersWindow::Current()->Refresh();
  EXPECT_NE(MIDIControllersWindow::Current()->ShownText().find("No MIDI controller is linked"), std::string::npos);
  MIDIControllersWindow::Current()->Close();
}

TEST_F(MIDILearnTest, ALearntLinkIsThereAfterARestart) {
  const AudioUnitParameterID cutoff = ParameterNamed("Cutoff");
  AudioUnitParameterInfo info{};
  UInt32 size = sizeof info;
  AudioUnitGetProperty(mHost->Instrument().Unit(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, cutoff,
                       &info, &size);
  ChooseItem(cutoff, "Learn MIDI Controller");
  TBProcessEvents(10);
  mHost->MIDIInput().PlayMessage(0xB5, 71, 127);  // channel 6, controller 71
  Wait(0.05);
  ASSERT_FLOAT_EQ(info.maxValue, Value(cutoff));
  EXPECT_FALSE(mHost->HandleCommand(kHICommandQuit)) << "quitting ends the event loop";

  // The program starts again: the instrument's stored state brings the link back.
  mHost = StartHost();
  ASSERT_NE(nullptr, mHost->Instrument().Unit());
  mHost->MIDIInput().PlayMessage(0xB5, 71, 0);
  Wait(0.05);
  EXPECT_FLOAT_EQ(info.minValue, Value(cutoff)) << "the link did not survive the restart";
  Choose(kHostCommandMIDIControllers);
  ASSERT_NE(nullptr, MIDIControllersWindow::Current());
  EXPECT_EQ("Channel 6, controller 71 → Cutoff", MIDIControllersWindow::Current()->ShownText());
  MIDIControllersWindow::Current()->Close();
}

INSTANTIATE_TEST_SUITE_P(Views, MIDILearnTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "GenericView" : "InstrumentView"); });

// The editor with the instrument's own view and with the generic view, a chord lit and the
// meters moving, as pictures for people to look at.
TEST_F(PlayingTest, ScreenshotsOfTheEditorWithTheStripAndTheStatusLine) {
  const struct {
    bool generic;
    const char* file;
  } views[] = {{false, "/editor-instrument-view.png"}, {true, "/editor-generic-view.png"}};
  for (const auto& view : views) {
    mHost->Editor()->SetUnit(mHost->Instrument().Unit(), view.generic);
    for (const char* key : {"A", "D", "G"}) Key(key, true);
    Wait(0.3);
    TBProcessEvents(50);
    Editor()->RefreshStatus();
    TBProcessEvents(50);
    const std::string png = testsupport::ArtifactDir() + view.file;
    ASSERT_EQ(noErr, TBGrabWindow(Window(), png.c_str()));
    std::printf("screenshot: %s\n", png.c_str());
    for (const char* key : {"A", "D", "G"}) Key(key, false);
    Wait(0.1);
    int width = 0, height = 0;
    TBGetContentSize(Window(), &width, &height);
    Rect strip{}, line{}, viewBounds{};
    GetControlBounds(Strip(), &strip);
    GetControlBounds(Editor()->GetStatusLine(), &line);
    // On a screen smaller than the view, what is shown of it is its scroll view.
    ControlRef shown = Editor()->GetScrollView() != nullptr ? Editor()->GetScrollView() : Editor()->GetViewControl();
    GetControlBounds(shown, &viewBounds);
    EXPECT_EQ(viewBounds.right - viewBounds.left, width) << view.file;
    EXPECT_EQ(viewBounds.bottom, strip.top) << view.file;
    EXPECT_EQ(line.bottom, height) << view.file;
  }
}

// The real program's host on a private JACK server, with jack_midiseq as the MIDI source.
class PlayingOnJackTest : public PlayerSession {
 protected:
  void SetUp() override {
    if (!testsupport::JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    mServer = testsupport::JackServer::Start(48000, 128);
    ASSERT_TRUE(mServer);
    mBackends = std::make_unique<testsupport::ScopedEnv>("KORVANI_AUDIO_BACKENDS", "jack");
    mDevices = std::make_unique<testsupport::ScopedEnv>("KORVANI_TEST_AUDIO_DEVICES", nullptr);
    mMIDIBackends = std::make_unique<testsupport::ScopedEnv>("KORVANI_MIDI_BACKENDS", "jack");
    ASSERT_TRUE(mServer->ResetAudioHardwareWithServer()) << "no connection to the test server";
  }
  // A source of notes no one here wrote: C4 for 4000 frames, then G4, over and over.
  void StartSequencer() {
    ASSERT_GT(
        mServer->SpawnClient({"jack_midiseq", "seq", "24000", "0", "60", "4000", "12000", "67", "6000"}, "seq:out"), 0);
    ASSERT_TRUE(PumpUntil(10, [] { return MIDIGetNumberOfSources() >= 1; }));
  }
  AUEditWindow* Editor() { return mHost->Editor()->mEditWindow; }

  std::unique_ptr<testsupport::ScopedEnv> mMIDIBackends;
  std::unique_ptr<testsupport::JackServer> mServer;
  PlayerHost* mHost = nullptr;
};

TEST_F(PlayingOnJackTest, KeysLightForTheNotesOfJackMidiseq) {
  StartSequencer();
  mHost = StartHost();
  ASSERT_TRUE(PumpUntil(10, [&] { return mServer->Connected("seq:out", "korvani:Input Port"); }));
  bool saw60 = false, saw67 = false;
  EXPECT_TRUE(PumpUntil(10,
                        [&] {
                          KeyboardNotes held{};
                          GetKeyboardStripLitNotes(Editor()->GetKeyboardStrip(), &held, nullptr);
                          saw60 = saw60 || NoteLit(held, 60);
                          saw67 = saw67 || NoteLit(held, 67);
                          return saw60 && saw67;
                        }))
      << "C4 lit: " << saw60 << ", G4 lit: " << saw67;
  const std::string text = Text(CopyStatusLineText(Editor()->GetStatusLine()));
  EXPECT_NE(text.find("JACK"), std::string::npos) << text;
  EXPECT_NE(text.find("48000 Hz · 128 frames · 2.7 ms"), std::string::npos) << text;
}

// What a sound file holds, converted as libsndfile converts floats to 32-bit integers: the
// recorder the program is compared with (jack_rec) writes such files.
std::vector<int> ReadAsInt32(const std::string& path, SF_INFO* info) {
  *info = SF_INFO{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
  if (file == nullptr) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return {};
  }
  std::vector<int> samples(static_cast<size_t>(info->frames * info->channels));
  sf_readf_int(file, samples.data(), info->frames);
  sf_close(file);
  return samples;
}

std::vector<int> FloatsAsInt32(const std::string& path, const std::string& scratch) {
  SF_INFO info{};
  SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
  if (in == nullptr) return {};
  std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(in, samples.data(), info.frames);
  sf_close(in);
  SF_INFO out{0, info.samplerate, info.channels, SF_FORMAT_WAV | SF_FORMAT_PCM_32, 0, 0};
  SNDFILE* file = sf_open(scratch.c_str(), SFM_WRITE, &out);
  if (file == nullptr) return {};
  sf_writef_float(file, samples.data(), info.frames);
  sf_close(file);
  return ReadAsInt32(scratch, &out);
}

std::string Text(CFStringRef adopted) {
  const std::string text = TBStringToUtf8(adopted);
  CFRelease(adopted);
  return text;
}

// One take: the program records while jack_rec records its output ports; what differs between
// the two over jack_rec's frames, and the cycles the program missed meanwhile.
struct RecordingTake {
  size_t frames = 0;
  size_t different = 0;
  size_t firstDifferent = 0;
  long offset = -1;
  UInt64 missed = 0;
  long shift = 0;  // frames by which the sound after the first difference moved (0: not found)
};

TEST_F(PlayingOnJackTest, ARecordingEqualsWhatJackRecRecordedOfTheSameCycles) {
  constexpr int kSeconds = 60;
  StartSequencer();
  mHost = StartHost();
  ASSERT_TRUE(PumpUntil(10, [&] { return mServer->Connected("seq:out", "korvani:Input Port"); }));
  testsupport::TempDir files;
  AudioUnit output = mHost->Instrument().OutputUnit();

  auto record = [&](int number, RecordingTake* take) {
    const std::string mine = files.path() + "/korvani-" + std::to_string(number) + ".wav";
    const std::string theirs = files.path() + "/jack_rec-" + std::to_string(number) + ".wav";
    TBOutputMeters before{}, after{};
    TBOutputUnitGetMeters(output, &before);
    TBAnswerNextSaveFileDialog(mine.c_str());
    Choose(kHostCommandRecord);
    EXPECT_TRUE(CommandEnabled(kHostCommandStopRecording));
    EXPECT_FALSE(CommandEnabled(kHostCommandRecord));
    const pid_t recorder = mServer->Spawn({"jack_rec", "-f", theirs, "-d", std::to_string(kSeconds), "-b", "32", "-B",
                                           "1048576", "korvani:out_1", "korvani:out_2"});
    ASSERT_GT(recorder, 0);
    int status = -1;
    ASSERT_TRUE(PumpUntil(kSeconds + 30, [&] { return waitpid(recorder, &status, WNOHANG) == recorder; }))
        << "jack_rec did not finish";
    const std::string shown = Text(CopyStatusLineText(Editor()->GetStatusLine()));
    EXPECT_NE(shown.find("REC "), std::string::npos) << shown;
    Choose(kHostCommandStopRecording);
    EXPECT_FALSE(CommandEnabled(kHostCommandStopRecording));
    TBOutputUnitGetMeters(output, &after);
    take->missed = (after.late + after.skipped) - (before.late + before.skipped);

    SF_INFO theirInfo{};
    const std::vector<int> reference = ReadAsInt32(theirs, &theirInfo);
    const std::vector<int> recorded = FloatsAsInt32(mine, files.path() + "/scratch.wav");
    ASSERT_EQ(2, theirInfo.channels);
    ASSERT_GE(theirInfo.frames, 48000 * (kSeconds - 1)) << "jack_rec recorded less than it was asked";
    ASSERT_GT(recorded.size(), reference.size()) << "the program recorded less than jack_rec";
    take->frames = reference.size() / 2;
    // Where a loud stretch of jack_rec's recording lies in the program's.
    size_t probe = 48000 * 2;
    while (probe < reference.size() && std::abs(reference[probe]) < (1 << 24)) probe += 2;
    ASSERT_LT(probe + 2048, reference.size()) << "jack_rec recorded silence";
    for (size_t at = 0; at + 2048 <= recorded.size() && take->offset < 0; at += 2)
      if (std::equal(reference.begin() + probe, reference.begin() + probe + 2048, recorded.begin() + at))
        take->offset = static_cast<long>(at) - static_cast<long>(probe);
    ASSERT_GE(take->offset, 0) << "jack_rec's sound is not in the program's recording";
    ASSERT_LE(take->offset + reference.size(), recorded.size());
    // jack_rec connects its own ports once it runs: its first cycles may come before the server
    // has put it after the program, and hold what the ports had before. The rest must match.
    constexpr size_t kSettleSamples = 2 * 4800;
    for (size_t i = kSettleSamples; i < reference.size(); ++i)
      if (reference[i] != recorded[take->offset + i] && take->different++ == 0) take->firstDifferent = i / 2;
    if (take->different == 0) return;
    // Where the sound after the first difference lies in the program's recording, if anywhere.
    const size_t from = take->firstDifferent * 2 + 4800;
    if (from + 2048 < reference.size()) {
      for (size_t at = 0; at + 2048 <= recorded.size(); at += 2)
        if (std::equal(reference.begin() + from, reference.begin() + from + 2048, recorded.begin() + at)) {
          take->shift = (static_cast<long>(at) - static_cast<long>(from) - take->offset) / 2;
          break;
        }
    }
    for (const std::string& file : {mine, theirs}) {
      const std::string kept = testsupport::ArtifactDir() + "/" + file.substr(file.rfind('/') + 1);
      std::system(("cp '" + file + "' '" + kept + "'").c_str());
    }
  };

  // On a busy machine a cycle the program missed leaves jack_rec with what was in the ports
  // before: such a take says nothing of the recording, and is made again.
  RecordingTake take;
  for (int number = 1; number <= 3; ++number) {
    take = RecordingTake{};
    record(number, &take);
    if (HasFatalFailure()) return;
    std::printf("take %d: %zu frames at offset %ld, %zu samples differ, %llu cycles missed\n", number, take.frames,
                take.offset / 2, take.different, static_cast<unsigned long long>(take.missed));
    if (take.different == 0 || take.missed == 0) break;
  }
  // Three takes, each with cycles the machine missed: the comparison cannot be made here.
  if (take.different != 0 && take.missed != 0)
    GTEST_SKIP() << "every take missed cycles of the server (the last " << take.missed
                 << "): this machine cannot keep up with the JACK dummy driver for a minute";
  EXPECT_EQ(0u, take.different) << "of " << take.frames << " frames; the first at frame " << take.firstDifferent << " ("
                                << take.missed << " cycles missed; the sound after it moved " << take.shift
                                << " frames)";
}

}  // namespace
}  // namespace playertest
