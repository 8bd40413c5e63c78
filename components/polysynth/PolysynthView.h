// The instrument's editor view 'auvw'/'Kwvv'/'Kwv0': a panel of knobs and pop-ups in group
// boxes, following parameter changes made elsewhere and setting the parameters the user
// changes. A button shows or hides the advanced section, which resizes the view's control.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "toolbox/ParameterView.h"

namespace polysynth {

class __attribute__((visibility("hidden"))) PolysynthView : public TBParameterView {
 public:
  static const KvComponentEntry kEntry;

  // Control IDs, so a host or a test can find the controls: signature kControlSignature with
  // id 1 + parameter for each parameter's control, kReadoutSignature for its value read-out.
  static constexpr OSType kControlSignature = 'Kwvp';
  static constexpr OSType kReadoutSignature = 'Kwvr';
  static constexpr SInt32 kPaneID = 1000;
  static constexpr SInt32 kAdvancedButtonID = 1001;
  static constexpr SInt32 kAdvancedGroupID = 1002;

  // Panel sizes without and with the advanced section.
  static constexpr SInt16 kWidth = 940;
  static constexpr SInt16 kBaseHeight = 438;
  static constexpr SInt16 kAdvancedHeight = 560;

  ~PolysynthView() override;

  OSStatus Create(AudioUnit unit, WindowRef window, ControlRef parent, const Float32Point* location,
                  ControlRef* outControl) override;

  // Shows or hides the advanced section; the view's control grows or shrinks with it.
  void SetAdvancedShown(bool shown);
  bool advancedShown() const { return mAdvanced; }

 private:
  enum class Kind { Knob, Stepper, Popup };
  struct PanelControl : Binding {
    Kind kind = Kind::Knob;
    ControlRef readout = nullptr;  // null for pop-ups
  };
  struct Item {
    uint32_t param;
    const char* label;
  };

  ControlRef Group(const char* title, Rect bounds, ControlRef container);
  void Text(const char* text, Rect bounds, ControlRef container, SInt16 size, bool isBold, SInt16 just,
            ControlRef* out = nullptr);
  void AddItem(const Item& item, SInt16 left, SInt16 top, ControlRef container);
  void Row(SInt16 top, const std::vector<std::pair<const char*, std::vector<Item>>>& groups, ControlRef container,
           std::vector<ControlRef>* outGroups = nullptr);
  void ShowValue(Binding& binding, float value) override;
  void UserChanged(Binding& binding) override;
  void ShowReadout(const PanelControl& control, float value);
  void Clear() override;

  static OSStatus OnAdvancedButton(EventHandlerCallRef, EventRef event, void* userData);

  ControlRef mAdvancedGroup = nullptr;
  ControlRef mAdvancedButton = nullptr;
  EventHandlerRef mButtonHandler = nullptr;
  Float32Point mOrigin{0, 0};
  bool mAdvanced = false;
};

}  // namespace polysynth
