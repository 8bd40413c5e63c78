// Windows: exact content size, the close box path, quitting after the last window.
#include "UiTestSupport.h"

using namespace uitest;

namespace {

// MainWindow tracks each window for TearDown to dispose. A test whose window goes by itself must
// call Forget, or TearDown would dispose it a second time.
class WindowsTest : public UiTest {};

TEST_F(WindowsTest, SizeWindowGivesExactlyThatContentAreaWithTheMenuBarOnTop) {
  WindowRef window = MainWindow("EditWindow");
  ASSERT_NE(nullptr, window);
  ShowWindow(window);
  int width = 0, height = 0;
  TBGetContentSize(window, &width, &height);
  EXPECT_EQ(480, width);
  EXPECT_EQ(320, height);
  const int bar = TBMenuBarHeight(window);
  EXPECT_GT(bar, 10) << "the menu bar is shown above the content";

  // The sizes grow and shrink in turn, and 1 by 1 is far smaller than the menu bar, so neither the
  // bar nor an earlier size may hold the content at a minimum.
  for (auto [w, h] : {std::pair{520, 250}, std::pair{1, 1}, std::pair{733, 611}, std::pair{400, 300}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    SizeWindow(window, static_cast<short>(w), static_cast<short>(h), true);
    TBProcessEvents(0);
    TBGetContentSize(window, &width, &height);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    int frameWidth = 0, frameHeight = 0;
    TBGetWindowFrameSize(window, &frameWidth, &frameHeight);
    EXPECT_EQ(w, frameWidth);
    // The frame counts the menu bar and the content does not: with a bar of 24 pixels, 520 by 250
    // would need a frame of 520 by 274. The height is asked anew in each pass, so a bar that
    // changes with the width is still allowed for.
    EXPECT_EQ(h + TBMenuBarHeight(window), frameHeight);
    ControlRef root = nullptr;
    ASSERT_EQ(noErr, GetRootControl(window, &root));
    Rect bounds{};
    GetControlBounds(root, &bounds);
    // The root control's coordinates start at the content's corner, below the menu bar, so its
    // bottom and right equal the size asked for.
    EXPECT_EQ(0, bounds.top);
    EXPECT_EQ(0, bounds.left);
    EXPECT_EQ(h, bounds.bottom);
    EXPECT_EQ(w, bounds.right);
    Rect content{}, structure{};
    ASSERT_EQ(noErr, GetWindowBounds(window, kWindowContentRgn, &content));
    ASSERT_EQ(noErr, GetWindowBounds(window, kWindowStructureRgn, &structure));
    EXPECT_EQ(w, content.right - content.left);
    EXPECT_EQ(h, content.bottom - content.top);
    // The structure region may also hold a title bar and borders, so only a lower limit can be
    // checked.
    EXPECT_GE(structure.bottom - structure.top, h + TBMenuBarHeight(window));
  }
}

TEST_F(WindowsTest, AShownWindowTellsItsHandlersOfANewSize) {
  WindowRef window = MainWindow("EditWindow");
  ShowWindow(window);
  // Events left from showing the window are handled before the recorder is installed, so that the
  // log holds only what SizeWindow causes.
  TBProcessEvents(0);
  std::vector<std::string> log;
  // The recorder's default answer is eventNotHandledErr: it listens without taking the event. The
  // log is declared before it and so outlives it.
  Recorder sized{"sized"};
  sized.log = &log;
  sized.Install(GetWindowEventTarget(window), {{kEventClassWindow, kEventWindowBoundsChanged}});
  SizeWindow(window, 300, 200, true);
  TBProcessEvents(0);
  EXPECT_EQ(1u, log.size());
  SizeWindow(window, 300, 200, true);
  TBProcessEvents(0);
  EXPECT_EQ(1u, log.size()) << "the same size again is no change";
}

TEST_F(WindowsTest, TitlesAndReferenceValues) {
  WindowRef window = MainWindow("EditWindow");
  CFStringRef title = nullptr;
  ASSERT_EQ(noErr, CopyWindowTitleAsCFString(window, &title));
  EXPECT_EQ("Korvani", Text(title));
  // Brackets, an asterisk and an ampersand must come back as plain text, and so must letters
  // beyond ASCII, including one that takes two UTF-16 units.
  for (const char* text : {"Synth [*] & Co; (1)", "Ärger 🎹"}) {
    ASSERT_EQ(noErr, SetWindowTitleWithCFString(window, Str(std::string(text))));
    ASSERT_EQ(noErr, CopyWindowTitleAsCFString(window, &title));
    EXPECT_EQ(text, Text(title));
  }
  int marker = 0;
  SetWRefCon(window, &marker);
  EXPECT_EQ(&marker, GetWRefCon(window));
  EXPECT_FALSE(IsWindowVisible(window));
  ShowWindow(window);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(window, FrontWindow());
  HideWindow(window);
  EXPECT_FALSE(IsWindowVisible(window));
  // A hidden window still exists but is not counted as the front one.
  EXPECT_EQ(nullptr, FrontWindow());
}

// The editor's close path: the window's own handler deletes the object that owns both the
// window and that very handler.
struct OwnedWindow {
  WindowRef window = nullptr;
  EventHandlerRef handler = nullptr;
  // Points to a counter in the test, because the object is gone by the time the count is read.
  int* closes = nullptr;

  ~OwnedWindow() {
    DisposeWindow(window);        // first the window,
    RemoveEventHandler(handler);  // then its handler, as the window class does
  }
  static OSStatus Proc(EventHandlerCallRef, EventRef event, void* data) {
    auto* self = static_cast<OwnedWindow*>(data);
    if (GetEventClass(event) == kEventClassWindow && GetEventKind(event) == kEventWindowClose) {
      ++*self->closes;
      delete self;  // touches nothing of the window afterwards
      // Reporting the close as handled keeps the default handling from disposing the window again
      // after the delete.
      return noErr;
    }
    // The handler is also installed for commands; those and anything else travel on.
    return eventNotHandledErr;
  }
};

TEST_F(WindowsTest, TheCloseBoxMayDisposeWindowAndHandlerFromInsideTheHandler) {
  int closes = 0;
  auto* owner = new OwnedWindow;
  owner->closes = &closes;
  owner->window = MainWindow("EditWindow");
  // From here the owner alone disposes the window, through its destructor.
  Forget(owner->window);
  ASSERT_NE(nullptr, owner->window);
  const EventTypeSpec types[] = {kCommandProcess, kWindowClose};
  ASSERT_EQ(noErr, InstallEventHandler(GetWindowEventTarget(owner->window), OwnedWindow::Proc, 2, types, owner,
                                       &owner->handler));
  ShowWindow(owner->window);
  // The click deletes the owner, so the reference is copied out before it.
  WindowRef window = owner->window;
  ASSERT_EQ(noErr, TBClickCloseBox(window));
  EXPECT_EQ(1, closes);
  // The window stops counting as live during the click itself, before any further events are
  // processed.
  EXPECT_EQ(0u, TBCountLiveWindows());
  EXPECT_EQ(nullptr, FrontWindow());
  TBProcessEvents(20);  // the widgets and records go now; the address sanitizer watches
  EXPECT_EQ(1, QuitsSeen()) << "the last visible window was closed";
}

TEST_F(WindowsTest, WithoutAHandlerTheDefaultHandlingDisposesTheWindow) {
  WindowRef first = MainWindow("EditWindow");
  WindowRef second = MainWindow("EditWindow");
  Forget(first);
  ShowWindow(first);
  ShowWindow(second);
  Recorder atWindow{"window"};  // sees the close but leaves it to the default handling
  atWindow.Install(GetWindowEventTarget(first), {kWindowClose});
  // The recorder answers eventNotHandledErr, so the close passes it and reaches the default
  // handling, which disposes the window.
  ASSERT_EQ(noErr, TBClickCloseBox(first));
  EXPECT_EQ(1u, TBCountLiveWindows());
  EXPECT_EQ(0, QuitsSeen()) << "another window is still visible";
  TBProcessEvents(10);
  EXPECT_EQ(second, FrontWindow());
  // The handler's owner removes it only now, long after its window went: that is safe.
  EXPECT_EQ(noErr, RemoveEventHandler(atWindow.handler));
  // Without this the recorder's destructor would remove the same handler a second time.
  atWindow.handler = nullptr;
  TBProcessEvents(0);
}

TEST_F(WindowsTest, AStatusLineGoesUnderTheContentWhichKeepsItsSize) {
  WindowRef window = MainWindow("EditWindow");
  ASSERT_NE(nullptr, window);
  ShowWindow(window);
  int frameWidth = 0, plainHeight = 0, width = 0, height = 0;
  // The height without a status line is kept as the measure for the comparison below.
  TBGetWindowFrameSize(window, &frameWidth, &plainHeight);
  const std::string line = "\"JACK (studio)\" has gone away: playing to the Null Output (silent).";
  ASSERT_EQ(noErr, TBSetWindowStatusText(window, Str(line)));
  TBProcessEvents(0);
  TBGetContentSize(window, &width, &height);
  EXPECT_EQ(480, width);
  EXPECT_EQ(320, height);
  int withLine = 0;
  TBGetWindowFrameSize(window, &frameWidth, &withLine);
  EXPECT_GT(withLine, plainHeight) << "the window grows by the line";
  CFStringRef shown = nullptr;
  ASSERT_EQ(noErr, TBCopyWindowStatusText(window, &shown));
  EXPECT_EQ(line, Text(shown)) << "the whole text, though the line may show it shortened";
  // The editor sizes its window after the status line came: the line stays under the content.
  SizeWindow(window, 300, 200, true);
  TBGetContentSize(window, &width, &height);
  EXPECT_EQ(300, width);
  EXPECT_EQ(200, height);
  TBGetWindowFrameSize(window, &frameWidth, &withLine);
  // 200 plus the menu bar is the whole frame without a line, so anything above it is the status
  // line's own height.
  EXPECT_GT(withLine, 200 + TBMenuBarHeight(window));

  ASSERT_EQ(noErr, TBSetWindowStatusText(window, nullptr));
  TBGetWindowFrameSize(window, &frameWidth, &withLine);
  EXPECT_EQ(200 + TBMenuBarHeight(window), withLine) << "no text, no line";
  ASSERT_EQ(noErr, TBCopyWindowStatusText(window, &shown));
  EXPECT_EQ("", Text(shown));
}

TEST_F(WindowsTest, CloseWindowOfTheMenuClosesTheFrontWindowAsItsCloseBoxDoes) {
  WindowRef back = MainWindow("EditWindow");
  WindowRef front = MainWindow("EditWindow");
  Forget(front);
  ShowWindow(back);
  ShowWindow(front);
  // The fixture's recorder normally takes every command that reaches the application, which would
  // stop the close command of Ctrl+W there. With this answer it still records commands, so
  // QuitsSeen keeps working.
  mQuit.answer = eventNotHandledErr;  // commands travel on to the default handling, as in the program
  std::vector<std::string> heard;
  Recorder atFront{"front"};  // hears of the close, leaves it to the default handling
  atFront.log = &heard;
  atFront.Install(GetWindowEventTarget(front), {kWindowClose});
  ASSERT_EQ(noErr, TBPressKeys(front, "Ctrl+W"));
  TBProcessEvents(10);
  // One entry shows that the command became a close event for the front window and did not dispose
  // it directly.
  EXPECT_EQ(1u, heard.size()) << "the window's handlers heard of the close, as from the close box";
  EXPECT_EQ(1u, TBCountLiveWindows());
  EXPECT_EQ(back, FrontWindow());
  EXPECT_EQ(0, QuitsSeen()) << "another window is still visible";
  EXPECT_EQ(noErr, RemoveEventHandler(atFront.handler));
  atFront.handler = nullptr;
}

TEST_F(WindowsTest, ClosingTheLastVisibleWindowSendsQuitToTheApplication) {
  WindowRef shown = MainWindow("EditWindow");
  WindowRef hidden = MainWindow("EditWindow");
  // Only the shown window closes in the test; the hidden one stays tracked and is disposed by
  // TearDown.
  Forget(shown);
  ShowWindow(shown);
  (void)hidden;  // exists but is not visible: it does not keep the program alive
  ASSERT_EQ(noErr, TBClickCloseBox(shown));
  // The quit depends on visible windows, not live ones: the hidden window still exists when it is
  // sent.
  EXPECT_EQ(1, QuitsSeen());
  TBProcessEvents(0);
}

TEST_F(WindowsTest, AHandlerThatKeepsTheWindowOpenPreventsTheQuit) {
  WindowRef window = MainWindow("EditWindow");
  ShowWindow(window);
  Recorder keeper{"keeper"};
  // The answer noErr ends the handling here, so the default disposal and the quit that follows it
  // never come. The window stays tracked for TearDown.
  keeper.answer = noErr;  // takes the close and does nothing
  keeper.Install(GetWindowEventTarget(window), {kWindowClose});
  ASSERT_EQ(noErr, TBClickCloseBox(window));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(0, QuitsSeen());
}

TEST_F(WindowsTest, TheDefaultQuitEndsTheLoopAfterTheLastWindowCloses) {
  // The fixture's handler would take the quit and RunApplicationEventLoop would never return. It
  // is removed and set to null, so that its destructor does not remove it again.
  RemoveEventHandler(mQuit.handler);
  mQuit.handler = nullptr;
  WindowRef window = MainWindow("EditWindow");
  Forget(window);
  ShowWindow(window);
  EventLoopTimerRef timer = nullptr;
  // The loop blocks, so the click has to come from inside it: the timer fires once after 0.01
  // seconds, as the interval of 0 means no repeat. The lambda captures nothing and gets the window
  // through its data pointer.
  ASSERT_EQ(noErr,
            InstallEventLoopTimer(
                GetMainEventLoop(), 0.01, 0,
                [](EventLoopTimerRef, void* data) { TBClickCloseBox(static_cast<WindowRef>(data)); }, window, &timer));
  RunApplicationEventLoop();  // ends through 'quit'
  EXPECT_EQ(0u, TBCountLiveWindows());
  RemoveEventLoopTimer(timer);
}

}  // namespace
