// Audio unit properties, parameters, MIDI event ordering and deferred resets, on a unit opened
// and rendered directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/InstrumentProbe.h"
#include "toolbox/AudioFormat.h"
#include "toolbox/Clock.h"
#include "toolbox/MIDIServices.h"
#include "toolbox/testing/TestingMIDI.h"

namespace {

using testsupport::ReceivedMessage;
using testsupport::ReceivedMessages;

// Each test opens its own test instrument through the Component Manager and drives it with
// property, parameter, MIDI and render calls, then checks the returned status codes, the messages
// the instrument logged and the samples it wrote. The unit is left uninitialized by the setup, so
// a test that expects to render has to call AudioUnitInitialize first, and settings that are fixed
// by initialization have to be made before it. Queued MIDI shows up in the log and in the sound
// after a render has taken it. Render keeps its buffers and the running sample time in the
// fixture, so consecutive renders form one continuous timeline.
class AudioUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::RegisterTestInstrument();
    ComponentDescription d = testsupport::kTestInstrument;
    Component c = FindNextComponent(nullptr, &d);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(OpenAComponent(c, &unit), noErr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed, and the unit may then still be
    // null.
    if (unit) CloseComponent(unit);
  }
  // Renders frames into left/right; returns the status. A host time makes the render's cycle
  // end there.
  OSStatus Render(UInt32 frames, UInt64 hostTime = 0) {
    // Sizes the buffers before their addresses are taken below. The fill value lies outside what
    // the tests expect, so a frame the unit failed to write can't pass for silence or for a note.
    left.assign(frames, 9.0f);
    right.assign(frames, 9.0f);
    // AudioBufferList declares room for one buffer, so this struct lays out the count and two mono
    // buffers in the same order and is cast for the call. Each buffer holds frames * 4 bytes of
    // float samples.
    struct {
      UInt32 n;
      AudioBuffer b[2];
    } list{2, {{1, frames * 4, left.data()}, {1, frames * 4, right.data()}}};
    AudioTimeStamp ts{};
    ts.mSampleTime = sampleTime;
    ts.mHostTime = hostTime;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    if (hostTime) ts.mFlags |= kAudioTimeStampHostTimeValid;
    // Advances after the time stamp took the old value: a first render of 32 frames starts at 0
    // and the next at 32. It advances for a refused render too.
    sampleTime += frames;
    AudioUnitRenderActionFlags flags = 0;
    return AudioUnitRender(unit, &flags, &ts, 0, frames, reinterpret_cast<AudioBufferList*>(&list));
  }
  AudioUnit unit = nullptr;
  std::vector<float> left, right;
  double sampleTime = 0;
};

TEST_F(AudioUnitTest, FormatAndSliceSizeAreHeldByTheToolbox) {
  AudioStreamBasicDescription format{};
  UInt32 size = sizeof format;
  ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, &size),
            noErr);
  EXPECT_EQ(format.mFormatID, kAudioFormatLinearPCM);
  EXPECT_TRUE(format.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
  EXPECT_EQ(format.mChannelsPerFrame, 2u);
  EXPECT_EQ(format.mBitsPerChannel, 32u);

  // The rest of the format stays as it was read, so the rate is the one thing this call changes;
  // the separate sample rate property must then agree with it.
  format.mSampleRate = 44100;
  EXPECT_EQ(
      AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, sizeof format),
      noErr);
  Float64 rate = 0;
  size = sizeof rate;
  ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &rate, &size), noErr);
  EXPECT_EQ(rate, 44100.0);

  AudioStreamBasicDescription interleaved = format;
  // These flags lack the non-interleaved bit, which is enough for the format to be refused
  // although its rate was just accepted.
  interleaved.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
  EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &interleaved,
                                 sizeof interleaved),
            kAudioUnitErr_FormatNotSupported);

  UInt32 frames = 256;
  ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, &frames, sizeof frames), noErr);
  ASSERT_EQ(AudioUnitInitialize(unit), noErr);
  // Once initialized, the unit keeps its limit of 256: raising it to 512 is refused, a render of
  // exactly 256 frames passes, and one frame more fails.
  frames = 512;
  EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, &frames, sizeof frames),
            kAudioUnitErr_Initialized);
  EXPECT_EQ(Render(256), noErr);
  EXPECT_EQ(Render(257), kAudioUnitErr_TooManyFramesToProcess);
}

