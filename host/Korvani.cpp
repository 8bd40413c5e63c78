#include "host/Korvani.h"

#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "host/HostError.h"
#include "host/HostErrors.h"
#include "host/SessionClient.h"
#include "host/SoundKeeper.h"
#include "host/SoundFile.h"
#include "toolbox/Preferences.h"
#include "toolbox/AudioMonitor.h"
#include "toolbox/Process.h"
#include "toolbox/SessionManager.h"

namespace {

void PlayFromEditor(void* router, UInt8 status, UInt8 data1, UInt8 data2) {
  static_cast<MIDIInputRouter*>(router)->PlayMessage(status, data1, data2);
}

void PlayerMenuTimerProc(EventLoopTimerRef, void* host) { static_cast<Korvani*>(host)->UpdatePlayerMenuItems(); }

std::vector<OSType> SearchedTypes(Korvani& host) {
  std::vector<OSType> types;
  for (SInt32 index = 0; index < host.GetNumComponentTypes(); ++index) types.push_back(host.GetComponentType(index));
  return types;
}

// Runs one step of the start-up; a failure is told and ends the process.
template <typename Step>
void RunStartStep(const char* step, Step&& run) {
  try {
    run();
  } catch (...) {
    ReportError(std::string("Korvani cannot go on because ") + step +
                " failed: " + DescribeException(std::current_exception()) + ".");
    TBExitProcess(1);
  }
}

}  // namespace

Korvani::Korvani()
    : XApp(CFSTR("main")),
      mSlot({[this](const ComponentDescription& desc) {
        return mSoundKeeper != nullptr ? mSoundKeeper->TakeStoredState(desc) : nullptr;
      }}),
      mMIDIInput({&mSlot.UnitHandle(), [this](const std::string& text) { ShowNotice(text); }}),
      mOutput({[this](AudioUnit* unit) { return mSlot.GetOutputUnit(unit); }, [this] { return ReselectUnit(); },
               [this](const std::string& text) { ShowNotice(text); }}),
      mRecorder(
          {[this] { return mSlot.OutputUnit(); },
           [this] { return mEditController != nullptr ? mEditController->mEditWindow->GetWindowRef() : nullptr; }}),
      mMarker(TakeText(TBCopyPreferencesFolderPath())),
      mWatchdog({[this] { return mSlot.Graph(); }, [this](double seconds) { InstrumentStalled(seconds); },
                 [this] { InstrumentAnswersAgain(); }}) {}

// The graph, the editor, and the MIDI client and port live until the process ends; the XApp
// destructor ends it.
Korvani::~Korvani() = default;

void Korvani::Start(const StartOptions& options) {
  try {
    SetUpHost();
  } catch (...) {
    const bool missing = [] {
      try {
        throw;
      } catch (const HostError& e) {
        return e.IsNoInstrument();
      } catch (...) {
        return false;
      }
    }();
    if (missing)
      ReportError(MissingInstrumentSentence());
    else
      ReportCurrentException("Setting up the instrument and the audio graph");
    TBExitProcess(1);
  }
  if (options.menuBar) RunStartStep("installing the menu bar", [this] { Initialize(); });
  RunStartStep("setting up MIDI input", [this] { mMIDIInput.SetUpMIDI(); });
  RunStartStep("setting up the audio output device", [this, &options] {
    mOutput.BuildDeviceMenu();
    ShowJackClientNameInTitle();
    OpenCommandLineFiles(options.files);
    if (!options.timers) return;
    UpdatePlayerMenuItems();
    // Play and Stop kept in step, so that the end of a file is seen too.
    EventLoopTimerRef timer = nullptr;
    InstallEventLoopTimer(GetMainEventLoop(), 0.25, 0.25, NewEventLoopTimerUPP(PlayerMenuTimerProc), this, &timer);
    if (mSoundKeeper != nullptr) mSoundKeeper->StartUpdates();
    mWatchdog.Start();
  });
  if (TBSessionActive()) RunStartStep("joining the session", [this] { JoinSession(); });
}

void Korvani::JoinSession() {
  if (mSoundKeeper != nullptr) mSoundKeeper->StoreOnlyWhenAsked();
  mSession = std::make_unique<SessionClient>(SessionClient::Host{
      [this] {
        const bool preferences = CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
        return (mSoundKeeper == nullptr || mSoundKeeper->Store()) && preferences;
      },
      [this](bool shown) {
        if (mEditController == nullptr) return;
        WindowRef window = mEditController->mEditWindow->GetWindowRef();
        if (shown)
          ShowWindow(window);
        else
          HideWindow(window);
      },
      [this] { return mEditController != nullptr && IsWindowVisible(mEditController->mEditWindow->GetWindowRef()); },
      [this] { return mSoundKeeper != nullptr && mSoundKeeper->Unstored(); }});
  mSession->Opened();
}

void Korvani::PostInitialize() {
  XApp::PostInitialize();
  if (mSoundKeeper != nullptr) mSoundKeeper->MenusInstalled();
}

