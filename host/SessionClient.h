// The program's part in a session manager's session (toolbox/SessionManager.h): saves on the
// server's request, shows and hides the editor window, and tells the server when the sound has
// changes not saved and whether the window is shown. Made only when the program joined a
// session. Main thread only.
#pragma once

#include <functional>

#include "toolbox/Events.h"

class SessionClient {
 public:
  struct Host {
    std::function<bool()> save;  // everything written into the session's folder
    std::function<void(bool)> showWindow;
    std::function<bool()> windowShown;
    std::function<bool()> dirty;  // changes the session's folder does not hold yet
  };
  static constexpr double kPollSeconds = 0.25;

  explicit SessionClient(Host host);
  ~SessionClient();
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;

  // The program has loaded its state: the open is answered and the requests handled.
  void Opened();

 private:
  static void Save(void* context);
  static void ShowGUI(void* context);
  static void HideGUI(void* context);
  static void TimerFired(EventLoopTimerRef timer, void* context);
  void Report();

  Host mHost;
  EventLoopTimerRef mTimer = nullptr;
};
