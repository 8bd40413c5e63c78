// The instrument's editor view 'auvw'/'Kwvv'/'Kwv0': a panel of knobs and pop-ups in group
// boxes, following parameter changes made elsewhere and setting the parameters the user
// changes. A button shows or hides the advanced section, which resizes the view's control.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "toolbox/ComponentPlugin.h"

namespace polysynth {

class PolysynthView {
 public:
  static const KvViewInterface kInterface;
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

  PolysynthView() = default;
  ~PolysynthView();
  PolysynthView(const PolysynthView&) = delete;
  PolysynthView& operator=(const PolysynthView&) = delete;

  OSStatus Create(AudioUnit unit, WindowRef window, ControlRef parent, const Float32Point* location,
                  ControlRef* outControl);
  OSStatus SetEventListener(AudioUnitCarbonViewEventListener listener, void* userData);

  // Shows or hides the advanced section; the view's control grows or shrinks with it.
  void SetAdvancedShown(bool shown);
  bool advancedShown() const { return mAdvanced; }
  // Reads every parameter and updates the controls that differ (the timer calls it).
  bool Refresh();  // true when a control had to follow a change

 private:
  enum class Kind { Knob, Stepper, Popup };
  struct Binding {
    PolysynthView* view;
    uint32_t param;
    Kind kind;
    ControlRef control;
    ControlRef readout;  // null for pop-ups
    float shown;         // the value the control shows
    EventHandlerRef handler;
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
  void Listen(ControlRef control, Binding* binding);
  void UserChanged(Binding& binding);
  void Show(Binding& binding, float value);
  void Clear();

  static OSStatus OnControlEvent(EventHandlerCallRef, EventRef event, void* userData);
  static OSStatus OnAdvancedButton(EventHandlerCallRef, EventRef event, void* userData);
  static void OnTimer(EventLoopTimerRef, void* userData);

  AudioUnit mUnit = nullptr;
  WindowRef mWindow = nullptr;
  ControlRef mPane = nullptr;
  ControlRef mAdvancedGroup = nullptr;
  ControlRef mAdvancedButton = nullptr;
  EventHandlerRef mButtonHandler = nullptr;
  EventLoopTimerRef mTimer = nullptr;
  int mQuietTicks = 0;  // refreshes in a row that found nothing changed
  std::vector<std::unique_ptr<Binding>> mBindings;
  Float32Point mOrigin{0, 0};
  bool mAdvanced = false;
  AudioUnitCarbonViewEventListener mListener = nullptr;
  void* mListenerData = nullptr;
};

}  // namespace polysynth
