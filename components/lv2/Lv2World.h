// The LV2 data a bridged plug-in is read from: one lilv world, held only while a unit uses it
// (Lv2World::Acquire), into which only the bundles of the plug-ins opened are loaded. The list of
// installed instruments is Lv2Catalog's; building it reads every bundle into a world of its own.
#pragma once

#include <lilv/lilv.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Lv2Identity.h"

namespace lv2bridge {

struct Lv2Plugin {
  std::string uri;
  std::string name;
  std::string bundle;  // the bundle's folder
  CodePair codes;
  const LilvPlugin* plugin;  // null in the catalog; set in the copy a unit is made from
  // Its X11 user interface, when it has one the bridge can embed (empty otherwise).
  std::string uiUri, uiBinary, uiBundle;
  // The bundles its data is in (its own first, then those of its presets and its UI).
  std::vector<std::string> bundles;
};

// URIs the bridge asks lilv about, made once.
struct Lv2Nodes {
  LilvNode* inputPort;
  LilvNode* outputPort;
  LilvNode* audioPort;
  LilvNode* controlPort;
  LilvNode* cvPort;
  LilvNode* atomPort;
  LilvNode* midiEvent;
  LilvNode* patchMessage;
  LilvNode* toggled;
  LilvNode* integer;
  LilvNode* enumeration;
  LilvNode* sampleRate;
  LilvNode* logarithmic;
  LilvNode* notOnGui;
  LilvNode* reportsLatency;
  LilvNode* designation;
  LilvNode* controlDesignation;
  LilvNode* unitsUnit;
  LilvNode* minimumSize;
  LilvNode* preset;
  LilvNode* rdfsLabel;
  LilvNode* patchWritable;
  LilvNode* atomPath;
  LilvNode* rdfsRange;
  LilvNode* connectionOptional;
  LilvNode* portGroup;  // pg:group
  LilvNode* lv2Name;
  LilvNode* timePosition;  // time:Position, which an atom input may take
};

// The URIs made in a world; freed with FreeNodes before the world is.
Lv2Nodes MakeNodes(LilvWorld* world);
void FreeNodes(Lv2Nodes& nodes);

class Lv2World {
 public:
  // The world the units share, made when none is held; freed when the last holder lets it go.
  static std::shared_ptr<Lv2World> Acquire();
  // The world held now. Only while something holds one (an open unit does).
  static Lv2World& Instance();
  ~Lv2World();
  Lv2World(const Lv2World&) = delete;
  Lv2World& operator=(const Lv2World&) = delete;

  LilvWorld* world() const { return mWorld; }
  const Lv2Nodes& nodes() const { return mNodes; }
  // The plug-in of this catalog entry with its bundles loaded (once a world); null when its data
  // is not there any more.
  const LilvPlugin* Load(const Lv2Plugin& entry);
  // The folders searched, in order: $LV2_PATH's absolute entries when it is set, else
  // ~/.lv2, /usr/local/lib/lv2, /usr/lib/<multiarch>/lv2, /usr/lib/lv2.
  static std::vector<std::string> SearchPath();

 private:
  Lv2World();

  LilvWorld* mWorld = nullptr;
  Lv2Nodes mNodes{};
  std::set<std::string> mLoaded;
};

// True when the feature URI is one the bridge gives to plug-ins.
bool FeatureSupported(const char* uri);

}  // namespace lv2bridge
