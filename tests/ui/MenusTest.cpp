// Menus: the bar of the nib main, commands reaching handlers, literal texts, shortcuts.
#include "UiTestSupport.h"

using namespace uitest;

namespace {

// Each test starts with the edit window already shown, because a chosen menu item is sent to the
// window in front. The menus themselves are reached by ID through GetMenuHandle, without going
// through the window.
class MenusTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    window = MainWindow("EditWindow");
    ASSERT_NE(nullptr, window);
    ShowWindow(window);
  }
  WindowRef window = nullptr;
};

TEST_F(MenusTest, TheMenuBarOfMainHoldsWhatTheHostReliesOn) {
  struct Expected {
    MenuID id;
    // Titles paired with commands, in menu order. An empty title with command 0 stands for a
    // separator, and a placeholder such as "No MIDI sources" has command 0 as well. The buffer
    // sizes use 1000 plus the frame count, so 32 frames is 1032 and 1024 frames is 2024.
    std::vector<std::pair<std::string, MenuCommand>> items;
  } expected[] = {
      {128, {{"About Korvani", 'abou'}, {"", 0}, {"Close Window", 'clos'}, {"Quit Korvani", 'quit'}}},
      {1, {{"No MIDI sources", 0}}},
      {2, {{"No audio outputs", 0}}},
      {3,
       {{"32 frames", 1032},
        {"64 frames", 1064},
        {"128 frames", 1128},
        {"256 frames", 1256},
        {"512 frames", 1512},
        {"1024 frames", 2024}}},
      {130,
       {{"Undo", 'undo'},
        {"Redo", 'redo'},
        {"", 0},
        {"Save Sound…", 'ssav'},
        {"Open Sound…", 'sopn'},
        {"", 0},
        {"Revert to Saved", 'srev'}}},
      {4,
       {{"MIDI Files…", 'mfls'},
        {"", 0},
        {"Play", 'play'},
        {"Stop", 'stop'},
        {"Pause", 'paus'},
        {"MIDI Files Change the Sound", 'mfcs'},
        {"", 0},
        {"All Notes Off", 'panc'},
        {"MIDI Controllers…", 'mctl'},
        {"", 0},
        {"Record…", 'recd'},
        {"Stop Recording", 'rstp'}}},
      {5, {{"No instruments", 0}}},
  };
  for (const Expected& menu : expected) {
    SCOPED_TRACE(menu.id);
    MenuRef ref = GetMenuHandle(menu.id);
    ASSERT_NE(nullptr, ref);
    // Fatal on purpose: the loop below indexes the expected items by the menu's positions, so the
    // two lengths must agree first.
    ASSERT_EQ(menu.items.size(), CountMenuItems(ref));
    // Menu items count from 1 and the vector from 0, hence the i - 1 in the lookups.
    for (MenuItemIndex i = 1; i <= menu.items.size(); ++i) {
      CFStringRef text = nullptr;
      ASSERT_EQ(noErr, CopyMenuItemTextAsCFString(ref, i, &text));
      EXPECT_EQ(menu.items[i - 1].first, Text(text));
      MenuCommand command = 0;
      ASSERT_EQ(noErr, GetMenuItemCommandID(ref, i, &command));
      EXPECT_EQ(menu.items[i - 1].second, command);
    }
  }
  MenuRef sizes = GetMenuHandle(3);
  // Just the third size, 128 frames, starts out ticked.
  for (MenuItemIndex i = 1; i <= 6; ++i) EXPECT_EQ(i == 3, IsMenuItemChecked(sizes, i) != 0) << i;
  EXPECT_FALSE(IsMenuItemEnabled(GetMenuHandle(1), 1));
  EXPECT_EQ(nullptr, GetMenuHandle(99));
  EXPECT_EQ(7, TBCountMenuBarMenus(window));
  // In the order of the bar, which differs from the order of the IDs: 128 comes first, and 130
  // stands between 3 and 4.
  const char* titles[] = {"Korvani", "MIDI Input", "Audio Output", "Buffer Size", "Sound", "Player", "Instrument"};
  for (UInt16 i = 1; i <= 7; ++i) {
    CFStringRef shown = nullptr;
    ASSERT_EQ(noErr, TBCopyShownMenuTitle(window, i, &shown));
    EXPECT_EQ(titles[i - 1], Text(shown));
  }
}

