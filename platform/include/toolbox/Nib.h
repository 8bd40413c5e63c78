// Interface files: named menu bars and windows read from a declarative file in resources/.
// CreateNibReference looks for "<name>.nib.json" in the folders of KORVANI_NIB_PATH (for tests),
// then in the program's own data folder <prefix>/share/korvani (the prefix above the executable's
// bin/; the build tree has the same layout) and beside the executable, then in
// /usr/local/share/korvani and /usr/share/korvani.
#pragma once

#include "toolbox/Export.h"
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
TB_API OSStatus CreateNibReference(CFStringRef nibName, IBNibRef* outNibRef);
TB_API void DisposeNibReference(IBNibRef nib);
TB_API OSStatus SetMenuBarFromNib(IBNibRef nib, CFStringRef name);
TB_API OSStatus CreateWindowFromNib(IBNibRef nib, CFStringRef name, WindowRef* outWindow);

#ifdef __cplusplus
}
#endif
