/*
 * Drives the host through its menus and its window with the list of files, and checks the sound
 * that comes out. MakeSMF turns a list of notes into file bytes, DropFiles and SelectRow get that
 * file loaded, and Play and PlayAndStop record the output through mCapture. ExpectNotes and
 * ExpectSilencedAt then compare the recording with the same list of notes. Waiting goes through
 * PumpUntil, which also moves the capture forward, so a case must set mCapture before it calls
 * Play or anything after it. Positions in sound are frame counts, not wall-clock times.
 */
#include "PlayerSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "chooser/MIDIFilesWindow.h"
#include "support/AudioAnalysis.h"
#include "toolbox/testing/TestingDataBrowser.h"
#include "toolbox/testing/TestingDrag.h"
#include "toolbox/testing/TestingPreferences.h"
#include "toolbox/testing/TestingUI.h"

namespace playertest {

// Notes are listed in order of start, with 0.2 s of quiet between them, more than the 0.1 s
// QuietFrames asks for; a smaller gap would merge two notes into one onset. The pitches are
// equal-tempered from key 69: key 76 is seven semitones up, 440 * 2^(7/12) = 659.255 Hz.
const std::vector<Note> kTune = {
    {69, 0.0, 0.3, 440.0},    // A4
    {76, 0.5, 0.3, 659.255},  // E5
    {81, 1.0, 4.0, 880.0},    // A5, held: Stop comes while it sounds
};

namespace {

constexpr int kTicksPerBeat = 480;
constexpr double kTicksPerSecond = kTicksPerBeat * 2.0;  // 120 beats per minute
// Equal to kSilence, so a stretch that passes as silent holds no sample that Onsets would take for
// a note.
constexpr float kOnsetThreshold = 1e-3f;
constexpr float kSilence = 1e-3f;  // -60 dBFS peak

void Put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

// Writes a MIDI variable-length quantity: seven bits a byte, high bit set on all but the last. The
// bytes are collected from the low end and then written in reverse. 480 is 3 * 128 + 96, so it
// goes out as 0x83 0x60. Five bytes are enough for 32 bits.
void PutVarLen(std::string& out, uint32_t v) {
  char bytes[5];
  int n = 0;
  bytes[n++] = static_cast<char>(v & 0x7F);
  while ((v >>= 7) != 0) bytes[n++] = static_cast<char>((v & 0x7F) | 0x80);
  while (n > 0) out += bytes[--n];
}

// Gives an empty string for null and also when the UTF-8 text does not fit the buffer. The caller
// keeps its reference to the CFString and releases it.
std::string Text(CFStringRef string) {
  if (string == nullptr) return std::string();
  char buffer[512] = {};
  if (!CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8)) return std::string();
  return buffer;
}

std::string CellText(ControlRef list, UInt32 row) {
  CFStringRef text = nullptr;
  if (TBCopyDataBrowserCellText(list, row, 'file', &text) != noErr) return std::string();
  std::string result = Text(text);
  if (text != nullptr) CFRelease(text);
  return result;
}

// A frame below zero is moved to the start of the recording. The upper end is the caller's to
// keep: the frame plus the length it reads must lie within samples.
const float* At(const std::vector<float>& samples, double frame) {
  return samples.data() + static_cast<size_t>(std::max(0.0, frame));
}

}  // namespace

std::string MakeSMF(const std::vector<Note>& notes) {
  // (tick, off before on at the same tick, status, key, velocity)
  std::vector<std::tuple<uint32_t, int, int, int, int>> events;
  for (const Note& n : notes) {
    auto on = static_cast<uint32_t>(std::lround(n.startSeconds * kTicksPerSecond));
    auto off = static_cast<uint32_t>(std::lround((n.startSeconds + n.lengthSeconds) * kTicksPerSecond));
    events.emplace_back(on, 1, 0x90, n.key, 100);
    events.emplace_back(off, 0, 0x80, n.key, 64);
  }
  // Tuples compare by tick first and then by the 0 or 1 after it, so a key that ends and starts
  // again at one tick is released before it is struck. The order also keeps tick - now below from
  // wrapping round.
  std::sort(events.begin(), events.end());

  std::string track;
  // The length is given because the literal begins with a zero byte, at which a plain C string
  // would end. The same goes for the other literals with zero bytes.
  track += std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7);  // 500000 us per beat
  uint32_t now = 0;
  for (const auto& [tick, order, status, key, velocity] : events) {
    (void)order;
    PutVarLen(track, tick - now);
    now = tick;
    track += static_cast<char>(status);
    track += static_cast<char>(key);
    track += static_cast<char>(velocity);
  }
  track += std::string("\x00\xFF\x2F\x00", 4);

  std::string file = "MThd";
  Put32(file, 6);
  file += std::string("\x00\x00\x00\x01", 4);  // format 0, one track
  // The division goes high byte first: 480 is 0x01E0, written as 0x01 0xE0.
  file += static_cast<char>(kTicksPerBeat >> 8);
  file += static_cast<char>(kTicksPerBeat & 0xFF);
  file += "MTrk";
  // The chunk length counts the end-of-track event too, so it can be written only once track is
  // complete.
  Put32(file, static_cast<uint32_t>(track.size()));
  return file + track;
}

