// What a test asks of the test instrument through the toolbox: the in-process instrument, the
// messages an instance got, how often it rendered and was reset.
#pragma once

#include <vector>

#include "support/TestInstrument.h"
#include "toolbox/AudioUnit.h"

namespace testsupport {

// Makes the in-process test instrument (kTestInstrument) findable; once per process.
void RegisterTestInstrument();

// The messages the instance got so far, in the order it got them (a failure of the test for a
// unit that is no test instrument).
std::vector<ReceivedMessage> ReceivedMessages(AudioUnit instrument);
// Forgets the messages the instance got.
void ClearReceivedMessages(AudioUnit instrument);
UInt32 RenderCount(AudioUnit instrument);
UInt32 ResetCount(AudioUnit instrument);

}  // namespace testsupport
