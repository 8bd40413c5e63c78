/*
 * Runs one LV2 instrument as an audio unit. The constructor reads the port layout, Initialize
 * creates and connects the instance, and Render runs it. Control values exist twice: mRequested
 * holds what callers set, mPortValues is the memory the plug-in reads, and Render copies the first
 * to the second. Atoms for the plug-in wait in the one-message slot mPatchMessage; atoms from it
 * pass through the ring mOutputs. Suspend and Resume keep Render away while state is restored.
 * Between instances the state lives in mPendingState, which Uninitialize fills and Initialize
 * applies.
 */
#include "Lv2Unit.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/units/units.h>
#include <lv2/worker/worker.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "UridMap.h"
#include "toolbox/NativeWindow.h"

namespace lv2bridge {
namespace {

// The least size of an atom buffer in bytes. A port that asks for more gets more, one that asks
// for less still gets this.
constexpr uint32_t kDefaultAtomCapacity = 32768;

LV2_URID Map(const char* uri) { return UridMap::Instance().Map(uri); }

std::string Utf8(CFStringRef s) {
  if (!s) return "";
  const char* text = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
  return text ? text : "";
}

// Gives otherwise for a null node and for one that is no number, so callers need not test what the
// plug-in's description leaves out.
float NodeFloat(const LilvNode* node, float otherwise) {
  return node && (lilv_node_is_float(node) || lilv_node_is_int(node)) ? lilv_node_as_float(node) : otherwise;
}

// Units without a counterpart here, and a unit that is no URI, come out as Generic.
AudioUnitParameterUnit UnitOf(const LilvNode* unit) {
  if (!unit || !lilv_node_is_uri(unit)) return kAudioUnitParameterUnit_Generic;
  const std::string u = lilv_node_as_uri(unit);
  if (u == LV2_UNITS__db) return kAudioUnitParameterUnit_Decibels;
  if (u == LV2_UNITS__hz) return kAudioUnitParameterUnit_Hertz;
  if (u == LV2_UNITS__ms) return kAudioUnitParameterUnit_Milliseconds;
  if (u == LV2_UNITS__s) return kAudioUnitParameterUnit_Seconds;
  if (u == LV2_UNITS__pc) return kAudioUnitParameterUnit_Percent;
  if (u == LV2_UNITS__cent) return kAudioUnitParameterUnit_Cents;
  if (u == LV2_UNITS__semitone12TET) return kAudioUnitParameterUnit_RelativeSemiTones;
  if (u == LV2_UNITS__oct) return kAudioUnitParameterUnit_Octaves;
  return kAudioUnitParameterUnit_Generic;
}

// Makes every folder of path below it (path itself is a file).
void MakeParents(const std::string& path) {
  // The search starts at 1 to pass over the root slash: "/a/b/c" makes "/a" and "/a/b". The result
  // of mkdir is ignored because a folder that exists already is the usual case; a real failure
  // shows when the plug-in opens its file.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0700);
}

// A relative path from a state that stays inside its folder: no "..", no empty name.
bool StaysInside(const std::string& relative) {
  if (relative.empty() || relative[0] == '/') return false;
  size_t start = 0;
  // Goes through the names between slashes. "a/../b" and "a/.." are refused, "a..b" passes because
  // ".." must be the whole name.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (relative.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

int LogPrintf(LV2_Log_Handle, LV2_URID, const char* format, va_list args) {
  // Formatted on the stack and written in one call: no lock and no allocation, whichever
  // thread the plug-in logs from.
  char text[1024];
  const int prefix = snprintf(text, sizeof text, "korvani: LV2: ");
  int n = vsnprintf(text + prefix, sizeof text - prefix, format, args);
  if (n < 0) return n;
  // vsnprintf returns the length it wanted, not what fitted. With the 14 characters of the prefix,
  // a message of 2000 characters gives 2014, which is cut to 1023. The newline is added only where
  // there is room left.
  size_t length = std::min(sizeof text - 1, static_cast<size_t>(prefix + n));
  if (length > 0 && text[length - 1] != '\n' && length < sizeof text - 1) text[length++] = '\n';
  return static_cast<int>(write(STDERR_FILENO, text, length));
}

// The log feature needs a variadic and a va_list form; this one wraps its arguments and leaves the
// work to LogPrintf.
int LogPrintfVariadic(LV2_Log_Handle h, LV2_URID type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = LogPrintf(h, type, format, args);
  va_end(args);
  return n;
}

Lv2Unit* Self(void* self) { return static_cast<Lv2Unit*>(self); }

}  // namespace

// Maps the URIs used while rendering once, so that Render compares and writes plain numbers.
// DescribePorts must come before the scratch buffer is sized, since it fills mAtoms.
Lv2Unit::Lv2Unit(const Lv2Plugin& plugin) : mPlugin(plugin) {
  mAtomInt = Map(LV2_ATOM__Int);
  mAtomFloat = Map(LV2_ATOM__Float);
  mAtomSequence = Map(LV2_ATOM__Sequence);
  mAtomChunk = Map(LV2_ATOM__Chunk);
  mMidiEvent = Map(LV2_MIDI__MidiEvent);
  mAtomPath = Map(LV2_ATOM__Path);
  mAtomURID = Map(LV2_ATOM__URID);
  mAtomObject = Map(LV2_ATOM__Object);
  mPatchSet = Map(LV2_PATCH__Set);
  mPatchProperty = Map(LV2_PATCH__property);
  mPatchValue = Map(LV2_PATCH__value);
  DescribePorts();
  BuildFeatures();
  // Sized once for good: SendAtom refuses larger atoms, so Render never sees this buffer move.
  mPatchMessage.resize(Lv2Worker::kMaxMessage);
  uint32_t largest = 0;
  for (const AtomBuffer& a : mAtoms)
    if (!a.input) largest = std::max(largest, a.capacity());
  // Room for the largest record KeepAtomOutputs can build: two header words, then an atom no
  // larger than the biggest output buffer. The render thread therefore never has to allocate here.
  mOutputScratch.resize(2 * sizeof(uint32_t) + largest);
}

// Uninitialize comes first because it needs the live instance and may leave a new mPendingState,
// which is released after it.
Lv2Unit::~Lv2Unit() {
  Uninitialize();
  for (LilvNode* p : mPresets) lilv_node_free(p);
  if (mPendingState) CFRelease(mPendingState);
}

// A control input's port group (pg:group) as a clump named by the group's lv2:name, else its
// rdfs:label, else its symbol; groups are numbered from 1 as their first port comes. 0: no group.
UInt32 Lv2Unit::ClumpOf(const LilvPort* port) {
  const Lv2Nodes& n = Lv2World::Instance().nodes();
  LilvWorld* world = Lv2World::Instance().world();
  LilvNode* group = lilv_port_get(mPlugin.plugin, port, n.portGroup);
  if (!group) return 0;
  std::string name;
  // The first predicate that yields a non-empty name wins.
  for (LilvNode* predicate : {n.lv2Name, n.rdfsLabel}) {
    if (LilvNode* label = lilv_world_get(world, group, predicate, nullptr)) {
      name = lilv_node_as_string(label);
      lilv_node_free(label);
    }
    if (!name.empty()) break;
  }
  if (name.empty() && lilv_node_is_uri(group)) {
    const std::string uri = lilv_node_as_uri(group);
    // Takes what follows the last separator: "urn:demo:osc" gives "osc".
    const size_t cut = uri.find_last_of("/#:");
    name = cut == std::string::npos ? uri : uri.substr(cut + 1);
  }
  lilv_node_free(group);
  if (name.empty()) return 0;
  // Groups are told apart by name, so two groups with the same name share one clump. The number
  // returned is the place in mClumps plus 1, since 0 means no group.
  const auto found = std::find(mClumps.begin(), mClumps.end(), name);
  if (found != mClumps.end()) return static_cast<UInt32>(found - mClumps.begin() + 1);
  mClumps.push_back(name);
  return static_cast<UInt32>(mClumps.size());
}

// Sorts the ports by kind into the lists that Initialize and Render use, and turns control inputs
// into parameters. A control output is kept only if it reports the latency.
void Lv2Unit::DescribePorts() {
  const Lv2Nodes& n = Lv2World::Instance().nodes();
  const LilvPlugin* p = mPlugin.plugin;
  const uint32_t count = lilv_plugin_get_num_ports(p);
  // One float per port, whatever its kind. Initialize hands out the addresses of these floats, so
  // the vector must not be resized while an instance exists.
  mPortValues.assign(count, 0.0f);
  mRequested = std::make_unique<std::atomic<float>[]>(count);
  for (uint32_t i = 0; i < count; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
    const bool input = lilv_port_is_a(p, port, n.inputPort);
    if (lilv_port_is_a(p, port, n.audioPort)) {
      (input ? mAudioInputs : mAudioOutputs).push_back(i);
    } else if (lilv_port_is_a(p, port, n.cvPort)) {
      mCvPorts.push_back(i);
    } else if (lilv_port_is_a(p, port, n.atomPort)) {
      uint32_t capacity = kDefaultAtomCapacity;
      if (LilvNodes* sizes = lilv_port_get_value(p, port, n.minimumSize)) {
        // A stated minimum size can only raise the capacity; a missing or non-numeric one counts
        // as 0.
        capacity = std::max<uint32_t>(capacity, static_cast<uint32_t>(NodeFloat(lilv_nodes_get_first(sizes), 0)));
        lilv_nodes_free(sizes);
      }
      // Held as 64-bit words because atoms need 8-byte alignment. The size is rounded up: 32769
      // bytes take 4097 words, or 32776 bytes.
      mAtoms.push_back({i, input, std::vector<uint64_t>((capacity + 7) / 8, 0)});
      // The plug-in is told one sequence size for all its ports, so the largest is kept.
      mSequenceSize = std::max<int32_t>(mSequenceSize, static_cast<int32_t>(capacity));
      // The first atom input that takes MIDI receives the notes, and the first that takes patch
      // messages receives those. Both may be the same port. The indices are places in mAtoms, not
      // port numbers, with a negative value for none.
      if (input && mMidiAtom < 0 && lilv_port_supports_event(p, port, n.midiEvent))
        mMidiAtom = static_cast<int>(mAtoms.size() - 1);
      if (input && mPatchAtom < 0 && lilv_port_supports_event(p, port, n.patchMessage))
        mPatchAtom = static_cast<int>(mAtoms.size() - 1);
    } else if (lilv_port_is_a(p, port, n.controlPort)) {
      LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
      lilv_port_get_range(p, port, &def, &min, &max);
      ControlInput c{};
      c.index = i;
      c.symbol = lilv_node_as_string(lilv_port_get_symbol(p, port));
      LilvNode* name = lilv_port_get_name(p, port);
      c.name = name ? lilv_node_as_string(name) : c.symbol;
      lilv_node_free(name);
      c.toggled = lilv_port_has_property(p, port, n.toggled);
      c.integer = lilv_port_has_property(p, port, n.integer);
      c.enumeration = lilv_port_has_property(p, port, n.enumeration);
      c.logarithmic = lilv_port_has_property(p, port, n.logarithmic);
      // What the plug-in leaves out is filled in so that the range holds together: the minimum is
      // 0, the maximum 1 or the minimum if that is higher, the default the minimum. A port that
      // states only a minimum of 5 gets 5 for all three.
      c.minimum = NodeFloat(min, 0.0f);
      c.maximum = NodeFloat(max, c.toggled ? 1.0f : std::max(1.0f, c.minimum));
      c.defaultValue = NodeFloat(def, c.minimum);
      if (lilv_port_has_property(p, port, n.sampleRate)) {
        // Ranges relative to the rate are given at 48 kHz here; the rate is fixed at instantiate.
        c.minimum *= 48000.0f;
        c.maximum *= 48000.0f;
        c.defaultValue *= 48000.0f;
      }
      // A default outside the range would be a value that SetParameter could not set again.
      c.defaultValue = std::clamp(c.defaultValue, c.minimum, c.maximum);
      lilv_node_free(def);
      lilv_node_free(min);
      lilv_node_free(max);
      LilvNodes* units = lilv_port_get_value(p, port, n.unitsUnit);
      // Toggled comes before integer and enumeration, and these come before the stated unit: an
      // integer port in Hertz is shown as Indexed.
      c.unit = c.toggled ? kAudioUnitParameterUnit_Boolean
               : (c.integer || c.enumeration) ? kAudioUnitParameterUnit_Indexed
               : UnitOf(units ? lilv_nodes_get_first(units) : nullptr);
      lilv_nodes_free(units);
      if (LilvScalePoints* points = lilv_port_get_scale_points(p, port)) {
        LILV_FOREACH (scale_points, s, points) {
          const LilvScalePoint* point = lilv_scale_points_get(points, s);
          c.scalePoints.emplace_back(NodeFloat(lilv_scale_point_get_value(point), 0),
                                     lilv_node_as_string(lilv_scale_point_get_label(point)));
        }
        lilv_scale_points_free(points);
        // Sorted by value, then by label, since the description gives the points in no particular
        // order.
        std::sort(c.scalePoints.begin(), c.scalePoints.end());
      }
      if (input) {
        c.clump = ClumpOf(port);
        // Both copies start at the default, so the plug-in finds sensible values on its ports
        // before the first Render.
        mPortValues[i] = c.defaultValue;
        mRequested[i].store(c.defaultValue);
        mControls.push_back(std::move(c));
      } else if (lilv_port_has_property(p, port, n.reportsLatency)) {
        // The latency output is known either by its property or by its designation; its value is
        // read after each run.
        mLatencyPort = static_cast<int>(i);
      } else if (LilvNode* designation = lilv_port_get(p, port, n.designation)) {
        if (std::string(lilv_node_as_uri(designation)) == LV2_CORE__latency) mLatencyPort = static_cast<int>(i);
        lilv_node_free(designation);
      }
    }
  }
  // The plug-in's writable parameters that take a file.
  LilvWorld* world = Lv2World::Instance().world();
  if (LilvNodes* writable = lilv_plugin_get_value(p, n.patchWritable)) {
    LILV_FOREACH (nodes, w, writable) {
      const LilvNode* parameter = lilv_nodes_get(writable, w);
      // Writable parameters whose range is a path. SendPath accepts no others.
      if (lilv_world_ask(world, parameter, n.rdfsRange, n.atomPath))
        mPathParameters.push_back(lilv_node_as_uri(parameter));
    }
    lilv_nodes_free(writable);
  }
}

// Fills in the parts of the features that do not depend on rate or block size. The handles point
// to this object, so it must not be moved or copied. The callbacks return strings made by strdup,
// which free_path gives back with free.
void Lv2Unit::BuildFeatures() {
  mLog.handle = this;
  mLog.printf = LogPrintfVariadic;
  mLog.vprintf = LogPrintf;
  mMapPath.handle = this;
  mMapPath.abstract_path = [](LV2_State_Map_Path_Handle h, const char* absolute) -> char* {
    // The slash is part of the comparison, so a neighbouring folder whose name merely begins the
    // same does not match. A file "a/b.wav" in the state folder is stored as "a/b.wav"; paths
    // elsewhere stay absolute.
    const std::string folder = Self(h)->StateFolder() + "/";
    const std::string path = absolute ? absolute : "";
    if (path.compare(0, folder.size(), folder) == 0) return strdup(path.c_str() + folder.size());
    return strdup(path.c_str());
  };
  mMapPath.absolute_path = [](LV2_State_Map_Path_Handle h, const char* abstract) -> char* {
    const std::string path = abstract ? abstract : "";
    if (!path.empty() && path[0] == '/') return strdup(path.c_str());
    // A relative path names a file of the state's own folder; one that climbs out names none.
    if (!StaysInside(path)) return strdup((Self(h)->StateFolder() + "/").c_str());
    return strdup((Self(h)->StateFolder() + "/" + path).c_str());
  };
  mMakePath.handle = this;
  mMakePath.path = [](LV2_State_Make_Path_Handle h, const char* relative) -> char* {
    const std::string name = relative ? relative : "";
    // A name that would leave the folder is replaced by "file", so the plug-in still gets a usable
    // path inside it.
    const std::string path = Self(h)->StateFolder() + "/" + (StaysInside(name) ? name : "file");
    MakeParents(path);
    return strdup(path.c_str());
  };
  mFreePath.handle = this;
  mFreePath.free_path = [](LV2_State_Free_Path_Handle, char* path) { free(path); };
}

// Names a folder of this plug-in's own, without creating it. XDG_DATA_HOME and HOME count only if
// they are absolute paths; otherwise /tmp is the base.
std::string Lv2Unit::StateFolder() const {
  const char* xdg = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  std::string base = xdg && xdg[0] == '/' ? xdg : std::string(home && home[0] == '/' ? home : "/tmp") + "/.local/share";
  // Eight characters, four from each code, and the terminating zero.
  char codes[9];
  const OSType s = mPlugin.codes.subtype, m = mPlugin.codes.manufacturer;
  snprintf(codes, sizeof codes, "%c%c%c%c%c%c%c%c", char(s >> 24), char(s >> 16), char(s >> 8), char(s),
           char(m >> 24), char(m >> 16), char(m >> 8), char(m));
  return base + "/korvani/lv2/" + codes;
}

// Creates the instance, connects its ports, starts the worker, activates, then applies what was
// set before. Sample rate and block size are taken over here, so later changes need a new
// instance. Calling it again while an instance exists does nothing.
OSStatus Lv2Unit::Initialize() {
  if (mInstance) return noErr;
  // The options point to these members, which therefore carry the exact types the options state
  // and live as long as the instance.
  mMaxBlock = static_cast<int32_t>(mMaxFrames);
  // The usual block size told to the plug-in is at most 256: with a limit of 4096 frames it is
  // 256, with a limit of 64 it is 64.
  mNominalBlock = static_cast<int32_t>(std::min<UInt32>(mMaxFrames, 256));
  mRateOption = static_cast<float>(mRate);
  mOptions = {
      {LV2_OPTIONS_INSTANCE, 0, Map(LV2_PARAMETERS__sampleRate), sizeof(float), mAtomFloat, &mRateOption},
      {LV2_OPTIONS_INSTANCE, 0, Map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), mAtomInt, &mMinBlock},
      {LV2_OPTIONS_INSTANCE, 0, Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), mAtomInt, &mMaxBlock},
      {LV2_OPTIONS_INSTANCE, 0, Map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), mAtomInt, &mNominalBlock},
      {LV2_OPTIONS_INSTANCE, 0, Map(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), mAtomInt, &mSequenceSize},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
  };
  UridMap& map = UridMap::Instance();
  // Save, restore and presets pick features from this list by position: 4 is the worker schedule,
  // 6, 7 and 8 are map path, make path and free path. Adding an entry before them or changing the
  // order means changing those numbers too.
  mFeatureStore = {
      {LV2_URID__map, map.mapFeature()},
      {LV2_URID__unmap, map.unmapFeature()},
      {LV2_OPTIONS__options, mOptions.data()},
      {LV2_BUF_SIZE__boundedBlockLength, nullptr},
      {LV2_WORKER__schedule, mWorker.scheduleFeature()},
      {LV2_LOG__log, &mLog},
      {LV2_STATE__mapPath, &mMapPath},
      {LV2_STATE__makePath, &mMakePath},
      {LV2_STATE__freePath, &mFreePath},
      {LV2_CORE__hardRTCapable, nullptr},
      {LV2_CORE__isLive, nullptr},
  };
  mFeatures.clear();
  // mFeatures holds pointers into mFeatureStore, so it is rebuilt after the store was filled, and
  // the store must not change while the instance lives. A null pointer ends the list.
  for (const LV2_Feature& f : mFeatureStore) mFeatures.push_back(&f);
  mFeatures.push_back(nullptr);

  mInstance = lilv_plugin_instantiate(mPlugin.plugin, mRate, mFeatures.data());
  if (!mInstance) {
    fprintf(stderr, "korvani: the LV2 plug-in %s (%s) cannot be instantiated\n", mPlugin.name.c_str(),
            mPlugin.uri.c_str());
    return kAudioUnitErr_FailedInitialization;
  }
  // Audio and CV ports the unit does not feed read from here, so it must stay zero and cover the
  // largest block.
  mSilentInput.assign(mMaxFrames, 0.0f);
  // A block for each audio output, output k at k * mMaxFrames, so that outputs the caller has no
  // buffer for still have a place to go.
  mScratch.assign(static_cast<size_t>(mMaxFrames) * (mAudioOutputs.size() + 1), 0.0f);
  // First each port gets its own float, then the audio, CV and atom ports are connected again to
  // their real buffers. Control ports keep the float, and a port of unknown kind is not left
  // unconnected.
  for (uint32_t i = 0; i < mPortValues.size(); ++i) lilv_instance_connect_port(mInstance, i, &mPortValues[i]);
  for (uint32_t i : mAudioInputs) lilv_instance_connect_port(mInstance, i, mSilentInput.data());
  for (uint32_t i : mCvPorts) lilv_instance_connect_port(mInstance, i, mSilentInput.data());
  for (size_t k = 0; k < mAudioOutputs.size(); ++k)
    lilv_instance_connect_port(mInstance, mAudioOutputs[k], mScratch.data() + k * mMaxFrames);
  for (AtomBuffer& a : mAtoms) lilv_instance_connect_port(mInstance, a.port, a.words.data());

  mStateInterface = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(mInstance, LV2_STATE__interface));
  // Started before activation and before the state is applied, since restoring may already
  // schedule work.
  mWorker.Start(static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(mInstance, LV2_WORKER__interface)),
                lilv_instance_get_handle(mInstance));
  lilv_instance_activate(mInstance);
  // The member is emptied before the state is applied: Uninitialize saves a new state only if none
  // is pending, so a leftover would later bring back old values. The reference is released after
  // use.
  if (mPendingState) {
    CFPropertyListRef state = mPendingState;
    mPendingState = nullptr;
    RestoreState(state);
    CFRelease(state);
  } else if (mPreset >= 0) {
    // With no state waiting, a preset chosen before there was an instance is loaded now;
    // ChoosePreset could only note its number then.
    ChoosePreset(mPreset);
  }
  return noErr;
}

