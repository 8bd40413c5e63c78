// The editor window on the test X display (1280 x 800, no window manager) with a view larger
// than the screen that holds another toolkit's X11 window at its far right, as a plug-in's own
// user interface does: the window stays on the screen, an X11 window moves with the scrolled
// view (also while partly scrolled out), and takes a click of the X mouse (xdotool, through
// XTest) once in sight.
// It needs native windows: the case runs this program again on the display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "editor/EditorScrolling.h"
#include "support/Display.h"
#include "support/WaitFor.h"
#include "toolbox/NativeWindow.h"
#include "toolbox/Toolbox.h"
#include "toolbox/testing/TestingUI.h"

// Last: its macros (None, Bool, Status) would clash with the names above.
#include <X11/Xlib.h>

namespace {

using editortest::Inside;
using editortest::ScrollRightUntilShown;

const std::string kComponents = KORVANI_TEST_COMPONENTS_DIR "/a";

// Runs a shell command while the event loop keeps running: the X events it makes must be
// answered as they come.
void RunWhileLooping(const std::string& command) {
  std::atomic<bool> done{false};
  std::thread tool([&] {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    done = true;
  });
  while (!done) TBProcessEvents(20);
  tool.join();
}

// The "plug-in's" window: an X11 window of its own connection inside the native control, that
// listens to the mouse.
struct ForeignWindow {
  explicit ForeignWindow(UInt64 parent) : display(XOpenDisplay(nullptr)) {
    if (display == nullptr) return;
    window = XCreateSimpleWindow(display, static_cast<Window>(parent), 0, 0, 200, 100, 0, 0, 0x3366CC);
    XSelectInput(display, window, ButtonPressMask);
    XMapWindow(display, window);
    XFlush(display);
  }
  ~ForeignWindow() {
    if (display == nullptr) return;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
  // Where its top left corner is on the screen.
  bool ScreenPlace(int* x, int* y) const {
    Window child = 0;
    XSync(display, False);
    return XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, x, y, &child) != 0;
  }
  bool Pressed() const {
    XEvent event;
    return XCheckWindowEvent(display, window, ButtonPressMask, &event) != 0;
  }

