// Interface files: finding them, and precise errors for damaged ones.
#include <filesystem>

#include "UiTestSupport.h"
#include "ui/NibControlKinds.h"

using namespace uitest;

namespace {

// Writes small interface files into a folder of its own and opens them by name, so each test
// controls exactly what the loader reads.
class NibTest : public UiTest {
 protected:
  // Opens the nib "t" written with the given text; returns the status and what was said.
  std::pair<OSStatus, std::string> Open(const std::string& json, IBNibRef* out = nullptr) {
    // The name is always "t", so each call replaces the file of the call before and a test can go
    // through many texts in one folder.
    folder.Write("t", json);
    IBNibRef nib = nullptr;
    // Captures just the output of the one call, so the text returned holds the loader's message
    // and nothing from the setup.
    testing::internal::CaptureStderr();
    OSStatus status = CreateNibReference(CFSTR("t"), &nib);
    std::string said = testing::internal::GetCapturedStderr();
    if (out != nullptr)
      *out = nib;
    else if (nib != nullptr)
      DisposeNibReference(nib);
    return {status, said};
  }
  NibFolder folder;
};

TEST_F(NibTest, DamagedFilesGiveOnePreciseMessage) {
  // Text that is not valid JSON is located by line and, where given, column. Valid JSON with wrong
  // content is located by its path in the tree: /windows/W/controls/1/kind is the second control
  // of window W, because list positions count from zero.
  struct Case {
    const char* json;
    const char* place;  // the file and place in it the message names
    // A part of the explanation, searched for on its own, so the wording around it can change
    // without breaking the test.
    const char* what;
  } cases[] = {
      {"{\n  \"windows\": {\n    \"W\": {\"title\": \"x\",, }\n  }\n}", "t.nib.json:3:", "syntax error"},
      {"", "t.nib.json:1:1:", "unexpected end of input"},
      {R"({"windows": {"W": {"title": "x", "size": [4e444, 10]}}})", "t.nib.json:", "number overflow"},
      {"[1, 2]", ": at /:", "expected the interface file"},
      {R"({"windows": {"W": {"title": "x", "size": [1, 1], "controls": [{"kind": "knob", "bounds": [0, 0, 1, 1]},
          {"kind": "knob", "bounds": [0, 0, 1, 1], "kind": "slider"}]}}})",
       "at /windows/W/controls/1/kind:", "given twice"},
      {R"({"windows": {"W": {"title": "x", "size": [0, 10]}}})", "at /windows/W/size/0:", "out of range"},
      {R"({"windows": {"W": {"title": "x"}}})", "at /windows/W:", "missing \"size\""},
      {R"({"windows": {"W": {"title": "x", "size": [10, 10], "closebox": true}}})",
       "at /windows/W/closebox:", "unknown entry \"closebox\""},
      {R"({"menuBars": {"B": {"menus": [{"id": 1, "title": "M", "items": [{"title": "Q", "command": "qui"}]}]}}})",
       "at /menuBars/B/menus/0/items/0/command:", "exactly four characters"},
      {R"({"menuBars": {"B": {"menus": [{"id": 1, "title": "M", "items": [{"title": "Q", "shortcut": "Ctrl+Banana"}]}]}}})",
       "at /menuBars/B/menus/0/items/0/shortcut:", "not a keyboard shortcut"},
      {R"({"menuBars": {"B": {"menus": [{"id": 1, "title": "A"}, {"id": 1, "title": "B"}]}}})",
       "at /menuBars/B/menus/1/id:", "used twice"},
      {R"({"menuBars": {"B": {"menus": [{"id": 1, "title": "M", "items": [{"title": "Q", "command": -5}]}]}}})",
       "at /menuBars/B/menus/0/items/0/command:", "out of range"},
      {R"({"windows": {"W": {"title": "x", "size": [10, 10], "controls": [{"kind": "sldier", "bounds": [0, 0, 1, 1]}]}}})",
       "at /windows/W/controls/0/kind:", "unknown control kind \"sldier\""},
      {R"({"windows": {"W": {"title": "x", "size": [10, 10], "controls": [{"kind": "slider", "bounds": [5, 0, 1, 1]}]}}})",
       "at /windows/W/controls/0/bounds:", "bottom edge lies above"},
      {R"({"windows": {"W": {"title": "x", "size": [10, 10], "controls": [{"kind": "slider", "bounds": [0, 0, 1, 1],
          "settings": {"minimum": 5, "maximum": 1}}]}}})",
       "at /windows/W/controls/0/settings/maximum:", "below the minimum"},
      {R"({"windows": {"W": {"title": "x", "size": [10, 10], "controls": [
          {"kind": "userPane", "id": {"signature": "pane", "id": 1}, "bounds": [0, 0, 1, 1]},
          {"kind": "groupBox", "bounds": [0, 0, 1, 1], "controls": [
            {"kind": "knob", "id": {"signature": "pane", "id": 1}, "bounds": [0, 0, 1, 1]}]}]}}})",
       "at /windows/W/controls/1/controls/0/id:", "used twice"},
      {R"({"windows": {"W": {"title": "x", "size": [10, 10], "controls": [{"kind": "staticText", "bounds": [0, 0, 1, 1],
          "settings": {"text": 5}}]}}})",
       "at /windows/W/controls/0/settings/text:", "expected a text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto [status, said] = Open(c.json);
    EXPECT_NE(noErr, status);
    // A damaged file must not look like a missing one, or a caller could not tell the two apart.
    EXPECT_NE(fnfErr, status);
    // Position 0 means that the message begins with the program's name and the full path of the
    // file.
    EXPECT_EQ(0u, said.find("korvani: " + folder.path() + "/t.nib.json")) << said;
    EXPECT_NE(std::string::npos, said.find(c.place)) << said;
    EXPECT_NE(std::string::npos, said.find(c.what)) << said;
    // One damaged file gives one line, even where the text holds several mistakes, as the first
    // case does.
    EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
  }
}