TEST_F(MenusTest, AChosenItemTravelsFromTheFrontWindowToTheApplication) {
  std::vector<std::string> log;
  Recorder atWindow{"window"}, atApp{"app"};
  atWindow.log = atApp.log = &log;
  atWindow.Install(GetWindowEventTarget(window), {kCommandProcess, kWindowClose});
  atApp.Install(GetApplicationEventTarget(), {kCommandProcess});
  // The focus target is where a menu command starts, so this confirms the starting point before an
  // item is chosen.
  EXPECT_EQ(GetWindowEventTarget(window), GetUserFocusEventTarget());

  // Item 4 of the buffer sizes is 256 frames, command 1256. Both recorders pass it on, so each
  // sees it once.
  ASSERT_EQ(noErr, TBChooseMenuItem(GetMenuHandle(3), 4));
  EXPECT_EQ((std::vector<std::string>{"window", "app"}), log);
  EXPECT_EQ(std::vector<UInt32>{1256}, atWindow.commands);
  EXPECT_EQ(std::vector<UInt32>{1256}, atApp.commands);
  // The mark is the program's: choosing an item does not tick it.
  EXPECT_FALSE(IsMenuItemChecked(GetMenuHandle(3), 4));
  EXPECT_TRUE(IsMenuItemChecked(GetMenuHandle(3), 3));

  // A handler at the window that takes the command keeps it from the application.
  log.clear();
  atWindow.answer = noErr;
  ASSERT_EQ(noErr, TBChooseMenuItem(GetMenuHandle(4), 3));
  EXPECT_EQ((std::vector<std::string>{"window"}), log);
  // The list still holds 1256 from the first choice, so just the last entry is compared.
  EXPECT_EQ('play', atWindow.commands.back());
}

TEST_F(MenusTest, DisabledItemsAndSeparatorsCannotBeChosen) {
  // Three reasons for a refusal: a disabled placeholder, then a separator, then Stop, an ordinary
  // item that starts out disabled.
  EXPECT_EQ(paramErr, TBChooseMenuItem(GetMenuHandle(1), 1));
  EXPECT_EQ(paramErr, TBChooseMenuItem(GetMenuHandle(4), 2));
  EXPECT_EQ(paramErr, TBChooseMenuItem(GetMenuHandle(4), 4));
  // With no menu given, the item is found by its command ID. Enabling it makes the same choice
  // that failed above succeed.
  EnableMenuCommand(nullptr, 'stop');
  EXPECT_TRUE(IsMenuItemEnabled(GetMenuHandle(4), 4));
  EXPECT_EQ(noErr, TBChooseMenuItem(GetMenuHandle(4), 4));
  DisableMenuCommand(nullptr, 'stop');
  EXPECT_FALSE(IsMenuItemEnabled(GetMenuHandle(4), 4));
}

