// The processing graph. The main thread edits nodes and connections and publishes what the
// render thread needs as an immutable render plan; an old plan is freed only after every render
// that may hold it has left.
#include "toolbox/AUGraph.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "audiounit/OutputUnit.h"
#include "audiounit/UnitState.h"
#include "core/PublishedSnapshot.h"
#include "toolbox/AudioFormat.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/StringUtf8.h"

namespace {

// One component in the graph. unit stays null until OpenNode opens it and is null again after
// CloseNodes. Nodes sit in a vector, so a Node pointer is good only until a node is added or
// removed; ids are what may be kept.
struct Node {
  AUNode id;
  ComponentDescription description;
  std::vector<UInt8> classData;
  AudioUnit unit = nullptr;
};

// Names its ends by node id, so it holds across moves of the node vector and across closing and
// reopening the units. AUGraphConnectNodeInput allows one connection for each destination bus,
// while a source bus may feed several.
struct Connection {
  AUNode source;
  UInt32 sourceBus;
  AUNode destination;
  UInt32 destinationBus;
};

// Pulls a source unit for a destination that is not the output unit.
struct Pull {
  AudioUnit source;
  UInt32 bus;
};

// All that a render reads from the graph's edits. The notifies are a copy, so changing the graph's
// own list never disturbs a render under way. A null source means silence.
struct Plan {
  AudioUnit source = nullptr;  // feeds the output unit's bus 0
  UInt32 sourceBus = 0;
  std::vector<tb::audiounit::RenderNotify> notifies;
};

}  // namespace

struct TBGraph {
  std::vector<Node> nodes;
  std::vector<Connection> connections;
  std::list<Pull> pulls;  // stable addresses; kept until the graph goes
  std::vector<tb::audiounit::RenderNotify> notifies;
  // Only counts up, so the id of a removed node is never given to another.
  AUNode nextNode = 1;
  // The three states build on each other: running needs initialized, and initialized needs open.
  // Starting or initializing brings up the earlier states first, and closing takes down the later
  // ones first.
  bool open = false;
  bool initialized = false;
  bool running = false;

  tb::core::PublishedSnapshot<Plan> plan;
  // Renders of the output unit's source begun and returned: a main-thread watchdog compares them.
  std::atomic<UInt64> rendersBegun{0};
  // Equal to rendersBegun between renders, and behind it while the source is being rendered.
  std::atomic<UInt64> rendersEnded{0};
};

