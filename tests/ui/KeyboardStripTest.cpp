// The keyboard strip as a user plays it: the notes its note proc is told of for clicks, drags
// and typed keys, the velocity from where a key is struck, the octave buttons, and the keys it
// leaves alone (shortcuts, text fields, auto-repeat).
#include <QApplication>
#include <QLineEdit>

#include "UiTestSupport.h"
#include "toolbox/KeyboardStrip.h"
#include "ui/ControlImpl.h"
#include "ui/WindowImpl.h"

using namespace uitest;

namespace {

// Plays a keyboard strip with simulated mouse and key input and compares the notes that it
// reports. The fixture places the strip in a shown window and registers a static note proc, which
// appends note and velocity to a list; velocity 0 marks a release. Mouse positions are worked out
// from the key bounds the strip itself gives, while typed keys go to the window. The tests then
// check how many entries came, in what order and how loud, and they assert the size before
// indexing the list.
struct Played {
  UInt8 note;
  UInt8 velocity;
};

class KeyboardStripTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    window = MainWindow("EditWindow");
    ASSERT_NE(nullptr, window);
    SizeWindow(window, 900, 120, true);
    // The order is top, left, bottom, right: the strip starts 20 down, has its preferred height
    // and fills the 900 width set just above.
    const Rect bounds{20, 0, static_cast<SInt16>(20 + KeyboardStripPreferredHeight()), 900};
    ASSERT_EQ(noErr, CreateKeyboardStripControl(window, &bounds, &strip));
    // The proc is static, so the fixture passes itself as the refCon to get back to its own list.
    ASSERT_EQ(noErr, SetKeyboardStripNoteProc(strip, &KeyboardStripTest::Note, this));
    ShowWindow(window);
    TBProcessEvents(10);
  }

  // Runs while the simulated input is being handled, so a test can read the list right after a
  // click or key.
  static void Note(ControlRef, UInt8 note, UInt8 velocity, void* refCon) {
    static_cast<KeyboardStripTest*>(refCon)->played.push_back({note, velocity});
  }

  // A point of a key: x its middle, y from its top (0) to its front edge (1).
  void At(int note, double along, SInt16* x, SInt16* y) {
    // The bottom edge lies just outside the rectangle, hence the - 1 in the formula for y: for a
    // key from 20 to 100, along = 1 gives 20 + 79 = 99, which is still on the key.
    Rect key{};
    ASSERT_EQ(noErr, GetKeyboardStripKeyBounds(strip, static_cast<UInt8>(note), &key)) << note;
    *x = static_cast<SInt16>((key.left + key.right) / 2);
    *y = static_cast<SInt16>(key.top + along * (key.bottom - key.top - 1));
  }
  // The action is 0 to press, 1 to move with the button down and 2 to release, so a click takes
  // two calls.
  void Mouse(int note, double along, int action) {
    SInt16 x = 0, y = 0;
    At(note, along, &x, &y);
    ASSERT_EQ(noErr, TBMouseAsUser(window, x, y, action));
  }
  void Type(const char* key, bool down, bool repeat = false) {
    ASSERT_EQ(noErr, TBKeyAsUser(window, key, down, repeat));
  }

  WindowRef window = nullptr;
  ControlRef strip = nullptr;
  std::vector<Played> played;
};

TEST_F(KeyboardStripTest, ShowsAtLeastFiveOctavesWithA4AndLightsWhatItIsTold) {
  const UInt8 lowest = GetKeyboardStripLowestNote(strip);
  Rect key{};
  // Both ends count, which makes 61 keys: five octaves of 12 and the note that closes the last
  // one.
  for (int note = lowest; note <= lowest + 60; ++note)
    EXPECT_EQ(noErr, GetKeyboardStripKeyBounds(strip, static_cast<UInt8>(note), &key)) << note;
  EXPECT_EQ(noErr, GetKeyboardStripKeyBounds(strip, 69, &key));
  // The set has one bit for each note in two 64-bit words: note 60 is bit 60 of the first word,
  // and 69 is bit 69 - 64 = 5 of the second. The held notes thus lie on both sides of the word
  // boundary.
  const KeyboardNotes held{{UInt64{1} << 60, UInt64{1} << (69 - 64)}}, sustained{{UInt64{1} << 62, 0}};
  ASSERT_EQ(noErr, SetKeyboardStripLitNotes(strip, &held, &sustained));
  KeyboardNotes readHeld{}, readSustained{};
  ASSERT_EQ(noErr, GetKeyboardStripLitNotes(strip, &readHeld, &readSustained));
  EXPECT_EQ(held.words[0], readHeld.words[0]);
  EXPECT_EQ(held.words[1], readHeld.words[1]);
  EXPECT_EQ(sustained.words[0], readSustained.words[0]);
  EXPECT_TRUE(played.empty()) << "lighting plays nothing";
}

