/*
 * Hosts the Carbon view of one audio unit in a window, with a keyboard strip and a status line
 * stacked under it. SetUnit chooses a view component, SetUnitView opens it or falls back to the
 * generic one, and the window is then fitted around whatever size the view gave itself. Later size
 * changes of the view come back through a control event handler into the same fitting code, which
 * scrolls the view when the screen has too little room. A timer on the main event loop polls
 * notes, meters and device for the status line, slowing down in silence and stopping while the
 * window is unseen. The static callbacks find their window through refCon, so the destructor
 * unhooks the timer and the menu builder before anything else goes.
 */
#include "editor/AUEditWindow.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "toolbox/AudioHardwareProperties.h"
#include "toolbox/AudioUnitProperties.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/AudioMonitor.h"
#include "toolbox/AudioRecording.h"
#include "toolbox/Controls.h"
#include "toolbox/KeyboardStrip.h"
#include "toolbox/MIDILearn.h"
#include "toolbox/StatusLine.h"
#include "toolbox/StringUtf8.h"

namespace {

// Both the choice for a unit that lists no view and the fallback for one whose view will not open.
// The zero flags and mask leave the component search to match on type, subtype and manufacturer
// alone.
constexpr ComponentDescription kGenericView = {kAudioUnitCarbonViewComponentType, kAUCarbonViewSubType_Generic,
                                               kAudioUnitManufacturer_Apple, 0, 0};

// The tick counts below are timer firings, not time: 30 of them last one second at this rate, but
// 7.5 seconds once the timer runs at kQuietInterval.
constexpr EventTimerInterval kStatusInterval = kEventDurationSecond / 30;
constexpr EventTimerInterval kQuietInterval = kEventDurationSecond / 4;
// Compared with mQuietTicks, which falls back to 0 on the first busy refresh.
constexpr unsigned kTicksBeforeQuiet = 30;
constexpr unsigned kLoadEveryTicks = 8;     // the load figure changes about four times a second
constexpr unsigned kDeviceEveryTicks = 30;  // the device is asked again once a second
constexpr unsigned kLightTicks = 6;         // refreshes the MIDI light needs to go out
// How long the status line shows the velocity and octave after C, V, Z or X.
constexpr auto kTypingShownFor = std::chrono::seconds(2);

}  // namespace

// The owner is borrowed. The window makes this handler once a view control exists and deletes it
// before that view is closed.
AUEditWindow::ResizeControlHandler::ResizeControlHandler(AUEditWindow* owner) : XEventHandler(), mOwnerWindow(owner) {}

// Fitting can set the view's bounds itself, which sends the same event here again; mFitting makes
// that inner call return at once.
bool AUEditWindow::ResizeControlHandler::HandleEvent(EventRef event) {
  if (GetEventClass(event) == kEventClassControl && GetEventKind(event) == kEventControlBoundsChanged) {
    mOwnerWindow->FitWindowToView();
    return true;
  }
  return false;
}

// Lays out the strip and the line from the window's current content size; FitWindowToView moves
// them once a view is open.
AUEditWindow::AUEditWindow(XController* controller, IBNibRef nib, CFStringRef windowName)
    : XWindow(controller, nib, windowName),
      mEditUnit(nullptr),
      mView(nullptr),
      mViewControl(nullptr),
      mResizeHandler(nullptr) {
  ControlRef root = nullptr;
  GetRootControl(mWindow, &root);
  Rect r = {0, 0, 0, 0};
  if (root != nullptr) GetControlBounds(root, &r);
  const short stripHeight = KeyboardStripPreferredHeight(), lineHeight = StatusLinePreferredHeight();
  const Rect stripBounds = {static_cast<short>(r.bottom - stripHeight - lineHeight), 0,
                            static_cast<short>(r.bottom - lineHeight), r.right};
  const Rect lineBounds = {static_cast<short>(r.bottom - lineHeight), 0, r.bottom, r.right};
  CreateKeyboardStripControl(mWindow, &stripBounds, &mStrip);
  SetKeyboardStripNoteProc(mStrip, &AUEditWindow::StripNote, this);
  SetKeyboardStripTypingProc(mStrip, &AUEditWindow::StripTyping, this);
  CreateStatusLineControl(mWindow, &lineBounds, &mStatusLine);
  // This event brings the timer back after StatusTimer has removed it from an unseen window.
  const EventTypeSpec shown = {kEventClassWindow, kEventWindowShown};
  WantEventTypes(GetWindowEventTarget(mWindow), 1, &shown);
  StartStatusTimer();
  // Registered with this window as refCon; the destructor must remove the same pair of function
  // and pointer.
  TBAddContextMenuBuilder(&AUEditWindow::AddMIDILearnItems, this);
}

