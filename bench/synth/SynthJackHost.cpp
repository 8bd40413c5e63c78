// The synthesizer engine as a plain JACK client (MIDI in, stereo out), for comparing its CPU
// with peer synthesizers on the same server. Runs until SIGINT or SIGTERM.
//   synth_jack_host [client-name] [voices]
#include <jack/jack.h>
#include <jack/midiport.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <array>
#include <atomic>

#include "dsp/SynthEngine.h"

namespace {

// The signal handlers only set this flag; volatile makes the loop in main read it afresh on every
// pass.
volatile std::sig_atomic_t gStop = 0;

struct Host {
  polysynth::SynthEngine engine;
  jack_port_t* midiIn = nullptr;
  jack_port_t* out[2] = {};
  // A fixed buffer, refilled from index 0 in every period, so that Process itself allocates
  // nothing on JACK's real-time thread.
  std::array<polysynth::MidiMessage, 1024> messages{};
  std::atomic<int> mostVoices{0};
  std::atomic<long> midiMessages{0};
};

// JACK calls this once per period on its own thread. The port buffers are fetched anew each time
// because their addresses hold only for the current period.
int Process(jack_nframes_t frames, void* arg) {
  auto* host = static_cast<Host*>(arg);
  void* midi = jack_port_get_buffer(host->midiIn, frames);
  const uint32_t count = jack_midi_get_event_count(midi);
  size_t n = 0;
  for (uint32_t i = 0; i < count && n < host->messages.size(); ++i) {
    jack_midi_event_t event;
    // Only channel messages pass, status bytes 0x80 to 0xEF: a note-on 0x90 is kept, a clock tick
    // 0xF8 is dropped.
    if (jack_midi_event_get(&event, midi, i) != 0 || event.size < 1 || event.buffer[0] < 0x80 ||
        event.buffer[0] >= 0xF0)
      continue;
    // event.time is a frame offset within this period. Data bytes the event lacks become 0, so the
    // two-byte C0 05 is stored as C0 05 00.
    host->messages[n++] = {event.time, event.buffer[0], event.size > 1 ? event.buffer[1] : uint8_t{0},
                           event.size > 2 ? event.buffer[2] : uint8_t{0}};
  }
  auto* left = static_cast<float*>(jack_port_get_buffer(host->out[0], frames));
  auto* right = static_cast<float*>(jack_port_get_buffer(host->out[1], frames));
  host->engine.Render(left, right, frames, host->messages.data(), n);
  host->midiMessages.fetch_add(static_cast<long>(n), std::memory_order_relaxed);
  const int sounding = host->engine.SoundingVoices();
  // Only this thread writes the peak, so a separate load and store lose nothing; the atomic is
  // there for main's read.
  if (sounding > host->mostVoices.load(std::memory_order_relaxed))
    host->mostVoices.store(sounding, std::memory_order_relaxed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "korvani-synth";
  const int voices = argc > 2 ? std::atoi(argv[2]) : 64;
  jack_status_t status;
  jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
  if (!client) {
    std::fprintf(stderr, "synth_jack_host: no JACK server to connect to (status 0x%x)\n",
                 static_cast<unsigned>(status));
    return 1;
  }
  auto* host = new Host;
  host->engine.SetSampleRate(jack_get_sample_rate(client));
  host->engine.SetParameter(polysynth::kVoices, static_cast<float>(voices));
  host->midiIn = jack_port_register(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  host->out[0] = jack_port_register(client, "out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  host->out[1] = jack_port_register(client, "out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  if (!host->midiIn || !host->out[0] || !host->out[1]) {
    std::fprintf(stderr, "synth_jack_host: could not register ports\n");
    return 1;
  }
  // The callback must be set before activation, and the ports it uses are registered by then,
  // since Process may run as soon as the client is active.
  jack_set_process_callback(client, Process, host);
  if (jack_activate(client) != 0) {
    std::fprintf(stderr, "synth_jack_host: could not activate the client\n");
    return 1;
  }
  std::signal(SIGINT, [](int) { gStop = 1; });
  std::signal(SIGTERM, [](int) { gStop = 1; });
  while (!gStop) pause();
  // Once the client is deactivated and closed no callback can run, so the counters are final and
  // the host can be deleted.
  jack_deactivate(client);
  jack_client_close(client);
  std::printf("voices sounding at most: %d, MIDI messages: %ld\n", host->mostVoices.load(), host->midiMessages.load());
  delete host;
  return 0;
}
