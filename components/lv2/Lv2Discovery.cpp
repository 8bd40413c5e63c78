/*
 * Turns the LV2 data found in a list of folders into a listing of playable instruments and of
 * skipped plug-ins with the reason for each. A lilv world made for the one call loads the folders;
 * every plug-in then passes checks of its data, library, features and ports, next of its kind, and
 * last of what its library describes when opened. Messages the parser prints meanwhile are
 * captured and matched by file path to plug-ins or bundles, which can still disqualify a plug-in
 * that passed. The survivors are sorted, given component codes, and joined with their X11
 * interface and bundle folders. The reasons are plain strings whose opening words later steps
 * test, so their wording is part of the logic.
 */
#include "Lv2Discovery.h"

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
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "CapturedStderr.h"
#include "toolbox/TerminalText.h"

namespace lv2bridge {
namespace {

// The toolbox's own components: an LV2 plug-in never takes their codes.
constexpr CodePair kReserved[] = {{'Kwvp', 'Kwv0'}, {'ahal', 'appl'}, {'gnrc', 'appl'}};

// Gives "" for a null node and for a URI that does not parse as a file path, so callers test for
// empty alone. The parsed path is lilv's allocation and is copied before lilv_free.
std::string PathOfUri(const LilvNode* node) {
  if (!node) return "";
  char* path = lilv_file_uri_parse(lilv_node_as_uri(node), nullptr);
  std::string result = path ? path : "";
  lilv_free(path);
  return result;
}

// Drops trailing slashes so that folders can be compared as strings: "/a/x.lv2/" and "/a/x.lv2"
// both become "/a/x.lv2". A lone "/" is kept, and an empty path stays empty.
std::string Folder(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// One port must be input, atom and MIDI-capable all at once; three ports with one trait each do
// not count.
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
  // DiscoverIn compares the start of this text: "its data" keeps it from asking for the name, and
  // "its data is incomplete" lets a parser message replace the reason. Reword it only together
  // with those tests.
  if (!lilv_plugin_verify(plugin)) return "its data is incomplete or invalid";
  const std::string library = PathOfUri(lilv_plugin_get_library_uri(plugin));
  if (library.empty()) return "it names no library";
  if (access(library.c_str(), R_OK) != 0) return "its library " + library + " is missing";
  LilvNodes* required = lilv_plugin_get_required_features(plugin);
  std::string missing;
  LILV_FOREACH(nodes, i, required) {
    // This pointer belongs to the node list freed below, so the URI is copied into missing. With
    // several unsupported features the last one met is reported.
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
    // A port of an unknown kind is accepted when it is marked connectionOptional, since the
    // plug-in then has to run with it unconnected.
    if (!known && !lilv_port_has_property(plugin, port, n.connectionOptional))
      return "its port " + std::to_string(i) + " is of a kind Korvani cannot connect";
  }
  return "";
}

// The features an embedded X11 user interface may ask for.
bool UiFeatureSupported(const std::string& uri) {
  // Never freed: the list may be built on a thread of its own while the process ends.
  static const std::set<std::string>& kFeatures = *new std::set<std::string>{
      LV2_UI__parent,          LV2_UI__resize, LV2_UI__idleInterface, LV2_UI__noUserResize, LV2_UI__fixedSize,
      LV2_INSTANCE_ACCESS_URI, LV2_URID__map,  LV2_URID__unmap,       LV2_LOG__log};
  return kFeatures.count(uri) != 0;
}

// The plug-in's first X11 user interface whose required features the bridge offers.
void FindX11Ui(LilvWorld* world, const LilvPlugin* plugin, std::string* uri, std::string* binary, std::string* bundle) {
  // When no interface fits, the three output strings are left untouched. The caller passes them
  // empty, and an empty uiUri is what tells the component list to offer no editor view.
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
    // An unusable interface only moves the search on to the next; it never makes the plug-in
    // itself unusable.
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
  fprintf(stderr, "korvani: skipping LV2 %s: %s\n", TBTerminalText(what).c_str(), TBTerminalText(why).c_str());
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

// Looks through all the types the plug-in's data states, so one with several types matches if any
// of them is the one asked for.
bool HasType(const LilvPlugin* plugin, LilvWorld* world, const char* type) {
  LilvNode* rdfType = lilv_new_uri(world, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
  LilvNodes* types = lilv_plugin_get_value(plugin, rdfType);
  bool found = false;
  LILV_FOREACH(nodes, i, types) found = found || std::strcmp(lilv_node_as_uri(lilv_nodes_get(types, i)), type) == 0;
  lilv_nodes_free(types);
  lilv_node_free(rdfType);
  return found;
}

uint32_t AudioInputs(const LilvPlugin* plugin, const Lv2Nodes& n) {
  uint32_t count = 0;
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  for (uint32_t i = 0; i < ports; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    if (lilv_port_is_a(plugin, port, n.inputPort) && lilv_port_is_a(plugin, port, n.audioPort)) ++count;
  }
  return count;
}

// An instrument: of LV2's instrument class, or taking MIDI and giving audio without taking any.
// A plug-in with a MIDI input that also takes audio is an effect and is not offered.
bool IsInstrument(const LilvPlugin* plugin, LilvWorld* world, const Lv2Nodes& n) {
  // MIDI in and audio out are required even of a plug-in that declares the instrument class.
  if (!HasMidiInput(plugin, n) || AudioOutputs(plugin, n) == 0) return false;
  // The declared class outweighs audio inputs: a synth with a side input is still offered, and
  // Lv2Cycle::Connect feeds that input silence. Without the class, a single audio input rules the
  // plug-in out.
  return HasType(plugin, world, LV2_CORE__InstrumentPlugin) || AudioInputs(plugin, n) == 0;
}

// Why the plug-in's library cannot give it (it does not load, or does not describe the plug-in),
// or empty. Each library is opened once a listing; what it answered is kept.
std::string LibraryFault(const std::string& library, const std::string& uri,
                         std::map<std::string, std::set<std::string>>* described,
                         std::map<std::string, std::string>* failed) {
  // A library that failed to load gives the same answer to each further plug-in that names it,
  // without a second dlopen.
  if (failed->count(library)) return (*failed)[library];
  if (!described->count(library)) {
    // RTLD_NOW makes unresolved symbols fail here, as a reason to report, instead of later at a
    // call. RTLD_LOCAL keeps the library's symbols from resolving those of libraries opened after
    // it.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* error = dlerror();
      return (*failed)[library] = "its library does not load (" + std::string(error ? error : library) + ")";
    }
    // The entry is made before the entry point is looked up, so a library without lv2_descriptor
    // is remembered with an empty set: it is not opened again, and each of its plug-ins gets the
    // "does not describe it" reason.
    std::set<std::string>& uris = (*described)[library];
    auto descriptor = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
    // A null descriptor function skips the loop; otherwise the index climbs until the library
    // answers null, which is how LV2 marks the end.
    for (uint32_t i = 0; descriptor; ++i) {
      const LV2_Descriptor* d = descriptor(i);
      if (!d) break;
      // Copied into the set because the string lives in the library, which may be unmapped by
      // dlclose.
      if (d->URI) uris.insert(d->URI);
    }
    dlclose(handle);
  }
  if (!(*described)[library].count(uri)) return "its library " + library + " does not describe it";
  return "";
}

// The bundles a plug-in's data is in: its own, then the other bundles of its presets and its UI.
std::vector<std::string> BundlesOf(LilvWorld* world, const LilvPlugin* plugin, const Lv2Nodes& n,
                                   const std::string& own, const std::string& uiBundle) {
  // The plug-in's own bundle is always first. It is not passed through add, so the caller hands it
  // over already without trailing slashes, or the duplicate test would miss it.
  std::vector<std::string> bundles{own};
  auto add = [&bundles](const std::string& path) {
    const std::string bundle = Folder(path);
    if (!bundle.empty() && std::find(bundles.begin(), bundles.end(), bundle) == bundles.end())
      bundles.push_back(bundle);
  };
  LilvNode* seeAlso = lilv_new_uri(world, "http://www.w3.org/2000/01/rdf-schema#seeAlso");
  LilvNodes* presets = lilv_plugin_get_related(plugin, n.preset);
  LILV_FOREACH(nodes, i, presets) {
    LilvNodes* files = lilv_world_find_nodes(world, lilv_nodes_get(presets, i), seeAlso, nullptr);
    LILV_FOREACH(nodes, f, files) {
      const std::string file = PathOfUri(lilv_nodes_get(files, f));
      // Cuts a preset's file to its folder: "/b/p.lv2/soft.ttl" adds "/b/p.lv2". A URI that is no
      // file path came back empty, has no slash, and adds nothing.
      if (file.rfind('/') != std::string::npos) add(Folder(file.substr(0, file.rfind('/'))));
    }
    lilv_nodes_free(files);
  }
  lilv_nodes_free(presets);
  lilv_node_free(seeAlso);
  add(uiBundle);
  return bundles;
}

// Every usable instrument of the world's search path, with its identity; a plug-in that cannot
// be used is left out with one warning naming it and saying why.
Lv2Listing DiscoverIn(LilvWorld* mWorld, const Lv2Nodes& mNodes, const std::vector<std::string>& folders) {
  // Joined as LV2_PATH is written, "/a" and "/b" giving "/a:/b". The option has to be set before
  // lilv_world_load_all, which reads it.
  std::string path;
  for (const std::string& folder : folders) path += (path.empty() ? "" : ":") + folder;
  LilvNode* pathNode = lilv_new_string(mWorld, path.c_str());
  lilv_world_set_option(mWorld, LILV_OPTION_LV2_PATH, pathNode);
  lilv_node_free(pathNode);

  // The plugin pointer belongs to the world and is good only while that lives. An empty why means
  // usable so far; files holds the paths that parser messages are matched against.
  struct Candidate {
    const LilvPlugin* plugin;
    std::string uri, name, bundle, why;
    std::vector<std::string> files;
  };
  std::vector<Candidate> candidates;
  std::vector<std::string> printed;
  std::map<std::string, std::set<std::string>> described;  // library -> the plug-ins it describes
  std::map<std::string, std::string> failedLibraries;
  {
    // lilv reads a plug-in's own files only when something about it is first asked, so the checks
    // and the name lookup belong inside this scope along with the load; otherwise their messages
    // would escape the matching below.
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
        // A sound plug-in of another kind leaves no candidate, no skipped entry and no warning of
        // its own. The test comes after Unusable, so skipped can also hold plug-ins that are not
        // instruments.
        if (!IsInstrument(plugin, mWorld, mNodes)) continue;
        c.why = LibraryFault(PathOfUri(lilv_plugin_get_library_uri(plugin)), c.uri, &described, &failedLibraries);
      }
      // The name is asked for only when the data verified. Otherwise it stays empty and the
      // skipped entry falls back to the URI.
      if (c.why.rfind("its data", 0) != 0) {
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
        // For example, a line starting with "lilv" fills an empty reason, a later parser line for
        // the same file replaces it, and a third changes nothing. Reasons such as a missing
        // library stay as they are. The line counts as placed either way, and marks every plug-in
        // that lists the file.
        if (better) c.why = "its data is damaged (" + line + ")";
        placed = true;
      }
    if (placed) continue;
    const std::string folder = Folder(file.substr(0, file.rfind('/') == std::string::npos ? 0 : file.rfind('/')));
    // Only a file directly in a folder ending in ".lv2" is tied to a bundle: "/a/x.lv2/x.ttl" is,
    // "/a/x.lv2/presets/p.ttl" is not. The size test keeps size() - 4 from wrapping below zero.
    const std::string bundle =
        file.size() > 4 && folder.size() > 4 && folder.compare(folder.size() - 4, 4, ".lv2") == 0 ? folder : "";
    if (!bundle.empty()) {
      // emplace leaves an existing entry alone, so a bundle keeps its first message.
      bundleErrors.emplace(bundle, line);
      for (Candidate& c : candidates)
        if (c.bundle == bundle && c.why.empty()) c.why = "its bundle's data is damaged (" + line + ")";
      continue;
    }
    unplaced.push_back(line);
  }
  // The capture held these lines back, so those that match no plug-in or bundle are printed here
  // rather than lost.
  for (const std::string& line : unplaced) fprintf(stderr, "%s\n", TBTerminalText(line).c_str());

  std::set<std::string> warnedBundles;
  std::vector<Candidate> usable;
  Lv2Listing listing;
  for (Candidate& c : candidates) {
    if (!c.why.empty()) {
      Warn("plug-in " + c.uri + " (" + c.bundle + ")", c.why);
      warnedBundles.insert(c.bundle);
      // Skipped plug-ins get their codes straight from the URI and take no part in AssignCodes.
      // These are the codes Lv2Catalog::Skipped is asked about.
      listing.skipped.push_back({c.uri, c.name.empty() ? c.uri : c.name, CodesOf(c.uri), c.why});
      continue;
    }
    usable.push_back(std::move(c));
  }
  // Reports damaged bundles that no plug-in warning has named yet, such as one whose plug-ins
  // never became candidates.
  for (const auto& [bundle, line] : bundleErrors)
    if (!warnedBundles.count(bundle)) Warn("bundle " + bundle, "its data is damaged (" + line + ")");

  // The URI settles equal names, so the order does not depend on the order in which lilv found the
  // plug-ins.
  std::sort(usable.begin(), usable.end(),
            [](const Candidate& a, const Candidate& b) { return a.name != b.name ? a.name < b.name : a.uri < b.uri; });
  std::vector<std::string> uris;
  for (const Candidate& c : usable) uris.push_back(c.uri);
  // The codes are matched to the plug-ins by index below, so usable must not be reordered after
  // uris is filled.
  const std::vector<CodePair> codes = AssignCodes(uris, {std::begin(kReserved), std::end(kReserved)});
  std::vector<Lv2Plugin>& plugins = listing.plugins;
  for (size_t i = 0; i < usable.size(); ++i) {
    // The plug-in pointer is left null because this world is freed before the listing is used;
    // NewUnit sets it from the shared world when a unit opens.
    Lv2Plugin p{usable[i].uri, usable[i].name, usable[i].bundle, codes[i], nullptr, "", "", "", {}};
    FindX11Ui(mWorld, usable[i].plugin, &p.uiUri, &p.uiBinary, &p.uiBundle);
    // Has to follow FindX11Ui, which fills in the interface's bundle.
    p.bundles = BundlesOf(mWorld, usable[i].plugin, mNodes, p.bundle, p.uiBundle);
    plugins.push_back(std::move(p));
  }
  return listing;
}

}  // namespace

// The world and its nodes last for this call only, the nodes being freed before the world they
// were made in. The listing holds no pointer into either, so it can be kept, cached and used on
// another thread.
Lv2Listing DiscoverInstruments(const std::vector<std::string>& searchPath) {
  LilvWorld* world = lilv_world_new();
  Lv2Nodes nodes = MakeNodes(world);
  Lv2Listing listing = DiscoverIn(world, nodes, searchPath);
  FreeNodes(nodes);
  lilv_world_free(world);
  return listing;
}

}  // namespace lv2bridge