// The range and layout the toolbox takes, at their edges; the canonical format is the one kept.
TEST_F(AudioUnitTest, StreamFormatsOutsideTheCanonicalLayoutOrRateRangeAreRefused) {
  struct Case {
    const char* what;
    Float64 rate;
    UInt32 channels;
    UInt32 bits;
    OSStatus expected;
  };
  // Every bound is tried at its last accepted value and one step past it. NaN needs its own case
  // because it compares false with both bounds, so a check for "below the lowest or above the
  // highest" would let it through.
  const Case cases[] = {
      {"the lowest rate", kTBMinimumSampleRate, 2, 32, noErr},
      {"the highest rate", kTBMaximumSampleRate, 1, 32, noErr},
      {"the most channels", 48000, kTBMostChannels, 32, noErr},
      {"just below the range", kTBMinimumSampleRate - 1, 2, 32, kAudioUnitErr_FormatNotSupported},
      {"just above the range", kTBMaximumSampleRate + 1, 2, 32, kAudioUnitErr_FormatNotSupported},
      {"no rate", std::nan(""), 2, 32, kAudioUnitErr_FormatNotSupported},
      {"no channel", 48000, 0, 32, kAudioUnitErr_FormatNotSupported},
      {"one channel more than the most", 48000, kTBMostChannels + 1, 32, kAudioUnitErr_FormatNotSupported},
      {"16-bit samples", 48000, 2, 16, kAudioUnitErr_FormatNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioStreamBasicDescription format = TBCanonicalStreamFormat(c.rate, c.channels);
    // Set after the canonical format is built, so that the 16-bit case changes this field alone
    // and leaves the others as they were.
    format.mBitsPerChannel = c.bits;
    EXPECT_EQ(
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, sizeof format),
        c.expected);
    // A refused format has nothing to read back.
    if (c.expected != noErr) continue;
    AudioStreamBasicDescription kept{};
    UInt32 size = sizeof kept;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &kept, &size),
              noErr);
    // Compares all bytes, so a field that was adjusted or dropped on the way in fails here even if
    // the rate and the channels survive.
    EXPECT_EQ(std::memcmp(&kept, &format, sizeof format), 0);
  }
}

TEST_F(AudioUnitTest, RenderBeforeInitializeIsRefused) { EXPECT_EQ(Render(64), kAudioUnitErr_Uninitialized); }

TEST_F(AudioUnitTest, ParametersAndTheirText) {
  UInt32 size = 0;
  Boolean writable;
  ASSERT_EQ(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, 0, 0, &size, &writable), noErr);
  // The property is an array of IDs, so a size of one ID means the unit has exactly one parameter.
  ASSERT_EQ(size, sizeof(AudioUnitParameterID));
  AudioUnitParameterInfo info{};
  size = sizeof info;
  // The element argument carries the parameter ID for this property, here 0.
  ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, 0, 0, &info, &size), noErr);
  EXPECT_STREQ(info.name, "Gain");
  EXPECT_EQ(AudioUnitSetParameter(unit, 0, 0, 0, 0.25f, 0), noErr);
  AudioUnitParameterValue value = 0;
  EXPECT_EQ(AudioUnitGetParameter(unit, 0, 0, 0, &value), noErr);
  EXPECT_EQ(value, 0.25f);
  // ID 7 isn't in the one-entry list, so reading it must fail.
  EXPECT_EQ(AudioUnitGetParameter(unit, 7, 0, 0, &value), kAudioUnitErr_InvalidParameter);

  // A null value pointer asks for the text of the parameter's current value, which is why the 0.25
  // set above comes back. The string is handed over to the caller, who releases it.
  AudioUnitParameterStringFromValue text{0, nullptr, nullptr};
  size = sizeof text;
  ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterStringFromValue, 0, 0, &text, &size), noErr);
  ASSERT_NE(text.outString, nullptr);
  EXPECT_STREQ(CFStringGetCStringPtr(text.outString, kCFStringEncodingUTF8), "0.25");
  CFRelease(text.outString);

  // No view list of its own: the host falls back to the generic view.
  ComponentDescription views[2];
  size = sizeof views;
  EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_GetUIComponentList, 0, 0, views, &size),
            kAudioUnitErr_InvalidProperty);
}