OSStatus Lv2Unit::Uninitialize() {
  if (!mInstance) return noErr;
  // The pending state of a later instance is this one's, so that nothing the user set is lost.
  if (!mPendingState) {
    // Saved while the instance is still active, because the plug-in itself has to hand over its
    // properties.
    const StateContent state = SaveState();
    mPendingState = CopyStateDictionary(state);
  }
  lilv_instance_deactivate(mInstance);
  // The worker holds the instance's handle, so it stops before the instance is freed.
  mWorker.Stop();
  lilv_instance_free(mInstance);
  mInstance = nullptr;
  mStateInterface = nullptr;
  return noErr;
}

// A parameter's ID is the index of its port, not its place in mControls. Callers use the null
// result to refuse IDs of ports that are no control input.
const ControlInput* Lv2Unit::Control(AudioUnitParameterID id) const {
  for (const ControlInput& c : mControls)
    if (c.index == id) return &c;
  return nullptr;
}

void Lv2Unit::Suspend() {
  // Suspend raises mSuspend and then reads mInRender; Render raises mInRender and then reads
  // mSuspend. With this order and sequential consistency at least one of them sees the other, so
  // once the wait ends no run is in progress and later ones give silence. Never call it on the
  // render thread from inside Render, where the wait would not end. The flag does not count, so
  // pairs of Suspend and Resume must not be nested.
  mSuspend.store(true, std::memory_order_seq_cst);
  while (mInRender.load(std::memory_order_seq_cst)) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void Lv2Unit::Resume() { mSuspend.store(false, std::memory_order_seq_cst); }

// --- State ------------------------------------------------------------------------------------

StateContent Lv2Unit::SaveState() {
  StateContent state;
  state.plugin = mPlugin.uri;
  state.preset = mPreset;
  // Taken from mRequested, not from the ports, so a value set since the last cycle is saved too.
  // Values go by port symbol.
  for (const ControlInput& c : mControls) state.ports[c.symbol] = mRequested[c.index].load();
  if (mInstance && mStateInterface && mStateInterface->save) {
    // A lambda without captures, as the C interface demands; the content arrives through the
    // handle. Refusing a property returns an error for that one and leaves the others to be
    // stored.
    const LV2_State_Store_Function store = [](LV2_State_Handle h, uint32_t key, const void* value, size_t size,
                                              uint32_t type, uint32_t flags) -> LV2_State_Status {
      auto* content = static_cast<StateContent*>(h);
      const char* keyUri = UridMap::Instance().Unmap(key);
      const char* typeUri = UridMap::Instance().Unmap(type);
      if (!keyUri || !typeUri) return LV2_STATE_ERR_UNKNOWN;
      if (!Storable(typeUri, value, size, flags)) return LV2_STATE_ERR_BAD_FLAGS;
      StateProperty p{typeUri, {}, flags};
      if (std::string(typeUri) == LV2_ATOM__URID) {
        // Stored as the URI it stands for: IDs differ between runs.
        uint32_t id;
        if (size != sizeof id) return LV2_STATE_ERR_BAD_TYPE;
        std::memcpy(&id, value, sizeof id);
        const char* uri = UridMap::Instance().Unmap(id);
        if (!uri) return LV2_STATE_ERR_UNKNOWN;
        // The terminating zero is kept, so the property has the form of the other text types.
        p.value.assign(uri, uri + std::strlen(uri) + 1);
      } else {
        p.value.assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + size);
      }
      content->properties[keyUri] = std::move(p);
      return LV2_STATE_SUCCESS;
    };
    // Map path, make path and free path, by their position in mFeatureStore. With them the plug-in
    // can store files in its state folder and name them by relative paths.
    const LV2_Feature* features[] = {&mFeatureStore[6], &mFeatureStore[7], &mFeatureStore[8], nullptr};
    mStateInterface->save(lilv_instance_get_handle(mInstance), store, &state,
                          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
  }
  return state;
}

namespace {
// What the retrieve callback needs, handed through its one handle. It lives on the stack of
// ApplyRestore, so values handed out are gone once that returns.
struct RetrieveContext {
  const StateReader* reader;
  StateProperty current;  // the value handed out last: valid until the next retrieve
  std::deque<StateProperty> kept;  // deque: what was handed out stays where it is
};
}  // namespace

// Sets the controls first, then lets the plug-in fetch its properties. Without an instance the
// first half is all that happens, and Initialize repeats the call through RestoreState.
void Lv2Unit::ApplyRestore(const StateReader& reader) {
  for (const ControlInput& c : mControls) {
    // A control that the state does not mention goes back to its default instead of keeping its
    // present value, so the result does not depend on what was set before.
    float value = c.defaultValue;
    reader.Port(c.symbol, &value);
    value = std::clamp(value, c.minimum, c.maximum);
    mRequested[c.index].store(value);
    // The port is written as well, so the plug-in already sees the new value during restore,
    // before Render copies it.
    mPortValues[c.index] = value;
  }
  mPreset = reader.preset();
  if (!mInstance || !mStateInterface || !mStateInterface->restore) return;
  RetrieveContext context{&reader, {}, {}};
  const LV2_State_Retrieve_Function retrieve = [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                                                  uint32_t* flags) -> const void* {
    auto* c = static_cast<RetrieveContext*>(h);
    const char* keyUri = UridMap::Instance().Unmap(key);
    StateProperty p;
    if (!keyUri || !c->reader->Property(keyUri, &p)) return nullptr;
    // The state holds the URI; it is mapped to this run's number, and the text is replaced by the
    // 4 bytes of that number.
    if (p.type == LV2_ATOM__URID) {
      const LV2_URID id = Map(reinterpret_cast<const char*>(p.value.data()));
      p.value.resize(sizeof id);
      std::memcpy(p.value.data(), &id, sizeof id);
    }
    if (size) *size = p.value.size();
    if (type) *type = Map(p.type.c_str());
    if (flags) *flags = p.flags;
    // Values stay valid until restore returns (plug-ins may keep several at once).
    c->kept.push_back(std::move(p));
    return c->kept.back().value.data();
  };
  // The path features and, from position 4, the worker schedule, so that loading a file can be
  // moved to the worker.
  const LV2_Feature* features[] = {&mFeatureStore[6], &mFeatureStore[7], &mFeatureStore[8], &mFeatureStore[4],
                                   nullptr};
  // Always apart from run, even for a plug-in that could restore beside it: work it schedules
  // while restoring must not meet work scheduled by run on the worker's one-writer ring.
  Suspend();
  mStateInterface->restore(lilv_instance_get_handle(mInstance), retrieve, &context, 0, features);
  Resume();
}

// Refuses what is no state dictionary and a state that names another plug-in, before anything is
// changed.
OSStatus Lv2Unit::RestoreState(CFTypeRef state) {
  StateReader reader;
  std::string why;
  if (!reader.Open(state, &why) || reader.plugin() != mPlugin.uri) return kAudioUnitErr_InvalidPropertyValue;
  if (!mInstance) {
    if (mPendingState) CFRelease(mPendingState);
    // Kept with a reference of its own until Initialize. It replaces an earlier pending state, so
    // the last one set counts.
    mPendingState = CFRetain(state);
    ApplyRestore(reader);  // the ports now, the properties once instantiated
    return noErr;
  }
  ApplyRestore(reader);
  return noErr;
}

// --- Presets ----------------------------------------------------------------------------------

void Lv2Unit::LoadPresets() {
  // Read once, when presets are first asked for, since each preset has to be loaded from its
  // bundle. Preset numbers then stay fixed for the life of the unit.
  if (mPresetsLoaded) return;
  mPresetsLoaded = true;
  LilvWorld* world = Lv2World::Instance().world();
  const Lv2Nodes& n = Lv2World::Instance().nodes();
  LilvNodes* presets = lilv_plugin_get_related(mPlugin.plugin, n.preset);
  std::vector<std::pair<std::string, LilvNode*>> found;
  LILV_FOREACH (nodes, i, presets) {
    const LilvNode* preset = lilv_nodes_get(presets, i);
    // The label of a preset is often in a file of its own, which must be loaded before the search
    // below can find it. A preset without a label goes by its URI.
    lilv_world_load_resource(world, preset);
    LilvNodes* labels = lilv_world_find_nodes(world, preset, n.rdfsLabel, nullptr);
    std::string label = labels ? lilv_node_as_string(lilv_nodes_get_first(labels)) : lilv_node_as_uri(preset);
    lilv_nodes_free(labels);
    // A copy, because the nodes belong to the collection freed after the loop. The destructor
    // frees the copies.
    found.emplace_back(label, lilv_node_duplicate(preset));
  }
  lilv_nodes_free(presets);
  // By URI: the number of a preset stays what it was when its name changes in a new release.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::string(lilv_node_as_uri(a.second)) < lilv_node_as_uri(b.second);
  });
  for (auto& [label, node] : found) {
    mPresetNames.push_back(label);
    mPresets.push_back(node);
  }
}

