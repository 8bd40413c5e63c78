// The plug-in's own editor: an X11 user interface embedded in the editor window, which follows
// the size it asks for, idled, with control values going to it and coming back from it; headless
// (no native windows) and for a plug-in without one, the generic view.
//
// The embedding case needs an X display and a process whose windows are native: it runs this
// test program again under the suite's X display, with a bundle that gives mda Piano a test UI.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Lv2Fixture.h"
#include "editor/AUEditWindow.h"
#include "support/Display.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "toolbox/Controls.h"
#include "toolbox/Events.h"
#include "toolbox/KeyboardStrip.h"
#include "toolbox/NativeWindow.h"
#include "toolbox/Nib.h"
#include "toolbox/StatusLine.h"
#include "toolbox/StringUtf8.h"
#include "toolbox/Windows.h"
#include "toolbox/testing/TestingUI.h"

namespace {

namespace fs = std::filesystem;

// The editor window of the interface file with the unit's view in it.
struct Editor {
  IBNibRef nib = nullptr;
  AUEditWindow* window = nullptr;
  explicit Editor(AudioUnit unit) {
    if (CreateNibReference(CFSTR("main"), &nib) != noErr) return;
    window = new AUEditWindow(nullptr, nib, CFSTR("EditWindow"));
    window->SetUnit(unit, false);
    window->Show(true);
  }
  ~Editor() {
    delete window;
    if (nib) DisposeNibReference(nib);
  }
  Rect Content() const {
    Rect r{};
    GetWindowBounds(window->GetWindowRef(), kWindowContentRgn, &r);
    return r;
  }
};

// Runs the event loop (the UI's idle timer, its resize) until the condition holds.
template <typename Condition>
bool RunUntil(Condition condition, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 20) {
    if (condition()) return true;
    TBProcessEvents(20);
  }
  return condition();
}

TEST(EditorTest, HeadlessEvenAPlugInWithAnX11InterfaceGetsTheGenericView) {
  if (TBNativeWindowsAvailable()) GTEST_SKIP() << "this case is for the headless platform";
  for (const char* name : {"samplv1", "MDA JX10"}) {
    lv2test::Unit unit(lv2test::FindInstrument(name));
    ASSERT_TRUE(unit);
    UInt32 size = 0;
    EXPECT_EQ(AudioUnitGetPropertyInfo(unit.get(), kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0,
                                       &size, nullptr),
              kAudioUnitErr_InvalidProperty)
        << name;
    Editor editor(unit.get());
    ASSERT_NE(editor.window, nullptr);
    // The generic view: one row per parameter, far taller than a row.
    const Rect content = editor.Content();
    EXPECT_GT(content.bottom - content.top, 200) << name;
    editor.window->CloseView();
  }
}

// The generic view of plug-ins whose controls are in port groups, each group under its name and
// the ungrouped ones last: pictures for the artifacts (lv2-generic-<name>.png).
TEST(EditorTest, TheGenericViewGroupsAPlugInsControlsByItsPortGroups) {
  if (TBNativeWindowsAvailable()) GTEST_SKIP() << "this case is for the headless platform";
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "Qt paints with a thread pool that is not built for ThreadSanitizer";
#endif
  for (const char* name : {"MDA Piano", "samplv1"}) {
    lv2test::Unit unit(lv2test::FindInstrument(name));
    ASSERT_TRUE(unit);
    Editor editor(unit.get());
    ASSERT_NE(editor.window, nullptr);
    TBProcessEvents(150);
    std::string file = std::string("lv2-generic-") + name + ".png";
    for (char& c : file)
      if (c == ' ') c = '-';
    const std::string path = testsupport::ArtifactDir() + "/" + file;
    ASSERT_EQ(TBGrabWindow(editor.window->GetWindowRef(), path.c_str()), noErr) << name;
    EXPECT_GT(fs::file_size(path), 2000u) << name;
    editor.window->CloseView();
  }
}

// A plug-in whose controls are in no port group keeps its own order in the generic view: Calf
// Organ's footages from 16' down as its designer listed them, not sorted as text.
TEST(EditorTest, TheGenericViewKeepsThePortOrderOfAPlugInWithoutGroups) {
  if (TBNativeWindowsAvailable()) GTEST_SKIP() << "this case is for the headless platform";
  const ComponentDescription organ = lv2test::FindInstrument("Calf Organ");
  if (organ.componentType == 0) GTEST_SKIP() << "calf-plugins is not installed (scripts/install-deps.sh)";
  lv2test::Unit unit(organ);
  ASSERT_TRUE(unit);
  Editor editor(unit.get());
  ASSERT_NE(editor.window, nullptr);
  UInt32 size = 0;
  ASSERT_EQ(
      AudioUnitGetPropertyInfo(unit.get(), kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, nullptr),
      noErr);
  std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
  ASSERT_EQ(
      AudioUnitGetProperty(unit.get(), kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size),
      noErr);
  // The row of the parameter of this name: its top in the window.
  auto rowTop = [&](const std::string& name) {
    for (AudioUnitParameterID id : ids) {
      AudioUnitParameterInfo info{};
      UInt32 infoSize = sizeof info;
      if (AudioUnitGetProperty(unit.get(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info,
                               &infoSize) != noErr)
        continue;
      std::string text = info.name;
      if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) && info.cfNameString) {
        text = TBStringToUtf8(info.cfNameString);
        CFRelease(info.cfNameString);
      }
      if (text != name) continue;
      const ControlID control{'gnrc', static_cast<SInt32>(id + 1)};
      ControlRef row = nullptr;
      if (GetControlByID(editor.window->GetWindowRef(), &control, &row) != noErr) return -1;
      Rect bounds{};
      GetControlBounds(row, &bounds);
      return static_cast<int>(bounds.top);
    }
    return -1;
  };
  const int top16 = rowTop("16'"), top5 = rowTop("5 1/3'"), top8 = rowTop("8'"), top4 = rowTop("4'");
  ASSERT_GE(top16, 0);
  EXPECT_LT(top16, top5);
  EXPECT_LT(top5, top8);
  EXPECT_LT(top8, top4) << "4' after 8', as the plug-in lists them";
  editor.window->CloseView();
}

