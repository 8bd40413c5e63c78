// Data browsers described in an interface file: what is built, and what a mistake says.
#include <gtest/gtest.h>

#include "support/FileList.h"
#include "toolbox/Controls.h"
#include "toolbox/Nib.h"

using namespace testsupport;

namespace {

// Writes an interface file with one window per case, loads it, and checks either the data browser
// that results or the message a mistake produces. Window returns one JSON member, the window's
// name and a single data browser control, with the settings text inserted unchanged, so a test can
// put faulty settings into an otherwise sound window. The fixture joins these members into one
// file and opens it before each test; the tests then create windows from it by name.
std::string Window(const std::string& name, const std::string& settings) {
  return "\"" + name + R"(": {"title": "T", "size": [200, 100], "controls": [
      {"kind": "dataBrowser", "id": {"signature": "lstv", "id": 1}, "bounds": [0, 0, 100, 200],
       "settings": )" +
         settings + "}]}";
}

class DataBrowserNibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string windows[] = {
        Window("Good", R"({"view": "list", "columns": [{"property": "file", "title": "File", "width": 90},
                                                       {"property": "size", "title": "Size"}]})"),
        Window("ShortProperty", R"({"columns": [{"property": "fi"}]})"),
        Window("Twice", R"({"columns": [{"property": "file"}, {"property": "file"}]})"),
        Window("NoColumns", R"({"view": "list"})"),
        Window("ColumnView", R"({"view": "column", "columns": [{"property": "file"}]})"),
        Window("BadWidth", R"({"columns": [{"property": "file", "width": -4}]})"),
        Window("Typo", R"({"colums": [{"property": "file"}]})"),
    };
    std::string text = R"({"windows": {)";
    // Puts a comma between members but not after the last, since JSON allows no trailing comma.
    for (size_t i = 0; i < std::size(windows); ++i) text += (i ? ",\n" : "") + windows[i];
    text += "}}";
    mDir.WriteFile("browsers.nib.json", text);
    // Opening the file succeeds although most of its windows contain mistakes; those are reported
    // only when the window concerned is created.
    ASSERT_EQ(CreateNibReference(CFSTR("browsers"), &mNib), noErr);
  }
  void TearDown() override {
    // Still null if SetUp failed before the reference was made, as TearDown runs then too.
    if (mNib != nullptr) DisposeNibReference(mNib);
    RunEventLoopBriefly();
  }

  testsupport::TempDir mDir;
  // Must stay below mDir: members are initialised in order of declaration, and this one reads the
  // folder's path. It is also in place before SetUp opens the file by its bare name.
  testsupport::ScopedEnv mNibPath{"KORVANI_NIB_PATH", mDir.path().c_str()};
  IBNibRef mNib = nullptr;
};

}  // namespace

TEST_F(DataBrowserNibTest, ColumnsComeFromTheFile) {
  WindowRef window = nullptr;
  ASSERT_EQ(CreateWindowFromNib(mNib, CFSTR("Good"), &window), noErr);
  ControlRef list = nullptr;
  // The same signature and id that Window writes into the file.
  const ControlID id{'lstv', 1};
  ASSERT_EQ(GetControlByID(window, &id, &list), noErr);
  const DataBrowserItemID items[] = {4};
  ASSERT_EQ(AddDataBrowserItems(list, kDataBrowserNoItem, 1, items, 0), noErr);
  CFStringRef text = nullptr;
  EXPECT_EQ(TBCopyDataBrowserCellText(list, 0, 'size', &text), noErr);
  // The copied text belongs to the caller.
  CFRelease(text);
  // "Good" declares only the columns "file" and "size", so this property is not found.
  EXPECT_EQ(TBCopyDataBrowserCellText(list, 0, 'name', &text), errDataBrowserPropertyNotFound);
  DisposeWindow(window);
}

TEST_F(DataBrowserNibTest, MistakesAreNamedWithTheirPlace) {
  struct Case {
    const char* window;
    // Only part of the message, so the wording around it may change without breaking the test.
    const char* says;
  };
  for (const Case& c :
       {Case{"ShortProperty", "column 1: \"property\" must be a four-character code"},
        Case{"Twice", "column 2: property \"file\" is already used"}, Case{"NoColumns", "needs \"columns\""},
        Case{"ColumnView", "only the list view"}, Case{"BadWidth", "\"width\" must be a whole number"},
        Case{"Typo", "unknown data browser setting \"colums\""}}) {
    SCOPED_TRACE(c.window);
    WindowRef window = nullptr;
    ::testing::internal::CaptureStderr();
    const std::string name = c.window;
    CFStringRef windowName = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
    EXPECT_NE(CreateWindowFromNib(mNib, windowName, &window), noErr);
    CFRelease(windowName);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // A failed creation must leave the caller's pointer null, not pointing to a half-built window.
    EXPECT_EQ(window, nullptr);
    EXPECT_NE(said.find("browsers.nib.json"), std::string::npos) << said;
    // The place is a path into the JSON, here for example /windows/Twice/controls/0. Controls
    // count from 0, whereas the messages count columns from 1, so the repeated property in "Twice"
    // is reported at column 2.
    EXPECT_NE(said.find("/windows/" + name + "/controls/0"), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
}
