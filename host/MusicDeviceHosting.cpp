/*
 * Loads a standard MIDI file into a music sequence and plays it through the current instrument.
 * FileChosen and LoadLastFile both end in OpenFile, which replaces the sequence and calls
 * TargetUnitChanged to route its tracks to the instrument. The window speaks in fractions of the
 * file, the transport in seconds and the player in beats, so most methods convert between these
 * through mSequence. Seeking and the position display first ask HasLoadedFile.
 */
#include "host/MusicDeviceHosting.h"

#include "chooser/MIDIFileChooser.h"
#include "chooser/MIDIFilesWindow.h"
#include "framework/ThrowIfError.h"
#include "host/HostErrors.h"
#include "host/PlayerPosition.h"
#include "host/PlayerSoundChoice.h"
#include "toolbox/Files.h"
#include "toolbox/Process.h"
#include "toolbox/StringUtf8.h"

// The callbacks capture this rather than the player handle, so they see the player that the body
// creates after mTransport is built. The last one stops the player directly: going through
// StopPlayer would also rewind the file and call back into mTransport.
MusicDeviceHosting::MusicDeviceHosting()
    : Korvani(),
      mSequence(nullptr),
      mPlayer(nullptr),
      mFileLoaded(false),
      mFileLengthSeconds(0),
      mTransport({[this] { return HasLoadedFile(); }, [this] { return IsPlaying(); },
                  [this] { return PlayerSeconds(); }, [this](double seconds) { PlayerTo(seconds, true); },
                  [this](double seconds) { PlayerTo(seconds, false); }, [this] { MusicPlayerStop(mPlayer); }}) {
  NewMusicPlayer(&mPlayer);
}

void MusicDeviceHosting::PlayerTo(double seconds, bool play) {
  MusicTimeStamp beats = 0;
  if (mSequence == nullptr || MusicSequenceGetBeatsForSeconds(mSequence, seconds, &beats) != noErr) return;
  MusicPlayerSetTime(mPlayer, beats);
  // Starts the player itself, since StartPlayer would call mTransport.Play again. With play false
  // a running player keeps running from the new place.
  if (play && !IsPlaying()) MusicPlayerStart(mPlayer);
  UpdatePlayerMenuItems();
}

MusicDeviceHosting::~MusicDeviceHosting() = default;

void MusicDeviceHosting::TargetUnitChanged() {
  if (mSequence != nullptr) {
    // The graph comes first, because the node given to each track below is a node of that graph.
    ThrowIfError(MusicSequenceSetAUGraph(mSequence, Instrument().Graph()));
    UInt32 count = 0;
    ThrowIfError(MusicSequenceGetTrackCount(mSequence, &count));
    for (UInt32 index = 0; index < count; ++index) {
      MusicTrack track = nullptr;
      ThrowIfError(MusicSequenceGetIndTrack(mSequence, index, &track));
      ThrowIfError(MusicTrackSetDestNode(track, Instrument().UnitNode()));
    }
  }
  // Runs without a sequence too, and restarts the graph that OpenFile stopped.
  ThrowIfError(AUGraphStart(Instrument().Graph()));
  mTransport.StartFollowing();
}

// The host holds nothing of the instrument that it would have to give up.
void MusicDeviceHosting::TargetUnitWillChange() {}