// The number is the preset's place in URI order. Without an instance it is only remembered, and
// Initialize loads it if no state is pending.
OSStatus Lv2Unit::ChoosePreset(int number) {
  LoadPresets();
  if (number < 0 || number >= static_cast<int>(mPresets.size())) return kAudioUnitErr_InvalidPropertyValue;
  mPreset = number;
  if (!mInstance) return noErr;
  LilvState* state = lilv_state_new_from_world(Lv2World::Instance().world(), UridMap::Instance().mapFeature(),
                                               mPresets[number]);
  if (!state) return kAudioUnitErr_InvalidPropertyValue;
  // Called for each port value in the preset. Floats and 32-bit integers are taken, other types
  // skipped, and so are symbols that are no control input. The value goes to mRequested, so the
  // plug-in sees it on its port at the next cycle.
  const auto setPort = [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
    auto* self = static_cast<Lv2Unit*>(data);
    if (size != sizeof(float)) return;
    float v;
    if (type == self->mAtomFloat) std::memcpy(&v, value, sizeof v);
    else if (type == self->mAtomInt) { int32_t i; std::memcpy(&i, value, sizeof i); v = static_cast<float>(i); }
    else return;
    for (const ControlInput& c : self->mControls)
      if (c.symbol == symbol) self->mRequested[c.index].store(std::clamp(v, c.minimum, c.maximum));
  };
  // lilv maps the preset's own paths; the plug-in gets the rest.
  const LV2_Feature* features[] = {&mFeatureStore[7], &mFeatureStore[8], &mFeatureStore[4], nullptr};
  // The plug-in must not run while its state is replaced; cycles in the meantime give silence.
  Suspend();
  lilv_state_restore(state, mInstance, setPort, this, 0, features);
  Resume();
  lilv_state_free(state);
  return noErr;
}

