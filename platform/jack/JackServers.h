// The JACK servers of this user running on the machine now, found without connecting to any:
// a JACK 2 server listens on the socket /dev/shm/jack_<name>_<uid>_0 while it runs.
#pragma once

#include <string>
#include <vector>

namespace tb::jack {

// The names of the servers listening now, sorted, each once. A socket file left behind by a
// server that was killed is not listed: only sockets the kernel has listening
// (/proc/net/unix) count. None under PipeWire's JACK, which reaches no jackd server. Any
// thread; talks to no server.
std::vector<std::string> RunningServers();

// A name a server may have and a menu may show: 1 to 255 bytes, printable, no '/'.
bool ValidServerName(const std::string& name);

// The server names in the listing text of /proc/net/unix, for the user uid: the lines of
// listening sockets whose path is a server's socket. Split out of RunningServers for tests.
std::vector<std::string> ServersInSocketTable(const std::string& table, unsigned uid);

}  // namespace tb::jack
