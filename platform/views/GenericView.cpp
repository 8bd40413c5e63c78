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

// The position range of a slider for a continuous parameter. Indexed parameters use their own
// minimum and maximum instead.
constexpr SInt32 kSliderSteps = 1000;
constexpr int kNameWidth = 190;
constexpr int kValueWidth = 120;
// Compared with the range's width: 0 to 127 gives 127 and may become a pop-up of 128 items, while
// 0 to 128 gets a slider.
constexpr int kMaxMenuItems = 128;

// An empty result means that no suffix is added. The leading colon of the ratio's suffix tells
// ValueText to join it without a space.
const char* UnitSuffix(AudioUnitParameterUnit unit) {
  switch (unit) {
    case kAudioUnitParameterUnit_Percent:
      return "%";
    case kAudioUnitParameterUnit_Seconds:
      return "s";
    case kAudioUnitParameterUnit_Hertz:
      return "Hz";
    case kAudioUnitParameterUnit_Cents:
      return "cents";
    case kAudioUnitParameterUnit_RelativeSemiTones:
      return "semitones";
    case kAudioUnitParameterUnit_Decibels:
      return "dB";
    case kAudioUnitParameterUnit_Octaves:
      return "octaves";
    case kAudioUnitParameterUnit_Milliseconds:
      return "ms";
    case kAudioUnitParameterUnit_Ratio:
      return ":1";
    default:
      return "";
  }
}

// The unit typed values are read in, as the value text shows it.
const char* TypedUnit(AudioUnitParameterUnit unit) {
  // Three units have shorter forms here; the others fall through to UnitSuffix, so a unit added
  // there is used here as well.
  switch (unit) {
    case kAudioUnitParameterUnit_Cents:
      return "ct";
    case kAudioUnitParameterUnit_RelativeSemiTones:
      return "st";
    case kAudioUnitParameterUnit_Octaves:
      return "oct";
    default:
      return UnitSuffix(unit);
  }
}

}  // namespace

// The callback AddRow gives to the control, with the Row as its context. The Row therefore has to
// live as long as the control may ask for text. Text longer than the buffer is cut.
void GenericView::RowValueText(void* row, Float32 value, char* buffer, UInt32 size) {
  auto* self = static_cast<Row*>(row);
  std::snprintf(buffer, size, "%s", self->owner->ValueText(*self, value).c_str());
}

std::string GenericView::ClumpName(UInt32 clump) const {
  // Create asks for the heading of parameters without a clump by this number, and sorts them last.
  if (clump == 0) return "Other";
  // The struct carries the clump's number in and its name out; -1 asks for the name at full
  // length.
  AudioUnitParameterNameInfo request{static_cast<SInt32>(clump), -1, nullptr};
  UInt32 size = sizeof request;
  if (AudioUnitGetProperty(mUnit, kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, &request, &size) ==
          noErr &&
      request.outName) {
    std::string name = TBStringToUtf8(request.outName);
    CFRelease(request.outName);
    if (!name.empty()) return name;
  }
  // Used when the unit gives no name or an empty one: clump 3 becomes "Group 3".
  return "Group " + std::to_string(clump);
}

// The unit's own wording wins if it offers one. Otherwise the number is formatted by size and
// unit. AddRow also uses this for the items of a pop-up, so a row's info must be filled in before
// the call.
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
  // The same threshold as in ShowValue, so the text and the tick agree.
  if (row.kind == Kind::CheckBox) return value >= 0.5f ? "On" : "Off";
  const double magnitude = std::fabs(value);
  // Whole values read without decimals, except in units where fractions are the rule.
  const bool fractional = row.info.unit == kAudioUnitParameterUnit_Seconds ||
                          row.info.unit == kAudioUnitParameterUnit_Octaves ||
                          row.info.unit == kAudioUnitParameterUnit_LinearGain;
  // The tolerance lets a float such as 12.00004 still read as 12.
  const bool whole = !fractional && std::fabs(value - std::round(value)) < 1e-4f;
  // So 440 Hz reads "440 Hz", 12.34 dB "12.3 dB", and 2 seconds "2.00 s" because seconds keep
  // their decimals. From 100 up the decimals go in those units too: 120 seconds read "120 s".
  const char* format = magnitude >= 100 || whole || row.info.unit == kAudioUnitParameterUnit_Indexed ? "%.0f"
                       : magnitude >= 10                                                             ? "%.1f"
                                                                                                     : "%.2f";
  // Large enough for any finite float: the largest has 39 digits before the point, plus a sign and
  // the terminator.
  char number[48];
  std::snprintf(number, sizeof number, format, value);
  std::string text = number;
  const char* suffix = UnitSuffix(row.info.unit);
  // Gives "4:1" for a ratio but "440 Hz" with a space.
  if (*suffix) text += std::string(suffix[0] == ':' ? "" : " ") + suffix;
  return text;
}

