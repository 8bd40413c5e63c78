// The instrument's panel: its header, the rows of group boxes and the advanced section.
#include "PolysynthView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "PolysynthUnit.h"
#include "dsp/Parameters.h"

namespace polysynth {
namespace {

constexpr SInt16 kMargin = 12;
constexpr SInt16 kGap = 10;
constexpr SInt16 kCell = 72;        // width of a knob's column
constexpr SInt16 kPopupCell = 112;  // width of a pop-up's column
constexpr SInt16 kSlopeCell = 176;  // the filter's slope, with the filter's curve beneath
constexpr SInt16 kGraphCell = 204;  // an envelope graph
// Items start 26 below the box's top, so a picture under a pop-up runs from 84 to 126 and stays
// inside the 140.
constexpr SInt16 kGroupHeight = 140;
// Enough for knobs without pictures: the read-out ends at 26 + 19 + 50 + 3 + 16 = 114. A column
// with a picture would not fit.
constexpr SInt16 kAdvancedGroupHeight = 116;
constexpr SInt16 kHeaderHeight = 52;
constexpr SInt16 kKnob = 50;
// Positions of a continuous knob, whatever the parameter's range; the range and curve are given to
// the control by TBSetControlParameter.
constexpr SInt32 kKnobSteps = 1000;
constexpr SInt32 kEnvelopeGraph = -1;  // Item::param of an envelope graph's column

PolysynthView* Self(void* self) { return static_cast<PolysynthView*>(self); }

// These take whole values only, so their knobs get one position for each value instead of
// kKnobSteps.
bool IsStepped(uint32_t param) { return param == kOsc1Octave || param == kOsc2Semitones || param == kVoices; }

SInt16 ItemWidth(uint32_t param, SInt32 picture) {
  // Tested before Spec is asked, because a graph's column has no parameter of its own and -1 is no
  // valid index.
  if (static_cast<SInt32>(param) == kEnvelopeGraph) return kGraphCell;
  // Decided by the picture before the unit is looked at, so that the curve gets more room than a
  // plain pop-up column.
  if (picture == PolysynthView::kFilterCurvePicture) return kSlopeCell;
  return Spec(param).unit == ParamUnit::Indexed ? kPopupCell : kCell;
}

void SetID(ControlRef control, OSType signature, SInt32 id) {
  const ControlID controlID{signature, id};
  SetControlID(control, &controlID);
}

// The parameter's number itself travels in the callback's pointer, so there is no object that has
// to outlive the control.
void ValueText(void* param, Float32 value, char* buffer, UInt32 size) {
  FormatValue(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(param)), value, buffer, static_cast<int>(size));
}

// A wave without a case is drawn as a pulse, the shape for which the pulse width given along with
// it matters.
UInt32 ToolboxWave(int wave) {
  switch (wave) {
    case kWaveSine:
      return kTBWaveSine;
    case kWaveTriangle:
      return kTBWaveTriangle;
    case kWaveSaw:
      return kTBWaveSaw;
    case kWaveSquare:
      return kTBWaveSquare;
    default:
      return kTBWavePulse;
  }
}

// Kept apart from ToolboxWave because the LFO numbers its waves on its own and has a falling saw;
// what has no case is drawn as sample and hold.
UInt32 ToolboxLfoWave(int wave) {
  switch (wave) {
    case kLfoSine:
      return kTBWaveSine;
    case kLfoTriangle:
      return kTBWaveTriangle;
    case kLfoSawDown:
      return kTBWaveSawDown;
    case kLfoSquare:
      return kTBWaveSquare;
    default:
      return kTBWaveSampleHold;
  }
}

}  // namespace

// Called here, while the object is still a PolysynthView, so that the button's handler and the
// preset menu are gone before the base class is destroyed.
PolysynthView::~PolysynthView() { Clear(); }

// The handler goes first, as it carries this object as its user data. Each pointer is set to null,
// so a second call, such as the destructor's, does not release anything twice. Emptying
// mUserPreset lets a newly built menu be compared from scratch.
void PolysynthView::Clear() {
  if (mButtonHandler) RemoveEventHandler(mButtonHandler);
  mButtonHandler = nullptr;
  TBParameterView::Clear();
  if (mPresetMenu) DisposeMenu(mPresetMenu);
  mPresetMenu = nullptr;
  mPresetPopup = nullptr;
  mUserPreset.clear();
  mAdvancedGroup = mAdvancedButton = nullptr;
}

