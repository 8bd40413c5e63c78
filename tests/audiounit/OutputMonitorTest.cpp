// What the output unit measures and records on the audio thread, pulled cycle by cycle from a
// test device: the peak in dBFS, clips, the load, and a recording that holds every sample
// played, allocates nothing on the audio thread and ends cleanly on a full disk.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "support/AllocationCounter.h"
#include "support/InstrumentGraph.h"
#include "support/TempDir.h"
#include "support/TestDevices.h"
#include "support/WaitFor.h"
#include "toolbox/AudioMonitor.h"
#include "toolbox/AudioRecording.h"

namespace {

using testsupport::AllocationCounter;
using testsupport::WaitFor;

// Opens an output unit on a declared stereo test device, feeds it from a computed signal and pulls
// it one cycle at a time, so that the test thread stands in for the audio thread. Each pull runs
// the render callback and hands back what came out; the tests hold that against the unit's meters,
// its recording state and the sound file read back through libsndfile. Reading the meters empties
// the peak and the clip flag, so where a test reads them decides which cycles the next reading
// covers. The signal depends on the frame number alone and can be computed again for any frame
// played.
constexpr UInt32 kFrames = 128;
constexpr double kRate = 48000;

// A source whose every sample differs: a sine of the given amplitude plus a little ramp, so that
// a lost, doubled or shifted frame shows in a comparison.
struct Source {
  // The tests change this between pulls, never during one, as the callback runs inside the pull on
  // the same thread.
  double amplitude = 0.5;
  double hz = 997;
  // Number of the next frame to render. A test that notes it before a pull can recompute the dry
  // signal of what it pulled.
  UInt64 frame = 0;
  bool ramp = true;

  // Depends on nothing but n, the channel and the settings. The channel shifts the phase by one
  // radian, so swapped channels show. 997 and 48000 share no factor, so the sine comes back to the
  // same phase only after 48000 frames; the ramp adds at most 0.000999.
  float Sample(UInt64 n, int channel) const {
    const double s = amplitude * std::sin(2 * M_PI * hz * static_cast<double>(n) / kRate + channel);
    return static_cast<float>(ramp ? s + 1e-6 * static_cast<double>(n % 1000) : s);
  }
  static OSStatus Render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* data) {
    auto* self = static_cast<Source*>(refCon);
    // One buffer per channel, each with consecutive samples; what the device hands back to Pull is
    // interleaved.
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
      auto* out = static_cast<float*>(data->mBuffers[c].mData);
      for (UInt32 f = 0; f < frames; ++f) out[f] = self->Sample(self->frame + f, static_cast<int>(c));
    }
    // Moves on only after every channel is written, so that all channels of a cycle start from the
    // same frame number.
    self->frame += frames;
    return noErr;
  }
};

class OutputMonitorTest : public ::testing::Test {
 protected:
  // The device and the callback are set before the unit is initialized and started, so the first
  // cycle pulled already comes from the source at frame 0.
  void SetUp() override {
    ComponentDescription description = testsupport::kOutputUnit;
    ASSERT_EQ(noErr, OpenAComponent(FindNextComponent(nullptr, &description), &output));
    device = devices.Find("Monitor Test");
    ASSERT_EQ(noErr,
              AudioUnitSetProperty(output, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &device, sizeof device));
    AURenderCallbackStruct callback{&Source::Render, &source};
    ASSERT_EQ(noErr,
              AudioUnitSetProperty(output, kAudioUnitProperty_SetRenderCallback, 0, 0, &callback, sizeof callback));
    ASSERT_EQ(noErr, AudioUnitInitialize(output));
    ASSERT_EQ(noErr, AudioOutputUnitStart(output));
  }
  // GoogleTest runs this even when an ASSERT in SetUp failed, so the unit may still be null.
  // Closing it here, before the members are destroyed, keeps the callback's pointer to source
  // valid for as long as the unit can use it.
  void TearDown() override {
    if (output != nullptr) CloseComponent(output);
  }