// Makes a row's controls inside container, placed for the first row of the first column; the
// layout moves them where they go.
GenericView::Row* GenericView::AddRow(AudioUnitParameterID id, const AudioUnitParameterInfo& info,
                                      const std::string& name, ControlRef container) {
  // Held by pointer because the control keeps the Row's address for RowValueText; moving the
  // unique_ptr later does not move the Row.
  auto row = std::make_unique<Row>();
  row->param = id;
  row->info = info;
  row->owner = this;
  row->name = name;
  const int columnLeft = mRowsLeft, top = mRowsTop;
  const int left = columnLeft + kMargin;
  ControlFontStyleRec labelStyle{static_cast<SInt16>(kControlUseSizeMask | kControlUseJustMask), 11, 0, teFlushRight};
  ControlRef label = nullptr;
  Rect labelBounds = Bounds(left, top + 6, kNameWidth - 10, 18);
  CFStringRef nameString = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
  CreateStaticTextControl(mWindow, &labelBounds, nameString, &labelStyle, &label);
  if (nameString) CFRelease(nameString);
  if (label) EmbedControl(label, container);
  row->label = label;

  const int controlLeft = left + kNameWidth;
  // What is left of a column between the name and the value text, less a gap of 10.
  const int controlWidth = kWidth - 2 * kMargin - kNameWidth - kValueWidth - 10;
  const bool indexed = info.unit == kAudioUnitParameterUnit_Indexed && info.maxValue - info.minValue < kMaxMenuItems;
  // The kind chosen here fixes how ShowValue and UserChanged translate between value and control.
  // Booleans get a check box, short indexed ranges with named values a pop-up, and the rest a
  // slider.
  if (info.unit == kAudioUnitParameterUnit_Boolean) {
    row->kind = Kind::CheckBox;
    Rect r = Bounds(controlLeft, top + 4, controlWidth, 22);
    CreateCheckBoxControl(mWindow, &r, nullptr, 0, true, &row->control);
  } else if (indexed && (info.flags & kAudioUnitParameterFlag_ValuesHaveStrings)) {
    row->kind = Kind::Popup;
    MenuRef menu = nullptr;
    // Masking the parameter ID keeps the menu ID between 1000 and 17383, within 16 bits, however
    // large the parameter ID is.
    CreateNewMenu(static_cast<MenuID>(1000 + (id & 0x3FFF)), 0, &menu);
    // One item per whole value from the minimum up, without gaps: ShowValue and UserChanged
    // compute item numbers from this order.
    for (int v = static_cast<int>(info.minValue); v <= static_cast<int>(info.maxValue); ++v) {
      const std::string text = ValueText(*row, static_cast<float>(v));
      CFStringRef s = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
      AppendMenuItemTextWithCFString(menu, s, 0, 0, nullptr);
      if (s) CFRelease(s);
    }
    Rect r = Bounds(controlLeft, top + 2, std::min(controlWidth, 200), 24);
    CreatePopupButtonControl(mWindow, &r, nullptr, menu, &row->control);
    DisposeMenu(menu);  // the pop-up button holds its own reference
  } else {
    // A logarithmic curve has no meaning at or below zero, so such a range stays linear even if
    // the unit asks for the curve.
    row->logarithmic = (info.flags & kAudioUnitParameterFlag_DisplayLogarithmic) && info.minValue > 0;
    const bool stepped = info.unit == kAudioUnitParameterUnit_Indexed;
    // An indexed parameter gets one position per value: a range of 1 to 200 has positions 1 to
    // 200.
    const SInt32 minimum = stepped ? static_cast<SInt32>(info.minValue) : 0;
    const SInt32 maximum = stepped ? static_cast<SInt32>(info.maxValue) : kSliderSteps;
    Rect r = Bounds(controlLeft, top + 4, controlWidth, 22);
    CreateSliderControl(mWindow, &r, minimum, minimum, maximum, kControlSliderHorizontal, 0, true, nullptr,
                        &row->control);
  }
  ControlFontStyleRec valueStyle{static_cast<SInt16>(kControlUseSizeMask | kControlUseJustMask), 11, 0, teFlushLeft};
  Rect valueBounds = Bounds(controlLeft + controlWidth + 10, top + 6, kValueWidth, 18);
  CreateStaticTextControl(mWindow, &valueBounds, CFSTR(""), &valueStyle, &row->valueText);
  if (row->valueText) EmbedControl(row->valueText, container);
  // A row without its control is of no use: its texts are disposed and Create, given null, adds no
  // line for it.
  if (!row->control) {
    for (ControlRef part : {row->label, row->valueText})
      if (part) DisposeControl(part);
    return nullptr;
  }
  EmbedControl(row->control, container);
  // Gives the control the parameter's real range, curve and text callback, so that a slider can be
  // set and read in parameter values rather than positions.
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
  // One more than the parameter ID, so parameter 0 does not get control ID 0. The value text has
  // the same number under another signature.
  const ControlID controlID{kControlSignature, static_cast<SInt32>(id) + 1};
  SetControlID(row->control, &controlID);
  if (row->valueText) {
    const ControlID valueID{kValueSignature, static_cast<SInt32>(id) + 1};
    SetControlID(row->valueText, &valueID);
  }
  // Taken before the move: Bind receives ownership, and the lines keep this plain pointer.
  Row* added = row.get();
  Bind(std::move(row), info.defaultValue);
  return added;
}