void Korvani::SetUpMenus() {
  XApp::SetUpMenus();
  mSlot.List().Build(SearchedTypes(*this));
  mSlot.FillMenu(GetMenuHandle(kInstrumentMenuID));
}

void Korvani::SetUpHost() {
  mSlot.BuildList(SearchedTypes(*this));
  mEditController = new AUEditWindowController(this, mNib);
  // The controller clears this pointer when the user's closing of the window disposes it.
  mEditController->SetOwnerReference(&mEditController);
  mSlot.CreateGraph();
  mOutput.TakeStoredDevice();
  mSoundKeeper = std::make_unique<SoundKeeper>(SoundKeeper::Host{
      [this] { return mSlot.Unit(); },
      [this] { return mEditController != nullptr ? mEditController->mEditWindow->GetWindowRef() : nullptr; },
      [this] { UpdateWindowTitle(); }, [this] { return mSlot.OutputUnit(); }});
  mEditController->mEditWindow->SetEditSink(
      [](void* keeper, AudioUnitParameterID param, bool began) {
        static_cast<SoundKeeper*>(keeper)->ViewEdit(param, began);
      },
      mSoundKeeper.get());
  // The editor's keyboard strip plays through MIDI input; its status line watches the output.
  mEditController->mEditWindow->SetNoteSink(&PlayFromEditor, &mMIDIInput);
  mEditController->mEditWindow->SetMonitoredOutput(mSlot.OutputUnit());
  // The stored instrument, with the sound it had when the program last ended.
  SelectStartInstrument();
  mEditController->SetUnit(mSlot.Unit(), false);
  mEditController->mEditWindow->Show(true);
}

void Korvani::FilesHandedOver(const std::vector<std::string>& paths) {
  if (mEditController != nullptr) ShowWindow(mEditController->mEditWindow->GetWindowRef());
  if (!paths.empty()) OpenCommandLineFiles(paths);
}

bool Korvani::SelectUnit(ComponentDescription* desc, void* classData) {
  if (mSlot.Graph() == nullptr || mSlot.IsCurrent(*desc)) return false;
  if (mSlot.Unit() != nullptr && mEditController != nullptr) mEditController->mEditWindow->CloseView();
  mSlot.Stop();
  TargetUnitWillChange();
  const OSStatus carried = mSlot.PutIn(desc, classData);
  // From here the new instrument is in the graph: it is the current one whatever fails next, so
  // that the sound keeper writes its state to its own file only.
  const auto inPlace = [this, desc, carried] {
    mSlot.BecomeCurrent(desc);
    if (mSoundKeeper != nullptr) mSoundKeeper->InstrumentInPlace(*desc, carried);
  };
  try {
    if (AudioDeviceID device = mOutput.GetOutputDevice()) mOutput.ApplyBufferSize(device);
    TargetUnitChanged();
  } catch (...) {
    inPlace();
    throw;
  }
  inPlace();
  TellOutputs();
  return true;
}

// An instrument with more than two outputs: where they go, and what the meter and the recorder take.
void Korvani::TellOutputs() {
  UInt32 outputs = 0, device = 0;
  if (TBOutputUnitGetChannels(mSlot.OutputUnit(), &outputs, &device) != noErr || outputs <= 2) return;
  const std::string count = std::to_string(outputs);
  if (device >= outputs)
    ShowNotice(mSlot.CurrentName() + "'s " + count +
               " outputs play on ports of their own; the meter and the recorder take outputs 1 and 2.");
  else
    ShowNotice(mSlot.CurrentName() + "'s " + count + " outputs are mixed down to the device's " +
               std::to_string(device) + " channels; the meter and the recorder take the mix.");
}

bool Korvani::ReselectUnit() {
  if (mWatchdog.RenderHangs()) {
    // Stopping the graph would wait for a render that does not return.
    ShowNotice(mSlot.CurrentName() + " does not return from its render: it stays as it is.");
    return false;
  }
  ComponentDescription* desc = mSlot.Current() != nullptr ? mSlot.Current() : mSlot.First();
  mSlot.CarryStateTo(*desc);
  mSlot.ForgetCurrent();
  const bool selected = SelectUnit(desc, nullptr);
  mSlot.DropCarriedState();  // SelectUnit failed before it reached the new unit
  if (selected && mEditController != nullptr) mEditController->SetUnit(mSlot.Unit(), false);
  mOutput.CheckBufferMenu(GetMenuHandle(kBufferSizeMenuID));
  return selected;
}

