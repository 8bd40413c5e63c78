// Controls: content coordinates, bounds-changed and value-changed events, the kinds.
#include "UiTestSupport.h"

using namespace uitest;

namespace {

// Records the kind and control of each event one control receives. The installed handler holds
// this object's address, so the object must not be copied or moved while watching.
struct ControlEvents {
  std::vector<std::pair<UInt32, ControlRef>> seen;
  EventHandlerRef handler = nullptr;
  static OSStatus Proc(EventHandlerCallRef, EventRef event, void* data) {
    ControlRef control = nullptr;
    GetEventParameter(event, kEventParamDirectObject, typeControlRef, nullptr, sizeof control, nullptr, &control);
    static_cast<ControlEvents*>(data)->seen.emplace_back(GetEventKind(event), control);
    // Reporting the event as not handled lets it pass on to other handlers, which the bounds test
    // needs for its window recorder.
    return eventNotHandledErr;
  }
  // Meant for one call per object: there is a single handler field, so a second call would lose
  // the first registration. A failed assertion here leaves only this function, not the calling
  // test.
  void Watch(ControlRef control) {
    const EventTypeSpec types[] = {{kEventClassControl, kEventControlBoundsChanged},
                                   {kEventClassControl, kEventControlValueFieldChanged}};
    ASSERT_EQ(noErr, InstallEventHandler(GetControlEventTarget(control), Proc, 2, types, this, &handler));
  }
  // The recorder is a local of a test or a loop pass and goes before the control does, so the
  // handler must be removed or later events would reach a dead object.
  ~ControlEvents() {
    if (handler != nullptr) RemoveEventHandler(handler);
  }
};

// Gives each test a window of its own. A fatal failure in SetUp keeps the test body from running,
// so the tests use the window without checking it.
class ControlsTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    window = MainWindow("EditWindow");
    ASSERT_NE(nullptr, window);
    ASSERT_EQ(noErr, GetRootControl(window, &root));
  }
  // The order is top, left, bottom, right, not x before y: R(100, 70, 148, 118) is a 48 by 48
  // square whose left edge is at 70.
  static Rect R(SInt16 top, SInt16 left, SInt16 bottom, SInt16 right) { return Rect{top, left, bottom, right}; }
  static void ExpectBounds(ControlRef control, Rect expected) {
    Rect bounds{};
    GetControlBounds(control, &bounds);
    EXPECT_EQ(expected.top, bounds.top);
    EXPECT_EQ(expected.left, bounds.left);
    EXPECT_EQ(expected.bottom, bounds.bottom);
    EXPECT_EQ(expected.right, bounds.right);
  }
  WindowRef window = nullptr;
  ControlRef root = nullptr;
};

// Nests a knob in a pane in a group box. Were bounds relative to the parent, the knob at top 100,
// left 70 would read as 40, 20 inside the pane at 60, 50.
TEST_F(ControlsTest, BoundsAreContentCoordinatesWhereverAControlIsEmbedded) {
  Rect groupBounds = R(20, 30, 220, 330);
  ControlRef group = nullptr;
  ASSERT_EQ(noErr, CreateGroupBoxControl(window, &groupBounds, CFSTR("Envelope"), true, &group));
  ControlRef pane = nullptr;
  Rect paneBounds = R(60, 50, 200, 300);
  ASSERT_EQ(noErr, CreateUserPaneControl(window, &paneBounds, 0, &pane));
  ASSERT_EQ(noErr, EmbedControl(pane, group));
  Rect knobBounds = R(100, 70, 148, 118);
  ControlRef knob = nullptr;
  ASSERT_EQ(noErr, CreateKnobControl(window, &knobBounds, 5, 0, 10, &knob));
  ASSERT_EQ(noErr, EmbedControl(knob, pane));
  // Embedding keeps the bounds as given.
  ExpectBounds(group, groupBounds);
  ExpectBounds(pane, paneBounds);
  ExpectBounds(knob, knobBounds);
  // Moving the inner control is in content coordinates too.
  Rect moved = R(110, 90, 150, 130);
  SetControlBounds(knob, &moved);
  ExpectBounds(knob, moved);
  // The owner is the window however deeply the control is embedded.
  EXPECT_EQ(GetControlOwner(knob), window);
  // The knob already lies in the pane and the pane in the group, so this would close a loop.
  EXPECT_EQ(paramErr, EmbedControl(group, knob)) << "a container cannot go inside its own content";
}