// --- Path parameters (patch:Set) --------------------------------------------------------------

OSStatus Lv2Unit::SendPath(const Lv2PathParameter& request) {
  // The parameter must be one of those DescribePorts found and the path must be absolute. Both are
  // checked before a message is built.
  const std::string parameter = Utf8(request.parameter), path = Utf8(request.path);
  if (std::find(mPathParameters.begin(), mPathParameters.end(), parameter) == mPathParameters.end())
    return kAudioUnitErr_InvalidParameter;
  if (path.empty() || path[0] != '/') return kAudioUnitErr_InvalidPropertyValue;
  // Builds a patch:Set object with two keys, the property's ID and the path as its value. The pop
  // closes the object, which has to happen before its size is read.
  LV2_Atom_Forge forge;
  std::vector<uint8_t> message(Lv2Worker::kMaxMessage);
  lv2_atom_forge_init(&forge, UridMap::Instance().mapFeature());
  lv2_atom_forge_set_buffer(&forge, message.data(), message.size());
  LV2_Atom_Forge_Frame frame;
  LV2_Atom_Forge_Ref object = lv2_atom_forge_object(&forge, &frame, 0, mPatchSet);
  lv2_atom_forge_key(&forge, mPatchProperty);
  lv2_atom_forge_urid(&forge, Map(parameter.c_str()));
  lv2_atom_forge_key(&forge, mPatchValue);
  LV2_Atom_Forge_Ref last = lv2_atom_forge_path(&forge, path.c_str(), static_cast<uint32_t>(path.size()));
  lv2_atom_forge_pop(&forge, &frame);
  // The forge returns 0 when the buffer is full, so a path too long for a message is refused
  // instead of sent cut off.
  if (!object || !last) return kAudioUnitErr_InvalidPropertyValue;
  const auto* atom = reinterpret_cast<const LV2_Atom*>(message.data());
  return SendAtom(atom, sizeof(LV2_Atom) + atom->size);
}