std::vector<long> Onsets(const float* samples, size_t count, float threshold, size_t quietFrames) {
  std::vector<long> onsets;
  long lastLoud = -1;
  for (size_t i = 0; i < count; ++i) {
    if (std::fabs(samples[i]) <= threshold) continue;
    // The distance is taken from the last loud sample, not the last onset, so a long note counts
    // once and the zero crossings of its wave start nothing new. With quietFrames 4800 and a loud
    // sample at 100, one at 4900 belongs to the same note and one at 4901 is an onset.
    if (lastLoud < 0 || i - static_cast<size_t>(lastLoud) > quietFrames) onsets.push_back(static_cast<long>(i));
    lastLoud = static_cast<long>(i);
  }
  return onsets;
}

// The members are set up before this body runs, so XDG_CONFIG_HOME already names the temporary
// folder when the preferences are reloaded.
PlayerSession::PlayerSession() { TBPreferencesReload(); }

// Never deleted: the application object's destructor ends the process.
PlayerHost* PlayerSession::StartHost() {
  auto* host = new PlayerHost;
  host->Start({});
  return host;
}

// Finds the parameters by name in the instrument's own list and sets them. The sine and the muted
// sources leave one clear pitch for ExpectNotes to measure, and the 5 ms release has died away
// before its silence check begins, 30 ms after a note's end.
void PlayerSession::ShapeInstrument(PlayerHost* host) {
  AudioUnit unit = host->Instrument().Unit();
  ASSERT_NE(unit, nullptr) << "no instrument in the graph";
  const std::vector<std::pair<std::string, Float32>> settings = {
      {"Osc 1 Wave", 0},  // sine
      {"Osc 2 Level", 0},   {"Sub Level", 0},        {"Noise Level", 0},  {"Amp Attack", 0.001f},
      {"Amp Sustain", 100}, {"Amp Release", 0.005f}, {"LFO to Pitch", 0},
  };
  UInt32 size = 0;
  Boolean writable = false;
  ASSERT_EQ(
      AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, &writable),
      noErr);
  std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
  ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size),
            noErr);
  size_t applied = 0;
  for (AudioUnitParameterID id : ids) {
    AudioUnitParameterInfo info{};
    UInt32 infoSize = sizeof info;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &infoSize) !=
        noErr)
      continue;
    std::string name = (info.flags & kAudioUnitParameterFlag_HasCFNameString) ? Text(info.cfNameString) : info.name;
    if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) && info.cfNameString != nullptr)
      CFRelease(info.cfNameString);
    for (const auto& [wanted, value] : settings) {
      if (name != wanted) continue;
      EXPECT_EQ(AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, value, 0), noErr) << name;
      ++applied;
    }
  }
  // Each of the eight names has to match once. A renamed parameter would otherwise leave the sound
  // unshaped and show up later as a puzzling pitch or silence failure.
  ASSERT_EQ(applied, settings.size()) << "the instrument is not the one this test knows";
}

// The condition is tested before the clock, so it is tested at least once, and again after the
// last pump even if that pump ran past the deadline.
bool PlayerSession::PumpUntil(double seconds, const std::function<bool()>& condition) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    mCapture ? mCapture->Pump() : TBProcessEvents(10);
  }
}

// Searches menu IDs 1 to 511 and takes the first item that carries the command. When it returns
// false, menu and item are left as they were.
bool PlayerSession::FindCommand(MenuCommand command, MenuRef* menu, MenuItemIndex* item) {
  for (MenuID id = 1; id < 512; ++id) {
    MenuRef candidate = GetMenuHandle(id);
    if (candidate == nullptr) continue;
    for (MenuItemIndex i = 1; i <= CountMenuItems(candidate); ++i) {
      MenuCommand c = 0;
      if (GetMenuItemCommandID(candidate, i, &c) == noErr && c == command) {
        *menu = candidate;
        *item = i;
        return true;
      }
    }
  }
  return false;
}

