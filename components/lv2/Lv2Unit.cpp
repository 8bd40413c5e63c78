/*
 * Presents one LV2 plug-in as an audio unit by passing each request to the member that handles it:
 * ports, cycle, worker, exchange or state. Parameter IDs are LV2 port indices throughout, and
 * parameter values live in the cycle, so they can be set and read without an instance. Initialize
 * creates the instance and connects the helpers to it, Uninitialize undoes this in reverse, and
 * Render refuses to run in between. Custom properties carry what audio units have no call for,
 * such as path parameters and the object pointer the editor view needs.
 */
#include "Lv2Unit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "CapturedStderr.h"
#include "toolbox/NativeWindow.h"
#include "toolbox/TerminalText.h"

namespace lv2bridge {
namespace {

std::string Utf8(CFStringRef s) {
  if (!s) return "";
  const char* text = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
  return text ? text : "";
}

TBParameterDescription Describe(const ControlInput& c) {
  TBParameterDescription p;
  // The port index serves as the parameter ID, so no table is needed to get from one to the other.
  p.id = c.index;
  p.name = c.name;
  p.unit = c.unit;
  p.minValue = c.minimum;
  p.maxValue = c.maximum;
  p.defaultValue = c.defaultValue;
  p.clump = c.clump;
  p.valueStrings = c.scalePoints;
  // An enumeration has strings in any case. Scale points alone are not enough: on a continuous
  // control they name only some values, so it must also be integer or toggled.
  if (c.enumeration || (!c.scalePoints.empty() && (c.integer || c.toggled)))
    p.flags |= kAudioUnitParameterFlag_ValuesHaveStrings;
  if (c.logarithmic) p.flags |= kAudioUnitParameterFlag_DisplayLogarithmic;
  return p;
}

// The caller owns the string and must release it.
CFStringRef NewString(const std::string& text) {
  return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

// Copies exactly the size of T, so the type passed must match the size CustomPropertyInfo reports
// for that property.
template <class T>
OSStatus Give(void* data, const T& value) {
  std::memcpy(data, &value, sizeof value);
  return noErr;
}

}  // namespace

// Members are built in the order the header declares them, not the order written here. The cycle,
// features and state take references to earlier members, so moving a declaration can hand out an
// object not yet built. The plug-in entry is held by reference and must outlive the unit.
Lv2Unit::Lv2Unit(const Lv2Plugin& plugin)
    : mPlugin(plugin),
      mPorts(plugin.plugin),
      mExchange(mPorts.messageAtom() >= 0, mPorts.largestAtomOutput()),
      mCycle(mPorts, mWorker, mExchange),
      mFeatures(plugin, mWorker.scheduleFeature()),
      mState(plugin, mPorts, mCycle, mFeatures) {
  for (const ControlInput& c : mPorts.controls()) mParameters.push_back(Describe(c));
}

// Runs while all members still exist, since taking the instance down uses the state, worker and
// cycle.
Lv2Unit::~Lv2Unit() { Uninitialize(); }

OSStatus Lv2Unit::Initialize() {
  // A second call keeps the running instance; a new sample rate or block length takes effect only
  // after Uninitialize.
  if (mInstance) return noErr;
  const LV2_Feature* const* features =
      mFeatures.ForInstance(static_cast<float>(sampleRate()), maxFrames(), mPorts.sequenceSize());
  {
    CapturedStderr lilvMessages;  // lilv names the library it could not open as it is
    mInstance = lilv_plugin_instantiate(mPlugin.plugin, sampleRate(), features);
  }
  if (!mInstance) {
    fprintf(stderr, "korvani: the LV2 plug-in %s (%s) cannot be instantiated\n", TBTerminalText(mPlugin.name).c_str(),
            TBTerminalText(mPlugin.uri).c_str());
    return kAudioUnitErr_FailedInitialization;
  }
  // Ports are connected and the worker is running before activation, so the plug-in can already
  // schedule work then. State is attached last, to an instance that is ready for it.
  mCycle.Connect(mInstance, maxFrames());
  mWorker.Start(
      static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(mInstance, LV2_WORKER__interface)),
      lilv_instance_get_handle(mInstance));
  lilv_instance_activate(mInstance);
  mState.Attach(mInstance);
  return noErr;
}

// The reverse of Initialize. The worker's thread calls into the instance, so it must have stopped
// before the instance is freed. Clearing the pointer makes a repeated call harmless and lets
// Initialize start again.
void Lv2Unit::Uninitialize() {
  if (!mInstance) return;
  mState.Detach();
  lilv_instance_deactivate(mInstance);
  mWorker.Stop();
  mCycle.Disconnect();
  lilv_instance_free(mInstance);
  mInstance = nullptr;
}

// --- Path parameters (patch:Set) --------------------------------------------------------------

OSStatus Lv2Unit::SendPath(const Lv2PathParameter& request) {
  const std::string parameter = Utf8(request.parameter), path = Utf8(request.path);
  const auto& parameters = mPorts.pathParameters();
  // Only parameters the plug-in itself declares as taking a path are accepted, compared as exact
  // URI text.
  if (std::find(parameters.begin(), parameters.end(), parameter) == parameters.end())
    return kAudioUnitErr_InvalidParameter;
  if (path.empty() || path[0] != '/') return kAudioUnitErr_InvalidPropertyValue;
  return mExchange.SendPatchSet(parameter, path);
}

// --- Parameters -------------------------------------------------------------------------------

OSStatus Lv2Unit::GetParameter(AudioUnitParameterID id, AudioUnitParameterValue& value) const {
  if (!mPorts.Control(id)) return kAudioUnitErr_InvalidParameter;
  value = mCycle.Requested(id);
  return noErr;
}

OSStatus Lv2Unit::SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value) {
  const ControlInput* c = mPorts.Control(id);
  if (!c) return kAudioUnitErr_InvalidParameter;
  // Tested before the clamp, which would let NaN through because every comparison with it is
  // false.
  if (std::isnan(value)) return kAudioUnitErr_InvalidPropertyValue;
  value = std::clamp(value, c->minimum, c->maximum);
  if (c->integer || c->enumeration) value = std::round(value);
  // A toggle snaps to one of its ends, the midpoint going up: with a range of 0 to 1, 0.5 becomes
  // 1 and 0.4 becomes 0.
  if (c->toggled) value = value >= 0.5f * (c->minimum + c->maximum) ? c->maximum : c->minimum;
  mCycle.Request(id, value);
  return noErr;
}

