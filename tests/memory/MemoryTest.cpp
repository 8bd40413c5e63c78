// Pointer blocks: their sizes, in-place resizing, impossible sizes, and MemError per thread.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

#include "toolbox/Memory.h"

namespace {

TEST(PointerBlocksTest, KnowTheirSize) {
  Ptr block = NewPtr(100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetPtrSize(block), 100);
  // Filling all 100 bytes checks that the reported size is really usable, not just a number that
  // was stored.
  std::memset(block, 0xAB, 100);
  DisposePtr(block);

  // A size of zero gives a real, distinct pointer that is disposed like any other; null is kept
  // for failure.
  Ptr empty = NewPtr(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GetPtrSize(empty), 0);
  DisposePtr(empty);
  DisposePtr(nullptr);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetPtrSize(nullptr), 0);
}

TEST(PointerBlocksTest, ClearBlocksAreZero) {
  Ptr block = NewPtrClear(4096);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
  DisposePtr(block);
}

TEST(PointerBlocksTest, SetPtrSizeWorksInPlace) {
  Ptr block = NewPtr(16);
  for (int i = 0; i < 16; ++i) block[i] = static_cast<char>(i);
  SetPtrSize(block, 8);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetPtrSize(block), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], i);

  SetPtrSize(block, 16);  // back into room it had
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetPtrSize(block), 16);

  SetPtrSize(block, 1 << 20);  // a block never moves, so it cannot grow past its room
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_EQ(GetPtrSize(block), 16);
  // The refused growth left the size at 16, and a negative size gets paramErr rather than
  // memFullErr.
  SetPtrSize(block, -1);
  EXPECT_EQ(MemError(), paramErr);
  DisposePtr(block);
}

TEST(PointerBlocksTest, ImpossibleSizesFail) {
  EXPECT_EQ(NewPtr(-1), nullptr);
  EXPECT_EQ(MemError(), paramErr);
  // LONG_MAX is positive, so it is a valid argument that no memory can satisfy, hence the other
  // error code.
  EXPECT_EQ(NewPtr(LONG_MAX), nullptr);
  EXPECT_EQ(MemError(), memFullErr);
}

TEST(PointerBlocksTest, MemErrorBelongsToTheCallingThread) {
  EXPECT_EQ(NewPtr(-1), nullptr);
  // Starting at -1 makes the later noErr proof that the thread stored its own result, while this
  // thread's paramErr survives the other's successful calls.
  OSErr other = -1;
  std::thread([&other] {
    DisposePtr(NewPtr(8));
    other = MemError();
  }).join();
  EXPECT_EQ(other, noErr);
  EXPECT_EQ(MemError(), paramErr);
}

}  // namespace