// mTimer is null if the timer has already removed itself. The view is closed while the window's
// controls are still there, and the strings retained or created here are released last.
AUEditWindow::~AUEditWindow() {
  if (mTimer != nullptr) RemoveEventLoopTimer(mTimer);
  TBRemoveContextMenuBuilder(&AUEditWindow::AddMIDILearnItems, this);
  if (mStrip != nullptr) ReleaseKeyboardStripNotes(mStrip);
  CloseView();
  if (mNotice != nullptr) CFRelease(mNotice);
  if (mDeviceString != nullptr) CFRelease(mDeviceString);
}

// Takes the first view the unit lists. A forced generic view, a failed query or an empty list all
// leave the description at kGenericView.
void AUEditWindow::SetUnit(AudioUnit unit, bool forceGeneric) {
  CloseView();
  ComponentDescription description = kGenericView;
  std::vector<ComponentDescription> views;
  if (!forceGeneric &&
      TBGetUnitPropertyList(unit, kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0, views) == noErr &&
      !views.empty())
    description = views.front();
  SetUnitView(unit, &description);
}

// Opens the view component and lets it build its controls; false when no view came of it.
bool AUEditWindow::OpenView(AudioUnit unit, ComponentDescription* view) {
  // Remembered before any view exists, and cleared neither by a failed open nor by CloseView. The
  // status line and the learn menu use this pointer, so the unit has to stay valid until another
  // one is set.
  mEditUnit = unit;
  // SetUnitView runs CloseView before each call, so mView and mViewControl start out null and the
  // result below tells whether this call filled them.
  OpenAComponent(FindNextComponent(nullptr, view), &mView);
  ControlRef root = nullptr;
  GetRootControl(mWindow, &root);
  Rect r = {0, 0, 0, 0};
  if (root != nullptr) GetControlBounds(root, &r);
  // The view may use the content area above the strip and the status line.
  const int below = KeyboardStripPreferredHeight() + StatusLinePreferredHeight();
  Float32Point location = {0.0f, 0.0f};
  // Clamped at 0 for a window shorter than the strip and the line together. Content 400 high with
  // 80 taken below offers the view 320.
  Float32Point size = {static_cast<Float32>(r.right), static_cast<Float32>(std::max(0, r.bottom - below))};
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
    // Needed even after a failure: the component may have opened without producing a control, and
    // it must be closed before another is opened into mView.
    CloseView();
    // The generic view was the one that failed, so there is nothing left to fall back to and the
    // window stays without a view.
    if (generic) return;
    ComponentDescription fallback = kGenericView;
    if (!OpenView(unit, &fallback)) {
      CloseView();
      return;
    }
  }

  // Attached only now because it needs the control's event target. Bounds the view set while it
  // was being created are picked up by the FitWindowToView call at the end.
  mResizeHandler = new ResizeControlHandler(this);
  const EventTypeSpec boundsChanged = {kEventClassControl, kEventControlBoundsChanged};
  mResizeHandler->WantEventTypes(GetControlEventTarget(mViewControl), 1, &boundsChanged);
  AudioUnitCarbonViewSetEventListener(mView, ViewEvent, this);
  FitWindowToView();
}