TEST_F(NibTest, ASyntaxErrorNamesItsLineAndColumn) {
  auto [status, said] = Open("{\n  \"menuBars\": {\n    \"B\": [1 2]\n  }\n}\n");
  EXPECT_NE(noErr, status);
  EXPECT_NE(std::string::npos, said.find("t.nib.json:3:13: ")) << said;
}

TEST_F(NibTest, AMissingFileIsFileNotFoundAndNamesAreNotPaths) {
  IBNibRef nib = nullptr;
  EXPECT_EQ(fnfErr, CreateNibReference(CFSTR("nothing-here"), &nib));
  EXPECT_EQ(nullptr, nib);
  std::filesystem::create_directories(folder.path() + "/sub");
  // The file really exists, so the paramErr below comes from the slash in the name and not from a
  // failed search.
  folder.Write("sub/inner", "{}");
  EXPECT_EQ(paramErr, CreateNibReference(CFSTR("sub/inner"), &nib));
  EXPECT_EQ(paramErr, CreateNibReference(CFSTR("../t"), &nib));
}

TEST_F(NibTest, TheSearchPathComesFirstAndMainIsFoundInTheBuildTree) {
  // Uses the name of the program's own nib, so the window title tells which of the two files was
  // opened.
  folder.Write("main", R"({"windows": {"EditWindow": {"title": "From the search path", "size": [100, 50]}}})");
  IBNibRef nib = nullptr;
  ASSERT_EQ(noErr, CreateNibReference(CFSTR("main"), &nib));
  WindowRef window = nullptr;
  ASSERT_EQ(noErr, CreateWindowFromNib(nib, CFSTR("EditWindow"), &window));
  Track(window);
  CFStringRef title = nullptr;
  ASSERT_EQ(noErr, CopyWindowTitleAsCFString(window, &title));
  EXPECT_EQ("From the search path", Text(title));
  // The file from the search path replaces the other one whole; it has no menu bar, and none is
  // borrowed from the build tree's file.
  EXPECT_EQ(kIBCarbonRuntimeCantFindObject, SetMenuBarFromNib(nib, CFSTR("MenuBar")));
  DisposeNibReference(nib);

  // Without the variable the nib is found next to the executable (<build>/share/korvani).
  testsupport::ScopedEnv unset("KORVANI_NIB_PATH", nullptr);
  // The same name now leads to the other file, shown by the menu bar that was missing a moment
  // ago.
  ASSERT_EQ(noErr, CreateNibReference(CFSTR("main"), &nib));
  ASSERT_EQ(noErr, SetMenuBarFromNib(nib, CFSTR("MenuBar")));
  EXPECT_EQ(kIBCarbonRuntimeCantFindObject, CreateWindowFromNib(nib, CFSTR("NoSuchWindow"), &window));
  DisposeNibReference(nib);
}