TEST(EditorTest, AnX11InterfaceIsEmbeddedFollowedInSizeIdledAndTalksBothWays) {
  if (std::getenv("KORVANI_LV2_EDITOR_INNER")) {
    // The inner run: native windows, the test bundle on the LV2 path.
    ASSERT_TRUE(TBNativeWindowsAvailable());
    lv2test::Unit piano(lv2test::FindInstrument("MDA Piano"));
    ASSERT_TRUE(piano);
    ComponentDescription view{};
    UInt32 size = sizeof view;
    ASSERT_EQ(AudioUnitGetProperty(piano.get(), kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0, &view,
                                   &size),
              noErr);
    EXPECT_EQ(view.componentType, kAudioUnitCarbonViewComponentType);
    void* ui = dlopen(std::getenv("KORVANI_FAKE_UI"), RTLD_NOW | RTLD_NOLOAD);
    Editor editor(piano.get());
    ASSERT_NE(editor.window, nullptr);
    ui = ui ? ui : dlopen(std::getenv("KORVANI_FAKE_UI"), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(ui, nullptr) << "the bridge did not load the test UI";
    auto* idles = static_cast<std::atomic<int>*>(dlsym(ui, "gFakeUiIdles"));
    auto* port4 = static_cast<std::atomic<float>*>(dlsym(ui, "gFakeUiPort4"));
    ASSERT_TRUE(idles && port4);
    // The window's content is the size the UI asked for, with the keyboard strip and the status
    // line under it.
    RunUntil([] { return false; }, 200);
    const Rect content = editor.Content();
    EXPECT_EQ(content.right - content.left, 320);
    EXPECT_EQ(content.bottom - content.top, 200 + KeyboardStripPreferredHeight() + StatusLinePreferredHeight());
    // Idled, and what it wrote is the parameter's value now.
    EXPECT_TRUE(RunUntil([&] { return idles->load() > 3; }, 5000));
    AudioUnitParameterValue decay = 0;
    AudioUnitGetParameter(piano.get(), 0, kAudioUnitScope_Global, 0, &decay);
    EXPECT_FLOAT_EQ(decay, 0.75f);
    // It was given the values at start and is told of a change made elsewhere.
    EXPECT_TRUE(RunUntil([&] { return port4->load() > 0.8f; }, 2000)) << port4->load();
    ASSERT_EQ(AudioUnitSetParameter(piano.get(), 4, kAudioUnitScope_Global, 0, 0.125f, 0), noErr);
    EXPECT_TRUE(RunUntil([&] { return port4->load() == 0.125f; }, 5000)) << port4->load();
    editor.window->CloseView();

    // What a plug-in writes on its atom outputs reaches its UI, each event as an atom.
    lv2test::Unit echo(lv2test::FindInstrument("Korvani Echo"));
    ASSERT_TRUE(echo);
    Editor echoEditor(echo.get());
    ASSERT_NE(echoEditor.window, nullptr);
    auto* atoms = static_cast<std::atomic<int>*>(dlsym(ui, "gFakeUiAtoms"));
    auto* lastByte = static_cast<std::atomic<int>*>(dlsym(ui, "gFakeUiLastAtomByte1"));
    ASSERT_TRUE(atoms && lastByte);
    echo.PlayNote(67, 100, 300, 512);
    EXPECT_TRUE(RunUntil([&] { return atoms->load() >= 2; }, 5000)) << atoms->load();
    EXPECT_EQ(atoms->load(), 2) << "note on and off";
    EXPECT_EQ(lastByte->load(), 67);
    echoEditor.window->CloseView();
    return;
  }
  const std::string display = testsupport::TestXDisplay();
  if (display.empty()) GTEST_SKIP() << "no X display (scripts/with-test-services.sh)";
  testsupport::TempDir dir;
  const fs::path bundle = fs::path(dir.path()) / "fake-ui.lv2";
  fs::create_directories(bundle);
  std::ofstream(bundle / "manifest.ttl")
      << "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
         "<http://drobilla.net/plugins/mda/Piano> ui:ui <urn:korvani:test:fake-x11-ui> .\n"
         "<urn:korvani:test:fake-x11-ui> a ui:X11UI ; ui:binary <file://" LV2_FAKE_UI "> .\n";
  lv2test::WriteEchoBundle(dir.path(), "urn:korvani:test:fake-x11-ui");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("KORVANI_LV2_EDITOR_INNER", "1", 1);
    setenv("KORVANI_FAKE_UI", LV2_FAKE_UI, 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("LV2_PATH", ("/usr/lib/lv2:" + dir.path()).c_str(), 1);
    execl("/proc/self/exe", "test_lv2", "--gtest_filter=EditorTest.AnX11Interface*", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run under the X display failed (output above)";
}

}  // namespace
