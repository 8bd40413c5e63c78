// The host features a bridged plug-in is given: the URID map, the options (rate, block lengths,
// sequence size), the worker's schedule, the log, and the state's paths, which name files of
// the unit's own folder, $XDG_DATA_HOME/korvani/lv2/<subtype><manufacturer>.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <string>
#include <vector>

#include "Lv2World.h"

namespace lv2bridge {

class Lv2Features {
 public:
  Lv2Features(const Lv2Plugin& plugin, LV2_Worker_Schedule* schedule);
  Lv2Features(const Lv2Features&) = delete;
  Lv2Features& operator=(const Lv2Features&) = delete;

  // The folder of the files this plug-in's state saves.
  std::string StateFolder() const;
  // The null-ended list for instantiate, its options set for this rate and block length.
  const LV2_Feature* const* ForInstance(float rate, UInt32 maxFrames, int32_t sequenceSize);

  const LV2_Feature* mapPath() const { return &mStore[kMapPath]; }
  const LV2_Feature* makePath() const { return &mStore[kMakePath]; }
  const LV2_Feature* freePath() const { return &mStore[kFreePath]; }
  const LV2_Feature* schedule() const { return &mStore[kSchedule]; }

 private:
  enum { kOptions = 2, kSchedule = 4, kMapPath = 6, kMakePath = 7, kFreePath = 8 };
  void BuildPaths();

  const Lv2Plugin& mPlugin;
  LV2_Log_Log mLog;
  LV2_State_Map_Path mMapPath;
  LV2_State_Make_Path mMakePath;
  LV2_State_Free_Path mFreePath;
  int32_t mMinBlock = 1, mMaxBlock = 4096, mNominalBlock = 256, mSequenceSize = 0;
  float mRate = 48000;
  std::vector<LV2_Options_Option> mOptions;
  std::vector<LV2_Feature> mStore;
  std::vector<const LV2_Feature*> mList;
};

}  // namespace lv2bridge
