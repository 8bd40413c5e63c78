// What every editor view of a unit's parameters shares: a pane of controls in the host's window,
// each bound to one parameter. A user's change sets the parameter and tells the host's listener
// (kAudioUnitCarbonViewEvent_MouseUpInControl; a drag as MouseDownInControl when it begins and
// MouseUpInControl when it ends, so that a host can take it as one edit);
// changes made elsewhere (automation, a program change) are followed by looking at the
// parameters 30 times a second while they move, and 4 times a second after a second without a
// change, so that an idle program does not wake up for nothing. While the window is hidden or
// minimised nothing runs at all; shown again, the view catches up at once. A preset the unit
// reports (kAudioUnitProperty_PresentPreset) is shown at once.
//
// A view derives from TBParameterView, builds its controls in Create (Begin, CreatePane, one
// Bind per control, Finish) and lists itself with kInterface, Open<View> and Close. All of it is
// in this header, over the toolbox's C calls, so that a component library built by any compiler
// can use it. Each library keeps its own copy (hidden visibility): declare the view hidden too.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "toolbox/ComponentViewPlugin.h"
#include "toolbox/Controls.h"
#include "toolbox/Events.h"
#include "toolbox/ParameterControls.h"
#include "toolbox/Windows.h"

class __attribute__((visibility("hidden"))) TBParameterView {
 public:
  // One control bound to one parameter; a view derives its own with what else it shows.
  struct Binding {
    virtual ~Binding() = default;
    AudioUnitParameterID param = 0;
    ControlRef control = nullptr;
    float shown = NAN;  // the value the control shows

   private:
    friend class TBParameterView;
    TBParameterView* view = nullptr;
    EventHandlerRef handler = nullptr;
  };

  static constexpr double kRefreshSeconds = 1.0 / 30.0;
  static constexpr double kQuietRefreshSeconds = 1.0 / 4.0;
  static constexpr int kTicksBeforeQuiet = 30;  // refreshes that found nothing, before going quiet

  TBParameterView() = default;
  virtual ~TBParameterView() { TBParameterView::Clear(); }
  TBParameterView(const TBParameterView&) = delete;
  TBParameterView& operator=(const TBParameterView&) = delete;

  // Builds the view of unit in window, inside parent (when not null) at location (the origin
  // when null), and hands out the view's control.
  virtual OSStatus Create(AudioUnit unit, WindowRef window, ControlRef parent, const Float32Point* location,
                          ControlRef* outControl) = 0;

  OSStatus SetEventListener(AudioUnitCarbonViewEventListener listener, void* userData) {
    mListener = listener;
    mListenerData = userData;
    return noErr;
  }

  // Reads every bound parameter and shows those that differ from their control, then lets the
  // view look at whatever else it shows (Poll); true if anything changed.
  bool Refresh() {
    bool changed = false;
    for (auto& binding : mBindings) {
      float value = 0;
      if (AudioUnitGetParameter(mUnit, binding->param, kAudioUnitScope_Global, 0, &value) != noErr) continue;
      if (value == binding->shown) continue;
      Show(*binding, value);
      changed = true;
    }
    return Poll() || changed;
  }

  // Whether the view follows its unit now (its window is shown).
  bool following() const { return mTimer != nullptr; }

  // The calls of the component ABI for any parameter view, and the entry's open and close.
  static const KvViewInterface kInterface;
  template <typename View>
  static void* Open(ComponentInstance) {
    return static_cast<TBParameterView*>(new (std::nothrow) View());
  }
  static void Close(void* self) { delete static_cast<TBParameterView*>(self); }

 protected:
  // Puts value on binding's controls.
  virtual void ShowValue(Binding& binding, float value) = 0;
  // The user changed binding's control.
  virtual void UserChanged(Binding& binding) = 0;
  // Called at each refresh after the parameters: a view that shows more than its parameters
  // (a level, a picture) updates it here, and answers true when it changed.
  virtual bool Poll() { return false; }

