/*
 * Carries calls on an audio unit to the unit's own function table, and serves from a per-instance
 * state what the unit need not handle: format, slice size, controller links and the record of
 * sounding notes. MIDI sent to a unit waits in a queue until the next render, which gives each
 * message a frame, sorts the batch, updates the note record, lets the controller links act on it
 * and hands the remainder to the unit. Property calls run under the control lock, which render
 * does not take. Rendering needs an initialized unit, while format and slice size can change only
 * on an uninitialized one.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audiounit/UnitState.h"
#include "clock/DeliveryContext.h"
#include "core/CoreObjects.h"
#include "toolbox/AudioFormat.h"
#include "toolbox/AudioMonitor.h"
#include "toolbox/MIDILearn.h"

namespace tb::audiounit {

using components::InstanceGuard;

// Frees both the callbacks still installed and the removed ones. Removal only retires a callback,
// because a render may hold its pointer, so this is where the memory is given back.
UnitState::~UnitState() {
  for (auto& n : notifies) delete n.load();
  for (const RenderNotify* n : retiredNotifies) delete n;
}

// Gives null for a guard that is not valid, which most entry points below turn into
// badComponentInstance. Check the result before touching the state.
UnitState* StateOf(const InstanceGuard& guard) {
  if (!guard.valid()) return nullptr;
  return static_cast<UnitState*>(guard.extension());
}

// Keeps, per channel, one bit for each key that is down and one for each note that only the pedal
// keeps sounding. The 128 notes are spread over two words: note 60 is bit 60 of word 0, note 64 is
// bit 0 of word 1. These arrays are plain memory, so other threads see nothing until Publish.
void NoteTracker::Apply(const KvMIDIMessage& m) {
  ++mCount;
  const int channel = m.status & 0x0F;
  const UInt64 bit = UInt64{1} << (m.data1 % 64);
  const int word = m.data1 / 64;
  auto release = [&](int w, UInt64 b) {
    // A release for a note that is not down changes nothing, so a stray note-off under the pedal
    // does not create a sustained note.
    if (!(mHeld[channel][w] & b)) return;
    mHeld[channel][w] &= ~b;
    if (mPedal[channel]) mSustained[channel][w] |= b;
  };
  switch (m.status & 0xF0) {
    case 0x90:
      if (m.data2 > 0) {
        mHeld[channel][word] |= bit;
        // A note struck again while the pedal holds it is a pressed key once more; its next
        // release decides afresh whether it is sustained.
        mSustained[channel][word] &= ~bit;
        break;
      }
      // A note-on with velocity 0 is a note-off in MIDI, so it takes the release path.
      [[fallthrough]];
    case 0x80:
      release(word, bit);
      break;
    case 0xB0:
      if (m.data1 == 64) {
        // Values 64 to 127 mean pedal down and 0 to 63 pedal up. Lifting it ends the sustained
        // notes of this channel only; keys still down stay held.
        mPedal[channel] = m.data2 >= 64;
        if (!mPedal[channel]) mSustained[channel] = {0, 0};
      } else if (m.data1 == 120) {  // all sound off
        mHeld[channel] = mSustained[channel] = {0, 0};
      } else if (m.data1 == 121) {  // reset controllers lifts the pedal
        mPedal[channel] = false;
        mSustained[channel] = {0, 0};
      } else if (m.data1 >= 123) {  // all notes off, and the mode messages that imply it
        for (int w = 0; w < 2; ++w)
          for (UInt64 held = mHeld[channel][w]; held != 0; held &= held - 1) release(w, held & ~(held - 1));
      }
      break;
    default:
      break;
  }
}

// Merges the 16 channels into one keyboard for readers on other threads. The count is stored last
// with release order, so a reader that sees a new count also sees bits at least as new as that
// count.
void NoteTracker::Publish() {
  for (int w = 0; w < 2; ++w) {
    UInt64 held = 0, sustained = 0;
    for (int c = 0; c < 16; ++c) held |= mHeld[c][w], sustained |= mSustained[c][w];
    mHeldBits[w].store(held, std::memory_order_relaxed);
    // A note held on one channel and sustained on another is shown as held only, so the two
    // published sets do not overlap within one publish.
    mSustainedBits[w].store(sustained & ~held, std::memory_order_relaxed);
  }
  mMessages.store(mCount, std::memory_order_release);
}

void NoteTracker::Read(UInt64 held[2], UInt64 sustained[2], UInt64* messages) const {
  *messages = mMessages.load(std::memory_order_acquire);
  // The bits are read after the acquiring load of the count. A publish may still happen between
  // these loads, so the words can be newer than the count and need not all come from the same
  // batch.
  for (int w = 0; w < 2; ++w) {
    held[w] = mHeldBits[w].load(std::memory_order_relaxed);
    sustained[w] = mSustainedBits[w].load(std::memory_order_relaxed);
  }
}

// Decides how a later AudioUnitReset works: at once on the calling thread, or left for the next
// render while streaming is set.
void SetUnitStreaming(AudioUnit unit, bool streaming) {
  InstanceGuard guard(unit);
  if (UnitState* state = StateOf(guard)) state->streaming.store(streaming);
}

}  // namespace tb::audiounit

namespace tb::components {

InstanceExtension* NewAudioUnitExtension(ComponentInstance, const RegisteredComponent& component) {
  auto* state = new audiounit::UnitState();
  state->calls = static_cast<const KvAudioUnitInterface*>(component.entry.interface);
  // A new instance starts as 48000 Hz stereo until a property call sets another format.
  state->format = TBCanonicalStreamFormat(48000.0, 2);
  return state;
}

}  // namespace tb::components

using namespace tb::audiounit;
using tb::components::InstanceGuard;

namespace {

bool FormatSupported(const AudioStreamBasicDescription& f) {
  return TBIsCanonicalStreamFormat(f) && f.mChannelsPerFrame >= 1 && f.mChannelsPerFrame <= kTBMostChannels;
}

// Tells the unit of a format change; a unit that does not care answers InvalidProperty.
OSStatus Forward(UnitState* state, void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                 const void* data, UInt32 size) {
  // A unit without a property setter counts as having accepted the change, so the caller goes on
  // to store the new value.
  if (!state->calls->setProperty) return noErr;
  OSStatus status = state->calls->setProperty(self, id, scope, element, data, size);
  return status == kAudioUnitErr_InvalidProperty ? noErr : status;
}

// Stable insertion sort by frame: batches are small, and it neither allocates nor reorders
// messages of the same frame.
void SortByFrame(KvMIDIMessage* messages, size_t count) {
  for (size_t i = 1; i < count; ++i) {
    KvMIDIMessage m = messages[i];
    size_t j = i;
    // The comparison is strict: with >= a later message would slide past an earlier one of the
    // same frame, and a note-on and its note-off could change places.
    while (j > 0 && messages[j - 1].frame > m.frame) {
      messages[j] = messages[j - 1];
      --j;
    }
    messages[j] = m;
  }
}

// The frame of a message that carries its packet's time. Exact when the packet's frame lies in
// the cycle this thread renders now (JACK MIDI, delivered in the same cycle before the audio).
// Otherwise it came from another thread (or a cycle that rendered nothing): it is placed one
// cycle after its time, at the point of the previous cycle at which it arrived, which keeps
// the spacing of messages; one too late for that goes to frame 0.
UInt32 TimedFrame(const QueuedMIDIEvent& e, const AudioTimeStamp* ts, UInt32 frames, Float64 rate) {
  // A cycle of 0 means the message carries no delivery cycle, so it must not match a thread whose
  // current cycle is also 0.
  if (e.cycle != 0 && e.cycle == tb::clock::DeliveryContext::Current().cycle) return e.offset;
  if (!(ts->mFlags & kAudioTimeStampHostTimeValid) || rate <= 0) return 0;
  const double framesPerTick = rate / 1e9;  // the toolbox's clock counts nanoseconds
  // The unsigned difference is made signed so that a time before this cycle comes out negative. At
  // 48000 Hz with 256 frames, a message 2 ms before the cycle's time gives -96 + 256 = frame 160;
  // one 6 ms before gives -288 + 256 = -32 and lands on frame 0.
  const double since = static_cast<double>(static_cast<int64_t>(e.time - ts->mHostTime)) * framesPerTick + frames;
  if (since <= 0) return 0;
  // A time at or after the start of this cycle would land beyond the buffer, so it is held at the
  // last frame.
  return since >= frames ? frames - 1 : static_cast<UInt32>(since);
}

// Takes the messages queued for this render into the batch, each at its frame, sorted. Timed
// messages never move before one queued ahead of them, so no sender's messages are reordered.
UInt32 CollectMIDI(UnitState* state, const AudioTimeStamp* ts, UInt32 frames) {
  // Needs at least one frame, since frames - 1 is the upper limit for a message; AudioUnitRender
  // returns early for zero frames.
  UInt32 count = 0;
  UInt32 lastTimed = 0;
  QueuedMIDIEvent e;
  // The room in the batch is tested before the pop, so a message that does not fit stays queued
  // for the next render instead of being taken out and lost.
  while (count < state->batch.size() && state->midi.pop(e)) {
    UInt32 frame = e.offset;
    if (e.time != 0) {
      // Timed frames never decrease within a batch: if two messages work out at 120 and then 100,
      // both are placed at 120, and the stable sort keeps them in queue order.
      frame = std::max(TimedFrame(e, ts, frames, state->format.mSampleRate), lastTimed);
      lastTimed = frame;
    }
    state->batch[count++] = KvMIDIMessage{std::min(frame, frames - 1), e.status, e.data1, e.data2, 0};
  }
  SortByFrame(state->batch.data(), count);
  if (count > 0) {
    // The note record takes the messages after sorting, in the order in which they will sound, and
    // before the controller links can remove any from the batch. One publish then covers the whole
    // batch.
    for (UInt32 i = 0; i < count; ++i) state->notes.Apply(state->batch[i]);
    state->notes.Publish();
  }
  return count;
}

// Runs on the rendering thread without a lock. The acquiring load pairs with the releasing store
// in AudioUnitAddRenderNotify, so a callback seen here has its procedure and context filled in.
void CallNotifies(UnitState* state, AudioUnitRenderActionFlags phase, const AudioTimeStamp* ts, UInt32 bus,
                  UInt32 frames, AudioBufferList* data) {
  for (auto& slot : state->notifies) {
    if (const RenderNotify* n = slot.load(std::memory_order_acquire)) {
      // Each callback gets its own copy of the flags, so what one writes there does not reach the
      // next.
      AudioUnitRenderActionFlags flags = phase;
      n->proc(n->refCon, &flags, ts, bus, frames, data);
    }
  }
}

// Carries the state and the unit through the single context pointer of SetFromRender. It lives on
// the stack of AudioUnitRender and is valid only during that call.
struct RenderCall {
  UnitState* state;
  void* self;
};

// A linked controller moves its parameter at its message's frame, from the render thread.
void SetFromRender(void* context, AudioUnitParameterID parameter, float value, UInt32 frame) {
  auto* call = static_cast<RenderCall*>(context);
  if (call->state->calls->setParameter)
    call->state->calls->setParameter(call->self, parameter, kAudioUnitScope_Global, 0, value, frame);
  call->state->Changed();
}

// The parameter with its range, as the unit describes it; false when it has no such parameter.
bool TargetOf(UnitState* state, void* self, AudioUnitParameterID parameter, MIDILinks::Target* target) {
  if (!state->calls->getProperty) return false;
  AudioUnitParameterInfo info{};
  UInt32 size = sizeof info;
  if (state->calls->getProperty(self, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, parameter, &info,
                                &size) != noErr)
    return false;
  if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) && info.cfNameString) CFRelease(info.cfNameString);
  *target = {parameter, info.minValue, info.maxValue};
  return info.maxValue >= info.minValue;
}

const CFStringRef kLinksKey = CFSTR("MIDI controllers");

CFNumberRef Number(SInt32 value) { return CFNumberCreate(nullptr, kCFNumberSInt32Type, &value); }

// Fails for a missing key or a value that is not a number, so a damaged entry can be skipped. The
// looked-up value is borrowed from the dictionary and is not released here.
bool ReadNumber(CFDictionaryRef dictionary, const char* key, SInt32* value) {
  CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFTypeRef number = CFDictionaryGetValue(dictionary, name);
  CFRelease(name);
  return number && CFGetTypeID(number) == CFNumberGetTypeID() &&
         CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt32Type, value);
}

// The unit's class info with the links added: a copy of its dictionary, the unit's own untouched.
CFPropertyListRef WithLinks(UnitState* state, CFPropertyListRef classInfo) {
  const TBDictionary* original = TBAsDictionary(classInfo);
  if (!original) return classInfo;
  auto* copy = new TBDictionary();
  // Links already stored under this key are left out, because the instance's current links are
  // written in their place below.
  for (const auto& [key, value] : original->entries)
    if (!CFEqual(key.object, kLinksKey)) copy->Set(key.object, value.object);
  CFMutableArrayRef links = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (const TBMIDIControllerLink& link : state->links.Links()) {
    CFMutableDictionaryRef entry =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const std::pair<const char*, SInt32> fields[] = {
        {"channel", link.channel}, {"controller", link.controller}, {"parameter", static_cast<SInt32>(link.parameter)}};
    for (const auto& [name, value] : fields) {
      CFStringRef key = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
      CFNumberRef number = Number(value);
      CFDictionarySetValue(entry, key, number);
      CFRelease(key);
      CFRelease(number);
    }
    CFArrayAppendValue(links, entry);
    // The array retains the entry, so the reference from its creation is given up here; the key
    // and number above are handled the same way.
    CFRelease(entry);
  }
  copy->Set(kLinksKey, links);
  CFRelease(links);
  CFRelease(classInfo);
  return copy;
}

// Takes the links of a class info the unit has accepted; one without them links nothing.
void TakeLinks(UnitState* state, void* self, CFPropertyListRef classInfo) {
  state->links.Clear();
  if (!classInfo || CFGetTypeID(classInfo) != CFDictionaryGetTypeID()) return;
  CFTypeRef links = CFDictionaryGetValue(static_cast<CFDictionaryRef>(classInfo), kLinksKey);
  if (!links || CFGetTypeID(links) != CFArrayGetTypeID()) return;
  const CFIndex count = CFArrayGetCount(static_cast<CFArrayRef>(links));
  for (CFIndex i = 0; i < count; ++i) {
    CFTypeRef entry = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(links), i);
    if (!entry || CFGetTypeID(entry) != CFDictionaryGetTypeID()) continue;
    // The fields start at -1, which the range checks refuse. Controllers end at 119 because 120 to
    // 127 are channel mode messages in MIDI, such as all notes off.
    SInt32 channel = -1, controller = -1, parameter = -1;
    const auto dictionary = static_cast<CFDictionaryRef>(entry);
    MIDILinks::Target target{};
    if (!ReadNumber(dictionary, "channel", &channel) || !ReadNumber(dictionary, "controller", &controller) ||
        !ReadNumber(dictionary, "parameter", &parameter) || channel < 0 || channel > 15 || controller < 0 ||
        controller > 119 || parameter < 0 ||
        !TargetOf(state, self, static_cast<AudioUnitParameterID>(parameter), &target))
      continue;  // a link to what this unit does not have is dropped
    state->links.Link(static_cast<UInt8>(channel), static_cast<UInt8>(controller), target);
  }
}
}  // namespace

extern "C" {

OSStatus AudioUnitInitialize(AudioUnit unit) {
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  // The lock is recursive, so a unit that calls back into these functions on the same thread from
  // inside its own handler does not block itself.
  std::lock_guard<std::recursive_mutex> lock(state->control);
  if (state->initialized) return noErr;
  if (state->calls->initialize) {
    OSStatus status = state->calls->initialize(guard.self());
    if (status != noErr) return status;
  }
  // One run of maxFrames samples for each channel, lent by AudioUnitRender to buffers that arrive
  // without memory. The size stays right because slice size and format cannot change until the
  // unit is uninitialized.
  state->ownBuffers.assign(static_cast<size_t>(state->maxFrames) * state->format.mChannelsPerFrame, 0.0f);
  state->initialized = true;
  return noErr;
}

// Calling it on a unit that is not initialized succeeds and does nothing. Afterwards the format
// and slice size can be set again, and the next initialization sizes the buffers anew.
OSStatus AudioUnitUninitialize(AudioUnit unit) {
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  std::lock_guard<std::recursive_mutex> lock(state->control);
  if (!state->initialized) return noErr;
  if (state->calls->uninitialize) state->calls->uninitialize(guard.self());
  state->initialized = false;
  return noErr;
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, UInt32* outDataSize, Boolean* outWritable) {
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  std::lock_guard<std::recursive_mutex> lock(state->control);
  UInt32 size = 0;
  Boolean writable = false;
  switch (id) {
    case kAudioUnitProperty_SampleRate:
      size = sizeof(Float64), writable = true;
      break;
    case kAudioUnitProperty_StreamFormat:
      size = sizeof(AudioStreamBasicDescription), writable = true;
      break;
    case kAudioUnitProperty_MaximumFramesPerSlice:
      size = sizeof(UInt32), writable = true;
      break;
    case kAudioUnitProperty_ParameterStringFromValue:
      size = sizeof(AudioUnitParameterStringFromValue);
      break;
    default: {
      OSStatus status = kAudioUnitErr_InvalidProperty;
      if (state->calls->getPropertyInfo)
        status = state->calls->getPropertyInfo(guard.self(), id, scope, element, &size, &writable);
      // The unit is asked first, and only its InvalidProperty answer brings in these defaults: no
      // parameters, one element, and a latency that AudioUnitGetProperty reports as 0. Keep the
      // two functions in step, so that a size announced here is matched by a value there.
      if (status == kAudioUnitErr_InvalidProperty) {
        if (id == kAudioUnitProperty_ParameterList)
          size = 0, status = noErr;
        else if (id == kAudioUnitProperty_ElementCount)
          size = sizeof(UInt32), status = noErr;
        else if (id == kAudioUnitProperty_Latency)
          size = sizeof(Float64), status = noErr;
      }
      if (status != noErr) return status;
    }
  }
  if (outDataSize) *outDataSize = size;
  if (outWritable) *outWritable = writable;
  return noErr;
}

OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* outData, UInt32* ioDataSize) {
  if (!outData || !ioDataSize) return paramErr;
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  std::lock_guard<std::recursive_mutex> lock(state->control);
  // Refuses a buffer that is too small without writing to it; otherwise copies the value and
  // reports the size actually used.
  auto give = [&](const void* value, UInt32 size) -> OSStatus {
    if (*ioDataSize < size) return kAudioUnitErr_InvalidPropertyValue;
    memcpy(outData, value, size);
    *ioDataSize = size;
    return noErr;
  };
  switch (id) {
    case kAudioUnitProperty_SampleRate:
      return give(&state->format.mSampleRate, sizeof(Float64));
    case kAudioUnitProperty_StreamFormat:
      return give(&state->format, sizeof(AudioStreamBasicDescription));
    case kAudioUnitProperty_MaximumFramesPerSlice:
      return give(&state->maxFrames, sizeof(UInt32));
    default:
      break;
  }
  OSStatus status = kAudioUnitErr_InvalidProperty;
  if (state->calls->getProperty)
    status = state->calls->getProperty(guard.self(), id, scope, element, outData, ioDataSize);
  // The links travel inside the class info, so whoever saves the unit's state saves them too. This
  // applies only to units that take MIDI, and only after the unit itself has answered.
  if (status == noErr && id == kAudioUnitProperty_ClassInfo && state->calls->takesMIDI &&
      *ioDataSize >= sizeof(CFPropertyListRef)) {
    auto* info = static_cast<CFPropertyListRef*>(outData);
    *info = WithLinks(state, *info);
  }
  // A real error from the unit is passed on as it is; only a property it does not know goes on to
  // the defaults.
  if (status != kAudioUnitErr_InvalidProperty) return status;
  switch (id) {
    case kAudioUnitProperty_ParameterList:
      *ioDataSize = 0;
      return noErr;
    case kAudioUnitProperty_ElementCount: {
      UInt32 one = 1;
      return give(&one, sizeof one);
    }
    case kAudioUnitProperty_Latency: {
      Float64 none = 0;
      return give(&none, sizeof none);
    }
    case kAudioUnitProperty_ParameterStringFromValue: {
      // Units without their own text show the number.
      if (*ioDataSize < sizeof(AudioUnitParameterStringFromValue)) return kAudioUnitErr_InvalidPropertyValue;
      auto* request = static_cast<AudioUnitParameterStringFromValue*>(outData);
      AudioUnitParameterValue value = 0;
      // Without a value in the request, the text is made for the parameter's current value, which
      // the unit must then be able to report.
      if (request->inValue) {
        value = *request->inValue;
      } else {
        if (!state->calls->getParameter) return kAudioUnitErr_InvalidParameter;
        OSStatus s = state->calls->getParameter(guard.self(), request->inParamID, kAudioUnitScope_Global, 0, &value);
        if (s != noErr) return s;
      }
      char text[64];
      // A value of 0.5 becomes "0.50". Even the largest float needs only 43 characters with its
      // sign, so 64 are enough.
      snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
      request->outString = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
      return request->outString ? noErr : memFullErr;
    }
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

// The three properties kept in the state follow the same order: check the data, accept an
// unchanged value even while initialized, refuse a real change while initialized, tell the unit,
// and store only after the unit has agreed. Storing earlier would leave the state and the unit
// with different formats after a refusal.
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* data, UInt32 dataSize) {
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  std::lock_guard<std::recursive_mutex> lock(state->control);
  switch (id) {
    case kAudioUnitProperty_SampleRate: {
      if (!data || dataSize < sizeof(Float64)) return kAudioUnitErr_InvalidPropertyValue;
      // The new rate is tried in a copy of the whole format, so that the check sees the
      // combination and a refusal leaves the current format untouched.
      AudioStreamBasicDescription f = state->format;
      memcpy(&f.mSampleRate, data, sizeof(Float64));
      if (!FormatSupported(f)) return kAudioUnitErr_FormatNotSupported;
      if (f.mSampleRate == state->format.mSampleRate) return noErr;
      if (state->initialized) return kAudioUnitErr_Initialized;
      OSStatus status = Forward(state, guard.self(), id, scope, element, data, dataSize);
      if (status == noErr) state->format = f;
      return status;
    }
    case kAudioUnitProperty_StreamFormat: {
      if (!data || dataSize < sizeof(AudioStreamBasicDescription)) return kAudioUnitErr_InvalidPropertyValue;
      AudioStreamBasicDescription f;
      memcpy(&f, data, sizeof f);
      if (!FormatSupported(f)) return kAudioUnitErr_FormatNotSupported;
      // The format has no padding: equal bits are the same format.
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
      if (memcmp(&f, &state->format, sizeof f) == 0) return noErr;
      if (state->initialized) return kAudioUnitErr_Initialized;
      OSStatus status = Forward(state, guard.self(), id, scope, element, data, dataSize);
      if (status == noErr) state->format = f;
      return status;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
      if (!data || dataSize < sizeof(UInt32)) return kAudioUnitErr_InvalidPropertyValue;
      UInt32 frames;
      memcpy(&frames, data, sizeof frames);
      // Bounds the slice size, and with it the memory set aside at initialization: 65536 frames in
      // stereo come to 131072 floats. Zero would leave no frame to render.
      if (frames == 0 || frames > 65536) return kAudioUnitErr_InvalidPropertyValue;
      if (frames == state->maxFrames) return noErr;
      if (state->initialized) return kAudioUnitErr_Initialized;
      OSStatus status = Forward(state, guard.self(), id, scope, element, data, dataSize);
      if (status == noErr) state->maxFrames = frames;
      return status;
    }
    default:
      break;
  }
  if (!state->calls->setProperty) return kAudioUnitErr_InvalidProperty;
  const OSStatus status = state->calls->setProperty(guard.self(), id, scope, element, data, dataSize);
  if (status == noErr && id == kAudioUnitProperty_ClassInfo && state->calls->takesMIDI && data &&
      dataSize >= sizeof(CFPropertyListRef))
    TakeLinks(state, guard.self(), *static_cast<const CFPropertyListRef*>(data));
  // Counts every accepted change of a property outside the three above, including a newly loaded
  // state, so that pollers of the change count notice it.
  if (status == noErr) state->Changed();
  return status;
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                               AudioUnitParameterValue* outValue) {
  if (!outValue) return paramErr;
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  if (!state->calls->getParameter) return kAudioUnitErr_InvalidParameter;
  return state->calls->getParameter(guard.self(), id, scope, element, outValue);
}

// Goes straight to the unit without the control lock, unlike the property calls. The change count
// moves only when the unit has accepted the value.
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                               AudioUnitParameterValue value, UInt32 bufferOffsetFrames) {
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  if (!state->calls->setParameter) return kAudioUnitErr_InvalidParameter;
  const OSStatus status = state->calls->setParameter(guard.self(), id, scope, element, value, bufferOffsetFrames);
  if (status == noErr) state->Changed();
  return status;
}

OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                         UInt32 outputBus, UInt32 numberFrames, AudioBufferList* ioData) {
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  if (!ioData || !inTimeStamp) return paramErr;
  if (!state->initialized) return kAudioUnitErr_Uninitialized;
  if (numberFrames == 0) return noErr;
  // Larger slices are refused because the lent buffers hold only maxFrames samples per channel.
  if (numberFrames > state->maxFrames) return kAudioUnitErr_TooManyFramesToProcess;
  if (!state->calls->render) return kAudioUnitErr_NoConnection;

  for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b) {
    AudioBuffer& buffer = ioData->mBuffers[b];
    if (!buffer.mData) {
      if (b >= state->format.mChannelsPerFrame) return kAudioUnitErr_InvalidPropertyValue;
      // Each channel starts a full maxFrames apart, whatever the length of this slice: with
      // maxFrames 512, buffer 1 starts at sample 512 even when 128 frames are rendered. A buffer
      // beyond the format's channels has no memory to borrow and is refused.
      buffer.mData = state->ownBuffers.data() + static_cast<size_t>(b) * state->maxFrames;
      buffer.mDataByteSize = numberFrames * sizeof(float);
    }
  }
  void* self = guard.self();
  // The exchange takes the request exactly once, so several resets since the last render become
  // one. It comes before the MIDI is collected, so notes of this slice are played after the reset
  // and not silenced by it.
  if (state->resetPending.exchange(false) && state->calls->reset) state->calls->reset(self, kAudioUnitScope_Global, 0);

  UInt32 messages = state->calls->takesMIDI ? CollectMIDI(state, inTimeStamp, numberFrames) : 0;
  // Remembered before the links act, because they may take every message out of the batch and the
  // count below would then be 0 although something changed.
  const bool carriedMIDI = messages > 0;  // a program change, a controller the unit follows, a link learnt
  RenderCall call{state, self};
  if (messages > 0) messages = state->links.Apply(state->batch.data(), messages, &SetFromRender, &call);
  CallNotifies(state, kAudioUnitRenderAction_PreRender, inTimeStamp, outputBus, numberFrames, ioData);
  AudioUnitRenderActionFlags flags = ioActionFlags ? *ioActionFlags : 0;
  OSStatus status = state->calls->render(self, &flags, inTimeStamp, outputBus, numberFrames, ioData,
                                         messages ? state->batch.data() : nullptr, messages);
  if (ioActionFlags) *ioActionFlags = flags;
  // Counted after the unit has rendered, so that a reader who sees the new count does not fetch a
  // state from before the messages took effect.
  if (carriedMIDI) state->Changed();
  CallNotifies(state, kAudioUnitRenderAction_PostRender, inTimeStamp, outputBus, numberFrames, ioData);
  return status;
}

OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element) {
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  if (state->streaming.load()) {
    // The render thread owns the unit's sounding state now: reset it there, before its next render.
    state->resetPending.store(true);
    return noErr;
  }
  std::lock_guard<std::recursive_mutex> lock(state->control);
  // Drops a request left over from streaming, since the reset below does its work now and the next
  // render need not repeat it.
  state->resetPending.store(false);
  if (!state->calls->reset) return noErr;
  return state->calls->reset(guard.self(), scope, element);
}

OSStatus AudioUnitAddRenderNotify(AudioUnit unit, AURenderCallback proc, void* refCon) {
  if (!proc) return paramErr;
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  std::lock_guard<std::recursive_mutex> lock(state->control);
  // Takes the first free slot and does not look for duplicates, so a callback added twice is
  // called twice and has to be removed twice. With all slots in use the call fails.
  for (auto& slot : state->notifies) {
    if (!slot.load()) {
      slot.store(new RenderNotify{proc, refCon}, std::memory_order_release);
      return noErr;
    }
  }
  return memFullErr;
}

OSStatus AudioUnitRemoveRenderNotify(AudioUnit unit, AURenderCallback proc, void* refCon) {
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  std::lock_guard<std::recursive_mutex> lock(state->control);
  for (auto& slot : state->notifies) {
    const RenderNotify* n = slot.load();
    if (n && n->proc == proc && n->refCon == refCon) {
      slot.store(nullptr, std::memory_order_release);
      state->retiredNotifies.push_back(n);  // a render may still be calling it
      return noErr;
    }
  }
  return kAudioUnitErr_InvalidPropertyValue;
}

OSStatus MusicDeviceMIDIEvent(MusicDeviceComponent unit, UInt32 status, UInt32 data1, UInt32 data2,
                              UInt32 offsetSampleFrame) {
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  if (!state->calls->takesMIDI) return badComponentSelector;
  // The one check of the status on the way: render gets channel messages only.
  if (status < 0x80 || status > 0xEF) return noErr;
  // The status was checked at its full 32-bit width, so this narrowing cannot turn an out-of-range
  // value such as 0x190 into a valid 0x90. The data bytes are cut to seven bits. The time starts
  // at 0, which CollectMIDI reads as "use the offset as given".
  QueuedMIDIEvent e{static_cast<UInt8>(status),
                    static_cast<UInt8>(data1 & 0x7F),
                    static_cast<UInt8>(data2 & 0x7F),
                    offsetSampleFrame,
                    0,
                    0};
  const tb::clock::DeliveryContext& here = tb::clock::DeliveryContext::Current();
  // The packet's time is used only when the caller gave no offset; an explicit offset takes
  // precedence and is only limited to the slice later.
  if (offsetSampleFrame == 0 && here.packetTime != 0) {
    e.offset = here.packetFrame;
    e.cycle = here.packetCycle;
    e.time = here.packetTime;
  }
  // A full queue means the unit is not rendering; dropping is better than blocking the sender.
  if (state->midi.bounded_push(e)) return noErr;
  return kAudioUnitErr_CannotDoInCurrentContext;
}

OSStatus TBAudioUnitLearnMIDIController(AudioUnit unit, AudioUnitParameterID parameter) {
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  if (!state->calls->takesMIDI) return badComponentSelector;
  std::lock_guard<std::recursive_mutex> lock(state->control);
  MIDILinks::Target target{};
  if (!TargetOf(state, guard.self(), parameter, &target)) return kAudioUnitErr_InvalidParameter;
  // Only arms the learning; no link exists yet, so the change count stays. The link is made when a
  // message passes through a render, which counts the change itself.
  state->links.Learn(target);
  return noErr;
}

// Answers false for an instance that is not valid, as there is no status to return.
Boolean TBAudioUnitIsLearningMIDIController(AudioUnit unit, AudioUnitParameterID* outParameter) {
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  return state && state->links.Learning(outParameter);
}

OSStatus TBAudioUnitCancelMIDILearn(AudioUnit unit) {
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  std::lock_guard<std::recursive_mutex> lock(state->control);
  state->links.CancelLearning();
  return noErr;
}

OSStatus TBAudioUnitLinkMIDIController(AudioUnit unit, UInt8 channel, UInt8 controller,
                                       AudioUnitParameterID parameter) {
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  if (!state->calls->takesMIDI) return badComponentSelector;
  if (channel > 15 || controller > 119) return paramErr;
  std::lock_guard<std::recursive_mutex> lock(state->control);
  MIDILinks::Target target{};
  if (!TargetOf(state, guard.self(), parameter, &target)) return kAudioUnitErr_InvalidParameter;
  // The parameter has already been checked, so a refusal at this point is reported as a lack of
  // room.
  if (!state->links.Link(channel, controller, target)) return memFullErr;
  state->Changed();
  return noErr;
}

OSStatus TBAudioUnitForgetMIDIController(AudioUnit unit, AudioUnitParameterID parameter) {
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  std::lock_guard<std::recursive_mutex> lock(state->control);
  if (!state->links.Forget(parameter)) return kAudioUnitErr_InvalidParameter;
  state->Changed();
  return noErr;
}

// The number has no meaning of its own: compare it with one read earlier to learn whether
// something may have changed since. It can move without a real difference, as any render that
// carried MIDI counts.
OSStatus TBAudioUnitGetChangeCount(AudioUnit unit, UInt64* outCount) {
  if (!outCount) return paramErr;
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  *outCount = state->changes.load(std::memory_order_acquire);
  return noErr;
}

OSStatus TBAudioUnitCopyMIDIControllerLinks(AudioUnit unit, TBMIDIControllerLink* outLinks, UInt32* ioCount) {
  if (!ioCount) return paramErr;
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  const std::vector<TBMIDIControllerLink> links = state->links.Links();
  // Copies no more than the caller has room for, yet reports the full number: with room for 2 and
  // 5 links, 2 are copied and 5 is returned. A null array therefore serves to ask for the count
  // first.
  for (UInt32 i = 0; i < std::min<UInt32>(*ioCount, static_cast<UInt32>(links.size())); ++i)
    if (outLinks) outLinks[i] = links[i];
  *ioCount = static_cast<UInt32>(links.size());
  return noErr;
}

OSStatus TBAudioUnitGetNoteState(AudioUnit unit, TBUnitNoteState* outState) {
  if (!outState) return paramErr;
  InstanceGuard guard(unit);
  UnitState* state = StateOf(guard);
  if (!state) return badComponentInstance;
  // Takes no control lock, as the record is published through atomics; an unchanged message count
  // means no newer batch was seen.
  state->notes.Read(outState->held, outState->sustained, &outState->messages);
  return noErr;
}

}  // extern "C"
