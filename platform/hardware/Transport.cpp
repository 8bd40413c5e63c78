// The public calls of toolbox/Transport.h, on the process's JACK client.
#include "toolbox/Transport.h"

#include <jack/transport.h>

#include "backends/Backends.h"
#include "jack/JackConnection.h"
#include "jack/TransportSnapshot.h"

namespace {

// The client, if JACK is the process's connection and a server answers.
jack_client_t* Client() {
  const std::shared_ptr<tb::jack::JackConnection>& jack = tb::backends::ProcessJack();
  if (!jack) return nullptr;
  std::shared_ptr<tb::jack::JackSession> session = jack->Get();
  // A session whose server has gone counts as no client, so the start, stop and locate calls
  // return false then.
  return session && session->ServerAlive() ? session->client() : nullptr;
}

}  // namespace

extern "C" {

// Works from the shared snapshot rather than through Client(); on false, *outPosition is left
// untouched.
Boolean TBTransportGetPosition(TBTransportPosition* outPosition) {
  tb::jack::TransportView view;
  if (!outPosition || !tb::jack::TransportSnapshot::Instance().Read(&view)) return false;
  *outPosition = TBTransportPosition{view.rolling, view.frame, view.frameRate,    view.hasBarBeat,     view.bar,
                                     view.beat,    view.tick,  view.ticksPerBeat, view.beatsPerMinute, view.beatsPerBar,
                                     view.beatType};
  return true;
}

Boolean TBTransportStart(void) {
  jack_client_t* client = Client();
  if (!client) return false;
  // JACK returns nothing here, so true means the request was made, not that the transport is
  // already rolling.
  jack_transport_start(client);
  return true;
}

Boolean TBTransportStop(void) {
  jack_client_t* client = Client();
  if (!client) return false;
  // Also without a result: true says only that a client was there to ask.
  jack_transport_stop(client);
  return true;
}

Boolean TBTransportLocate(UInt32 frame) {
  jack_client_t* client = Client();
  // JACK reports success as 0, hence the comparison; without a client the call is skipped and the
  // result is false.
  return client && jack_transport_locate(client, frame) == 0;
}

}  // extern "C"
