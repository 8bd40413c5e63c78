// The toolbox's parameter controls on their own: a knob and a slider bound to a parameter,
// the pictures' data, the text field and the scroll view.
#include <cmath>

#include "UiTestSupport.h"

using namespace uitest;

namespace {

// Counts the events of one control. The object itself is the handler's user data, so it must stay
// in place while installed. As a local of the test body it goes before TearDown disposes the
// window, and its destructor takes the handler off first; a null handler means Count never
// installed one.
struct ValueChanges {
  int count = 0;
  EventHandlerRef handler = nullptr;
  ~ValueChanges() {
    if (handler) RemoveEventHandler(handler);
  }
  static OSStatus Count(EventHandlerCallRef, EventRef, void* self) {
    ++static_cast<ValueChanges*>(self)->count;
    return noErr;
  }
};

class ParameterControlsTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    window = MainWindow("EditWindow");
    ASSERT_NE(nullptr, window);
    // 400 by 300 holds the rectangles the tests use, except the second knob of the scroll view
    // test, whose top at 400 lies below the window too.
    SizeWindow(window, 400, 300, true);
  }
  ControlRef Knob(SInt32 steps = 1000) {
    // A Rect is top, left, bottom, right, so this is a square of 50 pixels. Every call makes
    // another knob at the same place.
    Rect r{20, 20, 70, 70};
    ControlRef knob = nullptr;
    EXPECT_EQ(noErr, CreateKnobControl(window, &r, 0, 0, steps, &knob));
    return knob;
  }
  static TBControlParameter Frequency() {
    // The range runs from 20 to 20000, a factor of 1000, with 440 as the default and 7 as the ID.
    // The two null pointers leave the optional parts out, so the shown text has to be built from
    // the number and the unit.
    return {sizeof(TBControlParameter), "Frequency", "Hz",    20,     20000, 440,
            kTBValueCurveLogarithmic,   7,           nullptr, nullptr};
  }
  void Count(ControlRef control, ValueChanges* changes) {
    static constexpr EventTypeSpec kChanged{kEventClassControl, kEventControlValueFieldChanged};
    // The reference goes into the counter, whose destructor needs it. A failing ASSERT leaves only
    // this helper, not the calling test.
    ASSERT_EQ(noErr, InstallEventHandler(GetControlEventTarget(control), ValueChanges::Count, 1, &kChanged, changes,
                                         &changes->handler));
  }
  static float Value(ControlRef control) {
    // Starting from NAN makes a comparison fail if the call reports an error and writes nothing,
    // since NAN equals no expected value.
    float value = NAN;
    EXPECT_EQ(noErr, TBGetControlParameterValue(control, &value));
    return value;
  }
  WindowRef window = nullptr;
};

// Positions spread over the range along the curve; a value shown is kept exactly, a position
// the user turns to gives the value it stands for.
TEST_F(ParameterControlsTest, AKnobMapsItsPositionsAlongTheParametersCurve) {
  ControlRef knob = Knob();
  const TBControlParameter frequency = Frequency();
  ASSERT_EQ(noErr, TBSetControlParameter(knob, &frequency));
  ASSERT_EQ(noErr, TBSetControlParameterValue(knob, 440));
  EXPECT_FLOAT_EQ(Value(knob), 440) << "exactly, not the nearest position's value";
  // 440 is 22 times the minimum, and log 22 / log 1000 is about 0.4475, so the knob stands at
  // position 447. That position alone would give about 438.6, which is why the exact value must be
  // kept beside it.
  EXPECT_EQ(GetControl32BitValue(knob), static_cast<SInt32>(std::lround(1000 * std::log(22.0) / std::log(1000.0))));
  ASSERT_EQ(noErr, TBSetControlValueAsUser(knob, 500));
  // Position 500 of 1000 is half of the logarithmic range: 20 times the square root of 1000, about
  // 632.46. The linear middle would be 10010.
  EXPECT_NEAR(Value(knob), 20 * std::sqrt(1000.0), 1e-2) << "the middle of three decades";
  ASSERT_EQ(noErr, TBSetControlParameterValue(knob, 1e6f));
  EXPECT_FLOAT_EQ(Value(knob), 20000) << "clamped";
  UInt32 id = 0;
  ASSERT_EQ(noErr, TBGetControlParameterID(knob, &id));
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(errUnknownControl, TBGetControlParameterID(Knob(), &id)) << "a knob without a parameter";
  EXPECT_EQ(paramErr, TBSetControlParameterValue(Knob(), 1)) << "has no value to set";
}

