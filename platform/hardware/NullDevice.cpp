// The "Null Output": always present, plays nothing, but paces its cycles in real time so that a
// program runs on a machine without sound hardware exactly as it would with it.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "hardware/AudioDevice.h"

namespace tb::hardware {
namespace {

constexpr UInt32 kMaxFrames = 8192;

class NullOutput : public AudioDevice {
 public:
  bool Name(std::string* name) const override { return *name = "Null Output", true; }
  std::vector<UInt32> Streams(bool input) const override {
    return input ? std::vector<UInt32>{} : std::vector<UInt32>{2};
  }
  Float64 SampleRate() const override { return 48000.0; }
  UInt32 BufferSize() const override { return mBufferSize.load(); }
  OSStatus SetBufferSize(UInt32 frames) override {
    if (frames < 16 || frames > kMaxFrames) return kAudioHardwareIllegalOperationError;
    mBufferSize.store(frames);
    return noErr;
  }
  OSStatus Start(const RenderTarget& target) override {
    Stop();
    mTarget = target;
    mRunning.store(true);
    mThread = std::thread([this] { Run(); });
    return noErr;
  }
  void Stop() override {
    mRunning.store(false);
    if (mThread.joinable()) mThread.join();
  }
  ~NullOutput() override { Stop(); }

 private:
  void Run() {
    sched_param param{};
    param.sched_priority = 70;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // best effort
    float left[kMaxFrames], right[kMaxFrames];
    float* planes[2] = {left, right};
    UInt64 sampleTime = 0;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    while (mRunning.load(std::memory_order_acquire)) {
      const UInt32 frames = mBufferSize.load();
      const AudioTimeStamp ts = MakeTimeStamp(sampleTime, mach_absolute_time());
      mTarget.render(mTarget.context, frames, planes, 2, &ts);
      sampleTime += frames;
      // Absolute deadlines: the pace does not drift with the time each render takes.
      const long long period = static_cast<long long>(frames) * 1000000000ll / 48000;
      long long ns = deadline.tv_nsec + period;
      deadline.tv_sec += ns / 1000000000ll;
      deadline.tv_nsec = ns % 1000000000ll;
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > deadline.tv_sec + 1) deadline = now;  // suspended for long: start afresh
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
      }
    }
  }

  std::atomic<UInt32> mBufferSize{256};
  std::atomic<bool> mRunning{false};
  RenderTarget mTarget;
  std::thread mThread;
};

}  // namespace

std::shared_ptr<AudioDevice> NullDevice() { return std::make_shared<NullOutput>(); }

}  // namespace tb::hardware
