// Work handed to the main thread from any thread (a JACK notification, a helper thread): run by
// the event loop, in the order posted.
#pragma once

#include <functional>

namespace tb::process {

// Makes the application (if there is none yet) and the hand-over to its event loop. Main
// thread; once is enough, more calls do nothing.
void EnableMainThreadHandoff();
// Queues work for the main thread's event loop, from any thread; false (and dropped) before the
// hand-over is enabled, as nothing would run it. Not for real-time threads: it allocates.
bool PostToMainThread(std::function<void()> work);

}  // namespace tb::process
