/*
 * Keeps one lilv world shared by all who hold it, fills it bundle by bundle on demand, and
 * supplies the RDF nodes used to query it. Acquire makes the world or joins the existing one, and
 * Instance then reaches it without counting a reference. The world is freed with its last holder,
 * and a later Acquire builds a fresh one with nothing loaded. FeatureSupported and SearchPath need
 * no world: they say which host features the bridge offers and where bundles are looked for.
 */
#include "Lv2World.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "CapturedStderr.h"
#include "toolbox/TerminalText.h"

namespace lv2bridge {

// A null URI counts as not supported. The set is built at the first call, which C++ makes safe
// between threads, and is only read afterwards. A URI listed here is a promise to plug-ins that
// require it, so add one only together with its implementation.
bool FeatureSupported(const char* uri) {
  // Never freed: the list may be built on a thread of its own while the process ends.
  static const std::set<std::string>& kFeatures = *new std::set<std::string>{LV2_URID__map,
                                                                             LV2_URID__unmap,
                                                                             LV2_OPTIONS__options,
                                                                             LV2_BUF_SIZE__boundedBlockLength,
                                                                             LV2_WORKER__schedule,
                                                                             LV2_STATE__mapPath,
                                                                             LV2_STATE__makePath,
                                                                             LV2_STATE__freePath,
                                                                             LV2_LOG__log,
                                                                             LV2_CORE__hardRTCapable,
                                                                             LV2_CORE__isLive,
                                                                             LV2_CORE__inPlaceBroken,
                                                                             LV2_STATE__loadDefaultState,
                                                                             LV2_STATE__threadSafeRestore};
  return uri && kFeatures.count(uri) != 0;
}

namespace {

std::mutex gHeldMutex;
// Weak, so that this global does not itself keep the world alive. gHeldMutex guards changes to
// both this and gLive.
std::weak_ptr<Lv2World> gHeld;
Lv2World* gLive = nullptr;

// FreeNodes walks the struct as an array of this many pointers. The assertion catches a member
// whose size breaks the multiple, but not another pointer type.
constexpr size_t kNodeCount = sizeof(Lv2Nodes) / sizeof(LilvNode*);
static_assert(sizeof(Lv2Nodes) == kNodeCount * sizeof(LilvNode*), "Lv2Nodes holds nodes only");

}  // namespace

std::shared_ptr<Lv2World> Lv2World::Acquire() {
  // Held while the world is built, so two threads arriving together cannot make one each.
  std::lock_guard<std::mutex> lock(gHeldMutex);
  std::shared_ptr<Lv2World> world = gHeld.lock();
  if (!world) {
    world.reset(new Lv2World());
    gHeld = world;
    gLive = world.get();
  }
  return world;
}

// Takes no lock and does not test for null: call it only while holding a pointer from Acquire.
Lv2World& Lv2World::Instance() { return *gLive; }

Lv2World::~Lv2World() {
  {
    std::lock_guard<std::mutex> lock(gHeldMutex);
    // After the last reference is dropped, and before this lock is taken, another thread may
    // already have acquired a new world. gLive then points to that one and must be left alone.
    if (gLive == this) gLive = nullptr;
  }
  // Nodes belong to their world, so they go first. The lock is already released, and freeing does
  // not hold up Acquire.
  FreeNodes(mNodes);
  lilv_world_free(mWorld);
}

// Loads the entry's bundles that this world does not have yet, then looks the plug-in up by URI.
// The result belongs to the world and must not be used after it; it is null when no loaded bundle
// describes the plug-in.
const LilvPlugin* Lv2World::Load(const Lv2Plugin& entry) {
  for (std::string bundle : entry.bundles) {
    // Each bundle once a world, however it is written: lilv does not take a bundle twice.
    while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
    // The insert both tests and records: its second is false when the trimmed path was there
    // before. "/x/a.lv2" and "/x/a.lv2//" thus count as one bundle.
    if (bundle.empty() || !mLoaded.insert(bundle).second) continue;
    // A bundle's URI ends in a slash.
    LilvNode* node = lilv_new_file_uri(mWorld, nullptr, (bundle + "/").c_str());
    if (node == nullptr) continue;
    lilv_world_load_bundle(mWorld, node);
    lilv_node_free(node);
  }
  LilvNode* uri = lilv_new_uri(mWorld, entry.uri.c_str());
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(mWorld), uri);
  lilv_node_free(uri);
  return plugin;
}