  Display* display;
  Window window = 0;
};

// Clicks the right arrow of the scroll view's horizontal bar until the control is partly
// scrolled out at the left.
bool ScrollRightUntilCut(WindowRef window, ControlRef scroll, ControlRef control) {
  Rect area{}, shown{};
  GetControlBounds(scroll, &area);
  const int bar = TBScrollViewBarThickness();
  const auto y = static_cast<SInt16>(area.bottom - bar / 2);
  const auto x = static_cast<SInt16>(area.right - bar - bar / 2);  // the arrow, left of the vertical bar
  for (int click = 0; click < 200; ++click) {
    GetControlBounds(control, &shown);
    if (shown.left < area.left && shown.right > area.left + 20) return true;
    TBMouseAsUser(window, x, y, 0);
    TBMouseAsUser(window, x, y, 2);
    TBProcessEvents(5);
  }
  return false;
}

// True when the X11 window is where the scrolled view shows control (the top left of both).
bool WhereShown(WindowRef window, ControlRef control, const ForeignWindow& foreign) {
  return testsupport::WaitFor(
      [&] {
        TBProcessEvents(10);
        Rect content{}, shown{};
        GetWindowBounds(window, kWindowContentRgn, &content);
        GetControlBounds(control, &shown);
        int x = 0, y = 0;
        return foreign.ScreenPlace(&x, &y) && x == content.left + shown.left && y == content.top + shown.top;
      },
      5);
}

void ScrolledNativeWindowOnTheDisplay() {
  ASSERT_TRUE(TBNativeWindowsAvailable());
  TBRescanComponents();
  IBNibRef nib = nullptr;
  ASSERT_EQ(CreateNibReference(CFSTR("main"), &nib), noErr);
  auto* controller = new AUEditWindowController(nullptr, nib);
  AUEditWindow* editor = controller->mEditWindow;
  WindowRef window = editor->GetWindowRef();
  ComponentDescription looking = {'aumu', 'tviw', 'Kwv0', 0, 0};
  AudioUnit unit = nullptr;
  ASSERT_EQ(OpenAComponent(FindNextComponent(nullptr, &looking), &unit), noErr);
  editor->SetUnit(unit, false);

  Rect area{};
  ASSERT_EQ(TBGetWindowAvailableBounds(window, &area), noErr);
  const auto viewWidth = static_cast<short>(area.right - area.left + 400);
  ControlRef native = nullptr, nearLeft = nullptr;
  UInt64 nativeWindow = 0, nearLeftWindow = 0;
  const Rect nativeBounds = {20, static_cast<short>(viewWidth - 220), 120, static_cast<short>(viewWidth - 20)};
  const Rect nearLeftBounds = {200, 20, 300, 220};
  ASSERT_EQ(TBCreateNativeWindowControl(window, &nativeBounds, &native, &nativeWindow), noErr);
  ASSERT_EQ(TBCreateNativeWindowControl(window, &nearLeftBounds, &nearLeft, &nearLeftWindow), noErr);
  EmbedControl(native, editor->GetViewControl());
  EmbedControl(nearLeft, editor->GetViewControl());
  ForeignWindow plugIn(nativeWindow), cut(nearLeftWindow);
  ASSERT_NE(plugIn.display, nullptr);
  ASSERT_NE(cut.display, nullptr);
  // The view grows past the screen with the X11 windows in it, as a plug-in's interface asks.
  const auto viewHeight = static_cast<short>(area.bottom - area.top + 300);  // both bars
  const Rect large = {0, 0, viewHeight, viewWidth};
  SetControlBounds(editor->GetViewControl(), &large);
  editor->Show(true);
  TBProcessEvents(200);

  ASSERT_NE(editor->GetScrollView(), nullptr);
  Rect structure{};
  GetWindowBounds(window, kWindowStructureRgn, &structure);
  EXPECT_TRUE(Inside(structure, area)) << structure.left << " " << structure.right;

  // Partly scrolled out, an X11 window keeps its place under the view (the window system cuts it).
  ASSERT_TRUE(ScrollRightUntilCut(window, editor->GetScrollView(), nearLeft));
  EXPECT_TRUE(WhereShown(window, nearLeft, cut));
  ASSERT_TRUE(ScrollRightUntilShown(window, editor->GetScrollView(), native));
  EXPECT_TRUE(WhereShown(window, native, plugIn));
  int x = 0, y = 0;
  ASSERT_TRUE(plugIn.ScreenPlace(&x, &y));
  RunWhileLooping("xdotool mousemove --sync " + std::to_string(x + 100) + " " + std::to_string(y + 50) +
                  " sleep 0.1 click 1");
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        TBProcessEvents(10);
        return plugIn.Pressed();
      },
      5))
      << "the X mouse's click reached the plug-in's window";

  delete controller;
  CloseComponent(unit);
  DisposeNibReference(nib);
}

TEST(EditorOnDisplayTest, AScrolledViewMovesAnX11WindowInItAndItTakesTheXMousesClick) {
  if (std::getenv("KORVANI_EDITOR_DISPLAY_INNER") != nullptr) {
    ScrolledNativeWindowOnTheDisplay();
    return;
  }
  const std::string display = testsupport::TestXDisplay();
  if (display.empty()) GTEST_SKIP() << "no X display (scripts/with-test-services.sh)";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("KORVANI_EDITOR_DISPLAY_INNER", "1", 1);
    setenv("KORVANI_COMPONENT_PATH", kComponents.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DISPLAY", display.c_str(), 1);
    execl("/proc/self/exe", "test_editor", "--gtest_filter=EditorOnDisplayTest.*", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run on the X display failed (output above)";
}

}  // namespace
