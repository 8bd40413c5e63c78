// What the toolbox keeps beside each audio unit: its agreed format, the MIDI events queued for
// its next render, a pending reset, its render notifies and its property listeners.
#pragma once

#include <boost/lockfree/queue.hpp>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "audiounit/MIDILinks.h"
#include "components/ComponentInstances.h"

namespace tb::audiounit {

// A message on its way to the unit's next render. A message sent with an offset keeps it; one
// sent with offset 0 while a read proc delivers a packet carries that packet's time (and, from
// a device cycle's MIDI stage, its frame in that cycle), which the render turns into a frame.
struct QueuedMIDIEvent {
  UInt8 status;
  UInt8 data1;
  UInt8 data2;
  UInt32 offset;
  UInt64 cycle;  // the cycle in which offset is exact; 0: none
  UInt64 time;   // the packet's time; 0: offset is the frame
};

// The notes the unit's renders were told to play, kept by the render thread from the messages
// it hands the unit and published as bitmaps for the windows that light them.
class NoteTracker {
 public:
  void Apply(const KvMIDIMessage& m);
  void Publish();
  void Read(UInt64 held[2], UInt64 sustained[2], UInt64* messages) const;

 private:
  // Render thread only.
  std::array<std::array<UInt64, 2>, 16> mHeld{};
  std::array<std::array<UInt64, 2>, 16> mSustained{};
  std::array<bool, 16> mPedal{};
  UInt64 mCount = 0;
  // Written by the render thread, read by anyone.
  std::array<std::atomic<UInt64>, 2> mHeldBits{};
  std::array<std::atomic<UInt64>, 2> mSustainedBits{};
  std::atomic<UInt64> mMessages{0};
};

struct PropertyListener {
  AudioUnitPropertyID id;
  AudioUnitPropertyListenerProc proc;
  void* refCon;
};

struct RenderNotify {
  AURenderCallback proc;
  void* refCon;
};

constexpr size_t kMIDIQueueCapacity = 1024;
constexpr size_t kMaxRenderNotifies = 16;

struct UnitState : components::InstanceExtension {
  const KvAudioUnitInterface* calls = nullptr;
  // Fixed capacity: pushing never allocates, from any number of threads.
  boost::lockfree::queue<QueuedMIDIEvent, boost::lockfree::capacity<kMIDIQueueCapacity>> midi;
  std::array<KvMIDIMessage, kMIDIQueueCapacity> batch{};  // render thread only: the render's messages

  NoteTracker notes;
  MIDILinks links;

  std::atomic<bool> resetPending{false};
  std::atomic<bool> streaming{false};  // part of a running render: resets are deferred
  std::recursive_mutex control;        // serialises the main-thread calls into the unit

  bool initialized = false;
  UInt32 maxFrames = 4096;
  AudioStreamBasicDescription format{};
  std::vector<float> ownBuffers;  // for AudioUnitRender with null mData, sized at initialise

  std::array<std::atomic<const RenderNotify*>, kMaxRenderNotifies> notifies{};
  std::vector<const RenderNotify*> retiredNotifies;  // freed with the unit: a render may hold one

  std::vector<PropertyListener> listeners;  // main thread, under control
  std::atomic<size_t> listenerCount{0};     // read by any thread: no report is posted without one
  std::atomic<UInt64> changes{0};           // see TBAudioUnitGetChangeCount; counted after each change
  void Changed() { changes.fetch_add(1, std::memory_order_release); }
  ~UnitState() override;
};

// The state of a unit, or null (the guard must be valid and the instance an audio unit).
UnitState* StateOf(const components::InstanceGuard& guard);
// The graph marks its units while it renders them, so that a reset waits for the next render.
void SetUnitStreaming(AudioUnit unit, bool streaming);

}  // namespace tb::audiounit
