// The generic view's rows: a control and a value text per parameter, laid out in columns.
#include "views/GenericView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/CoreObjects.h"

namespace tb::views {
namespace {

constexpr SInt32 kSliderSteps = 1000;
constexpr int kNameWidth = 190;
constexpr int kValueWidth = 120;
constexpr int kMaxMenuItems = 128;

const char* UnitSuffix(AudioUnitParameterUnit unit) {
  switch (unit) {
    case kAudioUnitParameterUnit_Percent: return "%";
    case kAudioUnitParameterUnit_Seconds: return "s";
    case kAudioUnitParameterUnit_Hertz: return "Hz";
    case kAudioUnitParameterUnit_Cents: return "cents";
    case kAudioUnitParameterUnit_RelativeSemiTones: return "semitones";
    case kAudioUnitParameterUnit_Decibels: return "dB";
    case kAudioUnitParameterUnit_Octaves: return "octaves";
    case kAudioUnitParameterUnit_Milliseconds: return "ms";
    case kAudioUnitParameterUnit_Ratio: return ":1";
    default: return "";
  }
}

}  // namespace

std::string GenericView::ValueText(const Row& row, float value) const {
  if (row.info.flags & kAudioUnitParameterFlag_ValuesHaveStrings) {
    AudioUnitParameterStringFromValue request{row.param, &value, nullptr};
    UInt32 size = sizeof request;
    if (AudioUnitGetProperty(mUnit, kAudioUnitProperty_ParameterStringFromValue, kAudioUnitScope_Global, 0, &request,
                             &size) == noErr &&
        request.outString) {
      std::string text = TBStringToUtf8(request.outString);
      CFRelease(request.outString);
      return text;
    }
  }
  if (row.kind == Kind::CheckBox) return value >= 0.5f ? "On" : "Off";
  const double magnitude = std::fabs(value);
  // Whole values read without decimals, except in units where fractions are the rule.
  const bool fractional = row.info.unit == kAudioUnitParameterUnit_Seconds ||
                          row.info.unit == kAudioUnitParameterUnit_Octaves ||
                          row.info.unit == kAudioUnitParameterUnit_LinearGain;
  const bool whole = !fractional && std::fabs(value - std::round(value)) < 1e-4f;
  const char* format = magnitude >= 100 || whole || row.info.unit == kAudioUnitParameterUnit_Indexed ? "%.0f"
                       : magnitude >= 10                                                  ? "%.1f"
                                                                                          : "%.2f";
  char number[48];
  std::snprintf(number, sizeof number, format, value);
  std::string text = number;
  const char* suffix = UnitSuffix(row.info.unit);
  if (*suffix) text += std::string(suffix[0] == ':' ? "" : " ") + suffix;
  return text;
}

void GenericView::AddRow(AudioUnitParameterID id, const AudioUnitParameterInfo& info, const std::string& name,
                         int columnLeft, int top) {
  auto row = std::make_unique<Row>();
  row->param = id;
  row->info = info;
  const int left = columnLeft + kMargin;
  ControlFontStyleRec labelStyle{static_cast<SInt16>(kControlUseSizeMask | kControlUseJustMask), 11, 0, teFlushRight};
  ControlRef label = nullptr;
  Rect labelBounds = Bounds(left, top + 6, kNameWidth - 10, 18);
  CFStringRef nameString = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
  CreateStaticTextControl(mWindow, &labelBounds, nameString, &labelStyle, &label);
  if (nameString) CFRelease(nameString);
  if (label) EmbedControl(label, mPane);

  const int controlLeft = left + kNameWidth;
  const int controlWidth = kWidth - 2 * kMargin - kNameWidth - kValueWidth - 10;
  const bool indexed = info.unit == kAudioUnitParameterUnit_Indexed && info.maxValue - info.minValue < kMaxMenuItems;
  if (info.unit == kAudioUnitParameterUnit_Boolean) {
    row->kind = Kind::CheckBox;
    Rect r = Bounds(controlLeft, top + 4, controlWidth, 22);
    CreateCheckBoxControl(mWindow, &r, nullptr, 0, true, &row->control);
  } else if (indexed && (info.flags & kAudioUnitParameterFlag_ValuesHaveStrings)) {
    row->kind = Kind::Popup;
    MenuRef menu = nullptr;
    CreateNewMenu(static_cast<MenuID>(1000 + (id & 0x3FFF)), 0, &menu);
    for (int v = static_cast<int>(info.minValue); v <= static_cast<int>(info.maxValue); ++v) {
      const std::string text = ValueText(*row, static_cast<float>(v));
      CFStringRef s = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
      AppendMenuItemTextWithCFString(menu, s, 0, 0, nullptr);
      if (s) CFRelease(s);
    }
    Rect r = Bounds(controlLeft, top + 2, std::min(controlWidth, 200), 24);
    CreatePopupButtonControl(mWindow, &r, nullptr, menu, &row->control);
  } else {
    row->logarithmic = (info.flags & kAudioUnitParameterFlag_DisplayLogarithmic) && info.minValue > 0;
    const bool stepped = info.unit == kAudioUnitParameterUnit_Indexed;
    const SInt32 minimum = stepped ? static_cast<SInt32>(info.minValue) : 0;
    const SInt32 maximum = stepped ? static_cast<SInt32>(info.maxValue) : kSliderSteps;
    Rect r = Bounds(controlLeft, top + 4, controlWidth, 22);
    CreateSliderControl(mWindow, &r, minimum, minimum, maximum, kControlSliderHorizontal, 0, true, nullptr,
                        &row->control);
  }
  ControlFontStyleRec valueStyle{static_cast<SInt16>(kControlUseSizeMask | kControlUseJustMask), 11, 0, teFlushLeft};
  Rect valueBounds = Bounds(controlLeft + controlWidth + 10, top + 6, kValueWidth, 18);
  CreateStaticTextControl(mWindow, &valueBounds, CFSTR(""), &valueStyle, &row->valueText);
  if (row->valueText) EmbedControl(row->valueText, mPane);
  if (!row->control) return;
  EmbedControl(row->control, mPane);
  const ControlID controlID{kControlSignature, static_cast<SInt32>(id) + 1};
  SetControlID(row->control, &controlID);
  if (row->valueText) {
    const ControlID valueID{kValueSignature, static_cast<SInt32>(id) + 1};
    SetControlID(row->valueText, &valueID);
  }
  Bind(std::move(row), info.defaultValue);
}

OSStatus GenericView::Create(AudioUnit unit, WindowRef window, ControlRef parent, const Float32Point* location,
                             ControlRef* outControl) {
  if (OSStatus status = Begin(unit, window, outControl); status != noErr) return status;
  const int originLeft = location ? static_cast<int>(location->x) : 0;
  const int originTop = location ? static_cast<int>(location->y) : 0;

  std::vector<AudioUnitParameterID> ids;
  UInt32 size = 0;
  if (AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, nullptr) ==
          noErr &&
      size >= sizeof(AudioUnitParameterID)) {
    ids.resize(size / sizeof(AudioUnitParameterID));
    UInt32 got = static_cast<UInt32>(ids.size() * sizeof(AudioUnitParameterID));
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &got) !=
        noErr)
      ids.clear();
    ids.resize(got / sizeof(AudioUnitParameterID));
  }
  struct Entry {
    AudioUnitParameterID id;
    AudioUnitParameterInfo info;
    std::string name;
  };
  std::vector<Entry> entries;
  for (AudioUnitParameterID id : ids) {
    AudioUnitParameterInfo info{};
    UInt32 infoSize = sizeof info;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &infoSize) !=
        noErr)
      continue;
    std::string name = info.name;
    if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) && info.cfNameString) {
      name = TBStringToUtf8(info.cfNameString);
      CFRelease(info.cfNameString);
      info.cfNameString = nullptr;
    }
    entries.push_back({id, info, name});
  }

  const int count = static_cast<int>(entries.size());
  const int columns = count > kRowsPerColumn ? 2 : 1;
  const int rowsPerColumn = std::max(1, (count + columns - 1) / columns);
  const int height = 2 * kMargin + rowsPerColumn * kRowHeight;
  if (OSStatus status = CreatePane(Bounds(originLeft, originTop, kWidth * columns, height), parent); status != noErr)
    return status;

  if (entries.empty()) {
    ControlRef text = nullptr;
    Rect r = Bounds(originLeft + kMargin, originTop + kMargin + 5, kWidth - 2 * kMargin, 18);
    CreateStaticTextControl(window, &r, CFSTR("This unit has no parameters."), nullptr, &text);
    if (text) EmbedControl(text, mPane);
  }
  for (int i = 0; i < count; ++i) {
    const Entry& e = entries[static_cast<size_t>(i)];
    AddRow(e.id, e.info, e.name, originLeft + (i / rowsPerColumn) * kWidth,
           originTop + kMargin + (i % rowsPerColumn) * kRowHeight);
  }
  return Finish(outControl);
}