// False means either a disabled item or no item at all, so a check that a command is disabled also
// passes if its item is gone.
bool PlayerSession::CommandEnabled(MenuCommand command) {
  MenuRef menu = nullptr;
  MenuItemIndex item = 0;
  return FindCommand(command, &menu, &item) && IsMenuItemEnabled(menu, item);
}

void PlayerSession::Choose(MenuCommand command) {
  MenuRef menu = nullptr;
  MenuItemIndex item = 0;
  ASSERT_TRUE(FindCommand(command, &menu, &item)) << "no menu item for the command";
  MIDIFilesWindow* window = MIDIFilesWindow::Current();
  // Without the window there is nothing to type into, so the command that opens it goes through
  // the menu even with mByShortcuts set.
  if (!mByShortcuts || window == nullptr) {
    ASSERT_EQ(TBChooseMenuItem(menu, item), noErr) << "the menu item cannot be chosen";
    return;
  }
  // The keys the menu shows for the item, typed into the window in front.
  CFStringRef shortcut = nullptr;
  ASSERT_EQ(TBCopyMenuItemShortcut(menu, item, &shortcut), noErr);
  const std::string keys = Text(shortcut);
  if (shortcut != nullptr) CFRelease(shortcut);
  ASSERT_FALSE(keys.empty()) << "the menu item has no shortcut";
  ASSERT_EQ(TBPressKeys(window->GetWindowRef(), keys.c_str()), noErr) << keys;
}

// Uses EXPECT and ADD_FAILURE because gtest's ASSERT macros need a function that returns void.
// Callers have to check for null.
ControlRef PlayerSession::OpenMIDIFilesWindow() {
  EXPECT_EQ(MIDIFilesWindow::Current(), nullptr);
  Choose(kHostCommandMIDIFiles);
  if (!PumpUntil(10, [] { return MIDIFilesWindow::Current() != nullptr; })) {
    ADD_FAILURE() << "no MIDI Files window";
    return nullptr;
  }
  WindowRef window = MIDIFilesWindow::Current()->GetWindowRef();
  EXPECT_TRUE(PumpUntil(10, [&] { return IsWindowVisible(window); })) << "the MIDI Files window is not shown";
  ControlRef list = nullptr;
  const ControlID listID{'lstv', 1};
  EXPECT_EQ(GetControlByID(window, &listID, &list), noErr);
  return list;
}

void PlayerSession::DropFiles(ControlRef list, const std::vector<std::pair<std::string, std::vector<Note>>>& files) {
  std::vector<std::string> paths;
  for (const auto& [name, notes] : files) paths.push_back(mFiles.WriteFile(name, MakeSMF(notes)));
  std::vector<const char*> pointers;
  // Taken in a second loop, once paths is full: growing the vector while pointers are held could
  // move the strings and leave the pointers dangling.
  for (const std::string& path : paths) pointers.push_back(path.c_str());
  ASSERT_TRUE(TBDropFilesOnControl(list, pointers.data(), static_cast<UInt32>(pointers.size())))
      << "the list did not take the dropped files";
  for (size_t row = 0; row < files.size(); ++row) {
    const std::string& name = files[row].first;
    EXPECT_TRUE(PumpUntil(10, [&] { return CellText(list, static_cast<UInt32>(row)) == name; }))
        << "row " << row << " shows \"" << CellText(list, static_cast<UInt32>(row)) << "\", not \"" << name << "\"";
  }
}

void PlayerSession::SelectRow(PlayerHost* host, ControlRef list, UInt32 row) {
  ASSERT_EQ(TBClickDataBrowserRow(list, row, false), noErr);
  ASSERT_TRUE(PumpUntil(10, [&] { return host->HasLoadedFile(); })) << "selecting the row loaded no file";
  EXPECT_FALSE(host->IsPlaying()) << "loading a file does not start it";
  EXPECT_TRUE(PumpUntil(10, [&] { return CommandEnabled(kHostCommandPlay) && !CommandEnabled(kHostCommandStop); }))
      << "with a file loaded and the player stopped, Play is enabled and Stop is not";
}

