#include "host/Korvani.h"

#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "host/HostError.h"
#include "host/HostErrors.h"
#include "host/SessionClient.h"
#include "host/SoundKeeper.h"
#include "toolbox/Preferences.h"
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
           [this] { return mEditController != nullptr ? mEditController->mEditWindow->GetWindowRef() : nullptr; }}) {}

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
  mSoundKeeper = std::make_unique<SoundKeeper>(SoundKeeper::Host{
      [this] { return mSlot.Unit(); },
      [this] { return mEditController != nullptr ? mEditController->mEditWindow->GetWindowRef() : nullptr; },
      [this] { UpdateWindowTitle(); }});
  // The editor's keyboard strip plays through MIDI input; its status line watches the output.
  mEditController->mEditWindow->SetNoteSink(&PlayFromEditor, &mMIDIInput);
  mEditController->mEditWindow->SetMonitoredOutput(mSlot.OutputUnit());
  // The stored instrument, with the sound it had when the program last ended.
  SelectStartInstrument();
  mEditController->SetUnit(mSlot.Unit(), false);
  mEditController->mEditWindow->Show(true);
}

bool Korvani::SelectUnit(ComponentDescription* desc, void* classData) {
  if (mSlot.Graph() == nullptr || mSlot.IsCurrent(*desc)) return false;
  if (mSlot.Unit() != nullptr && mEditController != nullptr) mEditController->mEditWindow->CloseView();
  mSlot.Stop();
  TargetUnitWillChange();
  const OSStatus carried = mSlot.PutIn(desc, classData);
  if (AudioDeviceID device = mOutput.GetOutputDevice()) mOutput.ApplyBufferSize(device);
  TargetUnitChanged();
  mSlot.BecomeCurrent(desc);
  if (mSoundKeeper != nullptr) mSoundKeeper->InstrumentInPlace(*desc, carried);
  return true;
}

bool Korvani::ReselectUnit() {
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
  ComponentDescription* start = mSlot.StartInstrument();
  mSlot.TakeStoredSound(*start);
  try {
    SelectUnit(start, nullptr);
  } catch (...) {
    mSlot.DropCarriedState();
    if (start == mSlot.First()) throw;
    ReportCurrentException("Starting the instrument chosen last");
    mSlot.TakeStoredSound(*mSlot.First());
    SelectUnit(mSlot.First(), nullptr);
  }
  mSlot.DropCarriedState();
  mSlot.Selected(GetMenuHandle(kInstrumentMenuID));
  UpdateWindowTitle();
}

bool Korvani::HandleInstrumentCommand(SInt32 index) {
  ComponentDescription* chosen = mSlot.List().Entry(index);
  ComponentDescription* previous = mSlot.Current();
  if (mSlot.IsCurrent(*chosen)) return true;
  // The sound of the instrument that leaves is kept; the one that comes gets its own back.
  if (mSoundKeeper != nullptr) mSoundKeeper->Store();
  mSlot.TakeStoredSound(*chosen);
  bool selected = false;
  try {
    selected = SelectUnit(chosen, nullptr);
  } catch (...) {
    mSlot.DropCarriedState();
    ReportCurrentException("Changing the instrument to " + mSlot.List().Name(index));
    // The instrument before it plays on; the chosen one left nothing behind in the graph.
    if (previous != nullptr && mSlot.Unit() == nullptr) {
      mSlot.ForgetCurrent();
      mSlot.TakeStoredSound(*previous);
      try {
        selected = SelectUnit(previous, nullptr);
      } catch (...) {
        ReportCurrentException("Putting the previous instrument back");
      }
    }
  }
  mSlot.DropCarriedState();
  if (selected && mEditController != nullptr) mEditController->SetUnit(mSlot.Unit(), false);
  mSlot.Selected(GetMenuHandle(kInstrumentMenuID));
  UpdateWindowTitle();
  return true;
}