// Reads and groups the unit's parameters, sizes the pane from the number of lines, makes the
// controls all in one place, and leaves it to LayOut to spread them. The counts must come first
// because the columns, the search field and the scrolling depend on them.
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
    // For this property the element argument is the parameter's ID. A parameter whose info cannot
    // be read gets no row.
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &infoSize) !=
        noErr)
      continue;
    // The C string from the info is the fallback; the unit's CFString name replaces it where there
    // is one.
    std::string name = info.name;
    if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) && info.cfNameString) {
      name = TBStringToUtf8(info.cfNameString);
      CFRelease(info.cfNameString);
      info.cfNameString = nullptr;
    }
    entries.push_back({id, info, name});
  }

  // Grouped by the unit's clumps, each under its name, in the unit's order within a clump; a
  // unit without clumps keeps its own order (the one its designer chose: "Slot 2" before "Slot 10").
  mClumped = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.info.clumpID != 0; });
  if (mClumped) {
    // Stable, so parameters keep the unit's order within their clump.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      // Clump 0 counts as the largest number: clumps 0, 2, 1 come out as 1, 2, 0.
      const UInt32 ca = a.info.clumpID ? a.info.clumpID : UINT32_MAX, cb = b.info.clumpID ? b.info.clumpID : UINT32_MAX;
      return ca < cb;
    });
  }
  int lineCount = static_cast<int>(entries.size());
  // Each clump adds a line for its heading, so 12 parameters in 3 clumps take 15 lines. Sorting
  // has put equal clumps side by side, which is why comparing neighbours is enough.
  for (size_t i = 0; mClumped && i < entries.size(); ++i)
    if (i == 0 || entries[i].info.clumpID != entries[i - 1].info.clumpID) ++lineCount;
  mColumns = lineCount > kRowsPerColumn ? 2 : 1;
  mSearchable = lineCount > kRowsPerColumn;
  mOriginLeft = originLeft;
  const int searchHeight = mSearchable ? kSearchHeight : 0;

  // The rows' height unfiltered decides the pane's: past kMaxRowsHeight they scroll.
  std::vector<int> groupSizes;
  for (size_t i = 0; i < entries.size(); ++i) {
    // With clumps, a group starts at 1 to count its heading: 4 parameters make a group of 5.
    // Without clumps all rows form a single group.
    if (i == 0 || (mClumped && entries[i].info.clumpID != entries[i - 1].info.clumpID))
      groupSizes.push_back(mClumped ? 1 : 0);
    ++groupSizes.back();
  }
  // RowsPerColumn reads mColumns and mClumped, so both have to be set by now.
  const int rowsHeight = 2 * kMargin + RowsPerColumn(groupSizes) * kRowHeight;
  const bool scrolls = rowsHeight > kMaxRowsHeight;
  const int width = kWidth * mColumns + (scrolls ? kScrollBarRoom : 0);
  const int height = searchHeight + std::min(rowsHeight, static_cast<int>(kMaxRowsHeight));
  if (OSStatus status = CreatePane(Bounds(originLeft, originTop, width, height), parent); status != noErr)
    return status;
  // Set before any row is made: AddRow places controls from this origin, the offsets are measured
  // from it, and LayOut adds it back.
  mRowsLeft = originLeft;
  mRowsTop = originTop + searchHeight;
  // Stays the pane if the rows need no scrolling or the scroll view cannot be made.
  ControlRef rows = mPane;
  if (scrolls) {
    Rect area = Bounds(originLeft, mRowsTop, width, kMaxRowsHeight);
    if (TBCreateScrollViewControl(window, &area, &mScroll) == noErr && mScroll) {
      EmbedControl(mScroll, mPane);
      const ControlID scrollID{kControlSignature, kScrollViewID};
      SetControlID(mScroll, &scrollID);
      rows = mScroll;
    }
  }
  if (mSearchable) {
    Rect r = Bounds(originLeft + kMargin, originTop + 8, 280, 26);
    if (CreateEditUnicodeTextControl(window, &r, CFSTR(""), false, nullptr, &mSearch) == noErr && mSearch) {
      EmbedControl(mSearch, mPane);
      const ControlID searchID{kControlSignature, kSearchFieldID};
      SetControlID(mSearch, &searchID);
      const CFStringRef hint = CFSTR("Search parameters");
      SetControlData(mSearch, 0, kControlEditTextPlaceholderTag, sizeof hint, &hint);
      TBSetControlAccessibleName(mSearch, hint);
      static constexpr EventTypeSpec kChanged = {kEventClassControl, kEventControlValueFieldChanged};
      // The handler holds this view's address, so Clear removes it again.
      InstallEventHandler(GetControlEventTarget(mSearch), NewEventHandlerUPP(OnSearch), 1, &kChanged, this,
                          &mSearchHandler);
    }
  }

  Rect noneBounds = Bounds(mRowsLeft + kMargin, mRowsTop + kMargin + 5, kWidth - 2 * kMargin, 18);
  // One text serves both cases; LayOut shows it whenever there is no line to show.
  CreateStaticTextControl(window, &noneBounds,
                          entries.empty() ? CFSTR("This unit has no parameters.") : CFSTR("No parameter matches."),
                          nullptr, &mNothing);
  if (mNothing) EmbedControl(mNothing, rows);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // A heading is a line without a row, which is how LayOut finds where a group starts.
    if (mClumped && (i == 0 || e.info.clumpID != entries[i - 1].info.clumpID)) {
      Line heading;
      heading.text = ClumpName(e.info.clumpID);
      ControlFontStyleRec style{static_cast<SInt16>(kControlUseSizeMask | kControlUseFaceMask), 11, bold, teFlushLeft};
      Rect r = Bounds(mRowsLeft + kMargin, mRowsTop + 8, kWidth - 2 * kMargin, 18);
      CFStringRef text = CFStringCreateWithCString(nullptr, heading.text.c_str(), kCFStringEncodingUTF8);
      CreateStaticTextControl(window, &r, text, &style, &heading.heading);
      if (text) CFRelease(text);
      if (heading.heading) EmbedControl(heading.heading, rows);
      mLines.push_back(std::move(heading));
    }
    Line line;
    line.row = AddRow(e.id, e.info, e.name, rows);
    if (line.row) mLines.push_back(std::move(line));
  }
  // Made where the first line goes, before anything scrolled: their offsets within a line.
  for (Line& line : mLines) {
    // Null parts get an entry as well, so that an offset and its part have the same index in
    // LayOut. A label made 6 below mRowsTop is stored with a top of 6.
    for (ControlRef part : line.Parts()) {
      Rect r{};
      if (part) GetControlBounds(part, &r);
      line.offsets.push_back(Rect{static_cast<SInt16>(r.top - mRowsTop), static_cast<SInt16>(r.left - mRowsLeft),
                                  static_cast<SInt16>(r.bottom - mRowsTop), static_cast<SInt16>(r.right - mRowsLeft)});
    }
  }
  // The empty filter matches everything. This needs the offsets above, and moves the controls from
  // their common starting place to their lines.
  LayOut("");
  return Finish(outControl);
}

