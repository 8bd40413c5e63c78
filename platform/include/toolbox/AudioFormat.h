// The stream format every audio unit and the graph agree on, and the sample rates the toolbox
// supports: one definition for the toolbox, its devices and the plug-ins.
#pragma once

#include "toolbox/AudioUnit.h"

// The most channels a stream of the toolbox carries.
constexpr UInt32 kTBMostChannels = 32;

// The lowest and highest sample rate a device, a unit or an instrument accepts.
constexpr Float64 kTBMinimumSampleRate = 8000.0;
constexpr Float64 kTBMaximumSampleRate = 384000.0;

// True for a rate within the supported range; false for NaN.
inline bool TBSampleRateSupported(Float64 rate) { return rate >= kTBMinimumSampleRate && rate <= kTBMaximumSampleRate; }

// 32-bit float linear PCM, non-interleaved (one buffer a channel), at the given rate.
inline AudioStreamBasicDescription TBCanonicalStreamFormat(Float64 sampleRate, UInt32 channels) {
  AudioStreamBasicDescription format{};
  format.mSampleRate = sampleRate;
  format.mFormatID = kAudioFormatLinearPCM;
  format.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
  format.mBytesPerPacket = sizeof(Float32);
  format.mFramesPerPacket = 1;
  format.mBytesPerFrame = sizeof(Float32);
  format.mChannelsPerFrame = channels;
  format.mBitsPerChannel = 32;
  return format;
}

// True for the canonical format's sample layout (32-bit float, one buffer a channel) at a
// supported rate, whatever the channel count: each unit says how many channels it takes.
inline bool TBIsCanonicalStreamFormat(const AudioStreamBasicDescription& format) {
  return format.mFormatID == kAudioFormatLinearPCM && (format.mFormatFlags & kAudioFormatFlagIsFloat) &&
         (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && format.mBitsPerChannel == 32 &&
         TBSampleRateSupported(format.mSampleRate);
}
