// The generic view's rows: a control and a value text per parameter, laid out in columns.
#include "views/GenericView.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>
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

// The unit typed values are read in, as the value text shows it.
const char* TypedUnit(AudioUnitParameterUnit unit) {
  switch (unit) {
    case kAudioUnitParameterUnit_Cents: return "ct";
    case kAudioUnitParameterUnit_RelativeSemiTones: return "st";
    case kAudioUnitParameterUnit_Octaves: return "oct";
    default: return UnitSuffix(unit);
  }
}

bool NameBefore(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

void GenericView::RowValueText(void* row, Float32 value, char* buffer, UInt32 size) {
  auto* self = static_cast<Row*>(row);
  std::snprintf(buffer, size, "%s", self->owner->ValueText(*self, value).c_str());
}

std::string GenericView::ClumpName(UInt32 clump) const {
  if (clump == 0) return "Other";
  AudioUnitParameterNameInfo request{static_cast<SInt32>(clump), -1, nullptr};
  UInt32 size = sizeof request;
  if (AudioUnitGetProperty(mUnit, kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, &request, &size) ==
          noErr &&
      request.outName) {
    std::string name = TBStringToUtf8(request.outName);
    CFRelease(request.outName);
    if (!name.empty()) return name;
  }
  return "Group " + std::to_string(clump);
}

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
  row->owner = this;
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
  const TBControlParameter parameter{sizeof(TBControlParameter),
                                     name.c_str(),
                                     TypedUnit(info.unit),
                                     info.minValue,
                                     info.maxValue,
                                     info.defaultValue,
                                     row->logarithmic ? kTBValueCurveLogarithmic : kTBValueCurveLinear,
                                     id,
                                     &RowValueText,
                                     row.get()};
  TBSetControlParameter(row->control, &parameter);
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

  // Grouped by the unit's clumps, each under its name, in the unit's order within a clump;
  // a unit without clumps is listed alphabetically.
  const bool clumped = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.info.clumpID != 0; });
  if (clumped) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      const UInt32 ca = a.info.clumpID ? a.info.clumpID : UINT32_MAX, cb = b.info.clumpID ? b.info.clumpID : UINT32_MAX;
      return ca < cb;
    });
  } else {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return NameBefore(a.name, b.name); });
  }
  struct Line {
    const Entry* entry;  // null: a group's heading
    std::string heading;
  };
  std::vector<Line> lines;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (clumped && (i == 0 || entries[i].info.clumpID != entries[i - 1].info.clumpID))
      lines.push_back({nullptr, ClumpName(entries[i].info.clumpID)});
    lines.push_back({&entries[i], {}});
  }
  const int columns = static_cast<int>(lines.size()) > kRowsPerColumn ? 2 : 1;
  int rowsPerColumn = std::max(1, (static_cast<int>(lines.size()) + columns - 1) / columns);
  // A heading does not end a column: its group starts the next one.
  if (columns > 1 && !lines[static_cast<size_t>(rowsPerColumn - 1)].entry) {
    lines.insert(lines.begin() + rowsPerColumn - 1, Line{nullptr, {}});
    rowsPerColumn = std::max(rowsPerColumn, (static_cast<int>(lines.size()) + 1) / 2);
  }
  const int height = 2 * kMargin + rowsPerColumn * kRowHeight;
  if (OSStatus status = CreatePane(Bounds(originLeft, originTop, kWidth * columns, height), parent); status != noErr)
    return status;

  if (entries.empty()) {
    ControlRef text = nullptr;
    Rect r = Bounds(originLeft + kMargin, originTop + kMargin + 5, kWidth - 2 * kMargin, 18);
    CreateStaticTextControl(window, &r, CFSTR("This unit has no parameters."), nullptr, &text);
    if (text) EmbedControl(text, mPane);
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const int left = originLeft + static_cast<int>(i / static_cast<size_t>(rowsPerColumn)) * kWidth;
    const int top = originTop + kMargin + static_cast<int>(i % static_cast<size_t>(rowsPerColumn)) * kRowHeight;
    if (lines[i].entry) {
      AddRow(lines[i].entry->id, lines[i].entry->info, lines[i].entry->name, left, top);
    } else if (!lines[i].heading.empty()) {
      ControlFontStyleRec style{static_cast<SInt16>(kControlUseSizeMask | kControlUseFaceMask), 11, bold, teFlushLeft};
      ControlRef heading = nullptr;
      Rect r = Bounds(left + kMargin, top + 8, kWidth - 2 * kMargin, 18);
      CFStringRef text = CFStringCreateWithCString(nullptr, lines[i].heading.c_str(), kCFStringEncodingUTF8);
      CreateStaticTextControl(window, &r, text, &style, &heading);
      if (text) CFRelease(text);
      if (heading) EmbedControl(heading, mPane);
    }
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
      (void)hi;
      TBSetControlParameterValue(row.control, value);
      break;
  }
  if (row.kind != Kind::Slider) SetControl32BitValue(row.control, position);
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
    case Kind::Slider:
      (void)hi;
      TBGetControlParameterValue(row.control, &value);
      if (row.info.unit == kAudioUnitParameterUnit_Indexed) value = std::round(value);
      break;
  }
  AudioUnitSetParameter(mUnit, row.param, kAudioUnitScope_Global, 0, value, 0);
  float applied = value;
  AudioUnitGetParameter(mUnit, row.param, kAudioUnitScope_Global, 0, &applied);
  row.shown = applied;
  if (row.valueText && row.kind != Kind::Popup) SetText(row.valueText, ValueText(row, applied).c_str());
  TellListener(row);
}

}  // namespace tb::views