// The first lines of groups totalling sizes, that a second column starts with: the boundary
// nearest to the middle, so that no group is split. Gives the longer column's length.
int GenericView::RowsPerColumn(const std::vector<int>& groupSizes) const {
  int total = 0;
  for (int size : groupSizes) total += size;
  if (mColumns < 2) return std::max(1, total);
  // Without groups the list may break anywhere: 25 rows give 13.
  if (!mClumped) return std::max(1, (total + 1) / 2);
  int best = total, before = 0;
  // Tries the break before each group and keeps the smallest longer side. Sizes 5, 8, 4, 6 total
  // 23; the breaks give 23, 18, 13 and 17, so the result is 13.
  for (int size : groupSizes) {
    best = std::min(best, std::max(before, total - before));
    before += size;
  }
  // At least 1, because LayOut divides by the result.
  return std::max(1, best);
}

namespace {

// Ignores case for ASCII letters. The cast to unsigned char is needed since std::tolower is
// undefined for negative values, which the bytes of other UTF-8 characters can be.
bool Contains(const std::string& text, const std::string& filter) {
  if (filter.empty()) return true;
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return lower(text).find(lower(filter)) != std::string::npos;
}

void Place(ControlRef control, const Rect& offset, int left, int top) {
  if (!control) return;
  const Rect r{static_cast<SInt16>(offset.top + top), static_cast<SInt16>(offset.left + left),
               static_cast<SInt16>(offset.bottom + top), static_cast<SInt16>(offset.right + left)};
  Rect now{};
  GetControlBounds(control, &now);
  // Leaves a control alone if it is already in place, so typing in the search field moves only
  // what has to move.
  if (std::memcmp(&now, &r, sizeof r) != 0) SetControlBounds(control, &r);
}

void SetShown(ControlRef control, bool shown) {
  if (!control) return;
  if (shown)
    ShowControl(control);
  else
    HideControl(control);
}

}  // namespace

