// The host's menu commands.
#include <cstdio>
#include <string>

#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "framework/ThrowIfError.h"
#include "framework/XWindow.h"
#include "host/AboutWindow.h"
#include "host/HostErrors.h"
#include "host/HostMenus.h"
#include "host/Korvani.h"
#include "host/PlayerSoundChoice.h"

#include <cstdio>
#include <cstdlib>
#include "host/SoundKeeper.h"
#include "editor/MIDIControllersWindow.h"
#include "toolbox/Preferences.h"
#include "toolbox/Process.h"
#include "toolbox/StringUtf8.h"
#include "toolbox/TerminalText.h"

namespace {

std::string CommandText(UInt32 id) { return FourCharCodeText(id); }

void ShowAboutWindow(Korvani* host, IBNibRef nib, AudioUnit unit, AudioDeviceID device) {
  AboutWindow::Facts facts;
  CFStringRef name = nullptr;
  if (unit != nullptr && CopyComponentName(GetComponentFromInstance(unit), &name) == noErr && name != nullptr) {
    facts.instrument = TBStringToUtf8(name);
    CFRelease(name);
  }
  CFStringRef deviceName = CopyDeviceName(device);
  if (deviceName != nullptr) {
    facts.audioDevice = TBStringToUtf8(deviceName);
    CFRelease(deviceName);
  }
  AboutWindow::Open(host, nib, facts);
}

}  // namespace

bool Korvani::HandleCommand(UInt32 commandID) {
  // A failing command is told to the user and leaves the program running.
  try {
    switch (commandID) {
      case kHostCommandAllNotesOff:
        mMIDIInput.AllNotesOff();
        return true;
      case kHostCommandRecord:
        mRecorder.StartRecording();
        return true;
      case kHostCommandStopRecording:
        mRecorder.StopRecording();
        return true;
      case kHostCommandMIDIControllers:
        MIDIControllersWindow::Open(this, mNib, &mSlot.UnitHandle());
        return true;
      case kHostCommandMIDIFilesChangeSound:
        SetMIDIFilesChangeTheSound(!MIDIFilesChangeTheSound());
        MIDIFilesChangeTheSoundChanged();
        UpdatePlayerMenuItems();
        return true;
      default:
        break;
    }
    if (SInt32 instrument = mSlot.List().IndexOfCommand(commandID); instrument >= 0)
      return HandleInstrumentCommand(instrument);
    if (commandID - kHostDeviceCommandBase < mOutput.DeviceListCount())
      return mOutput.HandleDeviceCommand(commandID - kHostDeviceCommandBase);
    if (commandID - kHostMIDISourceCommandBase < MIDIGetNumberOfSources()) {
      mMIDIInput.HandleMIDISourceCommand(commandID - kHostMIDISourceCommandBase);
      return true;
    }
    if (commandID - (kHostBufferCommandBase + kHostMinBufferFrames) <= kHostMaxBufferFrames - kHostMinBufferFrames) {
      mOutput.HandleBufferCommand(commandID - kHostBufferCommandBase);
    } else if (commandID == kHICommandQuit) {
      HandleQuit();
    } else if (commandID == kHostCommandMIDIFiles) {
      ShowMIDIFilesWindow();
      UpdatePlayerMenuItems();
      return true;
    } else if (commandID == kHostCommandAllMIDISources) {
      mMIDIInput.SelectAllMIDISources();
      return true;
    } else if (commandID == kHostCommandAbout) {
      ShowAboutWindow(this, mNib, mSlot.Unit(), mOutput.GetOutputDevice());
      return true;
    } else if (mSoundKeeper != nullptr && mSoundKeeper->HandleCommand(commandID)) {
      return true;
    } else if (commandID == kHostCommandPlay || commandID == kHostCommandStop || commandID == kHostCommandPause) {
      const OSStatus status = commandID == kHostCommandPlay   ? StartPlayer()
                              : commandID == kHostCommandStop ? StopPlayer()
                                                              : PausePlayer();
      UpdatePlayerMenuItems();
      if (status != noErr)
        ReportError(std::string(commandID == kHostCommandPlay ? "Starting" : "Stopping") +
                    " the MIDI file player failed: " + DescribeStatus(status) + ".");
      return true;
    }
  } catch (...) {
    std::string doing;
    if (commandID == kHICommandQuit)
      doing = "Taking the instrument out of the audio graph before quitting";
    else if (commandID - kHostBufferCommandBase <= kHostMaxBufferFrames)
      doing = "Changing the buffer size to " + std::to_string(commandID - kHostBufferCommandBase) + " frames";
    else if (commandID - kHostMIDISourceCommandBase < 1000)
      doing = "Connecting the chosen MIDI source";
    else
      doing = "The command '" + CommandText(commandID) + "'";
    ReportCurrentException(doing);
    if (commandID == kHICommandQuit) {
      // The user asked to quit: the program still quits, and says it did not end cleanly.
      TBSetExitStatus(1);
      return XController::HandleCommand(commandID);
    }
    return true;
  }
  return XController::HandleCommand(commandID);
}

