/*
 * Lists the MIDI controller links of the host's current unit as text in one control, and forgets
 * them all on command. Open creates the single window on demand, and gOpenWindow holds it until
 * the destructor clears it. A repeating timer calls Refresh, which loads the unit pointer anew,
 * builds the whole text and touches the control only when that text differs from mShown.
 */
#include "editor/MIDIControllersWindow.h"

#include <algorithm>
#include <vector>

#include "toolbox/AudioUnitProperties.h"
#include "toolbox/Controls.h"
#include "toolbox/MIDILearn.h"
#include "toolbox/StringUtf8.h"

namespace {

MIDIControllersWindow* gOpenWindow = nullptr;
constexpr ControlID kListID = {'mctl', 1};
constexpr UInt32 kForgetAll = 'mfal';
constexpr EventTimerInterval kRefreshSeconds = 0.5;

std::string ParameterName(AudioUnit unit, AudioUnitParameterID id) {
  AudioUnitParameterInfo info{};
  if (TBGetUnitProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, info) != noErr)
    return "parameter " + std::to_string(id);
  std::string name = info.name;
  // The CFString, when flagged and present, replaces the C string taken first.
  if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) && info.cfNameString != nullptr) {
    name = TBStringToUtf8(info.cfNameString);
    CFRelease(info.cfNameString);
  }
  return name;
}

}  // namespace

MIDIControllersWindow::MIDIControllersWindow(XController* parent, IBNibRef nib,
                                             const std::atomic<AudioUnit>* instrument)
    : XWindow(this, nib, CFSTR("MIDIControllersWindow")), mInstrument(instrument) {
  // XEventHandler starts without a parent, so it is set here; commands not taken by this window
  // are passed on through it.
  mParent = parent;
  InstallEventLoopTimer(GetMainEventLoop(), kRefreshSeconds, kRefreshSeconds, NewEventLoopTimerUPP(&Timer), this,
                        &mTimer);
}

MIDIControllersWindow::~MIDIControllersWindow() {
  // The timer holds a bare pointer to this object, so it must go before the object does.
  if (mTimer != nullptr) RemoveEventLoopTimer(mTimer);
  if (gOpenWindow == this) gOpenWindow = nullptr;
}

MIDIControllersWindow* MIDIControllersWindow::Open(XController* parent, IBNibRef nib,
                                                   const std::atomic<AudioUnit>* instrument) {
  if (gOpenWindow == nullptr) gOpenWindow = new MIDIControllersWindow(parent, nib, instrument);
  gOpenWindow->Refresh();
  ShowWindow(gOpenWindow->mWindow);
  return gOpenWindow;
}

MIDIControllersWindow* MIDIControllersWindow::Current() { return gOpenWindow; }

bool MIDIControllersWindow::HandleCommand(UInt32 commandID) {
  if (commandID == 'Clos') {
    // Close deletes this object, so nothing of it may be touched afterwards.
    Close();
    return true;
  }
  if (commandID == kForgetAll) {
    AudioUnit unit = mInstrument->load();
    // The links are copied out first, so forgetting one cannot disturb the list being walked.
    TBMIDIControllerLink links[kTBMaxMIDIControllerLinks];
    UInt32 count = kTBMaxMIDIControllerLinks;
    if (unit != nullptr && TBAudioUnitCopyMIDIControllerLinks(unit, links, &count) == noErr)
      for (UInt32 i = 0; i < std::min<UInt32>(count, kTBMaxMIDIControllerLinks); ++i)
        TBAudioUnitForgetMIDIController(unit, links[i].parameter);
    Refresh();
    return true;
  }
  // Past XWindow's, which would give the command to this window's controller: itself.
  return XController::HandleCommand(commandID);  // NOLINT(bugprone-parent-virtual-call): to the parent
}

// Open calls this before ShowWindow; the test for an empty mShown lets that first call through
// while the window is still hidden.
void MIDIControllersWindow::Refresh() {
  // A hidden window asks nothing.
  if (!IsWindowVisible(mWindow) && !mShown.empty()) return;
  AudioUnit unit = mInstrument->load();
  std::string text;
  TBMIDIControllerLink links[kTBMaxMIDIControllerLinks];
  UInt32 count = kTBMaxMIDIControllerLinks;
  if (unit == nullptr || TBAudioUnitCopyMIDIControllerLinks(unit, links, &count) != noErr) {
    text = "No instrument takes MIDI now.";
  } else if (count == 0) {
    text =
        "No MIDI controller is linked. Right-click a control and choose Learn MIDI Controller, then move a "
        "knob or slider of your MIDI keyboard.";
  } else {
    // Channels count from 0 in the link and from 1 on screen: channel 0 is shown as "Channel 1".
    // The minimum keeps the index inside the array should count come back larger.
    for (UInt32 i = 0; i < std::min<UInt32>(count, kTBMaxMIDIControllerLinks); ++i)
      text += "Channel " + std::to_string(links[i].channel + 1) + ", controller " +
              std::to_string(links[i].controller) + " → " + ParameterName(unit, links[i].parameter) + "\n";
    // At least one line was added, so there is a last newline to drop.
    text.pop_back();
  }
  if (text == mShown) return;
  mShown = text;
  ControlRef list = nullptr;
  if (GetControlByID(mWindow, &kListID, &list) != noErr) return;
  CFStringRef string = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
  SetControlTitleWithCFString(list, string);
  CFRelease(string);
}

void MIDIControllersWindow::Timer(EventLoopTimerRef, void* refCon) {
  static_cast<MIDIControllersWindow*>(refCon)->Refresh();
}