// Sizes the window to the view, or to the available room if the view is larger. Without a view, or
// when called from within itself, it does nothing.
void AUEditWindow::FitWindowToView() {
  if (mViewControl == nullptr || mFitting) return;
  Rect r;
  GetControlBounds(mViewControl, &r);
  Float32 width = static_cast<Float32>(static_cast<int>(r.right) - static_cast<int>(r.left));
  Float32 height = static_cast<Float32>(static_cast<int>(r.bottom) - static_cast<int>(r.top));
  // Inverted bounds are no size either.
  if (width <= 0.0f || height <= 0.0f) return;
  int w = static_cast<int>(std::lround(width));
  int h = static_cast<int>(std::lround(height));
  mFitting = true;
  int roomWidth = 0, roomHeight = 0;
  // When the room cannot be found out, the view is shown whole whatever its size.
  if (RoomForView(&roomWidth, &roomHeight) && (w > roomWidth || h > roomHeight)) {
    // A bar that scrolls one way takes room the other way, which may make that way scroll too.
    const int bar = TBScrollViewBarThickness();
    // Say the room is 800 by 600 and a bar 15 thick. A view of 900 by 500 scrolls across only and
    // is shown at 800 by 515. A view of 900 by 590 needs 605 with the bar, so it scrolls both ways
    // and is shown at 800 by 600.
    bool across = w > roomWidth, down = h > roomHeight;
    down = down || (across && h + bar > roomHeight);
    across = across || (down && w + bar > roomWidth);
    // Keeps the view's own size, since w and h now become the size of the part that is shown.
    const int viewWidth = w, viewHeight = h;
    w = std::min(w + (down ? bar : 0), roomWidth);
    h = std::min(h + (across ? bar : 0), roomHeight);
    ShowViewScrolled(viewWidth, viewHeight, w, h);
  } else {
    ShowViewWhole();
  }
  // From here w and h are the shown size, scroll bars included, so the strip starts right under
  // the visible part.
  PlaceStripAndStatus(w, h);
  SizeWindow(mWindow, static_cast<short>(w),
             static_cast<short>(h + KeyboardStripPreferredHeight() + StatusLinePreferredHeight()), true);
  mFitting = false;
  // It grew to the right: while that fits it stays where it is, otherwise it moves back on.
  KeepOnScreen();
}

// Writes the two results only when all three bounds could be read; the caller must not use them
// after false.
bool AUEditWindow::RoomForView(int* width, int* height) const {
  Rect area{}, structure{}, content{};
  if (TBGetWindowAvailableBounds(mWindow, &area) != noErr ||
      GetWindowBounds(mWindow, kWindowStructureRgn, &structure) != noErr ||
      GetWindowBounds(mWindow, kWindowContentRgn, &content) != noErr)
    return false;
  // The frame, the menu bar and the strip and the status line take their part of the area.
  const int frameWidth = (structure.right - structure.left) - (content.right - content.left);
  // A structure 422 high around content 400 high means a frame of 22. With an area 1000 high, a
  // strip of 60 and a line of 20, that leaves 898 for the view.
  const int frameHeight = (structure.bottom - structure.top) - (content.bottom - content.top);
  *width = std::max(1, area.right - area.left - frameWidth);
  *height =
      std::max(1, area.bottom - area.top - frameHeight - KeyboardStripPreferredHeight() - StatusLinePreferredHeight());
  return true;
}

// The first call makes the scroll view and moves the view's control into it; later calls only
// adjust bounds. If the scroll view cannot be made, the control stays embedded where it was.
void AUEditWindow::ShowViewScrolled(int viewWidth, int viewHeight, int shownWidth, int shownHeight) {
  const Rect shown = {0, 0, static_cast<short>(shownHeight), static_cast<short>(shownWidth)};
  if (mScroll == nullptr) {
    if (TBCreateScrollViewControl(mWindow, &shown, &mScroll) != noErr) return;
    EmbedControl(mViewControl, mScroll);
    return;
  }
  SetControlBounds(mScroll, &shown);
  // A view that set its bounds from where it is shown now, scrolled, goes back to the top left.
  const Rect whole = {0, 0, static_cast<short>(viewHeight), static_cast<short>(viewWidth)};
  SetControlBounds(mViewControl, &whole);
}

// Undoes ShowViewScrolled; without a scroll view the control already sits in the window and is
// left alone.
void AUEditWindow::ShowViewWhole() {
  if (mScroll == nullptr) return;
  ControlRef root = nullptr;
  GetRootControl(mWindow, &root);
  Rect r{};
  GetControlBounds(mViewControl, &r);
  // Must come before DisposeControl, which disposes of embedded controls too and would take the
  // view's control with it.
  EmbedControl(mViewControl, root);
  // Scrolled, it was shown elsewhere than at the top left.
  const Rect whole = {0, 0, static_cast<short>(r.bottom - r.top), static_cast<short>(r.right - r.left)};
  SetControlBounds(mViewControl, &whole);
  DisposeControl(mScroll);
  mScroll = nullptr;
}

