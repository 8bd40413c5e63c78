/*
 * Plays a sequence by building a schedule of its messages on the main thread and sending those due
 * in each render cycle. Start, Stop and SetTime pass commands through Send, and ApplyCommands
 * takes them in order at the top of the next Render, so a schedule has to be sent before the start
 * that needs it. Generation numbers from one counter link the two sides: the render side stores
 * back the number of the schedule, position or finished start it has dealt with, and the main
 * thread compares it with what it sent.
 */
#include "music/MusicPlayerEngine.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "music/MusicSequenceData.h"

using tb::music::PlayerSchedule;

TBMusicPlayer::TBMusicPlayer() = default;

// The graph holds this object as the notify's refCon and the sequence holds it in players.
// Dropping the sequence undoes both before the members go.
TBMusicPlayer::~TBMusicPlayer() { SetSequence(nullptr); }

OSStatus TBMusicPlayer::SetSequence(TBMusicSequence* sequence) {
  if (sequence == mSequence) return noErr;
  // Stop and Detach come first, while the old sequence and its schedules still exist: Detach
  // applies the queued commands and sends the note-offs.
  Stop();
  Detach();
  if (mSequence != nullptr) {
    auto& holders = mSequence->players;
    // SequenceGone ends up here too, so the list shrinks during that call. A loop over players
    // that calls it has to allow for this.
    holders.erase(std::remove(holders.begin(), holders.end(), this), holders.end());
  }
  mSequence = sequence;
  mStoppedSeconds = 0;
  mScheduleStale = true;
  if (mSequence != nullptr) {
    mSequence->players.push_back(this);
    Attach();
    PrepareSchedule();
  } else {
    // Detach has already ended rendering, so the schedules can be freed at once; the render side's
    // pointer is cleared with them so that it doesn't dangle.
    mSchedules.clear();
    mRtSchedule = nullptr;
  }
  return noErr;
}

OSStatus TBMusicPlayer::Start() {
  if (mSequence == nullptr) return kAudioToolboxErr_NoSequence;
  if (mSequence->graph == nullptr) return kAudioToolboxErr_InvalidPlayerState;
  if (IsPlaying()) return noErr;
  // The graph can differ when it was replaced or when an earlier Attach failed, so registration is
  // tried again here.
  if (mGraph != mSequence->graph) {
    Detach();
    Attach();
    if (mGraph == nullptr) return kAudioToolboxErr_InvalidPlayerState;
  }
  // The sample rate is compared as well as the stale flag, because the graph's rate can change
  // without the sequence telling its players. A new schedule enters the queue ahead of the Start
  // below.
  if (mScheduleStale || mSchedules.empty() ||
      mSchedules.back()->sampleRate != PlayerSchedule::GraphSampleRate(*mSequence)) {
    PrepareSchedule();
  }
  mStartGeneration = mNextGeneration++;
  mPositionGeneration = mStartGeneration;
  mPlaying = true;
  Send(Command{CommandKind::Start, mStoppedSeconds, nullptr, mStartGeneration});
  return noErr;
}

OSStatus TBMusicPlayer::Stop() {
  if (!IsPlaying()) return noErr;
  // The position is read while the player still counts as playing; a later Start carries on from
  // it.
  mStoppedSeconds = CurrentSeconds();
  mPlaying = false;
  Send(Command{CommandKind::Stop, 0, nullptr, 0});
  return noErr;
}

OSStatus TBMusicPlayer::Preroll() {
  if (mSequence == nullptr) return kAudioToolboxErr_NoSequence;
  if (mScheduleStale) PrepareSchedule();
  return noErr;
}

