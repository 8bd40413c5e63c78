// The host's menu commands.
#include <string>

#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "framework/ThrowIfError.h"
#include "host/AboutWindow.h"
#include "host/HostErrors.h"
#include "host/HostMenus.h"
#include "host/Korvani.h"
#include "host/SoundKeeper.h"
#include "toolbox/Preferences.h"
#include "toolbox/Process.h"
#include "toolbox/StringUtf8.h"

namespace {

// Carries out the host's menu commands and keeps the menu items and window title that follow from
// them up to date. HandleCommand sorts an ID by number range or exact code and passes it to a
// handler, and IDs that it does not finish go on to XController. The device and MIDI source
// handlers store the choice by name, while the buffer handler stores a number. An exception from a
// handler ends in HandleCommand, which reports it. A repeating timer refreshes the player and
// recording items, since their state can change without a command.
std::string CommandText(UInt32 id) {
  std::string text;
  // Highest byte first, so the code 'play' comes out as "play" whatever the machine's byte order.
  for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((id >> shift) & 0xFF);
  return text;
}

}  // namespace

// Returning true marks the command as finished here. The buffer-size and Quit branches do not
// return, so after their own work the command still reaches XController at the end.
bool Korvani::HandleCommand(UInt32 commandID) {
  // A failing command is told to the user and leaves the program running.
  try {
    if (HandlePlayingCommand(commandID)) return true;
    if (SInt32 instrument = mInstrumentMenu.IndexOfCommand(commandID); instrument >= 0)
      return HandleInstrumentCommand(instrument);
    // Unsigned subtraction makes one comparison check both ends of the range: command 102 gives
    // entry 2, while an ID below 100 wraps to a huge number and fails. The tests for MIDI sources
    // and buffer sizes work the same way.
    if (commandID - kHostDeviceCommandBase < DeviceListCount())
      return HandleDeviceCommand(commandID - kHostDeviceCommandBase);
    if (commandID - kHostMIDISourceCommandBase < MIDIGetNumberOfSources())
      return HandleMIDISourceCommand(commandID - kHostMIDISourceCommandBase);
    // Accepts 1032 to 2024. Command 1128 gives 96 here, which is within 992, and is passed on as
    // 128 frames.
    if (commandID - (kHostBufferCommandBase + kHostMinBufferFrames) <= kHostMaxBufferFrames - kHostMinBufferFrames) {
      HandleBufferCommand(commandID - kHostBufferCommandBase);
    } else if (commandID == kHICommandQuit) {
      HandleQuit();
    } else if (commandID == kHostCommandMIDIFiles) {
      ShowMIDIFilesWindow();
      // Brings Play and Stop in step at once instead of at the next timer tick.
      UpdatePlayerMenuItems();
      return true;
    } else if (commandID == kHostCommandAllMIDISources) {
      SelectAllMIDISources();
      return true;
    } else if (commandID == kHostCommandAbout) {
      ShowAboutWindow();
      return true;
    } else if (mSoundKeeper != nullptr && mSoundKeeper->HandleCommand(commandID)) {
      return true;
    } else if (commandID == kHostCommandPlay || commandID == kHostCommandStop) {
      OSStatus status = commandID == kHostCommandPlay ? StartPlayer() : StopPlayer();
      UpdatePlayerMenuItems();
      if (status != noErr)
        ReportError(std::string(commandID == kHostCommandPlay ? "Starting" : "Stopping") +
                    " the MIDI file player failed: " + DescribeStatus(status) + ".");
      return true;
    }
  } catch (...) {
    std::string doing;
    if (commandID == kHICommandQuit) doing = "Taking the instrument out of the audio graph before quitting";
    else if (commandID - kHostBufferCommandBase <= kHostMaxBufferFrames)
      doing = "Changing the buffer size to " + std::to_string(commandID - kHostBufferCommandBase) + " frames";
    else if (commandID - kHostMIDISourceCommandBase < 1000) doing = "Connecting the chosen MIDI source";
    else doing = "The command '" + CommandText(commandID) + "'";
    ReportCurrentException(doing);
    if (commandID == kHICommandQuit) {
      // The user asked to quit: the program still quits, and says it did not end cleanly.
      TBSetExitStatus(1);
      return XController::HandleCommand(commandID);
    }
    // The failure has been reported, so the command counts as handled and is not passed on.
    return true;
  }
  return XController::HandleCommand(commandID);
}

// The name is a copy owned here and is released on both the failing and the successful path. A
// choice is stored only after the switch succeeded, and a nameless device leaves the stored name
// as it was.
bool Korvani::HandleDeviceCommand(UInt32 index) {
  CFStringRef name = CopyDeviceName(DeviceListEntry(index));
  const std::string title = name != nullptr ? TBStringToUtf8(name) : "output device " + std::to_string(index + 1);
  const OSStatus status = SetOutputDevice(index);
  if (status != noErr) {
    // Played on as before (a JACK server that no longer answers, say): told, not silent.
    ShowNotice("Playing to \"" + title + "\" failed: " + DescribeStatus(status) + ".");
    if (name != nullptr) CFRelease(name);
    return true;
  }
  // The user's choice: no notice when the device list follows it, none of a device gone before.
  mPlayingOn = name != nullptr ? title : std::string();
  mGoneDevice.clear();
  CheckDeviceMenu(GetMenuHandle(kOutputDeviceMenuID));
  if (name != nullptr) {
    CFPreferencesSetAppValue(CFSTR("name"), name, kCFPreferencesCurrentApplication);
    CFRelease(name);
    CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
  }
  return true;
}

