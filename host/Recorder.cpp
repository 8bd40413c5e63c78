/*
 * Records what the output unit plays into a file the user picks, and keeps the two recording
 * commands in the menu in step. The menu follows the state the unit reports, so a start attempt
 * and a stop both end in UpdateRecordingMenuItems. That method is also where a recording that
 * broke off midway is noticed and told.
 */
#include "host/Recorder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "host/HostCommands.h"
#include "host/HostErrors.h"
#include "toolbox/AudioRecording.h"
#include "toolbox/FileDialog.h"
#include "toolbox/Menus.h"
#include "toolbox/StringUtf8.h"

namespace {

// "~/Music/Korvani 2026-12-19 00.40.12.wav" (the home folder when there is no Music folder).
std::string SuggestedRecordingPath() {
  char text[64];
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(text, sizeof text, "Korvani %Y-%m-%d %H.%M.%S.wav", &local);
  const char* home = getenv("HOME");
  // Without a usable HOME the suggestion falls back to /tmp.
  std::string folder = home != nullptr && *home != '\0' ? home : "/tmp";
  struct stat info {};
  if (stat((folder + "/Music").c_str(), &info) == 0 && S_ISDIR(info.st_mode)) folder += "/Music";
  return folder + "/" + text;
}

}  // namespace

void Recorder::StartRecording() {
  AudioUnit output = mHost.outputUnit();
  if (output == nullptr) return;
  WindowRef window = mHost.window();
  CFStringRef suggestion = CFStringCreateWithCString(nullptr, SuggestedRecordingPath().c_str(), kCFStringEncodingUTF8);
  CFStringRef chosen = nullptr;
  const OSStatus status = TBRunSaveFileDialog(window, CFSTR("Record the Output"),
                                              CFSTR("WAV files (*.wav);;FLAC files (*.flac)"), suggestion, &chosen);
  if (suggestion != nullptr) CFRelease(suggestion);
  // A cancelled dialog ends here, with nothing started and the menu unchanged.
  if (status != noErr || chosen == nullptr) return;
  std::string file = TBStringToUtf8(chosen);
  CFRelease(chosen);
  // A name without an extension gets the format the filter offered first.
  const size_t dot = file.find_last_of('.'), slash = file.find_last_of('/');
  // Only a dot after the last slash marks an extension: "/home/a.b/take" becomes
  // "/home/a.b/take.wav", while "take.flac" is kept.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) file += ".wav";
  if (TBOutputUnitStartRecording(output, file.c_str(), 0) != noErr) {
    // Zeroed first, so the general message is used when the unit gives no text of its own.
    TBRecordingState state{};
    TBOutputUnitGetRecordingState(output, &state);
    ReportError(state.message[0] != '\0' ? state.message : "Recording could not start.");
  }
  UpdateRecordingMenuItems();
}

void Recorder::StopRecording() {
  if (AudioUnit output = mHost.outputUnit()) TBOutputUnitStopRecording(output);
  UpdateRecordingMenuItems();
}

void Recorder::UpdateRecordingMenuItems() {
  AudioUnit output = mHost.outputUnit();
  TBRecordingState state{};
  // With no unit or no answer the state counts as idle, so the failure branch below runs only with
  // a valid unit.
  if (output == nullptr || TBOutputUnitGetRecordingState(output, &state) != noErr) state = TBRecordingState{};
  if (state.failed) {
    // Seen once: cleared before the user is told, so that a timer during the alert does not tell again.
    const std::string message = state.message;
    TBOutputUnitStopRecording(output);
    // The state was read before the stop, so it is corrected by hand for the menu choice below.
    state.recording = false;
    ReportError(message);
  }
  if (state.recording) {
    DisableMenuCommand(nullptr, kHostCommandRecord);
    EnableMenuCommand(nullptr, kHostCommandStopRecording);
  } else {
    // Record is enabled only when there is a unit to record from.
    if (output != nullptr) EnableMenuCommand(nullptr, kHostCommandRecord);
    DisableMenuCommand(nullptr, kHostCommandStopRecording);
  }
}