  // Pulls cycles as the device's audio thread would; what it played, interleaved.
  std::vector<float> Pull(int cycles) {
    // Two floats a frame: Pull(40) gives 40 * 128 * 2 = 10240 floats, and cycle i starts at i *
    // 256.
    std::vector<float> played(static_cast<size_t>(cycles) * kFrames * 2);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in a void
    // function.
    for (int i = 0; i < cycles; ++i) EXPECT_EQ(noErr, TBTestDeviceRender(device, kFrames, &played[i * kFrames * 2]));
    return played;
  }

  // A snapshot by value; a test that waits for a change has to call it again.
  TBRecordingState State() {
    TBRecordingState state{};
    EXPECT_EQ(noErr, TBOutputUnitGetRecordingState(output, &state));
    return state;
  }

  // The rate and the buffer size match kRate and kFrames; the budget and ramp calculations below
  // rest on that.
  testsupport::TestDevices devices{R"([{"name": "Monitor Test", "outputs": [2], "rate": 48000, "buffer": 128}])"};
  testsupport::TempDir folder;
  AudioDeviceID device = kAudioDeviceUnknown;
  AudioUnit output = nullptr;
  Source source;
};

// What a sound file holds, interleaved stereo.
std::vector<float> ReadFile(const std::string& path, SF_INFO* info) {
  *info = SF_INFO{};
  // When reading, libsndfile fills info from the file's header and wants its format field zero
  // beforehand.
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
  if (file == nullptr) {
    // With no file handle, sf_strerror reports why the last open failed. The empty result then
    // fails the caller's comparison too.
    ADD_FAILURE() << path << " does not open: " << sf_strerror(nullptr);
    return {};
  }
  std::vector<float> samples(static_cast<size_t>(info->frames) * static_cast<size_t>(info->channels));
  // sf_readf_float counts in frames, not in single samples, so the result is held against
  // info->frames.
  EXPECT_EQ(info->frames, sf_readf_float(file, samples.data(), info->frames));
  sf_close(file);
  return samples;
}

TEST_F(OutputMonitorTest, ASteadySineAtMinus6DbfsReadsMinus6Db) {
  // -6 dB as a factor is 10^(-0.3), about 0.501. The ramp is switched off so that the peak is the
  // sine's own.
  source.amplitude = std::pow(10.0, -6.0 / 20);
  source.ramp = false;
  Pull(40);
  TBOutputMeters meters{};
  ASSERT_EQ(noErr, TBOutputUnitGetMeters(output, &meters));
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(-6.0, 20 * std::log10(meters.peak[c]), 0.05) << c;
    EXPECT_FALSE(meters.clipped[c]);
  }
  EXPECT_EQ(40u, meters.cycles);
  // One cycle lasts 128 / 48000 s, or 2666666.67 ns, and 40 of them 106666667 ns. The tolerance of
  // 40 lets each cycle be rounded by up to 1 ns.
  EXPECT_NEAR(40 * kFrames * 1e9 / kRate, static_cast<double>(meters.budgetNanoseconds), 40);
  // The peak starts again after a read: silence after it reads as none.
  source.amplitude = 0;
  // With the ramp off, an amplitude of 0 gives samples of exactly zero, so the peak can be
  // compared without a tolerance.
  Pull(2);
  ASSERT_EQ(noErr, TBOutputUnitGetMeters(output, &meters));
  EXPECT_EQ(0.0f, meters.peak[0]);
}

TEST_F(OutputMonitorTest, FullScaleIsAClipAndTheFlagStartsAgainAfterARead) {
  // Four cycles are 512 frames, more than ten periods of the sine, so both channels pass full
  // scale.
  source.amplitude = 1.2;
  Pull(4);
  TBOutputMeters meters{};
  ASSERT_EQ(noErr, TBOutputUnitGetMeters(output, &meters));
  EXPECT_TRUE(meters.clipped[0] && meters.clipped[1]);
  // The peak is reported as it is, not held at 1.0.
  EXPECT_GT(meters.peak[0], 1.0f);
  source.amplitude = 0.5;
  Pull(4);
  ASSERT_EQ(noErr, TBOutputUnitGetMeters(output, &meters));
  EXPECT_FALSE(meters.clipped[0] || meters.clipped[1]);
}

