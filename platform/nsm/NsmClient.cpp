/*
 * Joins a session manager over OSC, then carries its requests to the program and the program's
 * answers back. Join starts a liblo server thread, announces the program and waits until OnOpen or
 * OnError, on that thread, sets a flag under mMutex and wakes it. Later requests reach OnRequest
 * on the OSC thread and are posted to the main thread, where Handle calls the handlers given to
 * SetHandlers. The reply and state methods send nothing until a session is open.
 */
#include "nsm/NsmClient.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "process/MainThread.h"

namespace tb::nsm {

namespace {

// A string argument: liblo packs OSC strings unaligned, so the union is not read, only its place.
const char* Text(lo_arg* argument) { return reinterpret_cast<const char*>(argument); }

// The protocol's version this client speaks, and its general error code.
constexpr int kApiMajor = 1;
constexpr int kApiMinor = 2;
constexpr int kErrorGeneral = -1;

void Warn(const std::string& message) { fprintf(stderr, "korvani: session: %s\n", message.c_str()); }

}  // namespace

NsmClient& NsmClient::Instance() {
  static NsmClient* client = new NsmClient;  // never destroyed: the OSC thread may outlive exit
  return *client;
}

// Returns true only when a session is open; otherwise the program carries on alone. Once the
// server thread exists, a further call does not announce again but reports the current state.
bool NsmClient::Join(const std::string& url, const std::string& application, const std::string& capabilities,
                     const std::string& executable, double timeoutSeconds) {
  if (mThread) return Active();
  mServer = lo_address_new_from_url(url.c_str());
  if (!mServer) {
    Warn("NSM_URL \"" + url + "\" is not an OSC address; going on without the session");
    return false;
  }
  // The port is left to liblo, and the protocol is taken from the manager's address so that both
  // ends match.
  mThread = lo_server_thread_new_with_proto(nullptr, lo_address_get_protocol(mServer), nullptr);
  if (!mThread) {
    Warn("no OSC port could be opened; going on without the session");
    return false;
  }
  // Handlers are added before the thread starts, so an early message finds them. Where a type
  // string is given, liblo calls the handler only for matching arguments, which is why OnError and
  // OnOpen index argv without checking. This one accepts any types and checks for itself.
  lo_server_thread_add_method(mThread, "/reply", nullptr, &NsmClient::OnReply, this);
  lo_server_thread_add_method(mThread, "/error", "sis", &NsmClient::OnError, this);
  lo_server_thread_add_method(mThread, "/nsm/client/open", "sss", &NsmClient::OnOpen, this);
  lo_server_thread_add_method(mThread, "/nsm/client/save", "", &NsmClient::OnRequest, this);
  lo_server_thread_add_method(mThread, "/nsm/client/show_optional_gui", "", &NsmClient::OnRequest, this);
  lo_server_thread_add_method(mThread, "/nsm/client/hide_optional_gui", "", &NsmClient::OnRequest, this);
  lo_server_thread_start(mThread);
  // Sent from the server's own port, so the manager's answers come back to the thread started
  // above.
  lo_send_from(mServer, lo_server_thread_get_server(mThread), LO_TT_IMMEDIATE, "/nsm/server/announce", "sssiii",
               application.c_str(), capabilities.c_str(), executable.c_str(), kApiMajor, kApiMinor,
               static_cast<int>(getpid()));

  std::unique_lock<std::mutex> lock(mMutex);
  const auto limit = std::chrono::duration<double>(timeoutSeconds);
  // The answer may arrive before the wait begins. The condition is tested on the flags first, so
  // an early notification is not lost.
  if (!mChanged.wait_for(lock, limit, [&] { return mOpened || mRefused; })) {
    // Set while the mutex is held, so an open is either seen by the wait above or meets this flag
    // in OnOpen.
    mGaveUp = true;  // an open that comes now is refused: the program runs alone
    Warn("the session manager at " + url + " did not open the client; going on without the session");
    return false;
  }
  if (mRefused) {
    Warn("the session manager refused the client (" + mRefusal + "); going on without the session");
    return false;
  }
  // Nothing else runs yet: the preferences are read from the session's folder from now on.
  setenv("XDG_CONFIG_HOME", mPath.c_str(), 1);
  return true;
}

// Locked because OnOpen sets the flag on the OSC thread.
bool NsmClient::Active() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOpened;
}