// Puts one atom into the slot that Render empties. The slot holds a single message and has no
// lock, so calls must come from one thread at a time; that thread may be made to wait.
OSStatus Lv2Unit::SendAtom(const void* atom, uint32_t size) {
  if (mPatchAtom < 0 && mMidiAtom < 0) return kAudioUnitErr_InvalidProperty;
  // The size must cover the atom's 8-byte header and the body it announces: 50 bytes whose header
  // speaks of a body of 100 are refused, since Render later trusts the header.
  if (!atom || size < sizeof(LV2_Atom) || size > mPatchMessage.size() ||
      sizeof(LV2_Atom) + static_cast<const LV2_Atom*>(atom)->size > size)
    return kAudioUnitErr_InvalidPropertyValue;
  // The render takes the message it was handed before this one is written.
  for (int i = 0; i < 2000 && mPatchReady.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // After about two seconds without a cycle taking the last message, the new one is refused and
  // the old one stays.
  if (mPatchReady.load()) return kAudioUnitErr_CannotDoInCurrentContext;
  std::memcpy(mPatchMessage.data(), atom, size);
  // Set after the copy, with release order: a Render that sees the flag also sees the whole
  // message.
  mPatchReady.store(true, std::memory_order_release);
  return noErr;
}

// --- Properties -------------------------------------------------------------------------------

OSStatus Lv2Unit::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, UInt32* outSize, Boolean* outWritable) {
  UInt32 size = 0;
  Boolean writable = false;
  // Properties that exist in the global scope only give size 0 elsewhere, which the test after the
  // switch turns into an invalid scope.
  const bool global = scope == kAudioUnitScope_Global;
  switch (id) {
    case kAudioUnitProperty_ParameterList: size = global ? static_cast<UInt32>(mControls.size() * sizeof(UInt32)) : 0; break;
    case kAudioUnitProperty_ParameterInfo: size = global ? sizeof(AudioUnitParameterInfo) : 0; break;
    case kAudioUnitProperty_ParameterStringFromValue: size = global ? sizeof(AudioUnitParameterStringFromValue) : 0; break;
    case kAudioUnitProperty_ParameterClumpName:
      // A plug-in without port groups does not have this property at all, rather than an empty
      // one.
      if (mClumps.empty()) return kAudioUnitErr_InvalidProperty;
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
  // The parameter list is let through because a plug-in without controls has a valid list of
  // length 0.
  if (size == 0 && id != kAudioUnitProperty_ParameterList) return kAudioUnitErr_InvalidScope;
  if (outSize) *outSize = size;
  if (outWritable) *outWritable = writable;
  return noErr;
}

// GetPropertyInfo checks property, scope and size first, so each case below can write that many
// bytes. Strings, arrays and dictionaries are handed out as new references, which the caller has
// to release.
OSStatus Lv2Unit::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                              UInt32* ioSize) {
  UInt32 size = 0;
  if (OSStatus status = GetPropertyInfo(id, scope, &size, nullptr); status != noErr) return status;
  if (!data || !ioSize || *ioSize < size) return kAudioUnitErr_InvalidPropertyValue;
  *ioSize = size;
  // Copies the bytes because data comes untyped, with no promise of alignment.
  auto give = [&](const auto& value) {
    std::memcpy(data, &value, sizeof value);
    return noErr;
  };
  switch (id) {
    case kAudioUnitProperty_ParameterList: {
      auto* ids = static_cast<AudioUnitParameterID*>(data);
      for (size_t i = 0; i < mControls.size(); ++i) ids[i] = mControls[i].index;
      return noErr;
    }
    case kAudioUnitProperty_ParameterInfo: {
      const ControlInput* c = Control(element);
      if (!c) return kAudioUnitErr_InvalidParameter;
      AudioUnitParameterInfo info{};
      // The struct starts zeroed and one byte is spared, so a name cut short is still terminated.
      // The full name goes out as cfNameString.
      std::strncpy(info.name, c->name.c_str(), sizeof info.name - 1);
      info.cfNameString = CFStringCreateWithCString(nullptr, c->name.c_str(), kCFStringEncodingUTF8);
      info.clumpID = c->clump;
      info.unit = c->unit;
      info.minValue = c->minimum;
      info.maxValue = c->maximum;
      info.defaultValue = c->defaultValue;
      info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
                   kAudioUnitParameterFlag_HasCFNameString;
      // Scale points count as names for values only where the control has steps; on a continuous
      // control they mark single places in the range.
      if (c->enumeration || (!c->scalePoints.empty() && (c->integer || c->toggled)))
        info.flags |= kAudioUnitParameterFlag_ValuesHaveStrings;
      if (c->logarithmic) info.flags |= kAudioUnitParameterFlag_DisplayLogarithmic;
      return give(info);
    }
    case kAudioUnitProperty_ParameterStringFromValue: {
      auto* request = static_cast<AudioUnitParameterStringFromValue*>(data);
      const ControlInput* c = Control(request->inParamID);
      if (!c) return kAudioUnitErr_InvalidParameter;
      // A null inValue asks about the value set at present.
      const float value = request->inValue ? *request->inValue : mRequested[c->index].load();
      std::string text;
      // Points match within a ten-thousandth of their size, but never closer than 0.0001: a point
      // at 1000 takes values less than 0.1 away. If several match, the last one gives the text.
      for (const auto& [point, label] : c->scalePoints)
        if (std::fabs(point - value) < 1e-4f * std::max(1.0f, std::fabs(point))) text = label;
      // Without a scale point, a switch reads On or Off, a stepped control a whole number, and
      // others three significant digits: 0.12345 gives "0.123".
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
      // Clump IDs start at 1, as ClumpOf hands them out.
      if (request->inID < 1 || request->inID > static_cast<SInt32>(mClumps.size()))
        return kAudioUnitErr_InvalidPropertyValue;
      request->outName = CFStringCreateWithCString(nullptr, mClumps[request->inID - 1].c_str(), kCFStringEncodingUTF8);
      return noErr;
    }
    // The plug-in reports frames, the property is in seconds: 480 frames at 48000 Hz give 0.01.
    case kAudioUnitProperty_Latency: return give(static_cast<Float64>(mLatencyFrames.load()) / mRate);
    case kAudioUnitProperty_ClassInfo: {
      // Without an instance SaveState could not ask the plug-in for its properties, so the pending
      // state, which has them, is given instead. The retain makes it a new reference like the one
      // below.
      if (!mInstance && mPendingState) return give(static_cast<CFPropertyListRef>(CFRetain(mPendingState)));
      return give(static_cast<CFPropertyListRef>(CopyStateDictionary(SaveState())));
    }
    case kAudioUnitProperty_FactoryPresets: {
      LoadPresets();
      CFMutableArrayRef names = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
      for (const std::string& name : mPresetNames) {
        CFStringRef s = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
        CFArrayAppendValue(names, s);
        CFRelease(s);
      }
      return give(static_cast<CFArrayRef>(names));
    }
    case kAudioUnitProperty_PresentPreset: {
      LoadPresets();
      AUPreset preset{mPreset, nullptr};
      // The name is empty while no preset is chosen, and also when a restored state carries a
      // number beyond the presets present.
      const std::string name = mPreset >= 0 && mPreset < static_cast<int>(mPresetNames.size()) ? mPresetNames[mPreset] : "";
      preset.presetName = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
      return give(preset);
    }
    // An instrument has no input element; the other scopes have one.
    case kAudioUnitProperty_ElementCount: return give(static_cast<UInt32>(scope == kAudioUnitScope_Input ? 0 : 1));
    case kLv2Property_PathParameters: {
      CFMutableArrayRef uris = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
      for (const std::string& uri : mPathParameters) {
        CFStringRef s = CFStringCreateWithCString(nullptr, uri.c_str(), kCFStringEncodingUTF8);
        CFArrayAppendValue(uris, s);
        CFRelease(s);
      }
      return give(static_cast<CFArrayRef>(uris));
    }
    case kLv2Property_PluginURI:
      return give(CFStringCreateWithCString(nullptr, mPlugin.uri.c_str(), kCFStringEncodingUTF8));
    case kLv2Property_WorkerPending:
      // Counts the message still waiting in the slot besides the worker's jobs, so 0 means that a
      // path just sent has at least reached Render.
      return give(static_cast<UInt32>(mWorker.pending() + (mPatchReady.load() ? 1 : 0)));
    // The object's own address, which Lv2UiView uses to call the unit directly. It is not a
    // reference and ends with the unit.
    case kLv2Property_UnitObject: return give(this);
    case kAudioUnitProperty_GetUIComponentList:
      // The editor view is listed as a component under the plug-in's own codes, so type and codes
      // together find it.
      return give(ComponentDescription{kAudioUnitCarbonViewComponentType, mPlugin.codes.subtype,
                                       mPlugin.codes.manufacturer, 0, 0});
    default: return kAudioUnitErr_InvalidProperty;
  }
}