// Null when the box cannot be made; Row then puts the columns straight into the container.
ControlRef PolysynthView::Group(const char* title, Rect bounds, ControlRef container) {
  ControlRef group = nullptr;
  CFStringRef t = CFStringCreateWithCString(nullptr, title, kCFStringEncodingUTF8);
  CreateGroupBoxControl(mWindow, &bounds, t, true, &group);
  if (t) CFRelease(t);
  if (group) EmbedControl(group, container);
  return group;
}

// When out is given it receives the control, or null when none could be made, so the caller can
// test it.
void PolysynthView::Text(const char* text, Rect bounds, ControlRef container, SInt16 size, bool isBold, SInt16 just,
                         ControlRef* out) {
  // The flags name size, justification and face only; font and colours stay those of the window's
  // theme.
  ControlFontStyleRec style{static_cast<SInt16>(kControlUseSizeMask | kControlUseJustMask | kControlUseFaceMask), size,
                            static_cast<SInt16>(isBold ? bold : 0), just};
  CFStringRef t = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
  ControlRef control = nullptr;
  CreateStaticTextControl(mWindow, &bounds, t, &style, &control);
  if (t) CFRelease(t);
  if (control) EmbedControl(control, container);
  if (out) *out = control;
}

// A column: the label, the knob (or pop-up, with its picture beneath) and, for knobs, the value
// read-out beneath; or an envelope's graph.
void PolysynthView::AddItem(const Item& item, const char* group, SInt16 left, SInt16 top, ControlRef container) {
  const SInt16 width = ItemWidth(item.param, item.picture);
  // The name told to accessibility and to the control: "Filter" and "Cutoff" make "Filter Cutoff".
  // An item brings its own name where that would read badly, as "Mixer Sub" would.
  std::string name = item.name ? item.name : std::string(group) + " " + item.label;
  if (static_cast<SInt32>(item.param) == kEnvelopeGraph) {
    // The four stages are consecutive parameters in the order attack, decay, sustain, release, so
    // the first one is enough to find the others.
    const uint32_t first = item.picture == kFilterEnvelopePicture ? kFilterAttack : kAmpAttack;
    AddPicture(item.picture, Bounds(left + 4, top + 2, width - 8, kGroupHeight - 40), container, name.c_str());
    // AddPicture stores the control it made in mPictures; it is taken from there because this
    // picture can also be dragged and so needs a binding.
    ControlRef graph = mPictures[item.picture];
    if (!graph) return;
    auto binding = std::make_unique<PanelControl>();
    binding->param = first;  // the base follows the attack; the pictures follow all four
    binding->firstParam = first;
    binding->kind = Kind::Envelope;
    binding->control = graph;
    Bind(std::move(binding));
    return;
  }
  const ParamSpec& spec = Spec(item.param);
  auto binding = std::make_unique<PanelControl>();
  binding->param = item.param;
  Text(item.label, Bounds(left, top, width, 16), container, 9, true, teCenter);
  if (spec.unit == ParamUnit::Indexed) {
    binding->kind = Kind::Popup;
    MenuRef menu = nullptr;
    CreateNewMenu(static_cast<MenuID>(200 + item.param), 0, &menu);
    // Item i + 1 stands for value i, which ShowValue and UserChanged rely on. The parameter
    // therefore has to start at 0 and have maxValue + 1 names.
    for (int i = 0; i <= static_cast<int>(spec.maxValue); ++i) {
      CFStringRef valueName = CFStringCreateWithCString(nullptr, spec.valueNames[i], kCFStringEncodingUTF8);
      AppendMenuItemTextWithCFString(menu, valueName, 0, 0, nullptr);
      if (valueName) CFRelease(valueName);
    }
    // Limited to 100 so that the wide slope column does not stretch its pop-up: there it is
    // min(164, 100), set in by (176 - 100) / 2 = 38.
    const SInt16 popupWidth = std::min<SInt16>(width - 12, kPopupCell - 12);
    Rect r = Bounds(left + (width - popupWidth) / 2, top + 24, popupWidth, 28);
    CreatePopupButtonControl(mWindow, &r, nullptr, menu, &binding->control);
    DisposeMenu(menu);  // the pop-up button holds its own reference
    if (item.picture)
      AddPicture(item.picture, Bounds(left + 6, top + 58, width - 12, kGroupHeight - 40 - 58), container,
                 (name + " picture").c_str());
  } else {
    // A stepper runs over the parameter's own whole values, a knob from 0 to 1000.
    binding->kind = IsStepped(item.param) ? Kind::Stepper : Kind::Knob;
    const SInt32 minimum = binding->kind == Kind::Stepper ? static_cast<SInt32>(spec.minValue) : 0;
    const SInt32 maximum = binding->kind == Kind::Stepper ? static_cast<SInt32>(spec.maxValue) : kKnobSteps;
    Rect r = Bounds(left + (width - kKnob) / 2, top + 19, kKnob, kKnob);
    CreateKnobControl(mWindow, &r, minimum, minimum, maximum, &binding->control);
    // Made empty; ShowReadout fills it in once there is a value.
    Text("", Bounds(left, top + 19 + kKnob + 3, width, 16), container, 9, false, teCenter, &binding->readout);
  }
  // Without a control the binding is dropped here and only the label remains.
  if (!binding->control) return;
  EmbedControl(binding->control, container);
  // One is added so that parameter 0 does not get ID 0. The read-out has the same number under its
  // own signature, which lets the two be matched.
  SetID(binding->control, kControlSignature, static_cast<SInt32>(item.param) + 1);
  if (binding->readout) SetID(binding->readout, kReadoutSignature, static_cast<SInt32>(item.param) + 1);
  const TBControlParameter parameter{sizeof(TBControlParameter),
                                     name.c_str(),
                                     UnitName(item.param),
                                     spec.minValue,
                                     spec.maxValue,
                                     spec.defaultValue,
                                     spec.logarithmic ? kTBValueCurveLogarithmic : kTBValueCurveLinear,
                                     item.param,
                                     &ValueText,
                                     reinterpret_cast<void*>(static_cast<uintptr_t>(item.param))};
  TBSetControlParameter(binding->control, &parameter);
  Bind(std::move(binding));
}

