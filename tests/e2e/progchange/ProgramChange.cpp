// Sends one MIDI program change into a JACK MIDI port, as a keyboard's program button does, and
// ends: korvani-test-program-change <destination port> <program 0-127>. Exit status 0 once the
// message went out in a cycle of the server (JACK_DEFAULT_SERVER), 1 otherwise.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

jack_port_t* gPort = nullptr;
std::atomic<int> gProgram{-1};
std::atomic<bool> gSent{false};

int Process(jack_nframes_t frames, void*) {
  void* buffer = jack_port_get_buffer(gPort, frames);
  jack_midi_clear_buffer(buffer);
  const int program = gProgram.load();
  if (program >= 0 && !gSent.load()) {
    if (jack_midi_data_t* data = jack_midi_event_reserve(buffer, 0, 2)) {
      data[0] = 0xC0;
      data[1] = static_cast<jack_midi_data_t>(program);
      gSent.store(true);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <destination port> <program>\n", argv[0]);
    return 2;
  }
  jack_client_t* client = jack_client_open("progchange", JackNoStartServer, nullptr);
  if (client == nullptr) return 1;
  gPort = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (gPort == nullptr || jack_set_process_callback(client, Process, nullptr) != 0 || jack_activate(client) != 0)
    return 1;
  bool connected = false;
  for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
    const int result = jack_connect(client, jack_port_name(gPort), argv[1]);
    connected = result == 0 || result == EEXIST;
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!connected) {
    std::fprintf(stderr, "progchange: cannot connect to %s\n", argv[1]);
    return 1;
  }
  // A new connection is live only from a later cycle of the server on: a message written in the
  // cycle right after jack_connect can be lost. Wait until the port sees it, and a few cycles more.
  for (int wait = 0; wait < 500 && jack_port_connected(gPort) == 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  gProgram.store(std::atoi(argv[2]) & 0x7F);
  for (int wait = 0; wait < 500 && !gSent.load(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A few more cycles, so that the message leaves the port before the client does.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  jack_deactivate(client);
  jack_client_close(client);
  return gSent.load() ? 0 : 1;
}