namespace {

// Guards the set below, not the contents of the graphs in it.
std::mutex gGraphsMutex;
std::set<TBGraph*> gGraphs;

// Compares the pointer with the known graphs without reading through it, so a handle to a disposed
// graph is refused instead of followed. Public calls that take a graph start with this test.
bool Live(AUGraph graph) {
  std::lock_guard<std::mutex> lock(gGraphsMutex);
  return graph && gGraphs.count(graph);
}

// Null when no node has the id. The pointer goes stale as soon as the node vector grows or
// shrinks.
Node* FindNode(AUGraph graph, AUNode id) {
  for (auto& n : graph->nodes)
    if (n.id == id) return &n;
  return nullptr;
}

// Goes by the description, so it finds the node before its unit is open. AUGraphNewNode refuses a
// second output node, so the first match is the only one.
Node* OutputNode(AUGraph graph) {
  for (auto& n : graph->nodes)
    if (n.description.componentType == kAudioUnitType_Output) return &n;
  return nullptr;
}

// Takes each buffer to be one channel of floats: 512 frames clear 2048 bytes in each. Buffers
// without memory are passed over.
void SilenceBuffers(AudioBufferList* data, UInt32 frames) {
  for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
    if (data->mBuffers[b].mData) memset(data->mBuffers[b].mData, 0, frames * sizeof(float));
}

// The output unit's input: runs on the render thread. Real-time: atomics only.
OSStatus RenderGraph(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32, UInt32 frames,
                     AudioBufferList* data) {
  auto* graph = static_cast<TBGraph*>(refCon);
  // Holds one plan for the whole callback, so both rounds of notifies and the source belong
  // together even if a new plan is published midway.
  const tb::core::PublishedSnapshot<Plan>::Read plan(graph->plan);
  for (const auto& n : plan->notifies) {
    // Set afresh for each notify, so that a change one makes to its flags does not reach the next.
    AudioUnitRenderActionFlags flags = kAudioUnitRenderAction_PreRender;
    n.proc(n.refCon, &flags, ts, 0, frames, data);
  }
  if (plan->source) {
    AudioUnitRenderActionFlags flags = 0;
    graph->rendersBegun.fetch_add(1, std::memory_order_release);
    const OSStatus rendered = AudioUnitRender(plan->source, &flags, ts, plan->sourceBus, frames, data);
    graph->rendersEnded.fetch_add(1, std::memory_order_release);
    // A failed source may have left the buffers partly filled. They are cleared and the callback
    // still returns noErr, so the output unit gets silence and not an error.
    if (rendered != noErr) SilenceBuffers(data, frames);
  } else {
    SilenceBuffers(data, frames);
  }
  // Runs after any silencing, so the notifies see the samples that the output unit will get.
  for (const auto& n : plan->notifies) {
    AudioUnitRenderActionFlags flags = kAudioUnitRenderAction_PostRender;
    n.proc(n.refCon, &flags, ts, 0, frames, data);
  }
  return noErr;
}

// The input callback of a unit that is not the output unit. refCon is an entry of the graph's
// pulls list; unlike RenderGraph, this passes the source's error on to the unit that asked.
OSStatus RenderPull(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32, UInt32 frames,
                    AudioBufferList* data) {
  auto* pull = static_cast<Pull*>(refCon);
  return AudioUnitRender(pull->source, flags, ts, pull->bus, frames, data);
}

// The names of a unit's audio outputs where it has more than two (kTBAudioUnitProperty_OutputChannelNames).
std::vector<std::string> OutputChannelNames(AudioUnit unit) {
  std::vector<std::string> names;
  CFArrayRef list = nullptr;
  UInt32 size = sizeof list;
  if (tb::audiounit::IsOutputUnit(unit) ||
      AudioUnitGetProperty(unit, kTBAudioUnitProperty_OutputChannelNames, kAudioUnitScope_Output, 0, &list, &size) !=
          noErr ||
      list == nullptr)
    return names;
  for (CFIndex i = 0; i < CFArrayGetCount(list) && names.size() < kTBMostChannels; ++i) {
    const auto* name = static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, i));
    // An entry that is not a string becomes an empty name instead of being skipped, so that each
    // later name keeps its channel's position.
    names.push_back(name && CFGetTypeID(name) == CFStringGetTypeID() ? TBStringToUtf8(name) : std::string());
  }
  // The list belongs to this function once the property call succeeds, so it is released after the
  // last name has been copied out.
  CFRelease(list);
  // An empty result stands for plain stereo or less, so callers need no separate case for one or
  // two names.
  return names.size() > 2 ? names : std::vector<std::string>{};
}

// Publishes a new plan and waits until no render holds the old one.
void Publish(AUGraph graph) {
  auto plan = std::make_unique<Plan>();
  plan->notifies = graph->notifies;
  if (Node* output = OutputNode(graph)) {
    for (const auto& c : graph->connections) {
      // Only input bus 0 of the output node is fed by the plan. Before the graph is open the
      // source's unit is null, which gives a plan that renders silence.
      if (c.destination == output->id && c.destinationBus == 0) {
        if (Node* source = FindNode(graph, c.source)) {
          plan->source = source->unit;
          plan->sourceBus = c.sourceBus;
        }
      }
    }
  }
  // The output unit plays every channel of a source with more than two (while it has none, it
  // keeps the channels it has: a new instrument of the same kind finds its ports as they were).
  if (Node* output = OutputNode(graph); output && output->unit && plan->source)
    tb::audiounit::SetOutputChannelNames(output->unit, OutputChannelNames(plan->source));
  // A render stuck for two seconds keeps the old plan: what it may hold is never freed under it.
  graph->plan.Publish(std::move(plan), {std::chrono::microseconds(100), std::chrono::seconds(2)});
}

// The format every node agrees on: the output device's rate, stereo float, and slices at
// least as long as the device's buffer.
void AgreedFormat(AUGraph graph, Float64* rate, UInt32* maxFrames) {
  *rate = 48000;
  *maxFrames = 4096;
  Node* output = OutputNode(graph);
  // Without an open output unit there is no device to ask, so the defaults set above stand.
  if (!output || !output->unit) return;
  AudioDeviceID device = 0;
  UInt32 size = sizeof device;
  if (AudioUnitGetProperty(output->unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device,
                           &size) != noErr ||
      !device)
    return;
  // The rate and the buffer size are asked for separately, so a failure of one does not lose the
  // other. A rate of zero is ignored.
  Float64 deviceRate = 0;
  size = sizeof deviceRate;
  if (AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &deviceRate) == noErr &&
      deviceRate > 0)
    *rate = deviceRate;
  // The buffer size can only raise the slice length: a device buffer of 512 frames leaves it at
  // 4096, one of 8192 makes it 8192.
  UInt32 frames = 0;
  size = sizeof frames;
  if (AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyBufferFrameSize, &size, &frames) == noErr)
    *maxFrames = std::max<UInt32>(*maxFrames, frames);
}

