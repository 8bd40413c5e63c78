// The hand-over of a snapshot to a real-time reader: a read never holds a snapshot that has been
// freed, never goes back to an older one, and a writer that cannot prove a snapshot unused keeps
// it instead of freeing it. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/PublishedSnapshot.h"

namespace {

using tb::core::PublishedSnapshot;
using tb::core::PublishResult;
using tb::core::SnapshotWait;

constexpr int kSnapshots = 3000;

// Kept outside the snapshots, so that a read can ask whether the one it holds was freed without
// touching freed memory. Relaxed on purpose: the flags must not add an ordering of their own.
std::array<std::atomic<int>, kSnapshots + 1> gDestroyed{};

struct Snapshot {
  explicit Snapshot(int n = 0) : serial(n) { values.fill(n); }
  ~Snapshot() { gDestroyed[serial].fetch_add(1, std::memory_order_relaxed); }
  int serial;
  std::array<int, 64> values;  // plain memory a read goes through, as a render reads its plan
};

void ResetDestroyed() {
  for (auto& d : gDestroyed) d.store(0, std::memory_order_relaxed);
}

constexpr SnapshotWait kPatient{std::chrono::microseconds(1), std::chrono::seconds(20)};
constexpr SnapshotWait kBrief{std::chrono::microseconds(100), std::chrono::milliseconds(2)};

TEST(PublishedSnapshotTest, AReaderNeverHoldsAFreedOrOlderSnapshot) {
  ResetDestroyed();
  {
    PublishedSnapshot<Snapshot> published(std::make_unique<Snapshot>(0));
    std::atomic<bool> stop{false};
    std::atomic<int> freedWhileHeld{0}, wentBack{0}, torn{0};
    std::atomic<uint64_t> reads{0};
    std::thread reader([&] {
      int last = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const PublishedSnapshot<Snapshot>::Read read(published);
        const int serial = read->serial;
        if (serial < last) wentBack.fetch_add(1, std::memory_order_relaxed);
        last = serial;
        // Hold it a while, as a render does, then ask whether it was freed meanwhile.
        for (int pass = 0; pass < 8; ++pass)
          for (int v : read->values)
            if (v != serial) torn.fetch_add(1, std::memory_order_relaxed);
        if (gDestroyed[serial].load(std::memory_order_relaxed) != 0)
          freedWhileHeld.fetch_add(1, std::memory_order_relaxed);
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
    for (int n = 1; n <= kSnapshots; ++n) {
      // Publish only while the reader is reading, so that each hand-over meets reads in flight.
      const uint64_t before = reads.load(std::memory_order_relaxed);
      while (reads.load(std::memory_order_relaxed) == before) std::this_thread::yield();
      published.Publish(std::make_unique<Snapshot>(n), kPatient);
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(freedWhileHeld.load(), 0);
    EXPECT_EQ(wentBack.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    const PublishedSnapshot<Snapshot>::Read last(published);
    EXPECT_EQ(last->serial, kSnapshots);
  }
  // Every snapshot freed once: none leaked, none freed twice, whether freed at once or kept.
  for (int n = 0; n <= kSnapshots; ++n) EXPECT_EQ(gDestroyed[n].load(), 1) << "snapshot " << n;
}

// A writer that gives up waiting, either because it is told the readers have stopped or because
// a read outlasts the wait, keeps the old snapshot alive; it is freed with the publisher.
TEST(PublishedSnapshotTest, AnOldSnapshotAReadMayHoldIsKeptNotFreed) {
  struct Case {
    const char* what;
    bool readersMayRun;
    PublishResult expected;
  };
  for (const Case& c : {Case{"the readers have stopped", false, PublishResult::kReadersStopped},
                        Case{"a read outlasts the wait", true, PublishResult::kTimedOut}}) {
    SCOPED_TRACE(c.what);
    ResetDestroyed();
    {
      PublishedSnapshot<Snapshot> published(std::make_unique<Snapshot>(1));
      std::atomic<bool> holding{false}, release{false};
      std::thread reader([&] {
        const PublishedSnapshot<Snapshot>::Read read(published);
        holding.store(true);
        while (!release.load()) std::this_thread::yield();
        EXPECT_EQ(read->serial, 1);  // still readable after the writer has given up
      });
      while (!holding.load()) std::this_thread::yield();
      const PublishResult result =
          published.Publish(std::make_unique<Snapshot>(2), kBrief, [&] { return c.readersMayRun; });
      EXPECT_EQ(result, c.expected);
      EXPECT_EQ(gDestroyed[1].load(), 0);
      release.store(true);
      reader.join();
      const PublishedSnapshot<Snapshot>::Read read(published);
      EXPECT_EQ(read->serial, 2);
    }
    EXPECT_EQ(gDestroyed[1].load(), 1);
    EXPECT_EQ(gDestroyed[2].load(), 1);
  }
}

TEST(PublishedSnapshotTest, WithNoReadInProgressTheOldSnapshotIsFreedAtOnce) {
  ResetDestroyed();
  PublishedSnapshot<Snapshot> published(std::make_unique<Snapshot>(1));
  { const PublishedSnapshot<Snapshot>::Read finished(published); }
  EXPECT_EQ(published.Publish(std::make_unique<Snapshot>(2), kBrief), PublishResult::kOldFreed);
  EXPECT_EQ(gDestroyed[1].load(), 1);
  published.ReplaceUnread(std::make_unique<Snapshot>(3));
  EXPECT_EQ(gDestroyed[2].load(), 1);
  const PublishedSnapshot<Snapshot>::Read read(published);
  EXPECT_EQ(read->serial, 3);
}

}  // namespace
