/*
 * Runs a liblo server thread that answers an announcing client and records what it sends. Messages
 * arrive in OnMessage on liblo's thread, while Send and WaitFor run on the test's thread; mMutex
 * guards the client address and the message list they share. Send does nothing until an announce
 * has supplied that address, so a test waits for the announce first. Each message, the announce
 * included, stays in the list until a WaitFor takes it out.
 */
#include "nsm/TestNsmServer.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace e2e {

TestNsmServer::TestNsmServer(std::string path, std::string clientID)
    : mPath(std::move(path)), mClientID(std::move(clientID)) {
  mThread = lo_server_thread_new_with_proto(nullptr, LO_UDP, nullptr);
  if (!mThread) throw std::runtime_error("no OSC port for the test session server");
  // A null path and null type string match every message, so OnMessage also sees the ones it has
  // no answer for.
  lo_server_thread_add_method(mThread, nullptr, nullptr, &TestNsmServer::OnMessage, this);
  lo_server_thread_start(mThread);
}

TestNsmServer::~TestNsmServer() {
  // Freeing the server ends its thread first, so OnMessage can no longer touch mClient when that
  // is released.
  lo_server_thread_free(mThread);
  if (mClient) lo_address_free(mClient);
}

std::string TestNsmServer::Url() const {
  char* url = lo_server_thread_get_url(mThread);
  std::string text = url;
  free(url);
  return text;
}

int TestNsmServer::OnMessage(const char* path, const char* types, lo_arg** argv, int argc, lo_message message,
                             void* context) {
  auto* self = static_cast<TestNsmServer*>(context);
  Message kept{path, {}};
  for (int i = 0; i < argc; ++i)
    if (types[i] == 's')
      kept.strings.emplace_back(reinterpret_cast<const char*>(argv[i]));  // unaligned: not read as the union
  lo_server server = lo_server_thread_get_server(self->mThread);
  if (kept.path == "/nsm/server/announce") {
    // The answer, then the open, as the protocol's servers do.
    char* url = lo_address_get_url(lo_message_get_source(message));
    lo_address client = lo_address_new_from_url(url);
    free(url);
    // Sent from the server's own socket, so the client sees this server's port as the sender.
    lo_send_from(client, server, LO_TT_IMMEDIATE, "/reply", "ssss", "/nsm/server/announce", "Welcome",
                 "korvani-test-session", ":server-control:");
    lo_send_from(client, server, LO_TT_IMMEDIATE, "/nsm/client/open", "sss", self->mPath.c_str(), "Test Session",
                 self->mClientID.c_str());
    // Stored only after the reply and the open went out, so no Send can overtake them. A second
    // announce replaces the first client.
    std::lock_guard<std::mutex> lock(self->mMutex);
    if (self->mClient) lo_address_free(self->mClient);
    self->mClient = client;
  }
  {
    // Kept after mClient is set: a test woken by the announce can Send at once.
    std::lock_guard<std::mutex> lock(self->mMutex);
    self->mReceived.push_back(std::move(kept));
  }
  self->mChanged.notify_all();
  return 0;
}

void TestNsmServer::Send(const std::string& path) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mClient) lo_send_from(mClient, lo_server_thread_get_server(mThread), LO_TT_IMMEDIATE, path.c_str(), "");
}

bool TestNsmServer::WaitFor(const std::string& path, const std::string& first, double seconds, Message* message) {
  std::unique_lock<std::mutex> lock(mMutex);
  // Takes the oldest match and erases it, so one message never satisfies two waits. wait_for tries
  // this before sleeping, so messages that came earlier count too.
  auto match = [&] {
    for (auto it = mReceived.begin(); it != mReceived.end(); ++it)
      if (it->path == path && (first.empty() || (!it->strings.empty() && it->strings[0] == first))) {
        if (message) *message = *it;
        mReceived.erase(it);
        return true;
      }
    return false;
  };
  return mChanged.wait_for(lock, std::chrono::duration<double>(seconds), match);
}

}  // namespace e2e
