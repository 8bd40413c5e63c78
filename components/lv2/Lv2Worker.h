// The worker extension for one plug-in instance: run() schedules work through a lock-free ring,
// a thread of the worker's own does it, and its responses come back through a second ring and
// are handed to the plug-in at the start of the next cycle, on the render thread.
#pragma once

#include <lv2/worker/worker.h>
#include <semaphore.h>

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace lv2bridge {

class Lv2Worker {
 public:
  Lv2Worker();
  ~Lv2Worker();
  Lv2Worker(const Lv2Worker&) = delete;
  Lv2Worker& operator=(const Lv2Worker&) = delete;

  // The feature given to the plug-in when it is instantiated.
  LV2_Worker_Schedule* scheduleFeature() { return &mSchedule; }
  // Once instantiated: the plug-in's worker interface (null when it has none), and the thread starts.
  void Start(const LV2_Worker_Interface* iface, LV2_Handle instance);
  // Stops the thread; work still queued is dropped. Before the instance goes.
  void Stop();

  // Render thread, at the start of a cycle: every response ready is handed to the plug-in.
  void DeliverResponses();
  // Render thread, after run().
  void EndRun();
  bool active() const { return mIface != nullptr; }
  // Requests queued and not yet answered (tests wait on it).
  int pending() const { return mPending.load(); }

  static constexpr uint32_t kMaxMessage = 16384;

 private:
  using Ring = boost::lockfree::spsc_queue<char>;
  static LV2_Worker_Status Push(Ring& ring, std::vector<char>& scratch, uint32_t size, const void* data);
  static bool Pop(Ring& ring, std::vector<char>& buffer, uint32_t* size);
  void Run();

  LV2_Worker_Schedule mSchedule;
  const LV2_Worker_Interface* mIface = nullptr;
  LV2_Handle mInstance = nullptr;
  Ring mRequests{4 * kMaxMessage};
  Ring mResponses{4 * kMaxMessage};
  std::vector<char> mRequestScratch, mResponseScratch;  // framing buffers of each writer
  std::vector<char> mWorkBuffer, mDeliverBuffer;        // reading buffers of each reader
  sem_t mWake;
  std::atomic<bool> mStopping{false};
  std::atomic<int> mPending{0};
  std::thread mThread;
};

}  // namespace lv2bridge
