/*
 * Saves and restores a plug-in through the LV2 state interface and applies its presets through
 * lilv. With an instance attached, SaveState collects the requested control values and lets the
 * plug-in add properties through Store, while ApplyRestore runs the reverse path through Retrieve.
 * Detach turns the live state into mPendingState, which Attach hands to RestoreState for the next
 * instance; a state given without an instance waits in the same place. Presets are loaded on first
 * use, and a preset's number is its index in mPresets.
 */
#include "Lv2StateKeeper.h"

#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "CapturedStderr.h"
#include "UridMap.h"
#include "toolbox/AudioUnit.h"

namespace lv2bridge {
namespace {

LV2_URID Map(const char* uri) { return UridMap::Instance().Map(uri); }

// The store callback of LV2 state: one property into the state content.
LV2_State_Status Store(LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                       uint32_t flags) {
  auto* content = static_cast<StateContent*>(h);
  const char* keyUri = UridMap::Instance().Unmap(key);
  const char* typeUri = UridMap::Instance().Unmap(type);
  if (!keyUri || !typeUri) return LV2_STATE_ERR_UNKNOWN;
  if (!Storable(typeUri, value, size, flags)) return LV2_STATE_ERR_BAD_FLAGS;
  StateProperty p{typeUri, {}, flags};
  if (std::string(typeUri) == LV2_ATOM__URID) {
    // Stored as the URI it stands for: IDs differ between runs.
    uint32_t id;
    if (size != sizeof id) return LV2_STATE_ERR_BAD_TYPE;
    std::memcpy(&id, value, sizeof id);
    const char* uri = UridMap::Instance().Unmap(id);
    if (!uri) return LV2_STATE_ERR_UNKNOWN;
    // The + 1 keeps the terminator, as a stored URI is later read as a C string.
    p.value.assign(uri, uri + std::strlen(uri) + 1);
  } else {
    // Copied, because the plug-in may free or reuse its value once this callback returns.
    p.value.assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + size);
  }
  content->properties[keyUri] = std::move(p);
  return LV2_STATE_SUCCESS;
}

struct RetrieveContext {
  const StateReader* reader;
  std::deque<StateProperty> kept;  // deque: what was handed out stays where it is
};

// The retrieve callback of LV2 state: one stored property in the form the plug-in takes it.
const void* Retrieve(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
  auto* c = static_cast<RetrieveContext*>(h);
  const char* keyUri = UridMap::Instance().Unmap(key);
  StateProperty p;
  if (!keyUri || !c->reader->Property(keyUri, &p)) return nullptr;
  if (p.type == LV2_ATOM__URID) {
    // The stored URI becomes this run's ID, whose four bytes replace the text.
    const LV2_URID id = Map(reinterpret_cast<const char*>(p.value.data()));
    p.value.resize(sizeof id);
    std::memcpy(p.value.data(), &id, sizeof id);
  }
  if (size) *size = p.value.size();
  if (type) *type = Map(p.type.c_str());
  if (flags) *flags = p.flags;
  // Values stay valid until restore returns (plug-ins may keep several at once).
  c->kept.push_back(std::move(p));
  // Taken from the kept element and not from p, whose bytes have been moved away.
  return c->kept.back().value.data();
}

}  // namespace

// The four arguments are held by reference and must outlive the keeper. The atom types are mapped
// once here so that ChoosePreset can compare plain IDs.
Lv2StateKeeper::Lv2StateKeeper(const Lv2Plugin& plugin, const Lv2Ports& ports, Lv2Cycle& cycle,
                               const Lv2Features& features)
    : mPlugin(plugin),
      mPorts(ports),
      mCycle(cycle),
      mFeatures(features),
      mAtomInt(Map(LV2_ATOM__Int)),
      mAtomFloat(Map(LV2_ATOM__Float)) {}

Lv2StateKeeper::~Lv2StateKeeper() {
  for (LilvNode* p : mPresets) lilv_node_free(p);
  if (mPendingState) CFRelease(mPendingState);
}

