// Measures the first non-silent frame of a JACK client's audio output minus the frame at which a
// note-on was written into its MIDI input. Two clients of our own: the sender feeds the target,
// the recorder listens to it, so JACK orders sender -> target -> recorder and a target that
// answers in the cycle of arrival shows a delay below one period. Each note goes at a random
// frame of its cycle (fixed seed), or at one given frame: a host that starts every note at its
// cycle's start shows negative figures, a sample-accurate one the instrument's own delay.
//   latency_probe <target client> [notes] [--at FRAME] [--program N] [--seed S]
// --program sends a program change first (to choose an instrument's preset).
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "NoteSeries.h"

namespace {

constexpr float kThreshold = 1e-4f;

struct Probe {
  jack_client_t* sender = nullptr;
  jack_client_t* recorder = nullptr;
  jack_port_t* midiOut = nullptr;
  std::vector<jack_port_t*> audioIn;
  // Sender: a message is wanted (1 note on, 2 note off, 3 program change), the frame of its cycle
  // to write it at; the frame it went out at and the start of that cycle.
  std::atomic<int> request{0};
  std::atomic<int> offset{0};
  std::atomic<int> program{0};
  std::atomic<int64_t> sentAt{-1};
  std::atomic<int64_t> sentCycle{-1};
  // Recorder: first loud frame after the note; frames of silence seen lately.
  std::atomic<int64_t> heardAt{-1};
  std::atomic<int64_t> quietFrames{0};
  // The server's xruns while the notes play: a skipped cycle can make a note late.
  std::atomic<int> xruns{0};
};

int CountXrun(void* arg) {
  static_cast<Probe*>(arg)->xruns.fetch_add(1);
  return 0;
}

int SenderProcess(jack_nframes_t frames, void* arg) {
  auto* p = static_cast<Probe*>(arg);
  void* buffer = jack_port_get_buffer(p->midiOut, frames);
  jack_midi_clear_buffer(buffer);
  const int request = p->request.exchange(0);
  const jack_nframes_t at = std::min<jack_nframes_t>(jack_nframes_t(p->offset.load()), frames - 1);
  if (request == 1) {
    const jack_midi_data_t on[3] = {0x90, 60, 100};
    jack_midi_event_write(buffer, at, on, 3);
    const int64_t cycle = jack_last_frame_time(p->sender);
    p->sentCycle.store(cycle);
    p->sentAt.store(cycle + at);
  } else if (request == 2) {
    const jack_midi_data_t off[3] = {0x80, 60, 0};
    jack_midi_event_write(buffer, 0, off, 3);
  } else if (request == 3) {
    const jack_midi_data_t change[2] = {0xC0, jack_midi_data_t(p->program.load())};
    jack_midi_event_write(buffer, 0, change, 2);
  }
  return 0;
}

int RecorderProcess(jack_nframes_t frames, void* arg) {
  auto* p = static_cast<Probe*>(arg);
  const int64_t start = jack_last_frame_time(p->recorder);
  int64_t firstLoud = -1;
  for (jack_port_t* port : p->audioIn) {
    const auto* in = static_cast<const float*>(jack_port_get_buffer(port, frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
      if (std::fabs(in[i]) > kThreshold) {
        if (firstLoud < 0 || start + i < firstLoud) firstLoud = start + i;
        break;
      }
    }
  }
  if (firstLoud >= 0) {
    p->quietFrames.store(0);
    // The output was silent before the note: any sound from the note's cycle on is its onset,
    // also one that starts before the note's own frame.
    const int64_t cycle = p->sentCycle.load();
    if (cycle >= 0 && p->heardAt.load() < 0 && firstLoud >= cycle) p->heardAt.store(firstLoud);
  } else {
    p->quietFrames.fetch_add(frames);
  }
  return 0;
}

jack_client_t* Open(const char* name) {
  jack_status_t status;
  return jack_client_open(name, JackNoStartServer, &status);
}

std::vector<std::string> Ports(jack_client_t* client, const std::string& target, const char* type,
                               unsigned long flags) {
  std::vector<std::string> names;
  const std::string pattern = "^" + target + ":";
  if (const char** ports = jack_get_ports(client, pattern.c_str(), type, flags)) {
    for (const char** p = ports; *p; ++p) names.push_back(*p);
    jack_free(ports);
  }
  return names;
}

bool WaitUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: latency_probe <target client> [notes] [--at FRAME] [--program N] [--seed S]\n");
    return 2;
  }
  const std::string target = argv[1];
  NoteSeries series;
  if (!series.Parse(argc, argv, 2, "latency_probe")) return 2;
  Probe probe;
  probe.sender = Open("latency_sender");
  probe.recorder = Open("latency_recorder");
  if (!probe.sender || !probe.recorder) {
    fprintf(stderr, "latency_probe: no JACK server\n");
    return 1;
  }
  probe.midiOut = jack_port_register(probe.sender, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  for (int i = 0; i < 2; ++i)
    probe.audioIn.push_back(jack_port_register(probe.recorder, ("in_" + std::to_string(i + 1)).c_str(),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
  jack_set_process_callback(probe.sender, SenderProcess, &probe);
  jack_set_process_callback(probe.recorder, RecorderProcess, &probe);
  jack_set_xrun_callback(probe.sender, CountXrun, &probe);
  jack_activate(probe.sender);
  jack_activate(probe.recorder);

  std::vector<std::string> midiIn, audioOut;
  WaitUntil(
      [&] {
        midiIn = Ports(probe.sender, target, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        audioOut = Ports(probe.sender, target, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        return !midiIn.empty() && !audioOut.empty();
      },
      20);
  if (midiIn.empty() || audioOut.empty()) {
    fprintf(stderr, "latency_probe: %s has no MIDI input or audio output\n", target.c_str());
    // Closed before the probe goes out of scope: the process callbacks still read its ports.
    jack_client_close(probe.sender);
    jack_client_close(probe.recorder);
    return 1;
  }
  // A target may still re-create its ports or change the server's buffer size while it starts
  // (Korvani applies its stored buffer size): let it settle, and connect again before each note.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto connect = [&] {
    midiIn = Ports(probe.sender, target, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    audioOut = Ports(probe.sender, target, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (!midiIn.empty()) jack_connect(probe.sender, jack_port_name(probe.midiOut), midiIn[0].c_str());
    for (size_t i = 0; i < audioOut.size() && i < 2; ++i)
      jack_connect(probe.recorder, audioOut[i].c_str(), jack_port_name(probe.audioIn[i]));
  };
  connect();
  if (series.program >= 0) {
    probe.program.store(series.program & 0x7f);
    probe.request.store(3);
    WaitUntil([&] { return probe.request.load() == 0; }, 1);
    // The instrument's parameters may glide to the preset's values.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  series.Restart();
  probe.xruns.store(0);
  std::vector<int64_t> delays;
  int missed = 0;
  // One note first that is not counted: it lets the target settle after the connections.
  for (int n = -1; n < series.notes; ++n) {
    // Silence first, so that the next loud frame belongs to the next note; 8 cycles and 50 ms of
    // it, as a release can dip below the threshold and come back.
    connect();
    const jack_nframes_t period = jack_get_buffer_size(probe.sender);
    const int64_t quiet = std::max<int64_t>(int64_t(period) * 8, 2400);
    WaitUntil([&] { return probe.quietFrames.load() >= quiet; }, 5);
    probe.offset.store(series.NextFrame(period));
    probe.heardAt.store(-1);
    probe.sentCycle.store(-1);
    probe.sentAt.store(-1);
    probe.request.store(1);
    if (!WaitUntil([&] { return probe.heardAt.load() >= 0; }, 2)) {
      if (n >= 0) ++missed;
    } else if (n >= 0) {
      delays.push_back(probe.heardAt.load() - probe.sentAt.load());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    probe.request.store(2);
    WaitUntil([&] { return probe.request.load() == 0; }, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const jack_nframes_t period = jack_get_buffer_size(probe.sender);
  jack_client_close(probe.sender);
  jack_client_close(probe.recorder);
  series.PrintRow(target.c_str(), period, delays, missed, probe.xruns.load());
  return delays.empty() ? 1 : 0;
}
