// MIDI controller links of a unit: learning takes the next controller, a linked controller moves
// its parameter over the whole range in the render instead of reaching the unit, and the links
// travel with the unit's class info to another instance. The unit's change count moves after
// each of these and after any other change, and only then.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "support/InstrumentProbe.h"
#include "toolbox/AudioUnit.h"
#include "toolbox/Components.h"
#include "toolbox/MIDILearn.h"

namespace {

// Each test links MIDI controllers to the gain parameter of an initialized test instrument, by
// learning or directly, then queues messages and renders. Rendering is the step that takes the
// queue, so what a message did to the links, the gain or the instrument's log is checked after it.
// The log and the links build up over a test, and later checks count on what earlier steps left.
// Open records every instance it makes, which lets a test work with a second one while the
// teardown closes them all.
class MIDILearnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::RegisterTestInstrument();
    unit = Open();
  }
  void TearDown() override {
    for (AudioUnit u : units) CloseComponent(u);
  }
  AudioUnit Open() {
    ComponentDescription description = testsupport::kTestInstrument;
    AudioUnit opened = nullptr;
    // The expectations here are non-fatal because gtest's fatal assertions can't be used in a
    // function that returns a value.
    EXPECT_EQ(noErr, OpenAComponent(FindNextComponent(nullptr, &description), &opened));
    EXPECT_EQ(noErr, AudioUnitInitialize(opened));
    units.push_back(opened);
    return opened;
  }
  // One render of the unit, taking the messages queued for it.
  void Render(AudioUnit target) {
    std::array<float, 128> left{}, right{};
    // AudioBufferList already contains one AudioBuffer, so adding the size of one more makes room
    // for the two channels. The second is reached by indexing past the declared first.
    std::array<Byte, sizeof(AudioBufferList) + sizeof(AudioBuffer)> storage{};
    auto* buffers = reinterpret_cast<AudioBufferList*>(storage.data());
    buffers->mNumberBuffers = 2;
    buffers->mBuffers[0] = {1, sizeof left, left.data()};
    (&buffers->mBuffers[0])[1] = {1, sizeof right, right.data()};
    // No time is flagged as valid, and every render passes the same zeroed stamp; these tests
    // check results, not timing.
    AudioTimeStamp time{};
    AudioUnitRenderActionFlags flags = 0;
    // A failure leaves this helper only; the calling test carries on.
    ASSERT_EQ(noErr, AudioUnitRender(target, &flags, &time, 0, 128, buffers));
  }
  float Gain(AudioUnit target) {
    // A value no test expects, so a failed read can't look like a real gain.
    float value = -1;
    EXPECT_EQ(noErr,
              AudioUnitGetParameter(target, testsupport::kTestInstrumentGain, kAudioUnitScope_Global, 0, &value));
    return value;
  }
  std::vector<TBMIDIControllerLink> Links(AudioUnit target) {
    std::vector<TBMIDIControllerLink> links(kTBMaxMIDIControllerLinks);
    // Goes in as the room in the array and comes back as the number of links, to which the array
    // is then cut.
    UInt32 count = kTBMaxMIDIControllerLinks;
    EXPECT_EQ(noErr, TBAudioUnitCopyMIDIControllerLinks(target, links.data(), &count));
    links.resize(count);
    return links;
  }
  // Counts over the whole log since the unit was opened and on all channels: masking the status
  // with 0xF0 turns 0xB3 into 0xB0.
  static int Controllers(AudioUnit target, UInt8 controller) {
    int count = 0;
    for (const auto& m : testsupport::ReceivedMessages(target))
      count += (m.status & 0xF0) == 0xB0 && m.data1 == controller;
    return count;
  }

  // The first instance, which is also in the list below and is closed through it.
  AudioUnit unit = nullptr;
  std::vector<AudioUnit> units;
};

