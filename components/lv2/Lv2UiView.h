// A bridged plug-in's own X11 user interface as the unit's editor view: its window is parented
// into a native window control of the editor window, resize requests set the control's bounds
// (which the editor window follows), it is idled on the main thread's event loop, control
// values go to the UI as they change and what the user changes there goes to the parameters.
#pragma once

#include <lv2/ui/ui.h>

#include <string>
#include <vector>

#include "Lv2World.h"
#include "toolbox/ComponentViewPlugin.h"
#include "toolbox/Events.h"

namespace lv2bridge {

class Lv2Unit;

class Lv2UiView {
 public:
  explicit Lv2UiView(const Lv2Plugin& plugin) : mPlugin(plugin) {}
  ~Lv2UiView();
  static const KvViewInterface kInterface;

  OSStatus Create(AudioUnit unit, WindowRef window, ControlRef parent, const Float32Point* location,
                  const Float32Point* size, ControlRef* outControl);
  // The size the UI asked for last (0 before it asked).
  int width() const { return mWidth; }
  int height() const { return mHeight; }

 private:
  static void Idle(EventLoopTimerRef timer, void* self);
  void SendChangedValues(bool all);
  // What the plug-in wrote on its atom outputs since the last idle, to the UI's port_event.
  void SendAtomOutputs();
  void Resize(int width, int height);

  const Lv2Plugin& mPlugin;
  AudioUnit mUnit = nullptr;
  Lv2Unit* mBridge = nullptr;
  ControlRef mControl = nullptr;
  Float32Point mLocation{0, 0};
  void* mLibrary = nullptr;
  const LV2UI_Descriptor* mDescriptor = nullptr;
  LV2UI_Handle mHandle = nullptr;
  const LV2UI_Idle_Interface* mIdle = nullptr;
  EventLoopTimerRef mTimer = nullptr;
  std::vector<uint8_t> mAtom;  // the event being handed to the UI
  std::vector<float> mSent;    // by port index: the value the UI was given last
  LV2UI_Resize mResize{};
  int mWidth = 0, mHeight = 0;
  bool mClosed = false;
};

}  // namespace lv2bridge