// Stacks the strip and then the line under viewBottom: at 515, with heights of 60 and 20, they
// cover 515 to 575 and 575 to 595.
void AUEditWindow::PlaceStripAndStatus(int width, int viewBottom) {
  const short stripHeight = KeyboardStripPreferredHeight(), lineHeight = StatusLinePreferredHeight();
  const Rect strip = {static_cast<short>(viewBottom), 0, static_cast<short>(viewBottom + stripHeight),
                      static_cast<short>(width)};
  const Rect line = {strip.bottom, 0, static_cast<short>(strip.bottom + lineHeight), static_cast<short>(width)};
  if (mStrip != nullptr) SetControlBounds(mStrip, &strip);
  if (mStatusLine != nullptr) SetControlBounds(mStatusLine, &line);
}

// The refCon is stored as it is and handed back with each note. A null sink makes StripNote drop
// its notes.
void AUEditWindow::SetNoteSink(NoteSink sink, void* refCon) {
  mNoteSink = sink;
  mNoteSinkRefCon = refCon;
}

void AUEditWindow::SetEditSink(EditSink sink, void* refCon) {
  mEditSink = sink;
  mEditSinkRefCon = refCon;
}

// Passes the parameter's ID on, with true for a mouse press in its control and false for the other
// events. Events that carry no parameter are dropped.
void AUEditWindow::ViewEvent(void* refCon, AudioUnitCarbonView, const AudioUnitParameter* parameter,
                             AudioUnitCarbonViewEventID event, const void*) {
  auto* self = static_cast<AUEditWindow*>(refCon);
  if (self->mEditSink == nullptr || parameter == nullptr) return;
  self->mEditSink(self->mEditSinkRefCon, parameter->mParameterID,
                  event == kAudioUnitCarbonViewEvent_MouseDownInControl);
}

// The empty text and the zero tick count make the next refresh of a seen window ask for the device
// and recompute the load at once.
void AUEditWindow::SetMonitoredOutput(AudioUnit outputUnit) {
  mOutputUnit = outputUnit;
  mDeviceText.clear();
  mTicks = 0;
}

// Holds its own reference until the next notice or the destructor; null clears the notice. A
// typing or learning text covers it for a while without replacing it.
void AUEditWindow::SetNotice(CFStringRef notice) {
  if (mNotice != nullptr) CFRelease(mNotice);
  mNotice = notice != nullptr ? static_cast<CFStringRef>(CFRetain(notice)) : nullptr;
  RefreshStatus();
}

// Turns the strip's velocity into a MIDI status byte on the first channel. Velocity 0 means
// release: note 60 at 0 goes out as 0x80, 60, 64, with 64 as the neutral release velocity.
void AUEditWindow::StripNote(ControlRef, UInt8 note, UInt8 velocity, void* refCon) {
  auto* self = static_cast<AUEditWindow*>(refCon);
  if (self->mNoteSink == nullptr) return;
  self->mNoteSink(self->mNoteSinkRefCon, velocity > 0 ? 0x90 : 0x80, note, velocity > 0 ? velocity : 64);
}

void AUEditWindow::StripTyping(ControlRef, UInt8 typingNote, UInt8 typingVelocity, void* refCon) {
  auto* self = static_cast<AUEditWindow*>(refCon);
  // The octave counts note 60 as C4: 60 / 12 - 1 = 4.
  self->mTypingText = "Velocity " + std::to_string(typingVelocity) + " · octave C" +
                      std::to_string(typingNote / 12 - 1) + " (C and V change the velocity, Z and X the octave)";
  self->mTypingUntil = std::chrono::steady_clock::now() + kTypingShownFor;
  self->RefreshStatus();
}

namespace {

std::string ParameterName(AudioUnit unit, AudioUnitParameterID id) {
  AudioUnitParameterInfo info{};
  // This property takes the parameter's ID in the place of the element number.
  if (TBGetUnitProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, info) != noErr)
    return "the parameter";
  std::string name = info.name;
  // The CFString name is preferred to the fixed-size C string, which serves only when the flag or
  // the string is absent.
  if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) && info.cfNameString != nullptr) {
    name = TBStringToUtf8(info.cfNameString);
    CFRelease(info.cfNameString);
  }
  return name;
}