OSStatus TBMusicPlayer::SetTime(MusicTimeStamp beats) {
  if (!std::isfinite(beats)) return paramErr;
  beats = std::max(beats, 0.0);
  // Without a tempo map a beat lasts half a second (120 beats a minute): beat 4 is 2.0 s. Time
  // uses the inverse factor, 2.0.
  const double seconds = mSequence != nullptr ? mSequence->tempo.SecondsForBeats(beats) : beats * 0.5;
  mStoppedSeconds = seconds;
  if (IsPlaying()) {
    mPositionGeneration = mNextGeneration++;
    Send(Command{CommandKind::Seek, seconds, nullptr, mPositionGeneration});
  }
  return noErr;
}

MusicTimeStamp TBMusicPlayer::Time() {
  // Called for its side effect: if the sequence ran out, it updates mPlaying and mStoppedSeconds,
  // which the next line reads.
  IsPlaying();
  const double seconds = mPlaying ? CurrentSeconds() : mStoppedSeconds;
  return mSequence != nullptr ? mSequence->tempo.BeatsForSeconds(seconds) : seconds * 2.0;
}

// Also takes in an end reached on the render side, so mPlaying should be read through this call
// when it has to be current.
bool TBMusicPlayer::IsPlaying() {
  if (FinishedByItself()) {
    mPlaying = false;
    mStoppedSeconds = mRenderSeconds.load(std::memory_order_relaxed);
  }
  return mPlaying;
}

// A stopped player only marks its schedule stale and leaves the work to Preroll or Start; a
// playing one gets a new schedule at once.
void TBMusicPlayer::SequenceChanged() {
  const bool wasPlaying = IsPlaying();
  if (mGraph != mSequence->graph) {
    const double seconds = wasPlaying ? CurrentSeconds() : mStoppedSeconds;
    Detach();
    Attach();
    if (wasPlaying && mGraph != nullptr) {
      PrepareSchedule();
      mStoppedSeconds = seconds;
      mPositionGeneration = mStartGeneration;
      // Playback goes on in the new graph from the same position. The start generation is reused
      // because this is still the same start, and FinishedByItself compares against that number.
      Send(Command{CommandKind::Start, seconds, nullptr, mStartGeneration});
      return;
    }
    mPlaying = wasPlaying && mGraph != nullptr;
    mStoppedSeconds = seconds;
  }
  mScheduleStale = true;
  if (mPlaying) PrepareSchedule();
}

void TBMusicPlayer::SequenceGone(TBMusicSequence* sequence) {
  if (sequence == mSequence) SetSequence(nullptr);
}

void TBMusicPlayer::Attach() {
  if (mGraph != nullptr || mSequence == nullptr || mSequence->graph == nullptr) return;
  // mGraph is set only when the registration succeeded, so a null mGraph after this call tells
  // Start that it failed.
  if (AUGraphAddRenderNotify(mSequence->graph, &TBMusicPlayer::RenderNotify, this) == noErr) {
    mGraph = mSequence->graph;
  }
}

void TBMusicPlayer::Detach() {
  if (mGraph == nullptr) return;
  // Uses mGraph rather than the sequence's graph, which may already be another one.
  AUGraphRemoveRenderNotify(mGraph, &TBMusicPlayer::RenderNotify, this);
  mGraph = nullptr;
  // No render runs our notify any more: the main thread owns the render side now.
  ApplyCommands();
  Silence();
  mRtPlaying = false;
  FreeRetiredSchedules();
}

void TBMusicPlayer::Send(const Command& command) {
  while (!mCommands.push(command)) {
    // Full: a running graph empties it within a cycle; a stopped one renders nothing until the
    // main thread starts it again, so the commands can be applied here.
    Boolean running = 0;
    if (AUGraphIsRunning(mGraph, &running) != noErr || !running) {
      ApplyCommands();
    } else {
      std::this_thread::yield();
    }
  }
  // Without a graph no render will take the command, so it is applied right away.
  if (mGraph == nullptr) ApplyCommands();
}

