#include "framework/XWindow.h"

#include <algorithm>
#include <vector>

#include "framework/ThrowIfError.h"
#include "framework/WindowPlace.h"
#include "toolbox/StringUtf8.h"

namespace {

std::vector<XWindow*> gWindows;
// How far a second program's windows are moved from the first one's.
short gOffset = 0;
constexpr short kSecondProgramOffset = 48;

Rect Offset(const Rect& place, short by) {
  return Rect{static_cast<short>(place.top + by), static_cast<short>(place.left + by),
              static_cast<short>(place.bottom + by), static_cast<short>(place.right + by)};
}

}  // namespace

XWindow::XWindow(XController* controller, IBNibRef nib, CFStringRef windowName)
    : mController(controller), mWindow(nullptr), mName(TBStringToUtf8(windowName)) {
  ThrowIfError(CreateWindowFromNib(nib, windowName, &mWindow));
  const EventTypeSpec types[3] = {{kEventClassCommand, kEventCommandProcess},
                                  {kEventClassWindow, kEventWindowClose},
                                  {kEventClassWindow, kEventWindowShown}};
  try {
    WantEventTypes(GetWindowEventTarget(mWindow), 3, types);
  } catch (...) {
    // An unfinished object runs no destructor: the window would be left on screen.
    DisposeWindow(mWindow);
    mWindow = nullptr;
    throw;
  }
  SetWRefCon(mWindow, this);
  gWindows.push_back(this);
  RestorePlace();
}

XWindow::~XWindow() {
  std::erase(gWindows, this);
  if (mWindow == nullptr) return;
  RememberPlace();
  DisposeWindow(mWindow);
}

void XWindow::RestorePlace() {
  Rect place{};
  if (WindowPlace::Read(mName, &place)) {
    SetWindowBounds(mWindow, kWindowStructureRgn, &place);
  } else if (gOffset != 0) {
    // Where the first program's window opened: the middle of the screen.
    Rect area{};
    if (GetWindowBounds(mWindow, kWindowStructureRgn, &place) != noErr ||
        TBGetWindowAvailableBounds(mWindow, &area) != noErr)
      return;
    const short width = static_cast<short>(place.right - place.left);
    const short height = static_cast<short>(place.bottom - place.top);
    place.left = static_cast<short>(area.left + std::max(0, (area.right - area.left - width) / 2));
    place.top = static_cast<short>(area.top + std::max(0, (area.bottom - area.top - height) / 3));
    place.right = static_cast<short>(place.left + width);
    place.bottom = static_cast<short>(place.top + height);
  } else {
    return;
  }
  place = Offset(place, gOffset);
  Rect area{};
  SetWindowBounds(mWindow, kWindowStructureRgn, &place);
  if (TBGetWindowAvailableBounds(mWindow, &area) != noErr) return;
  // A smaller screen than the one it was left on: moved, and shrunk where it can be resized.
  const Rect kept = WindowPlace::KeptOn(place, area, true);
  SetWindowBounds(mWindow, kWindowStructureRgn, &kept);
  KeepOnScreen();
}

void XWindow::KeepOnScreen() {
  Rect place{}, area{};
  if (mWindow == nullptr || GetWindowBounds(mWindow, kWindowStructureRgn, &place) != noErr ||
      TBGetWindowAvailableBounds(mWindow, &area) != noErr)
    return;
  const Rect kept = WindowPlace::KeptOn(place, area, false);
  if (kept.left != place.left || kept.top != place.top) SetWindowBounds(mWindow, kWindowStructureRgn, &kept);
}

void XWindow::RememberPlace() {
  Rect place{};
  // A window never shown has no place of the user's.
  if (mWindow == nullptr || !IsWindowVisible(mWindow) || GetWindowBounds(mWindow, kWindowStructureRgn, &place) != noErr)
    return;
  WindowPlace::Write(mName, Offset(place, static_cast<short>(-gOffset)));
}

void XWindow::RememberAllPlaces() {
  for (XWindow* window : gWindows) window->RememberPlace();
}

void XWindow::OffsetNewWindows() { gOffset = kSecondProgramOffset; }

bool XWindow::HandleCommand(UInt32 commandID) {
  if (mController == nullptr) return false;
  if (commandID == 'Clos') {
    mController->Close();  // may have destroyed this window
    return true;
  }
  return mController->HandleCommand(commandID);
}

UInt32 XWindow::CommandOf(EventRef event) {
  HICommand command{};
  if (GetEventClass(event) != kEventClassCommand || GetEventKind(event) != kEventCommandProcess ||
      GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command) !=
          noErr)
    return 0;
  return command.commandID;
}

bool XWindow::HandleEvent(EventRef event) {
  // Shown, the window has its frame: a frame that took it off the screen moves it back on.
  if (GetEventClass(event) == kEventClassWindow && GetEventKind(event) == kEventWindowShown) {
    KeepOnScreen();
    return false;
  }
  if (GetEventClass(event) == kEventClassWindow && GetEventKind(event) == kEventWindowClose) RememberPlace();
  if (GetEventClass(event) == kEventClassWindow && GetEventKind(event) == kEventWindowClose && mController != nullptr) {
    mController->Close();  // may have destroyed this window
    return true;
  }
  if (GetEventClass(event) == kEventClassWindow && GetEventKind(event) == kEventWindowClose) {
    // No controller: the toolbox's default handling disposes the window, and its handlers
    // with it. Let go of both now, so that deleting this object later touches neither.
    mWindow = nullptr;
    if (mHandler != nullptr) RemoveEventHandler(mHandler);
    mHandler = nullptr;
  }
  return false;
}
