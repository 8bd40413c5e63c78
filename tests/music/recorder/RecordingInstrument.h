// A music device for tests: it records every MIDI message it receives with the stream frame at
// which the message takes effect (the render's sample time plus the message's offset).
#pragma once

#include <cstdint>

#include "toolbox/AudioUnit.h"

namespace musictest {

constexpr OSType kRecorderSubType = 'Rcrd';
constexpr OSType kRecorderManufacturer = 'KvTs';
// Read: an array of RecordedMessage (ioDataSize in bytes; size it with AudioUnitGetPropertyInfo).
constexpr AudioUnitPropertyID kRecorderProperty_Messages = 'rlog';
// Write (any value): forget what was recorded.
constexpr AudioUnitPropertyID kRecorderProperty_Clear = 'rclr';
constexpr uint32_t kRecorderCapacity = 1u << 20;

struct RecordedMessage {
  int64_t frame;    // stream frame: sample time of the render plus the offset
  uint32_t offset;  // offset within the render
  uint32_t renderFrames;
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
};

}  // namespace musictest
