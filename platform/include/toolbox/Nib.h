// Interface files: named menu bars and windows read from a declarative file in resources/.
// CreateNibReference finds "<name>.nib.json" next to the executable (build tree) and in the
// installed data folder (share/korvani/); KORVANI_NIB_PATH overrides the folders for tests.
#pragma once

#include "toolbox/Windows.h"

typedef struct TBNib* IBNibRef;

enum : OSStatus {
  kIBCarbonRuntimeCantFindNibFile = -10960,
  kIBCarbonRuntimeObjectNotOfRequestedType = -10961,
  kIBCarbonRuntimeCantFindObject = -10962,  // no menu bar or window of that name in the nib
};

#ifdef __cplusplus
extern "C" {
#endif

// fnfErr when no file of that name exists; a damaged file gives another status and one
// precise message on standard error (file, place in the file, what is wrong).
OSStatus CreateNibReference(CFStringRef nibName, IBNibRef* outNibRef);
void DisposeNibReference(IBNibRef nib);
OSStatus SetMenuBarFromNib(IBNibRef nib, CFStringRef name);
OSStatus CreateWindowFromNib(IBNibRef nib, CFStringRef name, WindowRef* outWindow);

#ifdef __cplusplus
}
#endif