void MusicDeviceHosting::OpenFile(const FSRef& file) {
  AUGraphStop(Instrument().Graph());
  if (mPlayer != nullptr) MusicPlayerStop(mPlayer);
  if (mSequence != nullptr) {
    DisposeMusicSequence(mSequence);
    mSequence = nullptr;
  }
  // Stays false until the last line of this method, so a throw on the way leaves HasLoadedFile
  // false even if mSequence is already set.
  mFileLoaded = false;
  AudioUnit unit = Instrument().Unit();
  // Clears what the instrument still holds from the old file, such as sounding notes.
  if (unit != nullptr) AudioUnitReset(unit, kAudioUnitScope_Global, 0);

  // The sequence loader takes an FSSpec, so the FSRef is converted first.
  FSSpec spec;
  OSErr err = FSGetCatalogInfo(&file, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
  ThrowIfError(err);
  ThrowIfError(NewMusicSequence(&mSequence));
  ThrowIfError(MusicSequenceLoadSMF(mSequence, &spec));
  // The setting is made on a sequence, so each new one has to be given it.
  MIDIFilesChangeTheSoundChanged();
  TargetUnitChanged();
  ThrowIfError(MusicPlayerSetSequence(mPlayer, mSequence));
  mFileLengthSeconds = PlayerPosition::SequenceLength(mSequence);
  mFileLoaded = true;
}

void MusicDeviceHosting::MIDIFilesChangeTheSoundChanged() {
  if (mSequence != nullptr) ThrowIfError(TBMusicSequenceSetPlaysProgramChanges(mSequence, MIDIFilesChangeTheSound()));
}

SInt32 MusicDeviceHosting::GetNumComponentTypes() { return 1; }

OSType MusicDeviceHosting::GetComponentType(SInt32) { return kAudioUnitType_MusicDevice; }

// Through JACK transport when there is one: the player follows it.
OSStatus MusicDeviceHosting::StopPlayer() {
  if (mPlayer == nullptr) return noErr;
  const OSStatus status = MusicPlayerStop(mPlayer);
  // Told even when stopping the player failed; only the rewind depends on that status.
  mTransport.Stop();
  // Stop goes back to the start; Pause keeps the place.
  if (status == noErr && HasLoadedFile()) return MusicPlayerSetTime(mPlayer, 0);
  return status;
}

OSStatus MusicDeviceHosting::PausePlayer() {
  if (mPlayer == nullptr) return noErr;
  mTransport.Stop();
  return MusicPlayerStop(mPlayer);
}

OSStatus MusicDeviceHosting::StartPlayer() {
  if (mPlayer == nullptr) return noErr;
  // Takes the place before the player starts: 0 after a Stop that rewound, the kept place after a
  // Pause.
  mTransport.Play(PlayerSeconds());
  return MusicPlayerStart(mPlayer);
}

double MusicDeviceHosting::PlayerSeconds() const {
  MusicTimeStamp beats = 0;
  Float64 seconds = 0;
  // Without a sequence, or when either conversion step fails, the answer is 0.
  if (mSequence == nullptr || MusicPlayerGetTime(mPlayer, &beats) != noErr ||
      MusicSequenceGetSecondsForBeats(mSequence, beats, &seconds) != noErr)
    return 0;
  return seconds;
}

bool MusicDeviceHosting::HasPlayer() { return mPlayer != nullptr; }

bool MusicDeviceHosting::IsPlaying() {
  if (mPlayer == nullptr) return false;
  Boolean playing = false;
  if (MusicPlayerIsPlaying(mPlayer, &playing) != noErr) return false;
  return playing != 0;
}

CAFileChooser* MusicDeviceHosting::CreateFileChooser(XWindow* window) {
  return new MIDIFileChooser(window, 'lstv', 1, this);
}

void MusicDeviceHosting::FileChosen(const FSRef& file) { OpenFile(file); }

bool MusicDeviceHosting::HasLoadedFile() { return mSequence != nullptr && mFileLoaded; }

// One "MIDI Files" window at a time: made on first use, brought back when it is open.
void MusicDeviceHosting::ShowMIDIFilesWindow() { OpenMIDIFilesWindow(); }

MIDIFilesWindow* MusicDeviceHosting::OpenMIDIFilesWindow() {
  MIDIFilesWindow* window = MIDIFilesWindow::Open(this, mNib, this);
  // Set on each call, whether the window is new or was already open.
  window->SetSeekHandler([this](double fraction) { SeekTo(fraction); });
  ShowPlayerPosition();
  return window;
}

void MusicDeviceHosting::SeekTo(double fraction) {
  if (!HasLoadedFile()) return;
  MusicTimeStamp beats = 0;
  // A fraction of 0.25 in a 120 second file asks for second 30, which is beat 60 at a steady 120
  // beats per minute.
  const OSStatus status = MusicSequenceGetBeatsForSeconds(mSequence, fraction * mFileLengthSeconds, &beats);
  if (status == noErr) MusicPlayerSetTime(mPlayer, beats);
  // Also done when the conversion failed, so the window shows where the player really is.
  ShowPlayerPosition();
}

void MusicDeviceHosting::ShowPlayerPosition() {
  MIDIFilesWindow* window = MIDIFilesWindow::Current();
  if (window == nullptr) return;
  if (!HasLoadedFile()) {
    window->ShowPlayer({});
    return;
  }
  const bool playing = IsPlaying();
  const PlayerPosition position = PlayerPosition::Read(mPlayer, mSequence, mFileLengthSeconds);
  // A file of length 0 gives 0 instead of a division by zero.
  const double fraction = mFileLengthSeconds > 0 ? position.seconds / mFileLengthSeconds : 0;
  window->ShowPlayer({position.Text(playing), fraction, !playing, playing});
}

void MusicDeviceHosting::LoadLastFile() {
  const std::string path = MIDIFilesWindow::LastChosenFile();
  FSRef file{};
  // No stored path, or one that no longer resolves, is passed over silently; only a file that
  // fails while loading gives a notice.
  if (path.empty() || FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &file, nullptr) != noErr) return;
  try {
    OpenFile(file);
  } catch (...) {
    ShowNotice("The MIDI file loaded last, \"" + path +
               "\", could not be loaded again: " + DescribeException(std::current_exception()) + ".");
  }
}

void MusicDeviceHosting::OpenCommandLineFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) {
    LoadLastFile();
    UpdatePlayerMenuItems();
    return;
  }
  MIDIFilesWindow* window = OpenMIDIFilesWindow();
  // The loop goes over the paths that OpenFiles hands back, and reports each with its own reason.
  for (const std::string& path : window->OpenFiles(paths)) {
    CFStringRef problem = TBCopyFileProblemDescription(path.c_str());
    const std::string why = problem != nullptr ? TBStringToUtf8(problem) : std::string("it is not a file");
    if (problem != nullptr) CFRelease(problem);
    ReportError("Korvani cannot list \"" + path + "\" in the MIDI Files window: " + why + ".");
  }
  // OpenFile does not update the menu items, so both ways through this method do it at their end.
  UpdatePlayerMenuItems();
}