TEST_F(MIDILearnTest, TheNextControllerLinksAndMovesTheParameterOverItsRangeInsteadOfReachingTheUnit) {
  ASSERT_EQ(noErr, TBAudioUnitLearnMIDIController(unit, testsupport::kTestInstrumentGain));
  // A starting value that the call has to overwrite with the parameter being learnt.
  AudioUnitParameterID learning = 99;
  EXPECT_TRUE(TBAudioUnitIsLearningMIDIController(unit, &learning));
  EXPECT_EQ(testsupport::kTestInstrumentGain, learning);
  // Notes and the controllers above 119 (channel mode) are not learnt.
  MusicDeviceMIDIEvent(unit, 0x90, 60, 100, 0);
  MusicDeviceMIDIEvent(unit, 0xB3, 123, 0, 0);
  Render(unit);
  // Rendering the note and controller 123 must not have ended the learning.
  EXPECT_TRUE(TBAudioUnitIsLearningMIDIController(unit, nullptr));

  MusicDeviceMIDIEvent(unit, 0xB3, 74, 0, 10);  // channel 4, controller 74, at its bottom
  Render(unit);
  EXPECT_FALSE(TBAudioUnitIsLearningMIDIController(unit, nullptr));
  ASSERT_EQ(1u, Links(unit).size());
  // Channels count from 0: the low half of 0xB3 is 3, the channel musicians call 4.
  EXPECT_EQ(3, Links(unit)[0].channel);
  EXPECT_EQ(74, Links(unit)[0].controller);
  // The message that made the link also moves the parameter, here to the bottom of its range.
  EXPECT_EQ(0.0f, Gain(unit));
  // Ends on 64, so the gain has to follow the controller down again from the top: 64 / 127 is
  // about 0.504 of a range from 0 to 1.
  for (UInt8 value : {127, 64}) {
    MusicDeviceMIDIEvent(unit, 0xB3, 74, value, 5);
    Render(unit);
  }
  EXPECT_FLOAT_EQ(64.0f / 127.0f, Gain(unit));
  // None of the three messages for controller 74 may show up, including the one that was learnt.
  EXPECT_EQ(0, Controllers(unit, 74)) << "a linked controller reached the unit";
  EXPECT_EQ(1, Controllers(unit, 123)) << "an unlinked one must reach it";

  // The same controller on another channel is another controller.
  MusicDeviceMIDIEvent(unit, 0xB0, 74, 127, 0);
  Render(unit);
  EXPECT_FLOAT_EQ(64.0f / 127.0f, Gain(unit));
  // The one logged message is the one on channel 0; it left the gain alone although its value was
  // 127.
  EXPECT_EQ(1, Controllers(unit, 74));
}

TEST_F(MIDILearnTest, TheChangeCountMovesAfterWhatMayChangeTheStateAndOnlyThen) {
  // The cases run in order on the same unit and build on each other: the linked controller is
  // rendered after the case that links it, and forgotten later.
  const struct {
    const char* what;
    std::function<void()> act;
    bool moves;
  } cases[] = {
      {"a render without MIDI", [this] { Render(unit); }, false},
      {"a parameter read", [this] { Gain(unit); }, false},
      {"the class info read",
       [this] {
         CFPropertyListRef state = nullptr;
         UInt32 size = sizeof state;
         ASSERT_EQ(noErr,
                   AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size));
         // Reading the class info hands its caller a reference, which has to be released.
         CFRelease(state);
       },
       false},
      {"a parameter set",
       [this] { AudioUnitSetParameter(unit, testsupport::kTestInstrumentGain, kAudioUnitScope_Global, 0, 0.3f, 0); },
       true},
      {"a controller linked", [this] { TBAudioUnitLinkMIDIController(unit, 0, 1, testsupport::kTestInstrumentGain); },
       true},
      {"a render of the linked controller",
       [this] {
         // Controller 1 on channel 0 was linked by the case before. The message is queued and
         // rendered in one step, so the count is compared after the parameter has moved.
         MusicDeviceMIDIEvent(unit, 0xB0, 1, 100, 0);
         Render(unit);
       },
       true},
      {"a render of a note",
       [this] {
         MusicDeviceMIDIEvent(unit, 0x90, 60, 100, 0);
         Render(unit);
       },
       true},
      {"a controller forgotten", [this] { TBAudioUnitForgetMIDIController(unit, testsupport::kTestInstrumentGain); },
       true},
      {"a property the unit reported changed",
       [this] { TBAudioUnitPropertyChanged(unit, kAudioUnitProperty_PresentPreset, 0, 0); }, true},
  };
  for (const auto& c : cases) {
    UInt64 before = 0, after = 0;
    ASSERT_EQ(noErr, TBAudioUnitGetChangeCount(unit, &before));
    c.act();
    ASSERT_EQ(noErr, TBAudioUnitGetChangeCount(unit, &after));
    // Compares only whether the count moved, not by how much, since one action may move it more
    // than once.
    EXPECT_EQ(c.moves, after != before) << c.what;
  }
  // A null result pointer is refused with an error.
  EXPECT_EQ(paramErr, TBAudioUnitGetChangeCount(unit, nullptr));
}

