// The library's entry point: the instrument and its editor view.
#include "PolysynthUnit.h"
#include "PolysynthView.h"

namespace {

const KvComponentEntry kEntries[] = {polysynth::PolysynthUnit::kEntry, polysynth::PolysynthView::kEntry};
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 2, kEntries};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KvComponentList* KorvaniComponentList(uint32_t hostAbiVersion) {
  return hostAbiVersion == KORVANI_COMPONENT_ABI_VERSION ? &kList : nullptr;
}
