// The program korvani: one instrument, played from the machine's MIDI sources into the
// chosen audio output device.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/XWindow.h"
#include "host/CommandLine.h"
#include "host/HostErrors.h"
#include "host/HostMenus.h"
#include "host/MusicDeviceHosting.h"
#include "host/SingleInstance.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/Events.h"
#include "toolbox/Process.h"
#include "toolbox/SessionManager.h"
#include "toolbox/StringUtf8.h"
#include "toolbox/TerminalText.h"

namespace {

volatile sig_atomic_t gQuitRequested = 0;

void RequestQuit(int) { gQuitRequested = 1; }

// Ctrl+C in a terminal, or a session ending, quits the way the menu's Quit does: the
// instrument leaves the graph and the program ends with status 0.
void QuitTimerProc(EventLoopTimerRef, void*) {
  if (gQuitRequested == 0) return;
  gQuitRequested = 0;
  HICommand command = {};
  command.commandID = kHICommandQuit;
  if (ProcessHICommand(&command) != noErr) QuitApplicationEventLoop();
}

// Installed first, so that a signal during start-up is kept until the event loop can act on it.
void CatchQuitSignals() {
  struct sigaction action = {};
  action.sa_handler = RequestQuit;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Looked at four times a second: quick enough for a person, and an idle program stays asleep.
void QuitOnSignals() {
  EventLoopTimerRef timer = nullptr;
  InstallEventLoopTimer(GetMainEventLoop(), 0.25, 0.25, NewEventLoopTimerUPP(QuitTimerProc), nullptr, &timer);
}

// The paths as the running program must read them: its working folder is not this one.
std::vector<std::string> AbsolutePaths(const std::vector<std::string>& paths) {
  std::string folder;
  if (char* here = getcwd(nullptr, 0)) {
    folder = here;
    free(here);
  }
  std::vector<std::string> absolute;
  for (const std::string& path : paths)
    absolute.push_back(path.empty() || path[0] == '/' || folder.empty() ? path : folder + "/" + path);
  return absolute;
}

SingleInstance* gInstance = nullptr;
MusicDeviceHosting* gHost = nullptr;

void HandOverTimerProc(EventLoopTimerRef, void*) {
  gInstance->Accept([](const std::vector<std::string>& paths) { gHost->FilesHandedOver(paths); });
}

// A program started while this one runs hands its files over; looked at four times a second.
void TakeHandOvers() {
  EventLoopTimerRef timer = nullptr;
  InstallEventLoopTimer(GetMainEventLoop(), 0.25, 0.25, NewEventLoopTimerUPP(HandOverTimerProc), nullptr, &timer);
}

// True when this program is to start: no instance took the files. exitStatus is set otherwise.
bool StartsItself(const CommandLine& commandLine, int* exitStatus) {
  gInstance = new SingleInstance(SingleInstance::KeyFor(commandLine.jackName));
  bool another = false;
  if (commandLine.newInstance) {
    another = gInstance->AnotherRuns();
  } else {
    switch (gInstance->Give(AbsolutePaths(commandLine.files))) {
      case SingleInstance::HandOver::kTaken:
        *exitStatus = 0;
        return false;
      case SingleInstance::HandOver::kNoAnswer:
        std::fputs("korvani: Korvani is running but does not answer; --new-instance starts another one.\n", stderr);
        *exitStatus = 1;
        return false;
      case SingleInstance::HandOver::kNone:
        break;
    }
  }
  // A second instance on purpose opens its windows beside the first one's.
  if (another) XWindow::OffsetNewWindows();
  if (!another && !gInstance->Listen())
    std::fprintf(stderr, "korvani: files opened while Korvani runs will start another Korvani: %s cannot be made.\n",
                 gInstance->Describe().c_str());
  return true;
}

// How long the session manager may take to open the client after the announce.
constexpr double kSessionOpenSeconds = 10.0;

// The executable's own name, as the session manager starts it again.
std::string ExecutableName(const char* path) {
  const std::string text = path != nullptr ? path : "korvani";
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine commandLine = CommandLine::Parse(argc, argv);
  switch (commandLine.action) {
    case CommandLine::Action::kHelp:
      std::fputs(CommandLine::Usage().c_str(), stdout);
      return 0;
    case CommandLine::Action::kVersion:
      std::puts(CommandLine::VersionLine().c_str());
      return 0;
    case CommandLine::Action::kUsageError:
      std::fprintf(stderr, "korvani: %s; %s\n", TBTerminalText(commandLine.error).c_str(),
                   CommandLine::UsageLine().c_str());
      return 2;
    case CommandLine::Action::kRun:
      break;
  }
  CatchQuitSignals();
  // Started by a session manager: the session's folder holds the preferences and the state,
  // and the client id names the JACK client (so the one instance is the session's own).
  CommandLine options = commandLine;
  if (TBSessionJoin("Korvani", ":dirty:optional-gui:", ExecutableName(argv[0]).c_str(), kSessionOpenSeconds)) {
    if (CFStringRef id = TBSessionCopyClientID()) {
      options.jackName = TBStringToUtf8(id);
      CFRelease(id);
    }
  }
  if (int status = 0; !StartsItself(options, &status)) return status;
  // Connecting to JACK takes as long as the rest of start-up: it overlaps Qt's start and the
  // instrument's loading, and the ports are there while the window is still being built; on
  // the JACK server of the stored device, when it is one.
  std::string storedDevice;
  if (CFStringRef stored = CopyStringPref(CFSTR("name"))) {
    storedDevice = TBStringToUtf8(stored);
    CFRelease(stored);
  }
  TBAudioHardwareStartEarlyOn(options.jackName.c_str(), storedDevice.c_str());
  const char* step = "opening the interface file \"main\"";
  try {
    MusicDeviceHosting* host = new MusicDeviceHosting;
    gHost = host;
    // Each step of the start is told and ends the process from there when it fails.
    host->Start({options.files});
    QuitOnSignals();
    TakeHandOvers();
    step = "running the event loop";
    host->Run();
  } catch (...) {
    ReportError(std::string("Korvani cannot go on because ") + step +
                " failed: " + DescribeException(std::current_exception()) + ".");
    TBExitProcess(1);
  }
  // The application object is never deleted: its destructor would end the process.
  ExitToShell();
}
