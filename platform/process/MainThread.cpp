// The hand-over is a queue under a mutex and an eventfd that the event loop watches: the
// posting thread never touches Qt, so nothing but the queue is shared between threads.
#include "process/MainThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "process/Application.h"

namespace tb::process {
namespace {

// Never destroyed: libjack's threads may still post while the process ends.
struct Queue {
  std::mutex mutex;
  std::vector<std::function<void()>> work;  // with mutex held
};
Queue& Pending() {
  static Queue* queue = new Queue;
  return *queue;
}
int gWake = -1;  // written once, before gEnabled
std::atomic<bool> gEnabled{false};

void RunQueued() {
  uint64_t count = 0;
  if (read(gWake, &count, sizeof count) < 0) {
    // Nothing was pending (EAGAIN): the queue is looked at all the same.
  }
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lock(Pending().mutex);
    work.swap(Pending().work);
  }
  for (auto& w : work) w();
}

}  // namespace

void EnableMainThreadHandoff() {
  if (gEnabled.load(std::memory_order_acquire)) return;
  EnsureApplication();
  Pending();  // made on the main thread, before anyone posts
  gWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (gWake < 0) return;
  auto* notifier = new QSocketNotifier(gWake, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { RunQueued(); });
  gEnabled.store(true, std::memory_order_release);
}

bool PostToMainThread(std::function<void()> work) {
  if (!work || !gEnabled.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard<std::mutex> lock(Pending().mutex);
    Pending().work.push_back(std::move(work));
  }
  const uint64_t one = 1;
  if (write(gWake, &one, sizeof one) < 0) {
    // The counter is full, so a wake-up is pending already.
  }
  return true;
}

}  // namespace tb::process