// The shapes given at creation only fill the control until UpdatePictures sends the real values,
// which mPicturesStale asks for at the end. An unknown picture number, or a control that cannot be
// made, adds nothing.
void PolysynthView::AddPicture(SInt32 picture, Rect bounds, ControlRef container, const char* name) {
  ControlRef control = nullptr;
  switch (picture) {
    case kOsc1WavePicture:
    case kOsc2WavePicture:
    case kLfoPicture: {
      const TBWaveShape shape{kTBWaveSaw, 0.5f, 0};
      TBCreateWaveShapeControl(mWindow, &bounds, &shape, &control);
      break;
    }
    case kFilterCurvePicture: {
      const TBFilterResponse response{1000, 0, 2, 0};
      TBCreateFilterCurveControl(mWindow, &bounds, &response, &control);
      break;
    }
    case kFilterEnvelopePicture:
    case kAmpEnvelopePicture: {
      // Both graphs start with the amp envelope's time range; UpdatePictures then gives each the
      // range of its own attack.
      const TBEnvelopeShape shape{0.01f, 0.3f, 0.5f, 0.5f, Spec(kAmpAttack).minValue, Spec(kAmpAttack).maxValue};
      TBCreateEnvelopeGraphControl(mWindow, &bounds, &shape, &control);
      break;
    }
    default:
      return;
  }
  if (!control) return;
  EmbedControl(control, container);
  // The picture's number is both its control ID and its index in mPictures.
  SetID(control, kPictureSignature, picture);
  CFStringRef accessible = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
  if (accessible) {
    TBSetControlAccessibleName(control, accessible);
    CFRelease(accessible);
  }
  mPictures[picture] = control;
  mPicturesStale = true;
}

// The parameter's default is put in first and stands when the unit gives no value.
float PolysynthView::Value(uint32_t param) const {
  float value = Spec(param).defaultValue;
  AudioUnitGetParameter(mUnit, param, kAudioUnitScope_Global, 0, &value);
  return value;
}