// The volume: -6 dB (a gain of 0.5) halves every sample played and recorded once its ramp of
// kHALOutputVolumeRampSeconds is over, the ramp glides without a step, and the meters and the
// clip light read what comes out after it.
TEST_F(OutputMonitorTest, TheVolumeScalesWhatIsPlayedRecordedAndMeteredAfterAShortRamp) {
  // Starts at a value that is no volume, so a call that succeeds without writing it is noticed.
  AudioUnitParameterValue volume = -1;
  ASSERT_EQ(noErr, AudioUnitGetParameter(output, kHALOutputParam_Volume, kAudioUnitScope_Global, 0, &volume));
  EXPECT_EQ(1.0f, volume);
  for (float refused : {-0.1f, 2.1f, NAN})
    EXPECT_NE(noErr, AudioUnitSetParameter(output, kHALOutputParam_Volume, kAudioUnitScope_Global, 0, refused, 0))
        << refused;

  source.amplitude = 1.2;  // over full scale: a clip at 0 dB
  source.ramp = false;
  Pull(4);
  TBOutputMeters meters{};
  ASSERT_EQ(noErr, TBOutputUnitGetMeters(output, &meters));
  ASSERT_TRUE(meters.clipped[0]);

  const std::string path = folder.path() + "/level.wav";
  ASSERT_EQ(noErr, TBOutputUnitStartRecording(output, path.c_str(), 0));
  // Ties the two signals together: played[f * 2] is compared with Sample(first + f, 0), which
  // holds only if nothing is pulled between this line and the Pull below.
  const UInt64 first = source.frame;
  // -6.0206 dB is a factor of 0.5. It is set between two cycles, so the ramp falls at the start of
  // the frames pulled next.
  ASSERT_EQ(noErr, AudioUnitSetParameter(output, kHALOutputParam_Volume, kAudioUnitScope_Global, 0,
                                         static_cast<float>(std::pow(10.0, -6.0206 / 20)), 0));
  const std::vector<float> played = Pull(40);
  ASSERT_EQ(noErr, TBOutputUnitStopRecording(output));
  // The values of this read are not used. It empties the peak and the clip flag gathered during
  // the ramp, so the next read covers only the four cycles at the settled volume.
  ASSERT_EQ(noErr, TBOutputUnitGetMeters(output, &meters));  // the ramp passed 0 dBFS
  Pull(4);
  ASSERT_EQ(noErr, TBOutputUnitGetMeters(output, &meters));

  const size_t rampFrames = static_cast<size_t>(kHALOutputVolumeRampSeconds * kRate);
  double largestStep = 0;
  for (size_t f = 0; f < played.size() / 2; ++f) {
    const double dry = source.Sample(first + f, 0);
    // The gain is worked out only where the dry signal is clearly away from zero, as dividing near
    // a zero crossing would blow up rounding errors. NAN marks the frames left out.
    const double gain = std::fabs(dry) > 0.05 ? played[f * 2] / dry : NAN;
    if (f >= rampFrames) {
      EXPECT_NEAR(played[f * 2], dry * 0.5, 1e-5) << "frame " << f;
    } else if (!std::isnan(gain)) {
      // During the ramp the gain may be anywhere between the old and the new volume, but not
      // outside them.
      EXPECT_GE(gain, 0.5 - 1e-4) << "frame " << f;
      EXPECT_LE(gain, 1.0 + 1e-4) << "frame " << f;
    }
    // The previous sample of the same channel is two floats back. At amplitude 1.2 the sine itself
    // moves at most 1.2 * 2 * pi * 997 / 48000 = 0.157 a frame, under the limit of 0.2, while a
    // jump from gain 1 to 0.5 near a peak would add about 0.6.
    if (f > 0) largestStep = std::max(largestStep, static_cast<double>(std::fabs(played[f * 2] - played[f * 2 - 2])));
  }
  EXPECT_LT(largestStep, 0.2) << "a step in the output: the volume jumped";
  SF_INFO info{};
  // An exact comparison: the recording starts and stops around the same Pull, and a WAV recording
  // keeps the floats as they are.
  EXPECT_EQ(played, ReadFile(path, &info)) << "the recording differs from what was played";
  EXPECT_LT(meters.peak[0], 0.61f);
  EXPECT_FALSE(meters.clipped[0] || meters.clipped[1]) << "0.6 of full scale after the volume is no clip";

  // Silence (-inf dB) plays nothing once the ramp is over.
  ASSERT_EQ(noErr, AudioUnitSetParameter(output, kHALOutputParam_Volume, kAudioUnitScope_Global, 0, 0.0f, 0));
  // Gives the ramp 1280 frames, about 27 ms, to reach zero; what it plays is thrown away.
  Pull(10);
  const std::vector<float> silent = Pull(2);
  for (float sample : silent) ASSERT_EQ(0.0f, sample);
}

