/*
 * Loads a plug-in's own user interface from its library, parents it in a native window control and
 * keeps it in step with the audio unit. Create does the whole set-up in order, and a main-loop
 * timer then calls Idle, which sends changed control values, then the plug-in's atom events, then
 * gives the UI its own idle call. In the other direction the UI calls the write function, which
 * sets a parameter or hands an atom to the exchange. mSent links the two directions: it holds the
 * value the UI is known to show for each port.
 */
#include "Lv2UiView.h"

#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Lv2Unit.h"
#include "UridMap.h"
#include "toolbox/NativeWindow.h"
#include "toolbox/TerminalText.h"

namespace lv2bridge {
namespace {
Lv2UiView* Self(void* self) { return static_cast<Lv2UiView*>(self); }
constexpr double kIdleSeconds = 1.0 / 30;
}  // namespace

Lv2UiView::~Lv2UiView() {
  // The timer goes first so that Idle cannot run on a view half torn down. The UI is cleaned up
  // before the control is disposed, because its window lives inside that control. Each step tests
  // its own pointer, so this also undoes a Create that stopped part way.
  if (mTimer) RemoveEventLoopTimer(mTimer);
  if (mBridge && mHandle) mBridge->exchange().ListenToAtomOutputs(false);
  if (mDescriptor && mHandle && mDescriptor->cleanup) mDescriptor->cleanup(mHandle);
  if (mControl) DisposeControl(mControl);
  // The library stays loaded: a toolkit it started (Qt, GTK) may keep threads or handlers.
}

OSStatus Lv2UiView::Create(AudioUnit unit, WindowRef window, ControlRef, const Float32Point* location,
                           const Float32Point* size, ControlRef* outControl) {
  if (!outControl || mPlugin.uiUri.empty()) return paramErr;
  mUnit = unit;
  UInt32 bytes = sizeof mBridge;
  // The pointer is the unit's object itself, not a copy. A unit not yet initialised has no plug-in
  // instance, and the instance feature below needs its handle.
  if (AudioUnitGetProperty(unit, kLv2Property_UnitObject, kAudioUnitScope_Global, 0, &mBridge, &bytes) != noErr ||
      !mBridge || !mBridge->pluginInstance())
    return kAudioUnitErr_Uninitialized;
  if (location) mLocation = *location;
  // A missing, zero or negative dimension falls back on its own, so a size of 0 by 500 gives 400
  // by 500.
  const int w = size && size->x > 0 ? static_cast<int>(size->x) : 400;
  const int h = size && size->y > 0 ? static_cast<int>(size->y) : 300;
  const Rect bounds{static_cast<SInt16>(mLocation.y), static_cast<SInt16>(mLocation.x),
                    static_cast<SInt16>(mLocation.y + h), static_cast<SInt16>(mLocation.x + w)};
  UInt64 native = 0;
  if (OSStatus status = TBCreateNativeWindowControl(window, &bounds, &mControl, &native); status != noErr)
    return status;

  mLibrary = dlopen(mPlugin.uiBinary.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto entry = mLibrary ? reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(mLibrary, "lv2ui_descriptor")) : nullptr;
  // Descriptors are asked for by rising index until one has the wanted URI or null ends the list.
  // Without a library or entry point the loop does not run, and the error below covers that case
  // too.
  for (uint32_t i = 0; entry && !mDescriptor; ++i) {
    const LV2UI_Descriptor* d = entry(i);
    if (!d) break;
    if (mPlugin.uiUri == d->URI) mDescriptor = d;
  }
  if (!mDescriptor) {
    fprintf(stderr, "korvani: the user interface of the LV2 plug-in %s cannot be loaded from %s\n",
            TBTerminalText(mPlugin.name).c_str(), TBTerminalText(mPlugin.uiBinary).c_str());
    return kAudioUnitErr_FailedInitialization;
  }
  // Filled in before instantiate, since the UI may ask for its size from within that call. It is a
  // member, not a local, because the UI keeps using it after Create returns.
  mResize.handle = this;
  mResize.ui_resize = [](LV2UI_Feature_Handle h, int width, int height) {
    Self(h)->Resize(width, height);
    return 0;
  };
  UridMap& map = UridMap::Instance();
  const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(static_cast<uintptr_t>(native))};
  const LV2_Feature resizeFeature{LV2_UI__resize, &mResize};
  const LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
  const LV2_Feature instanceFeature{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(mBridge->pluginInstance())};
  const LV2_Feature mapFeature{LV2_URID__map, map.mapFeature()};
  const LV2_Feature unmapFeature{LV2_URID__unmap, map.unmapFeature()};
  const LV2_Feature* features[] = {&parentFeature, &resizeFeature, &idleFeature, &instanceFeature,
                                   &mapFeature,    &unmapFeature,  nullptr};
  // Captures nothing, so that it converts to the plain C function pointer LV2 expects; the view
  // arrives as the controller, which is the this pointer given to instantiate.
  const LV2UI_Write_Function write = [](LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol,
                                        const void* buffer) {
    auto* self = static_cast<Lv2UiView*>(controller);
    if (self->mClosed) return;
    if (protocol == UridMap::Instance().Map(LV2_ATOM__eventTransfer)) {
      self->mBridge->exchange().SendAtom(buffer, size);  // to the plug-in's control input at the next cycle
      return;
    }
    // Protocol 0 means a single float for a control port, so any other size is refused before the
    // copy.
    if (protocol != 0 || size != sizeof(float)) return;
    float value;
    std::memcpy(&value, buffer, sizeof value);
    // The unit may adjust the value. If the UI writes 2.7 to an integer control, the unit holds 3
    // while mSent holds 2.7, so the next idle sends 3 back. During instantiate mSent is still
    // empty, hence the bounds test.
    AudioUnitSetParameter(self->mUnit, port, kAudioUnitScope_Global, 0, value, 0);
    // What the user set is what the UI shows: no echo back to it.
    if (port < self->mSent.size()) self->mSent[port] = value;
  };
  LV2UI_Widget widget = nullptr;
  char* bundle = strdup((mPlugin.uiBundle + "/").c_str());
  mHandle = mDescriptor->instantiate(mDescriptor, mPlugin.uri.c_str(), bundle, write, this, &widget, features);
  free(bundle);
  if (!mHandle) {
    fprintf(stderr, "korvani: the user interface of the LV2 plug-in %s cannot be instantiated\n",
            TBTerminalText(mPlugin.name).c_str());
    return kAudioUnitErr_FailedInitialization;
  }
  if (mDescriptor->extension_data)
    mIdle = static_cast<const LV2UI_Idle_Interface*>(mDescriptor->extension_data(LV2_UI__idleInterface));
  // NAN equals nothing, so a port whose value could not be read in the first pass still counts as
  // changed at the next idle. The vector must have its size before SendChangedValues indexes it by
  // port.
  mSent.assign(mBridge->portCount(), NAN);
  SendChangedValues(true);
  mBridge->exchange().ListenToAtomOutputs(true);
  InstallEventLoopTimer(GetMainEventLoop(), kIdleSeconds, kIdleSeconds, NewEventLoopTimerUPP(&Lv2UiView::Idle), this,
                        &mTimer);
  *outControl = mControl;
  return noErr;
}