void Korvani::HandleQuit() {
  // The buffer-size command stores its choice without writing it through: write it now, so
  // that the choice is there at the next start. The windows' places go with it.
  XWindow::RememberAllPlaces();
  CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
  if (mWatchdog.RenderHangs()) {
    // Nothing of the instrument can be asked or taken out while its render does not return, and
    // the audio connection cannot close under it: the program ends here. Its sound was stored a
    // moment after its last change.
    std::fprintf(stderr, "korvani: quitting without waiting for %s, which has stopped answering.\n",
                 mSlot.CurrentName().c_str());
    std::fflush(nullptr);
    std::_Exit(0);
  }
  // In a session the state is the session's: written when it saves, never on quitting.
  if (mSoundKeeper != nullptr && mSession == nullptr) mSoundKeeper->Store();
  if (mSlot.Unit() != nullptr && mEditController != nullptr) mEditController->mEditWindow->CloseView();
  mSlot.Stop();
  mRecorder.StopRecording();  // the file gets the last cycle and its final header
  TargetUnitWillChange();
  mSlot.TakeOut();
}

void Korvani::UpdatePlayerMenuItems() {
  bool playing = HasPlayer() && IsPlaying();
  if (HasPlayer() && HasLoadedFile() && !playing)
    EnableMenuCommand(nullptr, kHostCommandPlay);
  else
    DisableMenuCommand(nullptr, kHostCommandPlay);
  for (UInt32 command : {kHostCommandStop, kHostCommandPause}) {
    if (playing)
      EnableMenuCommand(nullptr, command);
    else
      DisableMenuCommand(nullptr, command);
  }
  ShowMIDIFilesChangeTheSound();
  ShowPlayerPosition();
  mRecorder.UpdateRecordingMenuItems();
}

void Korvani::ShowJackClientNameInTitle() {
  CFStringRef name = TBAudioHardwareCopyClientName();
  if (name == nullptr) return;
  const std::string text = TBStringToUtf8(name);
  CFRelease(name);
  // Once: the window system adds nothing to a title that ends in the program's name.
  mTitleBase = text == "korvani" ? "Korvani" : text + " — Korvani";
  UpdateWindowTitle();
}

void Korvani::UpdateWindowTitle() {
  if (mEditController == nullptr) return;
  const std::string sound = mSoundKeeper != nullptr ? mSoundKeeper->TitlePart() : std::string();
  const bool own = mSlot.Current() == nullptr || IsKorvaniSynthesizer(*mSlot.Current());
  const std::string base = InstrumentWindowTitle(mSlot.CurrentName(), own, mTitleBase);
  const std::string title = sound.empty() ? base : sound + " — " + base;
  CFStringRef titleString = CFStringCreateWithCString(kCFAllocatorDefault, title.c_str(), kCFStringEncodingUTF8);
  if (titleString == nullptr) return;
  SetWindowTitleWithCFString(mEditController->mEditWindow->GetWindowRef(), titleString);
  CFRelease(titleString);
}

void Korvani::ShowNotice(const std::string& text) {
  std::fprintf(stderr, "korvani: %s\n", TBTerminalText(text).c_str());
  if (mEditController == nullptr || mEditController->mEditWindow == nullptr) return;
  CFStringRef line = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
  if (line == nullptr) return;
  // The editor's status line shows it in place of the device, until the next notice.
  mEditController->mEditWindow->SetNotice(text.empty() ? nullptr : line);
  CFRelease(line);
}
