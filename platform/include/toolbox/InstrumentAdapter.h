// The plug-in interface (KvAudioUnitInterface) served once over any TBInstrument: the property
// calls with their sizes, scopes, writable flags and checks, the parameters, render and reset.
// A component lists an instrument with
//
//   const KvComponentEntry kEntry = TBMakeInstrumentEntry<MyUnit>('aumu', 'Mine', 'Manu', "Maker: Mine");
//
// (MyUnit built with no arguments), or opens its own with TBInstrumentAdapter::Open.
//
// What every instrument answers alike:
// - a scope above output: kAudioUnitErr_InvalidScope; a property the unit does not have in that
//   scope: kAudioUnitErr_InvalidProperty (the toolbox takes that as "not interested" when it
//   tells the unit of a format); one it has but cannot set: kAudioUnitErr_PropertyNotWritable;
// - no buffer or one too small: paramErr; *ioDataSize is set to the size on success;
// - CF objects (names, the state, the presets' names) are new references the caller releases;
// - a preset loaded by any call (or by a program change during render) is told to the listeners
//   of kAudioUnitProperty_PresentPreset, also a preset chosen again;
// - a user preset (kAudioUnitProperty_PresentPreset set to a number below 0 with a name) names the
//   sound: it is given back, and told to the listeners, until a factory preset is loaded or a state
//   is restored.
#pragma once

#include <cstring>
#include <new>

#include "toolbox/AudioFormat.h"
#include "toolbox/Instrument.h"

// Turns the toolbox's C calls into calls on one TBInstrument, whose pointer, handed out by Open,
// comes back as self in each of them until Close deletes it. Property calls first go through Info,
// which settles scope, size and writability; then IsStandard sends them to the shared getters and
// setters here or to the unit's custom ones. The sample rate, channel count, frame limit and
// initialized flag live in the instrument: the setters refuse to change the first three while it
// is initialized, and Render refuses to run until it is. Preset loads are noticed by comparing the
// unit's load count with the last one reported.
class __attribute__((visibility("hidden"))) TBInstrumentAdapter {
 public:
  static const KvAudioUnitInterface kInterface;

  // The entry's open: takes a new instrument (null fails) for the toolbox's instance.
  static void* Open(TBInstrument* instrument, ComponentInstance instance) {
    // Null arrives here when the nothrow allocation in TBMakeInstrumentEntry fails; the toolbox
    // then gets a null instance.
    if (!instrument) return nullptr;
    instrument->mInstance = instance;
    // Presets the constructor loaded count as already reported. With a count of 1 after
    // construction, 1 is stored, and listeners first hear of the load that makes it 2.
    instrument->mReportedPresetLoads.store(instrument->PresetLoads(), std::memory_order_relaxed);
    // The pointer becomes void* as a TBInstrument*, not as the derived unit, so that the
    // static_cast in Self is its exact inverse even if the unit has several base classes.
    return instrument;
  }
  // The instance owns the instrument from Open on, so self must not be used after this call.
  static void Close(void* self) { delete Self(self); }

