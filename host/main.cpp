// The program korvani: one instrument, played from the machine's MIDI sources into the
// chosen audio output device.
#include <string>

#include "host/HostErrors.h"
#include "host/MusicDeviceHosting.h"
#include "toolbox/Process.h"

int main() {
  const char* step = "opening the interface file \"main\"";
  try {
    // A failure inside the host's own set-up is told and ends the process from there.
    MusicDeviceHosting* host = new MusicDeviceHosting;
    step = "installing the menu bar";
    host->Initialize();
    step = "setting up MIDI input";
    host->SetUpMIDI();
    step = "setting up the audio output device";
    host->BuildDeviceMenu();
    host->StartPlayerMenuUpdates();
    step = "running the event loop";
    host->Run();
  } catch (...) {
    ReportError(std::string("Korvani cannot go on because ") + step + " failed: " +
                DescribeException(std::current_exception()) + ".");
    TBExitProcess(1);
  }
  // The application object is never deleted: its destructor would end the process.
  ExitToShell();
}
