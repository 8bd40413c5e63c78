// Tempo for a plug-in: JACK transport's position as a time:Position object (frame, speed, bpm,
// bar, beat in the bar, beats per bar, beat unit) onto the atom input that takes it, in the
// cycles where it changed (started, stopped, moved, a new tempo or metre), at the cycle's first
// frame. Render thread, except the constructor.
#pragma once

#include <lv2/atom/forge.h>

#include <array>
#include <cstdint>

#include "Lv2RenderState.h"
#include "toolbox/Transport.h"

namespace lv2bridge {

class Lv2TimePosition {
 public:
  Lv2TimePosition();

  // The cycle's position onto `input` when it is news; nothing without a JACK transport.
  void Write(AtomBuffer& input, uint32_t frames);

 private:
  bool News(const TBTransportPosition& now) const;
  // The object, forged into mEvent after its frame time; false when it did not fit.
  bool Forge(const TBTransportPosition& now);

  LV2_Atom_Forge mForge;
  LV2_URID mPosition, mFrame, mSpeed, mBpm, mBar, mBarBeat, mBeatsPerBar, mBeatUnit;
  bool mSent = false;
  TBTransportPosition mLast{};
  uint32_t mLastFrames = 0;
  // An atom event: its frame time, then the object.
  alignas(8) std::array<uint8_t, 256> mEvent{};
};

}  // namespace lv2bridge
