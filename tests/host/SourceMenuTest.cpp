// Naming the sources in menu 1, choosing the stored one or all, and connecting them, with
// virtual sources and the real menus and preferences of the toolbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/TestHost.h"
#include "support/Utf8.h"
#include "toolbox/Preferences.h"
#include "toolbox/StringUtf8.h"
#include "toolbox/testing/TestingMIDI.h"
#include "toolbox/testing/TestingPreferences.h"
#include "toolbox/testing/TestingUI.h"

namespace {

using testsupport::TestHost;

// One row of menu 1 as a test reads it. The defaulted comparison covers all three fields, so a
// wrong title, a wrong command or a wrong mark each makes the lists unequal.
struct Item {
  std::string title;
  MenuCommand command;
  bool checked;
  bool operator==(const Item&) const = default;
};

// Lets gtest show a failed list as text: a checked source prints as {Keys, 200, checked}, and the
// separator, having no title, as {, 0}.
std::ostream& operator<<(std::ostream& out, const Item& item) {
  return out << "{" << item.title << ", " << item.command << (item.checked ? ", checked}" : "}");
}

// What follows the sources in menu 1: a separator and the item that connects every source.
std::vector<Item> AndAll(std::vector<Item> sources, bool allChecked) {
  // The separator reads back with an empty title, command 0 and no mark, so it is compared like
  // the other items.
  sources.push_back({"", 0, false});
  sources.push_back({"All MIDI Sources", kHostCommandAllMIDISources, allChecked});
  return sources;
}

// Writes the ID most significant byte first, so 0x11223344 becomes 11 22 33 44, and returns the
// place after it so that calls can be chained to pack several IDs. The caller provides room for
// four bytes per call.
Byte* BigEndian(MIDIUniqueID id, Byte* out) {
  const auto v = static_cast<UInt32>(id);
  out[0] = Byte(v >> 24);
  out[1] = Byte(v >> 16);
  out[2] = Byte(v >> 8);
  out[3] = Byte(v);
  return out + 4;
}

// Members are built before the constructor's body runs, so both environment variables are already
// set when the MIDI state is reset. The host itself is not made here, which leaves a test free to
// create sources and store a name first.
class HostMIDITest : public ::testing::Test {
 protected:
  HostMIDITest() { TBMIDIReset(); }

  // The host with the nib's menu bar installed, as the entry point has it before SetUpMIDI.
  TestHost& Host() {
    // Made on the first call and handed out again after that. What SetUpMIDI is to find has to be
    // in place before the test calls it; Host() does not call it.
    if (!host) {
      host = new TestHost();  // never deleted: its destructor ends the process
      host->SetUpMenus();
    }
    return *host;
  }

  void StoreName(const char* name) {
    CFStringRef value = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
    CFPreferencesSetAppValue(CFSTR("midiname"), value, kCFPreferencesCurrentApplication);
    CFRelease(value);
  }

  std::vector<Item> Items() {
    std::vector<Item> items;
    MenuRef menu = GetMenuHandle(kMIDISourceMenuID);
    // Menu items count from 1, so item i ends up at index i - 1. A missing menu gives an empty
    // list, which fails the comparison instead of being read.
    for (MenuItemIndex i = 1; menu && i <= CountMenuItems(menu); ++i) {
      CFStringRef text = nullptr;
      CopyMenuItemTextAsCFString(menu, i, &text);
      MenuCommand command = 0;
      GetMenuItemCommandID(menu, i, &command);
      items.push_back({testsupport::TakeUtf8(text), command, IsMenuItemChecked(menu, i) != 0});
    }
    return items;
  }

