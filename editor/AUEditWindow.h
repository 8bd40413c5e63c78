// The editor window: shows one audio unit's editor view and keeps its content area exactly
// the size of the view, also when the view changes its own size.
#pragma once

#include "framework/XEventHandler.h"
#include "framework/XWindow.h"
#include "toolbox/AUCarbonView.h"
#include "toolbox/Components.h"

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

  AudioUnitCarbonView GetView() const { return mView; }
  ControlRef GetViewControl() const { return mViewControl; }
  ResizeControlHandler* GetResizeHandler() const { return mResizeHandler; }

 private:
  bool OpenView(AudioUnit unit, ComponentDescription* view);

  AudioUnit mEditUnit;
  AudioUnitCarbonView mView;
  ControlRef mViewControl;
  ResizeControlHandler* mResizeHandler;
};
