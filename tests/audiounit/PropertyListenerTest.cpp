// Property listeners: a unit's report of a changed property reaches the listeners on the main
// thread, at once from the main thread and through the event loop from any other, allocating
// nothing on the reporting thread; removed listeners and closed units are let go safely.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/AllocationCounter.h"
#include "support/InstrumentProbe.h"
#include "support/WaitFor.h"
#include "toolbox/testing/TestingUI.h"

namespace {

// Registers a listener on a test instrument's unit, reports property changes from the main thread
// or from a second one, and checks what was heard, on which thread and how often. Each call of the
// listener adds one entry to the vector it was registered with. Reports from the second thread
// wait until the main thread runs TBProcessEvents, so a test decides when they arrive. The second
// thread is joined before the results are looked at, which is why the vector needs no lock.
struct Heard {
  AudioUnit unit;
  AudioUnitPropertyID id;
  AudioUnitElement element;
  std::thread::id thread;
};

// The refCon is the vector to fill, so two listeners can be told apart by their vectors. The scope
// is not kept.
void Listen(void* refCon, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement element) {
  static_cast<std::vector<Heard>*>(refCon)->push_back({unit, id, element, std::this_thread::get_id()});
}

class PropertyListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::RegisterTestInstrument();
    ComponentDescription d = testsupport::kTestInstrument;
    ASSERT_EQ(OpenAComponent(FindNextComponent(nullptr, &d), &unit), noErr);
  }
  void TearDown() override {
    // Null when a test has closed the unit itself.
    if (unit) CloseComponent(unit);
  }
  AudioUnit unit = nullptr;
  std::vector<Heard> heard;
};

TEST_F(PropertyListenerTest, AReportOnTheMainThreadIsHeardAtOnceByTheListenersOfThatProperty) {
  std::vector<Heard> other;
  ASSERT_EQ(AudioUnitAddPropertyListener(unit, kAudioUnitProperty_PresentPreset, Listen, &heard), noErr);
  ASSERT_EQ(AudioUnitAddPropertyListener(unit, kAudioUnitProperty_ClassInfo, Listen, &other), noErr);
  ASSERT_EQ(TBAudioUnitPropertyChanged(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0), noErr);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].unit, unit);
  EXPECT_EQ(heard[0].id, static_cast<AudioUnitPropertyID>(kAudioUnitProperty_PresentPreset));
  EXPECT_EQ(heard[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(other.empty()) << "a listener of another property";
}

TEST_F(PropertyListenerTest, AReportFromAnotherThreadIsHeardOnTheMainThreadAndAllocatesNothingThere) {
  ASSERT_EQ(AudioUnitAddPropertyListener(unit, kAudioUnitProperty_PresentPreset, Listen, &heard), noErr);
  // Both start at values the checks below refuse, so a thread that did not get that far cannot
  // pass.
  long allocations = -1;
  OSStatus status = -1;
  std::thread audio([&] {
    testsupport::AllocationCounter::Reset();
    testsupport::AllocationCounter::WatchThisThread();
    // Element 3, unlike the 0 used elsewhere, shows that the element travels with the report.
    status = TBAudioUnitPropertyChanged(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 3);
    // Read right after the report, so the count covers that one call.
    allocations = testsupport::AllocationCounter::Count();
    testsupport::AllocationCounter::WatchThisThread(false);
  });
  // After the join the report has been made, yet no events have run on the main thread, so nothing
  // may have been heard.
  audio.join();
  EXPECT_EQ(status, noErr);
  EXPECT_EQ(allocations, 0);
  EXPECT_TRUE(heard.empty()) << "not called on the reporting thread";
  ASSERT_TRUE(testsupport::WaitFor(
      [&] {
        // The waiting thread has to run the events itself, or the report would never arrive.
        TBProcessEvents(5);
        return !heard.empty();
      },
      5));
  EXPECT_EQ(heard[0].element, 3u);
  EXPECT_EQ(heard[0].thread, std::this_thread::get_id());
}

TEST_F(PropertyListenerTest, ReportsThatWaitTogetherAreHeardOnce) {
  ASSERT_EQ(AudioUnitAddPropertyListener(unit, kAudioUnitProperty_PresentPreset, Listen, &heard), noErr);
  std::thread audio([&] {
    for (int i = 0; i < 10; ++i)
      TBAudioUnitPropertyChanged(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0);
  });
  // All ten reports, alike in unit, property, scope and element, are waiting before the first
  // event is processed.
  audio.join();
  TBProcessEvents(100);
  EXPECT_EQ(heard.size(), 1u);
}

TEST_F(PropertyListenerTest, ARemovedListenerAndAClosedUnitHearNothing) {
  ASSERT_EQ(AudioUnitAddPropertyListener(unit, kAudioUnitProperty_PresentPreset, Listen, &heard), noErr);
  ASSERT_EQ(AudioUnitRemovePropertyListenerWithUserData(unit, kAudioUnitProperty_PresentPreset, Listen, &heard), noErr);
  // The first call took the listener out, so a second finds no match and says so.
  EXPECT_EQ(AudioUnitRemovePropertyListenerWithUserData(unit, kAudioUnitProperty_PresentPreset, Listen, &heard),
            kAudioUnitErr_InvalidPropertyValue);
  EXPECT_EQ(TBAudioUnitPropertyChanged(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0), noErr);
  EXPECT_TRUE(heard.empty());

  // A report posted just before its unit closes is dropped, not delivered to a closed unit.
  ASSERT_EQ(AudioUnitAddPropertyListener(unit, kAudioUnitProperty_PresentPreset, Listen, &heard), noErr);
  std::thread audio(
      [&] { TBAudioUnitPropertyChanged(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0); });
  audio.join();
  // Keeps the old reference, to check that calls with it are refused with an error.
  AudioUnit closed = unit;
  ASSERT_EQ(CloseComponent(unit), noErr);
  // Keeps TearDown from closing the unit a second time.
  unit = nullptr;
  TBProcessEvents(100);
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(TBAudioUnitPropertyChanged(closed, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0),
            badComponentInstance);
  EXPECT_EQ(AudioUnitAddPropertyListener(closed, kAudioUnitProperty_PresentPreset, Listen, &heard),
            badComponentInstance);
}

}  // namespace
