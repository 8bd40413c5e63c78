// Component libraries for the discovery tests, one per KWV_LIBRARY value: two instruments of the
// host's identity, and libraries that register nonsense in the ways a broken plug-in can.
#include <cstdlib>

#include "support/TestInstrument.h"

using namespace testsupport::testinstrument;

namespace {

// The instance of Test Instrument B names the generic view as its own.
[[maybe_unused]] const ComponentDescription kGenericView{'auvw', 'gnrc', 'appl', 0, 0};
[[maybe_unused]] void* OpenWithView(ComponentInstance) { return OpenWithViews(&kGenericView, sizeof kGenericView); }

#if KWV_LIBRARY == 1 || KWV_LIBRARY == 2
#if KWV_LIBRARY == 1
const KvComponentEntry kEntries[] = {
    {'aumu', 'Kwvp', 'Kwv0', 1, "Test Instrument A", kKvAudioUnitInterface, &kInterface, &Open, &Close},
    {'aumu', 'Kwvx', 'Kwv0', 0, "Test Instrument A2", kKvAudioUnitInterface, &kInterface, &Open, &Close},
};
#else
const KvComponentEntry kEntries[] = {
    {'aumu', 'Kwvp', 'Kwv0', 2, "Test Instrument B", kKvAudioUnitInterface, &kInterface, &OpenWithView, &Close},
};
#endif
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, sizeof kEntries / sizeof kEntries[0], kEntries};
#elif KWV_LIBRARY == 3   // wrong ABI version
const KvComponentEntry kEntries[] = {
    {'aumu', 'Kwvp', 'Kwv0', 0, "Wrong ABI", kKvAudioUnitInterface, &kInterface, &Open, &Close},
};
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION + 98, 1, kEntries};
#elif KWV_LIBRARY == 4   // no open function
const KvComponentEntry kEntries[] = {
    {'aumu', 'Kwvp', 'Kwv0', 0, "No Open", kKvAudioUnitInterface, &kInterface, nullptr, &Close},
};
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 1, kEntries};
#elif KWV_LIBRARY == 5   // an absurd count over a null table
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 0x7FFFFFFF, nullptr};
#elif KWV_LIBRARY == 6   // an interface record shorter than the host's
const KvAudioUnitInterface kShort = {8,       0,       nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr};
const KvComponentEntry kEntries[] = {
    {'aumu', 'Kwvp', 'Kwv0', 0, "Short", kKvAudioUnitInterface, &kShort, &Open, &Close},
};
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 1, kEntries};
#elif KWV_LIBRARY == 7   // type 0
const KvComponentEntry kEntries[] = {
    {0, 'Kwvp', 'Kwv0', 0, "Typeless", kKvAudioUnitInterface, &kInterface, &Open, &Close},
};
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 1, kEntries};
#elif KWV_LIBRARY == 10  // built for ABI version 1: it serves that version only, as libraries then did
const KvComponentEntry kEntries[] = {
    {'aumu', 'Kwvp', 'Kwv0', 0, "Version 1", kKvAudioUnitInterface, &kInterface, &Open, &Close},
};
const KvComponentList kList = {1, 1, kEntries};
#elif KWV_LIBRARY == 8   // an effect, loaded after the broken ones in the same folder
const KvComponentEntry kEntries[] = {
    {'aufx', 'Kwfx', 'Kwv0', 0, "Test Effect", kKvAudioUnitInterface, &kInterface, &Open, &Close},
};
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 1, kEntries};
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) const KvComponentList* KorvaniComponentList(
    [[maybe_unused]] uint32_t hostAbiVersion) {
#if KWV_LIBRARY == 9  // returns nothing
  return nullptr;
#elif KWV_LIBRARY == 11  // ends the program as it is listed
  std::abort();
#elif KWV_LIBRARY == 10
  return hostAbiVersion == 1 ? &kList : nullptr;
#else
  return &kList;
#endif
}
