/*
 * Carries atoms to and from the render. Towards the plug-in there is a single slot, mMessage,
 * guarded by mMessageReady: SendAtom fills it and sets the flag, and Message shows it to the
 * reader. In the other direction Keep writes records of port, size and atom into the ring
 * mOutputs, and TakeAtomOutput reads them back in order.
 */
#include "Lv2UiExchange.h"

#include <lv2/atom/forge.h>
#include <lv2/patch/patch.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "Lv2Worker.h"
#include "UridMap.h"
#include "toolbox/AudioUnit.h"

namespace lv2bridge {

Lv2UiExchange::Lv2UiExchange(bool takesMessages, uint32_t largestOutput)
    : mTakesMessages(takesMessages),
      mMessage((sizeof(LV2_Atom_Event::time) + Lv2Worker::kMaxMessage + 7) / 8),
      mScratch(2 * sizeof(uint32_t) + largestOutput) {}

OSStatus Lv2UiExchange::SendAtom(const void* atom, uint32_t size) {
  if (!mTakesMessages) return kAudioUnitErr_InvalidProperty;
  // size may exceed what the atom's own header declares but not fall short of it: a body of 20
  // bytes needs at least 28.
  if (!atom || size < sizeof(LV2_Atom) || size > Lv2Worker::kMaxMessage ||
      sizeof(LV2_Atom) + static_cast<const LV2_Atom*>(atom)->size > size)
    return kAudioUnitErr_InvalidPropertyValue;
  // The render takes the message it was handed before this one is written.
  for (int i = 0; i < 2000 && mMessageReady.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The slot is still taken after about two seconds of waiting, so the new message is refused
  // rather than written over the earlier one.
  if (mMessageReady.load()) return kAudioUnitErr_CannotDoInCurrentContext;
  auto* event = reinterpret_cast<LV2_Atom_Event*>(mMessage.data());
  event->time.frames = 0;
  std::memcpy(&event->body, atom, size);
  // The release store pairs with the acquire load in Message, so a reader that sees the flag also
  // sees the whole event.
  mMessageReady.store(true, std::memory_order_release);
  return noErr;
}

OSStatus Lv2UiExchange::SendPatchSet(const std::string& parameter, const std::string& path) {
  UridMap& map = UridMap::Instance();
  LV2_Atom_Forge forge;
  std::vector<uint8_t> message(Lv2Worker::kMaxMessage);
  lv2_atom_forge_init(&forge, map.mapFeature());
  lv2_atom_forge_set_buffer(&forge, message.data(), message.size());
  LV2_Atom_Forge_Frame frame;
  LV2_Atom_Forge_Ref object = lv2_atom_forge_object(&forge, &frame, 0, map.Map(LV2_PATCH__Set));
  lv2_atom_forge_key(&forge, map.Map(LV2_PATCH__property));
  lv2_atom_forge_urid(&forge, map.Map(parameter.c_str()));
  lv2_atom_forge_key(&forge, map.Map(LV2_PATCH__value));
  LV2_Atom_Forge_Ref last = lv2_atom_forge_path(&forge, path.c_str(), static_cast<uint32_t>(path.size()));
  lv2_atom_forge_pop(&forge, &frame);
  // The forge returns 0 when something does not fit, so a path too long for kMaxMessage is refused
  // here, before SendAtom.
  if (!object || !last) return kAudioUnitErr_InvalidPropertyValue;
  const auto* atom = reinterpret_cast<const LV2_Atom*>(message.data());
  return SendAtom(atom, sizeof(LV2_Atom) + atom->size);
}

void Lv2UiExchange::ListenToAtomOutputs(bool listen) {
  mListening.store(listen, std::memory_order_relaxed);
  if (!listen) {
    // What is left stays in the ring for the next listener only if it is taken now: drop it.
    std::vector<uint8_t> atom;
    uint32_t port = 0;
    while (TakeAtomOutput(&port, &atom)) {
    }
  }
}

bool Lv2UiExchange::TakeAtomOutput(uint32_t* port, std::vector<uint8_t>* atom) {
  uint32_t header[2];
  // Keep pushes a record in one piece, so once a header is there its atom is too.
  if (mOutputs.read_available() < sizeof header) return false;
  mOutputs.pop(reinterpret_cast<uint8_t*>(header), sizeof header);
  atom->resize(header[1]);
  mOutputs.pop(atom->data(), header[1]);
  *port = header[0];
  return true;
}

const LV2_Atom_Event* Lv2UiExchange::Message() const {
  if (!mMessageReady.load(std::memory_order_acquire)) return nullptr;
  return reinterpret_cast<const LV2_Atom_Event*>(mMessage.data());
}

void Lv2UiExchange::Keep(uint32_t port, const LV2_Atom* event) {
  const uint32_t size = static_cast<uint32_t>(sizeof(LV2_Atom)) + event->size;
  const uint32_t header[2] = {port, size};
  const size_t total = sizeof header + size;
  // A record that does not fit is dropped whole and counted, so the ring never holds part of one.
  // A 20-byte body needs 8 + 28 = 36 bytes.
  if (mOutputs.write_available() < total) {
    mDropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Joined in mScratch first for a single push. The event with its atom header must be no larger
  // than the largestOutput given to the constructor, which sized this buffer.
  std::memcpy(mScratch.data(), header, sizeof header);
  std::memcpy(mScratch.data() + sizeof header, event, size);
  mOutputs.push(mScratch.data(), total);
}

}  // namespace lv2bridge
