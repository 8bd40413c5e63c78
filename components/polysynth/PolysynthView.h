// The instrument's editor view 'auvw'/'Kwvv'/'Kwv0': a panel of knobs and pop-ups in group
// boxes, with pictures of the sound beside them (each oscillator's wave, the filter's curve,
// the LFO, both envelopes, whose points can be dragged), following parameter changes made
// elsewhere and setting the parameters the user changes. A button shows or hides the advanced
// section, which resizes the view's control.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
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
  // The pictures: {kPictureSignature, id}.
  static constexpr OSType kPictureSignature = 'Kwvg';
  enum : SInt32 {
    kOsc1WavePicture = 1,
    kOsc2WavePicture,
    kFilterCurvePicture,
    kLfoPicture,
    kFilterEnvelopePicture,
    kAmpEnvelopePicture,
  };

  // Panel sizes without and with the advanced section, in logical pixels.
  static constexpr SInt16 kWidth = 1060;
  static constexpr SInt16 kBaseHeight = 504;
  static constexpr SInt16 kAdvancedHeight = 630;

  ~PolysynthView() override;

  OSStatus Create(AudioUnit unit, WindowRef window, ControlRef parent, const Float32Point* location,
                  ControlRef* outControl) override;

  // Shows or hides the advanced section; the view's control grows or shrinks with it.
  void SetAdvancedShown(bool shown);
  bool advancedShown() const { return mAdvanced; }

 private:
  enum class Kind { Knob, Stepper, Popup, Envelope };
  struct PanelControl : Binding {
    Kind kind = Kind::Knob;
    ControlRef readout = nullptr;  // null for pop-ups
    uint32_t firstParam = 0;       // an envelope graph: attack, decay, sustain, release from here
  };
  // A column of a group: a parameter's knob or pop-up (with a picture beneath it), or a picture.
  struct Item {
    uint32_t param;
    const char* label;
    const char* name = nullptr;  // the full name, when "group label" does not read well
    SInt32 picture = 0;          // the picture beneath the pop-up, or the envelope graph
  };

  ControlRef Group(const char* title, Rect bounds, ControlRef container);
  void Text(const char* text, Rect bounds, ControlRef container, SInt16 size, bool isBold, SInt16 just,
            ControlRef* out = nullptr);
  void AddItem(const Item& item, const char* group, SInt16 left, SInt16 top, ControlRef container);
  void AddPicture(SInt32 picture, Rect bounds, ControlRef container, const char* name);
  void UpdatePictures();
  bool Poll() override;
  float Value(uint32_t param) const;
  void Row(SInt16 top, const std::vector<std::pair<const char*, std::vector<Item>>>& groups, ControlRef container,
           std::vector<ControlRef>* outGroups = nullptr, SInt16 height = 0);
  void ShowValue(Binding& binding, float value) override;
  void UserChanged(Binding& binding) override;
  void ShowReadout(const PanelControl& control, float value);
  // The preset pop-up follows the unit's present preset: the host's name for the sound (a user
  // preset) shows as an item after the factory presets; true when it changed.
  bool FollowUserPreset();
  SInt32 PresetItem(float preset) const;
  void Clear() override;

  static OSStatus OnAdvancedButton(EventHandlerCallRef, EventRef event, void* userData);

  ControlRef mPictures[kAmpEnvelopePicture + 1] = {};
  float mEnvelopeOctaves = NAN;  // the filter envelope's shift now (NaN: no note plays)
  bool mPicturesStale = true;
  ControlRef mPresetPopup = nullptr;
  MenuRef mPresetMenu = nullptr;
  std::string mUserPreset;  // the name the pop-up shows for the user's sound, "" for none
  ControlRef mAdvancedGroup = nullptr;
  ControlRef mAdvancedButton = nullptr;
  EventHandlerRef mButtonHandler = nullptr;
  Float32Point mOrigin{0, 0};
  bool mAdvanced = false;
};

}  // namespace polysynth