void Lv2StateKeeper::Attach(LilvInstance* instance) {
  mInstance = instance;
  mInterface =
      static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
  if (mPendingState) {
    // mInstance is already set, so RestoreState applies the state instead of parking it again. The
    // member is cleared, but its reference lives on in the local until the restore is done.
    CFPropertyListRef state = mPendingState;
    mPendingState = nullptr;
    RestoreState(state);
    CFRelease(state);
  } else if (mPreset >= 0) {
    ChoosePreset(mPreset);
  }
}

void Lv2StateKeeper::Detach() {
  // Must come before mInstance and mInterface are cleared, as SaveState asks the plug-in for its
  // properties only while both are set. A state still waiting is kept, since no instance has taken
  // it.
  if (!mPendingState) mPendingState = CopyStateDictionary(SaveState());
  mInstance = nullptr;
  mInterface = nullptr;
}

CFPropertyListRef Lv2StateKeeper::CopyState() {
  // Without an instance only the waiting state can hold the plug-in's own properties; SaveState
  // could supply no more than the ports and the preset number.
  if (!mInstance && mPendingState) return CFRetain(mPendingState);
  return CopyStateDictionary(SaveState());
}

StateContent Lv2StateKeeper::SaveState() {
  StateContent state;
  state.plugin = mPlugin.uri;
  state.preset = mPreset;
  for (const ControlInput& c : mPorts.controls()) state.ports[c.symbol] = mCycle.Requested(c.index);
  if (mInstance && mInterface && mInterface->save) {
    const LV2_Feature* features[] = {mFeatures.mapPath(), mFeatures.makePath(), mFeatures.freePath(), nullptr};
    // Store runs inside this call and fills the local state. The render need not be held out, as
    // LV2 lets save run beside run.
    mInterface->save(lilv_instance_get_handle(mInstance), Store, &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                     features);
  }
  return state;
}

void Lv2StateKeeper::ApplyRestore(const StateReader& reader) {
  for (const ControlInput& c : mPorts.controls()) {
    // A port the state does not name goes back to its default, as Port leaves value alone then.
    // Values are clamped to the port's range: with 0 to 1, a stored 1.5 is set as 1.
    float value = c.defaultValue;
    reader.Port(c.symbol, &value);
    mCycle.Set(c.index, std::clamp(value, c.minimum, c.maximum));
  }
  mPreset = reader.preset();
  if (!mInstance || !mInterface || !mInterface->restore) return;
  RetrieveContext context{&reader, {}};
  const LV2_Feature* features[] = {mFeatures.mapPath(), mFeatures.makePath(), mFeatures.freePath(),
                                   mFeatures.schedule(), nullptr};
  // Always apart from run, even for a plug-in that could restore beside it: work it schedules
  // while restoring must not meet work scheduled by run on the worker's one-writer ring.
  mCycle.Suspend();
  mInterface->restore(lilv_instance_get_handle(mInstance), Retrieve, &context, 0, features);
  mCycle.Resume();
}

OSStatus Lv2StateKeeper::RestoreState(CFTypeRef state) {
  StateReader reader;
  std::string why;
  // A refused state changes nothing, since this test comes before the pending state or a port is
  // touched.
  if (!reader.Open(state, &why) || reader.plugin() != mPlugin.uri) return kAudioUnitErr_InvalidPropertyValue;
  if (!mInstance) {
    if (mPendingState) CFRelease(mPendingState);
    mPendingState = CFRetain(state);
  }
  ApplyRestore(reader);  // before there is an instance: the ports now, the properties once instantiated
  return noErr;
}

