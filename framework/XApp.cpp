#include "framework/XApp.h"

#include "framework/ThrowIfError.h"
#include "toolbox/Process.h"

XApp::XApp(CFStringRef nibName) : mNib(nullptr) {
  ThrowIfError(CreateNibReference(nibName, &mNib));
  const EventTypeSpec commandProcess{kEventClassCommand, kEventCommandProcess};
  try {
    WantEventTypes(GetApplicationEventTarget(), 1, &commandProcess);
  } catch (...) {
    // The destructor does not run for an object that was never built: give the nib back here.
    DisposeNibReference(mNib);
    mNib = nullptr;
    throw;
  }
}

XApp::~XApp() {
  if (mNib != nullptr) DisposeNibReference(mNib);
  ExitToShell();
}

void XApp::Initialize() {
  SetUpMenus();
  PostInitialize();
}

void XApp::SetUpMenus() { ThrowIfError(SetMenuBarFromNib(mNib, CFSTR("MenuBar"))); }

void XApp::PostInitialize() {}

int XApp::Run() {
  RunApplicationEventLoop();
  return 0;
}