TEST_F(NibTest, TheMIDIFilesWindowHoldsTheListAndTheMessageLine) {
  WindowRef window = MainWindow("MIDIFilesWindow");
  ASSERT_NE(nullptr, window);
  // A control is found by its signature and number together, so both must match what the interface
  // file gives it.
  const ControlID list{'lstv', 1}, message{'stat', 1};
  ControlRef browser = nullptr, text = nullptr;
  ASSERT_EQ(noErr, GetControlByID(window, &list, &browser));
  ASSERT_EQ(noErr, GetControlByID(window, &message, &text));
  Rect browserBounds{}, textBounds{};
  GetControlBounds(browser, &browserBounds);
  GetControlBounds(text, &textBounds);
  // Vertical coordinates grow downward, so a bottom no greater than the other's top puts the list
  // above the message line without overlap.
  EXPECT_LE(browserBounds.bottom, textBounds.top) << "the message line is under the list";
  EXPECT_GT(TBCountMenuBarMenus(window), 0);
  CFStringRef title = nullptr;
  ASSERT_EQ(noErr, CopyWindowTitleAsCFString(window, &title));
  EXPECT_EQ("MIDI Files", Text(title));
}

TEST_F(NibTest, ControlsOfEveryKindAreBuiltFromTheFile) {
  // Bounds are given as top, left, bottom, right. Each control has the number 1 and a signature of
  // its own, which is all the lookup below needs. The pane is nested in the group box to check
  // that children are built and found too.
  folder.Write("k", R"({"windows": {"W": {"title": "Kinds", "size": [400, 300], "controls": [
    {"kind": "staticText", "id": {"signature": "text", "id": 1}, "bounds": [4, 4, 20, 200],
     "settings": {"text": "Hi & bye", "fontSize": 14, "bold": true, "justify": "center"}},
    {"kind": "slider", "id": {"signature": "sldr", "id": 1}, "bounds": [24, 4, 44, 200],
     "settings": {"value": 30, "minimum": 10, "maximum": 90, "ticks": 5}},
    {"kind": "knob", "id": {"signature": "knob", "id": 1}, "bounds": [50, 4, 98, 52], "settings": {"value": 3, "maximum": 7}},
    {"kind": "checkBox", "id": {"signature": "chck", "id": 1}, "bounds": [100, 4, 120, 200], "settings": {"title": "On", "value": 1}},
    {"kind": "popupButton", "id": {"signature": "popb", "id": 1}, "bounds": [124, 4, 150, 200],
     "settings": {"title": "Wave", "items": ["Sine", "-", "Saw"], "value": 3}},
    {"kind": "pushButton", "id": {"signature": "push", "id": 1}, "bounds": [154, 4, 180, 100],
     "settings": {"title": "Go", "command": "go  "}},
    {"kind": "groupBox", "id": {"signature": "grop", "id": 1}, "bounds": [184, 4, 290, 390], "settings": {"title": "Group"},
     "controls": [{"kind": "userPane", "id": {"signature": "pane", "id": 1}, "bounds": [210, 20, 280, 380]}]}
  ]}}})");
  IBNibRef nib = nullptr;
  ASSERT_EQ(noErr, CreateNibReference(CFSTR("k"), &nib));
  WindowRef window = nullptr;
  ASSERT_EQ(noErr, CreateWindowFromNib(nib, CFSTR("W"), &window));
  // Disposed of before the window is examined, so the checks that follow also show that the window
  // does not need its nib any more.
  DisposeNibReference(nib);
  Track(window);
  auto control = [&](OSType signature) {
    ControlID id{signature, 1};
    ControlRef found = nullptr;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns one. After a failure the lambda returns null.
    EXPECT_EQ(noErr, GetControlByID(window, &id, &found));
    return found;
  };
  CFStringRef text = nullptr;
  ASSERT_EQ(noErr, TBCopyShownControlText(control('text'), &text));
  EXPECT_EQ("Hi & bye", Text(text));
  EXPECT_EQ(30, GetControl32BitValue(control('sldr')));
  EXPECT_EQ(10, GetControl32BitMinimum(control('sldr')));
  EXPECT_EQ(7, GetControl32BitMaximum(control('knob')));
  EXPECT_EQ(1, GetControl32BitValue(control('chck')));
  // The value counts the separator: in "Sine", "-", "Saw" the third entry is Saw, as the shown
  // text confirms.
  EXPECT_EQ(3, GetControl32BitValue(control('popb')));
  ASSERT_EQ(noErr, TBCopyShownControlText(control('popb'), &text));
  EXPECT_EQ("Saw", Text(text));
  Rect pane{};
  GetControlBounds(control('pane'), &pane);
  // The pane reports the numbers written in the file. Its top is 210 and not 26, which it would be
  // if it were measured from the group box's top of 184.
  EXPECT_EQ(210, pane.top);
  EXPECT_EQ(20, pane.left);
  EXPECT_EQ(280, pane.bottom);
  EXPECT_EQ(380, pane.right);
  Recorder atWindow{"window"};
  atWindow.answer = noErr;
  atWindow.Install(GetWindowEventTarget(window), {kCommandProcess});
  ASSERT_EQ(noErr, TBClickControl(control('push')));
  // Command names have exactly four characters, so the two trailing spaces are part of this one.
  EXPECT_EQ(std::vector<UInt32>{'go  '}, atWindow.commands);
}