  // The initializer of configHome reads config.path(), so config has to stay declared before it.
  testsupport::TempDir config;
  testsupport::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
  testsupport::ScopedEnv onlyVirtual{"KORVANI_MIDI_BACKENDS", "virtual"};
  TestHost* host = nullptr;
};

// Source() is -1 both when there is nothing to connect and when every source is wanted. That is
// why the source that turns up later is connected without being chosen.
TEST_F(HostMIDITest, NoSourceStillMakesThePortAndTakesUpALaterSource) {
  TestHost& h = Host();
  h.MIDIInput().SetUpMIDI();
  EXPECT_NE(h.MIDIInput().Client(), 0u);
  EXPECT_NE(h.MIDIInput().Port(), 0u);
  EXPECT_EQ(h.MIDIInput().Source(), -1);
  EXPECT_EQ(Items(), AndAll({{"No MIDI sources", 0, false}}, true));

  MIDIEndpointRef keys = TBMIDISourceCreate("Keys", nullptr, 0);
  TBProcessEvents(50);  // the setup-changed notification, on the main thread
  // The placeholder with command 0 has given way to a real item, which takes the first source
  // command, 200.
  EXPECT_EQ(Items(), AndAll({{"Keys", 200, true}}, true));
  EXPECT_EQ(h.Connected(), std::set<MIDIEndpointRef>{keys});
}

TEST_F(HostMIDITest, TwoSourcesAndNoStoredNameConnectsBoth) {
  MIDIEndpointRef a = TBMIDISourceCreate("Keys", nullptr, 0);
  MIDIEndpointRef b = TBMIDISourceCreate("Pads", nullptr, 0);
  TestHost& h = Host();
  h.MIDIInput().SetUpMIDI();
  EXPECT_NE(h.MIDIInput().Client(), 0u);
  EXPECT_EQ(h.MIDIInput().Source(), -1);
  EXPECT_EQ(Items(), AndAll({{"Keys", 200, true}, {"Pads", 201, true}}, true));
  EXPECT_EQ(h.Connected(), (std::set<MIDIEndpointRef>{a, b}));
}

// One row of the table: the sources in the order they are created, the name stored beforehand, and
// the zero-based index expected from Source().
struct StoredNameCase {
  const char* name;
  std::vector<const char*> sources;
  const char* stored;
  SInt32 chosen;  // -1: every source
};

// gtest calls this to describe a failing row; without it the struct would be shown as raw bytes.
void PrintTo(const StoredNameCase& c, std::ostream* out) { *out << c.name; }

class StoredNameTest : public HostMIDITest, public ::testing::WithParamInterface<StoredNameCase> {};

// The sources and the stored name both have to exist before SetUpMIDI, as the choice is checked
// right after it with no events processed in between.
TEST_P(StoredNameTest, ChoosesTheLastSourceOfThatExactName) {
  std::vector<MIDIEndpointRef> sources;
  for (const char* name : GetParam().sources) sources.push_back(TBMIDISourceCreate(name, nullptr, 0));
  StoreName(GetParam().stored);
  TestHost& h = Host();
  h.MIDIInput().SetUpMIDI();
  const SInt32 chosen = GetParam().chosen;
  EXPECT_EQ(h.MIDIInput().Source(), chosen);
  std::set<MIDIEndpointRef> expected;
  for (size_t i = 0; i < sources.size(); ++i)
    if (chosen < 0 || SInt32(i) == chosen) expected.insert(sources[i]);
  EXPECT_EQ(h.Connected(), expected);
  const std::vector<Item> items = Items();
  // The two extra items are the separator and the one for all sources. This is an ASSERT because
  // the loop below indexes items by source number.
  ASSERT_EQ(items.size(), sources.size() + 2);
  EXPECT_EQ(items.back(), (Item{"All MIDI Sources", kHostCommandAllMIDISources, chosen < 0}));
  for (size_t i = 0; i < sources.size(); ++i) {
    EXPECT_EQ(items[i].command, 200 + i);
    EXPECT_EQ(items[i].checked, chosen < 0 || SInt32(i) == chosen) << "item " << i + 1;
  }
}

// The row with Pads, Keys, Pads expects 2 and not 0, so the later of two equal names wins. A name
// that differs in case or is not there gives -1, which connects all. The row names become part of
// the test names, so they have to be letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, StoredNameTest,
                         ::testing::Values(StoredNameCase{"MatchesTheSecond", {"Keys", "Pads"}, "Pads", 1},
                                           StoredNameCase{"DiffersOnlyInCase", {"Keys", "Pads"}, "pads", -1},
                                           StoredNameCase{"TwoSourcesCarryIt", {"Pads", "Keys", "Pads"}, "Pads", 2},
                                           StoredNameCase{"MatchesNothing", {"Keys"}, "Gone", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A number under the key that normally holds a string must neither be taken for a name nor stop
// the set-up; the result is the same as with nothing stored.
TEST_F(HostMIDITest, StoredValueOfAnotherTypeIsNotUsedAsAName) {
  TBMIDISourceCreate("Keys", nullptr, 0);
  TBMIDISourceCreate("Pads", nullptr, 0);
  SInt32 number = 5;
  CFNumberRef value = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &number);
  CFPreferencesSetAppValue(CFSTR("midiname"), value, kCFPreferencesCurrentApplication);
  CFRelease(value);
  TestHost& h = Host();
  h.MIDIInput().SetUpMIDI();
  EXPECT_EQ(h.MIDIInput().Source(), -1);
}

TEST_F(HostMIDITest, ConnectedDeviceNamesTheSource) {
  TBMIDIDeviceCreate("Grand Piano", 0x11223344);
  Byte data[12];
  Byte* end = BigEndian(0x7EADBEEF, data);  // resolves to nothing: passed over
  end = BigEndian(0x11223344, end);
  // The length passed is what was written, end - data = 8 bytes, and not the 12 the array holds.
  // The first ID finds no device, so the name has to come from the second.
  MIDIEndpointRef twoIDs = TBMIDISourceCreate("Port 1", data, Byte(end - data));
  Byte six[6];
  BigEndian(0x11223344, six);
  six[4] = 0x7E;
  six[5] = 0xAD;  // not a whole ID: ignored
  MIDIEndpointRef sixBytes = TBMIDISourceCreate("Port 2", six, sizeof six);
  Byte lonely[4];
  // No device carries this ID, so the source falls back to its own name, Port 3.
  BigEndian(0x0BADCAFE, lonely);
  MIDIEndpointRef unresolved = TBMIDISourceCreate("Port 3", lonely, sizeof lonely);

  TestHost& h = Host();
  // Turns a null result into a text of its own, so that it cannot be mistaken for an empty name.
  auto name = [&](MIDIEndpointRef source, bool useConnected) {
    CFStringRef text = h.MIDIInput().GetMIDISourceName(source, useConnected);
    return text ? testsupport::TakeUtf8(text) : "<null>";
  };
  EXPECT_EQ(name(twoIDs, true), "Grand Piano");
  EXPECT_EQ(name(twoIDs, false), "Port 1");
  EXPECT_EQ(name(sixBytes, true), "Grand Piano");
  EXPECT_EQ(name(unresolved, true), "Port 3");
  EXPECT_EQ(name(0, true), "<null>");

  h.MIDIInput().SetUpMIDI();
  // The menu uses the device names, so the first two items share a title and differ just in their
  // commands, 200 and 201.
  EXPECT_EQ(Items(), AndAll({{"Grand Piano", 200, true}, {"Grand Piano", 201, true}, {"Port 3", 202, true}}, true));
}

// The nameless source at index 1 is listed by its item number, 2. Were it left out, Pads would
// move to command 201 while its source index is still 2, and the command would reach the wrong
// source.
TEST_F(HostMIDITest, NamelessSourceKeepsItemsAndSourcesInStep) {
  TBMIDISourceCreate("Keys", nullptr, 0);
  TBMIDISourceCreate(nullptr, nullptr, 0);
  MIDIEndpointRef pads = TBMIDISourceCreate("Pads", nullptr, 0);
  StoreName("Pads");
  TestHost& h = Host();
  h.MIDIInput().SetUpMIDI();
  EXPECT_EQ(Items(), AndAll({{"Keys", 200, false}, {"MIDI source 2", 201, false}, {"Pads", 202, true}}, false));
  EXPECT_EQ(h.Connected(), std::set<MIDIEndpointRef>{pads});
}

TEST_F(HostMIDITest, SecondOfThreeFailingToConnectStopsThere) {
  MIDIEndpointRef a = TBMIDISourceCreate("A", nullptr, 0);
  MIDIEndpointRef b = TBMIDISourceCreate("B", nullptr, 0);
  TBMIDISourceCreate("C", nullptr, 0);
  // The result is set for b alone, so a is connected before the failure and the source after b
  // shows whether the loop went on.
  TBMIDISetConnectResult(b, kMIDINotPermitted);
  TestHost& h = Host();
  try {
    // SetUpMIDI reports the failure by throwing the status as a long. The handler matches that
    // exact type, so a status thrown as an int would pass it by.
    h.MIDIInput().SetUpMIDI();
    FAIL() << "no status thrown";
  } catch (long status) {
    EXPECT_EQ(status, kMIDINotPermitted);
  }
  // What was connected before the failure stays connected; it is not undone.
  EXPECT_EQ(h.Connected(), std::set<MIDIEndpointRef>{a});
}

TEST_F(HostMIDITest, ChoosingASourceDisconnectsTheOthers) {
  MIDIEndpointRef a = TBMIDISourceCreate("A", nullptr, 0);
  MIDIEndpointRef b = TBMIDISourceCreate("B", nullptr, 0);
  TestHost& h = Host();
  h.MIDIInput().SetUpMIDI();
  ASSERT_EQ(h.MIDIInput().SelectMIDISource(1, true), noErr);
  EXPECT_EQ(h.Connected(), std::set<MIDIEndpointRef>{b});
  // The marks are brought up to date by this call before Items() reads them.
  h.MIDIInput().CheckMIDIMenu(GetMenuHandle(kMIDISourceMenuID));
  EXPECT_EQ(Items(), AndAll({{"A", 200, false}, {"B", 201, true}}, false));
  ASSERT_EQ(h.MIDIInput().SelectMIDISource(0, true), noErr);
  EXPECT_EQ(h.Connected(), std::set<MIDIEndpointRef>{a});
}

}  // namespace

// Sources that come and go while the program runs: the menu is built again on the
// notification, item i + 1 and command 200 + i stay source i, and the choice follows its name.
class SourcesChangeTest : public HostMIDITest {
 protected:
  // Gives the setup-changed notification its turn on the main thread. A test calls it after adding
  // or removing a source and before looking at the menu or the connections.
  void Settle() { TBProcessEvents(50); }
  // The stored "midiname" as the file has it; "<none>" when there is none.
  std::string StoredName() {
    TBPreferencesReload();
    // The copied value belongs to this function, so the text is made before the release. The type
    // is checked before the cast, and a value that is no string comes back as "<other>".
    CFTypeRef value = CFPreferencesCopyAppValue(CFSTR("midiname"), kCFPreferencesCurrentApplication);
    if (value == nullptr) return "<none>";
    std::string text =
        CFGetTypeID(value) == CFStringGetTypeID() ? TBStringToUtf8(static_cast<CFStringRef>(value)) : "<other>";
    CFRelease(value);
    return text;
  }
};

TEST_F(SourcesChangeTest, ANewSourceIsListedAndConnectedWhileEverySourceIs) {
  MIDIEndpointRef keys = TBMIDISourceCreate("Keys", nullptr, 0);
  TestHost& h = Host();
  h.MIDIInput().SetUpMIDI();
  MIDIEndpointRef pads = TBMIDISourceCreate("Pads", nullptr, 0);
  Settle();
  EXPECT_EQ(Items(), AndAll({{"Keys", 200, true}, {"Pads", 201, true}}, true));
  EXPECT_EQ(h.Connected(), (std::set<MIDIEndpointRef>{keys, pads}));
  // With Keys gone, Pads moves from index 1 to 0 and its command from 201 to 200.
  ASSERT_EQ(TBMIDISourceRemove(keys), noErr);
  Settle();
  EXPECT_EQ(Items(), AndAll({{"Pads", 200, true}}, true)) << "the items follow the sources as they are now";
}

TEST_F(SourcesChangeTest, AChosenSourceThatGoesAndComesBackIsConnectedAgainAndTheOthersStayOff) {
  MIDIEndpointRef keys = TBMIDISourceCreate("Keys", nullptr, 0);
  MIDIEndpointRef pads = TBMIDISourceCreate("Pads", nullptr, 0);
  TestHost& h = Host();
  h.MIDIInput().SetUpMIDI();
  ASSERT_TRUE(h.HandleCommand(kHostMIDISourceCommandBase + 1));  // Pads
  EXPECT_EQ(h.Connected(), std::set<MIDIEndpointRef>{pads});

  ASSERT_EQ(TBMIDISourceRemove(pads), noErr);
  Settle();
  EXPECT_EQ(Items(), AndAll({{"Keys", 200, false}}, false)) << "no item stands for the chosen source while it is away";
  // Drums is created before Pads returns, so Pads comes back at index 2 instead of 1. An index
  // remembered from before would now pick Drums; the name still finds Pads.
  MIDIEndpointRef drums = TBMIDISourceCreate("Drums", nullptr, 0);
  MIDIEndpointRef padsAgain = TBMIDISourceCreate("Pads", nullptr, 0);
  Settle();
  EXPECT_EQ(Items(), AndAll({{"Keys", 200, false}, {"Drums", 201, false}, {"Pads", 202, true}}, false));
  EXPECT_EQ(h.MIDIInput().Source(), 2);
  // Looked up one by one, so nothing is claimed about the removed endpoint.
  const std::set<MIDIEndpointRef> connected = h.Connected();
  EXPECT_TRUE(connected.count(padsAgain));
  EXPECT_FALSE(connected.count(drums)) << "a new source is not taken while one is chosen";
  EXPECT_FALSE(connected.count(keys));
  // The command of an item means the source that item shows now.
  ASSERT_TRUE(h.HandleCommand(kHostMIDISourceCommandBase + 1));
  // Command 201 chose Pads at the start of the test and chooses Drums here, which the stored name
  // shows.
  EXPECT_EQ(StoredName(), "Drums");
}

TEST_F(SourcesChangeTest, AllMIDISourcesConnectsEverySourceAndForgetsTheStoredChoice) {
  MIDIEndpointRef keys = TBMIDISourceCreate("Keys", nullptr, 0);
  MIDIEndpointRef pads = TBMIDISourceCreate("Pads", nullptr, 0);
  StoreName("Keys");
  TestHost& h = Host();
  h.MIDIInput().SetUpMIDI();
  ASSERT_EQ(h.Connected(), std::set<MIDIEndpointRef>{keys});
  ASSERT_TRUE(h.HandleCommand(kHostCommandAllMIDISources));
  EXPECT_EQ(h.MIDIInput().Source(), -1);
  EXPECT_EQ(h.Connected(), (std::set<MIDIEndpointRef>{keys, pads}));
  EXPECT_EQ(Items(), AndAll({{"Keys", 200, true}, {"Pads", 201, true}}, true));
  EXPECT_EQ(StoredName(), "<none>");
  // And it stays so: a source that comes later is connected too.
  MIDIEndpointRef drums = TBMIDISourceCreate("Drums", nullptr, 0);
  Settle();
  EXPECT_EQ(h.Connected(), (std::set<MIDIEndpointRef>{keys, pads, drums}));
}