  // Removes what Create made: the timer, the controls' handlers, and the pane with every control
  // in it. A view that makes more extends it, and calls it from its own destructor.
  virtual void Clear() {
    StopFollowing();
    if (mListening)
      AudioUnitRemovePropertyListenerWithUserData(mUnit, kAudioUnitProperty_PresentPreset, OnPreset, this);
    mListening = false;
    if (mWindowHandler) RemoveEventHandler(mWindowHandler);
    mWindowHandler = nullptr;
    for (auto& binding : mBindings)
      if (binding->handler) RemoveEventHandler(binding->handler);
    mBindings.clear();
    mGesture = nullptr;
    if (mPane) DisposeControl(mPane);
    mPane = nullptr;
  }

  // The first step of Create: checks its arguments and starts over on unit in window.
  OSStatus Begin(AudioUnit unit, WindowRef window, ControlRef* outControl) {
    if (!unit || !window || !outControl) return paramErr;
    Clear();
    mUnit = unit;
    mWindow = window;
    return noErr;
  }

  // Makes the view's control, a pane of the given bounds, inside parent (when not null).
  OSStatus CreatePane(const Rect& bounds, ControlRef parent) {
    OSStatus status = CreateUserPaneControl(mWindow, &bounds, 0, &mPane);
    if (status != noErr || !mPane) return status != noErr ? status : paramErr;
    if (parent) EmbedControl(mPane, parent);
    return noErr;
  }

  // Takes binding, its param and control set: shows the parameter's value (unreadable when the
  // unit does not give one) and follows the user's changes of the control.
  void Bind(std::unique_ptr<Binding> binding, float unreadable = 0) {
    float value = unreadable;
    AudioUnitGetParameter(mUnit, binding->param, kAudioUnitScope_Global, 0, &value);
    Show(*binding, value);
    binding->view = this;
    InstallEventHandler(GetControlEventTarget(binding->control), NewEventHandlerUPP(OnControl), 3, kUsersEdits,
                        binding.get(), &binding->handler);
    mBindings.push_back(std::move(binding));
  }

  // The last step of Create: follows the parameters whenever the window is shown, and hands
  // out the pane.
  OSStatus Finish(ControlRef* outControl) {
    static constexpr EventTypeSpec kShownOrHidden[] = {{kEventClassWindow, kEventWindowShown},
                                                       {kEventClassWindow, kEventWindowHidden}};
    InstallEventHandler(GetWindowEventTarget(mWindow), NewEventHandlerUPP(OnWindow), 2, kShownOrHidden, this,
                        &mWindowHandler);
    if (TBIsWindowSeen(mWindow)) StartFollowing();
    AudioUnitAddPropertyListener(mUnit, kAudioUnitProperty_PresentPreset, OnPreset, this);
    mListening = true;
    *outControl = mPane;
    return noErr;
  }

  // Records value as shown and puts it on binding's controls.
  void Show(Binding& binding, float value) {
    binding.shown = value;
    ShowValue(binding, value);
  }

  // Tells the host's listener that the user has set binding's parameter: a change on its own
  // (a click, a typed value, a wheel's notch) is one edit, told as MouseUpInControl; while the
  // user drags a control, the drag's end tells it (see OnControl).
  void TellListener(const Binding& binding) { TellListener(binding.param); }
  void TellListener(AudioUnitParameterID param) {
    if (mGesture == nullptr) Tell(param, kAudioUnitCarbonViewEvent_MouseUpInControl);
  }

  static Rect Bounds(int left, int top, int width, int height) {
    return Rect{static_cast<SInt16>(top), static_cast<SInt16>(left), static_cast<SInt16>(top + height),
                static_cast<SInt16>(left + width)};
  }

  // Sets a control's title to UTF-8 text.
  static void SetText(ControlRef control, const char* text) {
    CFStringRef string = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    if (!string) return;
    SetControlTitleWithCFString(control, string);
    CFRelease(string);
  }

  static constexpr EventTypeSpec kValueChanged = {kEventClassControl, kEventControlValueFieldChanged};
  static constexpr EventTypeSpec kUsersEdits[] = {{kEventClassControl, kEventControlValueFieldChanged},
                                                  {kEventClassControl, kEventControlGestureBegan},
                                                  {kEventClassControl, kEventControlGestureEnded}};

