// Measures how fast a JACK instrument program starts: from exec until its ports exist, and
// until the first non-silent sample comes out after a note is sent into it.
//   startup_probe --client NAME [--connect-midi] [--rss-after SECONDS] -- program args...
// Prints one line: ports_ms=... sound_ms=... note_to_sound_ms=... rss_anon_kb=... notes=... (the
// notes sent until one sounded: more than 1 when the first was lost)
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

jack_client_t* gClient = nullptr;
jack_port_t* gMIDIOut = nullptr;
jack_port_t* gAudioIn = nullptr;
// The atomics carry data between main and JACK's process thread: main raises gSendNote, and
// Process stores the two times, where 0 means not yet.
std::atomic<bool> gSendNote{false};
std::atomic<long long> gNoteSentNs{0};
std::atomic<long long> gSoundNs{0};
int gNotesSent = 0;

long long NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Runs on JACK's thread once a cycle. The times are read from the clock inside the callback, so
// they are only as fine as a cycle, wherever in the buffer the sound begins.
int Process(jack_nframes_t frames, void*) {
  void* midi = jack_port_get_buffer(gMIDIOut, frames);
  // JACK requires a MIDI output buffer to be cleared in each cycle before it is written, also when
  // no note follows.
  jack_midi_clear_buffer(midi);
  // exchange takes the request and clears it in one step, so one request sends one note. A
  // repeated note overwrites gNoteSentNs, and the delay is then counted from the latest note.
  if (gSendNote.exchange(false)) {
    const jack_midi_data_t note[3] = {0x90, 69, 100};
    jack_midi_event_write(midi, 0, note, 3);
    gNoteSentNs.store(NowNs());
  }
  if (gNoteSentNs.load() != 0 && gSoundNs.load() == 0) {
    const float* in = static_cast<const float*>(jack_port_get_buffer(gAudioIn, frames));
    for (jack_nframes_t i = 0; i < frames; ++i)
      if (std::fabs(in[i]) > 1e-4f) {
        gSoundNs.store(NowNs());
        break;
      }
  }
  return 0;
}

// The client name goes into a regular expression, anchored so that "synth" does not match
// "my-synth:out". JACK returns null when nothing matches, and the names are copied before its
// array is freed.
std::vector<std::string> Ports(const std::string& client, const char* type, unsigned long flags) {
  std::vector<std::string> names;
  std::string pattern = "^" + client + ":";
  const char** ports = jack_get_ports(gClient, pattern.c_str(), type, flags);
  if (ports == nullptr) return names;
  for (const char** p = ports; *p != nullptr; ++p) names.push_back(*p);
  jack_free(ports);
  return names;
}

long RssAnonKB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string client;
  bool connectMIDI = false;
  double rssAfter = 0;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--client" && i + 1 < argc)
      client = argv[++i];
    else if (arg == "--connect-midi")
      connectMIDI = true;
    else if (arg == "--rss-after" && i + 1 < argc)
      rssAfter = std::atof(argv[++i]);
    else if (arg == "--") {
      ++i;
      break;
    }
  }
  // After "--", i is the index of the program's own name. Without "--" the loop runs to argc,
  // which ends up here as well.
  if (client.empty() || i >= argc) {
    std::fprintf(stderr, "usage: startup_probe --client NAME [--connect-midi] [--rss-after S] -- program args...\n");
    return 2;
  }

  gClient = jack_client_open("startup-probe", JackNoStartServer, nullptr);
  if (gClient == nullptr) {
    std::fprintf(stderr, "startup_probe: no JACK server\n");
    return 1;
  }
  gMIDIOut = jack_port_register(gClient, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  gAudioIn = jack_port_register(gClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  // The ports and the callback are in place before jack_activate, because Process may run from
  // then on and uses both ports.
  jack_set_process_callback(gClient, Process, nullptr);
  jack_activate(gClient);

  int input[2];
  if (pipe(input) != 0) return 1;
  // Taken just before fork, with the probe's own JACK setup already done, so the figures cover the
  // fork, the exec and the program's start.
  long long start = NowNs();
  pid_t pid = fork();
  if (pid == 0) {
    // A process group of its own lets the kill calls at the end reach the program's children too.
    setpgid(0, 0);
    dup2(input[0], STDIN_FILENO);
    close(input[1]);
    execvp(argv[i], argv + i);
    // Reached only if execvp fails; _exit leaves without running the parent's exit handlers in the
    // child.
    _exit(127);
  }
  close(input[0]);  // the write end stays open: programs that quit at the end of their input go on

  long long portsNs = 0, lastNote = 0;
  // Asked from JACK, since the server may have given the client another name if this one was
  // taken.
  std::string probeOut = std::string(jack_get_client_name(gClient)) + ":midi_out";
  std::string probeIn = std::string(jack_get_client_name(gClient)) + ":in";
  int status = 0;
  while (NowNs() - start < 30000000000LL) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "startup_probe: %s ended early\n", argv[i]);
      return 1;
    }
    std::vector<std::string> outs = Ports(client, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    std::vector<std::string> ins = Ports(client, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    if (portsNs == 0 && !outs.empty() && !ins.empty()) portsNs = NowNs();
    if (portsNs != 0 && !outs.empty() && !ins.empty()) {
      // Checked on every pass: a program may register its ports again while it starts.
      bool audioConnected = jack_port_connected_to(gAudioIn, outs[0].c_str()) != 0;
      // The flag keeps its value from before the connect, so a note waits for a later pass that
      // sees both connections. Without --connect-midi, the MIDI link has to be made by someone
      // else.
      if (!audioConnected) jack_connect(gClient, outs[0].c_str(), probeIn.c_str());
      bool midiConnected = jack_port_connected(gMIDIOut) > 0;
      if (!midiConnected && connectMIDI) jack_connect(gClient, probeOut.c_str(), ins[0].c_str());
      // Sent again until it sounds: a note that arrives before the instrument is ready is lost.
      if (audioConnected && midiConnected && gSoundNs.load() == 0 && NowNs() - lastNote > 200000000LL) {
        lastNote = NowNs();
        ++gNotesSent;
        gSendNote.store(true);
      }
    }
    if (gSoundNs.load() != 0) break;
    usleep(500);
  }

  long rss = 0;
  // Memory is read only after a sound and with a positive --rss-after; otherwise the row shows 0.
  if (gSoundNs.load() != 0 && rssAfter > 0) {
    usleep(static_cast<useconds_t>(rssAfter * 1e6));
    rss = RssAnonKB(pid);
  }
  // A time of 0 means it never happened and prints as -1.
  auto ms = [&](long long ns) { return ns == 0 ? -1.0 : (ns - start) / 1e6; };
  std::printf("ports_ms=%.1f sound_ms=%.1f note_to_sound_ms=%.1f rss_anon_kb=%ld notes=%d\n", ms(portsNs),
              ms(gSoundNs.load()), gSoundNs.load() ? (gSoundNs.load() - gNoteSentNs.load()) / 1e6 : -1.0, rss,
              gNotesSent);
  kill(-pid, SIGTERM);
  // Waits up to 100 * 20 ms = 2 s for a clean exit, then kills what is left of the group. If the
  // loop has already reaped the program, the last waitpid fails at once and does not block.
  for (int wait = 0; wait < 100 && waitpid(pid, &status, WNOHANG) != pid; ++wait) usleep(20000);
  kill(-pid, SIGKILL);
  waitpid(pid, &status, 0);
  jack_client_close(gClient);
  return gSoundNs.load() != 0 ? 0 : 1;
}
