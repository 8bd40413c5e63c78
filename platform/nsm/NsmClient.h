// The client side of the NSM protocol: one OSC server thread of ours talking to the session
// manager's server. The announce and the wait for the open happen on the caller's thread; the
// save and GUI requests are handed to the main thread. One per process (Instance).
#pragma once

#include <lo/lo.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "toolbox/SessionManager.h"

namespace tb::nsm {

class NsmClient {
 public:
  static NsmClient& Instance();

  // Announces and waits for the open; false (with a warning) when there is no session.
  bool Join(const std::string& url, const std::string& application, const std::string& capabilities,
            const std::string& executable, double timeoutSeconds);
  bool Active() const;
  std::string ClientID() const;
  std::string Path() const;
  std::string DisplayName() const;

  void SetHandlers(const TBSessionHandlers* handlers);
  void ReplyOpened();
  void ReplySaved(bool saved, const std::string& failure);
  void SetDirty(bool dirty);
  void SetGUIShown(bool shown);

 private:
  NsmClient() = default;
  enum class Request { kSave, kShowGUI, kHideGUI };

  static int OnReply(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self);
  static int OnError(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self);
  static int OnOpen(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self);
  static int OnRequest(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self);
  // The open's folder made and taken as the preferences' home; false with the reason.
  bool OpenFolder(const std::string& path, std::string* reason);
  void Handle(Request request);
  void Send(const char* path, const char* reply, const char* message);

  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  lo_server_thread mThread = nullptr;
  lo_address mServer = nullptr;
  bool mOpened = false;
  bool mRefused = false;
  bool mGaveUp = false;  // the wait for the open timed out
  std::string mRefusal;
  std::string mPath, mDisplayName, mClientID;
  TBSessionHandlers mHandlers{};
  int mDirty = -1;  // -1: not told yet
  int mShown = -1;
};

}  // namespace tb::nsm
