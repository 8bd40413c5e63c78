// Playing without MIDI hardware (the editor's keyboard strip), panic, and recording the output.
#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <string>

#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "editor/MIDIControllersWindow.h"
#include "host/HostErrors.h"
#include "host/Korvani.h"
#include "toolbox/AudioRecording.h"
#include "toolbox/FileDialog.h"
#include "toolbox/StringUtf8.h"

namespace {

// The refCon must be exactly the Korvani pointer that ConnectEditor registers as void*. Passing a
// pointer of another type there would still compile and break this cast.
void PlayFromEditor(void* refCon, UInt8 status, UInt8 data1, UInt8 data2) {
  static_cast<Korvani*>(refCon)->PlayMessage(status, data1, data2);
}

// A list of one packet, stamped 0 (now), holding the given bytes.
struct OnePacket {
  UInt32 numPackets = 1;
  MIDITimeStamp timeStamp = 0;
  UInt16 length = 0;
  // The longest list built here is the 192 bytes of AllNotesOff. Code that appends to data has to
  // keep within 256 itself, as nothing checks the index.
  Byte data[256];
} __attribute__((packed));
// PlayMessage and AllNotesOff cast this struct to MIDIPacketList. Packing puts timeStamp at offset
// 4, right behind numPackets, and a change that moves it stops the build here.
static_assert(sizeof(OnePacket) == sizeof(MIDIPacketList) && offsetof(OnePacket, timeStamp) == offsetof(MIDIPacketList, packet),
              "OnePacket is laid out as a packet list of one packet");

// "~/Music/Korvani 2026-12-19 00.40.12.wav" (the home folder when there is no Music folder).
std::string SuggestedRecordingPath() {
  char text[64];
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(text, sizeof text, "Korvani %Y-%m-%d %H.%M.%S.wav", &local);
  const char* home = getenv("HOME");
  std::string folder = home != nullptr && *home != '\0' ? home : "/tmp";
  struct stat info {};
  // Only an existing directory counts, so the suggestion does not point into a folder that would
  // first have to be made.
  if (stat((folder + "/Music").c_str(), &info) == 0 && S_ISDIR(info.st_mode)) folder += "/Music";
  return folder + "/" + text;
}

}  // namespace

void Korvani::ConnectEditor() {
  if (mEditController == nullptr) return;
  // The sink keeps a bare pointer to this host, which therefore has to outlive the window's use of
  // it.
  mEditController->mEditWindow->SetNoteSink(&PlayFromEditor, this);
  mEditController->mEditWindow->SetMonitoredOutput(GetOutputUnit());
}

void Korvani::PlayMessage(UInt8 status, UInt8 data1, UInt8 data2) {
  OnePacket list;
  list.data[0] = status;
  list.data[1] = data1;
  list.data[2] = data2;
  // Program change and channel pressure carry one data byte, the other channel messages two: 0xC5
  // gives length 2 and leaves data2 unsent, 0x93 gives 3.
  list.length = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
  // The note takes the same callback as hardware MIDI, which loads mUnit and skips the message
  // when there is no instrument, so no check is needed here.
  TBMIDIDeliverPacketList(&Korvani::MIDIInputProc, this, reinterpret_cast<const MIDIPacketList*>(&list));
}

void Korvani::AllNotesOff() {
  // One packet, so that all of it takes effect at the same frame.
  OnePacket list;
  UInt16 n = 0;
  for (Byte channel = 0; channel < 16; ++channel) {
    // In order: all sound off, all notes off, reset all controllers, sustain pedal up. Four
    // messages of 3 bytes on 16 channels make 192 bytes; a sixth controller would need 288 and
    // overrun data.
    for (Byte controller : {Byte{120}, Byte{123}, Byte{121}, Byte{64}}) {
      list.data[n++] = static_cast<Byte>(0xB0 | channel);
      list.data[n++] = controller;
      list.data[n++] = 0;
    }
  }
  list.length = n;
  TBMIDIDeliverPacketList(&Korvani::MIDIInputProc, this, reinterpret_cast<const MIDIPacketList*>(&list));
}