TEST_F(NibTest, AServiceKindsFactoryErrorNamesThePlace) {
  // A factory reports failure by returning null and filling in error. It gives just the reason;
  // the loader adds the file and the place in front.
  tb::ui::RegisterNibControlKind(
      "testKind", [](WindowRef, const Rect&, const nlohmann::json& settings, std::string& error) -> ControlRef {
        error = "needs \"colour\", got " + settings.dump();
        return nullptr;
      });
  folder.Write("s", R"({"windows": {"W": {"title": "x", "size": [10, 10], "controls": [
    {"kind": "testKind", "bounds": [0, 0, 5, 5], "settings": {"shade": 1}}]}}})");
  IBNibRef nib = nullptr;
  // Opening succeeds although the settings will be refused: the factory is not asked until the
  // window is built.
  ASSERT_EQ(noErr, CreateNibReference(CFSTR("s"), &nib));
  WindowRef window = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(paramErr, CreateWindowFromNib(nib, CFSTR("W"), &window));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(nullptr, window);
  // The place from the loader and the reason from the factory must join into one message. The
  // settings come back in compact form, without the space after the colon that the file has.
  EXPECT_NE(std::string::npos, said.find("s.nib.json: at /windows/W/controls/0: needs \"colour\", got {\"shade\":1}"))
      << said;
  DisposeNibReference(nib);
  TBProcessEvents(0);
}

}  // namespace