TEST_F(ControlsTest, SetControlBoundsSendsBoundsChangedToTheControlsTarget) {
  ControlRef pane = nullptr;
  Rect bounds = R(0, 0, 250, 520);
  ASSERT_EQ(noErr, CreateUserPaneControl(window, &bounds, 0, &pane));
  ControlEvents events;
  events.Watch(pane);
  Rect larger = R(0, 0, 300, 600);
  SetControlBounds(pane, &larger);
  // One call has to give exactly one event, although both the height and the width changed.
  ASSERT_EQ(1u, events.seen.size());
  EXPECT_EQ(kEventControlBoundsChanged, events.seen[0].first);
  EXPECT_EQ(pane, events.seen[0].second);
  // And it travels on to the window's handlers, as a resize handler on the window would see it.
  Recorder atWindow{"window"};
  atWindow.Install(GetWindowEventTarget(window), {{kEventClassControl, kEventControlBoundsChanged}});
  std::vector<std::string> log;
  atWindow.log = &log;
  // Going back to the first bounds makes this a real change again. The pane's own recorder is
  // still installed and sees the event before it goes on.
  SetControlBounds(pane, &bounds);
  EXPECT_EQ(1u, log.size());
}

// Runs the same two steps on four kinds of control: a value set by the program must stay silent,
// then one set as the user must send exactly one event.
TEST_F(ControlsTest, TheUsersChangesSendValueChangedAndTheProgramsDoNot) {
  Rect r = R(10, 10, 30, 200);
  ControlRef slider = nullptr, knob = nullptr, check = nullptr, button = nullptr, popup = nullptr;
  ASSERT_EQ(noErr, CreateSliderControl(window, &r, 10, 0, 100, kControlSliderHorizontal, 5, true, nullptr, &slider));
  ASSERT_EQ(noErr, CreateKnobControl(window, &r, 3, 0, 10, &knob));
  ASSERT_EQ(noErr, CreateCheckBoxControl(window, &r, CFSTR("Mono"), 0, true, &check));
  ASSERT_EQ(noErr, CreatePushButtonControl(window, &r, CFSTR("Reset"), &button));
  MenuRef menu = nullptr;
  ASSERT_EQ(noErr, CreateNewMenu(0, 0, &menu));
  for (const char* item : {"Sine", "Saw", "Square"})
    AppendMenuItemTextWithCFString(menu, Str(std::string(item)), 0, 0, nullptr);
  ASSERT_EQ(noErr, CreatePopupButtonControl(window, &r, CFSTR("Wave"), menu, &popup));
  // The popup has to keep working without the caller's hold on the menu; its value and range are
  // checked after this.
  DisposeMenu(menu);

  // The two values differ in each row, so the user's step is a real change. Popup values count
  // from 1: 2 is "Saw" and 3 is "Square".
  struct Case {
    ControlRef control;
    SInt32 userValue;
    SInt32 programValue;
  } cases[] = {{slider, 42, 7}, {knob, 9, 1}, {check, 1, 0}, {popup, 3, 2}};
  for (const Case& c : cases) {
    // A new recorder for each control starts from an empty list, so the counts below belong to
    // this case alone.
    ControlEvents events;
    events.Watch(c.control);
    SetControl32BitValue(c.control, c.programValue);
    EXPECT_EQ(c.programValue, GetControl32BitValue(c.control));
    EXPECT_TRUE(events.seen.empty()) << "SetControl32BitValue sends no event";
    ASSERT_EQ(noErr, TBSetControlValueAsUser(c.control, c.userValue));
    EXPECT_EQ(c.userValue, GetControl32BitValue(c.control));
    ASSERT_EQ(1u, events.seen.size());
    EXPECT_EQ(kEventControlValueFieldChanged, events.seen[0].first);
    EXPECT_EQ(c.control, events.seen[0].second);
  }
  // A push button sends the value-changed event for a click although its value stays 0, so the
  // event alone is the sign of a press.
  ControlEvents pressed;
  pressed.Watch(button);
  ASSERT_EQ(noErr, TBClickControl(button));
  ASSERT_EQ(1u, pressed.seen.size());
  EXPECT_EQ(0, GetControl32BitValue(button));

  EXPECT_EQ(1, GetControl32BitMinimum(popup));
  EXPECT_EQ(3, GetControl32BitMaximum(popup));
  // The slider still holds 42 from the loop. A maximum of 50 leaves it alone, while 20 pulls it
  // down to 20.
  SetControl32BitMaximum(slider, 50);
  EXPECT_EQ(42, GetControl32BitValue(slider));
  SetControl32BitMaximum(slider, 20);
  EXPECT_EQ(20, GetControl32BitValue(slider)) << "the value stays within the range";
}

