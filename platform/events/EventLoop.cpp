// The application event loop and timers, on Qt's event loop.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <vector>

#include "events/EventTarget.h"
#include "process/Application.h"

struct TBEventLoop {};

struct TBEventLoopTimer {
  QTimer* timer = nullptr;
  EventLoopTimerUPP proc = nullptr;
  void* userData = nullptr;
  bool firing = false;
  bool removed = false;
};

namespace {

std::vector<QEventLoop*> gLoops;  // running application loops, innermost last
bool gQuitPending = false;
int gLiveTimers = 0;

void FreeTimer(EventLoopTimerRef timer) {
  timer->timer->stop();
  timer->timer->deleteLater();
  delete timer;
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
  timer->timer = new QTimer;
  timer->timer->setTimerType(Qt::PreciseTimer);
  timer->timer->setSingleShot(true);
  const int intervalMs = static_cast<int>(interval * 1000.0 + 0.5);
  QObject::connect(timer->timer, &QTimer::timeout, timer->timer, [timer, interval, intervalMs] {
    if (timer->removed) return;
    if (interval > 0 && timer->timer->isSingleShot()) {
      timer->timer->setSingleShot(false);
      timer->timer->start(intervalMs > 0 ? intervalMs : 1);
    }
    timer->firing = true;
    try {
      timer->proc(timer, timer->userData);
    } catch (...) {
      tb::events::ReportCallbackException("A timer failed:");
    }
    timer->firing = false;
    if (timer->removed) FreeTimer(timer);
  });
  timer->timer->start(static_cast<int>(fireDelay * 1000.0 + 0.5));
  *outTimer = timer;
  return noErr;
}

OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer) {
  if (timer == nullptr || timer->removed) return paramErr;
  timer->removed = true;
  --gLiveTimers;
  timer->timer->stop();
  if (!timer->firing) FreeTimer(timer);
  return noErr;
}

OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef timer, EventTimerInterval nextFire) {
  if (timer == nullptr || timer->removed || nextFire < 0) return paramErr;
  // Single-shot until it fires: the timeout handler then goes back to the interval.
  timer->timer->stop();
  timer->timer->setSingleShot(true);
  timer->timer->start(static_cast<int>(nextFire * 1000.0 + 0.5));
  return noErr;
}

}  // extern "C"
