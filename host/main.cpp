// The program korvani: one instrument, played from the machine's MIDI sources into the
// chosen audio output device.
#include <signal.h>

#include <cstdio>
#include <string>

#include "host/CommandLine.h"
#include "host/HostErrors.h"
#include "host/HostMenus.h"
#include "host/MusicDeviceHosting.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/Events.h"
#include "toolbox/Process.h"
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
  // Connecting to JACK takes as long as the rest of start-up: it overlaps Qt's start and the
  // instrument's loading, and the ports are there while the window is still being built; on
  // the JACK server of the stored device, when it is one.
  std::string storedDevice;
  if (CFStringRef stored = CopyStringPref(CFSTR("name"))) {
    storedDevice = TBStringToUtf8(stored);
    CFRelease(stored);
  }
  TBAudioHardwareStartEarlyOn(commandLine.jackName.c_str(), storedDevice.c_str());
  const char* step = "opening the interface file \"main\"";
  try {
    MusicDeviceHosting* host = new MusicDeviceHosting;
    // Each step of the start is told and ends the process from there when it fails.
    host->Start({commandLine.files});
    QuitOnSignals();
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
