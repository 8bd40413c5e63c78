// The base of the application object: opens the application's nib, receives every
// command-process event that reaches the application target, installs the menu bar and runs
// the event loop.
#pragma once

#include "framework/XEventHandler.h"
#include "toolbox/Nib.h"

class XApp : public XEventHandler {
 public:
  // Opens the nib of that name and installs the application's command handler; throws the
  // status of either call when it fails.
  explicit XApp(CFStringRef nibName);
  // Disposes the nib and ends the process (ExitToShell): nothing after it runs.
  ~XApp() override;

  // SetUpMenus, then PostInitialize.
  virtual void Initialize();
  // Installs the nib's "MenuBar" as the application's menu bar; failure is thrown.
  virtual void SetUpMenus();
  // Runs right after SetUpMenus; does nothing here.
  virtual void PostInitialize();
  // Runs the application event loop until it is told to quit; returns 0.
  virtual int Run();

 protected:
  IBNibRef mNib;
};