void AppendItem(TBContextMenuRef menu, const std::string& text, bool enabled, TBContextMenuItemProc proc,
                void* refCon) {
  CFStringRef title = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
  TBAppendContextMenuItem(menu, title, enabled, proc, refCon);
  CFRelease(title);
}

}  // namespace

// Adds items only for a control that belongs to this window and stands for a parameter.
void AUEditWindow::AddMIDILearnItems(ControlRef control, TBContextMenuRef menu, void* refCon) {
  auto* self = static_cast<AUEditWindow*>(refCon);
  UInt32 id = 0;
  if (GetControlOwner(control) != self->mWindow || self->mEditUnit == nullptr ||
      TBGetControlParameterID(control, &id) != noErr)
    return;
  TBMIDIControllerLink links[kTBMaxMIDIControllerLinks];
  UInt32 count = kTBMaxMIDIControllerLinks;
  if (TBAudioUnitCopyMIDIControllerLinks(self->mEditUnit, links, &count) != noErr) return;  // it takes no MIDI
  const TBMIDIControllerLink* link = nullptr;
  // The limit keeps the loop inside the array even if the reported count is larger. If several
  // links name the parameter, the last one is shown.
  for (UInt32 i = 0; i < std::min<UInt32>(count, kTBMaxMIDIControllerLinks); ++i)
    if (links[i].parameter == id) link = &links[i];
  AudioUnitParameterID learning = 0;
  // While this very parameter is being learned, Learn is greyed out and Forget stays enabled,
  // which lets the user call the learning off.
  const bool learningThis = TBAudioUnitIsLearningMIDIController(self->mEditUnit, &learning) && learning == id;
  AppendItem(menu, "Learn MIDI Controller", !learningThis, &AUEditWindow::LearnChosen, self);
  AppendItem(menu, "Forget MIDI Controller", link != nullptr || learningThis, &AUEditWindow::ForgetChosen, self);
  // Channels are stored from 0 and shown from 1, so stored channel 0 reads as channel 1. The item
  // only informs, hence disabled and without a proc.
  if (link != nullptr)
    AppendItem(
        menu,
        "Linked to controller " + std::to_string(link->controller) + " on channel " + std::to_string(link->channel + 1),
        false, nullptr, nullptr);
}

// The refCon carries only the window, so the parameter is read from the control again. The prompt
// is set only if learning began, and RefreshStatus removes it when learning ends.
void AUEditWindow::LearnChosen(ControlRef control, void* refCon) {
  auto* self = static_cast<AUEditWindow*>(refCon);
  UInt32 id = 0;
  if (TBGetControlParameterID(control, &id) != noErr) return;
  if (TBAudioUnitLearnMIDIController(self->mEditUnit, id) == noErr)
    self->mLearningText = "Move a MIDI controller to link it to " + ParameterName(self->mEditUnit, id) + ".";
  self->RefreshStatus();
}

void AUEditWindow::ForgetChosen(ControlRef control, void* refCon) {
  auto* self = static_cast<AUEditWindow*>(refCon);
  UInt32 id = 0;
  if (TBGetControlParameterID(control, &id) != noErr) return;
  // Learning is cancelled only if it is for this parameter; another parameter's learning goes on.
  AudioUnitParameterID learning = 0;
  if (TBAudioUnitIsLearningMIDIController(self->mEditUnit, &learning) && learning == id)
    TBAudioUnitCancelMIDILearn(self->mEditUnit);
  TBAudioUnitForgetMIDIController(self->mEditUnit, id);
  self->RefreshStatus();
}

// A non-null mTimer means the timer is running, so repeated calls never install a second one.
void AUEditWindow::StartStatusTimer() {
  if (mTimer != nullptr) return;
  InstallEventLoopTimer(GetMainEventLoop(), kStatusInterval, kStatusInterval,
                        NewEventLoopTimerUPP(&AUEditWindow::StatusTimer), this, &mTimer);
}