TEST_F(MenusTest, TitlesShowExactlyAsWritten) {
  MenuRef menu = GetMenuHandle(1);
  // Each title holds something that could be taken as markup: the semicolon, bracket and leading
  // dash of menu definition text, the ampersand that marks a mnemonic in Qt, a tab, text outside
  // ASCII, or HTML tags.
  const char* titles[] = {"Synth; Port 1", "(Disabled?) Port", "-Minus Device",  "Rock & Roll", "&&Double", "Tab\there",
                          "End &",         "Ünïcødé 🎹",        "<b>not bold</b>"};
  for (const char* title : titles) {
    SCOPED_TRACE(title);
    MenuItemIndex index = 0;
    ASSERT_EQ(noErr, AppendMenuItemTextWithCFString(menu, Str(std::string(title)), 0, 1000, &index));
    CFStringRef stored = nullptr;
    ASSERT_EQ(noErr, CopyMenuItemTextAsCFString(menu, index, &stored));
    // The stored text must match to the byte, tab included; just the shown text below may differ.
    EXPECT_EQ(title, Text(stored));
    CFStringRef shown = nullptr;
    ASSERT_EQ(noErr, TBCopyShownMenuItemText(menu, index, &shown));
    std::string expected = title;
    std::replace(expected.begin(), expected.end(), '\t', ' ');  // a tab would open the shortcut column
    EXPECT_EQ(expected, Text(shown));
    // Checks above all that "(Disabled?) Port" did not switch its item off through the leading
    // bracket.
    EXPECT_TRUE(IsMenuItemEnabled(menu, index));
  }
  // Renaming an existing item is literal too.
  ASSERT_EQ(noErr, SetMenuItemTextWithCFString(menu, 1, Str(std::string("A & B; (C)"))));
  CFStringRef shown = nullptr;
  ASSERT_EQ(noErr, TBCopyShownMenuItemText(menu, 1, &shown));
  EXPECT_EQ("A & B; (C)", Text(shown));
}

TEST_F(MenusTest, AppendMenuReadsMenuDefinitionText) {
  MenuRef menu = GetMenuHandle(2);
  while (CountMenuItems(menu) > 0) DeleteMenuItem(menu, 1);
  // A Pascal string: the first byte is the length, 0x17 or 23, which is the number of characters
  // in the second literal. Changing the text means changing that byte too. Semicolons divide it
  // into four items, and an opening bracket disables its item.
  const unsigned char definition[] =
      "\x17"
      "One;-;(Two;Three & Four";
  AppendMenu(menu, definition);
  ASSERT_EQ(4, CountMenuItems(menu));
  struct {
    const char* text;
    bool enabled;
  } expected[] = {{"One", true}, {"", false}, {"Two", false}, {"Three & Four", true}};
  for (MenuItemIndex i = 1; i <= 4; ++i) {
    CFStringRef text = nullptr;
    ASSERT_EQ(noErr, CopyMenuItemTextAsCFString(menu, i, &text));
    EXPECT_EQ(expected[i - 1].text, Text(text)) << i;
    // The enabled state of the separator is left open here; that it cannot be chosen is checked
    // after the loop.
    if (i != 2) {
      EXPECT_EQ(expected[i - 1].enabled, IsMenuItemEnabled(menu, i) != 0) << i;
    }
  }
  EXPECT_EQ(paramErr, TBChooseMenuItem(menu, 2)) << "a leading '-' makes a separator";
  // The placeholder form the host uses: one item, then renamed.
  while (CountMenuItems(menu) > 0) DeleteMenuItem(menu, 1);
  AppendMenu(menu, reinterpret_cast<const unsigned char*>("\x01X"));
  ASSERT_EQ(1, CountMenuItems(menu));
  ASSERT_EQ(noErr, SetMenuItemTextWithCFString(menu, 1, Str(std::string("Null Output"))));
  ASSERT_EQ(noErr, SetMenuItemCommandID(menu, 1, 100));
  ASSERT_EQ(noErr, TBChooseMenuItem(menu, 1));
}

TEST_F(MenusTest, CheckMarksFollowTheProgram) {
  MenuRef sizes = GetMenuHandle(3);
  // Moves the mark from the third item to the sixth. Each item is set one way or the other,
  // because ticking one does not untick the rest.
  for (MenuItemIndex i = 1; i <= CountMenuItems(sizes); ++i) CheckMenuItem(sizes, i, i == 6);
  for (MenuItemIndex i = 1; i <= CountMenuItems(sizes); ++i) EXPECT_EQ(i == 6, IsMenuItemChecked(sizes, i) != 0);
  // Positions outside the menu, below the first item as well as past the last, count as not
  // ticked.
  EXPECT_FALSE(IsMenuItemChecked(sizes, 0));
  EXPECT_FALSE(IsMenuItemChecked(sizes, 99));
  CheckMenuItem(sizes, 99, true);  // no such item: nothing happens
}