// Shows the rows whose name holds filter (all of a group whose name holds it), under their
// groups' headings, top to bottom and over as many columns as the view has.
void GenericView::LayOut(const std::string& filter) {
  // Works in three steps: collect the matching lines group by group, show or hide each control,
  // then place the shown ones. Rows that do not match are hidden but keep their controls and
  // bindings.
  std::vector<Line*> shown;
  std::vector<int> groupSizes;
  for (size_t i = 0; i < mLines.size();) {
    size_t end = i + 1;
    while (end < mLines.size() && mLines[end].row) ++end;  // a heading's group, or one row
    // Without clumps there are no headings, and each row is matched by itself.
    if (!mClumped) end = i + 1;
    const bool headed = !mLines[i].row;
    const bool groupMatches = headed && Contains(mLines[i].text, filter);
    std::vector<Line*> rows;
    // Skips the heading, whose row pointer is null. If the heading's text matched, all its rows
    // are taken whatever their names.
    for (size_t j = headed ? i + 1 : i; j < end; ++j)
      if (groupMatches || Contains(mLines[j].row->name, filter)) rows.push_back(&mLines[j]);
    // A heading is shown only along with at least one of its rows.
    if (!rows.empty()) {
      if (headed) shown.push_back(&mLines[i]);
      shown.insert(shown.end(), rows.begin(), rows.end());
      groupSizes.push_back(static_cast<int>(rows.size()) + (headed ? 1 : 0));
    }
    i = end;
  }
  int total = 0;
  for (int size : groupSizes) total += size;
  // A few matches read down one column.
  const int perColumn = total <= kRowsPerColumn ? std::max(1, total) : RowsPerColumn(groupSizes);
  std::vector<bool> visible(mLines.size(), false);
  // The collected pointers point into mLines, so subtracting its start gives the index. This holds
  // because mLines does not change during the call.
  for (const Line* line : shown) visible[static_cast<size_t>(line - mLines.data())] = true;
  for (size_t i = 0; i < mLines.size(); ++i)
    for (ControlRef part : mLines[i].Parts()) SetShown(part, visible[i]);
  int index = 0;
  for (Line* line : shown) {
    // Fills one column downwards before the next: with 13 per column, index 15 is in the second
    // column, third from the top.
    const int left = mRowsLeft + (index / perColumn) * kWidth;
    const int top = mRowsTop + kMargin + (index % perColumn) * kRowHeight;
    const std::vector<ControlRef> parts = line->Parts();
    for (size_t p = 0; p < parts.size(); ++p) Place(parts[p], line->offsets[p], left, top);
    ++index;
  }
  SetShown(mNothing, shown.empty());
}