std::string NsmClient::ClientID() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOpened ? mClientID : "";
}

// Returns a copy made under the lock, or an empty string while no session is open.
std::string NsmClient::Path() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOpened ? mPath : "";
}

std::string NsmClient::DisplayName() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOpened ? mDisplayName : "";
}

// Does nothing when Join was not called or failed before it had a server thread.
void NsmClient::Send(const char* path, const char* reply, const char* message) {
  if (mServer && mThread)
    lo_send_from(mServer, lo_server_thread_get_server(mThread), LO_TT_IMMEDIATE, path, "ss", reply, message);
}

int NsmClient::OnReply(const char*, const char* types, lo_arg** argv, int argc, lo_message, void*) {
  // The announce's answer: the server's name and what it can do; nothing to keep.
  if (argc >= 1 && types[0] == 's' && std::strcmp(Text(argv[0]), "/nsm/server/announce") != 0)
    Warn(std::string("unexpected reply to ") + Text(argv[0]));
  return 0;
}

// The arguments are the path that failed, a code and a text. An error about the announce is a
// refusal and ends the wait in Join; one about another path is only logged.
int NsmClient::OnError(const char*, const char*, lo_arg** argv, int, lo_message, void* self) {
  auto* client = static_cast<NsmClient*>(self);
  if (std::strcmp(Text(argv[0]), "/nsm/server/announce") != 0) {
    Warn(std::string("the session manager answered ") + Text(argv[0]) + " with an error: " + Text(argv[2]));
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(client->mMutex);
    client->mRefused = true;
    client->mRefusal = Text(argv[2]);
  }
  // Notified after the lock is released, so the woken thread need not wait for it.
  client->mChanged.notify_all();
  return 0;
}

// A folder that already exists is accepted. The error_code overloads report failure as a value, so
// these calls do not throw file system errors on the OSC thread.
bool NsmClient::OpenFolder(const std::string& path, std::string* reason) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error || !std::filesystem::is_directory(path, error)) {
    *reason = "cannot make the folder " + path + (error ? " (" + error.message() + ")" : "");
    return false;
  }
  return true;
}

// The arguments are the session path, the display name and the client ID. Success is not answered
// here: the manager gets its reply when the program calls ReplyOpened.
int NsmClient::OnOpen(const char*, const char*, lo_arg** argv, int, lo_message, void* self) {
  auto* client = static_cast<NsmClient*>(self);
  const std::string path = Text(argv[0]);
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(client->mMutex);
    if (client->mGaveUp) {
      lo_send_from(client->mServer, lo_server_thread_get_server(client->mThread), LO_TT_IMMEDIATE, "/error", "sis",
                   "/nsm/client/open", kErrorGeneral, "the client stopped waiting for the open and runs alone");
      return 0;
    }
    if (client->mOpened) {
      // Without the switch capability the server starts a new process for another session.
      lo_send_from(client->mServer, lo_server_thread_get_server(client->mThread), LO_TT_IMMEDIATE, "/error", "sis",
                   "/nsm/client/open", kErrorGeneral, "already open; restart the client for another session");
      return 0;
    }
    // If the folder cannot be made, the reason serves twice: Join reports it as the refusal, and
    // the manager receives it as the error text below.
    if (!client->OpenFolder(path, &reason)) {
      client->mRefused = true;
      client->mRefusal = reason;
    } else {
      // The flag and the three strings change under one lock, so whoever sees the session open
      // also sees its complete data.
      client->mOpened = true;
      client->mPath = path;
      client->mDisplayName = Text(argv[1]);
      client->mClientID = Text(argv[2]);
    }
  }
  if (!reason.empty())
    lo_send_from(client->mServer, lo_server_thread_get_server(client->mThread), LO_TT_IMMEDIATE, "/error", "sis",
                 "/nsm/client/open", kErrorGeneral, reason.c_str());
  client->mChanged.notify_all();
  return 0;
}