void Korvani::SelectStartInstrument() {
  ComponentDescription* start = HoldBackCrashed(mSlot.StartInstrument());
  mSlot.TakeStoredSound(*start);
  try {
    mMarker.Creating(*start, mSlot.List().Name(mSlot.List().IndexOf(*start)));
    SelectUnit(start, nullptr);
  } catch (...) {
    mMarker.Created();
    mSlot.DropCarriedState();
    if (start == mSlot.First()) throw;
    const SInt32 index = mSlot.List().IndexOf(*start);
    const std::string name = index >= 0 ? mSlot.List().Name(index) : InstrumentIdentityText(*start);
    ReportError("Starting the instrument chosen last, \"" + name +
                    "\", failed: " + DescribeException(std::current_exception()) + ".",
                KeptChoiceExplanation(mSlot.List().Name(0)));
    // The choice stays stored; the synthesizer plays for this run only.
    mSlot.KeepStoredChoice(true);
    mSlot.TakeStoredSound(*mSlot.First());
    SelectUnit(mSlot.First(), nullptr);
  }
  mMarker.Created();
  mSlot.DropCarriedState();
  mSlot.Selected(GetMenuHandle(kInstrumentMenuID));
  UpdateWindowTitle();
}

ComponentDescription* Korvani::HoldBackCrashed(ComponentDescription* start) {
  const std::optional<CrashMarker::HeldBack> held = mMarker.FindHeldBack();
  if (!held || start == mSlot.First() || !SameInstrument(held->instrument, *start)) return start;
  const std::string name = mSlot.List().Name(mSlot.List().IndexOf(*start));
  ShowNotice(name + " (" + InstrumentIdentityText(*start) + ") " +
             (held->stalled ? "stopped answering the last time it played"
                            : "ended Korvani while it was being created at an earlier start") +
             "; playing " + mSlot.List().Name(0) + " instead. Choose " + name +
             " from the Instrument menu to try it again.");
  mSlot.KeepStoredChoice(true);  // the user's choice stays, for when it is fixed
  return mSlot.First();
}

void Korvani::InstrumentStalled(double seconds) {
  if (mSlot.Current() == nullptr) return;
  const std::string name = mSlot.CurrentName();
  mMarker.Stalled(*mSlot.Current(), name);
  char waited[32];
  std::snprintf(waited, sizeof waited, "%.1f", seconds);
  ShowNotice(name + " has stopped answering: its sound has not come back for " + waited +
             " s. Quit Korvani (Ctrl+Q); the next start plays " + mSlot.List().Name(0) + ", and choosing " + name +
             " from the Instrument menu tries it again.");
}

void Korvani::InstrumentAnswersAgain() {
  if (mSlot.Current() == nullptr) return;
  mMarker.Release(*mSlot.Current());
  ShowNotice(mSlot.CurrentName() + " answers again.");
}

bool Korvani::HandleInstrumentCommand(SInt32 index) {
  ComponentDescription* chosen = mSlot.List().Entry(index);
  ComponentDescription* previous = mSlot.Current();
  // The user's own choice replaces a stored one that could not start.
  const bool keptStored = mSlot.KeepingStoredChoice();
  if (mSlot.IsCurrent(*chosen)) {
    mSlot.KeepStoredChoice(false);
    if (keptStored) {
      mSlot.SaveUnitPrefs();
      mSlot.Selected(GetMenuHandle(kInstrumentMenuID));
    }
    return true;
  }
  if (mWatchdog.RenderHangs()) {
    // Taking it out would wait for a render that does not return.
    ReportError(mSlot.CurrentName() + " has stopped answering and cannot be taken out while it runs.",
                "Quit Korvani (Ctrl+Q): the next start plays " + mSlot.List().Name(0) + ".");
    return true;
  }
  // The user's own choice: stored once it plays, and tried even when held back before.
  mSlot.KeepStoredChoice(false);
  mMarker.Release(*chosen);
  // The sound of the instrument that leaves is kept; the one that comes gets its own back.
  if (mSoundKeeper != nullptr) mSoundKeeper->Store();
  mSlot.TakeStoredSound(*chosen);
  const AudioUnit before = mSlot.Unit();
  try {
    mMarker.Creating(*chosen, mSlot.List().Name(index));
    SelectUnit(chosen, nullptr);
  } catch (...) {
    mSlot.DropCarriedState();
    ReportCurrentException("Changing the instrument to " + mSlot.List().Name(index));
    mSlot.KeepStoredChoice(keptStored);
    if (before != nullptr && mSlot.Unit() == before) {
      // It failed before the chosen one went in: the instrument before it plays on.
      try {
        TargetUnitChanged();
      } catch (...) {
        ReportCurrentException("Starting the previous instrument again");
      }
    } else if (previous != nullptr && mSlot.Unit() == nullptr) {
      // The instrument before it plays on; the chosen one left nothing behind in the graph.
      mSlot.ForgetCurrent();
      mSlot.TakeStoredSound(*previous);
      try {
        SelectUnit(previous, nullptr);
      } catch (...) {
        ReportCurrentException("Putting the previous instrument back");
      }
    }
  }
  mMarker.Created();
  mSlot.DropCarriedState();
  // The instrument that plays now, whichever it is, in the editor (a failed step closed its view).
  if (mEditController != nullptr && mSlot.Unit() != nullptr) mEditController->SetUnit(mSlot.Unit(), false);
  mSlot.Selected(GetMenuHandle(kInstrumentMenuID));
  UpdateWindowTitle();
  return true;
}
