// What the process's backends share: the one JACK connection, which the JACK output devices
// (hardware/) and the JACK MIDI backend (midi/) are handed when they are built. The toolbox's
// C calls carry no context, so the process has this one root, made on first use; everything
// else is handed down from it. Tests that want a connection of their own make one
// (JackConnection::Create) and hand it to what they build.
#pragma once

#include <memory>

#include "jack/JackConnection.h"

namespace tb::backends {

// Never destroyed: libjack's threads and ours may still be winding down when the process ends
// (its shutdown hooks stop the helper threads and print the statistics asked for).
const std::shared_ptr<tb::jack::JackConnection>& ProcessJack();

}  // namespace tb::backends