TEST_F(MenusTest, KeyboardShortcutsComeFromTheNibAndSendTheirCommands) {
  struct {
    MenuID menu;
    MenuItemIndex item;
    const char* keys;
    MenuCommand command;
  } cases[] = {
      {128, 3, "Ctrl+W", 'clos'},
      {128, 4, "Ctrl+Q", 'quit'},
      {4, 1, "Ctrl+L", 'mfls'},
      {4, 3, "Ctrl+P", 'play'},
  };
  Recorder atWindow{"window"};
  // The window takes each command, so 'quit' and 'clos' are recorded here and do not travel on to
  // be carried out.
  atWindow.answer = noErr;
  atWindow.Install(GetWindowEventTarget(window), {kCommandProcess});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    CFStringRef shortcut = nullptr;
    ASSERT_EQ(noErr, TBCopyMenuItemShortcut(GetMenuHandle(c.menu), c.item, &shortcut));
    EXPECT_EQ(c.keys, Text(shortcut));
    atWindow.commands.clear();
    ASSERT_EQ(noErr, TBPressKeys(window, c.keys));
    // Gives the event loop a turn before the commands are read.
    TBProcessEvents(0);
    // Exactly one entry, so a shortcut that fired twice would fail as well.
    EXPECT_EQ(std::vector<UInt32>{c.command}, atWindow.commands);
  }
  CFStringRef stop = nullptr;
  ASSERT_EQ(noErr, TBCopyMenuItemShortcut(GetMenuHandle(4), 4, &stop));
  // The shortcut is present although Stop is disabled, so the silence checked next comes from the
  // disabled state and not from a missing shortcut.
  EXPECT_EQ("Ctrl+.", Text(stop));
  // A disabled item's shortcut does nothing.
  atWindow.commands.clear();
  ASSERT_EQ(noErr, TBPressKeys(window, "Ctrl+."));
  EXPECT_TRUE(atWindow.commands.empty());
}

TEST_F(MenusTest, EveryWindowWithAMenuBarShowsTheSameMenus) {
  WindowRef second = MainWindow("EditWindow");
  ASSERT_NE(nullptr, second);
  MenuRef input = GetMenuHandle(1);
  // Goes in after the placeholder, as item 2, with command 1. The index is not needed, so null is
  // passed for it.
  ASSERT_EQ(noErr, AppendMenuItemTextWithCFString(input, Str(std::string("Keyboard")), 0, 1, nullptr));
  EXPECT_EQ(TBCountMenuBarMenus(window), TBCountMenuBarMenus(second));
  // One model: a change made through the handle shows in both copies of the bar.
  CFStringRef shown = nullptr;
  ASSERT_EQ(noErr, TBCopyShownMenuItemText(input, 2, &shown));
  EXPECT_EQ("Keyboard", Text(shown));
  // A command chosen while the second window is in front goes to the second window.
  ShowWindow(second);
  Recorder atSecond{"second"};
  atSecond.answer = noErr;
  atSecond.Install(GetWindowEventTarget(second), {kCommandProcess});
  ASSERT_EQ(noErr, TBChooseMenuItem(input, 2));
  EXPECT_EQ(std::vector<UInt32>{1}, atSecond.commands);
}

TEST_F(MenusTest, AStandAloneMenuIsNotPartOfTheBar) {
  MenuRef menu = nullptr;
  ASSERT_EQ(noErr, CreateNewMenu(200, 0, &menu));
  ASSERT_EQ(noErr, AppendMenuItemTextWithCFString(menu, Str(std::string("Saw")), 0, 0, nullptr));
  // A menu made in code is not found by its ID while it is outside the bar, so the reference from
  // CreateNewMenu is the one to keep and to dispose of.
  EXPECT_EQ(nullptr, GetMenuHandle(200));
  EXPECT_EQ(1, CountMenuItems(menu));
  DisposeMenu(menu);
}

}  // namespace