TEST(OutputLoadTest, ASilentInstrumentsLoadIsBelow5Percent) {
  testsupport::TestDevices devices(R"([{"name": "Load Test", "outputs": [2], "rate": 48000, "buffer": 128}])");
  // Declared after the devices and so destroyed before them.
  testsupport::InstrumentGraph g;
  ASSERT_EQ(noErr, AUGraphStart(g.graph));
  std::vector<float> out(kFrames * 2);
  const AudioDeviceID device = devices.Find("Load Test");
  // 400 cycles are a little over one second of audio, enough to even out a single slow cycle.
  for (int i = 0; i < 400; ++i) ASSERT_EQ(noErr, TBTestDeviceRender(device, kFrames, out.data()));
  TBOutputMeters meters{};
  ASSERT_EQ(noErr, TBOutputUnitGetMeters(g.output, &meters));
  // Guards the division below.
  ASSERT_GT(meters.budgetNanoseconds, 0u);
  const double load = static_cast<double>(meters.workNanoseconds) / static_cast<double>(meters.budgetNanoseconds);
  // 5 percent of a 2.67 ms cycle is about 133 microseconds. The limit is on the average; the peak
  // load, which one interruption by the system can raise, is only checked not to be negative.
  EXPECT_LT(load, 0.05);
  EXPECT_GE(meters.peakLoad, 0.0f);
  AUGraphStop(g.graph);
}

TEST_F(OutputMonitorTest, ARecordingHoldsEverySamplePlayedAndAllocatesNothingOnTheAudioThread) {
  const std::string path = folder.path() + "/take.wav";
  ASSERT_EQ(noErr, TBOutputUnitStartRecording(output, path.c_str(), 0));
  EXPECT_TRUE(State().recording);
  // The refused second start must leave the first recording running on the same path; the frame
  // counts below would show it if not.
  EXPECT_EQ(kTBRecordingErr_AlreadyRecording, TBOutputUnitStartRecording(output, path.c_str(), 0));

  // 800 cycles, 102400 frames. The memory is taken before the watch begins, and Pull is not used,
  // because its own vector would be counted as an allocation of the audio thread.
  std::vector<float> played(20 * 40 * kFrames * 2);
  AllocationCounter::Reset();
  for (int burst = 0; burst < 20; ++burst) {
    // This thread is watched only while it renders, so that the sleep and the test's own work stay
    // out of the count.
    AllocationCounter::WatchThisThread();
    for (int i = 0; i < 40; ++i)
      TBTestDeviceRender(device, kFrames, &played[(static_cast<size_t>(burst) * 40 + i) * kFrames * 2]);
    AllocationCounter::WatchThisThread(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the writer takes its share meanwhile
  }
  EXPECT_EQ(0, AllocationCounter::Count()) << "the audio thread allocated while recording";
  // The count already covers every frame pulled before the recording is stopped.
  EXPECT_EQ(played.size() / 2, State().frames);

  ASSERT_EQ(noErr, TBOutputUnitStopRecording(output));
  Pull(10);  // played after the stop: not in the file
  const TBRecordingState state = State();
  EXPECT_FALSE(state.recording);
  EXPECT_FALSE(state.failed);
  EXPECT_EQ(played.size() / 2, state.frames);
  SF_INFO info{};
  const std::vector<float> file = ReadFile(path, &info);
  EXPECT_EQ(SF_FORMAT_WAV | SF_FORMAT_FLOAT, info.format);
  EXPECT_EQ(48000, info.samplerate);
  // ASSERT, because the loop below indexes both vectors by the size of one.
  ASSERT_EQ(played.size(), file.size());
  // Counts the differences, so that a broken file gives one failure and not up to 204800.
  size_t different = 0;
  for (size_t i = 0; i < played.size(); ++i) different += played[i] != file[i];
  EXPECT_EQ(0u, different) << "samples in the file differ from those played";

  // A second recording after the first.
  const std::string second = folder.path() + "/second.wav";
  ASSERT_EQ(noErr, TBOutputUnitStartRecording(output, second.c_str(), 0));
  const std::vector<float> more = Pull(20);
  ASSERT_EQ(noErr, TBOutputUnitStopRecording(output));
  EXPECT_EQ(more, ReadFile(second, &info));
}

// A recording is made as any file the user makes (0666 less the umask), as a saved sound is.
TEST_F(OutputMonitorTest, ARecordingFollowsTheUmask) {
  const mode_t before = umask(022);
  // The modes expected are 0644, 0600 and 0664. A file made with a fixed mode would match only one
  // of them.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    umask(mask);
    // The mask appears in decimal, as in take-18.flac for 022. Each round needs a name of its own,
    // since a file that already exists keeps its mode.
    const std::string path = folder.path() + "/take-" + std::to_string(mask) + ".flac";
    ASSERT_EQ(noErr, TBOutputUnitStartRecording(output, path.c_str(), 0));
    Pull(4);
    ASSERT_EQ(noErr, TBOutputUnitStopRecording(output));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // 07777 drops the file type bits from st_mode.
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask) << "umask " << mask;
  }
  // The umask belongs to the whole process, so it is put back for the tests that follow.
  umask(before);
}