// Brings one unit to the agreed format, and initializes it if asked. A unit that already has the
// format and slice length is not uninitialized, so repeated calls do not disturb it.
OSStatus ConfigureUnit(AudioUnit unit, Float64 rate, UInt32 maxFrames, bool initialize) {
  // No names count as two channels; a unit that names six outputs gets a format with six.
  const UInt32 channels = std::max<UInt32>(2, static_cast<UInt32>(OutputChannelNames(unit).size()));
  AudioStreamBasicDescription wanted = TBCanonicalStreamFormat(rate, channels), current{};
  UInt32 size = sizeof current;
  UInt32 currentFrames = 0, framesSize = sizeof currentFrames;
  // The results are not checked: a value that cannot be read stays zero, differs from the wanted
  // one and so is set below.
  AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &current, &size);
  AudioUnitGetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &currentFrames,
                       &framesSize);
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the format has no padding; equal bits are the same format
  if (memcmp(&current, &wanted, sizeof wanted) != 0 || currentFrames != maxFrames) {
    // The stream format and slice length are set on an uninitialized unit. If setting either
    // fails, the unit is left uninitialized and the error goes to the caller.
    AudioUnitUninitialize(unit);
    OSStatus status =
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &wanted, sizeof wanted);
    if (status == noErr)
      status = AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                    &maxFrames, sizeof maxFrames);
    if (status != noErr) return status;
  }
  return initialize ? AudioUnitInitialize(unit) : noErr;
}

// Stops at the first unit that fails; those before it keep their new format. Nodes that are not
// open are skipped.
OSStatus ConfigureAll(AUGraph graph, bool initialize) {
  Float64 rate;
  UInt32 maxFrames;
  AgreedFormat(graph, &rate, &maxFrames);
  for (auto& n : graph->nodes) {
    if (!n.unit) continue;
    OSStatus status = ConfigureUnit(n.unit, rate, maxFrames, initialize);
    if (status != noErr) return status;
  }
  return noErr;
}

// Called when the output unit's device changes, as the new device may have another rate or a
// longer buffer. A graph that is open but not initialized gets the new format without being
// initialized.
void DeviceChanged(void* context) {
  auto* graph = static_cast<TBGraph*>(context);
  ConfigureAll(graph, graph->initialized);
}

void ConnectPull(AUGraph graph, const Connection& c);

OSStatus OpenNode(AUGraph graph, Node& node) {
  // Already open, so there is nothing to do and no callback is installed twice.
  if (node.unit) return noErr;
  // The search works on a copy, so the node keeps the description it was given.
  ComponentDescription looking = node.description;
  Component component = FindNextComponent(nullptr, &looking);
  if (!component) return invalidComponentID;
  AudioUnit unit = nullptr;
  OSStatus status = OpenAComponent(component, &unit);
  if (status != noErr) return status;
  node.unit = unit;
  if (tb::audiounit::IsOutputUnit(unit)) {
    // The unit keeps a bare pointer to the graph, here and in the device hook, so it must be
    // closed before the graph is deleted.
    AURenderCallbackStruct input{&RenderGraph, graph};
    AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &input, sizeof input);
    tb::audiounit::SetOutputDeviceChangeHook(unit, &DeviceChanged, graph);
  }
  // A connection can be set up only when both of its units exist. The end that opens first finds
  // the other missing and ConnectPull returns; the end that opens second completes it. That is why
  // connections are looked at from both sides.
  for (const auto& c : graph->connections)
    if (c.destination == node.id || c.source == node.id) ConnectPull(graph, c);
  return noErr;
}

// Makes the destination unit pull its input from the source unit. Does nothing while either end is
// closed; OpenNode calls it again later.
void ConnectPull(AUGraph graph, const Connection& c) {
  Node* source = FindNode(graph, c.source);
  Node* destination = FindNode(graph, c.destination);
  if (!source || !destination || !source->unit || !destination->unit) return;
  if (tb::audiounit::IsOutputUnit(destination->unit)) return;  // the plan feeds the output unit
  // The callback keeps the address of this entry, which a list never moves when it grows. In a
  // vector, a later connection could leave the callback with a dangling pointer.
  graph->pulls.push_back({source->unit, c.sourceBus});
  AURenderCallbackStruct input{&RenderPull, &graph->pulls.back()};
  AudioUnitSetProperty(destination->unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, c.destinationBus,
                       &input, sizeof input);
}

