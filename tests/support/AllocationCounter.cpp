// The replaced operators pair malloc with free. A counted allocation also writes where it was
// made on standard error (backtrace_symbols_fd allocates nothing), for whoever has to find it.
#include "support/AllocationCounter.h"

#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <new>

// GCC sees malloc paired with the replaced delete once both are inlined; they are a matching pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace testsupport {

namespace {

std::atomic<long> gCount{0};
// A thread is watched while its generation is the current one; WatchNoThread moves on.
std::atomic<unsigned> gGeneration{1};
thread_local unsigned tWatchedIn = 0;
thread_local bool tReporting = false;

// The first backtrace loads the unwinder, which allocates: done before anyone counts.
const bool kUnwinderLoaded = [] {
  void* frame[1];
  return backtrace(frame, 1) >= 0;
}();

void* Allocate(std::size_t size) noexcept {
  if (tWatchedIn != 0 && tWatchedIn == gGeneration.load(std::memory_order_relaxed) && !tReporting) {
    gCount.fetch_add(1, std::memory_order_relaxed);
    tReporting = true;
    void* frames[32];
    backtrace_symbols_fd(frames, backtrace(frames, 32), 2);
    tReporting = false;
  }
  return std::malloc(size ? size : 1);
}

void* AllocateOrThrow(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void AllocationCounter::WatchThisThread(bool watch) { tWatchedIn = watch ? gGeneration.load() : 0; }

void AllocationCounter::WatchNoThread() { gGeneration.fetch_add(1); }

long AllocationCounter::Count() { return gCount.load(); }

void AllocationCounter::Reset() { gCount.store(0); }

}  // namespace testsupport

void* operator new(std::size_t size) { return testsupport::AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return testsupport::AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return testsupport::Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return testsupport::Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
