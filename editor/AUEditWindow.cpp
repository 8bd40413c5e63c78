#include "editor/AUEditWindow.h"

#include <cstdlib>

namespace {

constexpr ComponentDescription kGenericView = {kAudioUnitCarbonViewComponentType, kAUCarbonViewSubType_Generic,
                                               kAudioUnitManufacturer_Apple, 0, 0};

// What the view tells its listener is of no use to the editor.
void ViewEventListener(void*, AudioUnitCarbonView, const AudioUnitParameter*, AudioUnitCarbonViewEventID,
                       const void*) {}

}  // namespace

AUEditWindow::ResizeControlHandler::ResizeControlHandler(AUEditWindow* owner) : XEventHandler(), mOwnerWindow(owner) {}

bool AUEditWindow::ResizeControlHandler::HandleEvent(EventRef event) {
  if (GetEventClass(event) == kEventClassControl && GetEventKind(event) == kEventControlBoundsChanged) {
    mOwnerWindow->FitWindowToView();
    return true;
  }
  return false;
}

AUEditWindow::AUEditWindow(XController* controller, IBNibRef nib, CFStringRef windowName)
    : XWindow(controller, nib, windowName),
      mEditUnit(nullptr),
      mView(nullptr),
      mViewControl(nullptr),
      mResizeHandler(nullptr) {}

AUEditWindow::~AUEditWindow() { CloseView(); }

void AUEditWindow::SetUnit(AudioUnit unit, bool forceGeneric) {
  CloseView();
  ComponentDescription description = kGenericView;
  if (!forceGeneric) {
    UInt32 size = 0;
    if (AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0, &size,
                                 nullptr) == noErr) {
      UInt32 count = size / sizeof(ComponentDescription);
      if (count > 0) {
        auto* views = static_cast<ComponentDescription*>(std::malloc(count * sizeof(ComponentDescription)));
        if (views != nullptr) {
          UInt32 readSize = count * sizeof(ComponentDescription);
          if (AudioUnitGetProperty(unit, kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0, views,
                                   &readSize) == noErr &&
              readSize >= sizeof(ComponentDescription))
            description = views[0];
          std::free(views);
        }
      }
    }
  }
  SetUnitView(unit, &description);
}

// Opens the view component and lets it build its controls; false when no view came of it.
bool AUEditWindow::OpenView(AudioUnit unit, ComponentDescription* view) {
  mEditUnit = unit;
  OpenAComponent(FindNextComponent(nullptr, view), &mView);
  ControlRef root = nullptr;
  GetRootControl(mWindow, &root);
  Rect r = {0, 0, 0, 0};
  if (root != nullptr) GetControlBounds(root, &r);
  // The view may use the whole content area: its right and bottom edges give the size.
  Float32Point location = {0.0f, 0.0f};
  Float32Point size = {static_cast<Float32>(r.right), static_cast<Float32>(r.bottom)};
  if (mView != nullptr) AudioUnitCarbonViewCreate(mView, mEditUnit, mWindow, root, &location, &size, &mViewControl);
  return mView != nullptr && mViewControl != nullptr;
}

void AUEditWindow::SetUnitView(AudioUnit unit, ComponentDescription* view) {
  CloseView();
  if (!OpenView(unit, view)) {
    // An instrument whose own view is missing or broken still gets an editor: the generic one.
    bool generic = view->componentType == kGenericView.componentType &&
                   view->componentSubType == kGenericView.componentSubType &&
                   view->componentManufacturer == kGenericView.componentManufacturer;
    CloseView();
    if (generic) return;
    ComponentDescription fallback = kGenericView;
    if (!OpenView(unit, &fallback)) {
      CloseView();
      return;
    }
  }

  mResizeHandler = new ResizeControlHandler(this);
  const EventTypeSpec boundsChanged = {kEventClassControl, kEventControlBoundsChanged};
  mResizeHandler->WantEventTypes(GetControlEventTarget(mViewControl), 1, &boundsChanged);
  AudioUnitCarbonViewSetEventListener(mView, ViewEventListener, this);
  FitWindowToView();
}

void AUEditWindow::FitWindowToView() {
  if (mViewControl == nullptr) return;
  Rect r;
  GetControlBounds(mViewControl, &r);
  Float32 width = static_cast<Float32>(static_cast<int>(r.right) - static_cast<int>(r.left));
  Float32 height = static_cast<Float32>(static_cast<int>(r.bottom) - static_cast<int>(r.top));
  // Inverted bounds are no size either.
  if (width <= 0.0f || height <= 0.0f) return;
  SizeWindow(mWindow, static_cast<short>(static_cast<int>(static_cast<double>(width) + 0.5)),
             static_cast<short>(static_cast<int>(static_cast<double>(height) + 0.5)), true);
}

void AUEditWindow::CloseView() {
  if (mResizeHandler != nullptr) {
    delete mResizeHandler;
    mResizeHandler = nullptr;
  }
  if (mView != nullptr) {
    CloseComponent(mView);
    mView = nullptr;
    mViewControl = nullptr;
  }
}

void AUEditWindow::Show(bool visible) {
  if (visible) ShowWindow(mWindow);
  else HideWindow(mWindow);
}