// Draws every picture from the parameters (and the filter envelope's level now).
void PolysynthView::UpdatePictures() {
  mPicturesStale = false;
  // The size sent is that of the structure passed, so its type has to be the one the tag stands
  // for. Pictures that were not made are skipped.
  auto set = [](ControlRef control, ResType tag, const auto& data) {
    if (control) SetControlData(control, 0, tag, sizeof data, &data);
  };
  set(mPictures[kOsc1WavePicture], kTBWaveShapeTag,
      TBWaveShape{ToolboxWave(static_cast<int>(Value(kOsc1Wave))), Value(kOsc1PulseWidth) / 100.0f, 0});
  set(mPictures[kOsc2WavePicture], kTBWaveShapeTag,
      TBWaveShape{ToolboxWave(static_cast<int>(Value(kOsc2Wave))), Value(kOsc2PulseWidth) / 100.0f, 0});
  set(mPictures[kLfoPicture], kTBWaveShapeTag,
      TBWaveShape{ToolboxLfoWave(static_cast<int>(Value(kLfoWave))), 0.5f, Value(kLfoRate)});
  // The live curve is the cutoff moved by the envelope: 1000 Hz raised 1.5 octaves is about 2828
  // Hz, while 12000 Hz raised by 1 stops at 20000. With no note playing it is 0.
  const float cutoff = Value(kFilterCutoff);
  const float live =
      std::isnan(mEnvelopeOctaves) ? 0.0f : std::clamp(cutoff * std::exp2(mEnvelopeOctaves), 20.0f, 20000.0f);
  set(mPictures[kFilterCurvePicture], kTBFilterResponseTag,
      TBFilterResponse{cutoff, Value(kFilterResonance) / 100.0f, Value(kFilterSlope) >= 0.5f ? 4u : 2u, live});
  for (SInt32 picture : {kFilterEnvelopePicture, kAmpEnvelopePicture}) {
    // Sustain, the third stage, is a percentage in the unit and a fraction in the graph; the other
    // three pass unchanged.
    const uint32_t first = picture == kFilterEnvelopePicture ? kFilterAttack : kAmpAttack;
    set(mPictures[picture], kTBEnvelopeShapeTag,
        TBEnvelopeShape{Value(first), Value(first + 1), Value(first + 2) / 100.0f, Value(first + 3),
                        Spec(first).minValue, Spec(first).maxValue});
  }
}

// Each refresh: the filter envelope's level while notes play (one property read), and the
// pictures when a parameter they show has changed.
bool PolysynthView::Poll() {
  Float32 octaves = NAN;
  UInt32 size = sizeof octaves;
  // A failed read counts as no note playing, so the live curve goes away instead of standing
  // still.
  if (AudioUnitGetProperty(mUnit, PolysynthUnit::kFilterEnvelopeProperty, kAudioUnitScope_Global, 0, &octaves, &size) !=
      noErr)
    octaves = NAN;
  // Comparisons with NaN are false, so a note starting or ending counts as moved, and the first
  // test keeps NaN after NaN from doing so. The comparison is with the last value drawn, so slow
  // drift adds up: 0.003 is passed over, 0.006 redraws.
  const bool moved =
      !(std::isnan(octaves) && std::isnan(mEnvelopeOctaves)) && !(std::fabs(octaves - mEnvelopeOctaves) < 0.005f);
  if (moved) {
    mEnvelopeOctaves = octaves;
    mPicturesStale = true;
  }
  if (mPicturesStale) UpdatePictures();
  // FollowUserPreset stands first because || would skip it whenever the envelope moved, and the
  // pop-up would lag behind while notes play.
  return FollowUserPreset() || moved;
}

