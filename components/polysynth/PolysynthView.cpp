// The instrument's panel: its header, the rows of group boxes and the advanced section.
#include "PolysynthView.h"

#include <cmath>
#include <memory>

#include "PolysynthUnit.h"
#include "dsp/Parameters.h"

namespace polysynth {
namespace {

constexpr SInt16 kMargin = 12;
constexpr SInt16 kGap = 10;
constexpr SInt16 kCell = 72;         // width of a knob's column
constexpr SInt16 kPopupCell = 112;   // width of a pop-up's column
constexpr SInt16 kGroupHeight = 116;
constexpr SInt16 kHeaderHeight = 52;
constexpr SInt32 kKnobSteps = 1000;

PolysynthView* Self(void* self) { return static_cast<PolysynthView*>(self); }

bool IsStepped(uint32_t param) { return param == kOsc1Octave || param == kOsc2Semitones || param == kVoices; }

// A knob turns evenly in what the ear hears: logarithmic parameters turn in ratios.
SInt32 ToKnob(uint32_t param, float value) {
  const ParamSpec& s = Spec(param);
  value = ClampToRange(param, value);
  const double t = s.logarithmic ? std::log(value / s.minValue) / std::log(s.maxValue / s.minValue)
                                 : (value - s.minValue) / (s.maxValue - s.minValue);
  return static_cast<SInt32>(std::lround(t * kKnobSteps));
}

float FromKnob(uint32_t param, SInt32 position) {
  const ParamSpec& s = Spec(param);
  const double t = static_cast<double>(position) / kKnobSteps;
  const double v = s.logarithmic ? s.minValue * std::pow(s.maxValue / s.minValue, t)
                                 : s.minValue + t * (s.maxValue - s.minValue);
  return ClampToRange(param, static_cast<float>(v));
}

SInt16 ItemWidth(uint32_t param) { return Spec(param).unit == ParamUnit::Indexed ? kPopupCell : kCell; }

void SetID(ControlRef control, OSType signature, SInt32 id) {
  const ControlID controlID{signature, id};
  SetControlID(control, &controlID);
}

}  // namespace

PolysynthView::~PolysynthView() { Clear(); }

void PolysynthView::Clear() {
  if (mButtonHandler) RemoveEventHandler(mButtonHandler);
  mButtonHandler = nullptr;
  TBParameterView::Clear();
  mAdvancedGroup = mAdvancedButton = nullptr;
}

ControlRef PolysynthView::Group(const char* title, Rect bounds, ControlRef container) {
  ControlRef group = nullptr;
  CFStringRef t = CFStringCreateWithCString(nullptr, title, kCFStringEncodingUTF8);
  CreateGroupBoxControl(mWindow, &bounds, t, true, &group);
  if (t) CFRelease(t);
  if (group) EmbedControl(group, container);
  return group;
}

void PolysynthView::Text(const char* text, Rect bounds, ControlRef container, SInt16 size, bool isBold, SInt16 just,
                         ControlRef* out) {
  ControlFontStyleRec style{static_cast<SInt16>(kControlUseSizeMask | kControlUseJustMask | kControlUseFaceMask),
                            size, static_cast<SInt16>(isBold ? bold : 0), just};
  CFStringRef t = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
  ControlRef control = nullptr;
  CreateStaticTextControl(mWindow, &bounds, t, &style, &control);
  if (t) CFRelease(t);
  if (control) EmbedControl(control, container);
  if (out) *out = control;
}

// A column: the label, the knob (or pop-up) and, for knobs, the value read-out beneath.
void PolysynthView::AddItem(const Item& item, SInt16 left, SInt16 top, ControlRef container) {
  const ParamSpec& spec = Spec(item.param);
  auto binding = std::make_unique<PanelControl>();
  binding->param = item.param;
  const SInt16 width = ItemWidth(item.param);
  Text(item.label, Bounds(left, top, width, 16), container, 9, true, teCenter);
  if (spec.unit == ParamUnit::Indexed) {
    binding->kind = Kind::Popup;
    MenuRef menu = nullptr;
    CreateNewMenu(static_cast<MenuID>(200 + item.param), 0, &menu);
    for (int i = 0; i <= static_cast<int>(spec.maxValue); ++i) {
      CFStringRef name = CFStringCreateWithCString(nullptr, spec.valueNames[i], kCFStringEncodingUTF8);
      AppendMenuItemTextWithCFString(menu, name, 0, 0, nullptr);
      if (name) CFRelease(name);
    }
    Rect r = Bounds(left + 6, top + 26, width - 12, 28);
    CreatePopupButtonControl(mWindow, &r, nullptr, menu, &binding->control);
  } else {
    binding->kind = IsStepped(item.param) ? Kind::Stepper : Kind::Knob;
    const SInt32 minimum = binding->kind == Kind::Stepper ? static_cast<SInt32>(spec.minValue) : 0;
    const SInt32 maximum = binding->kind == Kind::Stepper ? static_cast<SInt32>(spec.maxValue) : kKnobSteps;
    Rect r = Bounds(left + (width - 46) / 2, top + 19, 46, 46);
    CreateKnobControl(mWindow, &r, minimum, minimum, maximum, &binding->control);
    Text("", Bounds(left, top + 67, width, 16), container, 9, false, teCenter, &binding->readout);
  }
  if (!binding->control) return;
  EmbedControl(binding->control, container);
  SetID(binding->control, kControlSignature, static_cast<SInt32>(item.param) + 1);
  if (binding->readout) SetID(binding->readout, kReadoutSignature, static_cast<SInt32>(item.param) + 1);
  CFStringRef help = CFStringCreateWithCString(nullptr, spec.name, kCFStringEncodingUTF8);
  if (help) {
    SetControlHelpText(binding->control, help);
    CFRelease(help);
  }
  Bind(std::move(binding));
}

// Lays out a row of group boxes across the panel; spare width is shared between the groups
// and their columns centred in them.
void PolysynthView::Row(SInt16 top, const std::vector<std::pair<const char*, std::vector<Item>>>& groups,
                        ControlRef container, std::vector<ControlRef>* outGroups) {
  const int inner = kWidth - 2 * kMargin - kGap * static_cast<int>(groups.size() - 1);
  int natural = 0;
  std::vector<int> widths;
  for (const auto& [title, items] : groups) {
    int w = 24;
    for (const Item& item : items) w += ItemWidth(item.param);
    widths.push_back(w);
    natural += w;
  }
  const int spare = inner - natural;
  int x = static_cast<int>(mOrigin.x) + kMargin;
  const int y = static_cast<int>(mOrigin.y) + top;
  for (size_t g = 0; g < groups.size(); ++g) {
    const int w = widths[g] + spare * widths[g] / natural;
    ControlRef box = Group(groups[g].first, Bounds(x, y, w, kGroupHeight), container);
    if (outGroups) outGroups->push_back(box);
    int cx = x + (w - widths[g]) / 2 + 12;
    for (const Item& item : groups[g].second) {
      AddItem(item, static_cast<SInt16>(cx), static_cast<SInt16>(y + 26), box ? box : container);
      cx += ItemWidth(item.param);
    }
    x += w + kGap;
  }
}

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
    MenuRef menu = nullptr;
    CreateNewMenu(200, 0, &menu);
    for (int i = 0; i < kPresetCount; ++i) {
      CFStringRef name = CFStringCreateWithCString(nullptr, PresetNames()[i], kCFStringEncodingUTF8);
      AppendMenuItemTextWithCFString(menu, name, 0, 0, nullptr);
      if (name) CFRelease(name);
    }
    Rect r = Bounds(ox + kWidth - 362, oy + 12, 190, 28);
    CreatePopupButtonControl(window, &r, nullptr, menu, &preset->control);
    if (preset->control) {
      EmbedControl(preset->control, mPane);
      SetID(preset->control, kControlSignature, kPreset + 1);
      Bind(std::move(preset));
    }
  }
  Rect buttonBounds = Bounds(ox + kWidth - kMargin - 148, oy + 12, 148, 28);
  CreatePushButtonControl(window, &buttonBounds, CFSTR("Show Advanced"), &mAdvancedButton);
  if (mAdvancedButton) {
    EmbedControl(mAdvancedButton, mPane);
    SetID(mAdvancedButton, kControlSignature, kAdvancedButtonID);
    InstallEventHandler(GetControlEventTarget(mAdvancedButton), NewEventHandlerUPP(OnAdvancedButton), 1,
                        &kValueChanged, this, &mButtonHandler);
  }

  const SInt16 row = kGroupHeight + kGap;
  Row(kHeaderHeight,
      {{"Oscillator 1", {{kOsc1Wave, "Wave"}, {kOsc1Octave, "Octave"}, {kOsc1PulseWidth, "Width"}, {kOsc1Level, "Level"}}},
       {"Oscillator 2",
        {{kOsc2Wave, "Wave"}, {kOsc2Semitones, "Semitones"}, {kOsc2Fine, "Fine"}, {kOsc2PulseWidth, "Width"},
         {kOsc2Level, "Level"}}},
       {"Mixer", {{kSubLevel, "Sub"}, {kNoiseLevel, "Noise"}}}},
      mPane);
  Row(kHeaderHeight + row,
      {{"Filter",
        {{kFilterCutoff, "Cutoff"}, {kFilterResonance, "Resonance"}, {kFilterEnvAmount, "Env Amt"},
         {kFilterKeyTrack, "Key Track"}, {kFilterSlope, "Slope"}}},
       {"LFO", {{kLfoWave, "Wave"}, {kLfoRate, "Rate"}, {kLfoPitch, "Pitch"}, {kLfoFilter, "Filter"}}},
       {"Output", {{kVolume, "Volume"}, {kSpread, "Spread"}}}},
      mPane);
  Row(kHeaderHeight + 2 * row,
      {{"Filter Envelope",
        {{kFilterAttack, "Attack"}, {kFilterDecay, "Decay"}, {kFilterSustain, "Sustain"}, {kFilterRelease, "Release"}}},
       {"Amp Envelope",
        {{kAmpAttack, "Attack"}, {kAmpDecay, "Decay"}, {kAmpSustain, "Sustain"}, {kAmpRelease, "Release"}}}},
      mPane);
  std::vector<ControlRef> advanced;
  Row(kHeaderHeight + 3 * row,
      {{"Advanced",
        {{kFilterVelocity, "Filter Vel"}, {kAmpVelocity, "Amp Vel"}, {kLfoPulseWidth, "PW Mod"},
         {kWheelVibrato, "Wheel Vib"}, {kPressureFilter, "Pressure"}, {kVoices, "Voices"}, {kTune, "Tune"}}}},
      mPane, &advanced);
  mAdvancedGroup = advanced.empty() ? nullptr : advanced.front();
  if (mAdvancedGroup) {
    SetID(mAdvancedGroup, kControlSignature, kAdvancedGroupID);
    HideControl(mAdvancedGroup);
  }
  SetID(mPane, kControlSignature, kPaneID);
  mAdvanced = false;
  // The unit remembers the row, so a view made again (or for a unit given a saved state) matches.
  UInt32 shown = 0, size = sizeof shown;
  if (AudioUnitGetProperty(mUnit, PolysynthUnit::kAdvancedShownProperty, kAudioUnitScope_Global, 0, &shown, &size) ==
          noErr &&
      shown)
    SetAdvancedShown(true);

  return Finish(outControl);
}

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
  if (mAdvancedButton) SetControlTitleWithCFString(mAdvancedButton, shown ? CFSTR("Hide Advanced") : CFSTR("Show Advanced"));
  Rect bounds;
  GetControlBounds(mPane, &bounds);
  bounds.bottom = static_cast<SInt16>(bounds.top + (shown ? kAdvancedHeight : kBaseHeight));
  SetControlBounds(mPane, &bounds);  // the editor window follows through kEventControlBoundsChanged
}