  AudioUnit mUnit = nullptr;
  WindowRef mWindow = nullptr;
  ControlRef mPane = nullptr;

 private:
  void StartFollowing() {
    if (mTimer) return;
    mQuietTicks = 0;
    InstallEventLoopTimer(GetMainEventLoop(), kRefreshSeconds, kRefreshSeconds, NewEventLoopTimerUPP(OnTimer), this,
                          &mTimer);
  }
  void StopFollowing() {
    if (mTimer) RemoveEventLoopTimer(mTimer);
    mTimer = nullptr;
  }

  static void OnPreset(void* userData, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
    auto* self = static_cast<TBParameterView*>(userData);
    if (self->following()) self->Refresh();
  }

  static OSStatus OnWindow(EventHandlerCallRef, EventRef event, void* userData) {
    auto* self = static_cast<TBParameterView*>(userData);
    if (GetEventClass(event) != kEventClassWindow) return eventNotHandledErr;
    if (GetEventKind(event) == kEventWindowShown) {
      self->Refresh();  // what changed while nobody looked
      self->StartFollowing();
    } else if (GetEventKind(event) == kEventWindowHidden) {
      self->StopFollowing();
    }
    return eventNotHandledErr;  // other views in the window hear of it too
  }

  void Tell(AudioUnitParameterID param, AudioUnitCarbonViewEventID what) {
    const AudioUnitParameter parameter{mUnit, param, kAudioUnitScope_Global, 0};
    if (mListener) mListener(mListenerData, nullptr, &parameter, what, nullptr);
  }

  // The user's change of a control, and the drag of one: its start is told as
  // MouseDownInControl, its end as MouseUpInControl, and the changes in between not at all.
  static OSStatus OnControl(EventHandlerCallRef, EventRef event, void* userData) {
    if (GetEventClass(event) != kEventClassControl) return eventNotHandledErr;
    Binding* binding = static_cast<Binding*>(userData);
    TBParameterView* view = binding->view;
    switch (GetEventKind(event)) {
      case kEventControlValueFieldChanged:
        view->UserChanged(*binding);
        return noErr;
      case kEventControlGestureBegan:
        if (view->mGesture != nullptr) return noErr;
        view->mGesture = binding;
        view->Tell(binding->param, kAudioUnitCarbonViewEvent_MouseDownInControl);
        return noErr;
      case kEventControlGestureEnded:
        if (view->mGesture != binding) return noErr;
        view->mGesture = nullptr;
        view->Tell(binding->param, kAudioUnitCarbonViewEvent_MouseUpInControl);
        return noErr;
      default:
        return eventNotHandledErr;
    }
  }

  static void OnTimer(EventLoopTimerRef timer, void* userData) {
    auto* self = static_cast<TBParameterView*>(userData);
    self->mQuietTicks = self->Refresh() ? 0 : std::min(self->mQuietTicks + 1, kTicksBeforeQuiet);
    SetEventLoopTimerNextFireTime(timer,
                                  self->mQuietTicks < kTicksBeforeQuiet ? kRefreshSeconds : kQuietRefreshSeconds);
  }

  std::vector<std::unique_ptr<Binding>> mBindings;
  EventLoopTimerRef mTimer = nullptr;  // only while the window is shown
  EventHandlerRef mWindowHandler = nullptr;
  bool mListening = false;  // to the unit's preset
  int mQuietTicks = 0;      // refreshes in a row that found nothing changed
  AudioUnitCarbonViewEventListener mListener = nullptr;
  void* mListenerData = nullptr;
  const Binding* mGesture = nullptr;  // the control the user is dragging now
};

inline const KvViewInterface TBParameterView::kInterface = {
    sizeof(KvViewInterface),
    [](void* self, AudioUnit unit, WindowRef window, ControlRef parent, const Float32Point* location,
       const Float32Point*,
       ControlRef* out) { return static_cast<TBParameterView*>(self)->Create(unit, window, parent, location, out); },
    [](void* self, AudioUnitCarbonViewEventListener listener, void* data) {
      return static_cast<TBParameterView*>(self)->SetEventListener(listener, data);
    },
};