void TBMusicPlayer::PrepareSchedule() {
  if (mSequence == nullptr) return;
  auto schedule = PlayerSchedule::Build(*mSequence);
  schedule->generation = mNextGeneration++;
  PlayerSchedule* handedOver = schedule.get();
  // mSchedules owns the schedule, and the render side gets a bare pointer. It has to stay in the
  // list until the render side reports a newer one.
  mSchedules.push_back(std::move(schedule));
  mScheduleStale = false;
  Send(Command{CommandKind::Schedule, 0, handedOver, handedOver->generation});
  FreeRetiredSchedules();
}

void TBMusicPlayer::FreeRetiredSchedules() {
  const uint64_t acknowledged = mAcknowledgedSchedule.load(std::memory_order_acquire);
  // The acknowledged schedule itself is still in use, hence the strict comparison: with
  // generations 3 and 7 and 7 acknowledged, 3 is freed and 7 stays.
  std::erase_if(mSchedules, [&](const auto& schedule) { return schedule->generation < acknowledged; });
}

bool TBMusicPlayer::FinishedByItself() const {
  // The acquire pairs with the release at the end of Render, so mRenderSeconds read after this
  // holds the position of that end.
  return mPlaying && mFinishedStart.load(std::memory_order_acquire) == mStartGeneration;
}

double TBMusicPlayer::CurrentSeconds() const {
  // Until the render side has taken the last start or seek, the position is the one asked for.
  if (mAppliedPosition.load(std::memory_order_acquire) == mPositionGeneration) {
    return mRenderSeconds.load(std::memory_order_relaxed);
  }
  return mStoppedSeconds;
}

OSStatus TBMusicPlayer::RenderNotify(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                     UInt32, UInt32 frames, AudioBufferList*) {
  // The notify is called both before and after each render. Acting only on the first avoids
  // playing a cycle twice and gets the messages to the units before they render it.
  if (flags != nullptr && (*flags & kAudioUnitRenderAction_PreRender) != 0 && timeStamp != nullptr) {
    static_cast<TBMusicPlayer*>(refCon)->Render(*timeStamp, frames);
  }
  return noErr;
}

void TBMusicPlayer::ApplyCommands() {
  Command command;
  while (mCommands.pop(command)) {
    switch (command.kind) {
      case CommandKind::Schedule:
        // The counts of sounding notes live in the schedule, so the old one has to send its
        // note-offs before the pointer changes.
        Silence();
        mRtSchedule = command.schedule;
        mAcknowledgedSchedule.store(command.generation, std::memory_order_release);
        mRtIndex = mRtSchedule->IndexAt(mRtSeconds);
        // The new schedule may have another sample rate, so the next cycle takes a new anchor.
        mRtAnchored = false;
        break;
      case CommandKind::Start:
        Silence();
        mRtPlaying = true;
        mRtSeconds = command.seconds;
        mRtAnchored = false;
        mRtIndex = mRtSchedule != nullptr ? mRtSchedule->IndexAt(mRtSeconds) : 0;
        mRtStart = command.generation;
        mRenderSeconds.store(mRtSeconds, std::memory_order_relaxed);
        // Stored after the position and with release: once CurrentSeconds sees this generation, it
        // also sees the new mRenderSeconds.
        mAppliedPosition.store(command.generation, std::memory_order_release);
        break;
      case CommandKind::Stop:
        Silence();
        mRtPlaying = false;
        break;
      // Leaves mRtPlaying and mRtStart alone, so a seek moves the position within the same start.
      case CommandKind::Seek:
        Silence();
        mRtSeconds = command.seconds;
        mRtAnchored = false;
        mRtIndex = mRtSchedule != nullptr ? mRtSchedule->IndexAt(mRtSeconds) : 0;
        mRenderSeconds.store(mRtSeconds, std::memory_order_relaxed);
        mAppliedPosition.store(command.generation, std::memory_order_release);
        break;
    }
  }
}