// The read proc of a host: each three-byte message of a packet to the unit, with offset 0.
void SendWithOffsetZero(const MIDIPacketList* list, void* unit, void*) {
  const MIDIPacket* packet = &list->packet[0];
  // Packets vary in length, so the next one is reached with MIDIPacketNext and not by indexing. A
  // packet of 6 bytes gives messages at 0 and 3; one or two bytes left at the end are not sent.
  for (UInt32 i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
    for (UInt16 b = 0; b + 3 <= packet->length; b += 3)
      MusicDeviceMIDIEvent(static_cast<AudioUnit>(unit), packet->data[b], packet->data[b + 1], packet->data[b + 2], 0);
}

TEST_F(AudioUnitTest, MessagesFromAnotherThreadArePlacedByTheirTimeAndNeverReordered) {
  ASSERT_EQ(AudioUnitInitialize(unit), noErr);  // 48 kHz
  TBMIDIReset();
  MIDIClientRef client = 0;
  MIDIPortRef port = 0;
  ASSERT_EQ(MIDIClientCreate(CFSTR("Korvani"), nullptr, nullptr, &client), noErr);
  // The unit travels as the port's reference pointer and comes back as the second argument of the
  // read proc.
  ASSERT_EQ(MIDIInputPortCreate(client, CFSTR("Input Port"), &SendWithOffsetZero, unit, &port), noErr);
  const MIDIEndpointRef source = TBMIDISourceCreate("Keys", nullptr, 0);
  ASSERT_EQ(MIDIPortConnectSource(port, source, nullptr), noErr);

  // The cycle of 256 frames rendered at `now` stands for the one before it: a message of that
  // time is placed where it fell in it, 156 frames (3.25 ms) before the render's time.
  const UInt64 now = mach_absolute_time() + 1000000000ull;
  // At 48 kHz, 3.25 ms is 156 frames, and 256 - 156 = 100, hence the name. The subtraction is in
  // nanoseconds.
  const UInt64 at100 = now - 3250000;
  ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0xB0, 1, 1, 0), noErr);  // from this thread: frame 0
  const struct {
    UInt64 time;
    Byte note;
  } sent[] = {
      {at100, 60},
      {at100 - 1000000, 61},  // stamped earlier, sent later: not before the one ahead of it
      {at100 + 1000000, 62},  // 48 frames on
      {now + 500000000, 63},  // past the cycle: its last frame
      {1, 64},                // long ago, sent after the others: still after them
  };
  for (const auto& m : sent) {
    const Byte on[] = {0x90, m.note, 100};
    ASSERT_EQ(TBMIDISend(source, m.time, on, sizeof on), noErr);
  }
  // Delivery happens on another thread; a render started before it is finished could miss some of
  // the messages.
  TBMIDIWaitUntilDelivered();
  ASSERT_EQ(Render(256, now), noErr);

  const std::vector<ReceivedMessage> log = ReceivedMessages(unit);
  ASSERT_EQ(log.size(), 6u) << "every message arrives";
  // Pairs of first data byte and frame. Note 61 by its time alone would fall at 100 - 48 = 52 but
  // is held at 100 behind note 60; 62 falls at 100 + 48 = 148; 63 is cut to the last frame, 255,
  // and 64 can't go before it.
  const UInt32 expected[][2] = {{1, 0}, {60, 100}, {61, 100}, {62, 148}, {63, 255}, {64, 255}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(log[i].data1, expected[i][0]) << i;
    EXPECT_EQ(log[i].offset, expected[i][1]) << i;
  }
  TBMIDIReset();
}