void PolysynthView::ShowReadout(const PanelControl& c, float value) {
  if (!c.readout) return;
  char text[48];
  FormatValue(c.param, value, text, sizeof text);
  SetText(c.readout, text);
}

void PolysynthView::ShowValue(Binding& binding, float value) {
  const PanelControl& c = static_cast<const PanelControl&>(binding);
  switch (c.kind) {
    case Kind::Popup: SetControl32BitValue(c.control, static_cast<SInt32>(std::lround(value)) + 1); break;
    case Kind::Stepper: SetControl32BitValue(c.control, static_cast<SInt32>(std::lround(value))); break;
    case Kind::Knob: SetControl32BitValue(c.control, ToKnob(c.param, value)); break;
  }
  ShowReadout(c, value);
}

void PolysynthView::UserChanged(Binding& binding) {
  PanelControl& b = static_cast<PanelControl&>(binding);
  const SInt32 position = GetControl32BitValue(b.control);
  float value = 0;
  switch (b.kind) {
    case Kind::Popup: value = static_cast<float>(position - 1); break;
    case Kind::Stepper: value = static_cast<float>(position); break;
    case Kind::Knob: value = FromKnob(b.param, position); break;
  }
  value = ClampToRange(b.param, value);
  AudioUnitSetParameter(mUnit, b.param, kAudioUnitScope_Global, 0, value, 0);
  TellListener(b);
  b.shown = value;
  ShowReadout(b, value);
  if (b.param == kPreset) Refresh();  // a preset changes every other control
}

OSStatus PolysynthView::OnAdvancedButton(EventHandlerCallRef, EventRef event, void* userData) {
  if (GetEventClass(event) != kEventClassControl || GetEventKind(event) != kEventControlValueFieldChanged)
    return eventNotHandledErr;
  Self(userData)->SetAdvancedShown(!Self(userData)->mAdvanced);
  return noErr;
}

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
