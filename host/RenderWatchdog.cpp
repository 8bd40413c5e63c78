/*
 * Compares the graph's counts of begun and ended renders from one timer look to the next, to find
 * a render that does not return. Look keeps the last count and the time it was first seen, and
 * tells the host when a stall starts and ends. RenderHangs does its own short polling and leaves
 * that state alone.
 */
#include "host/RenderWatchdog.h"

#include <thread>

RenderWatchdog::~RenderWatchdog() {
  if (mTimer != nullptr) RemoveEventLoopTimer(mTimer);
}

void RenderWatchdog::Start() {
  if (mTimer != nullptr) return;
  InstallEventLoopTimer(GetMainEventLoop(), kLookSeconds, kLookSeconds, NewEventLoopTimerUPP(TimerFired), this,
                        &mTimer);
}

void RenderWatchdog::TimerFired(EventLoopTimerRef, void* refCon) {
  static_cast<RenderWatchdog*>(refCon)->Look(std::chrono::steady_clock::now());
}

void RenderWatchdog::Look(std::chrono::steady_clock::time_point now) {
  const AUGraph graph = mHost.graph ? mHost.graph() : nullptr;
  UInt64 begun = 0;
  UInt64 ended = 0;
  if (graph == nullptr || TBAUGraphGetRenderProgress(graph, &begun, &ended) != noErr) return;
  // The same render still running since the last look: ended has not moved and one is begun.
  const bool running = begun > ended;
  if (!running || ended != mEnded || !mRunning) {
    if (mStalled && (!running || ended != mEnded)) {
      mStalled = false;
      if (mHost.answersAgain) mHost.answersAgain();
    }
    mEnded = ended;
    mRunning = running;
    mSince = now;
    return;
  }
  // The time runs from the look that first saw this render, not from its start. With looks at 0,
  // 0.1, 0.2 and 0.3 s, the stall is told at 0.3, the first one past 0.25.
  const double seconds = std::chrono::duration<double>(now - mSince).count();
  if (mStalled || seconds < kStallSeconds) return;
  mStalled = true;
  if (mHost.stalled) mHost.stalled(seconds);
}

bool RenderWatchdog::RenderHangs(std::chrono::milliseconds grace) const {
  if (mStalled) return true;
  const AUGraph graph = mHost.graph ? mHost.graph() : nullptr;
  UInt64 begun = 0;
  UInt64 ended = 0;
  if (graph == nullptr || TBAUGraphGetRenderProgress(graph, &begun, &ended) != noErr || begun == ended) return false;
  const UInt64 running = ended;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // A moved count means the watched render returned, even if the next one has begun.
    if (TBAUGraphGetRenderProgress(graph, &begun, &ended) != noErr || ended != running) return false;
  }
  return true;
}
