// The player. The main thread prepares schedules and sends commands; the render thread of the
// sequence's graph plays them from a PreRender notify, sending each message due in the cycle to
// its unit with its sample offset. The two sides share only a lock-free SPSC command queue and
// a few atomics: the render side allocates nothing, takes no lock and does no I/O. While no
// render can run (no graph, or the graph stopped) the main thread applies the commands itself.
#pragma once

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "music/PlayerSchedule.h"

struct TBMusicPlayer {
  TBMusicPlayer();
  ~TBMusicPlayer();
  TBMusicPlayer(const TBMusicPlayer&) = delete;
  TBMusicPlayer& operator=(const TBMusicPlayer&) = delete;

  // Main thread.
  OSStatus SetSequence(TBMusicSequence* sequence);
  TBMusicSequence* Sequence() const { return mSequence; }
  OSStatus Start();
  OSStatus Stop();
  OSStatus Preroll();
  OSStatus SetTime(MusicTimeStamp beats);
  MusicTimeStamp Time();
  bool IsPlaying();
  // Called by the sequence: its routing, graph or content changed, or it is being disposed.
  void SequenceChanged();
  void SequenceGone(TBMusicSequence* sequence);

 private:
  enum class CommandKind : uint8_t { Start, Stop, Seek, Schedule };
  struct Command {
    CommandKind kind;
    double seconds;
    tb::music::PlayerSchedule* schedule;
    uint64_t generation;
  };

  static OSStatus RenderNotify(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                               UInt32 bus, UInt32 frames, AudioBufferList* data);
  // Render thread (or the main thread once detached from every graph).
  void Render(const AudioTimeStamp& timeStamp, UInt32 frames);
  void ApplyCommands();
  void Silence();

  // Main thread.
  void Attach();
  void Detach();
  void Send(const Command& command);
  void PrepareSchedule();
  void FreeRetiredSchedules();
  bool FinishedByItself() const;
  double CurrentSeconds() const;

  TBMusicSequence* mSequence = nullptr;
  AUGraph mGraph = nullptr;                                            // the graph our notify is registered on
  std::vector<std::unique_ptr<tb::music::PlayerSchedule>> mSchedules;  // the newest last
  bool mScheduleStale = true;
  bool mPlaying = false;
  double mStoppedSeconds = 0;
  uint64_t mNextGeneration = 1;
  uint64_t mStartGeneration = 0;
  uint64_t mPositionGeneration = 0;  // the last start or seek sent

  // Fixed capacity: neither side ever allocates in it.
  boost::lockfree::spsc_queue<Command, boost::lockfree::capacity<1024>> mCommands;
  std::atomic<uint64_t> mAcknowledgedSchedule{0};  // schedules older than this are no longer read
  std::atomic<uint64_t> mFinishedStart{0};         // the start that ran to its end
  std::atomic<uint64_t> mAppliedPosition{0};       // the last start or seek the render side took
  std::atomic<double> mRenderSeconds{0};           // position after the last rendered cycle

  // Render side only.
  tb::music::PlayerSchedule* mRtSchedule = nullptr;
  size_t mRtIndex = 0;
  bool mRtPlaying = false;
  bool mRtAnchored = false;
  bool mRtSilencePending = false;  // note-offs a full unit queue did not take yet
  uint64_t mRtStart = 0;
  int64_t mAnchorFrame = 0;
  double mAnchorSeconds = 0;
  int64_t mExpectedFrame = 0;
  double mRtSeconds = 0;
};
