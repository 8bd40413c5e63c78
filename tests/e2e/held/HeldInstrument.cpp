// An instrument of the host's identity whose opening waits until the file named by
// KORVANI_TEST_HOLD_FILE exists: the program is then held in its start-up, before its window,
// for as long as a test needs to look at it.
#include <unistd.h>

#include <cstdlib>

#include "support/TestInstrument.h"

using namespace testsupport::testinstrument;

namespace {

void* OpenWhenReleased(ComponentInstance instance) {
  const char* hold = getenv("KORVANI_TEST_HOLD_FILE");
  // Never for ever: a test that fails before it lets go must not leave the program behind.
  for (int waited = 0; hold && *hold && access(hold, F_OK) != 0 && waited < 6000; ++waited) usleep(10000);
  return Open(instance);
}

const KvComponentEntry kEntries[] = {
    {'aumu', 'Kwvp', 'Kwv0', 1, "Held Test Instrument", kKvAudioUnitInterface, &kInterface, &OpenWhenReleased, &Close},
};
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 1, kEntries};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KvComponentList* KorvaniComponentList(uint32_t) {
  return &kList;
}
