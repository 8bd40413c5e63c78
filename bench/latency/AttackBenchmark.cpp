// The instrument's own onset delay, without a host in the way: the polysynth rendered directly
// through the component calls, its fastest-attack preset chosen by a program change, each note
// sent with its frame in the cycle (random frames, the probe's seed) and the first frame above
// the probe's threshold found. compare-peers.sh prints it beside what the program does on JACK.
//   bench_latency_attack [notes] [--at FRAME] [--program N] [--seed S]   (the probe's options;
//   KORVANI_COMPONENT_PATH names the components)
#include <algorithm>
#include <cmath>
#include <vector>

#include "NoteSeries.h"
#include "toolbox/Toolbox.h"

namespace {

constexpr float kThreshold = 1e-4f;  // the probe's
constexpr Float64 kRate = 48000;

struct Stereo {
  std::vector<float> left, right;
  struct {
    UInt32 n;
    AudioBuffer b[2];
  } list;
  explicit Stereo(UInt32 frames) : left(frames), right(frames) {
    list = {2, {{1, frames * 4, left.data()}, {1, frames * 4, right.data()}}};
  }
  AudioBufferList* data() { return reinterpret_cast<AudioBufferList*>(&list); }
  // The first frame either channel is above the threshold, or -1.
  int FirstLoud(UInt32 frames) const {
    for (UInt32 i = 0; i < frames; ++i)
      if (std::fabs(left[i]) > kThreshold || std::fabs(right[i]) > kThreshold) return int(i);
    return -1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  NoteSeries series;
  series.program = 6;
  if (!series.Parse(argc, argv, 1, "bench_latency_attack")) return 2;
  ComponentDescription d{'aumu', 'Kwvp', 'Kwv0', 0, 0};
  Component c = FindNextComponent(nullptr, &d);
  AudioUnit unit = nullptr;
  if (!c || OpenAComponent(c, &unit) != noErr) {
    fprintf(
        stderr,
        "bench_latency_attack: the instrument 'aumu'/'Kwvp'/'Kwv0' is not installed (set KORVANI_COMPONENT_PATH)\n");
    return 1;
  }
  AudioUnitSetProperty(unit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &kRate, sizeof kRate);
  AudioUnitInitialize(unit);
  for (const UInt32 period : {64u, 256u, 1024u}) {
    Stereo out(period);
    AudioTimeStamp ts{};
    auto render = [&] {
      AudioUnitRenderActionFlags flags = 0;
      AudioUnitRender(unit, &flags, &ts, 0, period, out.data());
      ts.mSampleTime += period;
    };
    // As the probe waits: a release can dip below the threshold and come back, so the silence
    // must last 8 cycles and 50 ms.
    const int quietCycles = std::max(8, int(std::ceil(0.05 * kRate / period)));
    auto renderUntilQuiet = [&] {
      for (int i = 0, quiet = 0; i < int(20 * kRate / period) && quiet < quietCycles; ++i) {
        render();
        quiet = out.FirstLoud(period) < 0 ? quiet + 1 : 0;
      }
    };
    if (series.program >= 0) MusicDeviceMIDIEvent(unit, 0xC0, UInt32(series.program & 0x7f), 0, 0);
    for (int i = 0; i < int(0.2 * kRate / period); ++i) render();  // the parameters glide to the preset
    series.Restart();
    std::vector<int64_t> delays;
    int missed = 0;
    for (int n = -1; n < series.notes; ++n) {  // the probe's uncounted first note draws a frame too
      const int frame = series.NextFrame(period);
      MusicDeviceMIDIEvent(unit, 0x90, 60, 100, UInt32(frame));
      render();
      int heard = out.FirstLoud(period), base = 0;
      // An onset later than the cycle is looked for in the next ones (up to a second).
      for (int i = 0; heard < 0 && i < int(kRate / period); ++i) {
        render();
        base += int(period);
        heard = out.FirstLoud(period);
      }
      if (n >= 0) {
        if (heard < 0)
          ++missed;
        else
          delays.push_back(base + heard - frame);
      }
      for (int i = 0; i < int(0.02 * kRate / period) + 1; ++i) render();
      MusicDeviceMIDIEvent(unit, 0x80, 60, 0, 0);
      renderUntilQuiet();
    }
    series.PrintRow("(direct)", period, delays, missed, -1);
  }
  CloseComponent(unit);
  return 0;
}
