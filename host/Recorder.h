// Recording the output into a WAV or FLAC file the user names, and the Record and Stop
// Recording items kept in step with it. Main thread only.
#pragma once

#include <functional>

#include "toolbox/AudioUnit.h"
#include "toolbox/Windows.h"

class Recorder {
 public:
  // What the recorder needs of its host: the output unit (null when there is none) and the
  // window its dialog belongs to (may be null).
  struct Host {
    std::function<AudioUnit()> outputUnit;
    std::function<WindowRef()> window;
  };

  explicit Recorder(Host host) : mHost(std::move(host)) {}

  // Asks for a file and records the output into it; a failure to start is told.
  void StartRecording();
  // Ends the recording: the file gets the last cycle and its final header.
  void StopRecording();
  // Enables Record and Stop Recording; tells the user of a recording that ended by itself.
  void UpdateRecordingMenuItems();

 private:
  Host mHost;
};
