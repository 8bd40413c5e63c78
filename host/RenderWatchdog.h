// Watches the instrument's render from the main thread: when a render has not returned for
// kStallSeconds, the instrument has stopped answering, and the host is told once (and again once
// it answers). It only reads the graph's render counters; it never waits for the render.
#pragma once

#include <chrono>
#include <functional>

#include "toolbox/AUGraph.h"
#include "toolbox/Events.h"

class RenderWatchdog {
 public:
  // What the watchdog needs of its host: the graph to watch (null while there is none), and the
  // calls for a render that stalled and for one that returned after a stall.
  struct Host {
    std::function<AUGraph()> graph;
    std::function<void(double seconds)> stalled;
    std::function<void()> answersAgain;
  };

  // A render this long is a stall: more than ten cycles of the longest buffer the host offers.
  static constexpr double kStallSeconds = 0.25;
  static constexpr double kLookSeconds = 0.1;

  explicit RenderWatchdog(Host host) : mHost(std::move(host)) {}
  ~RenderWatchdog();
  RenderWatchdog(const RenderWatchdog&) = delete;
  RenderWatchdog& operator=(const RenderWatchdog&) = delete;

  // Looks every kLookSeconds from the main event loop.
  void Start();
  // One look (the timer's); now is when it is taken.
  void Look(std::chrono::steady_clock::time_point now);
  // True from the look that found a stall until a look finds the render returned.
  bool Stalled() const { return mStalled; }
  // True when a render is running now and does not return within grace (far longer than any
  // cycle takes): what the host asks before it stops the graph, which waits for the render.
  bool RenderHangs(std::chrono::milliseconds grace = std::chrono::milliseconds(100)) const;

 private:
  static void TimerFired(EventLoopTimerRef timer, void* refCon);

  Host mHost;
  EventLoopTimerRef mTimer = nullptr;
  UInt64 mEnded = 0;
  bool mRunning = false;  // a render was running at the last look, with mEnded returned before it
  std::chrono::steady_clock::time_point mSince;
  bool mStalled = false;
};