bool AUEditWindow::HandleEvent(EventRef event) {
  if (GetEventClass(event) == kEventClassWindow && GetEventKind(event) == kEventWindowShown) {
    FitWindowToView();  // shown, the window has its frame: the view fits the room it leaves
    // The count from before the window was hidden may be past kTicksBeforeQuiet and would put the
    // restarted timer straight into its slow rate.
    mQuietTicks = 0;
    RefreshStatus();  // what happened while nobody looked
    StartStatusTimer();
    return false;  // the window's other handlers hear of it too
  }
  return XWindow::HandleEvent(event);
}

void AUEditWindow::StatusTimer(EventLoopTimerRef timer, void* refCon) {
  auto* self = static_cast<AUEditWindow*>(refCon);
  // A window nobody sees has no timer; being seen again (kEventWindowShown) starts it.
  if (!TBIsWindowSeen(self->mWindow)) {
    RemoveEventLoopTimer(timer);
    // Lets StartStatusTimer install a new timer and keeps the destructor from removing this one
    // again.
    self->mTimer = nullptr;
    return;
  }
  // Passing false allows the refresh to skip drawing when nothing has changed.
  self->RefreshStatus(false);
  // After a second of silence and no MIDI, 4 looks a second see the next sound come; they fall on
  // the host's own quarter-second timers, so an idle program wakes no more often for them.
  if (self->mQuietTicks > kTicksBeforeQuiet) SetEventLoopTimerNextFireTime(timer, kQuietInterval);
}

std::string AUEditWindow::DeviceText() {
  AudioDeviceID device = kAudioDeviceUnknown;
  if (mOutputUnit == nullptr ||
      TBGetUnitProperty(mOutputUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, device) !=
          noErr ||
      device == kAudioDeviceUnknown)
    return "No audio output";
  std::string text = "Audio output";
  CFStringRef name = nullptr;
  if (TBGetDeviceProperty(device, kAudioDevicePropertyDeviceNameCFString, name) == noErr && name != nullptr) {
    text = TBStringToUtf8(name);
    CFRelease(name);
  }
  // Both start at 0, so a query that fails simply leaves the figures out of the text.
  Float64 rate = 0;
  UInt32 frames = 0;
  TBGetDeviceProperty(device, kAudioDevicePropertyNominalSampleRate, rate);
  TBGetDeviceProperty(device, kAudioDevicePropertyBufferFrameSize, frames);
  char figures[96];
  if (rate > 0 && frames > 0) {
    // The last figure is the length of one buffer: 512 frames at 48000 Hz give 1000 * 512 / 48000
    // = 10.7 ms.
    snprintf(figures, sizeof figures, " · %.0f Hz · %u frames · %.1f ms", rate, frames, 1000.0 * frames / rate);
    text += figures;
  }
  return text;
}

void AUEditWindow::RefreshStatus() { RefreshStatus(true); }

