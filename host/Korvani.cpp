#include "host/Korvani.h"

#include <cstdlib>
#include <cstring>

#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "framework/ThrowIfError.h"
#include "host/HostError.h"
#include "host/HostMenus.h"
#include "host/SoundKeeper.h"
#include "toolbox/Preferences.h"
#include "toolbox/Process.h"

namespace {

constexpr OSType kInstrumentSubType = 'Kwvp';
constexpr OSType kInstrumentManufacturer = 'Kwv0';

bool SameInstrument(const ComponentDescription& a, const ComponentDescription& b) {
  return a.componentType == b.componentType && a.componentSubType == b.componentSubType &&
         a.componentManufacturer == b.componentManufacturer;
}

}  // namespace

Korvani::Korvani()
    : XApp(CFSTR("main")),
      mGraph(nullptr),
      mUnit(nullptr),
      mUnitNode(0),
      mOutputNode(0),
      mComponentList(nullptr),
      mComponentCount(0),
      mCurrentDesc(nullptr),
      mEditController(nullptr),
      mMIDIClient(0),
      mMIDIPort(0),
      mMIDISource(-1),
      mBufferFrames(kHostDefaultBufferFrames),
      mDeviceList(nullptr) {}

// The graph, the component and device lists, the editor, and the MIDI client and port live until
// the process ends; the XApp destructor ends it.
Korvani::~Korvani() = default;

void Korvani::PostInitialize() {
  XApp::PostInitialize();
  if (mSoundKeeper != nullptr) mSoundKeeper->MenusInstalled();
}

void Korvani::StartSoundUpdates() {
  if (mSoundKeeper != nullptr) mSoundKeeper->StartUpdates();
}

void Korvani::BuildComponentList() {
  mComponentCount = 0;
  SInt32 types = GetNumComponentTypes();
  for (SInt32 index = 0; index < types; ++index) {
    ComponentDescription looking = {GetComponentType(index), kInstrumentSubType, kInstrumentManufacturer, 0, 0};
    mComponentCount += static_cast<SInt32>(CountComponents(&looking));
  }
  if (mComponentCount == 0) throw HostError::NoInstrument();

  mComponentList = static_cast<ComponentDescription*>(std::malloc(mComponentCount * sizeof(ComponentDescription)));
  if (mComponentList == nullptr) throw static_cast<long>(memFullErr);
  std::memset(mComponentList, 0, mComponentCount * sizeof(ComponentDescription));

  // Components installed between the two passes find no room and are left out.
  SInt32 position = 0;
  for (SInt32 index = 0; index < types && position < mComponentCount; ++index) {
    ComponentDescription looking = {GetComponentType(index), kInstrumentSubType, kInstrumentManufacturer, 0, 0};
    for (Component component = FindNextComponent(nullptr, &looking);
         component != nullptr && position < mComponentCount; component = FindNextComponent(component, &looking)) {
      GetComponentInfo(component, &mComponentList[position], nullptr, nullptr, nullptr);
      ++position;
    }
  }
}

void Korvani::CreateGraph() {
  ThrowIfError(NewAUGraph(&mGraph));
  ComponentDescription output = {kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple,
                                 0, 0};
  ThrowIfError(AUGraphNewNode(mGraph, &output, 0, nullptr, &mOutputNode));
  ThrowIfError(AUGraphOpen(mGraph));
  ThrowIfError(AUGraphInitialize(mGraph));
}

AudioDeviceID Korvani::GetOutputDevice() {
  AudioDeviceID device = 0;
  AudioUnit outputUnit = nullptr;
  if (AUGraphGetNodeInfo(mGraph, mOutputNode, nullptr, nullptr, nullptr, &outputUnit) != noErr) return 0;
  UInt32 size = sizeof(device);
  AudioUnitGetProperty(outputUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device,
                       &size);
  return device;
}

void Korvani::ClearUnit() { mUnit.store(nullptr, std::memory_order_release); }

// Takes the instrument node out of the stopped graph. The MIDI input loses the instrument
// before the node goes, so that no message is sent to a unit that has left the graph.
void Korvani::TakeInstrumentOut() {
  ClearUnit();
  if (mUnitNode == 0) return;
  ThrowIfError(AUGraphRemoveNode(mGraph, mUnitNode));
  mUnitNode = 0;
  AUGraphUpdate(mGraph, nullptr);
}

void Korvani::CarryStateTo(const ComponentDescription& next) {
  AudioUnit old = mUnit.load();
  if (old == nullptr || mCurrentDesc == nullptr || !SameInstrument(*mCurrentDesc, next)) return;
  UInt32 size = sizeof mCarriedState;
  if (AudioUnitGetProperty(old, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &mCarriedState, &size) !=
      noErr)
    mCarriedState = nullptr;
}

bool Korvani::SelectUnit(ComponentDescription* desc, void* classData) {
  if (mGraph == nullptr) return false;
  if (mCurrentDesc != nullptr && SameInstrument(*mCurrentDesc, *desc)) return false;

  if (mUnit.load() != nullptr && mEditController != nullptr) mEditController->mEditWindow->CloseView();
  ThrowIfError(AUGraphStop(mGraph));
  TargetUnitWillChange();
  TakeInstrumentOut();

  AUNode node = 0;
  ThrowIfError(AUGraphNewNode(mGraph, desc, 0, classData, &node));
  mUnitNode = node;
  ThrowIfError(AUGraphConnectNodeInput(mGraph, mUnitNode, 0, mOutputNode, 0));
  AudioUnit unit = nullptr;
  ThrowIfError(AUGraphGetNodeInfo(mGraph, mUnitNode, nullptr, nullptr, nullptr, &unit));
  OSStatus carried = noErr;
  if (mCarriedState != nullptr) {
    // An instrument that has no state to take keeps its defaults; the sound keeper is told.
    carried = AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &mCarriedState,
                                   sizeof mCarriedState);
    CFRelease(mCarriedState);
    mCarriedState = nullptr;
  }
  mUnit.store(unit, std::memory_order_release);

  AudioDeviceID device = GetOutputDevice();
  if (device != 0) ApplyBufferSize(device);

  TargetUnitChanged();
  mCurrentDesc = desc;
  SaveUnitPrefs();
  if (mSoundKeeper != nullptr) mSoundKeeper->InstrumentInPlace(*desc, carried);
  return true;
}

void Korvani::SaveUnitPrefs() {
  if (mCurrentDesc == nullptr) return;
  SetIntegerPref(CFSTR("type"), static_cast<SInt32>(mCurrentDesc->componentType));
  SetIntegerPref(CFSTR("subtype"), static_cast<SInt32>(mCurrentDesc->componentSubType));
  SetIntegerPref(CFSTR("manufacturer"), static_cast<SInt32>(mCurrentDesc->componentManufacturer));
  CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
}

void Korvani::SetUpHost() {
  BuildComponentList();
  mEditController = new AUEditWindowController(this, mNib);
  // The controller clears this pointer when the user's closing of the window disposes it.
  mEditController->SetOwnerReference(&mEditController);
  CreateGraph();
  mSoundKeeper = std::make_unique<SoundKeeper>(SoundKeeper::Host{
      [this] { return mUnit.load(); },
      [this] { return mEditController != nullptr ? mEditController->mEditWindow->GetWindowRef() : nullptr; },
      [this] { UpdateWindowTitle(); }});
  ConnectEditor();
  // The stored instrument, with the sound it had when the program last ended.
  SelectStartInstrument();
  mEditController->SetUnit(mUnit.load(), false);
  mEditController->mEditWindow->Show(true);
}
