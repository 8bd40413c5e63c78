// The process's one JACK client, shared by the audio hardware layer and the MIDI services, so
// that MIDI arriving in a cycle is delivered before the audio of that same cycle renders.
#pragma once

#include <jack/jack.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tb::jack {

// Work done on the JACK process thread each cycle, in stage order, then registration order:
// MIDI in, the audio rendered into the output ports, then silence where nothing was rendered.
enum class Stage { kMIDIInput = 0, kAudioOutput = 1, kOutputSilence = 2 };
using ProcessFunction = void (*)(jack_nframes_t frames, void* context);

// A port registered as soon as the client is open, before anyone asks for it, so that other
// programs can connect to it while the process is still starting.
struct ReservedPort {
  std::string shortName;
  const char* type;
  unsigned long flags;
};

// What a followed session tells its listeners, on the main thread.
enum class SessionEvent {
  kLost,               // the server went away; the session has been let go of
  kConnected,          // a server (again): Get gives its session
  kPortsChanged,       // a port of another client appeared, went away or was renamed
  kBufferSizeChanged,  // the server's buffer size changed, by us or by another program
  kServersChanged,     // a JACK server of this user started or stopped, under any name
};
using SessionListener = void (*)(SessionEvent event, void* context);

class JackSession {
 public:
  // Starts connecting on a helper thread, as client `clientName` (empty: "korvani"; a name
  // taken by another client is made unique by JACK), to the server `server` (empty: the one
  // JACK_DEFAULT_SERVER names), registering `ports` and activating the client as soon as it is
  // open. Once, early, from the main thread.
  static void StartEarly(const std::string& clientName, std::vector<ReservedPort> ports,
                         const std::string& server = "");
  // The session, connecting on first use (never starting a server: JackNoStartServer, and the
  // server named by JACK_DEFAULT_SERVER). Null when no server is reachable or JACK is not among
  // the enabled backends. After an early start it waits until the client is open; the calls
  // that talk to the server through the client wait until it is active, while the sample rate
  // and buffer size are known at once. Main thread.
  static JackSession* Get();
  // Forgets the session (closes the client) and stops looking for a server; the next Get
  // connects again. For tests, and for a server that has gone away.
  static void Shutdown();
  // From now on the server is followed: one that goes away is let go of at once (kLost), and
  // while there is none a helper thread tries every quarter of a second to connect to the
  // server of that name (never starting one); one that comes is taken (kConnected). Port and
  // buffer-size changes are told too, and once a second another helper thread looks which
  // servers run (RunningServers) and tells when that changed (kServersChanged). Main thread;
  // an application must exist to run the listeners.
  static void Follow();
  // Moves the process's client to the server `server`: the client on the server it is on now
  // is closed (its ports and their connections go with it, and no thread of ours touches it
  // after), then the client is opened and activated there, with the ports of the early start.
  // From then on that server is the one followed and named by ServerName. True when the client
  // is on that server when it returns (at once when it was already). When that server cannot
  // be reached the client goes back to the server it was on, if that one still answers, and
  // false is returned. Listeners hear kConnected (or kLost when no server answered) from the
  // event loop, as the call may come from inside a listener's or a device's work. Main thread.
  static bool MoveTo(const std::string& server);
  static bool Following();
  // Listeners are called in the order they were added, on the main thread.
  static void AddListener(SessionListener listener, void* context);
  static void RemoveListener(SessionListener listener, void* context);
  // The server the session talks to, or the next one will: JACK_DEFAULT_SERVER when it was
  // set at the last connection attempt, else "default". Main thread.
  static std::string ServerName();
  // The client name asked of the server at the next connection ("korvani" when empty); the
  // server may add a suffix when a client of that name exists. Main thread.
  static void SetClientName(const std::string& name);
  // The name the server gave the open session's client; empty when no session is open. Never
  // connects. Main thread.
  static std::string OpenClientName();

  jack_client_t* client() const;
  jack_nframes_t SampleRate() const;
  jack_nframes_t BufferSize() const;
  // Asks the server for a new buffer size; 0 when the server took it.
  int SetBufferSize(jack_nframes_t frames);
  bool ServerAlive() const;

  // What the process thread saw since the session connected. A late cycle is one whose work
  // took longer than the cycle lasts (ours to answer for); skipped cycles are those the server
  // ran without calling us (its xruns, or a stall). With KORVANI_AUDIO_STATS set in the
  // environment they are printed on standard error when the process ends.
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
  void UnregisterPort(jack_port_t* port);

 private:
  JackSession() = default;
  jack_client_t* mClient = nullptr;
  struct State;
  State* mState = nullptr;
  friend struct SessionAccess;
};

}  // namespace tb::jack
