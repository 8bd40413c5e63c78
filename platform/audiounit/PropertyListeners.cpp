// Property listeners. A report from the main thread calls them at once; one from another thread
// goes on a fixed-capacity lock-free queue and wakes the main thread through an eventfd (a
// write of eight bytes: no allocation, no lock), whose notifier calls them from the event loop.
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "audiounit/UnitState.h"
#include "process/Application.h"

using namespace tb::audiounit;
using tb::components::InstanceGuard;

namespace {

// Needs trivial assignment and a trivial destructor, because boost's lock-free queue copies it
// between threads.
struct Report {
  AudioUnit unit;
  AudioUnitPropertyID id;
  AudioUnitScope scope;
  AudioUnitElement element;
  bool operator==(const Report&) const = default;
};

constexpr size_t kReportCapacity = 256;

struct ReportPost {
  boost::lockfree::queue<Report, boost::lockfree::capacity<kReportCapacity>> queue;
  // Stays -1 until EnsurePost has filled in the other fields, so it doubles as the ready flag.
  std::atomic<int> eventFd{-1};
  pthread_t mainThread{};
  QSocketNotifier* notifier = nullptr;
};

ReportPost& Post() {
  static ReportPost* post = new ReportPost;  // never destroyed: reports may come during exit
  return *post;
}

bool OnMainThread() {
  const ReportPost& post = Post();
  // The acquire pairs with the release in EnsurePost, and mainThread is read only once the
  // descriptor is set. Until then the answer is false on every thread.
  return post.eventFd.load(std::memory_order_acquire) >= 0 && pthread_equal(pthread_self(), post.mainThread);
}

// Copies the listeners first: a listener may add or remove listeners, or close the unit.
void CallListeners(const Report& report) {
  std::vector<PropertyListener> listeners;
  {
    InstanceGuard guard(report.unit);
    UnitState* state = StateOf(guard);
    // A queued report may outlive its unit; it is then dropped.
    if (!state) return;
    std::lock_guard<std::recursive_mutex> lock(state->control);
    for (const PropertyListener& listener : state->listeners)
      if (listener.id == report.id) listeners.push_back(listener);
  }
  for (const PropertyListener& listener : listeners) {
    // Looked up again before each call: if listeners A and B share an id and A removes B, the copy
    // still holds B but this stays false. One added meanwhile is not in the copy and waits for the
    // next report.
    bool stillThere = false;
    {
      InstanceGuard guard(report.unit);
      UnitState* state = StateOf(guard);
      if (!state) return;
      std::lock_guard<std::recursive_mutex> lock(state->control);
      stillThere = std::any_of(state->listeners.begin(), state->listeners.end(), [&](const PropertyListener& l) {
        return l.id == listener.id && l.proc == listener.proc && l.refCon == listener.refCon;
      });
    }
    // Guard and lock are both released by now, so the listener can call back into the unit.
    if (stillThere) listener.proc(listener.refCon, report.unit, report.id, report.scope, report.element);
  }
}

void DeliverPosted() {
  ReportPost& post = Post();
  uint64_t count = 0;
  // Zeroes the counter before the queue is drained. The other way round, this read could swallow
  // the wake of a report pushed in between, leaving it queued until another came.
  [[maybe_unused]] ssize_t n = read(post.eventFd.load(), &count, sizeof count);
  std::vector<Report> reports;
  Report report;
  // Equal reports merge at their first position: A, B, A calls the listeners for A, then B.
  while (post.queue.pop(report))
    if (std::find(reports.begin(), reports.end(), report) == reports.end()) reports.push_back(report);
  for (const Report& r : reports) CallListeners(r);
}

// Main thread, once: the eventfd and its notifier.
bool EnsurePost() {
  ReportPost& post = Post();
  if (post.eventFd.load() >= 0) return true;
  tb::process::EnsureApplication();
  // Non-blocking, so a reporting thread never waits in write.
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return false;
  post.mainThread = pthread_self();
  post.notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
  QObject::connect(post.notifier, &QSocketNotifier::activated, [] { DeliverPosted(); });
  // Stored last, so a thread that sees the descriptor also sees mainThread.
  post.eventFd.store(fd, std::memory_order_release);
  return true;
}

}  // namespace

extern "C" {

OSStatus AudioUnitAddPropertyListener(AudioUnit unit, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                      void* refCon) {
  if (!proc) return paramErr;
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  // Comes before the listener is counted, so a report that finds a listener also finds the
  // eventfd.
  if (!EnsurePost()) return memFullErr;
  std::lock_guard<std::recursive_mutex> lock(state->control);
  state->listeners.push_back(PropertyListener{id, proc, refCon});
  // Mirrors the list's size so that TBAudioUnitPropertyChanged can test for listeners without
  // taking the control lock.
  state->listenerCount.store(state->listeners.size(), std::memory_order_release);
  return noErr;
}

OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit unit, AudioUnitPropertyID id,
                                                     AudioUnitPropertyListenerProc proc, void* refCon) {
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  std::lock_guard<std::recursive_mutex> lock(state->control);
  auto& listeners = state->listeners;
  // All three values must match, and duplicates go together: after adding the same listener twice,
  // one removal clears both and a second returns the error.
  const auto end = std::remove_if(listeners.begin(), listeners.end(), [&](const PropertyListener& l) {
    return l.id == id && l.proc == proc && l.refCon == refCon;
  });
  const bool found = end != listeners.end();
  listeners.erase(end, listeners.end());
  state->listenerCount.store(listeners.size(), std::memory_order_release);
  return found ? OSStatus(noErr) : OSStatus(kAudioUnitErr_InvalidPropertyValue);
}

OSStatus TBAudioUnitPropertyChanged(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                    AudioUnitElement element) {
  {
    InstanceGuard guard(unit);
    UnitState* state = StateOf(guard);
    if (!state) return badComponentInstance;
    // Runs even when nobody listens.
    state->Changed();
    if (state->listenerCount.load(std::memory_order_acquire) == 0) return noErr;
  }
  const Report report{unit, id, scope, element};
  if (OnMainThread()) {
    CallListeners(report);
    return noErr;
  }
  ReportPost& post = Post();
  // When the queue is full the report is not kept, and the caller learns it from the error.
  if (!post.queue.bounded_push(report)) return kAudioUnitErr_CannotDoInCurrentContext;
  const uint64_t one = 1;
  // Written after the push, so the woken thread finds the report. Several writes before one read
  // just add up in the counter, and one drain serves them all.
  [[maybe_unused]] ssize_t n = write(post.eventFd.load(std::memory_order_acquire), &one, sizeof one);
  return noErr;
}

}  // extern "C"
