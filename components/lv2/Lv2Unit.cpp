#include "Lv2Unit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "toolbox/NativeWindow.h"

namespace lv2bridge {
namespace {

std::string Utf8(CFStringRef s) {
  if (!s) return "";
  const char* text = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
  return text ? text : "";
}

Lv2Unit* Self(void* self) { return static_cast<Lv2Unit*>(self); }

}  // namespace

Lv2Unit::Lv2Unit(const Lv2Plugin& plugin)
    : mPlugin(plugin),
      mPorts(plugin.plugin),
      mExchange(mPorts.messageAtom() >= 0, mPorts.largestAtomOutput()),
      mCycle(mPorts, mWorker, mExchange),
      mFeatures(plugin, mWorker.scheduleFeature()),
      mState(plugin, mPorts, mCycle, mFeatures) {}

Lv2Unit::~Lv2Unit() { Uninitialize(); }

OSStatus Lv2Unit::Initialize() {
  if (mInstance) return noErr;
  const LV2_Feature* const* features = mFeatures.ForInstance(static_cast<float>(mRate), mMaxFrames, mPorts.sequenceSize());
  mInstance = lilv_plugin_instantiate(mPlugin.plugin, mRate, features);
  if (!mInstance) {
    fprintf(stderr, "korvani: the LV2 plug-in %s (%s) cannot be instantiated\n", mPlugin.name.c_str(),
            mPlugin.uri.c_str());
    return kAudioUnitErr_FailedInitialization;
  }
  mCycle.Connect(mInstance, mMaxFrames);
  mWorker.Start(static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(mInstance, LV2_WORKER__interface)),
                lilv_instance_get_handle(mInstance));
  lilv_instance_activate(mInstance);
  mState.Attach(mInstance);
  return noErr;
}

OSStatus Lv2Unit::Uninitialize() {
  if (!mInstance) return noErr;
  mState.Detach();
  lilv_instance_deactivate(mInstance);
  mWorker.Stop();
  mCycle.Disconnect();
  lilv_instance_free(mInstance);
  mInstance = nullptr;
  return noErr;
}

// --- Path parameters (patch:Set) --------------------------------------------------------------

OSStatus Lv2Unit::SendPath(const Lv2PathParameter& request) {
  const std::string parameter = Utf8(request.parameter), path = Utf8(request.path);
  const auto& parameters = mPorts.pathParameters();
  if (std::find(parameters.begin(), parameters.end(), parameter) == parameters.end())
    return kAudioUnitErr_InvalidParameter;
  if (path.empty() || path[0] != '/') return kAudioUnitErr_InvalidPropertyValue;
  return mExchange.SendPatchSet(parameter, path);
}

// --- Properties -------------------------------------------------------------------------------

OSStatus Lv2Unit::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, UInt32* outSize, Boolean* outWritable) {
  UInt32 size = 0;
  Boolean writable = false;
  const bool global = scope == kAudioUnitScope_Global;
  switch (id) {
    case kAudioUnitProperty_ParameterList: size = global ? static_cast<UInt32>(mPorts.controls().size() * sizeof(UInt32)) : 0; break;
    case kAudioUnitProperty_ParameterInfo: size = global ? sizeof(AudioUnitParameterInfo) : 0; break;
    case kAudioUnitProperty_ParameterStringFromValue: size = global ? sizeof(AudioUnitParameterStringFromValue) : 0; break;
    case kAudioUnitProperty_ParameterClumpName:
      if (mPorts.clumps().empty()) return kAudioUnitErr_InvalidProperty;
      size = global ? sizeof(AudioUnitParameterNameInfo) : 0;
      break;
    case kAudioUnitProperty_Latency: size = global ? sizeof(Float64) : 0; break;
    case kAudioUnitProperty_ClassInfo: size = global ? sizeof(CFPropertyListRef) : 0, writable = true; break;
    case kAudioUnitProperty_FactoryPresets: size = global ? sizeof(CFArrayRef) : 0; break;
    case kAudioUnitProperty_PresentPreset: size = global ? sizeof(AUPreset) : 0, writable = true; break;
    case kAudioUnitProperty_ElementCount: size = sizeof(UInt32); break;
    case kLv2Property_PathParameter: size = global ? sizeof(Lv2PathParameter) : 0, writable = true; break;
    case kLv2Property_PathParameters:
    case kLv2Property_PluginURI: size = global ? sizeof(CFTypeRef) : 0; break;
    case kLv2Property_WorkerPending: size = global ? sizeof(UInt32) : 0; break;
    case kLv2Property_UnitObject: size = global ? sizeof(Lv2Unit*) : 0; break;
    case kAudioUnitProperty_GetUIComponentList:
      // The plug-in's own editor where it has one the bridge can embed and windows are native.
      if (mPlugin.uiUri.empty() || !TBNativeWindowsAvailable()) return kAudioUnitErr_InvalidProperty;
      size = global ? sizeof(ComponentDescription) : 0;
      break;
    default: return kAudioUnitErr_InvalidProperty;
  }
  if (size == 0 && id != kAudioUnitProperty_ParameterList) return kAudioUnitErr_InvalidScope;
  if (outSize) *outSize = size;
  if (outWritable) *outWritable = writable;
  return noErr;
}