AudioUnit Korvani::GetOutputUnit() {
  AudioUnit output = nullptr;
  // A missing graph and a failed lookup both give null, which callers take as "no output".
  if (mGraph == nullptr || AUGraphGetNodeInfo(mGraph, mOutputNode, nullptr, nullptr, nullptr, &output) != noErr)
    return nullptr;
  return output;
}

// True means the command belongs to this group, even when it had no effect, such as a save dialog
// that was cancelled.
bool Korvani::HandlePlayingCommand(UInt32 commandID) {
  switch (commandID) {
    case kHostCommandAllNotesOff: AllNotesOff(); return true;
    case kHostCommandRecord: StartRecording(); return true;
    case kHostCommandStopRecording: StopRecording(); return true;
    case kHostCommandMIDIControllers: MIDIControllersWindow::Open(this, mNib, &mUnit); return true;
    default: return false;
  }
}

void Korvani::StartRecording() {
  // Looked up before the dialog, so that the user is not asked for a file when there is nothing to
  // record from.
  AudioUnit output = GetOutputUnit();
  if (output == nullptr) return;
  WindowRef window = mEditController != nullptr ? mEditController->mEditWindow->GetWindowRef() : nullptr;
  CFStringRef suggestion = CFStringCreateWithCString(nullptr, SuggestedRecordingPath().c_str(), kCFStringEncodingUTF8);
  CFStringRef chosen = nullptr;
  const OSStatus status = TBRunSaveFileDialog(window, CFSTR("Record the Output"),
                                              CFSTR("WAV files (*.wav);;FLAC files (*.flac)"), suggestion, &chosen);
  if (suggestion != nullptr) CFRelease(suggestion);
  // Cancelling ends here without a message, and the menu items stay as they were.
  if (status != noErr || chosen == nullptr) return;
  std::string file = TBStringToUtf8(chosen);
  CFRelease(chosen);
  // A name without an extension gets the format the filter offered first.
  const size_t dot = file.find_last_of('.'), slash = file.find_last_of('/');
  // The dot counts only behind the last slash: "/a.b/take" becomes "/a.b/take.wav", while
  // "/a/take.flac" stays.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) file += ".wav";
  if (TBOutputUnitStartRecording(output, file.c_str(), 0) != noErr) {
    TBRecordingState state{};
    TBOutputUnitGetRecordingState(output, &state);
    ReportError(state.message[0] != '\0' ? state.message : "Recording could not start.");
  }
  UpdateRecordingMenuItems();
}

void Korvani::StopRecording() {
  if (AudioUnit output = GetOutputUnit()) TBOutputUnitStopRecording(output);
  UpdateRecordingMenuItems();
}

void Korvani::UpdateRecordingMenuItems() {
  AudioUnit output = GetOutputUnit();
  TBRecordingState state{};
  // After a failed read the state is zeroed again, so that half-filled fields cannot pass for a
  // running recording.
  if (output == nullptr || TBOutputUnitGetRecordingState(output, &state) != noErr) state = TBRecordingState{};
  if (state.failed) {
    // Seen once: cleared before the user is told, so that a timer during the alert does not tell again.
    const std::string message = state.message;
    TBOutputUnitStopRecording(output);
    // This copy was read before the stop, so it is corrected by hand; the menu below then offers
    // Record again.
    state.recording = false;
    ReportError(message);
  }
  if (state.recording) {
    DisableMenuCommand(nullptr, kHostCommandRecord);
    EnableMenuCommand(nullptr, kHostCommandStopRecording);
  } else {
    if (output != nullptr) EnableMenuCommand(nullptr, kHostCommandRecord);
    DisableMenuCommand(nullptr, kHostCommandStopRecording);
  }
}
