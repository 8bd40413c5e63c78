// Work handed to the main thread from any thread (a JACK notification, a helper thread): run by
// the event loop, in the order posted.
#pragma once

#include <functional>

namespace tb::process {

// Queues work for the main thread's event loop; false (and dropped) when the process has no
// application yet, as nothing would run it.
bool PostToMainThread(std::function<void()> work);

}  // namespace tb::process