TEST_F(KeyboardStripTest, AKeyStruckAtItsTopIsSoftAndAtItsFrontLoud) {
  for (int note : {69, 70}) {  // a white key and a black one
    Mouse(note, 0.02, 0);
    Mouse(note, 0.02, 2);
    Mouse(note, 0.98, 0);
    Mouse(note, 0.98, 2);
  }
  ASSERT_EQ(8u, played.size());
  // Each key leaves four entries: soft strike, release, loud strike, release. Steps of 4 therefore
  // land on the first entry of the white key and then of the black one.
  for (size_t i = 0; i < 8; i += 4) {
    EXPECT_LT(played[i].velocity, 20) << "top of note " << int(played[i].note);
    EXPECT_EQ(0, played[i + 1].velocity) << "release";
    EXPECT_GT(played[i + 2].velocity, 110) << "front of note " << int(played[i + 2].note);
    EXPECT_EQ(0, played[i + 3].velocity);
  }
  EXPECT_EQ(69, played[0].note);
  EXPECT_EQ(70, played[4].note);
}

TEST_F(KeyboardStripTest, ADragReleasesTheKeyLeftAndStrikesTheKeyReached) {
  Mouse(60, 0.9, 0);
  Mouse(62, 0.9, 1);
  Mouse(64, 0.9, 1);
  Mouse(64, 0.9, 2);
  ASSERT_EQ(6u, played.size());
  // A move to another key gives two entries, the release of the old key before the strike of the
  // new one. Strikes thus sit at even places and releases at odd ones, and the last release comes
  // from letting go of the button.
  const int notes[] = {60, 60, 62, 62, 64, 64};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(notes[i], played[i].note) << i;
    EXPECT_EQ(i % 2 == 1, played[i].velocity == 0) << i;
  }
}

TEST_F(KeyboardStripTest, TheOctaveButtonsShiftTheKeysAndStopAtTheEnds) {
  const UInt8 lowest = GetKeyboardStripLowestNote(strip);
  Rect own{};
  GetControlBounds(strip, &own);
  const SInt16 y = static_cast<SInt16>((own.top + own.bottom) / 2);
  // The octave buttons sit at the two ends of the strip: 5 in from the right edge shifts up by 12
  // notes, 5 in from the left edge shifts down.
  ASSERT_EQ(noErr, TBMouseAsUser(window, static_cast<SInt16>(own.right - 5), y, 0));
  ASSERT_EQ(noErr, TBMouseAsUser(window, static_cast<SInt16>(own.right - 5), y, 2));
  EXPECT_EQ(lowest + 12, GetKeyboardStripLowestNote(strip));
  // Notes end at 127, so eleven steps of 12 reach the bottom from any start. The twelfth click has
  // to leave the lowest note at 0.
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(noErr, TBMouseAsUser(window, static_cast<SInt16>(own.left + 5), y, 0));
    ASSERT_EQ(noErr, TBMouseAsUser(window, static_cast<SInt16>(own.left + 5), y, 2));
  }
  EXPECT_EQ(0, GetKeyboardStripLowestNote(strip));
  EXPECT_TRUE(played.empty()) << "the buttons play nothing";
  Rect key{};
  EXPECT_EQ(noErr, GetKeyboardStripKeyBounds(strip, 0, &key));
}

TEST_F(KeyboardStripTest, TypedKeysPlayTheTwoRowLayoutHeldAndWithoutRepeats) {
  // The typing note is the one A plays. The other keys count up from it in semitones, so H gives
  // 60 + 9 = 69 and W gives 61.
  EXPECT_EQ(60, GetKeyboardStripTypingNote(strip));
  Type("H", true);
  Type("H", false, true);  // a held key repeats: neither release nor a new note
  Type("H", true, true);
  Type("W", true);
  Type("W", false);
  Type("H", false);
  ASSERT_EQ(4u, played.size());
  EXPECT_EQ(69, played[0].note);
  EXPECT_EQ(kKeyboardStripDefaultVelocity, played[0].velocity);
  EXPECT_EQ(61, played[1].note);
  EXPECT_EQ(0, played[2].velocity);
  EXPECT_EQ(69, played[3].note);
  EXPECT_EQ(0, played[3].velocity);
}