// Keeps the name of a user preset as a last, disabled item under the factory presets. Returns true
// when the menu changed, false when the name is the one already there.
bool PolysynthView::FollowUserPreset() {
  if (!mPresetPopup || !mPresetMenu) return false;
  AUPreset present{-1, nullptr};
  UInt32 size = sizeof present;
  std::string name;
  if (AudioUnitGetProperty(mUnit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &present, &size) ==
      noErr) {
    char text[1024] = "";
    // Only a negative number marks a user preset; for a factory preset the name stays empty, which
    // removes the extra items.
    if (present.presetNumber < 0 && present.presetName)
      CFStringGetCString(present.presetName, text, sizeof text, kCFStringEncodingUTF8);
    // The property hands over a reference to the name, so it is released for factory presets too.
    if (present.presetName) CFRelease(present.presetName);
    name = text;
  }
  if (name == mUserPreset) return false;
  // Whatever lies beyond the factory presets is the separator and the old name. Deleting from the
  // end leaves the factory items' numbers as they are.
  const UInt16 factoryItems = static_cast<UInt16>(kPresetCount);
  while (CountMenuItems(mPresetMenu) > factoryItems) DeleteMenuItem(mPresetMenu, CountMenuItems(mPresetMenu));
  if (!name.empty()) {
    // Not to be chosen: it is the sound there now, and a factory preset is what the pop-up chooses.
    AppendMenuItemTextWithCFString(mPresetMenu, CFSTR("-"), kMenuItemAttrSeparator, 0, nullptr);
    CFStringRef item = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
    if (item) {
      AppendMenuItemTextWithCFString(mPresetMenu, item, kMenuItemAttrDisabled, 0, nullptr);
      CFRelease(item);
    }
  }
  // Set before PresetItem is called, which looks at it to decide between the added item and a
  // factory one.
  mUserPreset = name;
  SetControl32BitValue(mPresetPopup, PresetItem(Value(kPreset)));
  return true;
}

// With a user preset the last item is the one to show: after 8 factory presets the separator is
// item 9 and the name item 10. Otherwise preset 0 is item 1.
SInt32 PolysynthView::PresetItem(float preset) const {
  if (!mUserPreset.empty() && mPresetMenu) return CountMenuItems(mPresetMenu);
  return static_cast<SInt32>(std::lround(preset)) + 1;
}

// Lays out a row of group boxes across the panel; spare width is shared between the groups
// and their columns centred in them.
void PolysynthView::Row(SInt16 top, const std::vector<std::pair<const char*, std::vector<Item>>>& groups,
                        ControlRef container, std::vector<ControlRef>* outGroups, SInt16 height) {
  const int inner = kWidth - 2 * kMargin - kGap * static_cast<int>(groups.size() - 1);
  int natural = 0;
  std::vector<int> widths;
  for (const auto& [title, items] : groups) {
    // 12 of padding on each side of the columns; the 12 added to cx below is the left one.
    int w = 24;
    for (const Item& item : items) w += ItemWidth(item.param, item.picture);
    widths.push_back(w);
    natural += w;
  }
  const int spare = inner - natural;
  int x = static_cast<int>(mOrigin.x) + kMargin;
  const int y = static_cast<int>(mOrigin.y) + top;
  for (size_t g = 0; g < groups.size(); ++g) {
    // Spare width is shared in proportion: boxes of 300 and 100 with 40 to spare get 30 and 10
    // more. The product comes before the division, as the integer quotient alone would be 0.
    const int w = widths[g] + spare * widths[g] / natural;
    ControlRef box = Group(groups[g].first, Bounds(x, y, w, height > 0 ? height : kGroupHeight), container);
    if (outGroups) outGroups->push_back(box);
    // Half of the box's extra width goes to the left of the columns: a box widened from 300 to 330
    // starts them at 15 + 12 = 27.
    int cx = x + (w - widths[g]) / 2 + 12;
    for (const Item& item : groups[g].second) {
      AddItem(item, groups[g].first, static_cast<SInt16>(cx), static_cast<SInt16>(y + 26), box ? box : container);
      cx += ItemWidth(item.param, item.picture);
    }
    x += w + kGap;
  }
}

