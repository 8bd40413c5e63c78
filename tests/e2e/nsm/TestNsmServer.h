// A session manager's server for the tests, speaking the NSM protocol's server side over OSC
// (UDP on a port of its own): it answers the announce, opens the client with the path and
// client id it is given, asks it to save, show and hide its window, and keeps what the client
// sent. No session manager is packaged for Debian 12, so this one stands in for them.
#pragma once

#include <lo/lo.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace e2e {

class TestNsmServer {
 public:
  struct Message {
    std::string path;
    std::vector<std::string> strings;  // its string arguments, in order
  };

  // Opens announcing clients with `path` (a folder not yet there) and `clientID`.
  TestNsmServer(std::string path, std::string clientID);
  ~TestNsmServer();
  TestNsmServer(const TestNsmServer&) = delete;
  TestNsmServer& operator=(const TestNsmServer&) = delete;

  std::string Url() const;
  // Sends a request without arguments to the client that announced ("/nsm/client/save").
  void Send(const std::string& path);
  // Waits up to seconds for a message of that path (and first string, when given) not yet
  // taken; false when none came.
  bool WaitFor(const std::string& path, const std::string& first, double seconds, Message* message = nullptr);

 private:
  static int OnMessage(const char* path, const char* types, lo_arg** argv, int argc, lo_message message, void* self);

  std::string mPath, mClientID;
  lo_server_thread mThread = nullptr;
  lo_address mClient = nullptr;
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Message> mReceived;
};

}  // namespace e2e