// Each case checks the size before it copies. Rate, format and block size are only noted here and
// take effect at the next Initialize.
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
      return RestoreState(state);
    }
    case kAudioUnitProperty_PresentPreset: {
      if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      if (size < sizeof(AUPreset)) return kAudioUnitErr_InvalidPropertyValue;
      AUPreset preset;
      std::memcpy(&preset, data, sizeof preset);
      // Only the number matters; the name in the struct is not looked at.
      return ChoosePreset(preset.presetNumber);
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
  if (!Control(id)) return kAudioUnitErr_InvalidParameter;
  *value = mRequested[id].load(std::memory_order_relaxed);
  return noErr;
}

// Brings the value into the form the control allows and leaves it in mRequested; the plug-in gets
// it when Render next copies the controls.
OSStatus Lv2Unit::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitParameterValue value) {
  if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
  const ControlInput* c = Control(id);
  if (!c) return kAudioUnitErr_InvalidParameter;
  // NaN would pass through clamp unchanged, since each comparison with it is false.
  if (value != value) return kAudioUnitErr_InvalidPropertyValue;
  value = std::clamp(value, c->minimum, c->maximum);
  if (c->integer || c->enumeration) value = std::round(value);
  // A switch takes one end of its range, the upper from the middle on: in 0 to 1, 0.5 becomes 1
  // and 0.49 becomes 0.
  if (c->toggled) value = value >= 0.5f * (c->minimum + c->maximum) ? c->maximum : c->minimum;
  mRequested[id].store(value, std::memory_order_relaxed);
  return noErr;
}