TEST_F(KeyboardStripTest, ZAndXMoveTheTypingOctaveAndCAndVTheVelocity) {
  // One octave down takes the typing note from 60 to 48, the note that A then plays.
  Type("Z", true);
  Type("Z", false);
  EXPECT_EQ(48, GetKeyboardStripTypingNote(strip));
  Type("C", true);
  Type("C", false);
  EXPECT_LT(GetKeyboardStripTypingVelocity(strip), kKeyboardStripDefaultVelocity);
  Type("A", true);
  // The octave moves while A is held: its release ends the note it started.
  Type("X", true);
  Type("X", false);
  Type("X", true);
  Type("X", false);
  // The two presses of X have moved the typing note from 48 to 72 by now. The release must still
  // report 48, or that note would go on sounding.
  Type("A", false);
  Type("V", true);
  Type("V", false);
  Type("V", true);
  Type("V", false);
  EXPECT_GT(GetKeyboardStripTypingVelocity(strip), kKeyboardStripDefaultVelocity);
  ASSERT_EQ(2u, played.size());
  EXPECT_EQ(48, played[0].note);
  EXPECT_EQ(48, played[1].note);
  EXPECT_EQ(0, played[1].velocity);
  EXPECT_EQ(72, GetKeyboardStripTypingNote(strip));
  // Ten more octaves from 72 would lead to 192; the typing note stops at 120, the highest multiple
  // of 12 within the note range.
  for (int i = 0; i < 10; ++i) {
    Type("X", true);
    Type("X", false);
  }
  EXPECT_EQ(120, GetKeyboardStripTypingNote(strip));
  Type("L", true);  // above note 127 nothing plays
  Type("L", false);
  EXPECT_EQ(2u, played.size());
}

TEST_F(KeyboardStripTest, ShortcutsAndTextFieldsKeepTheirKeys) {
  ASSERT_EQ(noErr, TBPressKeys(window, "Ctrl+Q"));
  EXPECT_EQ(1, QuitsSeen()) << "the menu's shortcut still works";
  EXPECT_TRUE(played.empty());

  auto* field = new QLineEdit(window->root->widget);
  field->setGeometry(0, 0, 100, 20);
  field->show();
  // The focus decides who gets a typed key: while the text field has it, H is text, and once the
  // field is gone the same key plays again.
  field->setFocus();
  TBProcessEvents(10);
  Type("H", true);
  Type("H", false);
  EXPECT_TRUE(played.empty()) << "a key typed into a text field played a note";
  field->clearFocus();
  delete field;
  Type("H", true);
  Type("H", false);
  EXPECT_EQ(2u, played.size());
}

TEST_F(KeyboardStripTest, NotesHeldWhenTheStripIsReleasedOrGoesAreEnded) {
  // One note is held by a typed key and one by the mouse, so the release below has to end notes
  // from both sources.
  Type("A", true);
  Mouse(72, 0.5, 0);
  ASSERT_EQ(2u, played.size());
  ASSERT_EQ(noErr, ReleaseKeyboardStripNotes(strip));
  ASSERT_EQ(4u, played.size());
  EXPECT_EQ(0, played[2].velocity);
  EXPECT_EQ(0, played[3].velocity);
  Type("A", false);  // released already: nothing more
  Mouse(72, 0.5, 2);
  EXPECT_EQ(4u, played.size());
  Type("S", true);
  // Disposing of the strip calls the note proc once more for the held S, so the refCon must still
  // be valid at that time. The entries are the strike at index 4 and its release at index 5.
  DisposeControl(strip);
  ASSERT_EQ(6u, played.size());
  EXPECT_EQ(62, played[5].note);
  EXPECT_EQ(0, played[5].velocity);
  // The window lives on without the strip, and a key release arriving now must not reach the
  // disposed control.
  Type("S", false);
  EXPECT_EQ(6u, played.size());
}

}  // namespace
