// The view part of the plug-in interface (toolbox/ComponentPlugin.h): the calls of an editor
// view instance, listed in an entry of kind kKvViewInterface. Plain C, like the rest of it.
#pragma once

#include "toolbox/AUCarbonView.h"
#include "toolbox/ComponentPlugin.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KvViewInterface {
  uint32_t structSize;  // sizeof(KvViewInterface)
  OSStatus (*create)(void* self, AudioUnit unit, WindowRef window, ControlRef parent, const Float32Point* location,
                     const Float32Point* size, ControlRef* outControl);
  OSStatus (*setEventListener)(void* self, AudioUnitCarbonViewEventListener listener, void* userData);
};

#ifdef __cplusplus
}
static_assert(sizeof(KvViewInterface) == KORVANI_VIEW_INTERFACE_SIZE, "the registry checks view records by this size");
#endif
