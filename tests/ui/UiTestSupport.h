// Shared helpers of the window, menu and control tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempDir.h"
#include "toolbox/StringUtf8.h"
#include "toolbox/Toolbox.h"
#include "toolbox/testing/TestingUI.h"

namespace uitest {

// A counted string that releases itself.
class Str {
 public:
  explicit Str(const std::string& text)
      : mRef(CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8)) {}
  explicit Str(CFStringRef adopted) : mRef(adopted) {}
  ~Str() {
    if (mRef != nullptr) CFRelease(mRef);
  }
  Str(const Str&) = delete;
  Str& operator=(const Str&) = delete;
  operator CFStringRef() const { return mRef; }
  std::string text() const { return TBStringToUtf8(mRef); }

 private:
  CFStringRef mRef;
};

inline std::string Text(CFStringRef adopted) { return Str(adopted).text(); }

// One handler that records what reached it and answers as told.
struct Recorder {
  std::string name;
  OSStatus answer = eventNotHandledErr;
  std::vector<std::string>* log = nullptr;
  std::vector<UInt32> commands;
  EventHandlerRef handler = nullptr;

  static OSStatus Proc(EventHandlerCallRef, EventRef event, void* data) {
    auto* self = static_cast<Recorder*>(data);
    if (self->log != nullptr) self->log->push_back(self->name);
    if (GetEventClass(event) == kEventClassCommand) {
      HICommand command{};
      GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command);
      self->commands.push_back(command.commandID);
    }
    return self->answer;
  }

  void Install(EventTargetRef target, std::vector<EventTypeSpec> types) {
    ASSERT_EQ(noErr, InstallEventHandler(target, Proc, types.size(), types.data(), this, &handler));
  }
  ~Recorder() {
    if (handler != nullptr) RemoveEventHandler(handler);
  }
};

inline const EventTypeSpec kCommandProcess{kEventClassCommand, kEventCommandProcess};
inline const EventTypeSpec kWindowClose{kEventClassWindow, kEventWindowClose};

// A folder of interface files, searched first while the object lives.
class NibFolder {
 public:
  NibFolder() : mEnv("KORVANI_NIB_PATH", mDir.path().c_str()) {}
  std::string Write(const std::string& name, const std::string& json) {
    return mDir.WriteFile(name + ".nib.json", json);
  }
  const std::string& path() const { return mDir.path(); }

 private:
  testsupport::TempDir mDir;
  testsupport::ScopedEnv mEnv;
};

// Every test leaves no window behind and takes the 'quit' that closing the last window sends,
// so that no quit is left pending for a later event loop.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mQuit.name = "app-quit";
    mQuit.answer = noErr;
    mQuit.Install(GetApplicationEventTarget(), {kCommandProcess});
  }
  void TearDown() override {
    for (WindowRef window : mWindows) DisposeWindow(window);
    TBProcessEvents(0);
    EXPECT_EQ(0u, TBCountLiveWindows()) << "a test left a window behind";
  }
  // Windows disposed by the test itself must be forgotten with Forget.
  WindowRef Track(WindowRef window) {
    mWindows.push_back(window);
    return window;
  }
  void Forget(WindowRef window) { std::erase(mWindows, window); }
  // Makes a window of the nib main, with the menu bar of main installed.
  WindowRef MainWindow(const char* name) {
    IBNibRef nib = nullptr;
    EXPECT_EQ(noErr, CreateNibReference(CFSTR("main"), &nib));
    if (nib == nullptr) return nullptr;
    EXPECT_EQ(noErr, SetMenuBarFromNib(nib, CFSTR("MenuBar")));
    WindowRef window = nullptr;
    EXPECT_EQ(noErr, CreateWindowFromNib(nib, Str(std::string(name)), &window));
    DisposeNibReference(nib);
    return window != nullptr ? Track(window) : nullptr;
  }
  int QuitsSeen() const {
    return static_cast<int>(std::count(mQuit.commands.begin(), mQuit.commands.end(), kHICommandQuit));
  }

  Recorder mQuit;
  std::vector<WindowRef> mWindows;
};

}  // namespace uitest