void PlayerSession::OpenWindowDropAndSelect(PlayerHost* host) {
  ControlRef list = OpenMIDIFilesWindow();
  ASSERT_NE(list, nullptr);
  DropFiles(list, {{"A4 E5 A5.mid", kTune}});
  // A failed ASSERT leaves only the function it stands in, so the caller has to ask before it goes
  // on.
  if (HasFatalFailure()) return;
  EXPECT_FALSE(host->HasLoadedFile()) << "a drop alone loads nothing";
  SelectRow(host, list, 0);
}

size_t PlayerSession::Play(PlayerHost* host) {
  const double rate = mCapture->SampleRate();
  EXPECT_TRUE(PumpUntil(20, [&] { return mCapture->Frames() > rate * 0.5; })) << "nothing is being captured";
  // Read before Play is chosen, so that no sound of the tune can fall ahead of it. The half second
  // waited for above leaves room for the 0.2 s looked back on here.
  const size_t playFrame = mCapture->Frames();
  std::vector<float> before =
      mCapture->Mono(playFrame - static_cast<size_t>(rate * 0.2), static_cast<size_t>(rate * 0.2));
  EXPECT_LT(testsupport::Peak(before.data(), before.size()), kSilence) << "sound before Play";
  Choose(kHostCommandPlay);
  EXPECT_TRUE(host->IsPlaying());
  EXPECT_TRUE(PumpUntil(10, [&] { return CommandEnabled(kHostCommandStop) && !CommandEnabled(kHostCommandPlay); }))
      << "while playing, Stop is enabled and Play is not";
  return playFrame;
}

// Searches the whole recording since playFrame again on each pass, so the onsets returned are
// those of the last pass, even after a timeout. The count must be at least 1.
std::vector<long> PlayerSession::WaitForNotes(size_t playFrame, size_t count, double thenSeconds) {
  const double rate = mCapture->SampleRate();
  std::vector<long> onsets;
  EXPECT_TRUE(PumpUntil(30,
                        [&] {
                          std::vector<float> sofar = mCapture->Mono(playFrame, mCapture->Frames() - playFrame);
                          onsets = Onsets(sofar.data(), sofar.size(), kOnsetThreshold, QuietFrames());
                          // The size is compared first, which keeps onsets[count - 1] in range.
                          // For three notes and 0.3 s at 48000 Hz, it waits for more than 14400
                          // frames after the third onset.
                          return onsets.size() >= count &&
                                 sofar.size() > static_cast<size_t>(onsets[count - 1] + rate * thenSeconds);
                        }))
      << "heard " << onsets.size() << " of " << count << " notes";
  return onsets;
}

size_t PlayerSession::QuietFrames() const { return static_cast<size_t>(mCapture->SampleRate() * 0.1); }

// The notes must be non-empty, in order of start, longer than 0.06 s and more than QuietFrames
// apart, as onset k is matched with note k.
void PlayerSession::ExpectNotes(const std::vector<float>& heard, const std::vector<Note>& notes, double cutAt) {
  const double rate = mCapture->SampleRate();
  const std::vector<long> onsets = Onsets(heard.data(), heard.size(), kOnsetThreshold, QuietFrames());
  ASSERT_EQ(onsets.size(), notes.size()) << "the notes of the file, each once, and nothing else";
  EXPECT_LT(onsets[0], rate * 1.0) << "the first note comes within a second of Play";

  for (size_t k = 0; k < notes.size(); ++k) {
    const Note& note = notes[k];
    SCOPED_TRACE("note " + std::to_string(note.key));
    const double onset = static_cast<double>(onsets[k]);
    const double expected = (note.startSeconds - notes[0].startSeconds) * rate;
    EXPECT_NEAR(onset - onsets[0], expected, 0.003 * rate) << "onset off the file's time, in frames";

    const double sounding = std::min(note.lengthSeconds, 0.4);
    // Leaves out 30 ms at each end of a short note, away from attack and release: a 0.3 s note is
    // measured for 0.24 s. The pitch may be off by 0.5 percent, far less than the 6 percent or so
    // to the next semitone.
    const size_t window = static_cast<size_t>((sounding - 0.06) * rate);
    const float* during = At(heard, onset + 0.03 * rate);
    EXPECT_NEAR(testsupport::PeakFrequency(during, window, rate, 100, 2000), note.hz, note.hz * 0.005);
    EXPECT_GT(testsupport::RmsDb(during, window), -40.0) << "the note is too quiet";

    const double end = onset + note.lengthSeconds * rate;
    // A note cut short by Stop has no end of its own to check. With Stop about 1.3 s into kTune,
    // the held note, due to end at 5 s, is skipped here and the first two are still checked.
    if (cutAt >= 0 && end > cutAt) continue;
    // The note lasts as long as the file says, and then ends: quiet until the next one.
    EXPECT_GT(testsupport::RmsDb(At(heard, end - 0.03 * rate), static_cast<size_t>(0.025 * rate)), -40.0)
        << "the note ended early";
    const double from = end + 0.03 * rate;
    const double to =
        k + 1 < notes.size() ? static_cast<double>(onsets[k + 1]) - 0.02 * rate : static_cast<double>(heard.size());
    // Also keeps the length below positive before it is cast to size_t.
    ASSERT_GT(to, from);
    EXPECT_LT(testsupport::Peak(At(heard, from), static_cast<size_t>(to - from)), kSilence) << "the note was held on";
  }
}

