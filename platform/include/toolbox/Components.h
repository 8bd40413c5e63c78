// The Component Manager: a registry of installed components (built-in ones, and shared
// libraries found on the component search path), found by type, subtype and manufacturer.
// Search path: $KORVANI_COMPONENT_PATH (colon-separated) when set, else
// $XDG_DATA_HOME/korvani/components (~/.local/share when unset), then the program's own
// <prefix>/lib/korvani/components (the prefix above the executable's bin/), then
// /usr/local/lib/korvani/components and /usr/lib/korvani/components. Never the current directory.
#pragma once

#include "toolbox/CoreFoundation.h"
#include "toolbox/Export.h"

struct ComponentDescription {
  OSType componentType;          // 0 matches any
  OSType componentSubType;       // 0 matches any
  OSType componentManufacturer;  // 0 matches any
  UInt32 componentFlags;
  UInt32 componentFlagsMask;  // flags are compared under this mask
};
static_assert(sizeof(ComponentDescription) == 20, "five 32-bit words");

typedef struct TBComponent* Component;
typedef struct TBComponentInstance* ComponentInstance;

#ifdef __cplusplus
extern "C" {
#endif

TB_API long CountComponents(ComponentDescription* looking);
// Stable order: built-ins first, then search-path order, file name, registration order.
TB_API Component FindNextComponent(Component previous, ComponentDescription* looking);
// name, info and icon may be null (they are not filled).
TB_API OSErr GetComponentInfo(Component component, ComponentDescription* outDesc, Handle name, Handle info,
                              Handle icon);
TB_API OSStatus CopyComponentName(Component component, CFStringRef* outName);
TB_API OSErr OpenAComponent(Component component, ComponentInstance* outInstance);
// A closed instance is refused by every later call with badComponentInstance.
TB_API OSErr CloseComponent(ComponentInstance instance);
TB_API Component GetComponentFromInstance(ComponentInstance instance);
// The folders searched, in order, joined by ", " (for messages such as "looked in ...").
TB_API CFStringRef TBCopyComponentSearchPathDescription(void);
// Why a component that is not listed cannot be had although it is installed ("SO-kl5: its library
// does not load (...)"), as its library says; null when no library knows of it.
TB_API CFStringRef TBCopyComponentUnavailableReason(const ComponentDescription* description);
// Rescans the search path (tests change KORVANI_COMPONENT_PATH between cases).
TB_API void TBRescanComponents(void);

#ifdef __cplusplus
}
#endif