void TBMusicPlayer::Silence() {
  mRtSilencePending = false;
  if (mRtSchedule == nullptr) return;
  auto& sounding = mRtSchedule->sounding;
  for (size_t unit = 0; unit < mRtSchedule->units.size(); ++unit) {
    for (UInt32 channel = 0; channel < 16; ++channel) {
      for (UInt32 key = 0; key < 128; ++key) {
        // One count per unit, channel and key: unit 1, channel 2, key 60 is (1 * 16 + 2) * 128 +
        // 60 = 2364. A key struck twice gets two note-offs.
        uint8_t& count = sounding[(unit * 16 + channel) * 128 + key];
        while (count > 0) {
          const OSStatus sent = MusicDeviceMIDIEvent(mRtSchedule->units[unit], 0x80 | channel, key, 0, 0);
          if (sent == kAudioUnitErr_CannotDoInCurrentContext) {
            mRtSilencePending = true;  // the unit's queue is full: the rest go next cycle
            break;
          }
          // Any status other than a full queue counts the note as done, so a unit that keeps
          // failing can't hold the loop forever.
          --count;
        }
      }
    }
  }
}

void TBMusicPlayer::Render(const AudioTimeStamp& timeStamp, UInt32 frames) {
  ApplyCommands();
  if (mRtSilencePending) Silence();
  if (!mRtPlaying || mRtSchedule == nullptr) return;
  const int64_t start = std::llround(timeStamp.mSampleTime);
  if (!mRtAnchored || start != mExpectedFrame) {
    // First cycle of a start or seek, or the stream jumped: carry on from where we are.
    mAnchorFrame = start;
    mAnchorSeconds = mRtSeconds;
    mRtAnchored = true;
  }
  const int64_t end = start + frames;
  const double rate = mRtSchedule->sampleRate;
  const auto& messages = mRtSchedule->messages;
  auto& sounding = mRtSchedule->sounding;
  while (mRtIndex < messages.size()) {
    const tb::music::ScheduledMessage& m = messages[mRtIndex];
    // Measured from the anchor instead of the previous cycle, so rounding doesn't add up. At
    // 48,000 Hz with anchor frame 1000 and anchor second 0, a message at 0.01 s is due at frame
    // 1480; in a 512-frame cycle from 1000 its offset is 480.
    const int64_t due = mAnchorFrame + std::llround((m.seconds - mAnchorSeconds) * rate);
    if (due >= end) break;
    // A message already overdue, such as one held back by a full queue, goes out at the start of
    // the cycle.
    const auto offset = static_cast<UInt32>(due > start ? due - start : 0);
    const uint8_t kind = m.status & 0xF0;
    uint8_t* count = nullptr;
    if (kind == 0x90 || kind == 0x80) {
      count = &sounding[(size_t{m.unit} * 16 + (m.status & 0x0F)) * 128 + m.data1];
      if (kind == 0x80 && *count == 0) {
        ++mRtIndex;  // not a note we started (play began inside it): a live player may hold that key
        continue;
      }
    }
    const OSStatus sent = MusicDeviceMIDIEvent(mRtSchedule->units[m.unit], m.status, m.data1, m.data2, offset);
    // mRtIndex stays on this message, so it is tried again and the order is kept.
    if (sent == kAudioUnitErr_CannotDoInCurrentContext) break;  // the unit's queue is full: next cycle
    ++mRtIndex;
    if (count != nullptr && sent == noErr) {
      if (kind == 0x90) {
        // Stops at 255, since wrapping to 0 would make a sounding key look silent to Silence and
        // to the note-off check above.
        if (*count < 255) ++*count;
      } else {
        --*count;
      }
    }
  }
  mExpectedFrame = end;
  mRtSeconds = mAnchorSeconds + static_cast<double>(end - mAnchorFrame) / rate;
  mRenderSeconds.store(mRtSeconds, std::memory_order_relaxed);
  // Reached once the last message is sent or skipped, so an empty schedule ends in its first
  // cycle. A message waiting for a full queue keeps the player running.
  if (mRtIndex >= messages.size()) {
    mRtPlaying = false;
    mFinishedStart.store(mRtStart, std::memory_order_release);
  }
}