TEST_F(ParameterControlsTest, ABadParameterIsRefused) {
  ControlRef knob = Knob();
  TBControlParameter p = Frequency();
  p.maxValue = 10;  // below the minimum
  EXPECT_EQ(paramErr, TBSetControlParameter(knob, &p));
  // Each case starts from a fresh copy, so that a refusal can only come from the one field changed
  // after it.
  p = Frequency();
  p.structSize = 8;
  EXPECT_EQ(paramErr, TBSetControlParameter(knob, &p));
  EXPECT_EQ(paramErr, TBSetControlParameter(knob, nullptr));
  p = Frequency();
  p.minValue = -10;  // a logarithmic range through zero turns linearly instead
  ASSERT_EQ(noErr, TBSetControlParameter(knob, &p));
  ASSERT_EQ(noErr, TBSetControlValueAsUser(knob, 500));
  // Halfway along the linear range is -10 + 0.5 * 20010 = 9995. No logarithm exists for a minimum
  // below zero, so the curve asked for cannot be used here.
  EXPECT_NEAR(Value(knob), 9995, 1e-2);
}

TEST_F(ParameterControlsTest, WithoutAValueTextTheNumberAndTheUnitAreShown) {
  ControlRef knob = Knob();
  const TBControlParameter frequency = Frequency();
  ASSERT_EQ(noErr, TBSetControlParameter(knob, &frequency));
  ASSERT_EQ(noErr, TBSetControlParameterValue(knob, 440));
  CFStringRef text = nullptr;
  double number = 0;
  ASSERT_EQ(noErr, TBCopyControlAccessibleValue(knob, &text, &number));
  // Text adopts the copied string and releases it, so the same variable can take the next copy
  // without a leak.
  EXPECT_EQ("440 Hz", Text(text));
  EXPECT_DOUBLE_EQ(440, number);
  ASSERT_EQ(noErr, TBCopyControlAccessibleName(knob, &text));
  EXPECT_EQ("Frequency", Text(text));
}

// A slider dragged with Shift moves a tenth as far as the pointer; every change the user makes
// is one value-changed event.
TEST_F(ParameterControlsTest, ASliderDraggedWithShiftMovesFinely) {
  Rect r{100, 20, 124, 220};  // 200 pixels for 1000 positions
  ControlRef slider = nullptr;
  ASSERT_EQ(noErr, CreateSliderControl(window, &r, 500, 0, 1000, kControlSliderHorizontal, 0, true, nullptr, &slider));
  // 0 to 100 over 1000 positions makes one position worth 0.1 %.
  TBControlParameter level{sizeof(TBControlParameter), "Level", "%",     0,      100, 50,
                           kTBValueCurveLinear,        1,       nullptr, nullptr};
  ASSERT_EQ(noErr, TBSetControlParameter(slider, &level));
  ShowWindow(window);
  TBProcessEvents(20);
  ValueChanges changes;
  // Counting begins after the parameter is set, so changes from the setup are not mistaken for the
  // user's.
  Count(slider, &changes);
  const float before = Value(slider);
  // The points are local to the slider: x 100 is the middle of its 200 pixels, y 12 the middle of
  // its 24. At 5 positions a pixel, 40 pixels make 200 positions, and Shift leaves a tenth, 20.
  // The tolerance of 0.11 allows for one position of rounding.
  ASSERT_EQ(noErr, TBDragControl(slider, 100, 12, 140, 12, true));  // 40 pixels: 200 positions unshifted
  EXPECT_NEAR(Value(slider) - before, 2.0, 0.11) << "20 positions, 2 %";
  EXPECT_GT(changes.count, 0);
  // The drag has moved the value by about 2, so the double click has to bring it back to the
  // parameter's default of 50.
  ASSERT_EQ(noErr, TBDoubleClickControl(slider));
  EXPECT_FLOAT_EQ(Value(slider), 50);
}