TEST_F(AudioUnitTest, MIDIEventsArriveInOffsetOrderAtTheirFrames) {
  ASSERT_EQ(AudioUnitInitialize(unit), noErr);
  // Sent out of order; two at offset 10 keep their sending order; 500 lies past the buffer.
  ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0x90, 60, 64, 20), noErr);
  ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0x90, 61, 32, 10), noErr);
  ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0x80, 61, 0, 10), noErr);
  ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0x90, 62, 96, 500), noErr);
  ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0x90, 63, 16, 0), noErr);
  ASSERT_EQ(Render(64), noErr);

  const std::vector<ReceivedMessage> log = ReceivedMessages(unit);
  ASSERT_EQ(log.size(), 5u);
  // Sorted by offset, with 500 cut to 63, the last of the 64 frames.
  const UInt32 expected[][2] = {{63, 0}, {61, 10}, {61, 10}, {60, 20}, {62, 63}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(log[i].data1, expected[i][0]) << i;
    EXPECT_EQ(log[i].offset, expected[i][1]) << i;
    EXPECT_EQ(log[i].render, 0u) << "applied in the very next render";
  }
  // Both messages at frame 10 carry note 61, so the status byte is what tells their order.
  // Reversed, the note would start after its own release and go on sounding.
  EXPECT_EQ(log[1].status, 0x90u);
  EXPECT_EQ(log[2].status, 0x80u);
  // The sound follows the offsets frame by frame.
  EXPECT_EQ(left[9], 16.0f / 128);
  // The level is velocity / 128: note 63 gives 0.125 up to frame 9, note 61 starts and ends within
  // frame 10 and leaves silence, note 60 gives 0.5 from frame 20, and note 62 gives 0.75 on frame
  // 63. The right channel is the left one negated.
  EXPECT_EQ(left[10], 0.0f);
  EXPECT_EQ(left[19], 0.0f);
  EXPECT_EQ(left[20], 64.0f / 128);
  EXPECT_EQ(left[62], 64.0f / 128);
  EXPECT_EQ(left[63], 96.0f / 128);
  EXPECT_EQ(right[63], -96.0f / 128);
}

TEST_F(AudioUnitTest, ResetOutsideARenderIsImmediate) {
  ASSERT_EQ(AudioUnitInitialize(unit), noErr);
  ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0x90, 60, 64, 0), noErr);
  ASSERT_EQ(Render(32), noErr);
  EXPECT_EQ(left[31], 0.5f);
  ASSERT_EQ(AudioUnitReset(unit, kAudioUnitScope_Global, 0), noErr);
  // Counted before the next render, which shows that the reset didn't wait for one.
  ASSERT_EQ(testsupport::ResetCount(unit), 1u);
  ASSERT_EQ(Render(32), noErr);
  // The note was never released, so the silence comes from the reset.
  EXPECT_EQ(left[0], 0.0f);
}

TEST_F(AudioUnitTest, AFullQueueRefusesRatherThanBlocks) {
  ASSERT_EQ(AudioUnitInitialize(unit), noErr);
  int accepted = 0;
  // Nothing renders during the loop, so the queue only fills. A queue that waited for room would
  // hang here.
  for (int i = 0; i < 5000; ++i)
    if (MusicDeviceMIDIEvent(unit, 0x90, 60, 1, 0) == noErr) ++accepted;
  // The exact capacity is left open: at least 1024 messages must fit and at least one of the 5000
  // must be refused.
  EXPECT_GE(accepted, 1024);
  EXPECT_LT(accepted, 5000);
  // Each render takes what its batch holds; the rest waits for the next.
  ASSERT_EQ(Render(16), noErr);
  ASSERT_EQ(Render(16), noErr);
  // Two renders must be enough to empty the queue, with no accepted message lost or delivered
  // twice.
  EXPECT_EQ(static_cast<int>(ReceivedMessages(unit).size()), accepted);
}

}  // namespace
