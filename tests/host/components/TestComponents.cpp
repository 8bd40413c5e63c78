// Small components for the host and editor tests: instruments of the host's identity and of
// other subtypes, with and without their own view lists, and two views.
// TEST_LIBRARY_TAG tells apart the copies of this library built into different folders.
#include <atomic>
#include <cstring>

#include "toolbox/ComponentPlugin.h"
#include "toolbox/Controls.h"

namespace {

enum Kind { kPlain, kShortList, kTwoViews, kZeroView };

struct UnitState {
  Kind kind;
};

std::atomic<int> gMIDIEvents{0};
std::atomic<int> gOpenUnits{0};
std::atomic<int> gResets{0};
Float32Point gLastLocation{-1, -1};
Float32Point gLastSize{-1, -1};
int gViewsCreated = 0;
int gViewsClosed = 0;

template <Kind K>
void* OpenUnit(ComponentInstance) {
  ++gOpenUnits;
  return new UnitState{K};
}
void CloseUnit(void* self) {
  --gOpenUnits;
  delete static_cast<UnitState*>(self);
}

const ComponentDescription kTwoViewList[2] = {{'auvw', 'tvw1', 'Kwv0', 0, 0}, {'auvw', 'gnrc', 'appl', 0, 0}};
const ComponentDescription kZeroViewList[1] = {{'auvw', 'tvw0', 'Kwv0', 0, 0}};

OSStatus ViewList(UnitState* state, const void** data, UInt32* size) {
  switch (state->kind) {
    case kShortList:
      *data = kTwoViewList;
      *size = 12;  // not one whole record
      return noErr;
    case kTwoViews:
      *data = kTwoViewList;
      *size = sizeof(kTwoViewList);
      return noErr;
    case kZeroView:
      *data = kZeroViewList;
      *size = sizeof(kZeroViewList);
      return noErr;
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus GetPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, UInt32* outSize,
                         Boolean* outWritable) {
  if (id != kAudioUnitProperty_GetUIComponentList) return kAudioUnitErr_InvalidProperty;
  const void* data = nullptr;
  UInt32 size = 0;
  OSStatus status = ViewList(static_cast<UnitState*>(self), &data, &size);
  if (status != noErr) return status;
  if (outSize) *outSize = size;
  if (outWritable) *outWritable = false;
  return noErr;
}

OSStatus GetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, void* outData,
                     UInt32* ioSize) {
  if (id != kAudioUnitProperty_GetUIComponentList) return kAudioUnitErr_InvalidProperty;
  const void* data = nullptr;
  UInt32 size = 0;
  OSStatus status = ViewList(static_cast<UnitState*>(self), &data, &size);
  if (status != noErr) return status;
  UInt32 n = *ioSize < size ? *ioSize : size;
  std::memcpy(outData, data, n);
  *ioSize = n;
  return noErr;
}

OSStatus Initialize(void*) { return noErr; }
OSStatus Uninitialize(void*) { return noErr; }

OSStatus Render(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                AudioBufferList* io) {
  for (UInt32 b = 0; b < io->mNumberBuffers; ++b)
    if (io->mBuffers[b].mData) std::memset(io->mBuffers[b].mData, 0, frames * sizeof(float));
  return noErr;
}

OSStatus Reset(void*, AudioUnitScope, AudioUnitElement) {
  ++gResets;
  return noErr;
}

OSStatus MIDIEvent(void*, UInt32, UInt32, UInt32, UInt32) {
  ++gMIDIEvents;
  return noErr;
}

const KvAudioUnitInterface kUnitInterface = {sizeof(KvAudioUnitInterface), Initialize, Uninitialize, GetPropertyInfo,
                                             GetProperty, nullptr, nullptr, nullptr, Render, Reset, MIDIEvent};

// Views: a user pane of a fixed size at the offered location.
struct ViewState {
  SInt16 width, height;
  ControlRef pane;
};

template <int W, int H>
void* OpenView(ComponentInstance) {
  return new ViewState{W, H, nullptr};
}
[[maybe_unused]] void CloseView(void* self) {
  auto* view = static_cast<ViewState*>(self);
  if (view->pane != nullptr) DisposeControl(view->pane);
  ++gViewsClosed;
  delete view;
}

[[maybe_unused]] OSStatus CreateView(void* self, AudioUnit, WindowRef window, ControlRef parent, const Float32Point* location,
                    const Float32Point* size, ControlRef* outControl) {
  auto* view = static_cast<ViewState*>(self);
  gLastLocation = *location;
  gLastSize = *size;
  ++gViewsCreated;
  Rect bounds = {static_cast<SInt16>(location->y), static_cast<SInt16>(location->x),
                 static_cast<SInt16>(location->y + view->height), static_cast<SInt16>(location->x + view->width)};
  OSStatus status = CreateUserPaneControl(window, &bounds, 0, &view->pane);
  if (status != noErr) return status;
  EmbedControl(view->pane, parent);
  *outControl = view->pane;
  return noErr;
}

[[maybe_unused]] OSStatus SetListener(void*, AudioUnitCarbonViewEventListener, void*) { return noErr; }

[[maybe_unused]] const KvViewInterface kViewInterface = {sizeof(KvViewInterface), CreateView, SetListener};

const KvComponentEntry kEntries[] = {
    {'aumu', 'Kwvp', 'Kwv0', TEST_LIBRARY_FLAGS, "Korvani tests: instrument " TEST_LIBRARY_TAG, kKvAudioUnitInterface,
     &kUnitInterface, OpenUnit<kPlain>, CloseUnit},
#ifdef TEST_LIBRARY_EDITOR_UNITS
    {'aumu', 'tsht', 'Kwv0', 0, "Korvani tests: short view list", kKvAudioUnitInterface, &kUnitInterface,
     OpenUnit<kShortList>, CloseUnit},
    {'aumu', 'tviw', 'Kwv0', 0, "Korvani tests: two views", kKvAudioUnitInterface, &kUnitInterface,
     OpenUnit<kTwoViews>, CloseUnit},
    {'aumu', 'tzer', 'Kwv0', 0, "Korvani tests: zero-sized view", kKvAudioUnitInterface, &kUnitInterface,
     OpenUnit<kZeroView>, CloseUnit},
    {'auvw', 'tvw1', 'Kwv0', 0, "Korvani tests: view 520x250", kKvViewInterface, &kViewInterface, OpenView<520, 250>,
     CloseView},
    {'auvw', 'tvw0', 'Kwv0', 0, "Korvani tests: view 0x300", kKvViewInterface, &kViewInterface, OpenView<0, 300>,
     CloseView},
#endif
};

const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, sizeof(kEntries) / sizeof(kEntries[0]), kEntries};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const KvComponentList* KorvaniComponentList(uint32_t hostAbiVersion) {
  return hostAbiVersion == KORVANI_COMPONENT_ABI_VERSION ? &kList : nullptr;
}

// Read by the tests through dlsym.
__attribute__((visibility("default"))) int TestComponentMIDIEvents() { return gMIDIEvents.load(); }
__attribute__((visibility("default"))) int TestComponentOpenUnits() { return gOpenUnits.load(); }
__attribute__((visibility("default"))) int TestComponentResets() { return gResets.load(); }
__attribute__((visibility("default"))) void TestViewLastCreate(Float32Point* location, Float32Point* size,
                                                               int* created, int* closed) {
  *location = gLastLocation;
  *size = gLastSize;
  *created = gViewsCreated;
  *closed = gViewsClosed;
}
}