// Builds the panel from the top down: pane, header, three rows that stay in view and the advanced
// row, which starts hidden. A failure in Begin or CreatePane ends it with that status, while a
// single control that cannot be made is left out and the rest goes on.
OSStatus PolysynthView::Create(AudioUnit unit, WindowRef window, ControlRef parent, const Float32Point* location,
                               ControlRef* outControl) {
  if (OSStatus status = Begin(unit, window, outControl); status != noErr) return status;
  if (location) mOrigin = *location;
  const int ox = static_cast<int>(mOrigin.x), oy = static_cast<int>(mOrigin.y);
  if (OSStatus status = CreatePane(Bounds(ox, oy, kWidth, kBaseHeight), parent); status != noErr) return status;

  Text("KORVANI  POLYSYNTH", Bounds(ox + kMargin + 2, oy + 12, 330, 28), mPane, 18, true, teFlushLeft);
  Text("polyphonic virtual analog", Bounds(ox + kMargin + 320, oy + 20, 200, 18), mPane, 10, false, teFlushLeft);
  Text("Preset", Bounds(ox + kWidth - 430, oy + 18, 60, 18), mPane, 10, true, teFlushRight);
  {
    auto preset = std::make_unique<PanelControl>();
    preset->param = kPreset;
    preset->kind = Kind::Popup;
    // This menu is kept, unlike those in AddItem, because FollowUserPreset goes on adding and
    // deleting items; Clear disposes of it.
    CreateNewMenu(200, 0, &mPresetMenu);
    for (int i = 0; i < kPresetCount; ++i) {
      CFStringRef name = CFStringCreateWithCString(nullptr, PresetNames()[i], kCFStringEncodingUTF8);
      AppendMenuItemTextWithCFString(mPresetMenu, name, 0, 0, nullptr);
      if (name) CFRelease(name);
    }
    Rect r = Bounds(ox + kWidth - 362, oy + 12, 190, 28);
    CreatePopupButtonControl(window, &r, nullptr, mPresetMenu, &preset->control);
    // Noted before the binding is moved into Bind, after which preset no longer points to it.
    mPresetPopup = preset->control;
    if (preset->control) {
      EmbedControl(preset->control, mPane);
      SetID(preset->control, kControlSignature, kPreset + 1);
      const ParamSpec& spec = Spec(kPreset);
      const TBControlParameter parameter{sizeof(TBControlParameter),
                                         "Preset",
                                         "",
                                         spec.minValue,
                                         spec.maxValue,
                                         spec.defaultValue,
                                         kTBValueCurveLinear,
                                         kPreset,
                                         &ValueText,
                                         reinterpret_cast<void*>(static_cast<uintptr_t>(kPreset))};
      TBSetControlParameter(preset->control, &parameter);
      Bind(std::move(preset));
      // Shows a user preset that the unit already has when the view opens, without waiting for the
      // first Poll.
      FollowUserPreset();
    }
  }
  Rect buttonBounds = Bounds(ox + kWidth - kMargin - 148, oy + 12, 148, 28);
  CreatePushButtonControl(window, &buttonBounds, CFSTR("Show Advanced"), &mAdvancedButton);
  if (mAdvancedButton) {
    EmbedControl(mAdvancedButton, mPane);
    SetID(mAdvancedButton, kControlSignature, kAdvancedButtonID);
    // The handler gets this object as its user data, so its reference is kept for Clear to remove
    // it.
    InstallEventHandler(GetControlEventTarget(mAdvancedButton), NewEventHandlerUPP(OnAdvancedButton), 1, &kValueChanged,
                        this, &mButtonHandler);
  }

  // A box and the gap below it make 150, so the rows start at 52, 202, 352 and 502.
  const SInt16 row = kGroupHeight + kGap;
  const uint32_t graph = static_cast<uint32_t>(kEnvelopeGraph);
  // Each item is a parameter, its label, then optionally a full name and a picture. A null name
  // still gets the one put together from group and label.
  Row(kHeaderHeight,
      {{"Oscillator 1",
        {{kOsc1Wave, "Wave", nullptr, kOsc1WavePicture},
         {kOsc1Octave, "Octave"},
         {kOsc1PulseWidth, "Width", "Oscillator 1 Pulse Width"},
         {kOsc1Level, "Level"}}},
       {"Oscillator 2",
        {{kOsc2Wave, "Wave", nullptr, kOsc2WavePicture},
         {kOsc2Semitones, "Semitones"},
         {kOsc2Fine, "Fine", "Oscillator 2 Fine Tune"},
         {kOsc2PulseWidth, "Width", "Oscillator 2 Pulse Width"},
         {kOsc2Level, "Level"}}},
       {"Mixer", {{kSubLevel, "Sub", "Sub Oscillator Level"}, {kNoiseLevel, "Noise", "Noise Level"}}}},
      mPane);
  Row(kHeaderHeight + row,
      {{"Filter",
        {{kFilterCutoff, "Cutoff"},
         {kFilterResonance, "Resonance"},
         {kFilterEnvAmount, "Env Amt", "Filter Envelope Amount"},
         {kFilterKeyTrack, "Key Track", "Filter Key Tracking"},
         {kFilterSlope, "Slope", nullptr, kFilterCurvePicture}}},
       {"LFO",
        {{kLfoWave, "Wave", nullptr, kLfoPicture},
         {kLfoRate, "Rate"},
         {kLfoPitch, "Pitch", "LFO to Pitch"},
         {kLfoFilter, "Filter", "LFO to Filter"}}},
       {"Output", {{kVolume, "Volume"}, {kSpread, "Spread", "Stereo Spread"}}}},
      mPane);
  // The graph columns have an empty label because AddItem returns before it would draw one; their
  // name is used for accessibility.
  Row(kHeaderHeight + 2 * row,
      {{"Filter Envelope",
        {{kFilterAttack, "Attack"},
         {kFilterDecay, "Decay"},
         {kFilterSustain, "Sustain"},
         {kFilterRelease, "Release"},
         {graph, "", "Filter Envelope Graph", kFilterEnvelopePicture}}},
       {"Amp Envelope",
        {{kAmpAttack, "Attack"},
         {kAmpDecay, "Decay"},
         {kAmpSustain, "Sustain"},
         {kAmpRelease, "Release"},
         {graph, "", "Amp Envelope Graph", kAmpEnvelopePicture}}}},
      mPane);
  std::vector<ControlRef> advanced;
  // The box is handed back so that the whole row can be shown or hidden through it, since its
  // columns are embedded in it.
  Row(kHeaderHeight + 3 * row,
      {{"Advanced",
        {{kFilterVelocity, "Filter Vel", "Filter Velocity"},
         {kAmpVelocity, "Amp Vel", "Amp Velocity"},
         {kLfoPulseWidth, "PW Mod", "LFO to Pulse Width"},
         {kWheelVibrato, "Wheel Vib", "Mod Wheel Vibrato"},
         {kPressureFilter, "Pressure", "Pressure to Filter"},
         {kVoices, "Voices", "Voices"},
         {kTune, "Tune", "Tune"}}}},
      mPane, &advanced, kAdvancedGroupHeight);
  mAdvancedGroup = advanced.empty() ? nullptr : advanced.front();
  if (mAdvancedGroup) {
    SetID(mAdvancedGroup, kControlSignature, kAdvancedGroupID);
    HideControl(mAdvancedGroup);
  }
  SetID(mPane, kControlSignature, kPaneID);
  // Draws the pictures with the unit's values now, in place of the shapes they were created with.
  UpdatePictures();
  // Matches the row just hidden and the pane's base height, and it stays so when the unit cannot
  // be asked.
  mAdvanced = false;
  // The unit remembers the row, so a view made again (or for a unit given a saved state) matches.
  UInt32 shown = 0, size = sizeof shown;
  if (AudioUnitGetProperty(mUnit, PolysynthUnit::kAdvancedShownProperty, kAudioUnitScope_Global, 0, &shown, &size) ==
          noErr &&
      shown)
    SetAdvancedShown(true);

  return Finish(outControl);
}

