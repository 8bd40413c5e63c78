#include "audiounit/Recorder.h"

#include <fcntl.h>
#include <sndfile.h>

#include <cmath>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace tb::audiounit {
namespace {

constexpr double kRingSeconds = 4.0;  // how long the disk may stall before frames are lost
constexpr auto kWritePeriod = std::chrono::milliseconds(20);
constexpr UInt64 kHeaderEverySeconds = 1;  // the header is brought up to date this often

// Only the text is lowered, so tail must be given in lower case: "Take.FLAC" ends with ".flac".
bool EndsWith(const std::string& text, const char* tail) {
  const size_t n = strlen(tail);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (tolower(static_cast<unsigned char>(text[text.size() - n + i])) != tail[i]) return false;
  return true;
}

std::string Seconds(UInt64 frames, double rate) {
  char text[64];
  snprintf(text, sizeof text, "%.1f seconds", rate > 0 ? static_cast<double>(frames) / rate : 0.0);
  return text;
}

}  // namespace

std::unique_ptr<Recorder> Recorder::Open(const std::string& path, UInt32 fileType, double sampleRate,
                                         std::string* error) {
  if (fileType == 0) fileType = EndsWith(path, ".flac") ? kTBRecordingFLAC : kTBRecordingWAV;
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(sampleRate));
  info.channels = 2;
  // WAV keeps the float samples exactly as played; FLAC holds integers, 24 bits its best.
  info.format = fileType == kTBRecordingFLAC ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) : (SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // A file-size limit must end the recording with a message, not the program with a signal.
  signal(SIGXFSZ, SIG_IGN);
  // Made as any file the user makes, 0666 less the umask, as saved sounds are (libsndfile's own
  // open would give 0644 less it).
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  const int openError = errno;
  SNDFILE* file = fd < 0 ? nullptr : sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);  // closes fd on failure too
  if (file == nullptr) {
    const char* why = fd < 0 ? std::strerror(openError) : sf_strerror(nullptr);
    *error = "The recording file " + path + " could not be created: " + why + ".";
    return nullptr;
  }
  // Clipped floats are kept as they are (no normalisation either way).
  sf_command(file, SFC_SET_CLIPPING, nullptr, fileType == kTBRecordingFLAC ? SF_TRUE : SF_FALSE);
  std::unique_ptr<Recorder> recorder(new Recorder());
  recorder->mFile = file;
  recorder->mPath = path;
  recorder->mRate = sampleRate;
  size_t floats = 1;
  while (floats < static_cast<size_t>(sampleRate * kRingSeconds) * 2) floats <<= 1;
  recorder->mRing.assign(floats, 0.0f);
  recorder->mMask = floats - 1;
  recorder->mChunk.resize(8192);
  recorder->mThread = std::thread([r = recorder.get()] { r->Run(); });
  return recorder;
}

Recorder::~Recorder() { Finish(); }

void Recorder::Push(const float* left, const float* right, UInt32 frames) {
  if (mOverrun.load(std::memory_order_relaxed) || mFailed.load(std::memory_order_relaxed)) return;
  const UInt64 write = mWriteIndex.load(std::memory_order_relaxed);
  const UInt64 read = mReadIndex.load(std::memory_order_acquire);
  // The indexes count floats since the start and are masked only on access, so write - read is the
  // fill level even after the ring has wrapped. A push that does not fit is refused whole.
  if (mRing.size() - (write - read) < static_cast<UInt64>(frames) * 2) {
    // Frames cannot be dropped from the middle of a recording: it ends here, whole so far.
    mOverrun.store(true, std::memory_order_release);
    return;
  }
  float* ring = mRing.data();
  UInt64 at = write;
  for (UInt32 f = 0; f < frames; ++f) {
    ring[at++ & mMask] = left[f];
    ring[at++ & mMask] = right[f];
  }
  // Release publishes the samples: Drain's acquire load of this index guarantees that it sees
  // them.
  mWriteIndex.store(at, std::memory_order_release);
  mPushed.fetch_add(frames, std::memory_order_relaxed);
}

bool Recorder::Drain() {
  for (;;) {
    const UInt64 read = mReadIndex.load(std::memory_order_relaxed);
    const UInt64 write = mWriteIndex.load(std::memory_order_acquire);
    const size_t floats = std::min<size_t>(write - read, mChunk.size());
    if (floats == 0) return true;
    for (size_t i = 0; i < floats; ++i) mChunk[i] = mRing[(read + i) & mMask];
    mReadIndex.store(read + floats, std::memory_order_release);
    const sf_count_t frames = static_cast<sf_count_t>(floats / 2);
    errno = 0;
    const sf_count_t written = sf_writef_float(mFile, mChunk.data(), frames);
    const int cause = errno;
    if (written > 0) mWritten.fetch_add(static_cast<UInt64>(written), std::memory_order_relaxed);
    if (written != frames) {
      std::string why;
      if (cause == ENOSPC)
        why = "the disk is full";
      else if (cause == EFBIG)
        why = "the file has reached the largest size this system allows";
      else if (cause != 0)
        why = std::string("the file could not be written (") + strerror(cause) + ")";
      else
        why = std::string("the file could not be written (") + sf_strerror(mFile) + ")";
      Fail("Recording stopped: " + why + ".");
      return false;
    }
  }
}

void Recorder::Run() {
  UInt64 nextHeader = static_cast<UInt64>(mRate) * kHeaderEverySeconds;
  for (;;) {
    bool stop;
    {
      std::unique_lock<std::mutex> lock(mLock);
      mWake.wait_for(lock, kWritePeriod, [this] { return mStop; });
      // Read before Drain, so that a stop is still followed by a full drain of what was pushed
      // before it.
      stop = mStop;
    }
    if (!Drain()) break;
    if (mOverrun.load(std::memory_order_acquire)) {
      Fail("Recording stopped: the disk did not keep up with the sound.");
      break;
    }
    if (mWritten.load(std::memory_order_relaxed) >= nextHeader) {
      // A file cut short later (a crash, a full disk) still opens with what it holds.
      sf_command(mFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
      nextHeader += static_cast<UInt64>(mRate) * kHeaderEverySeconds;
    }
    if (stop) break;
  }
  // Reached after a failure too: the writing thread itself closes the file, and mDone is set only
  // after that.
  sf_close(mFile);
  mFile = nullptr;
  mDone.store(true, std::memory_order_release);
}

// The message is complete before mFailed is released, so a thread that sees Failed() finds it.
// 72000 frames at 48000 Hz read as "1.5 seconds".
void Recorder::Fail(const std::string& sentence) {
  {
    std::lock_guard<std::mutex> lock(mMessageLock);
    mMessage = sentence + " " + mPath + " keeps the first " + Seconds(mWritten.load(), mRate) + ".";
  }
  mFailed.store(true, std::memory_order_release);
}

std::string Recorder::Message() const {
  std::lock_guard<std::mutex> lock(mMessageLock);
  return mMessage;
}

// Once the thread is joined a further call returns at once, so the destructor may follow an
// explicit Finish.
void Recorder::Finish() {
  if (!mThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mLock);
    mStop = true;
  }
  mWake.notify_one();
  mThread.join();
}

}  // namespace tb::audiounit