// --- Render -----------------------------------------------------------------------------------

void Lv2Unit::AppendMidi(uint8_t* sequence, uint32_t capacity, uint32_t frame, const uint8_t* bytes, uint32_t size) {
  auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence);
  // The sequence's size leaves out its own 8-byte header. An empty one has size 8, so the first
  // event starts at byte 16.
  const uint32_t used = sizeof(LV2_Atom) + seq->atom.size;
  // Events are padded to 8 bytes: a 3-byte message takes 16 for the event header and 8 for the
  // data. The body's size stays 3, and the reader does the same rounding to find the next event.
  const uint32_t needed = sizeof(LV2_Atom_Event) + lv2_atom_pad_size(size);
  if (used + needed > capacity) return;  // a full buffer drops the message rather than overrun
  auto* event = reinterpret_cast<LV2_Atom_Event*>(sequence + used);
  event->time.frames = frame;
  event->body.type = mMidiEvent;
  event->body.size = size;
  std::memcpy(event + 1, bytes, size);
  // Grown last, so the sequence covers the event once it is written. Events must be appended in
  // order of their frames; nothing here sorts them.
  seq->atom.size += needed;
}

void Lv2Unit::Silence(AudioBufferList* ioData, UInt32 frames) {
  for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b)
    if (ioData->mBuffers[b].mData) std::memset(ioData->mBuffers[b].mData, 0, frames * sizeof(float));
}