// Gathers the values, decides whether anything is worth drawing, then hands them to the status
// line. With always set, only an unseen window stops the drawing.
void AUEditWindow::RefreshStatus(bool always) {
  // A window nobody sees reads nothing: the audio thread's figures wait for it.
  if (!TBIsWindowSeen(mWindow)) return;
  StatusLineValues values{};
  // Negative means no recording; 0 is a recording that has just begun and already counts as busy
  // below.
  values.recordedSeconds = -1;
  TBUnitNoteState notes{};
  if (mEditUnit != nullptr && TBAudioUnitGetNoteState(mEditUnit, &notes) == noErr) {
    const KeyboardNotes held = {{notes.held[0], notes.held[1]}};
    const KeyboardNotes sustained = {{notes.sustained[0], notes.sustained[1]}};
    SetKeyboardStripLitNotes(mStrip, &held, &sustained);
    // The unit keeps a running message count, so a difference from the last look means MIDI came
    // in between.
    values.midiActivity = notes.messages != mMessagesSeen;
    mMessagesSeen = notes.messages;
  }
  TBOutputMeters meters{};
  if (mOutputUnit != nullptr && TBOutputUnitGetMeters(mOutputUnit, &meters) == noErr) {
    for (int c = 0; c < 2; ++c) values.peak[c] = meters.peak[c], values.clipped[c] = meters.clipped[c];
    if (mTicks % kLoadEveryTicks == 0) {
      // Work and budget are running totals, so the load is the ratio of their growth since the
      // last reading: 30 ms of work in 240 ms of budget is 0.125. No growth in the budget gives 0
      // instead of a division by zero.
      const UInt64 budget = meters.budgetNanoseconds - mBudgetSeen;
      mLoadShown =
          budget > 0 ? static_cast<float>(static_cast<double>(meters.workNanoseconds - mWorkSeen) / budget) : 0;
      mWorkSeen = meters.workNanoseconds;
      mBudgetSeen = meters.budgetNanoseconds;
    }
    values.lateOrSkipped = meters.late + meters.skipped;
    TBRecordingState recording{};
    if (TBOutputUnitGetRecordingState(mOutputUnit, &recording) == noErr && recording.recording &&
        recording.sampleRate > 0)
      values.recordedSeconds = static_cast<double>(recording.frames) / recording.sampleRate;
  }
  // Keeps the last computed load on the ticks in between.
  values.dspLoad = mLoadShown;
  // A silent, idle program leaves the line as it is between the load's and the device's turns
  // (once the MIDI light has had time to go out): nothing to show, nothing to draw.
  if (!mTypingText.empty() && std::chrono::steady_clock::now() >= mTypingUntil) mTypingText.clear();
  const bool busy = values.midiActivity || values.peak[0] > 0 || values.peak[1] > 0 || values.clipped[0] ||
                    values.clipped[1] || values.recordedSeconds >= 0 || !mLearningText.empty() || !mTypingText.empty();
  mQuietTicks = busy ? 0 : mQuietTicks + 1;
  const bool due = mTicks % kLoadEveryTicks == 0 || mTicks % kDeviceEveryTicks == 0;
  // Asking for the device is left to every 30th tick, except that an empty text, as after
  // SetMonitoredOutput, is filled at once.
  if (mTicks % kDeviceEveryTicks == 0 || mDeviceText.empty()) {
    std::string text = DeviceText();
    // The CFString is kept between refreshes and rebuilt only when the text differs.
    if (text != mDeviceText || mDeviceString == nullptr) {
      mDeviceText = text;
      if (mDeviceString != nullptr) CFRelease(mDeviceString);
      mDeviceString = CFStringCreateWithCString(nullptr, mDeviceText.c_str(), kCFStringEncodingUTF8);
    }
    // A match at position 0 means that the device's name begins with these words.
    mOutputSilent = mDeviceText.rfind("Null Output", 0) == 0;
  }
  // Counted before the early return; otherwise a quiet spell would hold the count still and the
  // next load or device turn would never come.
  ++mTicks;
  // Timer refreshes are drawn through the first 6 quiet ticks, and after that only on load or
  // device turns.
  if (!always && !due && mQuietTicks > kLightTicks) return;
  values.device = mDeviceString;
  values.notice = mNotice;
  values.silent = mOutputSilent;
  // Later assignments win: a typing text covers the notice, and a learning prompt covers both. The
  // temporary strings must live until SetStatusLineValues has returned.
  CFStringRef typing = nullptr;
  if (!mTypingText.empty()) {
    typing = CFStringCreateWithCString(nullptr, mTypingText.c_str(), kCFStringEncodingUTF8);
    values.notice = typing;
  }
  CFStringRef learning = nullptr;
  if (!mLearningText.empty()) {
    // Learning can also end through ForgetChosen, and the prompt goes then too.
    if (mEditUnit != nullptr && TBAudioUnitIsLearningMIDIController(mEditUnit, nullptr)) {
      learning = CFStringCreateWithCString(nullptr, mLearningText.c_str(), kCFStringEncodingUTF8);
      values.notice = learning;
    } else {
      mLearningText.clear();  // a controller came: the link is made
    }
  }
  SetStatusLineValues(mStatusLine, &values);
  if (learning != nullptr) CFRelease(learning);
  if (typing != nullptr) CFRelease(typing);
}

// The handler goes first so that bounds changes during closing do not start a fit on a dying view.
// The pointers are set to null, so a second call finds nothing to do; SetUnit relies on that, as
// SetUnitView closes again.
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
  // The view closed has left it empty.
  if (mScroll != nullptr) DisposeControl(mScroll);
  mScroll = nullptr;
}

// Hiding leaves the timer alone: its next firing finds the window unseen and removes it.
void AUEditWindow::Show(bool visible) {
  if (visible)
    ShowWindow(mWindow);
  else
    HideWindow(mWindow);
}