OSStatus Lv2Unit::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                              UInt32* ioSize) {
  UInt32 size = 0;
  if (OSStatus status = GetPropertyInfo(id, scope, &size, nullptr); status != noErr) return status;
  if (!data || !ioSize || *ioSize < size) return kAudioUnitErr_InvalidPropertyValue;
  *ioSize = size;
  auto give = [&](const auto& value) {
    std::memcpy(data, &value, sizeof value);
    return noErr;
  };
  switch (id) {
    case kAudioUnitProperty_ParameterList: {
      auto* ids = static_cast<AudioUnitParameterID*>(data);
      for (size_t i = 0; i < mPorts.controls().size(); ++i) ids[i] = mPorts.controls()[i].index;
      return noErr;
    }
    case kAudioUnitProperty_ParameterInfo: {
      const ControlInput* c = mPorts.Control(element);
      if (!c) return kAudioUnitErr_InvalidParameter;
      AudioUnitParameterInfo info{};
      std::strncpy(info.name, c->name.c_str(), sizeof info.name - 1);
      info.cfNameString = CFStringCreateWithCString(nullptr, c->name.c_str(), kCFStringEncodingUTF8);
      info.clumpID = c->clump;
      info.unit = c->unit;
      info.minValue = c->minimum;
      info.maxValue = c->maximum;
      info.defaultValue = c->defaultValue;
      info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
                   kAudioUnitParameterFlag_HasCFNameString;
      if (c->enumeration || (!c->scalePoints.empty() && (c->integer || c->toggled)))
        info.flags |= kAudioUnitParameterFlag_ValuesHaveStrings;
      if (c->logarithmic) info.flags |= kAudioUnitParameterFlag_DisplayLogarithmic;
      return give(info);
    }
    case kAudioUnitProperty_ParameterStringFromValue: {
      auto* request = static_cast<AudioUnitParameterStringFromValue*>(data);
      const ControlInput* c = mPorts.Control(request->inParamID);
      if (!c) return kAudioUnitErr_InvalidParameter;
      const float value = request->inValue ? *request->inValue : mCycle.Requested(c->index);
      std::string text;
      for (const auto& [point, label] : c->scalePoints)
        if (std::fabs(point - value) < 1e-4f * std::max(1.0f, std::fabs(point))) text = label;
      if (text.empty() && c->toggled) text = value >= 0.5f ? "On" : "Off";
      if (text.empty()) {
        char number[64];
        if (c->integer || c->enumeration) snprintf(number, sizeof number, "%d", static_cast<int>(std::lround(value)));
        else snprintf(number, sizeof number, "%.3g", static_cast<double>(value));
        text = number;
      }
      request->outString = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
      return noErr;
    }
    case kAudioUnitProperty_ParameterClumpName: {
      auto* request = static_cast<AudioUnitParameterNameInfo*>(data);
      if (request->inID < 1 || request->inID > static_cast<SInt32>(mPorts.clumps().size()))
        return kAudioUnitErr_InvalidPropertyValue;
      request->outName = CFStringCreateWithCString(nullptr, mPorts.clumps()[request->inID - 1].c_str(), kCFStringEncodingUTF8);
      return noErr;
    }
    case kAudioUnitProperty_Latency: return give(static_cast<Float64>(mCycle.latencyFrames()) / mRate);
    case kAudioUnitProperty_ClassInfo: return give(mState.CopyState());
    case kAudioUnitProperty_FactoryPresets: {
      CFMutableArrayRef names = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
      for (const std::string& name : mState.presetNames()) {
        CFStringRef s = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
        CFArrayAppendValue(names, s);
        CFRelease(s);
      }
      return give(static_cast<CFArrayRef>(names));
    }
    case kAudioUnitProperty_PresentPreset: {
      const std::vector<std::string>& names = mState.presetNames();
      const int number = mState.preset();
      AUPreset preset{number, nullptr};
      const std::string name = number >= 0 && number < static_cast<int>(names.size()) ? names[number] : "";
      preset.presetName = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
      return give(preset);
    }
    case kAudioUnitProperty_ElementCount: return give(static_cast<UInt32>(scope == kAudioUnitScope_Input ? 0 : 1));
    case kLv2Property_PathParameters: {
      CFMutableArrayRef uris = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
      for (const std::string& uri : mPorts.pathParameters()) {
        CFStringRef s = CFStringCreateWithCString(nullptr, uri.c_str(), kCFStringEncodingUTF8);
        CFArrayAppendValue(uris, s);
        CFRelease(s);
      }
      return give(static_cast<CFArrayRef>(uris));
    }
    case kLv2Property_PluginURI:
      return give(CFStringCreateWithCString(nullptr, mPlugin.uri.c_str(), kCFStringEncodingUTF8));
    case kLv2Property_WorkerPending:
      return give(static_cast<UInt32>(mWorker.pending() + (mExchange.messagePending() ? 1 : 0)));
    case kLv2Property_UnitObject: return give(this);
    case kAudioUnitProperty_GetUIComponentList:
      return give(ComponentDescription{kAudioUnitCarbonViewComponentType, mPlugin.codes.subtype,
                                       mPlugin.codes.manufacturer, 0, 0});
    default: return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus Lv2Unit::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* data, UInt32 size) {
  (void)element;
  if (!data) return kAudioUnitErr_InvalidPropertyValue;
  switch (id) {
    // Told by the toolbox, which refuses the change while the unit is initialised.
    case kAudioUnitProperty_SampleRate:
      if (size < sizeof(Float64)) return kAudioUnitErr_InvalidPropertyValue;
      std::memcpy(&mRate, data, sizeof mRate);
      return noErr;
    case kAudioUnitProperty_StreamFormat: {
      if (size < sizeof(AudioStreamBasicDescription)) return kAudioUnitErr_InvalidPropertyValue;
      AudioStreamBasicDescription f;
      std::memcpy(&f, data, sizeof f);
      mRate = f.mSampleRate;
      mChannels = f.mChannelsPerFrame;
      return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
      if (size < sizeof(UInt32)) return kAudioUnitErr_InvalidPropertyValue;
      std::memcpy(&mMaxFrames, data, sizeof mMaxFrames);
      return noErr;
    case kAudioUnitProperty_ClassInfo: {
      if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      if (size < sizeof(CFPropertyListRef)) return kAudioUnitErr_InvalidPropertyValue;
      CFPropertyListRef state;
      std::memcpy(&state, data, sizeof state);
      return mState.RestoreState(state);
    }
    case kAudioUnitProperty_PresentPreset: {
      if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      if (size < sizeof(AUPreset)) return kAudioUnitErr_InvalidPropertyValue;
      AUPreset preset;
      std::memcpy(&preset, data, sizeof preset);
      return mState.ChoosePreset(preset.presetNumber);
    }
    case kLv2Property_PathParameter: {
      if (size < sizeof(Lv2PathParameter)) return kAudioUnitErr_InvalidPropertyValue;
      Lv2PathParameter request;
      std::memcpy(&request, data, sizeof request);
      return SendPath(request);
    }
    default: return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus Lv2Unit::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitParameterValue* value) {
  if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
  if (!mPorts.Control(id)) return kAudioUnitErr_InvalidParameter;
  *value = mCycle.Requested(id);
  return noErr;
}

OSStatus Lv2Unit::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitParameterValue value) {
  if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
  const ControlInput* c = mPorts.Control(id);
  if (!c) return kAudioUnitErr_InvalidParameter;
  if (value != value) return kAudioUnitErr_InvalidPropertyValue;
  value = std::clamp(value, c->minimum, c->maximum);
  if (c->integer || c->enumeration) value = std::round(value);
  if (c->toggled) value = value >= 0.5f * (c->minimum + c->maximum) ? c->maximum : c->minimum;
  mCycle.Request(id, value);
  return noErr;
}

// --- Render -----------------------------------------------------------------------------------

OSStatus Lv2Unit::Render(AudioUnitRenderActionFlags* flags, UInt32 bus, UInt32 frames, AudioBufferList* ioData,
                         const KvMIDIMessage* messages, UInt32 count) {
  if (!mInstance) return kAudioUnitErr_Uninitialized;
  if (bus != 0) return kAudioUnitErr_InvalidElement;
  if (!ioData || ioData->mNumberBuffers < 1) return paramErr;
  if (frames > mMaxFrames) return kAudioUnitErr_TooManyFramesToProcess;
  if (mCycle.Render(frames, ioData, messages, count) && flags) *flags &= ~kAudioUnitRenderAction_OutputIsSilence;
  return noErr;
}

OSStatus Lv2Unit::Reset() {
  // LV2 has no reset: every note and sound is stopped through MIDI at the next cycle.
  mCycle.RequestReset();
  return noErr;
}

const KvAudioUnitInterface Lv2Unit::kInterface = {
    sizeof(KvAudioUnitInterface),
    1,
    [](void* s) { return Self(s)->Initialize(); },
    [](void* s) { return Self(s)->Uninitialize(); },
    [](void* s, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement, UInt32* size, Boolean* w) {
      return Self(s)->GetPropertyInfo(id, scope, size, w);
    },
    [](void* s, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement el, void* data, UInt32* size) {
      return Self(s)->GetProperty(id, scope, el, data, size);
    },
    [](void* s, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement el, const void* data, UInt32 size) {
      return Self(s)->SetProperty(id, scope, el, data, size);
    },
    [](void* s, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement, AudioUnitParameterValue* v) {
      return Self(s)->GetParameter(id, scope, v);
    },
    [](void* s, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement, AudioUnitParameterValue v, UInt32) {
      return Self(s)->SetParameter(id, scope, v);
    },
    [](void* s, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32 bus, UInt32 frames,
       AudioBufferList* io, const KvMIDIMessage* messages, UInt32 count) {
      return Self(s)->Render(flags, bus, frames, io, messages, count);
    },
    [](void* s, AudioUnitScope, AudioUnitElement) { return Self(s)->Reset(); },
};

}  // namespace lv2bridge
