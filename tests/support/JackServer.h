// A private JACK server on the dummy driver for one test: started under a unique name,
// made the default server of this process (JACK_DEFAULT_SERVER), stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class JackServer {
 public:
  // kDefault: made the default server of this process (JACK_DEFAULT_SERVER). kAnother: a second
  // server of the same test, beside the default one: offered as a device (its name is added to
  // KORVANI_JACK_SERVERS, which the tests set empty) but not the default.
  enum class Kind { kDefault, kAnother };
  // Starts jackd -n <unique> -d dummy -r rate -p period and waits until clients can connect.
  explicit JackServer(unsigned rate = 48000, unsigned period = 128, Kind kind = Kind::kDefault);
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool running() const { return mPid > 0; }
  // Ends the server with a signal (SIGKILL: as a crash, without telling its clients), and
  // waits until it is gone. The name and the slot stay this object's.
  void Kill(int signal);
  // Starts the server again under the same name, rate and period; false when it did not come.
  bool Restart();
  const std::string& name() const { return mName; }
  // The server's ports matching a regular expression (jack_get_ports), through a short-lived client.
  std::vector<std::string> Ports(const std::string& pattern = "", unsigned long flags = 0) const;
  bool Connected(const std::string& source, const std::string& destination) const;
  unsigned BufferSize() const;
  // Runs a helper program (jack_midiseq, jack_rec, ...) against this server; killed at the end.
  // What helpers print goes to a log of this server, shown by SpawnClient when a helper fails.
  pid_t Spawn(const std::vector<std::string>& argv);
  // Runs a helper that is a JACK client and waits until its port is on the server. A loaded
  // machine may refuse a client's first connection: a helper that ended without its port is
  // started again. Returns the pid of the helper that registered, or -1 (with the helpers' log
  // on standard error) when none did.
  pid_t SpawnClient(const std::vector<std::string>& argv, const std::string& port);

  // Builds the toolbox's audio device list again (TBResetAudioHardware) until it holds this
  // server's device: a loaded machine may refuse the first connection to a server that has
  // just started. False when it never came.
  bool ResetAudioHardwareWithServer() const;

  // A running server, waiting (up to half a minute) while other test processes hold every
  // server slot or a server refuses to start; null when none came up.
  static std::unique_ptr<JackServer> Start(unsigned rate = 48000, unsigned period = 128, Kind kind = Kind::kDefault);

  static bool Available();  // jackd is installed

 private:
  bool Launch();

  std::string mName;
  unsigned mRate = 48000;
  unsigned mPeriod = 128;
  pid_t mPid = -1;
  bool mKilledHard = false;  // ended by SIGKILL and not started again
  int mSlotFd = -1;
  std::vector<pid_t> mChildren;
  std::string mLogPath;
  Kind mKind = Kind::kDefault;
  std::string mOldDefault;  // JACK_DEFAULT_SERVER, or KORVANI_JACK_SERVERS for another server
  bool mHadOldDefault = false;
  bool mEnvironmentSet = false;  // the server came, and named itself in the environment
};

}  // namespace testsupport
