// A bridged plug-in's state and presets: its state as the unit's class info (Lv2StateDictionary.h),
// kept across instances, and its pset:Presets as factory presets, ordered by URI. Restoring
// keeps the render out (Lv2Cycle::Suspend).
#pragma once

#include <lilv/lilv.h>
#include <lv2/state/state.h>

#include <string>
#include <vector>

#include "Lv2Cycle.h"
#include "Lv2Features.h"
#include "Lv2Ports.h"
#include "Lv2StateDictionary.h"
#include "Lv2World.h"

namespace lv2bridge {

class Lv2StateKeeper {
 public:
  Lv2StateKeeper(const Lv2Plugin& plugin, const Lv2Ports& ports, Lv2Cycle& cycle, const Lv2Features& features);
  ~Lv2StateKeeper();
  Lv2StateKeeper(const Lv2StateKeeper&) = delete;
  Lv2StateKeeper& operator=(const Lv2StateKeeper&) = delete;

  // Once instantiated (and activated): the state or preset set before is applied to it.
  void Attach(LilvInstance* instance);
  // Before the instance goes: its state is kept for the next one, so that nothing the user set is lost.
  void Detach();

  // The class info: the state as it is now (a new reference).
  CFPropertyListRef CopyState();
  // A state dictionary of this plug-in, applied now or, before there is an instance, the ports
  // now and the rest once instantiated.
  OSStatus RestoreState(CFTypeRef state);
  // A factory preset by number; kept for the next instance too.
  OSStatus ChoosePreset(int number);
  const std::vector<std::string>& presetNames();
  // Each preset's bank (pset:bank, by its label), "" for none; empty when no preset has one.
  const std::vector<std::string>& presetBanks();
  int preset() const { return mPreset; }

 private:
  StateContent SaveState();
  void ApplyRestore(const StateReader& reader);
  void LoadPresets();
  // The subject's rdfs:label, else otherwise.
  std::string Label(const LilvNode* subject, const std::string& otherwise) const;

  const Lv2Plugin& mPlugin;
  const Lv2Ports& mPorts;
  Lv2Cycle& mCycle;
  const Lv2Features& mFeatures;
  LilvInstance* mInstance = nullptr;
  const LV2_State_Interface* mInterface = nullptr;
  LV2_URID mAtomInt, mAtomFloat;
  CFPropertyListRef mPendingState = nullptr;  // set before the instance exists
  std::vector<LilvNode*> mPresets;
  std::vector<std::string> mPresetNames;
  std::vector<std::string> mPresetBanks;
  bool mPresetsLoaded = false;
  int mPreset = -1;
};

}  // namespace lv2bridge