// The source is remembered by name because its index can shift when sources come or go.
bool Korvani::HandleMIDISourceCommand(UInt32 index) {
  SelectMIDISource(static_cast<SInt32>(index), true);
  CheckMIDIMenu(GetMenuHandle(kMIDISourceMenuID));
  CFStringRef name = GetMIDISourceName(MIDIGetSource(index), true);
  mChosenMIDISource = name != nullptr ? TBStringToUtf8(name) : std::string();
  if (name != nullptr) {
    CFPreferencesSetAppValue(CFSTR("midiname"), name, kCFPreferencesCurrentApplication);
    CFRelease(name);
    CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
  }
  return true;
}

void Korvani::HandleBufferCommand(UInt32 frames) {
  mBufferFrames = frames;
  // Must be set before ReselectUnit: ApplyBufferSize otherwise leaves a shared device at its own
  // size and overwrites the frames asked for.
  mBufferFramesChosen = true;
  // A size the device refused is not stored (mBufferFrames is then the size it runs at).
  if (ReselectUnit() && mBufferFrames == frames) SetIntegerPref(CFSTR("audioBSize"), static_cast<SInt32>(mBufferFrames));
}

// The order matters: the sound is stored and the editor view closed while the instrument is still
// in the graph, and the graph is stopped before TargetUnitWillChange, which requires that. If
// stopping fails, the exception skips the remaining steps and HandleCommand still lets the program
// quit, with exit status 1.
void Korvani::HandleQuit() {
  // The buffer-size command stores its choice without writing it through: write it now, so
  // that the choice is there at the next start.
  CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
  if (mSoundKeeper != nullptr) mSoundKeeper->Store();
  if (mUnit.load() != nullptr && mEditController != nullptr) mEditController->mEditWindow->CloseView();
  ThrowIfError(AUGraphStop(mGraph));
  StopRecording();  // the file gets the last cycle and its final header
  TargetUnitWillChange();
  TakeInstrumentOut();
}

void Korvani::UpdatePlayerMenuItems() {
  // HasPlayer is asked first, so IsPlaying and HasLoadedFile are called only when there is a
  // player.
  bool playing = HasPlayer() && IsPlaying();
  if (HasPlayer() && HasLoadedFile() && !playing) EnableMenuCommand(nullptr, kHostCommandPlay);
  else DisableMenuCommand(nullptr, kHostCommandPlay);
  if (playing) EnableMenuCommand(nullptr, kHostCommandStop);
  else DisableMenuCommand(nullptr, kHostCommandStop);
  ShowPlayerPosition();
  UpdateRecordingMenuItems();
}

void Korvani::ShowJackClientNameInTitle() {
  CFStringRef name = TBAudioHardwareCopyClientName();
  if (name == nullptr) return;
  const std::string text = TBStringToUtf8(name);
  CFRelease(name);
  mTitleBase = text == "korvani" ? "Korvani" : "Korvani (" + text + ")";
  UpdateWindowTitle();
}

void Korvani::UpdateWindowTitle() {
  // Without an editor window there is no title to set; mTitleBase keeps its value for a later
  // call.
  if (mEditController == nullptr) return;
  const std::string sound = mSoundKeeper != nullptr ? mSoundKeeper->TitlePart() : std::string();
  // With no current instrument the title is built as for the host's own synthesizer.
  const bool own = mCurrentDesc == nullptr || IsKorvaniSynthesizer(*mCurrentDesc);
  const std::string base = InstrumentWindowTitle(CurrentInstrumentName(), own, mTitleBase);
  const std::string title = sound.empty() ? base : sound + " — " + base;
  CFStringRef titleString = CFStringCreateWithCString(kCFAllocatorDefault, title.c_str(), kCFStringEncodingUTF8);
  if (titleString == nullptr) return;
  SetWindowTitleWithCFString(mEditController->mEditWindow->GetWindowRef(), titleString);
  CFRelease(titleString);
}

void Korvani::ShowAboutWindow() {
  AboutWindow::Facts facts;
  CFStringRef name = nullptr;
  // Loaded once, so that the null test and the name lookup use the same unit. A name that cannot
  // be read leaves its fact at the default.
  AudioUnit unit = mUnit.load();
  if (unit != nullptr && CopyComponentName(GetComponentFromInstance(unit), &name) == noErr && name != nullptr) {
    facts.instrument = TBStringToUtf8(name);
    CFRelease(name);
  }
  CFStringRef device = CopyDeviceName(GetOutputDevice());
  if (device != nullptr) {
    facts.audioDevice = TBStringToUtf8(device);
    CFRelease(device);
  }
  AboutWindow::Open(this, mNib, facts);
}

namespace {

void PlayerMenuTimerProc(EventLoopTimerRef, void* userData) {
  static_cast<Korvani*>(userData)->UpdatePlayerMenuItems();
}

}  // namespace

// The first update is made directly because the timer fires only after 0.25 seconds, then four
// times a second. The timer holds a plain pointer to the host, which must therefore outlive it.
void Korvani::StartPlayerMenuUpdates() {
  UpdatePlayerMenuItems();
  EventLoopTimerRef timer = nullptr;
  InstallEventLoopTimer(GetMainEventLoop(), 0.25, 0.25, NewEventLoopTimerUPP(PlayerMenuTimerProc), this, &timer);
}