TEST_F(MIDILearnTest, ForgetUnlinksAndLearningAgainReplacesTheOldLink) {
  ASSERT_EQ(noErr, TBAudioUnitLinkMIDIController(unit, 0, 1, testsupport::kTestInstrumentGain));
  ASSERT_EQ(1u, Links(unit).size());
  ASSERT_EQ(noErr, TBAudioUnitLearnMIDIController(unit, testsupport::kTestInstrumentGain));
  // The old link goes as soon as learning starts, before a new controller has arrived. Otherwise
  // controller 1 could still move the gain in the meantime.
  EXPECT_TRUE(Links(unit).empty()) << "the learning parameter's old link stays";
  MusicDeviceMIDIEvent(unit, 0xB0, 7, 127, 0);
  Render(unit);
  ASSERT_EQ(1u, Links(unit).size());
  EXPECT_EQ(7, Links(unit)[0].controller);
  EXPECT_FLOAT_EQ(1.0f, Gain(unit));

  ASSERT_EQ(noErr, TBAudioUnitForgetMIDIController(unit, testsupport::kTestInstrumentGain));
  EXPECT_TRUE(Links(unit).empty());
  // With the link gone there is nothing left to forget, and the second call reports that as an
  // error.
  EXPECT_EQ(kAudioUnitErr_InvalidParameter, TBAudioUnitForgetMIDIController(unit, testsupport::kTestInstrumentGain));
  // A surviving link would pull the gain down to 0. It has to stay at 1.
  MusicDeviceMIDIEvent(unit, 0xB0, 7, 0, 0);
  Render(unit);
  EXPECT_FLOAT_EQ(1.0f, Gain(unit));
  // The earlier message for controller 7 was used up by the learning, so only this one, sent after
  // the link was forgotten, reaches the unit.
  EXPECT_EQ(1, Controllers(unit, 7));

  ASSERT_EQ(noErr, TBAudioUnitLearnMIDIController(unit, testsupport::kTestInstrumentGain));
  ASSERT_EQ(noErr, TBAudioUnitCancelMIDILearn(unit));
  EXPECT_FALSE(TBAudioUnitIsLearningMIDIController(unit, nullptr));
  // A parameter the unit doesn't have is refused both for learning and for linking.
  EXPECT_EQ(kAudioUnitErr_InvalidParameter, TBAudioUnitLearnMIDIController(unit, 12345));
  EXPECT_EQ(kAudioUnitErr_InvalidParameter, TBAudioUnitLinkMIDIController(unit, 0, 1, 12345));
  // Channels run from 0 to 15 and controllers from 0 to 119, so 16 and 120 are the first values
  // outside. They give a different error from an unknown parameter.
  EXPECT_EQ(paramErr, TBAudioUnitLinkMIDIController(unit, 16, 1, testsupport::kTestInstrumentGain));
  EXPECT_EQ(paramErr, TBAudioUnitLinkMIDIController(unit, 0, 120, testsupport::kTestInstrumentGain));
}

TEST_F(MIDILearnTest, TheLinksTravelWithTheClassInfoToAnotherInstance) {
  ASSERT_EQ(noErr, TBAudioUnitLinkMIDIController(unit, 2, 74, testsupport::kTestInstrumentGain));
  ASSERT_EQ(noErr, AudioUnitSetParameter(unit, testsupport::kTestInstrumentGain, kAudioUnitScope_Global, 0, 0.25f, 0));
  CFPropertyListRef state = nullptr;
  UInt32 size = sizeof state;
  ASSERT_EQ(noErr, AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size));
  ASSERT_NE(nullptr, state);
  // Checked before the casts below, which would otherwise treat any property list as a dictionary.
  ASSERT_EQ(CFDictionaryGetTypeID(), CFGetTypeID(state));
  EXPECT_NE(nullptr, CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), CFSTR("Gain")))
      << "the unit's own state";
  EXPECT_NE(nullptr, CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), CFSTR("MIDI controllers")));

  AudioUnit next = Open();
  // The property's data is the reference itself, so the address of the variable is passed with the
  // size of a pointer.
  ASSERT_EQ(noErr,
            AudioUnitSetProperty(next, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, sizeof state));
  // Released before the checks, so the new instance has to manage without the caller's reference.
  CFRelease(state);
  EXPECT_FLOAT_EQ(0.25f, Gain(next));
  ASSERT_EQ(1u, Links(next).size());
  EXPECT_EQ(2, Links(next)[0].channel);
  EXPECT_EQ(74, Links(next)[0].controller);
  // Channel 2 again, now as a live message: the restored link must really move the gain, from 0.25
  // to the top, and not just be listed.
  MusicDeviceMIDIEvent(next, 0xB2, 74, 127, 0);
  Render(next);
  EXPECT_FLOAT_EQ(1.0f, Gain(next));

  // A state without links (an older file, another program's) leaves the instance with none.
  CFMutableDictionaryRef plain =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  float gain = 0.5f;
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberFloat32Type, &gain);
  CFDictionarySetValue(plain, CFSTR("Gain"), number);
  // The dictionary was created with callbacks that retain its values, so it keeps the number
  // alive.
  CFRelease(number);
  CFPropertyListRef plainState = plain;
  ASSERT_EQ(noErr, AudioUnitSetProperty(next, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &plainState,
                                        sizeof plainState));
  CFRelease(plain);
  // Setting a state replaces the links and doesn't merge them: the one for controller 74 was still
  // there before this call.
  EXPECT_TRUE(Links(next).empty());
}

}  // namespace