// Shows or hides the row and resizes the pane to match. The choice is also written to the unit,
// where CopyState saves it and the next view's Create reads it.
void PolysynthView::SetAdvancedShown(bool shown) {
  if (!mPane) return;
  mAdvanced = shown;
  const UInt32 value = shown ? 1 : 0;
  AudioUnitSetProperty(mUnit, PolysynthUnit::kAdvancedShownProperty, kAudioUnitScope_Global, 0, &value, sizeof value);
  if (mAdvancedGroup) {
    if (shown)
      ShowControl(mAdvancedGroup);
    else
      HideControl(mAdvancedGroup);
  }
  if (mAdvancedButton)
    SetControlTitleWithCFString(mAdvancedButton, shown ? CFSTR("Hide Advanced") : CFSTR("Show Advanced"));
  Rect bounds;
  GetControlBounds(mPane, &bounds);
  // Only the bottom edge moves, so the controls above the advanced row keep their places.
  bounds.bottom = static_cast<SInt16>(bounds.top + (shown ? kAdvancedHeight : kBaseHeight));
  SetControlBounds(mPane, &bounds);  // the editor window follows through kEventControlBoundsChanged
}

// Pop-ups and graphs have no read-out and are passed over.
void PolysynthView::ShowReadout(const PanelControl& c, float value) {
  if (!c.readout) return;
  char text[48];
  FormatValue(c.param, value, text, sizeof text);
  SetText(c.readout, text);
}

