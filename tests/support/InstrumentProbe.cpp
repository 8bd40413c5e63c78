/*
 * Questions a test instrument through audio unit properties in the global scope. The render and
 * reset counts share one getter, while the message log is fetched in two steps, first its size and
 * then its contents. Registration has to come before a test looks for the in-process instrument.
 */
#include "support/InstrumentProbe.h"

#include <gtest/gtest.h>

#include "toolbox/Components.h"
#include "toolbox/testing/TestingAudio.h"

namespace testsupport {

namespace {

// A failed query gives 0, which a caller cannot tell from a true count of 0.
UInt32 Counter(AudioUnit instrument, AudioUnitPropertyID id) {
  UInt32 value = 0, size = sizeof value;
  if (AudioUnitGetProperty(instrument, id, kAudioUnitScope_Global, 0, &value, &size) != noErr) return 0;
  return value;
}

}  // namespace

void RegisterTestInstrument() {
  // A static's initialiser runs once even when threads race; the comma turns the call into a value
  // to store.
  static const bool registered = (TBRegisterComponentList(testinstrument::InProcessList()), true);
  (void)registered;
}

std::vector<ReceivedMessage> ReceivedMessages(AudioUnit instrument) {
  UInt32 size = 0;
  Boolean writable = false;
  std::vector<ReceivedMessage> log;
  if (AudioUnitGetPropertyInfo(instrument, kTestInstrumentProperty_Messages, kAudioUnitScope_Global, 0, &size,
                               &writable) != noErr) {
    ADD_FAILURE() << "not a test instrument";
    return log;
  }
  // What arrives meanwhile waits for the next call: the instance hands over what fits.
  log.resize(size / sizeof(ReceivedMessage));
  if (log.empty()) return log;
  // Goes in as the room in the log and comes back as the bytes filled, so the last resize drops
  // unused entries.
  size = static_cast<UInt32>(log.size() * sizeof(ReceivedMessage));
  EXPECT_EQ(
      AudioUnitGetProperty(instrument, kTestInstrumentProperty_Messages, kAudioUnitScope_Global, 0, log.data(), &size),
      noErr);
  log.resize(size / sizeof(ReceivedMessage));
  return log;
}

void ClearReceivedMessages(AudioUnit instrument) {
  const UInt32 any = 0;
  EXPECT_EQ(
      AudioUnitSetProperty(instrument, kTestInstrumentProperty_Clear, kAudioUnitScope_Global, 0, &any, sizeof any),
      noErr);
}

UInt32 RenderCount(AudioUnit instrument) { return Counter(instrument, kTestInstrumentProperty_RenderCount); }
UInt32 ResetCount(AudioUnit instrument) { return Counter(instrument, kTestInstrumentProperty_ResetCount); }

}  // namespace testsupport
