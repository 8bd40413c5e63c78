// The generic editor view 'auvw'/'gnrc'/'appl': one row per parameter of the unit (its name,
// a slider, a pop-up or a check box, and the value with its unit), sized to fit its rows. It
// follows parameter changes made elsewhere and sets the parameters the user changes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolbox/ComponentPlugin.h"

namespace tb::views {

class GenericView {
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

  GenericView() = default;
  ~GenericView();
  GenericView(const GenericView&) = delete;
  GenericView& operator=(const GenericView&) = delete;

  OSStatus Create(AudioUnit unit, WindowRef window, ControlRef parent, const Float32Point* location,
                  ControlRef* outControl);
  OSStatus SetEventListener(AudioUnitCarbonViewEventListener listener, void* userData);
  bool Refresh();  // reads every parameter and updates the rows that differ; true if any did

 private:
  enum class Kind { Slider, Popup, CheckBox };
  struct Row {
    GenericView* view;
    AudioUnitParameterID id;
    AudioUnitParameterInfo info;
    Kind kind;
    bool logarithmic;
    ControlRef control;
    ControlRef valueText;
    float shown;
    EventHandlerRef handler;
  };

  void AddRow(AudioUnitParameterID id, const AudioUnitParameterInfo& info, const std::string& name, int left,
              int top);
  void Show(Row& row, float value);
  void UserChanged(Row& row);
  std::string ValueText(const Row& row, float value) const;
  void Clear();
  static OSStatus OnValueChanged(EventHandlerCallRef, EventRef event, void* userData);
  static void OnTimer(EventLoopTimerRef, void* userData);

  AudioUnit mUnit = nullptr;
  WindowRef mWindow = nullptr;
  ControlRef mPane = nullptr;
  EventLoopTimerRef mTimer = nullptr;
  int mQuietTicks = 0;  // refreshes in a row that found nothing changed
  std::vector<std::unique_ptr<Row>> mRows;
  AudioUnitCarbonViewEventListener mListener = nullptr;
  void* mListenerData = nullptr;
};

}  // namespace tb::views