void PolysynthView::ShowValue(Binding& binding, float value) {
  const PanelControl& c = static_cast<const PanelControl&>(binding);
  // Only marks the pictures, so that many values arriving together cost one drawing at the next
  // Poll.
  mPicturesStale = true;
  switch (c.kind) {
    case Kind::Popup:
      // Menu items count from 1, so value 0 is item 1. The preset goes through PresetItem so that
      // a user preset's name stays selected.
      SetControl32BitValue(c.control,
                           c.param == kPreset ? PresetItem(value) : static_cast<SInt32>(std::lround(value)) + 1);
      break;
    case Kind::Stepper:
    case Kind::Knob:
      TBSetControlParameterValue(c.control, value);
      break;
    case Kind::Envelope:
      return;  // drawn with the other pictures
  }
  ShowReadout(c, value);
}

// Takes what the user set on a control to the unit, then brings the panel into line with the value
// really used. A graph can change up to four parameters at once, any other control just its own.
void PolysynthView::UserChanged(Binding& binding) {
  PanelControl& b = static_cast<PanelControl&>(binding);
  if (b.kind == Kind::Envelope) {
    // A point of the graph was dragged: the stages it moved take their new values.
    TBEnvelopeShape shape{};
    if (GetControlData(b.control, 0, kTBEnvelopeShapeTag, sizeof shape, &shape, nullptr) != noErr) return;
    // Back to the parameters' units: a sustain of 0.5 in the graph is 50 percent. The order has to
    // follow the four consecutive parameters.
    const float values[4] = {shape.attack, shape.decay, shape.sustain * 100.0f, shape.release};
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t param = b.firstParam + i;
      const float value = ClampToRange(param, values[i]);
      // Stages the drag did not move are skipped, so listeners hear only of real changes.
      if (value == Value(param)) continue;
      AudioUnitSetParameter(mUnit, param, kAudioUnitScope_Global, 0, value, 0);
      // Told by parameter, because the binding itself stands for the attack alone.
      TellListener(param);
    }
    Refresh();  // the knobs and read-outs follow
    return;
  }
  float value = 0;
  switch (b.kind) {
    case Kind::Popup:
      // Undoes the menu's count from 1. The separator and the user preset's name cannot be chosen,
      // so the preset pop-up gives factory numbers only.
      value = static_cast<float>(GetControl32BitValue(b.control) - 1);
      break;
    case Kind::Stepper:
    case Kind::Knob:
      TBGetControlParameterValue(b.control, &value);
      break;
    case Kind::Envelope:
      break;
  }
  value = ClampToRange(b.param, value);
  AudioUnitSetParameter(mUnit, b.param, kAudioUnitScope_Global, 0, value, 0);
  TellListener(b);
  b.shown = value;
  ShowReadout(b, value);
  // Puts the knob where the clamped value belongs, in case it was turned to something else.
  if (b.kind == Kind::Knob || b.kind == Kind::Stepper) TBSetControlParameterValue(b.control, value);
  if (b.param == kPreset) Refresh();  // a preset changes every other control
  // Drawn at once, so the picture follows the hand instead of the next Poll.
  UpdatePictures();
}

OSStatus PolysynthView::OnAdvancedButton(EventHandlerCallRef, EventRef event, void* userData) {
  // Other events are declined, which lets the button's remaining handlers have them.
  if (GetEventClass(event) != kEventClassControl || GetEventKind(event) != kEventControlValueFieldChanged)
    return eventNotHandledErr;
  // Turns over the view's own flag, which SetAdvancedShown then updates together with the unit's.
  Self(userData)->SetAdvancedShown(!Self(userData)->mAdvanced);
  return noErr;
}

// The subtype and manufacturer come from PolysynthUnit, so this entry stays the one that its
// View() names.
const KvComponentEntry PolysynthView::kEntry = {
    kAudioUnitCarbonViewComponentType,
    PolysynthUnit::kViewSubtype,
    PolysynthUnit::kManufacturer,
    0,
    "Korvani: Polysynth Editor",
    kKvViewInterface,
    &PolysynthView::kInterface,
    &PolysynthView::Open<PolysynthView>,
    &PolysynthView::Close,
};

}  // namespace polysynth