// One cycle on the render thread: take over the controls, prepare the atom buffers, add messages,
// run the plug-in, then collect its output. The buffers used were sized beforehand for mMaxFrames,
// so larger requests are refused.
OSStatus Lv2Unit::Render(AudioUnitRenderActionFlags* flags, UInt32 bus, UInt32 frames, AudioBufferList* ioData,
                         const KvMIDIMessage* messages, UInt32 count) {
  if (!mInstance) return kAudioUnitErr_Uninitialized;
  if (bus != 0) return kAudioUnitErr_InvalidElement;
  if (!ioData || ioData->mNumberBuffers < 1) return paramErr;
  if (frames > mMaxFrames) return kAudioUnitErr_TooManyFramesToProcess;
  mInRender.store(true, std::memory_order_seq_cst);
  // Raised after mInRender, read before any plug-in memory is touched. If a restore is under way,
  // the cycle gives silence and reports success, so the host carries on.
  if (mSuspend.load(std::memory_order_seq_cst)) {
    mInRender.store(false, std::memory_order_seq_cst);
    Silence(ioData, frames);
    return noErr;
  }
  // The ports change only here during playing, so the plug-in sees constant values throughout a
  // run.
  for (const ControlInput& c : mControls) mPortValues[c.index] = mRequested[c.index].load(std::memory_order_relaxed);
  mWorker.DeliverResponses();

  // Prepared again each cycle, because the last run left its own contents. An input becomes an
  // empty sequence; an output becomes a chunk whose size tells the plug-in how much it may write.
  for (AtomBuffer& a : mAtoms) {
    auto* atom = reinterpret_cast<LV2_Atom*>(a.words.data());
    if (a.input) {
      auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atom);
      seq->atom.type = mAtomSequence;
      seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
      seq->body.unit = 0;
      seq->body.pad = 0;
    } else {
      atom->type = mAtomChunk;
      atom->size = a.capacity() - sizeof(LV2_Atom);
    }
  }
  if (mPatchAtom >= 0 || mMidiAtom >= 0) {
    // The patch port if there is one, else the MIDI port.
    AtomBuffer& target = mAtoms[mPatchAtom >= 0 ? mPatchAtom : mMidiAtom];
    // Pairs with the release in SendAtom. The message goes in at frame 0 and before any MIDI,
    // which keeps the events in time order.
    if (mPatchReady.load(std::memory_order_acquire)) {
      auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(target.words.data());
      const auto* body = reinterpret_cast<const LV2_Atom*>(mPatchMessage.data());
      const uint32_t used = sizeof(LV2_Atom) + seq->atom.size;
      const uint32_t needed = sizeof(LV2_Atom_Event) + lv2_atom_pad_size(sizeof(LV2_Atom) + body->size);
      if (used + needed <= target.capacity()) {
        auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(seq) + used);
        event->time.frames = 0;
        std::memcpy(&event->body, body, sizeof(LV2_Atom) + body->size);
        seq->atom.size += needed;
      }
      // The slot is freed even if the message did not fit the sequence, so the sender is not held
      // up.
      mPatchReady.store(false, std::memory_order_release);
    }
  }
  if (mMidiAtom >= 0) {
    AtomBuffer& midi = mAtoms[mMidiAtom];
    auto* bytes = reinterpret_cast<uint8_t*>(midi.words.data());
    // The exchange takes the request and clears it in one step. All Sound Off (120) and All Notes
    // Off (123) go to each of the 16 channels, ahead of this cycle's messages, so notes that start
    // now are not cut off.
    if (mResetRequested.exchange(false)) {
      for (uint8_t channel = 0; channel < 16; ++channel) {
        const uint8_t soundOff[] = {static_cast<uint8_t>(0xB0 | channel), 120, 0};
        const uint8_t notesOff[] = {static_cast<uint8_t>(0xB0 | channel), 123, 0};
        AppendMidi(bytes, midi.capacity(), 0, soundOff, 3);
        AppendMidi(bytes, midi.capacity(), 0, notesOff, 3);
      }
    }
    for (UInt32 i = 0; i < count; ++i) {
      const KvMIDIMessage& m = messages[i];
      const uint8_t kind = m.status & 0xF0;
      // Program change and channel pressure have one data byte, so they are 2 bytes long; the rest
      // are sent as 3.
      const uint32_t size = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
      const uint8_t data[] = {m.status, m.data1, m.data2};
      // A message timed past the block is moved to its last frame: 600 in a block of 512 becomes
      // 511.
      AppendMidi(bytes, midi.capacity(), std::min(m.frame, frames - 1), data, size);
    }
  }

  // The plug-in writes straight into the caller's buffers: output k into buffer k; outputs
  // beyond the buffers into scratch.
  const size_t outputs = mAudioOutputs.size();
  const UInt32 buffers = ioData->mNumberBuffers;
  // Connected anew each cycle, since the caller's buffers may be different ones each time.
  for (size_t k = 0; k < outputs; ++k) {
    float* target = k < buffers ? static_cast<float*>(ioData->mBuffers[k].mData) : mScratch.data() + k * mMaxFrames;
    lilv_instance_connect_port(mInstance, mAudioOutputs[k], target);
  }
  lilv_instance_run(mInstance, frames);
  mWorker.EndRun();
  // Events are kept only while an editor listens; with nobody taking them the ring would just fill
  // up.
  if (mListening.load(std::memory_order_relaxed)) KeepAtomOutputs();
  // Copied to an atomic because the latency property is read outside the render.
  if (mLatencyPort >= 0) mLatencyFrames.store(mPortValues[mLatencyPort], std::memory_order_relaxed);

  const size_t bytes = frames * sizeof(float);
  if (outputs < buffers) {
    // Fewer outputs than buffers: the last output goes to every buffer after it.
    for (UInt32 b = static_cast<UInt32>(outputs); b < buffers; ++b)
      std::memcpy(ioData->mBuffers[b].mData, ioData->mBuffers[outputs == 0 ? 0 : outputs - 1].mData, bytes);
  } else if (buffers == 1 && outputs >= 2) {
    // A mono caller gets the mean of the first two outputs: 1.0 and 0.5 give 0.75. The first is
    // already in the caller's buffer, the second lies one block into the scratch. Outputs after
    // these are not mixed in.
    auto* left = static_cast<float*>(ioData->mBuffers[0].mData);
    const float* right = mScratch.data() + mMaxFrames;
    for (UInt32 i = 0; i < frames; ++i) left[i] = 0.5f * (left[i] + right[i]);
  }
  for (UInt32 b = 0; b < buffers; ++b) ioData->mBuffers[b].mDataByteSize = static_cast<UInt32>(bytes);
  if (flags) *flags &= ~kAudioUnitRenderAction_OutputIsSilence;
  // Cleared last: from here on a waiting Suspend may go ahead and change the plug-in's state.
  mInRender.store(false, std::memory_order_seq_cst);
  return noErr;
}

// Render thread: every event of the cycle's atom output sequences into the ring, whole or not at all.
void Lv2Unit::KeepAtomOutputs() {
  for (const AtomBuffer& a : mAtoms) {
    if (a.input) continue;
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(a.words.data());
    // What the plug-in left is a sequence that fits its buffer, or nothing to read.
    if (seq->atom.type != mAtomSequence || seq->atom.size < sizeof(LV2_Atom_Sequence_Body) ||
        seq->atom.size > a.capacity() - sizeof(LV2_Atom))
      continue;
    LV2_ATOM_SEQUENCE_FOREACH (seq, event) {
      // The atom's header and body without padding: a 3-byte MIDI message gives 11 bytes.
      const uint32_t size = static_cast<uint32_t>(sizeof(LV2_Atom)) + event->body.size;
      const auto* end = reinterpret_cast<const uint8_t*>(seq) + sizeof(LV2_Atom) + seq->atom.size;
      if (reinterpret_cast<const uint8_t*>(&event->body) + size > end) break;  // a damaged event ends the sequence
      const uint32_t header[2] = {a.port, size};
      const size_t total = sizeof header + size;
      // Two header words and the atom must fit together. An event that does not fit is counted and
      // dropped, and a smaller one after it may still get in.
      if (mOutputs.write_available() < total) {
        mDroppedOutputs.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      std::memcpy(mOutputScratch.data(), header, sizeof header);
      std::memcpy(mOutputScratch.data() + sizeof header, &event->body, size);
      // Header and atom are joined in the scratch and pushed as one piece, so TakeAtomOutput never
      // finds a header whose atom has not arrived.
      mOutputs.push(mOutputScratch.data(), total);
    }
  }
}

void Lv2Unit::ListenToAtomOutputs(bool listen) {
  mListening.store(listen, std::memory_order_relaxed);
  if (!listen) {
    // What is left stays in the ring for the next listener only if it is taken now: drop it.
    std::vector<uint8_t> atom;
    uint32_t port = 0;
    while (TakeAtomOutput(&port, &atom)) {
    }
  }
}

// Takes the oldest record: port number and size, then as many bytes as the size says. Call it from
// one thread only, the one that also calls ListenToAtomOutputs, since that empties the ring
// through it.
bool Lv2Unit::TakeAtomOutput(uint32_t* port, std::vector<uint8_t>* atom) {
  uint32_t header[2];
  if (mOutputs.read_available() < sizeof header) return false;
  mOutputs.pop(reinterpret_cast<uint8_t*>(header), sizeof header);
  atom->resize(header[1]);
  mOutputs.pop(atom->data(), header[1]);
  *port = header[0];
  return true;
}

OSStatus Lv2Unit::Reset() {
  // LV2 has no reset: every note and sound is stopped through MIDI at the next cycle.
  mResetRequested.store(true);
  return noErr;
}

// The toolbox drives the unit through these plain functions. They cast the pointer back and pass
// the call on, leaving out arguments the unit has no use for, such as the render time stamp and
// the element of a parameter.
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