// The click still sends its event while the value stays 0, so a handler can decide whether to set
// the check mark.
TEST_F(ControlsTest, ACheckBoxWithoutAutoToggleLeavesTheValueToTheProgram) {
  Rect r = R(10, 10, 30, 200);
  ControlRef check = nullptr;
  ASSERT_EQ(noErr, CreateCheckBoxControl(window, &r, CFSTR("Hold"), 0, false, &check));
  ControlEvents events;
  events.Watch(check);
  ASSERT_EQ(noErr, TBClickControl(check));
  EXPECT_EQ(0, GetControl32BitValue(check));
  EXPECT_EQ(1u, events.seen.size());
}

TEST_F(ControlsTest, TitlesAndTextsShowLiterally) {
  Rect r = R(10, 10, 40, 300);
  // Holds characters that a user interface toolkit may read as a shortcut mark or as markup, such
  // as the ampersand and the tag.
  const std::string text = "Cut & Paste; (Filter) -6 dB <b>";
  ControlRef label = nullptr, button = nullptr, group = nullptr;
  ASSERT_EQ(noErr, CreateStaticTextControl(window, &r, Str(text), nullptr, &label));
  ASSERT_EQ(noErr, CreatePushButtonControl(window, &r, Str(text), &button));
  ASSERT_EQ(noErr, CreateGroupBoxControl(window, &r, Str(text), true, &group));
  // Checks both what the control displays and what its title call returns, since escaping for
  // display must not leak into the title.
  for (ControlRef control : {label, button, group}) {
    CFStringRef shown = nullptr;
    ASSERT_EQ(noErr, TBCopyShownControlText(control, &shown));
    EXPECT_EQ(text, Text(shown));
    CFStringRef title = nullptr;
    ASSERT_EQ(noErr, CopyControlTitleAsCFString(control, &title));
    EXPECT_EQ(text, Text(title));
  }
  // A later title change has to reach the displayed text too, not just the stored title.
  ASSERT_EQ(noErr, SetControlTitleWithCFString(label, CFSTR("Cutoff")));
  CFStringRef shown = nullptr;
  ASSERT_EQ(noErr, TBCopyShownControlText(label, &shown));
  EXPECT_EQ("Cutoff", Text(shown));
}

