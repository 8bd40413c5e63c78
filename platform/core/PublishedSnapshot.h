// A value that one thread replaces whole while a real-time thread reads it: the writer publishes
// a new immutable snapshot, then frees the old one only once no read can still be holding it.
// The real-time side takes no lock, allocates nothing and never waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace tb::core {

// How a Publish ended: the old snapshot was freed, or it was kept (until the PublishedSnapshot
// goes) because the readers were said to have stopped or did not let go in time.
enum class PublishResult { kOldFreed, kReadersStopped, kTimedOut };

// How long a Publish waits for the reads that may hold the old snapshot: it sleeps `pause` (more
// than zero) between looks and gives up after `giveUpAfter` worth of pauses.
struct SnapshotWait {
  std::chrono::microseconds pause;
  std::chrono::microseconds giveUpAfter;
};

// Reads must not overlap one another (one reader thread at a time, such as an audio callback);
// writes are serialised by the caller. Memory orderings:
//  - A Read counts itself in (`mEntered`), then loads the snapshot; a Publish swaps the snapshot,
//    then loads `mEntered`. This is the store-then-load pattern on two variables, which only
//    sequential consistency orders: in the one total order of these four operations, either the
//    read's count comes before the writer's load (the writer waits for that read to leave), or the
//    swap comes before the read's load (the read sees the new snapshot). Acquire/release alone
//    would let both sides miss each other.
//  - The swap (seq_cst includes release) and the read's load (includes acquire) hand the new
//    snapshot over fully built.
//  - A Read counts itself out (`mLeft`) with release after its last use of the snapshot; the
//    writer's acquire load of `mLeft` makes that use happen before the delete.
// Because reads do not overlap, once `mLeft` reaches the `mEntered` seen after the swap, every
// read that could hold the old snapshot has ended.
template <typename T>
class PublishedSnapshot {
 public:
  explicit PublishedSnapshot(std::unique_ptr<T> initial = std::make_unique<T>()) : mCurrent(initial.release()) {}
  // No read may be running: frees the current snapshot and every one kept by a Publish.
  ~PublishedSnapshot() {
    delete mCurrent.load(std::memory_order_relaxed);
    for (T* kept : mKept) delete kept;
  }
  PublishedSnapshot(const PublishedSnapshot&) = delete;
  PublishedSnapshot& operator=(const PublishedSnapshot&) = delete;

  // The real-time side: the snapshot current when the read began, alive until the read ends.
  // Real-time safe: two atomic increments and one atomic load; never null.
  class Read {
   public:
    explicit Read(const PublishedSnapshot& source) noexcept : mSource(source) {
      mSource.mEntered.fetch_add(1, std::memory_order_seq_cst);
      mSnapshot = mSource.mCurrent.load(std::memory_order_seq_cst);
    }
    ~Read() { mSource.mLeft.fetch_add(1, std::memory_order_release); }
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

    const T& operator*() const noexcept { return *mSnapshot; }
    const T* operator->() const noexcept { return mSnapshot; }

   private:
    const PublishedSnapshot& mSource;
    const T* mSnapshot;
  };

  // Makes next (not null) the snapshot of every later read, then waits until no read holds the
  // old one and frees it. It stops waiting, and keeps the old snapshot unfreed rather than risk a
  // read still using it, when readersMayRun() answers false or the wait runs out. Not real-time.
  template <typename ReadersMayRun>
  PublishResult Publish(std::unique_ptr<T> next, SnapshotWait wait, ReadersMayRun&& readersMayRun) {
    T* old = mCurrent.exchange(next.release(), std::memory_order_seq_cst);
    const uint64_t entered = mEntered.load(std::memory_order_seq_cst);
    const int64_t pauses = wait.giveUpAfter / wait.pause;
    for (int64_t i = 0; mLeft.load(std::memory_order_acquire) < entered; ++i) {
      if (i >= pauses) return Keep(old, PublishResult::kTimedOut);
      if (!readersMayRun()) return Keep(old, PublishResult::kReadersStopped);
      std::this_thread::sleep_for(wait.pause);
    }
    delete old;
    return PublishResult::kOldFreed;
  }

  PublishResult Publish(std::unique_ptr<T> next, SnapshotWait wait) {
    return Publish(std::move(next), wait, [] { return true; });
  }

  // For when no read can run any more (the reader thread has stopped): swaps and frees at once.
  void ReplaceUnread(std::unique_ptr<T> next) { delete mCurrent.exchange(next.release(), std::memory_order_seq_cst); }

 private:
  PublishResult Keep(T* old, PublishResult result) {
    mKept.push_back(old);
    return result;
  }

  std::atomic<T*> mCurrent;
  mutable std::atomic<uint64_t> mEntered{0};
  mutable std::atomic<uint64_t> mLeft{0};
  std::vector<T*> mKept;  // old snapshots a read may still hold: never touched again, freed with this
};

}  // namespace tb::core
