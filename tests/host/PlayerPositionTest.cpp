// The position line of the "MIDI Files" window: where the player is in the loaded file, the
// file's length and the tempo there, kept up to date on the player's timer.
#include "HostFixture.h"
#include "chooser/MIDIFilesWindow.h"
#include "host/PlayerPosition.h"
#include "support/Utf8.h"

namespace hosttest {
namespace {

// Format 0, 96 ticks per beat: 60 BPM, then 120 BPM from beat 60; one note held from beat 0
// to beat 90. 60 beats at one second and 30 at half a second: 75 seconds.
std::string TempoChangeSMF() {
  const unsigned char track[] = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,        // 1,000,000 us per beat
                                 0x00, 0x90, 0x3C, 0x64,                          //
                                 0xAD, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // +5760: 500,000 us
                                 0x96, 0x40, 0x80, 0x3C, 0x00,                    // +2880: note off
                                 0x00, 0xFF, 0x2F, 0x00};
  std::string file("MThd\0\0\0\x06\0\0\0\x01\0\x60", 14);
  file += std::string("MTrk\0\0\0", 7) + static_cast<char>(sizeof track);
  file += std::string(reinterpret_cast<const char*>(track), sizeof track);
  return file;
}

std::string PositionLine(MIDIFilesWindow* window) {
  ControlRef line = nullptr;
  const ControlID id{'stat', 2};
  if (GetControlByID(window->GetWindowRef(), &id, &line) != noErr) return "<no position line>";
  CFStringRef text = nullptr;
  if (TBCopyShownControlText(line, &text) != noErr) return "<no text>";
  return testsupport::TakeUtf8(text);
}

class PlayerPositionTest : public HostTest {
 protected:
  ~PlayerPositionTest() override { delete MIDIFilesWindow::Current(); }
  testsupport::TempDir mFiles;
};

TEST_F(PlayerPositionTest, ShowsPositionLengthAndTheTempoThereWhilePlaying) {
  ProbeHost* host = StartHost();
  ASSERT_TRUE(host->HandleCommand('mfls'));
  MIDIFilesWindow* window = MIDIFilesWindow::Current();
  ASSERT_NE(window, nullptr);
  host->UpdatePlayerMenuItems();
  EXPECT_EQ(PositionLine(window), "") << "nothing loaded";

  const std::string path = mFiles.WriteFile("tempo.mid", TempoChangeSMF());
  FSRef file{};
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &file, nullptr), noErr);
  host->FileChosen(file);
  host->UpdatePlayerMenuItems();
  EXPECT_EQ(PositionLine(window), "Stopped 0:00 / 1:15, 60 BPM");

  ASSERT_TRUE(host->HandleCommand('play'));
  ASSERT_EQ(MusicPlayerSetTime(host->Player(), 61), noErr);  // half a second after the change
  host->UpdatePlayerMenuItems();
  EXPECT_EQ(PositionLine(window), "Playing 1:00 / 1:15, 120 BPM");
  ASSERT_TRUE(host->HandleCommand('stop'));
}

TEST(PlayerPositionTextTest, MinutesAndSecondsAndTheTempo) {
  struct {
    PlayerPosition position;
    bool playing;
    const char* text;
  } cases[] = {
      {{0, 0, 120}, false, "Stopped 0:00 / 0:00, 120 BPM"},
      {{59.99, 3600.2, 90.25}, true, "Playing 0:59 / 60:01, 90.3 BPM"},
      {{61, 119.9995, 60}, true, "Playing 1:01 / 2:00, 60 BPM"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.position.Text(c.playing), c.text);
}

}  // namespace
}  // namespace hosttest