TEST_F(ControlsTest, APopupButtonFollowsItsMenu) {
  MenuRef menu = nullptr;
  ASSERT_EQ(noErr, CreateNewMenu(0, 0, &menu));
  AppendMenuItemTextWithCFString(menu, CFSTR("Low"), 0, 0, nullptr);
  AppendMenuItemTextWithCFString(menu, CFSTR("High"), 0, 0, nullptr);
  Rect r = R(10, 10, 36, 200);
  ControlRef popup = nullptr;
  ASSERT_EQ(noErr, CreatePopupButtonControl(window, &r, CFSTR(""), menu, &popup));
  // Items count from 1, so 2 selects "High".
  SetControl32BitValue(popup, 2);
  CFStringRef shown = nullptr;
  ASSERT_EQ(noErr, TBCopyShownControlText(popup, &shown));
  EXPECT_EQ("High", Text(shown));
  AppendMenuItemTextWithCFString(menu, CFSTR("Ultra"), 0, 0, nullptr);
  // The maximum follows the menu from 2 to 3 with no call on the popup itself.
  EXPECT_EQ(3, GetControl32BitMaximum(popup));
  EXPECT_EQ(2, GetControl32BitValue(popup)) << "the choice stays when the menu grows";
  DisposeMenu(menu);
}

TEST_F(ControlsTest, ControlsAreFoundByIDAndCarryAReference) {
  Rect r = R(10, 10, 30, 100);
  ControlRef text = nullptr;
  ASSERT_EQ(noErr, CreateStaticTextControl(window, &r, CFSTR("x"), nullptr, &text));
  const ControlID id{'stat', 7};
  ASSERT_EQ(noErr, SetControlID(text, &id));
  ControlRef found = nullptr;
  ASSERT_EQ(noErr, GetControlByID(window, &id, &found));
  EXPECT_EQ(text, found);
  const ControlID missing{'stat', 8};
  // Shares the signature and differs only in the number, so a lookup that compared just the first
  // half would wrongly find the control.
  EXPECT_EQ(errUnknownControl, GetControlByID(window, &missing, &found));
  int marker = 0;
  SetControlReference(text, &marker);
  EXPECT_EQ(&marker, GetControlReference(text));
  HideControl(text);
  EXPECT_FALSE(IsControlVisible(text));
  ShowControl(text);
  EXPECT_TRUE(IsControlVisible(text));
  DisposeControl(text);
  // Checked before events are processed, so the ID has to be gone as soon as DisposeControl
  // returns.
  EXPECT_EQ(errUnknownControl, GetControlByID(window, &id, &found));
  TBProcessEvents(0);
}

// A control's handler that disposes the whole window from inside a user's click.
TEST_F(ControlsTest, AClickMayDisposeTheControlsOwnWindow) {
  Rect r = R(10, 10, 40, 120);
  ControlRef button = nullptr;
  ASSERT_EQ(noErr, CreatePushButtonControl(window, &r, CFSTR("Close"), &button));
  EventHandlerRef handler = nullptr;
  const EventTypeSpec type{kEventClassControl, kEventControlValueFieldChanged};
  ASSERT_EQ(noErr, InstallEventHandler(
                       GetControlEventTarget(button),
                       [](EventHandlerCallRef, EventRef, void* data) -> OSStatus {
                         DisposeWindow(static_cast<WindowRef>(data));
                         return noErr;
                       },
                       1, &type, window, &handler));
  Forget(window);
  // The button and its window are gone by the time the handler returns, so the click must finish
  // with noErr without needing either.
  ASSERT_EQ(noErr, TBClickControl(button));
  // The window has to be gone as soon as the click returns, before any events are processed.
  EXPECT_EQ(0u, TBCountLiveWindows());
  TBProcessEvents(20);
  RemoveEventHandler(handler);  // its record outlives the window until its owner removes it
}

TEST_F(ControlsTest, ControlsUseAnInstalledFont) {
  Rect r = R(10, 10, 30, 200);
  ControlRef text = nullptr;
  ASSERT_EQ(noErr, CreateStaticTextControl(window, &r, CFSTR("Volume"), nullptr, &text));
  CFStringRef family = nullptr;
  ASSERT_EQ(noErr, TBCopyControlFontFamily(text, &family));
  // Only a non-empty family name is required, since the fonts themselves depend on the machine.
  EXPECT_FALSE(Text(family).empty());
}

}  // namespace
