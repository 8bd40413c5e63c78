// The application event loop and timers, on Qt's event loop.
#include <cmath>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "events/EventTarget.h"
#include "process/Application.h"

struct TBEventLoop {};

struct TBEventLoopTimer {
  QTimer* timer = nullptr;
  EventLoopTimerUPP proc = nullptr;
  void* userData = nullptr;
  EventTimerInterval interval = 0;
  std::uint64_t serial = 0;
  // A coarse arming (see kCoarseFrom) is due at `due` and fires within `slack` of it, with
  // whichever timer wakes the loop in that time; its QTimer waits for the latest moment.
  bool coarse = false;
  std::chrono::steady_clock::time_point due;
  std::chrono::steady_clock::duration slack{};
  std::chrono::steady_clock::time_point firingDue;  // of the firing whose proc runs now
  bool firing = false;
  bool removed = false;
};

namespace {

using Clock = std::chrono::steady_clock;

std::vector<QEventLoop*> gLoops;  // running application loops, innermost last
bool gQuitPending = false;
int gLiveTimers = 0;
std::uint64_t gNextSerial = 1;
std::map<std::uint64_t, EventLoopTimerRef> gTimers;  // the live timers by serial

// A repeating timer's firings a tenth of a second or more apart (the windows' and the host's
// housekeeping) need no exact moment: each may come up to a quarter of its delay early or late,
// so that it goes with another timer's wake-up instead of waking the program by itself. Two such
// timers then always share their wake-ups. They keep their rate: a firing is due one interval
// (or the delay its proc asked for) after the last one was due, whenever that one came. One-shot
// timers and faster firings keep their exact moments.
constexpr EventTimerInterval kCoarseFrom = 0.1;

int Milliseconds(EventTimerInterval seconds) { return static_cast<int>(std::lround(seconds * 1000.0)); }

Clock::duration Seconds(EventTimerInterval seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void FreeTimer(EventLoopTimerRef timer) {
  timer->timer->stop();
  timer->timer->deleteLater();
  delete timer;
}

// Arms the timer's next firing delay seconds after `from`, once (a repeating timer goes back to
// its interval after it).
void ArmOnce(EventLoopTimerRef timer, EventTimerInterval delay, Clock::time_point from) {
  timer->coarse = timer->interval > 0 && delay >= kCoarseFrom;
  timer->timer->setSingleShot(true);
  if (!timer->coarse) {
    timer->timer->start(Milliseconds(delay));
    return;
  }
  const Clock::time_point now = Clock::now();
  timer->slack = Seconds(delay / 4);
  timer->due = from + Seconds(delay);
  // After a stall (a modal loop elsewhere) the firings missed meanwhile are not made up.
  if (timer->due + timer->slack < now) timer->due = now + Seconds(delay);
  const auto latest = std::chrono::ceil<std::chrono::milliseconds>(timer->due + timer->slack - now).count();
  timer->timer->start(static_cast<int>(std::max<decltype(latest)>(latest, 0)));
}

void Fire(EventLoopTimerRef timer) {
  if (timer->removed) return;
  const Clock::time_point due = timer->coarse ? timer->due : Clock::now();
  // Armed again before the proc runs, so that the proc may move its next firing.
  if (timer->interval >= kCoarseFrom) {
    ArmOnce(timer, timer->interval, due);
  } else if (timer->coarse || (timer->interval > 0 && timer->timer->isSingleShot())) {
    timer->coarse = false;
    timer->timer->setSingleShot(false);
    timer->timer->start(std::max(Milliseconds(timer->interval), 1));
  }
  timer->firingDue = due;
  timer->firing = true;
  try {
    timer->proc(timer, timer->userData);
  } catch (...) {
    tb::events::ReportCallbackException("A timer failed:");
  }
  timer->firing = false;
  if (timer->removed) FreeTimer(timer);
}

// Every coarse timer due within its slack goes with this wake-up.
void FireDueCoarseTimers() {
  const Clock::time_point now = Clock::now();
  std::vector<std::uint64_t> due;
  for (const auto& [serial, timer] : gTimers)
    if (timer->coarse && !timer->firing && timer->due - timer->slack <= now) due.push_back(serial);
  for (std::uint64_t serial : due) {
    const auto found = gTimers.find(serial);  // an earlier proc may have removed or moved it
    if (found != gTimers.end() && found->second->coarse && !found->second->firing) Fire(found->second);
  }
}

}  // namespace

int tb::events::LiveTimerCount() { return gLiveTimers; }

extern "C" {

void RunApplicationEventLoop(void) {
  tb::process::EnsureApplication();
  if (gQuitPending) {
    // A quit requested before the loop ran: the loop ends at once.
    gQuitPending = false;
    return;
  }
  QEventLoop loop;
  gLoops.push_back(&loop);
  loop.exec();
  gLoops.pop_back();
  tb::events::FlushDeferredFrees();
}

void QuitApplicationEventLoop(void) {
  if (gLoops.empty())
    gQuitPending = true;
  else
    gLoops.back()->quit();
}

EventLoopRef GetMainEventLoop(void) {
  static TBEventLoop mainLoop;
  return &mainLoop;
}

OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval fireDelay, EventTimerInterval interval,
                               EventLoopTimerUPP proc, void* userData, EventLoopTimerRef* outTimer) {
  if (loop == nullptr || proc == nullptr || outTimer == nullptr || fireDelay < 0 || interval < 0) return paramErr;
  tb::process::EnsureApplication();
  auto* timer = new TBEventLoopTimer;
  ++gLiveTimers;
  timer->proc = proc;
  timer->userData = userData;
  timer->interval = interval;
  timer->serial = gNextSerial++;
  gTimers.emplace(timer->serial, timer);
  timer->timer = new QTimer;
  timer->timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer->timer, &QTimer::timeout, timer->timer, [timer] {
    Fire(timer);
    FireDueCoarseTimers();
  });
  ArmOnce(timer, fireDelay, Clock::now());
  *outTimer = timer;
  return noErr;
}

OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer) {
  if (timer == nullptr || timer->removed) return paramErr;
  timer->removed = true;
  --gLiveTimers;
  gTimers.erase(timer->serial);
  timer->timer->stop();
  if (!timer->firing) FreeTimer(timer);
  return noErr;
}

OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef timer, EventTimerInterval nextFire) {
  if (timer == nullptr || timer->removed || nextFire < 0) return paramErr;
  // From inside its own proc, counted from when that firing was due, so that a proc that asks
  // for its next firing each time keeps its rate.
  ArmOnce(timer, nextFire, timer->firing ? timer->firingDue : Clock::now());
  return noErr;
}

}  // extern "C"
