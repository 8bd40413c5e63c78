// One Korvani per user and settings: a program started while another one runs hands its MIDI
// files to the running one over a local socket and ends. The socket is the user's own: a file
// in $XDG_RUNTIME_DIR (a folder only its owner can enter), else a socket in the abstract
// namespace; both ends check that the other side runs as the same user (SO_PEERCRED), so that
// two users on one machine never reach each other's program.
//
// What tells two instances apart is a key: the preferences' folder and the JACK client name
// asked for, so that programs with settings of their own never meet.
//
// Protocol: the new program connects and writes "korvani-open" and then each absolute path,
// every one ended by a NUL byte, and closes its side; the running one answers "ok\n" once it
// took the files. An empty connection (a probe) is answered and otherwise ignored.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <functional>
#include <string>
#include <vector>

class SingleInstance {
 public:
  enum class HandOver {
    kTaken,     // a running instance took the files
    kNone,      // no instance runs
    kNoAnswer,  // one runs but did not answer in time
  };

  explicit SingleInstance(const std::string& key);
  // Stops listening and removes the socket file this object made.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The key of the preferences folder ($XDG_CONFIG_HOME/korvani, else ~/.config/korvani) and
  // jackName (empty: the default name).
  static std::string KeyFor(const std::string& jackName);

  // Hands paths (absolute) to the running instance, waiting up to seconds for its answer.
  HandOver Give(const std::vector<std::string>& paths, double seconds = 10) const;
  // True when an instance answers on the socket.
  bool AnotherRuns() const;
  // Becomes the instance others hand their files to; false (errno set) when the socket cannot
  // be made, or another instance holds it.
  bool Listen();
  // Takes the hand-overs that are waiting, without blocking for new ones; received gets the
  // paths of each (possibly none: a program started without files).
  void Accept(const std::function<void(const std::vector<std::string>&)>& received);

  // Where the socket is, for messages: a path, or "@name" for the abstract namespace.
  std::string Describe() const;

 private:
  // A connected socket to the running instance, or -1.
  int Connect() const;
  bool Bind();

  sockaddr_un mAddress{};
  socklen_t mAddressLength = 0;
  std::string mPath;  // empty for the abstract namespace
  int mListener = -1;
};