void FreeNodes(Lv2Nodes& nodes) {
  // inputPort must stay the first member, since the walk starts at its address.
  LilvNode** all = &nodes.inputPort;
  for (size_t i = 0; i < kNodeCount; ++i)
    lilv_node_free(all[i]);  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic): a struct of nodes only
  // Leaves null pointers in place of the freed ones.
  nodes = Lv2Nodes{};
}

// LV2_PATH, when set, replaces the default folders entirely, even if it is empty and so yields no
// folder at all. Order is kept, and duplicates are not removed.
std::vector<std::string> Lv2World::SearchPath() {
  std::vector<std::string> folders;
  const char* env = getenv("LV2_PATH");
  if (env) {
    std::string all(env);
    size_t start = 0;
    // The end position itself is allowed, so the piece after the last colon is handled like the
    // others; start then passes the size and the loop ends. "/a::b:/c" gives "/a" and "/c", as the
    // empty and the relative piece are skipped.
    while (start <= all.size()) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      std::string folder = all.substr(start, end - start);
      // The current folder, or one relative to it, is never searched.
      if (!folder.empty() && folder[0] == '/') folders.push_back(folder);
      start = end + 1;
    }
    return folders;
  }
  const char* home = getenv("HOME");
  // The user's own folder comes before the system ones, and is left out when HOME is unset or not
  // absolute.
  if (home && home[0] == '/') folders.push_back(std::string(home) + "/.lv2");
  folders.push_back("/usr/local/lib/lv2");
  folders.push_back("/usr/lib/x86_64-linux-gnu/lv2");
  folders.push_back("/usr/lib/lv2");
  return folders;
}

// mNodes is made from mWorld, so the class must declare mWorld first, whatever the order here.
Lv2World::Lv2World() : mWorld(lilv_world_new()), mNodes(MakeNodes(mWorld)) {}

// The values are matched to the fields of Lv2Nodes by position alone, so both lists must change
// together. A swap would compile and make queries use the wrong URI, and a field added at the end
// without a value here would be null. The caller owns the nodes and gives them back through
// FreeNodes.
Lv2Nodes MakeNodes(LilvWorld* world) {
  auto uri = [world](const char* u) { return lilv_new_uri(world, u); };
  return Lv2Nodes{uri(LV2_CORE__InputPort),
                  uri(LV2_CORE__OutputPort),
                  uri(LV2_CORE__AudioPort),
                  uri(LV2_CORE__ControlPort),
                  uri(LV2_CORE__CVPort),
                  uri(LV2_ATOM__AtomPort),
                  uri(LV2_MIDI__MidiEvent),
                  uri(LV2_PATCH__Message),
                  uri(LV2_CORE__toggled),
                  uri(LV2_CORE__integer),
                  uri(LV2_CORE__enumeration),
                  uri(LV2_CORE__sampleRate),
                  uri(LV2_PORT_PROPS__logarithmic),
                  uri(LV2_PORT_PROPS__notOnGUI),
                  uri(LV2_CORE__reportsLatency),
                  uri(LV2_CORE__designation),
                  uri(LV2_CORE__control),
                  uri(LV2_UNITS__unit),
                  uri(LV2_RESIZE_PORT__minimumSize),
                  uri(LV2_PRESETS__Preset),
                  uri("http://www.w3.org/2000/01/rdf-schema#label"),
                  uri(LV2_PATCH__writable),
                  uri(LV2_ATOM__Path),
                  uri("http://www.w3.org/2000/01/rdf-schema#range"),
                  uri(LV2_CORE__connectionOptional),
                  uri(LV2_PORT_GROUPS__group),
                  uri(LV2_CORE__name),
                  uri(LV2_TIME__Position)};
}

}  // namespace lv2bridge