int NsmClient::OnRequest(const char* path, const char*, lo_arg**, int, lo_message, void* self) {
  auto* client = static_cast<NsmClient*>(self);
  // Save is the starting value because Join registers this handler for three paths, and the two
  // others are tested by name.
  Request request = Request::kSave;
  if (std::strcmp(path, "/nsm/client/show_optional_gui") == 0) request = Request::kShowGUI;
  if (std::strcmp(path, "/nsm/client/hide_optional_gui") == 0) request = Request::kHideGUI;
  // Handlers belong on the main thread, so the OSC thread only passes the request on. The captured
  // pointer stays valid because the instance is not destroyed.
  if (!tb::process::PostToMainThread([client, request] { client->Handle(request); }) && request == Request::kSave)
    client->Send("/error", "/nsm/client/save", "not ready to save yet");
  return 0;
}

// Main thread.
void NsmClient::Handle(Request request) {
  // The handlers are copied under the lock and called without it. A handler may call ReplySaved or
  // SetDirty, which lock the same non-recursive mutex and would otherwise deadlock.
  TBSessionHandlers handlers;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    handlers = mHandlers;
  }
  switch (request) {
    case Request::kSave:
      // A save needs an answer, so a missing handler is reported as an error. Show and hide
      // requests without a handler are dropped.
      if (handlers.save)
        handlers.save(handlers.context);
      else
        lo_send_from(mServer, lo_server_thread_get_server(mThread), LO_TT_IMMEDIATE, "/error", "sis",
                     "/nsm/client/save", kErrorGeneral, "not ready to save yet");
      break;
    case Request::kShowGUI:
      if (handlers.showGUI) handlers.showGUI(handlers.context);
      break;
    case Request::kHideGUI:
      if (handlers.hideGUI) handlers.hideGUI(handlers.context);
      break;
  }
}

// Null removes the handlers. The struct is copied, so the caller's may go away, but what its
// context points to must stay valid while the handlers are in use.
void NsmClient::SetHandlers(const TBSessionHandlers* handlers) {
  std::lock_guard<std::mutex> lock(mMutex);
  mHandlers = handlers ? *handlers : TBSessionHandlers{};
}

// To be called once the program has loaded the session; this is the positive answer to the
// manager's open.
void NsmClient::ReplyOpened() {
  if (Active()) Send("/reply", "/nsm/client/open", "OK");
}

// Completes a save request. Success also marks the session clean, while failure sends the text and
// leaves the dirty state as it was.
void NsmClient::ReplySaved(bool saved, const std::string& failure) {
  if (!Active()) return;
  if (saved) {
    Send("/reply", "/nsm/client/save", "OK");
    SetDirty(false);
    return;
  }
  lo_send_from(mServer, lo_server_thread_get_server(mThread), LO_TT_IMMEDIATE, "/error", "sis", "/nsm/client/save",
               kErrorGeneral, failure.c_str());
}

void NsmClient::SetDirty(bool dirty) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Only a change is sent, so calling this after every edit costs no extra messages.
    if (!mOpened || mDirty == static_cast<int>(dirty)) return;
    mDirty = dirty;
  }
  lo_send_from(mServer, lo_server_thread_get_server(mThread), LO_TT_IMMEDIATE,
               dirty ? "/nsm/client/is_dirty" : "/nsm/client/is_clean", "");
}

void NsmClient::SetGUIShown(bool shown) {
  {
    // The same pattern as SetDirty: compare and store under the lock, then send after releasing
    // it.
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mOpened || mShown == static_cast<int>(shown)) return;
    mShown = shown;
  }
  lo_send_from(mServer, lo_server_thread_get_server(mThread), LO_TT_IMMEDIATE,
               shown ? "/nsm/client/gui_is_shown" : "/nsm/client/gui_is_hidden", "");
}

}  // namespace tb::nsm
