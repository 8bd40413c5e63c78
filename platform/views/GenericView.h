// The generic editor view 'auvw'/'gnrc'/'appl': one row per parameter of the unit (its name,
// a slider, a pop-up or a check box, and the value with its unit), grouped under the names of
// the unit's clumps (alphabetical when it has none), sized to fit its rows. It
// follows parameter changes made elsewhere and sets the parameters the user changes.
#pragma once

#include <string>
#include <vector>

#include "toolbox/ParameterView.h"

namespace tb::views {

class __attribute__((visibility("hidden"))) GenericView : public TBParameterView {
 public:
  // Each parameter's control has the ID {kControlSignature, 1 + parameter ID}, its value text
  // {kValueSignature, 1 + parameter ID}.
  static constexpr OSType kControlSignature = 'gnrc';
  static constexpr OSType kValueSignature = 'gnrv';
  static constexpr SInt16 kRowHeight = 28;
  static constexpr SInt16 kMargin = 12;
  static constexpr SInt16 kWidth = 600;  // of one column
  // Past this many rows the rows are laid out in two columns, so that a large unit still fits
  // on a screen.
  static constexpr int kRowsPerColumn = 20;
  // A large unit also gets a search field above its rows ({kControlSignature, kSearchFieldID}),
  // and rows taller than kMaxRowsHeight scroll ({kControlSignature, kScrollViewID}).
  static constexpr SInt32 kSearchFieldID = 100000;
  static constexpr SInt32 kScrollViewID = 100001;
  static constexpr SInt16 kSearchHeight = 42;
  static constexpr SInt16 kMaxRowsHeight = 640;
  static constexpr SInt16 kScrollBarRoom = 16;

  ~GenericView() override { Clear(); }

  OSStatus Create(AudioUnit unit, WindowRef window, ControlRef parent, const Float32Point* location,
                  ControlRef* outControl) override;

 private:
  enum class Kind { Slider, Popup, CheckBox };
  struct Row : Binding {
    GenericView* owner = nullptr;
    std::string name;
    ControlRef label = nullptr;
    AudioUnitParameterInfo info{};
    Kind kind = Kind::Slider;
    bool logarithmic = false;
    ControlRef valueText = nullptr;
  };

  // A line of the layout: a parameter's row, or a group's heading.
  struct Line {
    Row* row = nullptr;
    ControlRef heading = nullptr;
    std::string text;           // the heading's
    std::vector<Rect> offsets;  // of its parts, from the line's top left
    std::vector<ControlRef> Parts() const {
      if (!row) return {heading};
      return {row->label, row->control, row->valueText};
    }
  };

  Row* AddRow(AudioUnitParameterID id, const AudioUnitParameterInfo& info, const std::string& name,
              ControlRef container);
  void LayOut(const std::string& filter);
  int RowsPerColumn(const std::vector<int>& groupSizes) const;
  void Clear() override;
  static OSStatus OnSearch(EventHandlerCallRef, EventRef, void* userData);
  void ShowValue(Binding& binding, float value) override;
  void UserChanged(Binding& binding) override;
  std::string ValueText(const Row& row, float value) const;
  std::string ClumpName(UInt32 clump) const;
  static void RowValueText(void* row, Float32 value, char* buffer, UInt32 size);

  std::vector<Line> mLines;
  bool mClumped = false;
  bool mSearchable = false;
  int mColumns = 1;
  int mOriginLeft = 0, mRowsLeft = 0, mRowsTop = 0;
  ControlRef mSearch = nullptr, mScroll = nullptr, mNothing = nullptr;
  EventHandlerRef mSearchHandler = nullptr;
};

}  // namespace tb::views