void Lv2UiView::Resize(int width, int height) {
  if (width <= 0 || height <= 0 || !mControl) return;
  mWidth = width;
  mHeight = height;
  const Rect bounds{static_cast<SInt16>(mLocation.y), static_cast<SInt16>(mLocation.x),
                    static_cast<SInt16>(mLocation.y + height), static_cast<SInt16>(mLocation.x + width)};
  SetControlBounds(mControl, &bounds);  // sends bounds-changed: the editor window follows
}

// Compares the unit's present values with mSent and reports only the differences, or everything
// when all is true. mSent is updated before port_event, so a UI that writes back from inside that
// call has the last word.
void Lv2UiView::SendChangedValues(bool all) {
  if (!mDescriptor->port_event) return;
  for (const ControlInput& c : mBridge->controls()) {
    AudioUnitParameterValue value = 0;
    if (AudioUnitGetParameter(mUnit, c.index, kAudioUnitScope_Global, 0, &value) != noErr) continue;
    if (!all && value == mSent[c.index]) continue;
    mSent[c.index] = value;
    mDescriptor->port_event(mHandle, c.index, sizeof value, 0, &value);
  }
}

void Lv2UiView::SendAtomOutputs() {
  const uint32_t transfer = UridMap::Instance().Map(LV2_ATOM__eventTransfer);
  uint32_t port = 0;
  // The ring is emptied even when the UI has no port_event, so that old events do not fill it.
  while (mBridge->exchange().TakeAtomOutput(&port, &mAtom))
    if (mDescriptor->port_event)
      mDescriptor->port_event(mHandle, port, static_cast<uint32_t>(mAtom.size()), transfer, mAtom.data());
}

void Lv2UiView::Idle(EventLoopTimerRef, void* self) {
  auto* view = Self(self);
  if (view->mClosed) return;
  view->SendChangedValues(false);
  view->SendAtomOutputs();
  // A result other than 0 means the UI has closed. Its handle stays until the destructor cleans it
  // up, but mClosed stops both this timer's work and the write function.
  if (view->mIdle && view->mIdle->idle(view->mHandle) != 0) {
    // The UI was closed by its own means: it is idled no more.
    view->mClosed = true;
  }
}

const KvViewInterface Lv2UiView::kInterface = {
    sizeof(KvViewInterface),
    [](void* s, AudioUnit unit, WindowRef window, ControlRef parent, const Float32Point* location,
       const Float32Point* size,
       ControlRef* outControl) { return Self(s)->Create(unit, window, parent, location, size, outControl); },
    [](void*, AudioUnitCarbonViewEventListener, void*) -> OSStatus { return noErr; },
};

}  // namespace lv2bridge
