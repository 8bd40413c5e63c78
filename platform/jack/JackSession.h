// One JACK client on one server, opened by the connection (jack/JackConnection.h): its process
// plan (the work run each cycle, MIDI in before the audio rendered from it), its ports and what
// its process thread measured. Held by shared pointer: the connection lets go of a client it
// closed (on a move or when the server went away), and whoever still holds it (a device, a MIDI
// port) finds it harmless until it lets go too; it is freed then, its process thread long gone.
#pragma once

#include <jack/jack.h>

#include <cstdint>
#include <memory>
#include <string>

#include "jack/HeldMIDI.h"

namespace tb::jack {

// Work done on the JACK process thread each cycle, in stage order, then registration order:
// MIDI in, the audio rendered into the output ports, then silence where nothing was rendered.
enum class Stage { kMIDIInput = 0, kAudioOutput = 1, kOutputSilence = 2 };
using ProcessFunction = void (*)(jack_nframes_t frames, void* context);

// A port registered as soon as the client runs, before anyone asks for it, so that other
// programs can connect to it while the process is still starting.
struct ReservedPort {
  std::string shortName;
  const char* type;
  unsigned long flags;
};

class JackSession : public std::enable_shared_from_this<JackSession> {
 public:
  // Closes the client if the connection has not (a client opened but never taken).
  ~JackSession();
  JackSession(const JackSession&) = delete;
  JackSession& operator=(const JackSession&) = delete;

  // The calls that talk to the server through the client wait until it is active (an early
  // start activates it on a helper thread), while the sample rate and buffer size are known at
  // once. Null once the connection has closed the client.
  jack_client_t* client() const;
  jack_nframes_t SampleRate() const;
  jack_nframes_t BufferSize() const;
  // Asks the server for a new buffer size; 0 when the server took it.
  int SetBufferSize(jack_nframes_t frames);
  bool ServerAlive() const;

  // What the process thread saw since the session connected. A late cycle is one whose work
  // took longer than the cycle lasts (ours to answer for); skipped cycles are those the server
  // ran without calling us (its xruns, or a stall).
  struct Statistics {
    uint64_t cycles = 0;
    uint64_t late = 0;
    uint64_t skipped = 0;
    double longestMicroseconds = 0;  // the longest cycle's work
  };
  Statistics CycleStatistics() const;

  // Adds work to the process thread; returns an id for Remove. Lock-free hand-over to the
  // process thread. Main thread.
  int Add(Stage stage, ProcessFunction function, void* context);
  // When it returns, the function is not running and will not be called again. Main thread.
  void Remove(int id);

  // Registers a port of our client (names are short names, "out_1"); null on failure. A reserved
  // port of the same type and flags is handed over instead (renamed if it was named otherwise),
  // so that connections made to it early are kept.
  jack_port_t* RegisterPort(const std::string& shortName, const char* type, unsigned long flags);
  // False when a port of ours has this short name, except a reserved port not yet handed over.
  bool PortNameFree(const std::string& shortName) const;
  // The MIDI that reached a reserved MIDI input before it was handed over (jack/HeldMIDI.h: the
  // last 1,024 events of the last ten seconds), played once through `play`, oldest first; nothing
  // for another port. Called by the port's process function before the events of its cycle, so
  // that nothing sent as soon as the port could be connected is lost. Process thread.
  void PlayHeldMIDI(jack_port_t* port, HeldMIDI::PlayFunction play, void* context);
  void UnregisterPort(jack_port_t* port);
  // What the process thread and libjack's callbacks use; known to jack/JackSession.cpp alone.
  struct State;

 private:
  JackSession();
  void WaitUntilActive() const;
  jack_client_t* mClient = nullptr;
  std::unique_ptr<State> mState;
  friend struct SessionAccess;
};

}  // namespace tb::jack
