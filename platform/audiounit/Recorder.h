// One recording of the output: a ring the audio thread fills with interleaved stereo frames and
// a thread that writes it to a sound file through libsndfile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "toolbox/AudioRecording.h"

typedef struct sf_private_tag SNDFILE;

namespace tb::audiounit {

class Recorder {
 public:
  // Opens the file and starts the writing thread; null with a sentence in error on failure.
  static std::unique_ptr<Recorder> Open(const std::string& path, UInt32 fileType, double sampleRate,
                                        std::string* error);
  ~Recorder();  // Finish, if not done yet

  // Audio thread: appends frames, or marks the recording as overrun when the ring is full.
  // Real-time safe: no lock, no allocation, no system call.
  void Push(const float* left, const float* right, UInt32 frames);
  // Writes what is left in the ring and closes the file. Main thread.
  void Finish();

  // Any thread.
  bool Failed() const { return mFailed.load(std::memory_order_acquire); }
  bool Done() const { return mDone.load(std::memory_order_acquire); }
  UInt64 FramesWritten() const { return mWritten.load(std::memory_order_relaxed); }
  UInt64 FramesPushed() const { return mPushed.load(std::memory_order_relaxed); }
  double SampleRate() const { return mRate; }
  const std::string& Path() const { return mPath; }
  // The reason the recording ended by itself; read once Failed() is true.
  std::string Message() const;

 private:
  Recorder() = default;
  void Run();
  // Writes the frames available in the ring; false when the file refused them.
  bool Drain();
  void Fail(const std::string& sentence);

  SNDFILE* mFile = nullptr;
  std::string mPath;
  double mRate = 48000;
  std::vector<float> mRing;  // interleaved left, right; a power of two of floats
  size_t mMask = 0;
  std::atomic<UInt64> mWriteIndex{0};  // floats, audio thread
  std::atomic<UInt64> mReadIndex{0};   // floats, writing thread
  std::atomic<bool> mOverrun{false};
  std::atomic<UInt64> mPushed{0};
  std::atomic<UInt64> mWritten{0};
  std::vector<float> mChunk;  // writing thread

  std::thread mThread;
  std::mutex mLock;
  std::condition_variable mWake;
  bool mStop = false;  // under mLock
  std::atomic<bool> mFailed{false};
  std::atomic<bool> mDone{false};
  mutable std::mutex mMessageLock;
  std::string mMessage;
};

}  // namespace tb::audiounit