void Lv2StateKeeper::LoadPresets() {
  if (mPresetsLoaded) return;
  // Set before the work, so a plug-in without presets is not searched again on every call.
  mPresetsLoaded = true;
  CapturedStderr lilvMessages;  // a broken preset's file, named as it is
  LilvWorld* world = Lv2World::Instance().world();
  const Lv2Nodes& n = Lv2World::Instance().nodes();
  LilvNodes* presets = lilv_plugin_get_related(mPlugin.plugin, n.preset);
  LilvNode* bankProperty = lilv_new_uri(world, LV2_PRESETS__bank);
  struct Found {
    std::string label, bank;
    LilvNode* node;
  };
  std::vector<Found> found;
  bool anyBank = false;
  LILV_FOREACH(nodes, i, presets) {
    const LilvNode* preset = lilv_nodes_get(presets, i);
    // The label and bank may stand in the preset's own file, which must be loaded before they can
    // be looked up.
    lilv_world_load_resource(world, preset);
    std::string label = Label(preset, lilv_node_as_uri(preset));
    std::string bank;
    if (LilvNode* b = lilv_world_get(world, preset, bankProperty, nullptr)) {
      bank = Label(b, lilv_node_is_uri(b) ? lilv_node_as_uri(b) : "");
      lilv_node_free(b);
    }
    anyBank = anyBank || !bank.empty();
    // The collection is freed below, so each node is duplicated; the copies end up in mPresets and
    // the destructor frees them.
    found.push_back({std::move(label), std::move(bank), lilv_node_duplicate(preset)});
  }
  lilv_nodes_free(presets);
  lilv_node_free(bankProperty);
  // By URI: the number of a preset stays what it was when its name changes in a new release.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return std::string(lilv_node_as_uri(a.node)) < lilv_node_as_uri(b.node);
  });
  for (Found& f : found) {
    mPresetNames.push_back(std::move(f.label));
    // Banks are either listed for each preset, at the same index as its name, or not at all.
    if (anyBank) mPresetBanks.push_back(std::move(f.bank));
    mPresets.push_back(f.node);
  }
}

std::string Lv2StateKeeper::Label(const LilvNode* subject, const std::string& otherwise) const {
  const Lv2Nodes& n = Lv2World::Instance().nodes();
  LilvNode* label = lilv_world_get(Lv2World::Instance().world(), subject, n.rdfsLabel, nullptr);
  std::string text = label ? lilv_node_as_string(label) : otherwise;
  lilv_node_free(label);
  return text;
}

const std::vector<std::string>& Lv2StateKeeper::presetNames() {
  LoadPresets();
  return mPresetNames;
}

const std::vector<std::string>& Lv2StateKeeper::presetBanks() {
  LoadPresets();
  return mPresetBanks;
}

OSStatus Lv2StateKeeper::ChoosePreset(int number) {
  LoadPresets();
  if (number < 0 || number >= static_cast<int>(mPresets.size())) return kAudioUnitErr_InvalidPropertyValue;
  mPreset = number;
  if (!mInstance) return noErr;
  LilvState* state = nullptr;
  {
    CapturedStderr lilvMessages;
    state = lilv_state_new_from_world(Lv2World::Instance().world(), UridMap::Instance().mapFeature(), mPresets[number]);
  }
  if (!state) return kAudioUnitErr_InvalidPropertyValue;
  // Captures nothing, so that it converts to the C function pointer lilv expects; the keeper comes
  // in through data.
  const auto setPort = [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
    auto* self = static_cast<Lv2StateKeeper*>(data);
    // Only four-byte Float and Int values are taken: an Int 3 becomes 3.0, while a Double or a
    // Bool is skipped and its control left as it is.
    if (size != sizeof(float)) return;
    float v;
    if (type == self->mAtomFloat) {
      std::memcpy(&v, value, sizeof v);
    } else if (type == self->mAtomInt) {
      int32_t i;
      std::memcpy(&i, value, sizeof i);
      v = static_cast<float>(i);
    } else {
      return;
    }
    for (const ControlInput& c : self->mPorts.controls())
      if (c.symbol == symbol) self->mCycle.Request(c.index, std::clamp(v, c.minimum, c.maximum));
  };
  // lilv maps the preset's own paths; the plug-in gets the rest.
  const LV2_Feature* features[] = {mFeatures.makePath(), mFeatures.freePath(), mFeatures.schedule(), nullptr};
  mCycle.Suspend();
  lilv_state_restore(state, mInstance, setPort, this, 0, features);
  mCycle.Resume();
  lilv_state_free(state);
  return noErr;
}

}  // namespace lv2bridge
