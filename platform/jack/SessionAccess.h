// How the connection opens, activates and closes its sessions (jack/JackConnection.cpp); the
// session's own calls are in jack/JackSession.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jack/JackSession.h"
#include "jack/SessionNews.h"

namespace tb::jack {

struct SessionAccess {
  // Connects to `server` (empty: JACK's default) as `clientName`, keeping the reserved ports for
  // Activate to register; null when no server is reachable, or when its socket is not the user's own server's
  // (ServerTrusted: libjack never connects to it then). Touches nothing shared, so it may run on
  // a helper thread. The session is not active until Activate has returned.
  static std::shared_ptr<JackSession> Open(const std::string& clientName, const std::vector<ReservedPort>& ports,
                                           const std::string& server, std::shared_ptr<SessionNews> news);
  // Activates the client and, once the server has run it (a second at most), registers the
  // reserved ports: nothing connected to them is sent to a client that does not run yet. False
  // when the server refused: the session is then as one whose server has gone. Either way the
  // session counts as active from now on.
  static bool Activate(JackSession& session);
  // Opened and activated; null when the server does not answer.
  static std::shared_ptr<JackSession> OpenActive(const std::string& clientName, const std::vector<ReservedPort>& ports,
                                                 const std::string& server, std::shared_ptr<SessionNews> news);
  // Closes the client: jack_client_close returns once the process thread has stopped calling
  // us, and none of libjack's threads calls us after. The session stays harmless to whoever
  // still holds it. Main thread, or the thread that opened it while nobody else has it.
  static void Close(JackSession& session);
  // The name the server gave the client; empty once closed.
  static std::string ClientName(const JackSession& session);
  // Its server went away: it is dead from now on, and a followed connection is asked (once) to
  // let go of it on the main thread. Any thread.
  static void ServerGone(JackSession& session);
};

}  // namespace tb::jack
