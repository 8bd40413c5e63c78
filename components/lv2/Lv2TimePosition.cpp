/*
 * Sends a plug-in the transport's position as an atom event, in cycles where it differs from what
 * the last cycle led to. Write reads the transport, News compares it with the last cycle, Forge
 * builds the object in mEvent, and the event is then appended to the atom input. Write has to be
 * called every cycle with that cycle's length, since the next comparison starts from mLast and
 * mLastFrames.
 */
#include "Lv2TimePosition.h"

#include <lv2/atom/util.h>
#include <lv2/time/time.h>

#include <cmath>
#include <cstring>

#include "UridMap.h"

namespace lv2bridge {

namespace {

LV2_URID Map(const char* uri) { return UridMap::Instance().Map(uri); }

}  // namespace

Lv2TimePosition::Lv2TimePosition()
    : mPosition(Map(LV2_TIME__Position)),
      mFrame(Map(LV2_TIME__frame)),
      mSpeed(Map(LV2_TIME__speed)),
      mBpm(Map(LV2_TIME__beatsPerMinute)),
      mBar(Map(LV2_TIME__bar)),
      mBarBeat(Map(LV2_TIME__barBeat)),
      mBeatsPerBar(Map(LV2_TIME__beatsPerBar)),
      mBeatUnit(Map(LV2_TIME__beatUnit)) {
  LV2_URID_Map* map = UridMap::Instance().mapFeature();
  lv2_atom_forge_init(&mForge, map);
}

// Started or stopped, a tempo or metre of its own, or a frame other than where the last cycle
// ended (a locate, or the transport's frame moving while stopped).
bool Lv2TimePosition::News(const TBTransportPosition& now) const {
  if (!mSent) return true;
  if (now.rolling != mLast.rolling || now.hasBarBeat != mLast.hasBarBeat) return true;
  if (now.beatsPerMinute != mLast.beatsPerMinute || now.beatsPerBar != mLast.beatsPerBar ||
      now.beatType != mLast.beatType)
    return true;
  // Rolling from frame 1000 in a cycle of 256 frames makes 1256 the expected frame; stopped, it
  // stays 1000.
  const uint32_t expected = mLast.frame + (mLast.rolling ? mLastFrames : 0);
  return now.frame != expected;
}

bool Lv2TimePosition::Forge(const TBTransportPosition& now) {
  constexpr size_t kTimeBytes = sizeof(int64_t);
  // The first eight bytes are left for the event's frame time. The full object takes 16 bytes plus
  // seven properties of 24, 184 in all, and so fits the remaining 248.
  lv2_atom_forge_set_buffer(&mForge, mEvent.data() + kTimeBytes, mEvent.size() - kTimeBytes);
  LV2_Atom_Forge_Frame frame;
  bool ok = lv2_atom_forge_object(&mForge, &frame, 0, mPosition) != 0;
  ok = ok && lv2_atom_forge_key(&mForge, mFrame) && lv2_atom_forge_long(&mForge, now.frame);
  ok = ok && lv2_atom_forge_key(&mForge, mSpeed) && lv2_atom_forge_float(&mForge, now.rolling ? 1.0f : 0.0f);
  if (now.hasBarBeat) {
    // The transport counts bars and beats from one, LV2 from zero: beat 3 at tick 0 gives 2.
    const double beat = (now.beat - 1) + (now.ticksPerBeat > 0 ? now.tick / now.ticksPerBeat : 0.0);
    ok = ok && lv2_atom_forge_key(&mForge, mBpm) &&
         lv2_atom_forge_float(&mForge, static_cast<float>(now.beatsPerMinute));
    ok = ok && lv2_atom_forge_key(&mForge, mBar) && lv2_atom_forge_long(&mForge, now.bar - 1);
    ok = ok && lv2_atom_forge_key(&mForge, mBarBeat) && lv2_atom_forge_float(&mForge, static_cast<float>(beat));
    ok = ok && lv2_atom_forge_key(&mForge, mBeatsPerBar) && lv2_atom_forge_float(&mForge, now.beatsPerBar);
    ok = ok && lv2_atom_forge_key(&mForge, mBeatUnit) &&
         lv2_atom_forge_int(&mForge, static_cast<int32_t>(std::lround(now.beatType)));
  }
  if (!ok) return false;
  lv2_atom_forge_pop(&mForge, &frame);
  const int64_t at = 0;
  std::memcpy(mEvent.data(), &at, kTimeBytes);
  return true;
}

void Lv2TimePosition::Write(AtomBuffer& input, uint32_t frames) {
  TBTransportPosition now{};
  if (!TBTransportGetPosition(&now)) {
    mSent = false;
    return;
  }
  const bool news = News(now);
  // Updated even when nothing is sent, or the next cycle's expected frame would be out of date.
  mLast = now;
  mLastFrames = frames;
  if (!news || !Forge(now)) return;
  mSent = true;
  // The capacity counts the body alone, as the sequence's own size does, so the atom header is
  // taken off. The event goes to the end with frame time 0, so Write must come before events at
  // later frames are added.
  lv2_atom_sequence_append_event(reinterpret_cast<LV2_Atom_Sequence*>(input.atom()),
                                 input.capacity() - static_cast<uint32_t>(sizeof(LV2_Atom)),
                                 reinterpret_cast<const LV2_Atom_Event*>(mEvent.data()));
}

}  // namespace lv2bridge