// A scale point's label, else On or Off for a toggle, else the number (whole for integers).
std::optional<std::string> Lv2Unit::ValueString(const TBParameterDescription& parameter,
                                                AudioUnitParameterValue value) const {
  if (std::optional<std::string> label = TBInstrument::ValueString(parameter, value)) return label;
  const ControlInput* c = mPorts.Control(parameter.id);
  if (c && c->toggled) return value >= 0.5f ? "On" : "Off";
  char number[64];
  // Whole numbers are rounded, not cut off. Others get three significant digits, so 0.12345 shows
  // as 0.123.
  if (c && (c->integer || c->enumeration))
    snprintf(number, sizeof number, "%d", static_cast<int>(std::lround(value)));
  else
    snprintf(number, sizeof number, "%.3g", static_cast<double>(value));
  return number;
}

// The plug-in's own editor where it has one the bridge can embed and windows are native.
std::optional<ComponentDescription> Lv2Unit::View() const {
  if (mPlugin.uiUri.empty() || !TBNativeWindowsAvailable()) return std::nullopt;
  return ComponentDescription{kAudioUnitCarbonViewComponentType, mPlugin.codes.subtype, mPlugin.codes.manufacturer, 0,
                              0};
}

// --- The bridge's own properties ------------------------------------------------------------

OSStatus Lv2Unit::CustomPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement, UInt32& size,
                                     bool& writable) {
  writable = id == kLv2Property_PathParameter;
  switch (id) {
    case kLv2Property_PathParameter:
      size = sizeof(Lv2PathParameter);
      break;
    case kLv2Property_PathParameters:
    case kLv2Property_PluginURI:
      size = sizeof(CFTypeRef);
      break;
    case kLv2Property_WorkerPending:
      size = sizeof(UInt32);
      break;
    case kLv2Property_UnitObject:
      size = sizeof(Lv2Unit*);
      break;
    default:
      return kAudioUnitErr_InvalidProperty;
  }
  // The ID is judged before the scope, so an unknown property is reported as such in whatever
  // scope it is asked for.
  return scope == kAudioUnitScope_Global ? OSStatus{noErr} : OSStatus{kAudioUnitErr_InvalidScope};
}

// Writes without checking the room at data, relying on the size from CustomPropertyInfo. The
// string and the array are newly created, and the caller must release them.
OSStatus Lv2Unit::GetCustomProperty(AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, void* data) {
  switch (id) {
    case kLv2Property_PathParameters:
      return Give(data, CopyPathParameters());
    case kLv2Property_PluginURI:
      return Give(data, NewString(mPlugin.uri));
    case kLv2Property_WorkerPending:
      // Counts the message waiting for the next cycle as one more request: two worker requests and
      // a waiting message give 3. Zero therefore means that both are idle.
      return Give(data, static_cast<UInt32>(mWorker.pending() + (mExchange.messagePending() ? 1 : 0)));
    case kLv2Property_UnitObject:
      return Give(data, this);
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus Lv2Unit::SetCustomProperty(AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, const void* data,
                                    UInt32) {
  if (id != kLv2Property_PathParameter) return kAudioUnitErr_PropertyNotWritable;
  Lv2PathParameter request;
  std::memcpy(&request, data, sizeof request);
  return SendPath(request);
}

CFArrayRef Lv2Unit::CopyPathParameters() const {
  CFMutableArrayRef uris = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (const std::string& uri : mPorts.pathParameters()) {
    CFStringRef s = NewString(uri);
    // The array retains what it is given, so the local reference is released at once. With no path
    // parameters the result is an empty array, not null.
    CFArrayAppendValue(uris, s);
    CFRelease(s);
  }
  return uris;
}

// --- Render -----------------------------------------------------------------------------------

// Real time.
OSStatus Lv2Unit::Render(AudioUnitRenderActionFlags& flags, AudioBufferList& buffers, UInt32 frames,
                         std::span<const KvMIDIMessage> messages) {
  if (!mInstance) return kAudioUnitErr_Uninitialized;
  // The silence flag is cleared only when the cycle reports sound; otherwise it stays as the
  // caller set it.
  if (mCycle.Render(frames, &buffers, messages.data(), static_cast<UInt32>(messages.size())))
    flags &= ~kAudioUnitRenderAction_OutputIsSilence;
  return noErr;
}

}  // namespace lv2bridge
