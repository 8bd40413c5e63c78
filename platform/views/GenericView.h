// The generic editor view 'auvw'/'gnrc'/'appl': one row per parameter of the unit (its name,
// a slider, a pop-up or a check box, and the value with its unit), grouped under the names of
// the unit's clumps (alphabetical when it has none), sized to fit its rows. It
// follows parameter changes made elsewhere and sets the parameters the user changes.
#pragma once

#include <string>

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

  OSStatus Create(AudioUnit unit, WindowRef window, ControlRef parent, const Float32Point* location,
                  ControlRef* outControl) override;

 private:
  enum class Kind { Slider, Popup, CheckBox };
  struct Row : Binding {
    GenericView* owner = nullptr;
    AudioUnitParameterInfo info{};
    Kind kind = Kind::Slider;
    bool logarithmic = false;
    ControlRef valueText = nullptr;
  };

  void AddRow(AudioUnitParameterID id, const AudioUnitParameterInfo& info, const std::string& name, int left,
              int top);
  void ShowValue(Binding& binding, float value) override;
  void UserChanged(Binding& binding) override;
  std::string ValueText(const Row& row, float value) const;
  std::string ClumpName(UInt32 clump) const;
  static void RowValueText(void* row, Float32 value, char* buffer, UInt32 size);
};

}  // namespace tb::views
