/*
 * Reads a plug-in's ports through lilv into plain lists that can be used without asking lilv
 * again. The constructor describes the ports in index order, sorting each by class into audio, CV,
 * atom or control, and then collects the parameters that take a file. Control inputs become
 * parameters with range, unit, scale points and clump; of the control outputs only the latency
 * port is kept. Clump numbers and the choice of MIDI, patch and time inputs depend on that port
 * order.
 */
#include "Lv2Ports.h"

#include <lv2/core/lv2.h>
#include <lv2/units/units.h>

#include <algorithm>

#include "Lv2World.h"

namespace lv2bridge {
namespace {

constexpr uint32_t kDefaultAtomCapacity = 32768;

// A missing node or one that is not a number gives the fallback, so callers can pass what lilv
// returned unchecked.
float NodeFloat(const LilvNode* node, float otherwise) {
  return node && (lilv_node_is_float(node) || lilv_node_is_int(node)) ? lilv_node_as_float(node) : otherwise;
}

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

// Name, range and default of a control port; ranges relative to the rate are given at 48 kHz
// here (the rate is fixed when the plug-in is instantiated).
void ReadRange(const LilvPlugin* p, const LilvPort* port, ControlInput* c) {
  const Lv2Nodes& n = Lv2World::Instance().nodes();
  LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
  lilv_port_get_range(p, port, &def, &min, &max);
  c->minimum = NodeFloat(min, 0.0f);
  // Without a stated maximum a toggle ends at 1, and another port at 1 or at its minimum if that
  // is higher: a minimum of 5 gives 5.
  c->maximum = NodeFloat(max, c->toggled ? 1.0f : std::max(1.0f, c->minimum));
  c->defaultValue = NodeFloat(def, c->minimum);
  // Done after the fallbacks, so that they are scaled too: a maximum of 0.5 becomes 24000.
  if (lilv_port_has_property(p, port, n.sampleRate)) {
    c->minimum *= 48000.0f;
    c->maximum *= 48000.0f;
    c->defaultValue *= 48000.0f;
  }
  c->defaultValue = std::clamp(c->defaultValue, c->minimum, c->maximum);
  lilv_node_free(def);
  lilv_node_free(min);
  lilv_node_free(max);
}

void ReadScalePoints(const LilvPlugin* p, const LilvPort* port, ControlInput* c) {
  LilvScalePoints* points = lilv_port_get_scale_points(p, port);
  if (!points) return;
  LILV_FOREACH(scale_points, s, points) {
    // The points belong to the collection; value and label are copied before it is freed.
    const LilvScalePoint* point = lilv_scale_points_get(points, s);
    c->scalePoints.emplace_back(NodeFloat(lilv_scale_point_get_value(point), 0),
                                lilv_node_as_string(lilv_scale_point_get_label(point)));
  }
  lilv_scale_points_free(points);
  // Ordered by value, then by label where values are equal.
  std::sort(c->scalePoints.begin(), c->scalePoints.end());
}

ControlInput ReadControl(const LilvPlugin* p, const LilvPort* port, uint32_t index) {
  const Lv2Nodes& n = Lv2World::Instance().nodes();
  // Zeroed first, so the clump stays 0 until DescribeControl sets it for an input.
  ControlInput c{};
  c.index = index;
  c.symbol = lilv_node_as_string(lilv_port_get_symbol(p, port));
  LilvNode* name = lilv_port_get_name(p, port);
  c.name = name ? lilv_node_as_string(name) : c.symbol;
  lilv_node_free(name);
  // Must be read before ReadRange, whose fallback maximum depends on it.
  c.toggled = lilv_port_has_property(p, port, n.toggled);
  c.integer = lilv_port_has_property(p, port, n.integer);
  c.enumeration = lilv_port_has_property(p, port, n.enumeration);
  c.logarithmic = lilv_port_has_property(p, port, n.logarithmic);
  ReadRange(p, port, &c);
  LilvNodes* units = lilv_port_get_value(p, port, n.unitsUnit);
  // The port's kind goes before its stated unit: an integer port in hertz is still Indexed. UnitOf
  // reads a node owned by the collection, which is therefore freed only afterwards.
  c.unit = c.toggled                      ? kAudioUnitParameterUnit_Boolean
           : (c.integer || c.enumeration) ? kAudioUnitParameterUnit_Indexed
                                          : UnitOf(units ? lilv_nodes_get_first(units) : nullptr);
  lilv_nodes_free(units);
  ReadScalePoints(p, port, &c);
  return c;
}

// A port can be marked as the latency output in two ways, by the property or by its designation;
// either is enough.
bool IsLatencyOutput(const LilvPlugin* p, const LilvPort* port) {
  const Lv2Nodes& n = Lv2World::Instance().nodes();
  if (lilv_port_has_property(p, port, n.reportsLatency)) return true;
  LilvNode* designation = lilv_port_get(p, port, n.designation);
  if (!designation) return false;
  const bool latency = std::string(lilv_node_as_uri(designation)) == LV2_CORE__latency;
  lilv_node_free(designation);
  return latency;
}

}  // namespace

Lv2Ports::Lv2Ports(const LilvPlugin* plugin) : mPlugin(plugin), mCount(lilv_plugin_get_num_ports(plugin)) {
  for (uint32_t i = 0; i < mCount; ++i) Describe(i);
  DescribePathParameters();
}

const ControlInput* Lv2Ports::Control(uint32_t index) const {
  // Searched by port index, since the list holds control inputs only and a position in it is not a
  // port number.
  for (const ControlInput& c : mControls)
    if (c.index == index) return &c;
  return nullptr;
}

uint32_t Lv2Ports::largestAtomOutput() const {
  uint32_t largest = 0;
  for (const AtomPort& a : mAtoms)
    if (!a.input) largest = std::max(largest, a.capacity);
  return largest;
}

void Lv2Ports::DescribeAudioOutput(uint32_t index, const LilvPort* port) {
  // Index and name are added together, which keeps the two lists in step.
  mAudioOutputs.push_back(index);
  LilvNode* name = lilv_port_get_name(mPlugin, port);
  mAudioOutputNames.emplace_back(name ? lilv_node_as_string(name)
                                      : lilv_node_as_string(lilv_port_get_symbol(mPlugin, port)));
  lilv_node_free(name);
}

void Lv2Ports::Describe(uint32_t index) {
  const Lv2Nodes& n = Lv2World::Instance().nodes();
  const LilvPort* port = lilv_plugin_get_port_by_index(mPlugin, index);
  const bool input = lilv_port_is_a(mPlugin, port, n.inputPort);
  // The first matching class decides. CV ports of both directions share one list, and a port of
  // none of these classes is in no list though count() includes it.
  if (lilv_port_is_a(mPlugin, port, n.audioPort) && input)
    mAudioInputs.push_back(index);
  else if (lilv_port_is_a(mPlugin, port, n.audioPort))
    DescribeAudioOutput(index, port);
  else if (lilv_port_is_a(mPlugin, port, n.cvPort))
    mCvPorts.push_back(index);
  else if (lilv_port_is_a(mPlugin, port, n.atomPort))
    DescribeAtom(index, port, input);
  else if (lilv_port_is_a(mPlugin, port, n.controlPort))
    DescribeControl(index, port, input);
}

void Lv2Ports::DescribeAtom(uint32_t index, const LilvPort* port, bool input) {
  const Lv2Nodes& n = Lv2World::Instance().nodes();
  uint32_t capacity = kDefaultAtomCapacity;
  if (LilvNodes* sizes = lilv_port_get_value(mPlugin, port, n.minimumSize)) {
    // A stated minimum size can only raise the default: 1000 leaves 32768, 40000 gives 40000.
    capacity = std::max<uint32_t>(capacity, static_cast<uint32_t>(NodeFloat(lilv_nodes_get_first(sizes), 0)));
    lilv_nodes_free(sizes);
  }
  // A capacity of 33001 becomes 33008, while 32768 stays as it is. The sequence size below takes
  // the value before rounding, so it is never more than the largest buffer.
  mAtoms.push_back({index, input, (capacity + 7) / 8 * 8});  // whole 64-bit words, as atoms are aligned
  mSequenceSize = std::max<int32_t>(mSequenceSize, static_cast<int32_t>(capacity));
  // The first input that supports the event wins, and one port may fill all three roles. The
  // stored number is a position in mAtoms, not a port index.
  if (input && mMidiAtom < 0 && lilv_port_supports_event(mPlugin, port, n.midiEvent))
    mMidiAtom = static_cast<int>(mAtoms.size() - 1);
  if (input && mPatchAtom < 0 && lilv_port_supports_event(mPlugin, port, n.patchMessage))
    mPatchAtom = static_cast<int>(mAtoms.size() - 1);
  if (input && mTimeAtom < 0 && lilv_port_supports_event(mPlugin, port, n.timePosition))
    mTimeAtom = static_cast<int>(mAtoms.size() - 1);
}

void Lv2Ports::DescribeControl(uint32_t index, const LilvPort* port, bool input) {
  ControlInput c = ReadControl(mPlugin, port, index);
  if (input) {
    c.clump = ClumpOf(port);
    mControls.push_back(std::move(c));
  } else if (IsLatencyOutput(mPlugin, port)) {
    // If several outputs report latency, the last one is kept.
    mLatencyPort = static_cast<int>(index);
  }
}

// The plug-in's writable parameters that take a file.
void Lv2Ports::DescribePathParameters() {
  const Lv2Nodes& n = Lv2World::Instance().nodes();
  LilvNodes* writable = lilv_plugin_get_value(mPlugin, n.patchWritable);
  if (!writable) return;
  LilvWorld* world = Lv2World::Instance().world();
  LILV_FOREACH(nodes, w, writable) {
    const LilvNode* parameter = lilv_nodes_get(writable, w);
    if (lilv_world_ask(world, parameter, n.rdfsRange, n.atomPath))
      mPathParameters.push_back(lilv_node_as_uri(parameter));
  }
  lilv_nodes_free(writable);
}

// A control input's port group (pg:group) as a clump named by the group's lv2:name, else its
// rdfs:label, else its symbol; groups are numbered from 1 as their first port comes. 0: no group.
UInt32 Lv2Ports::ClumpOf(const LilvPort* port) {
  const Lv2Nodes& n = Lv2World::Instance().nodes();
  LilvWorld* world = Lv2World::Instance().world();
  LilvNode* group = lilv_port_get(mPlugin, port, n.portGroup);
  if (!group) return 0;
  std::string name;
  // Tried in order of preference; an empty label does not count, and the next predicate is asked.
  for (LilvNode* predicate : {n.lv2Name, n.rdfsLabel}) {
    if (LilvNode* label = lilv_world_get(world, group, predicate, nullptr)) {
      name = lilv_node_as_string(label);
      lilv_node_free(label);
    }
    if (!name.empty()) break;
  }
  if (name.empty() && lilv_node_is_uri(group)) {
    const std::string uri = lilv_node_as_uri(group);
    // A URI ending in "#osc" gives "osc"; one that ends in a separator gives an empty name and so
    // no clump.
    const size_t cut = uri.find_last_of("/#:");
    name = cut == std::string::npos ? uri : uri.substr(cut + 1);
  }
  lilv_node_free(group);
  if (name.empty()) return 0;
  // Groups are matched by name, so two groups with the same name share a clump. The position is
  // raised by one because 0 means no group: the third distinct name gets 3.
  const auto found = std::find(mClumps.begin(), mClumps.end(), name);
  if (found != mClumps.end()) return static_cast<UInt32>(found - mClumps.begin() + 1);
  mClumps.push_back(name);
  return static_cast<UInt32>(mClumps.size());
}

}  // namespace lv2bridge
