// The JACK servers of this user running on the machine now, found without connecting to any:
// a JACK 2 server listens on the socket /dev/shm/jack_<name>_<uid>_0 while it runs. Anyone may
// bind a socket under such a name in /dev/shm, so only a socket that is the user's own counts.
#pragma once

#include <string>
#include <vector>

namespace tb::jack {

// The names of the servers listening now, sorted, each once. A socket file left behind by a
// server that was killed is not listed: only sockets the kernel has listening
// (/proc/net/unix) count, and only those that are the user's own (SocketRefusal). None under
// PipeWire's JACK, which reaches no jackd server. Any thread; talks to no server.
std::vector<std::string> RunningServers();

// Whether the server `server` (empty: the one JACK_DEFAULT_SERVER names, else "default") may
// be connected to: its socket is the user's own (SocketRefusal), and the process listening on
// it runs as the user (its credentials, SO_PEERCRED, read over a connection that is closed at
// once). A socket refused is named once on standard error; a server that does not run is
// refused without a word. Always true under PipeWire's JACK, which connects to no such socket.
// Any thread.
bool ServerTrusted(const std::string& server);

// Why the socket at `path` is not one of the user uid's servers, or empty when it is: the file
// must be a socket (not a symbolic link) owned by uid, in a folder owned by uid or root that
// others cannot write to unless it is sticky, and listed as listening in `table` (the text of
// /proc/net/unix). Split out of the checks above for tests.
std::string SocketRefusal(const std::string& path, unsigned uid, const std::string& table);

// A name a server may have and a menu may show: 1 to 255 bytes, printable, no '/'.
bool ValidServerName(const std::string& name);

// The server names in the listing text of /proc/net/unix, for the user uid: the lines of
// listening sockets whose path is a server's socket. Split out of RunningServers for tests.
std::vector<std::string> ServersInSocketTable(const std::string& table, unsigned uid);

}  // namespace tb::jack