TEST_F(OutputMonitorTest, AFlacRecordingHoldsThePlayedSamplesTo24Bits) {
  const std::string path = folder.path() + "/take.flac";
  ASSERT_EQ(noErr, TBOutputUnitStartRecording(output, path.c_str(), 0));
  const std::vector<float> played = Pull(200);
  ASSERT_EQ(noErr, TBOutputUnitStopRecording(output));
  SF_INFO info{};
  const std::vector<float> file = ReadFile(path, &info);
  // The name's extension picks the format: .flac gives 24-bit FLAC here, .wav gives float above.
  EXPECT_EQ(SF_FORMAT_FLAC | SF_FORMAT_PCM_24, info.format);
  ASSERT_EQ(played.size(), file.size());
  double worst = 0;
  for (size_t i = 0; i < played.size(); ++i) worst = std::max(worst, std::fabs(double(played[i]) - file[i]));
  // Two steps of a 24-bit sample, each 1 / 2^23: room for rounding, but far too little for 16-bit
  // samples.
  EXPECT_LT(worst, 1.0 / (1 << 22));
}

TEST_F(OutputMonitorTest, AFileThatCannotBeCreatedIsSaidSo) {
  // The parent folder is missing, so creating the file fails whatever rights the test runs with.
  const std::string path = folder.path() + "/no such folder/take.wav";
  EXPECT_EQ(kTBRecordingErr_CannotCreateFile, TBOutputUnitStartRecording(output, path.c_str(), 0));
  const TBRecordingState state = State();
  EXPECT_FALSE(state.recording);
  EXPECT_NE(std::string(state.message).find("could not be created"), std::string::npos) << state.message;
  EXPECT_NE(std::string(state.message).find(path), std::string::npos) << state.message;
  // A start that failed leaves nothing to stop.
  EXPECT_EQ(kTBRecordingErr_NotRecording, TBOutputUnitStopRecording(output));
}

// A disk that fills up: a small tmpfs (when the test may mount one) or a file-size limit.
enum class FullDisk { kTmpfs, kFileSizeLimit };

class FullDiskTest : public OutputMonitorTest, public ::testing::WithParamInterface<FullDisk> {
 protected:
  // The limit goes back first, as it holds for the whole process. The unit is closed before the
  // unmount, so that it is done with files on that disk, and the unmount comes before the
  // temporary folder around it is removed.
  void TearDown() override {
    if (limited) setrlimit(RLIMIT_FSIZE, &previous);
    OutputMonitorTest::TearDown();
    if (mounted) umount2(disk.c_str(), MNT_DETACH);
  }
  bool mounted = false, limited = false;
  struct rlimit previous {};
  std::string disk;
};