TEST_F(ParameterControlsTest, PicturesKeepTheirDataAndRefuseOthers) {
  Rect r{20, 20, 120, 220};
  const TBEnvelopeShape shape{0.01f, 0.2f, 0.5f, 0.3f, 0.001f, 10};
  ControlRef graph = nullptr;
  ASSERT_EQ(noErr, TBCreateEnvelopeGraphControl(window, &r, &shape, &graph));
  TBEnvelopeShape got{};
  Size size = 0;
  ASSERT_EQ(noErr, GetControlData(graph, 0, kTBEnvelopeShapeTag, sizeof got, &got, &size));
  EXPECT_EQ(size, static_cast<Size>(sizeof got));
  EXPECT_FLOAT_EQ(got.decay, 0.2f);
  const TBFilterResponse response{1000, 0.5f, 4, 0};
  // A tag the control does not know is errDataNotSupported even when the size fits its structure;
  // a known tag with too few bytes is paramErr, for setting and getting alike.
  EXPECT_EQ(errDataNotSupported, SetControlData(graph, 0, kTBFilterResponseTag, sizeof response, &response));
  EXPECT_EQ(paramErr, SetControlData(graph, 0, kTBEnvelopeShapeTag, 4, &shape));
  EXPECT_EQ(paramErr, GetControlData(graph, 0, kTBEnvelopeShapeTag, 4, &got, nullptr));
  ControlRef text = nullptr;
  ASSERT_EQ(noErr, CreateStaticTextControl(window, &r, CFSTR("x"), nullptr, &text));
  EXPECT_EQ(errDataNotSupported, GetControlData(text, 0, kTBEnvelopeShapeTag, sizeof got, &got, nullptr));

  ControlRef curve = nullptr, wave = nullptr;
  ASSERT_EQ(noErr, TBCreateFilterCurveControl(window, &r, &response, &curve));
  const TBWaveShape saw{kTBWaveSaw, 0.5f, 0};
  ASSERT_EQ(noErr, TBCreateWaveShapeControl(window, &r, &saw, &wave));
  const TBWaveShape lfo{kTBWaveSampleHold, 0.5f, 3};
  // The second shape differs from the first in wave and rate, so reading both back shows that the
  // data was replaced after creation.
  ASSERT_EQ(noErr, SetControlData(wave, 0, kTBWaveShapeTag, sizeof lfo, &lfo));
  TBWaveShape gotWave{};
  ASSERT_EQ(noErr, GetControlData(wave, 0, kTBWaveShapeTag, sizeof gotWave, &gotWave, nullptr));
  EXPECT_EQ(gotWave.wave, kTBWaveSampleHold);
  EXPECT_FLOAT_EQ(gotWave.rate, 3);
}

TEST_F(ParameterControlsTest, ATextFieldTellsOfEveryEdit) {
  Rect r{20, 20, 46, 220};
  ControlRef field = nullptr;
  ASSERT_EQ(noErr, CreateEditUnicodeTextControl(window, &r, CFSTR("a"), false, nullptr, &field));
  const CFStringRef hint = CFSTR("Search");
  // The data is the string reference itself, hence the address of the variable and the size of a
  // reference, not of the characters.
  EXPECT_EQ(noErr, SetControlData(field, 0, kControlEditTextPlaceholderTag, sizeof hint, &hint));
  ValueChanges changes;
  Count(field, &changes);
  ShowWindow(window);
  ASSERT_EQ(noErr, TBFocusControl(field));
  // End puts the caret behind the "a", so typing gives "abc" wherever focusing had left it. The
  // two characters are two edits and so two events.
  ASSERT_EQ(noErr, TBPressKeys(window, "End"));
  ASSERT_EQ(noErr, TBTypeText(window, "bc"));
  EXPECT_EQ(changes.count, 2);
  CFStringRef text = nullptr;
  ASSERT_EQ(noErr, CopyControlTitleAsCFString(field, &text));
  EXPECT_EQ("abc", Text(text));
  ASSERT_EQ(noErr, SetControlTitleWithCFString(field, CFSTR("set")));
  EXPECT_EQ(changes.count, 2) << "the program's change sends nothing";
}

// What is embedded in a scroll view lies where it was put while the view is at its top; the
// content reaches its lowest control, and focusing a control brings it into sight.
TEST_F(ParameterControlsTest, AScrollViewShowsWhatLiesBelowWhenItIsFocused) {
  Rect area{20, 20, 120, 220};
  ControlRef scroll = nullptr;
  ASSERT_EQ(noErr, TBCreateScrollViewControl(window, &area, &scroll));
  ControlRef knobs[2] = {};
  // The first knob lies inside the view, which spans 20 to 120 from top to bottom; the second
  // begins 280 pixels below its lower edge and can be seen only after scrolling.
  const Rect places[2] = {{30, 30, 70, 70}, {400, 30, 440, 70}};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(noErr, CreateKnobControl(window, &places[i], 0, 0, 10, &knobs[i]));
    // The knob is made in the window first and then moved into the view. Its bounds stay in the
    // window's coordinates, as the checks of 400 and 30 below show.
    ASSERT_EQ(noErr, EmbedControl(knobs[i], scroll));
  }
  Rect b{};
  GetControlBounds(knobs[1], &b);
  EXPECT_EQ(b.top, 400);
  EXPECT_EQ(b.left, 30);
  ShowWindow(window);
  TBProcessEvents(20);
  ASSERT_EQ(noErr, TBFocusControl(knobs[1]));
  TBProcessEvents(20);
  GetControlBounds(knobs[1], &b);
  // The bounds move with the scrolling. To fit the knob of 400 to 440 between 20 and 120, the
  // content must have moved up by at least 320 and at most 380 pixels.
  EXPECT_LE(b.bottom, area.bottom) << "scrolled into sight";
  EXPECT_GE(b.top, area.top);
}

}  // namespace
