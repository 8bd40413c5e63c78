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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace lv2bridge {
namespace {

// The toolbox's own components: an LV2 plug-in never takes their codes.
const std::vector<CodePair> kReserved = {{'Kwvp', 'Kwv0'}, {'ahal', 'appl'}, {'gnrc', 'appl'}};

// What lilv and serd print while the data is read, kept apart so that each broken bundle or
// plug-in gets one warning of ours instead of a stream of parser messages.
class CapturedStderr {
 public:
  CapturedStderr() {
    fflush(stderr);
    mFile = tmpfile();
    if (!mFile) return;
    mSaved = dup(STDERR_FILENO);
    if (mSaved < 0 || dup2(fileno(mFile), STDERR_FILENO) < 0) {
      fclose(mFile);
      mFile = nullptr;
    }
  }
  // The lines printed since the capture began; stderr is itself again.
  std::vector<std::string> Finish() {
    std::vector<std::string> lines;
    if (!mFile) return lines;
    fflush(stderr);
    dup2(mSaved, STDERR_FILENO);
    close(mSaved);
    rewind(mFile);
    char line[4096];
    while (fgets(line, sizeof line, mFile)) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (!text.empty()) lines.push_back(text);
    }
    fclose(mFile);
    mFile = nullptr;
    return lines;
  }
  ~CapturedStderr() {
    for (const auto& line : Finish()) fprintf(stderr, "%s\n", line.c_str());
  }

 private:
  FILE* mFile = nullptr;
  int mSaved = -1;
};

std::string PathOfUri(const LilvNode* node) {
  if (!node) return "";
  char* path = lilv_file_uri_parse(lilv_node_as_uri(node), nullptr);
  std::string result = path ? path : "";
  lilv_free(path);
  return result;
}

std::string Folder(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool HasMidiInput(const LilvPlugin* plugin, const Lv2Nodes& n) {
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  for (uint32_t i = 0; i < ports; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    if (lilv_port_is_a(plugin, port, n.inputPort) && lilv_port_is_a(plugin, port, n.atomPort) &&
        lilv_port_supports_event(plugin, port, n.midiEvent))
      return true;
  }
  return false;
}

uint32_t AudioOutputs(const LilvPlugin* plugin, const Lv2Nodes& n) {
  uint32_t count = 0;
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  for (uint32_t i = 0; i < ports; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    if (lilv_port_is_a(plugin, port, n.outputPort) && lilv_port_is_a(plugin, port, n.audioPort)) ++count;
  }
  return count;
}

// Why the plug-in cannot be used, or empty. Ports of a kind the bridge cannot connect count too.
std::string Unusable(const LilvPlugin* plugin, const Lv2Nodes& n) {
  if (!lilv_plugin_verify(plugin)) return "its data is incomplete or invalid";
  const std::string library = PathOfUri(lilv_plugin_get_library_uri(plugin));
  if (library.empty()) return "it names no library";
  if (access(library.c_str(), R_OK) != 0) return "its library " + library + " is missing";
  LilvNodes* required = lilv_plugin_get_required_features(plugin);
  std::string missing;
  LILV_FOREACH(nodes, i, required) {
    const char* uri = lilv_node_as_uri(lilv_nodes_get(required, i));
    if (!FeatureSupported(uri)) missing = uri;
  }
  lilv_nodes_free(required);
  if (!missing.empty()) return "it needs the feature " + missing + ", which Korvani does not offer";
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  for (uint32_t i = 0; i < ports; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    const bool known = lilv_port_is_a(plugin, port, n.audioPort) || lilv_port_is_a(plugin, port, n.controlPort) ||
                       lilv_port_is_a(plugin, port, n.atomPort) || lilv_port_is_a(plugin, port, n.cvPort);
    if (!known && !lilv_port_has_property(plugin, port, n.connectionOptional))
      return "its port " + std::to_string(i) + " is of a kind Korvani cannot connect";
  }
  return "";
}

// The features an embedded X11 user interface may ask for.
bool UiFeatureSupported(const std::string& uri) {
  static const std::set<std::string> kFeatures = {LV2_UI__parent,       LV2_UI__resize,    LV2_UI__idleInterface,
                                                  LV2_UI__noUserResize, LV2_UI__fixedSize, LV2_INSTANCE_ACCESS_URI,
                                                  LV2_URID__map,        LV2_URID__unmap,   LV2_LOG__log};
  return kFeatures.count(uri) != 0;
}

// The plug-in's first X11 user interface whose required features the bridge offers.
void FindX11Ui(LilvWorld* world, const LilvPlugin* plugin, std::string* uri, std::string* binary, std::string* bundle) {
  LilvUIs* uis = lilv_plugin_get_uis(plugin);
  LilvNode* x11 = lilv_new_uri(world, LV2_UI__X11UI);
  LilvNode* required = lilv_new_uri(world, LV2_CORE__requiredFeature);
  LILV_FOREACH(uis, i, uis) {
    const LilvUI* ui = lilv_uis_get(uis, i);
    if (!lilv_ui_is_a(ui, x11)) continue;
    bool usable = true;
    LilvNodes* features = lilv_world_find_nodes(world, lilv_ui_get_uri(ui), required, nullptr);
    LILV_FOREACH(nodes, f, features)
    if (!UiFeatureSupported(lilv_node_as_uri(lilv_nodes_get(features, f)))) usable = false;
    lilv_nodes_free(features);
    const std::string library = PathOfUri(lilv_ui_get_binary_uri(ui));
    if (!usable || library.empty() || access(library.c_str(), R_OK) != 0) continue;
    *uri = lilv_node_as_uri(lilv_ui_get_uri(ui));
    *binary = library;
    *bundle = PathOfUri(lilv_ui_get_bundle_uri(ui));
    break;
  }
  lilv_node_free(required);
  lilv_node_free(x11);
  lilv_uis_free(uis);
}

void Warn(const std::string& what, const std::string& why) {
  fprintf(stderr, "korvani: skipping LV2 %s: %s\n", what.c_str(), why.c_str());
}

// The first file path named in a parser's message, or empty.
std::string PathIn(const std::string& line) {
  size_t start = line.find("file://");
  if (start != std::string::npos)
    start += 7;
  else
    start = line.find('/');
  if (start == std::string::npos) return "";
  size_t end = start;
  while (end < line.size() && line[end] != ':' && line[end] != ' ' && line[end] != '>' && line[end] != '\'' &&
         line[end] != '"')
    ++end;
  return line.substr(start, end - start);
}

}  // namespace

bool FeatureSupported(const char* uri) {
  static const std::set<std::string> kFeatures = {LV2_URID__map,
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

Lv2World& Lv2World::Instance() {
  static Lv2World* world = new Lv2World();  // never freed: instances point into its plug-ins
  return *world;
}

std::vector<std::string> Lv2World::SearchPath() {
  std::vector<std::string> folders;
  const char* env = getenv("LV2_PATH");
  if (env) {
    std::string all(env);
    size_t start = 0;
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
  if (home && home[0] == '/') folders.push_back(std::string(home) + "/.lv2");
  folders.push_back("/usr/local/lib/lv2");
  folders.push_back("/usr/lib/x86_64-linux-gnu/lv2");
  folders.push_back("/usr/lib/lv2");
  return folders;
}

Lv2World::Lv2World() {
  mWorld = lilv_world_new();
  auto uri = [this](const char* u) { return lilv_new_uri(mWorld, u); };
  mNodes = Lv2Nodes{uri(LV2_CORE__InputPort),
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
  Discover();
}

void Lv2World::Discover() {
  std::string path;
  for (const std::string& folder : SearchPath()) path += (path.empty() ? "" : ":") + folder;
  LilvNode* pathNode = lilv_new_string(mWorld, path.c_str());
  lilv_world_set_option(mWorld, LILV_OPTION_LV2_PATH, pathNode);
  lilv_node_free(pathNode);

  struct Candidate {
    const LilvPlugin* plugin;
    std::string uri, name, bundle, why;
    std::vector<std::string> files;
  };
  std::vector<Candidate> candidates;
  std::vector<std::string> printed;
  {
    CapturedStderr capture;
    lilv_world_load_all(mWorld);
    const LilvPlugins* all = lilv_world_get_all_plugins(mWorld);
    LILV_FOREACH(plugins, i, all) {
      const LilvPlugin* plugin = lilv_plugins_get(all, i);
      Candidate c{plugin, lilv_node_as_uri(lilv_plugin_get_uri(plugin)),
                  "",     Folder(PathOfUri(lilv_plugin_get_bundle_uri(plugin))),
                  "",     {}};
      const LilvNodes* data = lilv_plugin_get_data_uris(plugin);
      LILV_FOREACH(nodes, d, data) c.files.push_back(PathOfUri(lilv_nodes_get(data, d)));
      c.why = Unusable(plugin, mNodes);  // reads the plug-in's own data files
      if (c.why.empty()) {
        if (!HasMidiInput(plugin, mNodes) || AudioOutputs(plugin, mNodes) == 0) continue;  // not an instrument
        LilvNode* name = lilv_plugin_get_name(plugin);
        c.name = name ? lilv_node_as_string(name) : c.uri;
        lilv_node_free(name);
      }
      candidates.push_back(std::move(c));
    }
    printed = capture.Finish();
  }

  // The parser's messages go with the plug-in whose file they name, else with its bundle.
  std::map<std::string, std::string> bundleErrors;  // bundle folder -> first message
  std::vector<std::string> unplaced;
  for (const std::string& line : printed) {
    const std::string file = PathIn(line);
    bool placed = false;
    for (Candidate& c : candidates)
      if (!file.empty() && std::find(c.files.begin(), c.files.end(), file) != c.files.end()) {
        // The parser's own message (with the line and column) says more than lilv's summary.
        const bool better = c.why.empty() || c.why.rfind("its data is incomplete", 0) == 0 ||
                            (c.why.rfind("its data is damaged (lilv", 0) == 0 && line.rfind("lilv", 0) != 0);
        if (better) c.why = "its data is damaged (" + line + ")";
        placed = true;
      }
    if (placed) continue;
    const std::string folder = Folder(file.substr(0, file.rfind('/') == std::string::npos ? 0 : file.rfind('/')));
    const std::string bundle =
        file.size() > 4 && folder.size() > 4 && folder.compare(folder.size() - 4, 4, ".lv2") == 0 ? folder : "";
    if (!bundle.empty()) {
      bundleErrors.emplace(bundle, line);
      for (Candidate& c : candidates)
        if (c.bundle == bundle && c.why.empty()) c.why = "its bundle's data is damaged (" + line + ")";
      continue;
    }
    unplaced.push_back(line);
  }
  for (const std::string& line : unplaced) fprintf(stderr, "%s\n", line.c_str());

  std::set<std::string> warnedBundles;
  std::vector<Candidate> usable;
  for (Candidate& c : candidates) {
    if (!c.why.empty()) {
      Warn("plug-in " + c.uri + " (" + c.bundle + ")", c.why);
      warnedBundles.insert(c.bundle);
      continue;
    }
    usable.push_back(std::move(c));
  }
  for (const auto& [bundle, line] : bundleErrors)
    if (!warnedBundles.count(bundle)) Warn("bundle " + bundle, "its data is damaged (" + line + ")");

  std::sort(usable.begin(), usable.end(),
            [](const Candidate& a, const Candidate& b) { return a.name != b.name ? a.name < b.name : a.uri < b.uri; });
  std::vector<std::string> uris;
  for (const Candidate& c : usable) uris.push_back(c.uri);
  const std::vector<CodePair> codes = AssignCodes(uris, kReserved);
  for (size_t i = 0; i < usable.size(); ++i) {
    Lv2Plugin p{usable[i].uri, usable[i].name, usable[i].bundle, codes[i], usable[i].plugin, "", "", ""};
    FindX11Ui(mWorld, p.plugin, &p.uiUri, &p.uiBinary, &p.uiBundle);
    mPlugins.push_back(std::move(p));
  }
}

const Lv2Plugin* Lv2World::Find(OSType subtype, OSType manufacturer) const {
  for (const Lv2Plugin& p : mPlugins)
    if (p.codes.subtype == subtype && p.codes.manufacturer == manufacturer) return &p;
  return nullptr;
}

}  // namespace lv2bridge
