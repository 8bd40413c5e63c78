// Recording what the output unit plays into a sound file (WAV with 32-bit float samples, exactly
// as played, or FLAC with 24-bit samples), through libsndfile. The audio thread hands the
// output over a lock-free ring to a writing thread of the recording's own; it neither waits nor
// allocates. A disk that does not keep up, or that is full, ends the recording: the file keeps
// what was written before, with its header brought up to date, and the state says why.
#pragma once

#include "toolbox/AudioUnit.h"
#include "toolbox/Export.h"

enum : UInt32 { kTBRecordingWAV = 'WAVE', kTBRecordingFLAC = 'flac' };

enum : OSStatus {
  kTBRecordingErr_AlreadyRecording = -66760,
  kTBRecordingErr_CannotCreateFile = -66761,
  kTBRecordingErr_NotRecording = -66762,
};

struct TBRecordingState {
  Boolean recording;  // the output is being written now
  Boolean failed;     // the last recording ended by itself; message says why
  UInt64 frames;      // frames recorded (in the file once it is closed)
  Float64 sampleRate;
  char path[1024];    // the file of the current or last recording (UTF-8)
  char message[512];  // the reason a recording failed or could not start, as a sentence
};

#ifdef __cplusplus
extern "C" {
#endif

// Starts writing the output to the file at path (created or replaced) at the device's sample
// rate, from the next cycle on. fileType 0 picks by the name's extension (".flac": FLAC).
TB_API OSStatus TBOutputUnitStartRecording(AudioUnit outputUnit, const char* path, UInt32 fileType);
// Ends the recording with what the audio thread has handed over, and closes the file. Also
// clears the failed state of a recording that ended by itself (kTBRecordingErr_NotRecording).
TB_API OSStatus TBOutputUnitStopRecording(AudioUnit outputUnit);
TB_API OSStatus TBOutputUnitGetRecordingState(AudioUnit outputUnit, TBRecordingState* outState);

#ifdef __cplusplus
}
#endif
