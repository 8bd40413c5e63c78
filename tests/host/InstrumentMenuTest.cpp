// The Instrument menu: every installed instrument with Korvani's synthesizer first, the choice
// put into the graph and stored, chosen again at the next start while it is installed.
#include "HostFixture.h"
#include "host/InstrumentMenu.h"
#include "host/InstrumentSlot.h"
#include "support/Utf8.h"

namespace hosttest {
namespace {

// Needs an open editor: the pointer is followed without a check, so this cannot be used after the
// window was closed.
std::string Title(ProbeHost* host) {
  CFStringRef title = nullptr;
  CopyWindowTitleAsCFString(host->Editor()->mEditWindow->GetWindowRef(), &title);
  return testsupport::TakeUtf8(title);
}

// The result counts from 0, and so do the instrument commands: index 2 is chosen by
// kHostInstrumentCommandBase + 2 and is menu item 3. The result is -1 when the name is not listed.
SInt32 ItemNamed(const std::vector<std::string>& titles, const std::string& name) {
  for (size_t i = 0; i < titles.size(); ++i)
    if (titles[i] == name) return static_cast<SInt32>(i);
  return -1;
}

TEST_F(HostTest, TheInstrumentMenuListsEveryInstrumentWithTheSynthesizerFirstAndChecksTheCurrentOne) {
  ProbeHost* host = StartHost();
  const auto titles = MenuTitles(kInstrumentMenuID);
  ASSERT_EQ(titles.size(), 4u);
  EXPECT_EQ(titles[0], "Korvani tests: instrument A");
  // The other three must be present somewhere after the first; the test does not fix their order
  // among themselves.
  for (const char* name :
       {"Korvani tests: short view list", "Korvani tests: two views", "Korvani tests: zero-sized view"})
    EXPECT_GE(ItemNamed(titles, name), 1) << name;
  EXPECT_EQ(MenuMarks(kInstrumentMenuID), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(ItemWithCommand(kInstrumentMenuID, kHostInstrumentCommandBase + 2), 3);
  // The first instrument counts as Korvani's own, so the title is the program's name alone.
  EXPECT_EQ(Title(host), "Korvani");
}

TEST_F(HostTest, AChosenInstrumentReplacesTheCurrentOneIsStoredAndIsBackAtTheNextStart) {
  ProbeHost* host = StartHost();
  const auto titles = MenuTitles(kInstrumentMenuID);
  const SInt32 twoViews = ItemNamed(titles, "Korvani tests: two views");
  // Index 0 would be the instrument already playing, and choosing it would not show a replacement.
  ASSERT_GE(twoViews, 1);
  AudioUnit before = host->Instrument().Unit();
  ASSERT_TRUE(host->HandleCommand(kHostInstrumentCommandBase + static_cast<UInt32>(twoViews)));
  ASSERT_NE(host->Instrument().Current(), nullptr);
  EXPECT_EQ(host->Instrument().Current()->componentSubType, 'tviw');
  EXPECT_NE(host->Instrument().Unit(), before);
  EXPECT_NE(host->Editor()->mEditWindow->GetView(), nullptr);
  std::vector<bool> marks(titles.size(), false);
  marks[static_cast<size_t>(twoViews)] = true;
  EXPECT_EQ(MenuMarks(kInstrumentMenuID), marks);
  EXPECT_EQ(Title(host), "Korvani tests: two views \u2014 Korvani");
  // The checks that follow read from disk, which is also where the second host below has to find
  // the choice.
  ReloadPrefs();
  EXPECT_EQ(IntPref("subtype"), static_cast<SInt32>('tviw'));
  EXPECT_EQ(StringPref("instrumentName"), "Korvani tests: two views");

  // A new buffer size puts the same instrument in again, not the first.
  host->HandleCommand(kHostBufferCommandBase + 256);
  EXPECT_EQ(host->Instrument().Current()->componentSubType, 'tviw');

  // This is a second host in the same process, the first never being deleted. It is given no
  // command, so the instrument and the mark it shows come from the stored choice.
  ProbeHost* next = StartHost();
  ASSERT_NE(next->Instrument().Current(), nullptr);
  EXPECT_EQ(next->Instrument().Current()->componentSubType, 'tviw');
  EXPECT_EQ(MenuMarks(kInstrumentMenuID), marks);
}

TEST_F(HostTest, AStoredInstrumentThatIsGoneGivesTheFirstForThisRunWithOneLineSayingWhyAndStaysStored) {
  // The identity and the name are stored before the host starts, as an earlier run would have left
  // them. No installed component has the subtype 'gone', so the lookup has to fail.
  SetIntPref("type", static_cast<SInt32>('aumu'));
  SetIntPref("subtype", static_cast<SInt32>('gone'));
  SetIntPref("manufacturer", static_cast<SInt32>('Kwv0'));
  SetPref("instrumentName", "An Uninstalled Synth");
  testing::internal::CaptureStderr();
  ProbeHost* host = StartHost();
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_NE(host->Instrument().Current(), nullptr);
  // The first instrument stands in for this run, while the stored subtype and name, checked after
  // the reload below, must still be those of the missing one.
  EXPECT_EQ(host->Instrument().Current(), host->Instrument().First());
  EXPECT_EQ(
      said,
      "korvani: The instrument chosen last, \"An Uninstalled Synth\" ('aumu'/'gone'/'Kwv0'), cannot be played: it "
      "is not installed any more. " +
          KeptChoiceExplanation("Korvani tests: instrument A") + "\n");
  ReloadPrefs();
  EXPECT_EQ(IntPref("subtype"), static_cast<SInt32>('gone'));
  EXPECT_EQ(StringPref("instrumentName"), "An Uninstalled Synth");
  // A new buffer size puts the synthesizer in again; the choice is still kept.
  host->HandleCommand(kHostBufferCommandBase + 256);
  ReloadPrefs();
  EXPECT_EQ(IntPref("subtype"), static_cast<SInt32>('gone'));

  // The user's own choice replaces it, even of the instrument that plays already.
  ASSERT_TRUE(host->HandleCommand(kHostInstrumentCommandBase + 0));
  ReloadPrefs();
  EXPECT_EQ(IntPref("subtype"), static_cast<SInt32>('Kwvp'));
  EXPECT_EQ(StringPref("instrumentName"), "Korvani tests: instrument A");
}

// A code with a NUL or another byte that is not printable is shown whole, the byte escaped.
TEST(InstrumentIdentityTextTest, ShowsUnprintableBytesEscaped) {
  // Each code is four bytes read from the highest down: 0x00657320 is a zero byte, then "es" and a
  // space, and only the zero is escaped. In 0xE9FF0A5C the last byte is a backslash, which is
  // doubled so that it cannot be taken for the start of an escape.
  const struct {
    ComponentDescription identity;
    const char* text;
  } cases[] = {
      {{'aumu', 'Kwvp', 'Kwv0', 0, 0}, "'aumu'/'Kwvp'/'Kwv0'"},
      {{'aumu', 0x00657320, 'Kwv0', 0, 0}, "'aumu'/'\\x00es '/'Kwv0'"},
      {{'aumu', 0xE9FF0A5C, 'Kwv0', 0, 0}, "'aumu'/'\\xe9\\xff\\x0a\\\\'/'Kwv0'"},
  };
  for (const auto& c : cases) EXPECT_EQ(InstrumentIdentityText(c.identity), c.text);
}

// The flag says whether the instrument is Korvani's own. If so, the program's title stands alone;
// otherwise the instrument's name and a dash precede it. A suffix in brackets is carried over
// unchanged in both cases.
TEST(InstrumentWindowTitleTest, NamesTheInstrumentUnlessItIsKorvanisOwn) {
  EXPECT_EQ(InstrumentWindowTitle("Korvani: Polysynth", true, "Korvani"), "Korvani");
  EXPECT_EQ(InstrumentWindowTitle("Korvani: Polysynth", true, "Korvani (korvani-01)"), "Korvani (korvani-01)");
  EXPECT_EQ(InstrumentWindowTitle("MDA Piano", false, "Korvani"), "MDA Piano \u2014 Korvani");
  EXPECT_EQ(InstrumentWindowTitle("MDA Piano", false, "Korvani (synth-two)"), "MDA Piano \u2014 Korvani (synth-two)");
}

}  // namespace
}  // namespace hosttest