  // Either result may be left out by passing null, and neither is written when the property is
  // refused.
  static OSStatus GetPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                  UInt32* outSize, Boolean* outWritable) {
    UInt32 size = 0;
    bool writable = false;
    if (OSStatus status = Info(*Self(self), id, scope, element, size, writable); status != noErr) return status;
    if (outSize) *outSize = size;
    if (outWritable) *outWritable = writable;
    return noErr;
  }

  static OSStatus GetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* data, UInt32* ioSize) {
    TBInstrument& unit = *Self(self);
    UInt32 size = 0;
    bool writable = false;
    if (OSStatus status = Info(unit, id, scope, element, size, writable); status != noErr) return status;
    // A larger buffer is accepted, and *ioSize is cut down to the bytes the property takes. The
    // getters below write without checking room, so they rely on this test.
    if (!data || !ioSize || *ioSize < size) return paramErr;
    *ioSize = size;
    return IsStandard(id) ? GetStandard(unit, id, scope, element, data)
                          : unit.GetCustomProperty(id, scope, element, data);
  }

  static OSStatus SetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* data, UInt32 size) {
    TBInstrument& unit = *Self(self);
    UInt32 needed = 0;
    bool writable = false;
    if (OSStatus status = Info(unit, id, scope, element, needed, writable); status != noErr) return status;
    // Tested before the data, so a read-only property answers PropertyNotWritable even when the
    // caller passes no buffer.
    if (!writable) return kAudioUnitErr_PropertyNotWritable;
    // Data longer than needed passes: the standard setters read just their own type's bytes, while
    // a custom setter is given the full size.
    if (!data || size < needed) return paramErr;
    return IsStandard(id) ? SetStandard(unit, id, element, data)
                          : unit.SetCustomProperty(id, scope, element, data, size);
  }

  static OSStatus GetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                               AudioUnitParameterValue* value) {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (!value) return paramErr;
    return Self(self)->GetParameter(id, *value);
  }

  static OSStatus SetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                               AudioUnitParameterValue value, UInt32) {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    TBInstrument& unit = *Self(self);
    const OSStatus status = unit.SetParameter(id, value);
    // Called whatever the status was, since it compares load counts: if nothing was loaded,
    // nothing is told.
    ReportPresetLoads(unit);  // a parameter may choose a preset
    return status;
  }

  static OSStatus Initialize(void* self) {
    TBInstrument& unit = *Self(self);
    const OSStatus status = unit.Initialize();
    // Set after the unit's own Initialize has returned, so Render is refused until the unit is
    // ready, and stays refused if it failed.
    unit.mInitialized = status == noErr;
    return status;
  }

  static OSStatus Uninitialize(void* self) {
    TBInstrument& unit = *Self(self);
    // Cleared before the unit gives up its resources, so that a Render call that begins during the
    // teardown is turned away.
    unit.mInitialized = false;
    unit.Uninitialize();
    return noErr;
  }

  static OSStatus Render(void* self, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32 bus,
                         UInt32 frames, AudioBufferList* ioData, const KvMIDIMessage* messages, UInt32 count) {
    TBInstrument& unit = *Self(self);
    if (!unit.mInitialized) return kAudioUnitErr_Uninitialized;
    if (bus != 0) return kAudioUnitErr_InvalidElement;
    if (!ioData || ioData->mNumberBuffers < 1) return paramErr;
    // Holds the unit to the limit it was initialized with: at mMaxFrames 512, a call for 512
    // frames passes and one for 513 is refused. The limit cannot change while the unit is
    // initialized, so buffers sized from it in Initialize stay large enough.
    if (frames > unit.mMaxFrames) return kAudioUnitErr_TooManyFramesToProcess;
    // A named variable rather than a literal 0, so that the conditional below is an lvalue in both
    // cases: the host's own flags when it gave them, this one otherwise.
    AudioUnitRenderActionFlags none = 0;
    // A null message pointer is passed on as an empty list, whatever count says.
    const OSStatus status = unit.Render(flags ? *flags : none, *ioData, frames, {messages, messages ? count : 0});
    // Blocks without messages skip the check, as no program change can have come with them.
    if (count != 0) ReportPresetLoads(unit);  // a program change loads a preset
    return status;
  }

  // Scope and element are ignored: the whole instrument is reset.
  static OSStatus Reset(void* self, AudioUnitScope, AudioUnitElement) {
    Self(self)->Reset();
    return noErr;
  }

 private:
  static TBInstrument* Self(void* self) { return static_cast<TBInstrument*>(self); }

  // The exchange stores the new count and gives back the old one in a single step, as this runs
  // from Render as well as from the property and parameter calls. With 4 reported and a count of
  // 5, it returns 4 and listeners are told; called again, it returns 5 and stays silent. Several
  // loads between two calls are told once. A preset chosen again is told too, provided the unit
  // counts it as a load, because counts are compared and not preset numbers.
  static void ReportPresetLoads(TBInstrument& unit) {
    const uint32_t loads = unit.PresetLoads();
    if (unit.mReportedPresetLoads.exchange(loads, std::memory_order_acq_rel) != loads)
      unit.PropertyChanged(kAudioUnitProperty_PresentPreset);
  }

  // The result points into the unit's own parameter list, so it is good only as long as that list
  // is unchanged. Null means the unit has no such parameter.
  static const TBParameterDescription* Find(const TBInstrument& unit, AudioUnitParameterID id) {
    for (const TBParameterDescription& p : unit.Parameters())
      if (p.id == id) return &p;
    return nullptr;
  }

  static CFStringRef NewString(const std::string& text) {
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
  }

  // Copies bytes because the host's buffer is untyped and may have any alignment. T is deduced
  // from the value, so the value must have exactly the type whose size StandardSize gave: a wider
  // one would write past the size that was checked.
  template <class T>
  static OSStatus Give(void* data, const T& value) {
    std::memcpy(data, &value, sizeof value);
    return noErr;
  }

  // The counterpart of Give for setters. T cannot be deduced from a void pointer, so the caller
  // names it, and it must match the size in StandardSize.
  template <class T>
  static T Take(const void* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
  }

  // Decides who answers a property. An id listed here also needs a case in StandardSize and in
  // GetStandard, or it ends as InvalidProperty; an id not listed goes to the unit's custom
  // property methods.
  static bool IsStandard(AudioUnitPropertyID id) {
    switch (id) {
      case kAudioUnitProperty_ClassInfo:
      case kAudioUnitProperty_SampleRate:
      case kAudioUnitProperty_ParameterList:
      case kAudioUnitProperty_ParameterInfo:
      case kAudioUnitProperty_StreamFormat:
      case kAudioUnitProperty_ElementCount:
      case kAudioUnitProperty_Latency:
      case kAudioUnitProperty_MaximumFramesPerSlice:
      case kAudioUnitProperty_GetUIComponentList:
      case kAudioUnitProperty_FactoryPresets:
      case kTBAudioUnitProperty_FactoryPresetBanks:
      case kTBAudioUnitProperty_OutputChannelNames:
      case kAudioUnitProperty_ParameterStringFromValue:
      case kAudioUnitProperty_ParameterClumpName:
      case kAudioUnitProperty_PresentPreset:
        return true;
      default:
        return false;
    }
  }

  // The size of a property the toolbox names in that scope, 0 when the unit does not have it;
  // writable when it may be set.
  static UInt32 StandardSize(TBInstrument& unit, AudioUnitPropertyID id, AudioUnitScope scope, bool& writable) {
    const bool global = scope == kAudioUnitScope_Global;
    // Depends on the id alone, so it means something only together with a size above 0. For
    // PresentPreset in the output scope it becomes true, but the size is 0 and Info refuses the
    // property.
    writable = id == kAudioUnitProperty_SampleRate || id == kAudioUnitProperty_StreamFormat ||
               id == kAudioUnitProperty_MaximumFramesPerSlice || id == kAudioUnitProperty_ClassInfo ||
               id == kAudioUnitProperty_PresentPreset;
    // First come the properties that exist outside the global scope or depend on what the unit
    // offers; the ones left over are global only and are handled by the second switch.
    switch (id) {
      case kAudioUnitProperty_SampleRate:
        return scope == kAudioUnitScope_Input ? 0 : sizeof(Float64);
      case kAudioUnitProperty_StreamFormat:
        return scope == kAudioUnitScope_Output ? sizeof(AudioStreamBasicDescription) : 0;
      case kAudioUnitProperty_ElementCount:
        return sizeof(UInt32);
      case kAudioUnitProperty_ParameterList:
        // One ID for each parameter: 10 parameters take 10 * sizeof(AudioUnitParameterID) bytes. A
        // unit without parameters gives 0 and so does not have the property.
        return global ? static_cast<UInt32>(unit.Parameters().size() * sizeof(AudioUnitParameterID)) : 0;
      case kAudioUnitProperty_GetUIComponentList:
        return global && unit.View() ? sizeof(ComponentDescription) : 0;
      case kAudioUnitProperty_ParameterClumpName:
        return global && !unit.Clumps().empty() ? sizeof(AudioUnitParameterNameInfo) : 0;
      case kTBAudioUnitProperty_OutputChannelNames:
        return scope != kAudioUnitScope_Input && !unit.OutputChannelNames().empty() ? sizeof(CFTypeRef) : 0;
      default:
        break;
    }
    if (!global) return 0;
    switch (id) {
      case kAudioUnitProperty_ParameterInfo:
        return sizeof(AudioUnitParameterInfo);
      case kAudioUnitProperty_Latency:
        return sizeof(Float64);
      case kAudioUnitProperty_MaximumFramesPerSlice:
        return sizeof(UInt32);
      case kAudioUnitProperty_ParameterStringFromValue:
        return sizeof(AudioUnitParameterStringFromValue);
      case kAudioUnitProperty_ClassInfo:
      case kAudioUnitProperty_FactoryPresets:
        return sizeof(CFTypeRef);
      case kTBAudioUnitProperty_FactoryPresetBanks:
        return unit.FactoryPresetBanks().empty() ? 0 : sizeof(CFTypeRef);
      case kAudioUnitProperty_PresentPreset:
        return sizeof(AUPreset);
      default:
        return 0;
    }
  }

  static OSStatus Info(TBInstrument& unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                       UInt32& size, bool& writable) {
    // The scopes are ordered global, input, output, so one comparison turns away all later ones,
    // for custom properties too.
    if (scope > kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
    if (!IsStandard(id)) {
      const OSStatus status = unit.CustomPropertyInfo(id, scope, element, size, writable);
      // A unit that accepts a custom property but leaves its size at 0 is taken not to have it,
      // the same rule as for the standard ones.
      return status == noErr && size == 0 ? kAudioUnitErr_InvalidProperty : status;
    }
    size = StandardSize(unit, id, scope, writable);
    return size == 0 ? OSStatus{kAudioUnitErr_InvalidProperty} : OSStatus{noErr};
  }

  static OSStatus GetStandard(TBInstrument& unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, void* data) {
    switch (id) {
      case kAudioUnitProperty_SampleRate:
        return Give(data, unit.mSampleRate);
      case kAudioUnitProperty_ParameterList: {
        // Fills the buffer in the order of the unit's list; GetProperty has checked its room
        // against the length of that same list.
        auto* ids = static_cast<AudioUnitParameterID*>(data);
        for (const TBParameterDescription& p : unit.Parameters()) *ids++ = p.id;
        return noErr;
      }
      case kAudioUnitProperty_ParameterInfo:
        // For this property the element carries the parameter's ID, not a bus number.
        return GetParameterInfo(unit, element, data);
      case kAudioUnitProperty_StreamFormat:
        if (element != 0) return kAudioUnitErr_InvalidElement;
        // The format is not stored but built from the rate and channel count, so it agrees with
        // the SampleRate property after either is set.
        return Give(data, TBCanonicalStreamFormat(unit.mSampleRate, unit.mChannels));
      case kAudioUnitProperty_ElementCount:
        // An instrument has no input bus: 0 elements in the input scope, 1 in the global and
        // output scopes.
        return Give(data, UInt32{scope == kAudioUnitScope_Input ? 0u : 1u});
      case kAudioUnitProperty_Latency:
        return Give(data, unit.LatencySeconds());
      case kAudioUnitProperty_MaximumFramesPerSlice:
        return Give(data, unit.mMaxFrames);
      case kAudioUnitProperty_GetUIComponentList:
        // View() may be null, but then StandardSize gave 0 and Info has already refused the
        // property.
        return Give(data, *unit.View());
      case kAudioUnitProperty_ParameterClumpName:
        return GetClumpName(unit, data);
      case kAudioUnitProperty_ParameterStringFromValue:
        return GetValueString(unit, data);
      case kAudioUnitProperty_ClassInfo:
        return Give(data, unit.CopyState());
      case kAudioUnitProperty_FactoryPresets:
        return Give(data, static_cast<CFArrayRef>(NewNames(unit.FactoryPresets())));
      case kTBAudioUnitProperty_FactoryPresetBanks: {
        const std::vector<std::string> banks = unit.FactoryPresetBanks();
        // The list is fetched anew after Info measured it, so an empty one is tested for again
        // rather than handed out as an empty array.
        if (banks.empty()) return kAudioUnitErr_InvalidProperty;
        return Give(data, static_cast<CFArrayRef>(NewNames(banks)));
      }
      case kTBAudioUnitProperty_OutputChannelNames: {
        const std::vector<std::string> names = unit.OutputChannelNames();
        if (names.empty()) return kAudioUnitErr_InvalidProperty;
        return Give(data, static_cast<CFArrayRef>(NewNames(names)));
      }
      case kAudioUnitProperty_PresentPreset:
        return GetPresentPreset(unit, data);
      default:
        return kAudioUnitErr_InvalidProperty;
    }
  }

  static OSStatus GetParameterInfo(const TBInstrument& unit, AudioUnitElement element, void* data) {
    const TBParameterDescription* p = Find(unit, element);
    if (!p) return kAudioUnitErr_InvalidParameter;
    AudioUnitParameterInfo info{};
    // The struct starts zeroed and one byte less than the field is copied, so a name too long for
    // it is cut but still ends in a zero byte. The full name travels in cfNameString.
    std::strncpy(info.name, p->name.c_str(), sizeof info.name - 1);
    info.unitName = p->unitName.empty() ? nullptr : NewString(p->unitName);
    info.clumpID = p->clump;
    info.cfNameString = NewString(p->name);
    info.unit = p->unit;
    info.minValue = p->minValue;
    info.maxValue = p->maxValue;
    info.defaultValue = p->defaultValue;
    // The unit's own flags are kept and these are added for each parameter; HasCFNameString tells
    // the host that cfNameString is filled in.
    info.flags = p->flags | kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
                 kAudioUnitParameterFlag_HasCFNameString;
    return Give(data, info);
  }

  static OSStatus GetClumpName(const TBInstrument& unit, void* data) {
    // The buffer is both question and answer: inID is read from it and outName written back in
    // place, so Give is not used.
    auto* request = static_cast<AudioUnitParameterNameInfo*>(data);
    const std::vector<std::string> clumps = unit.Clumps();
    // Clump IDs count from 1 while the vector counts from 0. With 3 clumps, IDs 1 to 3 read
    // entries 0 to 2, and 0, 4 or a negative ID is refused.
    if (request->inID < 1 || request->inID > static_cast<SInt32>(clumps.size()))
      return kAudioUnitErr_InvalidPropertyValue;
    request->outName = NewString(clumps[request->inID - 1]);
    return noErr;
  }

  // A parameter without a text of its own for the value answers InvalidProperty: the toolbox
  // shows the number then.
  static OSStatus GetValueString(const TBInstrument& unit, void* data) {
    auto* request = static_cast<AudioUnitParameterStringFromValue*>(data);
    const TBParameterDescription* p = Find(unit, request->inParamID);
    if (!p) return kAudioUnitErr_InvalidParameter;
    AudioUnitParameterValue value = 0;
    // A null inValue asks for the text of the parameter's current value.
    if (request->inValue)
      value = *request->inValue;
    else if (OSStatus status = unit.GetParameter(p->id, value); status != noErr)
      return status;
    const std::optional<std::string> text = unit.ValueString(*p, value);
    if (!text) return kAudioUnitErr_InvalidProperty;
    request->outString = NewString(*text);
    return noErr;
  }

  static CFMutableArrayRef NewNames(const std::vector<std::string>& names) {
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, static_cast<CFIndex>(names.size()), &kCFTypeArrayCallBacks);
    for (const std::string& name : names) {
      CFStringRef s = NewString(name);
      CFArrayAppendValue(array, s);
      // The array retained the string when it was appended, so our reference is dropped here; the
      // strings then go away with the array unless the caller keeps them.
      CFRelease(s);
    }
    return array;
  }

  static OSStatus GetPresentPreset(TBInstrument& unit, void* data) {
    // The user's name holds only while no preset has been loaded since it was given. Named at load
    // count 7, it is answered as long as the count is 7; a program change in Render makes it 8,
    // and the factory preset is answered without the render having to touch the string. The number
    // given back is -1, whichever negative number the host had set.
    if (!unit.mUserPreset.empty() && unit.PresetLoads() == unit.mUserPresetLoads)
      return Give(data, AUPreset{-1, NewString(unit.mUserPreset)});
    const std::vector<std::string> names = unit.FactoryPresets();
    const int number = unit.PresentPreset();
    // A number outside the factory list is still reported as it is, with an empty string for its
    // name rather than null.
    const bool named = number >= 0 && number < static_cast<int>(names.size());
    return Give(data, AUPreset{number, NewString(named ? names[static_cast<size_t>(number)] : std::string())});
  }

  static OSStatus SetStandard(TBInstrument& unit, AudioUnitPropertyID id, AudioUnitElement element, const void* data) {
    switch (id) {
      case kAudioUnitProperty_SampleRate: {
        const auto rate = Take<Float64>(data);
        if (!TBSampleRateSupported(rate)) return kAudioUnitErr_InvalidPropertyValue;
        // Setting the rate the unit already has succeeds even while it is initialized; a real
        // change needs Uninitialize first.
        if (unit.mInitialized && rate != unit.mSampleRate) return kAudioUnitErr_Initialized;
        unit.mSampleRate = rate;
        return noErr;
      }
      case kAudioUnitProperty_StreamFormat:
        return SetStreamFormat(unit, element, Take<AudioStreamBasicDescription>(data));
      case kAudioUnitProperty_MaximumFramesPerSlice: {
        const auto frames = Take<UInt32>(data);
        // From 1 to 65536 frames; the limit is checked before the initialized state, so a bad
        // value gets the same answer in either.
        if (frames < 1 || frames > 65536) return kAudioUnitErr_InvalidPropertyValue;
        if (unit.mInitialized && frames != unit.mMaxFrames) return kAudioUnitErr_Initialized;
        unit.mMaxFrames = frames;
        return noErr;
      }
      case kAudioUnitProperty_ClassInfo: {
        const OSStatus status = unit.RestoreState(Take<CFPropertyListRef>(data));
        // Cleared before the report below, so that a listener reading the preset back does not
        // find the old name. A failed restore keeps the name, unless the unit counted a preset
        // load on the way.
        if (status == noErr) unit.mUserPreset.clear();  // another sound: the host names it anew
        ReportPresetLoads(unit);
        return status;
      }
      case kAudioUnitProperty_PresentPreset:
        return SetPresentPreset(unit, Take<AUPreset>(data));
      default:
        return kAudioUnitErr_PropertyNotWritable;
    }
  }

  static OSStatus SetStreamFormat(TBInstrument& unit, AudioUnitElement element, const AudioStreamBasicDescription& f) {
    if (element != 0) return kAudioUnitErr_InvalidElement;
    // The format must pass both tests: the toolbox's canonical layout, and a channel count this
    // unit says it can render.
    if (!TBIsCanonicalStreamFormat(f) || !unit.RendersChannels(f.mChannelsPerFrame))
      return kAudioUnitErr_FormatNotSupported;
    if (unit.mInitialized && (f.mChannelsPerFrame != unit.mChannels || f.mSampleRate != unit.mSampleRate))
      return kAudioUnitErr_Initialized;
    // Both values are set after all checks have passed, so a refused format leaves the old pair
    // whole.
    unit.mChannels = f.mChannelsPerFrame;
    unit.mSampleRate = f.mSampleRate;
    return noErr;
  }

  static OSStatus SetPresentPreset(TBInstrument& unit, const AUPreset& preset) {
    // The sign of the number chooses the meaning: below 0 the host is naming the current sound,
    // from 0 up it is asking for a factory preset to be loaded.
    if (preset.presetNumber < 0) return NameUserPreset(unit, preset.presetName);
    // Valid numbers run from 0 to the list's length less one: with 8 presets, 7 is accepted and 8
    // refused. Without factory presets every number from 0 up is refused.
    if (preset.presetNumber >= static_cast<SInt32>(unit.FactoryPresets().size()))
      return kAudioUnitErr_InvalidPropertyValue;
    const OSStatus status = unit.ChoosePreset(preset.presetNumber);
    if (status == noErr) unit.mUserPreset.clear();
    ReportPresetLoads(unit);
    return status;
  }

  // The host names the sound the unit holds; its parameters stay as they are.
  static OSStatus NameUserPreset(TBInstrument& unit, CFStringRef name) {
    char text[1024];
    // The conversion fails when the name does not fit, so one of more than 1023 bytes in UTF-8 is
    // refused rather than cut. A null or empty name is refused too, as an empty mUserPreset stands
    // for no user preset.
    if (name == nullptr || !CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8) || text[0] == 0)
      return kAudioUnitErr_InvalidPropertyValue;
    unit.mUserPreset = text;
    // Ties the name to the present load count, which GetPresentPreset compares; it is stored
    // before listeners are told, so that reading the preset back gives the new name.
    unit.mUserPresetLoads = unit.PresetLoads();
    // Told directly, because naming loads nothing: the load count is unchanged and
    // ReportPresetLoads would stay silent.
    unit.PropertyChanged(kAudioUnitProperty_PresentPreset);
    return noErr;
  }
};