void GenericView::ShowValue(Binding& binding, float value) {
  const Row& row = static_cast<const Row&>(binding);
  const float lo = row.info.minValue, hi = row.info.maxValue;
  SInt32 position = 0;
  switch (row.kind) {
    case Kind::CheckBox: position = value >= 0.5f ? 1 : 0; break;
    case Kind::Popup: position = static_cast<SInt32>(std::lround(value - lo)) + 1; break;
    case Kind::Slider:
      if (row.info.unit == kAudioUnitParameterUnit_Indexed) {
        position = static_cast<SInt32>(std::lround(value));
      } else if (hi > lo) {
        const double clamped = std::fmin(std::fmax(value, lo), hi);
        const double t = row.logarithmic ? std::log(clamped / lo) / std::log(hi / lo) : (clamped - lo) / (hi - lo);
        position = static_cast<SInt32>(std::lround(t * kSliderSteps));
      }
      break;
  }
  SetControl32BitValue(row.control, position);
  // A pop-up already shows its value by name.
  if (row.valueText && row.kind != Kind::Popup) SetText(row.valueText, ValueText(row, value).c_str());
}

void GenericView::UserChanged(Binding& binding) {
  Row& row = static_cast<Row&>(binding);
  const SInt32 position = GetControl32BitValue(row.control);
  const float lo = row.info.minValue, hi = row.info.maxValue;
  float value = lo;
  switch (row.kind) {
    case Kind::CheckBox: value = position ? 1.0f : 0.0f; break;
    case Kind::Popup: value = lo + static_cast<float>(position - 1); break;
    case Kind::Slider: {
      if (row.info.unit == kAudioUnitParameterUnit_Indexed) {
        value = static_cast<float>(position);
        break;
      }
      const double t = static_cast<double>(position) / kSliderSteps;
      value = static_cast<float>(row.logarithmic ? lo * std::pow(hi / lo, t) : lo + t * (hi - lo));
      break;
    }
  }
  AudioUnitSetParameter(mUnit, row.param, kAudioUnitScope_Global, 0, value, 0);
  float applied = value;
  AudioUnitGetParameter(mUnit, row.param, kAudioUnitScope_Global, 0, &applied);
  row.shown = applied;
  if (row.valueText && row.kind != Kind::Popup) SetText(row.valueText, ValueText(row, applied).c_str());
  TellListener(row);
}

}  // namespace tb::views
