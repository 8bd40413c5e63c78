// An LV2 instrument for the tests, in a bundle the tests write: it plays silence and writes every
// event of its MIDI input, at its frame, on its notify output, as a plug-in tells its UI of what
// changed. So the bridge's handing of atom outputs to a UI can be watched.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstdlib>
#include <cstring>

// The host's URID map as the last instance got it, for a test to read what was echoed.
extern "C" {
__attribute__((visibility("default"))) const LV2_URID_Map* korvani_echo_map = nullptr;
}

namespace {

struct Echo {
  const LV2_Atom_Sequence* in = nullptr;
  LV2_Atom_Sequence* notify = nullptr;
  float* out = nullptr;
  LV2_URID sequence = 0;
};

LV2_Handle Instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const* features) {
  const LV2_URID_Map* map = nullptr;
  for (int i = 0; features && features[i]; ++i)
    if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>(features[i]->data);
  if (!map) return nullptr;
  korvani_echo_map = map;
  auto* echo = new Echo;
  echo->sequence = map->map(map->handle, LV2_ATOM__Sequence);
  return echo;
}

void Connect(LV2_Handle handle, uint32_t port, void* data) {
  auto* echo = static_cast<Echo*>(handle);
  if (port == 0) echo->in = static_cast<const LV2_Atom_Sequence*>(data);
  if (port == 1) echo->notify = static_cast<LV2_Atom_Sequence*>(data);
  if (port == 2) echo->out = static_cast<float*>(data);
}

void Run(LV2_Handle handle, uint32_t frames) {
  auto* echo = static_cast<Echo*>(handle);
  std::memset(echo->out, 0, frames * sizeof(float));
  const uint32_t capacity = echo->notify->atom.size;  // the host's chunk: the room it gives
  lv2_atom_sequence_clear(echo->notify);
  echo->notify->atom.type = echo->sequence;
  LV2_ATOM_SEQUENCE_FOREACH(echo->in, event)
  if (!lv2_atom_sequence_append_event(echo->notify, capacity, event)) break;
}

void Cleanup(LV2_Handle handle) { delete static_cast<Echo*>(handle); }

const LV2_Descriptor kDescriptor = {
    "urn:korvani:test:echo", Instantiate, Connect, nullptr, Run, nullptr, Cleanup, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