// The initializers are matched to the struct's fields by position, so their order must follow
// KvAudioUnitInterface. Being inline, the table can be defined in this header and included by
// several source files of a component without clashing.
inline const KvAudioUnitInterface TBInstrumentAdapter::kInterface = {
    sizeof(KvAudioUnitInterface),          1,
    &TBInstrumentAdapter::Initialize,      &TBInstrumentAdapter::Uninitialize,
    &TBInstrumentAdapter::GetPropertyInfo, &TBInstrumentAdapter::GetProperty,
    &TBInstrumentAdapter::SetProperty,     &TBInstrumentAdapter::GetParameter,
    &TBInstrumentAdapter::SetParameter,    &TBInstrumentAdapter::Render,
    &TBInstrumentAdapter::Reset,
};

// The component entry of an instrument Unit, a TBInstrument made with no arguments.
template <class Unit>
constexpr KvComponentEntry TBMakeInstrumentEntry(OSType type, OSType subtype, OSType manufacturer, const char* name,
                                                 UInt32 flags = 0) {
  // The fields are positional here as well. The lambda captures nothing, so it converts to the
  // plain function pointer the entry holds; the unit's type reaches it through the template
  // argument.
  return {type,
          subtype,
          manufacturer,
          flags,
          name,
          kKvAudioUnitInterface,
          &TBInstrumentAdapter::kInterface,
          [](ComponentInstance instance) -> void* {
            // An allocation failure gives null instead of throwing through the toolbox's C call,
            // and Open passes that null on.
            return TBInstrumentAdapter::Open(new (std::nothrow) Unit(), instance);
          },
          &TBInstrumentAdapter::Close};
}