// Runs when the search field's text changes. If the text cannot be read, the rows stay as they
// were. The copied string belongs to this function and is released here.
OSStatus GenericView::OnSearch(EventHandlerCallRef, EventRef, void* userData) {
  auto* self = static_cast<GenericView*>(userData);
  CFStringRef text = nullptr;
  if (CopyControlTitleAsCFString(self->mSearch, &text) != noErr || !text) return eventNotHandledErr;
  const std::string filter = TBStringToUtf8(text);
  CFRelease(text);
  self->LayOut(filter);
  return noErr;
}

void GenericView::Clear() {
  // First, because the handler would otherwise still be able to call LayOut with this view's
  // address.
  if (mSearchHandler) RemoveEventHandler(mSearchHandler);
  mSearchHandler = nullptr;
  // The lines hold plain pointers to rows whose ownership went to Bind, so they are dropped before
  // the base class clears its part.
  mLines.clear();
  mSearch = mScroll = mNothing = nullptr;
  TBParameterView::Clear();
}

// Takes a value to the control and its text; UserChanged goes the other way, and the two
// conversions must stay inverse. The cast relies on AddRow binding nothing but Rows.
void GenericView::ShowValue(Binding& binding, float value) {
  const Row& row = static_cast<const Row&>(binding);
  const float lo = row.info.minValue, hi = row.info.maxValue;
  SInt32 position = 0;
  switch (row.kind) {
    case Kind::CheckBox:
      position = value >= 0.5f ? 1 : 0;
      break;
    case Kind::Popup:
      // Pop-up items count from 1: with a minimum of 0, value 3 is item 4. Rounding absorbs small
      // float errors such as 2.9999.
      position = static_cast<SInt32>(std::lround(value - lo)) + 1;
      break;
    case Kind::Slider:
      (void)hi;
      // Set in parameter units; the control knows the range and curve from TBSetControlParameter.
      TBSetControlParameterValue(row.control, value);
      break;
  }
  // The slider is left out because position is still 0 for it and would overwrite the value just
  // set.
  if (row.kind != Kind::Slider) SetControl32BitValue(row.control, position);
  // A pop-up already shows its value by name.
  if (row.valueText && row.kind != Kind::Popup) SetText(row.valueText, ValueText(row, value).c_str());
}

// Carries a user's change from the control to the unit, then shows what the unit made of it and
// tells the listener.
void GenericView::UserChanged(Binding& binding) {
  Row& row = static_cast<Row&>(binding);
  const SInt32 position = GetControl32BitValue(row.control);
  const float lo = row.info.minValue, hi = row.info.maxValue;
  float value = lo;
  switch (row.kind) {
    case Kind::CheckBox:
      value = position ? 1.0f : 0.0f;
      break;
    case Kind::Popup:
      // The inverse of ShowValue: item 4 with a minimum of 0 gives 3.
      value = lo + static_cast<float>(position - 1);
      break;
    case Kind::Slider:
      (void)hi;
      TBGetControlParameterValue(row.control, &value);
      // Indexed parameters take whole values, so a reading of 2.6 is sent as 3.
      if (row.info.unit == kAudioUnitParameterUnit_Indexed) value = std::round(value);
      break;
  }
  AudioUnitSetParameter(mUnit, row.param, kAudioUnitScope_Global, 0, value, 0);
  // Read back because the unit may limit or adjust what it was sent. The initial value stands in
  // if the read fails.
  float applied = value;
  AudioUnitGetParameter(mUnit, row.param, kAudioUnitScope_Global, 0, &applied);
  row.shown = applied;
  if (row.valueText && row.kind != Kind::Popup) SetText(row.valueText, ValueText(row, applied).c_str());
  // Comes last, so the listener finds the unit, row.shown and the text already up to date.
  TellListener(row);
}

}  // namespace tb::views
