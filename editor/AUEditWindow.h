// The editor window: shows one audio unit's editor view with a keyboard strip and a status line
// below it, and keeps its content area exactly as wide as the view and as high as the three
// together, also when the view changes its own size. A view too large for the screen's available
// area is shown in a scroll view as large as the area allows, the strip and the line below it.
#pragma once

#include <chrono>
#include <string>

#include "framework/XEventHandler.h"
#include "framework/XWindow.h"
#include "toolbox/AUCarbonView.h"
#include "toolbox/Components.h"
#include "toolbox/ParameterControls.h"

class AUEditWindow : public XWindow {
 public:
  // Refits its window whenever the view's control changes its bounds.
  class ResizeControlHandler : public XEventHandler {
   public:
    explicit ResizeControlHandler(AUEditWindow* owner);
    bool HandleEvent(EventRef event) override;

   private:
    AUEditWindow* mOwnerWindow;
  };

  // The keyboard strip's notes go here as channel messages (channel 1); the host plays them
  // as it plays MIDI input.
  using NoteSink = void (*)(void* refCon, UInt8 status, UInt8 data1, UInt8 data2);
  // The view's edits go here: the user took hold of param's control to drag it (began), or let
  // it go or changed it at one go (!began).
  using EditSink = void (*)(void* refCon, AudioUnitParameterID param, bool began);

  AUEditWindow(XController* controller, IBNibRef nib, CFStringRef windowName);
  // Closes the view, then the window goes.
  ~AUEditWindow() override;

  // Opens the unit's first listed view, or the generic view.
  void SetUnit(AudioUnit unit, bool forceGeneric);
  // Opens the described view component for unit in the window.
  void SetUnitView(AudioUnit unit, ComponentDescription* view);
  // Sizes the content area to the view's control; a view of zero width or height is left alone.
  void FitWindowToView();
  // Removes the view and its resize handler; does nothing when no view is open.
  void CloseView();
  void Show(bool visible);

  void SetNoteSink(NoteSink sink, void* refCon);
  void SetEditSink(EditSink sink, void* refCon);
  // The output unit whose meters, load and recording the status line shows.
  void SetMonitoredOutput(AudioUnit outputUnit);
  // A notice the status line shows instead of the device (null: none); the window keeps a copy.
  void SetNotice(CFStringRef notice);
  // The notice the status line shows, or null; not retained for the caller.
  CFStringRef GetNotice() const { return mNotice; }
  // Reads what the audio thread measured and shows it; the window's timer calls it 30 times a
  // second while something sounds or arrives, 4 times a second after a second of quiet, and not
  // at all while the window is hidden, minimised or unexposed (its timer is gone then).
  void RefreshStatus();
  // The window shown or seen again: the view is fitted to the room its frame leaves, and the
  // status line is brought up to date and followed again.
  bool HandleEvent(EventRef event) override;

  ControlRef GetKeyboardStrip() const { return mStrip; }
  ControlRef GetStatusLine() const { return mStatusLine; }

  AudioUnitCarbonView GetView() const { return mView; }
  ControlRef GetViewControl() const { return mViewControl; }
  ResizeControlHandler* GetResizeHandler() const { return mResizeHandler; }
  // The scroll view the view is shown in, null while the view fits the screen.
  ControlRef GetScrollView() const { return mScroll; }

 private:
  bool OpenView(AudioUnit unit, ComponentDescription* view);
  // Puts the strip and the status line under a view of that size.
  void PlaceStripAndStatus(int width, int viewHeight);
  // The content size a view may take on the screen the window is on, the strip and the status
  // line below it; false when the screen is not known.
  bool RoomForView(int* width, int* height) const;
  // The view, of its size, in a scroll view of the shown size, or back in the window itself at
  // the top left.
  void ShowViewScrolled(int viewWidth, int viewHeight, int shownWidth, int shownHeight);
  void ShowViewWhole();
  static void StripNote(ControlRef strip, UInt8 note, UInt8 velocity, void* refCon);
  static void ViewEvent(void* refCon, AudioUnitCarbonView view, const AudioUnitParameter* parameter,
                        AudioUnitCarbonViewEventID event, const void* eventParam);
  // Z, X, C or V changed what the computer keyboard plays: the status line says so a moment.
  static void StripTyping(ControlRef strip, UInt8 typingNote, UInt8 typingVelocity, void* refCon);
  static void StatusTimer(EventLoopTimerRef timer, void* refCon);
  void StartStatusTimer();
  // The context menu of a control of this window bound to a parameter offers to link a MIDI
  // controller to the parameter, or to forget the link.
  static void AddMIDILearnItems(ControlRef control, TBContextMenuRef menu, void* refCon);
  static void LearnChosen(ControlRef control, void* refCon);
  static void ForgetChosen(ControlRef control, void* refCon);
  std::string DeviceText();
  // always false: the timer's refresh, which skips showing when nothing moves.
  void RefreshStatus(bool always);

  AudioUnit mEditUnit;
  AudioUnitCarbonView mView;
  ControlRef mViewControl;
  ResizeControlHandler* mResizeHandler;
  ControlRef mScroll = nullptr;
  bool mFitting = false;  // the window is being fitted: the view's own moves are not its news

  ControlRef mStrip = nullptr;
  ControlRef mStatusLine = nullptr;
  EventLoopTimerRef mTimer = nullptr;
  std::string mLearningText;  // what the status line says while a parameter waits for a controller
  std::string mTypingText;    // the computer keyboard's velocity and octave, shown for a moment
  std::chrono::steady_clock::time_point mTypingUntil;
  NoteSink mNoteSink = nullptr;
  void* mNoteSinkRefCon = nullptr;
  EditSink mEditSink = nullptr;
  void* mEditSinkRefCon = nullptr;
  AudioUnit mOutputUnit = nullptr;
  CFStringRef mNotice = nullptr;
  // What the previous refresh read, to turn totals into this interval's figures.
  UInt64 mMessagesSeen = 0;
  UInt64 mWorkSeen = 0, mBudgetSeen = 0;
  float mLoadShown = 0;
  unsigned mTicks = 0;
  unsigned mQuietTicks = 0;  // refreshes in a row with nothing sounding or arriving
  std::string mDeviceText;
  bool mOutputSilent = false;  // the output device is the Null Output: the meter says nothing is heard
  CFStringRef mDeviceString = nullptr;
};