TEST_P(FullDiskTest, EndsTheRecordingWithItsMessageAndLeavesAValidFile) {
  // 262144 bytes at 8 bytes a frame are 32768 frames, about 0.68 s.
  constexpr long kBytes = 256 * 1024;
  disk = folder.path() + "/disk";
  ASSERT_EQ(0, mkdir(disk.c_str(), 0700));
  if (GetParam() == FullDisk::kTmpfs) {
    // Mounting needs privileges a test run often lacks, so a failure skips this case; the
    // file-size case needs none.
    mounted = mount("tmpfs", disk.c_str(), "tmpfs", 0, ("size=" + std::to_string(kBytes)).c_str()) == 0;
    if (!mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
  } else {
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &previous));
    struct rlimit small = previous;
    // Only the soft limit is lowered, so an unprivileged process can raise it again. Beyond it a
    // write fails with EFBIG, and the system also raises SIGXFSZ, which ends a process that
    // neither handles nor ignores it.
    small.rlim_cur = kBytes;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    limited = true;
  }
  const std::string path = disk + "/take.wav";
  ASSERT_EQ(noErr, TBOutputUnitStartRecording(output, path.c_str(), 0));
  std::vector<float> played;
  // 256 kB hold about 0.7 s of stereo float: play 2 s, at about the speed of a real device.
  for (int burst = 0; burst < 100 && !State().failed; ++burst) {
    const std::vector<float> some = Pull(8);
    // Cycles pulled after the disk filled are kept as well, so played may be longer than the file.
    played.insert(played.end(), some.begin(), some.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The failure may be noticed only after the last burst, so the state is polled and not read
  // once.
  ASSERT_TRUE(WaitFor([&] { return State().failed; })) << "the recording went on past the full disk";
  // Taken before the stop below, which clears the failure.
  const TBRecordingState state = State();
  EXPECT_FALSE(state.recording);
  const std::string message = state.message;
  EXPECT_NE(message.find("Recording stopped"), std::string::npos) << message;
  EXPECT_NE(message.find(GetParam() == FullDisk::kTmpfs ? "the disk is full" : "largest size"), std::string::npos)
      << message;
  EXPECT_NE(message.find(path), std::string::npos) << message;
  EXPECT_EQ(kTBRecordingErr_NotRecording, TBOutputUnitStopRecording(output)) << "the failure is cleared once seen";
  // Lifted as soon as the recording is over; clearing the flag keeps TearDown from doing it again.
  if (limited) setrlimit(RLIMIT_FSIZE, &previous), limited = false;

  SF_INFO info{};
  const std::vector<float> file = ReadFile(path, &info);
  // At least 12000 frames, 96000 of the 262144 bytes, must have survived.
  EXPECT_GT(info.frames, 48000 / 4) << "the file lost what was written before the disk filled";
  EXPECT_EQ(static_cast<UInt64>(info.frames), state.frames) << "the header counts what the file holds";
  // The file must be a beginning of what was played; the loop reads played up to the file's size.
  ASSERT_LE(file.size(), played.size());
  size_t different = 0;
  for (size_t i = 0; i < file.size(); ++i) different += played[i] != file[i];
  EXPECT_EQ(0u, different) << "the file does not hold the first frames played";
}

// GoogleTest finds this by its name and uses it to print the parameter in messages.
void PrintTo(FullDisk disk, std::ostream* out) { *out << (disk == FullDisk::kTmpfs ? "tmpfs" : "file-size limit"); }

INSTANTIATE_TEST_SUITE_P(Disks, FullDiskTest, ::testing::Values(FullDisk::kTmpfs, FullDisk::kFileSizeLimit),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the text
                           // PrintTo writes cannot serve here.
                           return std::string(info.param == FullDisk::kTmpfs ? "SmallTmpfs" : "FileSizeLimit");
                         });

}  // namespace