// Keeps the nodes and their connections, so AUGraphOpen can build the units again. Clearing the
// pointer is what lets OpenNode open a node a second time.
void CloseNodes(AUGraph graph) {
  for (auto& n : graph->nodes) {
    if (n.unit) CloseComponent(n.unit);
    n.unit = nullptr;
  }
}

}  // namespace

extern "C" {

OSStatus NewAUGraph(AUGraph* outGraph) {
  if (!outGraph) return paramErr;
  auto* graph = new TBGraph();
  std::lock_guard<std::mutex> lock(gGraphsMutex);
  gGraphs.insert(graph);
  *outGraph = graph;
  return noErr;
}

OSStatus DisposeAUGraph(AUGraph graph) {
  if (!Live(graph)) return paramErr;
  // Has to come before the graph leaves the set: AUGraphStop refuses a graph that is not live and
  // would leave the output unit running.
  AUGraphStop(graph);
  {
    std::lock_guard<std::mutex> lock(gGraphsMutex);
    // From here on public calls refuse the handle. Publish and CloseNodes make no such test and
    // still work.
    gGraphs.erase(graph);
  }
  Publish(graph);  // drops every unit from the render plan
  // The output unit's callback points at the graph, so the units close before it is deleted.
  CloseNodes(graph);
  delete graph;
  return noErr;
}

OSStatus AUGraphNewNode(AUGraph graph, const ComponentDescription* description, UInt32 classDataSize,
                        const void* classData, AUNode* outNode) {
  if (!Live(graph) || !description || !outNode) return paramErr;
  ComponentDescription looking = *description;
  // An unknown component is refused at once, even while the graph is closed and nothing would be
  // opened yet.
  if (!FindNextComponent(nullptr, &looking)) return invalidComponentID;
  if (description->componentType == kAudioUnitType_Output && OutputNode(graph)) return kAUGraphErr_OutputNodeErr;
  Node node;
  // The id is used up even if opening the node fails below, so ids can have gaps.
  node.id = graph->nextNode++;
  node.description = *description;
  if (classData && classDataSize)
    node.classData.assign(static_cast<const UInt8*>(classData), static_cast<const UInt8*>(classData) + classDataSize);
  graph->nodes.push_back(node);
  Node& added = graph->nodes.back();
  // Brings the new node up to the state the graph is in: closed only records it, open opens its
  // unit, initialized also configures it, and running also turns on streaming. No plan is
  // published, since no connection names the node yet.
  if (graph->open) {
    OSStatus status = OpenNode(graph, added);
    if (status == noErr && graph->initialized) {
      Float64 rate;
      UInt32 maxFrames;
      AgreedFormat(graph, &rate, &maxFrames);
      status = ConfigureUnit(added.unit, rate, maxFrames, true);
    }
    // Undoes the addition in full. The node is still the last one and has no connections, so
    // closing its unit and dropping the entry is enough.
    if (status != noErr) {
      if (added.unit) CloseComponent(added.unit);
      graph->nodes.pop_back();
      return status;
    }
    if (graph->running) tb::audiounit::SetUnitStreaming(added.unit, true);
  }
  *outNode = added.id;
  return noErr;
}

OSStatus AUGraphRemoveNode(AUGraph graph, AUNode node) {
  if (!Live(graph)) return paramErr;
  Node* found = FindNode(graph, node);
  if (!found) return kAUGraphErr_NodeNotFound;
  // The output unit drives all rendering, so a running graph cannot go on without it and is
  // stopped first.
  if (graph->running && found->unit && tb::audiounit::IsOutputUnit(found->unit)) AUGraphStop(graph);
  // Copied now, because erasing the node makes found invalid while the unit still has to be
  // closed.
  AudioUnit unit = found->unit;
  graph->connections.erase(
      std::remove_if(graph->connections.begin(), graph->connections.end(),
                     [node](const Connection& c) { return c.source == node || c.destination == node; }),
      graph->connections.end());
  graph->nodes.erase(graph->nodes.begin() + (found - graph->nodes.data()));
  // Out of the plan first; then no render can reach the unit and it can close.
  Publish(graph);
  if (unit) CloseComponent(unit);
  return noErr;
}

OSStatus AUGraphGetNodeCount(AUGraph graph, UInt32* outCount) {
  if (!Live(graph) || !outCount) return paramErr;
  *outCount = static_cast<UInt32>(graph->nodes.size());
  return noErr;
}

// The index is a position, not an id. After a removal the later nodes move down by one, so a loop
// that removes nodes must not count straight up.
OSStatus AUGraphGetIndNode(AUGraph graph, UInt32 index, AUNode* outNode) {
  if (!Live(graph) || !outNode) return paramErr;
  if (index >= graph->nodes.size()) return kAUGraphErr_NodeNotFound;
  *outNode = graph->nodes[index].id;
  return noErr;
}

// Each output may be null. The class data pointer leads into the node's own storage: the caller
// must not free it or use it after the node is removed.
OSStatus AUGraphGetNodeInfo(AUGraph graph, AUNode node, ComponentDescription* outDescription, UInt32* outClassDataSize,
                            void** outClassData, AudioUnit* outUnit) {
  if (!Live(graph)) return paramErr;
  Node* found = FindNode(graph, node);
  if (!found) return kAUGraphErr_NodeNotFound;
  if (outDescription) *outDescription = found->description;
  if (outClassDataSize) *outClassDataSize = static_cast<UInt32>(found->classData.size());
  if (outClassData) *outClassData = found->classData.empty() ? nullptr : found->classData.data();
  if (outUnit) {
    *outUnit = found->unit;
    // Reported only when the unit was asked for, and after the other outputs are filled. A caller
    // that wants just the description of a node in a closed graph passes null for outUnit.
    if (!found->unit) return kAUGraphErr_InvalidAudioUnit;
  }
  return noErr;
}

OSStatus AUGraphConnectNodeInput(AUGraph graph, AUNode sourceNode, UInt32 sourceOutputNumber, AUNode destNode,
                                 UInt32 destInputNumber) {
  if (!Live(graph)) return paramErr;
  if (!FindNode(graph, sourceNode) || !FindNode(graph, destNode)) return kAUGraphErr_NodeNotFound;
  if (sourceNode == destNode) return kAUGraphErr_InvalidConnection;
  // An input takes one source. To change it, the old connection has to be removed first; a second
  // one is refused, not swapped in.
  for (const auto& c : graph->connections)
    if (c.destination == destNode && c.destinationBus == destInputNumber) return kAUGraphErr_InvalidConnection;
  const Connection connection{sourceNode, sourceOutputNumber, destNode, destInputNumber};
  graph->connections.push_back(connection);
  // Both steps run for each connection, and each handles its own kind: ConnectPull installs a
  // callback unless the destination is the output unit, which gets its source from the plan that
  // Publish builds.
  ConnectPull(graph, connection);
  Publish(graph);
  return noErr;
}

OSStatus AUGraphDisconnectNodeInput(AUGraph graph, AUNode destNode, UInt32 destInputNumber) {
  if (!Live(graph)) return paramErr;
  if (!FindNode(graph, destNode)) return kAUGraphErr_NodeNotFound;
  // Destination and bus are enough to find the connection, since an input has at most one. When it
  // led to the output unit's bus 0, the next plan has no source and renders silence.
  auto it = std::find_if(graph->connections.begin(), graph->connections.end(), [&](const Connection& c) {
    return c.destination == destNode && c.destinationBus == destInputNumber;
  });
  if (it == graph->connections.end()) return kAUGraphErr_InvalidConnection;
  graph->connections.erase(it);
  Publish(graph);
  return noErr;
}

OSStatus AUGraphOpen(AUGraph graph) {
  if (!Live(graph)) return paramErr;
  if (graph->open) return noErr;
  for (auto& n : graph->nodes) {
    OSStatus status = OpenNode(graph, n);
    if (status != noErr) {
      // Closes the units opened so far and leaves open false, so a later call starts again from
      // nothing.
      CloseNodes(graph);
      return status;
    }
  }
  graph->open = true;
  // Plans made while the graph was closed have no source unit; this one is the first that can name
  // it.
  Publish(graph);
  return noErr;
}

// Uninitializing also stops the graph, so the device is no longer rendering when the units close.
// Nodes, connections and notifies stay for the next AUGraphOpen.
OSStatus AUGraphClose(AUGraph graph) {
  if (!Live(graph)) return paramErr;
  AUGraphUninitialize(graph);
  graph->open = false;
  Publish(graph);
  CloseNodes(graph);
  return noErr;
}

// Opens the graph if needed. After a failure initialized stays false, so the next call goes
// through all the units again.
OSStatus AUGraphInitialize(AUGraph graph) {
  if (!Live(graph)) return paramErr;
  if (!graph->open) {
    OSStatus status = AUGraphOpen(graph);
    if (status != noErr) return status;
  }
  if (graph->initialized) return noErr;
  OSStatus status = ConfigureAll(graph, true);
  if (status != noErr) return status;
  graph->initialized = true;
  return noErr;
}

OSStatus AUGraphUninitialize(AUGraph graph) {
  if (!Live(graph)) return paramErr;
  // Rendering ends first, so that no unit is uninitialized in the middle of a render.
  AUGraphStop(graph);
  for (auto& n : graph->nodes)
    if (n.unit) AudioUnitUninitialize(n.unit);
  graph->initialized = false;
  return noErr;
}

OSStatus AUGraphStart(AUGraph graph) {
  if (!Live(graph)) return paramErr;
  if (graph->running) return noErr;
  if (!graph->initialized) {
    OSStatus status = AUGraphInitialize(graph);
    if (status != noErr) return status;
  }
  Node* output = OutputNode(graph);
  if (!output || !output->unit) return kAUGraphErr_OutputNodeErr;
  // Streaming is turned on before the device starts, so it is already set when the first render
  // reaches a unit. If the start fails, it is turned off again below.
  for (auto& n : graph->nodes)
    if (n.unit) tb::audiounit::SetUnitStreaming(n.unit, true);
  OSStatus status = AudioOutputUnitStart(output->unit);
  if (status != noErr) {
    for (auto& n : graph->nodes)
      if (n.unit) tb::audiounit::SetUnitStreaming(n.unit, false);
    return status;
  }
  graph->running = true;
  return noErr;
}

OSStatus AUGraphStop(AUGraph graph) {
  if (!Live(graph)) return paramErr;
  if (!graph->running) return noErr;
  // The output unit's stop returns once the device's audio thread has left its last cycle.
  if (Node* output = OutputNode(graph))
    if (output->unit) AudioOutputUnitStop(output->unit);
  graph->running = false;
  // Comes after the output unit has stopped, so no unit loses its streaming state while a render
  // may still be using it.
  for (auto& n : graph->nodes)
    if (n.unit) tb::audiounit::SetUnitStreaming(n.unit, false);
  return noErr;
}

OSStatus AUGraphIsRunning(AUGraph graph, Boolean* outIsRunning) {
  if (!Live(graph) || !outIsRunning) return paramErr;
  *outIsRunning = graph->running;
  return noErr;
}

// Counts since the graph was made; compare two samples to find a stuck source. If begun is 101 and
// ended 100 both times, the same render is still inside it.
OSStatus TBAUGraphGetRenderProgress(AUGraph graph, UInt64* outBegun, UInt64* outEnded) {
  if (!Live(graph) || !outBegun || !outEnded) return paramErr;
  // Ended first: a render that returns between the two reads is never seen as one still running.
  *outEnded = graph->rendersEnded.load(std::memory_order_acquire);
  *outBegun = graph->rendersBegun.load(std::memory_order_acquire);
  return noErr;
}

// Edits publish their own plan as they are made, so there is never a batch waiting and the answer
// is always that the graph is up to date.
OSStatus AUGraphUpdate(AUGraph graph, Boolean* outIsUpdated) {
  if (!Live(graph)) return paramErr;
  if (outIsUpdated) *outIsUpdated = true;
  return noErr;
}

OSStatus AUGraphAddRenderNotify(AUGraph graph, AURenderCallback proc, void* refCon) {
  if (!Live(graph) || !proc) return paramErr;
  // The proc runs on the render thread twice in each cycle, before and after the source. The same
  // pair added twice is called twice, and each removal takes away one.
  graph->notifies.push_back({proc, refCon});
  Publish(graph);
  return noErr;
}

OSStatus AUGraphRemoveRenderNotify(AUGraph graph, AURenderCallback proc, void* refCon) {
  if (!Live(graph)) return paramErr;
  // Both proc and refCon must match, so one proc can serve several contexts and be removed for
  // just one of them.
  auto it = std::find_if(graph->notifies.begin(), graph->notifies.end(),
                         [&](const tb::audiounit::RenderNotify& n) { return n.proc == proc && n.refCon == refCon; });
  if (it == graph->notifies.end()) return paramErr;
  graph->notifies.erase(it);
  Publish(graph);  // when it returns, the notify is not running and will not be called again
  return noErr;
}

}  // extern "C"