void PlayerSession::PlayAndStop(PlayerHost* host, Take* take) {
  ASSERT_NE(mCapture, nullptr);
  const double rate = mCapture->SampleRate();
  const size_t playFrame = Play(host);
  if (HasFatalFailure()) return;
  // Wait, in captured frames, until the held note has sounded for a while.
  WaitForNotes(playFrame, kTune.size(), 0.3);
  // WaitForNotes reports a timeout with EXPECT, which is not fatal, so HasFailure is asked here
  // rather than HasFatalFailure. An earlier failure in the same test ends the take as well.
  ASSERT_FALSE(HasFailure());

  const size_t stopFrame = mCapture->Frames();
  Choose(kHostCommandStop);
  EXPECT_FALSE(host->IsPlaying());
  EXPECT_TRUE(PumpUntil(10, [&] { return CommandEnabled(kHostCommandPlay) && !CommandEnabled(kHostCommandStop); }))
      << "after Stop, Play is enabled and Stop is not";
  // Has to be longer than the 0.05 s and two device cycles that ExpectSilencedAt skips, or no
  // silence would be left to check.
  const double after = 0.8;
  ASSERT_TRUE(PumpUntil(20, [&] { return mCapture->Frames() >= stopFrame + static_cast<size_t>(rate * after); }));

  // Frames from here on count from the moment Play was chosen.
  take->heard = mCapture->Mono(playFrame, stopFrame - playFrame + static_cast<size_t>(rate * after));
  take->stop = static_cast<double>(stopFrame - playFrame);
}

void PlayerSession::ExpectTakeOfTheTune(const Take& take) {
  const double rate = mCapture->SampleRate();
  ExpectNotes(take.heard, kTune, take.stop);
  const std::vector<long> onsets = Onsets(take.heard.data(), take.heard.size(), kOnsetThreshold, QuietFrames());
  ASSERT_FALSE(onsets.empty());
  // The held note lasts 4 s, so Stop must come within 3.5 s of its onset. Any later, and the
  // silence could be the note's own end rather than the work of Stop.
  ASSERT_LT(take.stop, onsets.back() + (kTune.back().lengthSeconds - 0.5) * rate)
      << "Stop came only after the held note ended";
  // Stop silences the held note: loud just before it, silent soon after (its release is 5 ms).
  ExpectSilencedAt(take.heard, take.stop);
}

void PlayerSession::PlayStopAndCheck(PlayerHost* host) {
  Take take;
  PlayAndStop(host, &take);
  if (HasFatalFailure()) return;
  ExpectTakeOfTheTune(take);
}

void PlayerSession::ExpectSilencedAt(const std::vector<float>& heard, double frame) {
  const double rate = mCapture->SampleRate();
  EXPECT_GT(testsupport::RmsDb(At(heard, frame - 0.1 * rate), static_cast<size_t>(rate * 0.1)), -40.0)
      << "nothing was sounding before";
  // Allows 50 ms for the release and two cycles for the command to be taken up. At 48000 Hz with
  // cycles of 128 frames, that is 2400 + 256 = 2656 frames after frame.
  const double silentFrom = frame + 0.05 * rate + 2.0 * static_cast<double>(mCapture->CycleFrames());
  ASSERT_LT(silentFrom, static_cast<double>(heard.size()));
  EXPECT_LT(testsupport::Peak(At(heard, silentFrom), heard.size() - static_cast<size_t>(silentFrom)), kSilence)
      << "sound went on";
}

}  // namespace playertest
