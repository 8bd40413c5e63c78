// An instrument that writes silence (and says so), registered in-process: what the host-layer
// benchmarks put in the graph to measure the host alone.
#pragma once

#include <cstring>

#include "toolbox/ComponentPlugin.h"
#include "toolbox/testing/TestingAudio.h"

namespace silentunit {

inline void* Open(ComponentInstance) { return reinterpret_cast<void*>(1); }
inline void Close(void*) {}
inline OSStatus Render(void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32 frames,
                       AudioBufferList* data, const KvMIDIMessage*, UInt32) {
  for (UInt32 b = 0; b < data->mNumberBuffers; ++b) std::memset(data->mBuffers[b].mData, 0, frames * sizeof(float));
  *flags |= kAudioUnitRenderAction_OutputIsSilence;
  return noErr;
}
inline const KvAudioUnitInterface kInterface = {
    sizeof(KvAudioUnitInterface), 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &Render, nullptr};
inline const KvComponentEntry kEntries[] = {
    {'aumu', 'Ksil', 'Kwv0', 0, "Silent", kKvAudioUnitInterface, &kInterface, &Open, &Close}};
inline const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 1, kEntries};
inline const ComponentDescription kDescription = {'aumu', 'Ksil', 'Kwv0', 0, 0};

// Makes the silent instrument findable by the Component Manager.
inline void Register() { TBRegisterComponentList(&kList); }

}  // namespace silentunit
