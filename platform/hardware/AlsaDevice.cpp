// ALSA PCM playback devices: the "default" device and the hardware cards, each played by a
// writer thread that renders one period per write, with the buffer size as the period size.
#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "hardware/AudioDevice.h"

namespace tb::hardware {
namespace {

constexpr UInt32 kMaxFrames = 8192;

struct Probe {
  UInt32 channels = 2;
  Float64 rate = 48000;
};

// Opens the device briefly to learn whether it can be offered, and with which channels and rate. A
// device that does not open or has no configuration gives false; failing to set the channels or
// rate just leaves the rate at its 48000 default.
bool ProbePcm(const std::string& pcm, Probe* probe) {
  snd_pcm_t* handle = nullptr;
  // Non-blocking, so a card that another program holds fails at once instead of making the probe
  // wait.
  if (snd_pcm_open(&handle, pcm.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  snd_pcm_hw_params_t* params;
  snd_pcm_hw_params_alloca(&params);
  bool ok = snd_pcm_hw_params_any(handle, params) >= 0;
  if (ok) {
    unsigned minChannels = 0, maxChannels = 0;
    snd_pcm_hw_params_get_channels_min(params, &minChannels);
    snd_pcm_hw_params_get_channels_max(params, &maxChannels);
    // Stereo when the range allows it, else the fewest channels the device takes: a range of 1 to
    // 1 gives 1, and 8 to 8 gives 8.
    probe->channels = (minChannels <= 2 && 2 <= maxChannels) ? 2 : std::max(1u, minChannels);
    unsigned rate = 48000;
    int dir = 0;
    if (snd_pcm_hw_params_set_channels(handle, params, probe->channels) >= 0 &&
        snd_pcm_hw_params_set_rate_near(handle, params, &rate, &dir) >= 0)
      probe->rate = rate;
  }
  snd_pcm_close(handle);
  return ok;
}

class AlsaOutput : public AudioDevice {
 public:
  AlsaOutput(std::string pcm, std::string name, Probe probe)
      : mPcm(std::move(pcm)), mName(std::move(name)), mProbe(probe) {}
  ~AlsaOutput() override { Stop(); }

  bool Name(std::string* name) const override { return *name = mName, true; }
  std::vector<UInt32> Streams(bool input) const override {
    return input ? std::vector<UInt32>{} : std::vector<UInt32>{mProbe.channels};
  }
  Float64 SampleRate() const override { return mProbe.rate; }
  UInt32 BufferSize() const override { return mBufferSize; }
  OSStatus SetBufferSize(UInt32 frames) override {
    if (frames < 16 || frames > kMaxFrames) return kAudioHardwareIllegalOperationError;
    if (frames == mBufferSize) return noErr;
    const UInt32 old = mBufferSize;
    mBufferSize = frames;
    if (!mHandle) return noErr;
    // A running stream is reopened with the new period size.
    RenderTarget target = mTarget;
    Stop();
    if (Start(target) == noErr) return noErr;
    // The refused size is undone and the stream started again at the old one; the caller gets the
    // error whether or not that restart works.
    mBufferSize = old;
    Start(target);
    return kAudioHardwareIllegalOperationError;
  }
  bool Alive() const override { return !mFailed.load(); }

  // The leading Stop is needed: mHandle is about to be overwritten, and assigning to a thread that
  // is still joinable ends the process. A failed open or Configure leaves the device stopped with
  // a null handle.
  OSStatus Start(const RenderTarget& target) override {
    Stop();
    if (snd_pcm_open(&mHandle, mPcm.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
      mHandle = nullptr;
      return kAudioHardwareNotRunningError;
    }
    if (!Configure()) {
      snd_pcm_close(mHandle);
      mHandle = nullptr;
      return kAudioDeviceUnsupportedFormatError;
    }
    // The target and mRunning are set before the thread exists, since Write reads both straight
    // away and would return at once on a false flag.
    mTarget = target;
    mFailed.store(false);
    mRunning.store(true);
    mThread = std::thread([this] { Write(); });
    return noErr;
  }

  // Has no effect on a stopped device. The writer is joined before the handle is closed because it
  // uses the handle up to its last write; called from inside render, this would wait on its own
  // thread.
  void Stop() override {
    mRunning.store(false);
    if (mThread.joinable()) mThread.join();
    if (mHandle) {
      snd_pcm_drop(mHandle);
      snd_pcm_close(mHandle);
      mHandle = nullptr;
    }
  }

  unsigned long Underruns() const { return mUnderruns.load(); }

 private:
  // Narrows the hardware parameters step by step, commits them with snd_pcm_hw_params, then sets
  // the software ones, which depend on the granted period. On false the handle is still open and
  // Start closes it.
  bool Configure() {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(mHandle, hw) < 0) return false;
    if (snd_pcm_hw_params_set_access(mHandle, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    const snd_pcm_format_t formats[] = {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S16_LE};
    mFormat = SND_PCM_FORMAT_UNKNOWN;
    for (snd_pcm_format_t f : formats)
      if (snd_pcm_hw_params_set_format(mHandle, hw, f) >= 0) {
        mFormat = f;
        break;
      }
    if (mFormat == SND_PCM_FORMAT_UNKNOWN) return false;
    if (snd_pcm_hw_params_set_channels(mHandle, hw, mProbe.channels) < 0) return false;
    unsigned rate = static_cast<unsigned>(mProbe.rate);
    int dir = 0;
    if (snd_pcm_hw_params_set_rate_near(mHandle, hw, &rate, &dir) < 0) return false;
    snd_pcm_uframes_t period = mBufferSize;
    dir = 0;
    if (snd_pcm_hw_params_set_period_size_near(mHandle, hw, &period, &dir) < 0) return false;
    unsigned periods = 3;
    dir = 0;
    snd_pcm_hw_params_set_periods_near(mHandle, hw, &periods, &dir);
    if (snd_pcm_hw_params(mHandle, hw) < 0) return false;
    // The device may grant another period than the one asked for, say 480 for 512, so the real one
    // is read back. Write renders mPeriod frames each time, and the limit keeps that within a
    // plane.
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    mPeriod = static_cast<UInt32>(std::min<snd_pcm_uframes_t>(period, kMaxFrames));
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(mHandle, sw);
    snd_pcm_sw_params_set_avail_min(mHandle, sw, mPeriod);
    snd_pcm_sw_params_set_start_threshold(mHandle, sw, mPeriod);
    snd_pcm_sw_params(mHandle, sw);
    // Four bytes a sample cover the widest of the formats, so two channels take 8192 * 2 * 4 =
    // 65536 bytes. Both buffers are sized here, while no writer runs, so that the write loop need
    // not allocate.
    mInterleaved.assign(static_cast<size_t>(kMaxFrames) * mProbe.channels * 4, 0);
    mPlanes.assign(static_cast<size_t>(kMaxFrames) * mProbe.channels, 0.0f);
    return true;
  }

  void Write() {
    sched_param param{};
    param.sched_priority = 70;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // best effort: may be refused
    const UInt32 channels = mProbe.channels;
    float* planes[16];
    // Planes lie kMaxFrames apart whatever the period, so channel 1 starts at sample 8192. At most
    // 16 are rendered; Interleave fills the channels beyond with silence.
    for (UInt32 c = 0; c < channels && c < 16; ++c) planes[c] = mPlanes.data() + static_cast<size_t>(c) * kMaxFrames;
    UInt64 sampleTime = 0;
    while (mRunning.load(std::memory_order_acquire)) {
      const UInt32 frames = mPeriod;
      const AudioTimeStamp ts = MakeTimeStamp(sampleTime, mach_absolute_time());
      mTarget.render(mTarget.context, frames, planes, std::min<UInt32>(channels, 16), &ts);
      sampleTime += frames;
      Interleave(frames, planes, channels);
      UInt32 written = 0;
      // A write may take only part of the period: after 200 of 512 stereo 16-bit frames, the next
      // one starts 800 bytes in with 312 frames left. Checking mRunning here lets Stop end the
      // thread between the parts.
      while (written < frames && mRunning.load(std::memory_order_relaxed)) {
        const size_t bytesPerFrame = static_cast<size_t>(snd_pcm_format_physical_width(mFormat) / 8) * channels;
        snd_pcm_sframes_t n = snd_pcm_writei(mHandle, mInterleaved.data() + written * bytesPerFrame, frames - written);
        if (n >= 0) {
          written += static_cast<UInt32>(n);
          continue;
        }
        if (n == -EPIPE) mUnderruns.fetch_add(1, std::memory_order_relaxed);
        if (snd_pcm_recover(mHandle, static_cast<int>(n), 1) < 0) {
          mFailed.store(true);  // the device is gone: stop writing, never spin
          return;
        }
      }
    }
  }

  void Interleave(UInt32 frames, float* const* planes, UInt32 channels) {
    if (mFormat == SND_PCM_FORMAT_FLOAT_LE) {
      auto* out = reinterpret_cast<float*>(mInterleaved.data());
      for (UInt32 f = 0; f < frames; ++f)
        for (UInt32 c = 0; c < channels; ++c) out[f * channels + c] = c < 16 ? planes[c][f] : 0.0f;
    } else if (mFormat == SND_PCM_FORMAT_S32_LE) {
      auto* out = reinterpret_cast<int32_t*>(mInterleaved.data());
      for (UInt32 f = 0; f < frames; ++f)
        for (UInt32 c = 0; c < channels; ++c) {
          const float v = std::clamp(c < 16 ? planes[c][f] : 0.0f, -1.0f, 1.0f);
          // 2147483520 is the largest float below 2^31. 2147483647 would round up to 2^31 as a
          // float, and a full-scale sample would then overflow the conversion.
          out[f * channels + c] = static_cast<int32_t>(v * 2147483520.0f);
        }
    } else {
      auto* out = reinterpret_cast<int16_t*>(mInterleaved.data());
      for (UInt32 f = 0; f < frames; ++f)
        for (UInt32 c = 0; c < channels; ++c) {
          const float v = std::clamp(c < 16 ? planes[c][f] : 0.0f, -1.0f, 1.0f);
          out[f * channels + c] = static_cast<int16_t>(v * 32767.0f);
        }
    }
  }

  std::string mPcm;
  std::string mName;
  Probe mProbe;
  UInt32 mBufferSize = 512;
  UInt32 mPeriod = 512;
  snd_pcm_t* mHandle = nullptr;
  snd_pcm_format_t mFormat = SND_PCM_FORMAT_UNKNOWN;
  std::vector<uint8_t> mInterleaved;
  std::vector<float> mPlanes;
  RenderTarget mTarget;
  std::atomic<bool> mRunning{false};
  std::atomic<bool> mFailed{false};
  std::atomic<unsigned long> mUnderruns{0};
  std::thread mThread;
};

std::string FirstLines(const char* description) {
  std::string text = description ? description : "";
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

// A machine without sound cards makes ALSA's configuration complain about every probe; the
// list simply leaves such devices out.
static void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

std::vector<std::shared_ptr<AudioDevice>> AlsaDevices(std::shared_ptr<AudioDevice>* defaultDevice) {
  std::vector<std::shared_ptr<AudioDevice>> devices;
  if (!getenv("KORVANI_ALSA_VERBOSE")) snd_lib_error_set_handler(&QuietAlsaError);
  std::vector<std::pair<std::string, std::string>> candidates;  // pcm, display name
  candidates.emplace_back("default", "ALSA default");
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) == 0 && hints) {
    for (void** h = hints; *h; ++h) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* description = snd_device_name_get_hint(*h, "DESC");
      char* io = snd_device_name_get_hint(*h, "IOID");
      // In ALSA's hints, a missing IOID means the device serves both directions.
      const bool output = !io || strcmp(io, "Output") == 0;
      // Just the direct hardware names pass: "plughw:" does not begin with "hw:", and "default" is
      // in the list already.
      if (name && output && strncmp(name, "hw:", 3) == 0)
        candidates.emplace_back(name, "ALSA " + FirstLines(description) + " (" + name + ")");
      free(name);
      free(description);
      free(io);
    }
    snd_device_name_free_hint(hints);
  }
  for (const auto& [pcm, display] : candidates) {
    Probe probe;
    if (!ProbePcm(pcm, &probe)) continue;
    auto device = std::make_shared<AlsaOutput>(pcm, display, probe);
    if (pcm == "default" && defaultDevice) *defaultDevice = device;
    devices.push_back(device);
  }
  // Null puts ALSA's own error handler back, so the silence covers the probing alone.
  snd_lib_error_set_handler(nullptr);
  return devices;
}

}  // namespace tb::hardware
