// The process's one lilv world and the catalog of the LV2 instruments found in it: every plug-in
// with an atom input that takes MIDI and at least one audio output, each with its component
// identity (Lv2Identity.h). Built once, on the main thread, the first time it is asked for.
#pragma once

#include <lilv/lilv.h>

#include <string>
#include <vector>

#include "Lv2Identity.h"

namespace lv2bridge {

struct Lv2Plugin {
  std::string uri;
  std::string name;
  std::string bundle;  // the bundle's folder
  CodePair codes;
  const LilvPlugin* plugin;
  // Its X11 user interface, when it has one the bridge can embed (empty otherwise).
  std::string uiUri, uiBinary, uiBundle;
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

class Lv2World {
 public:
  static Lv2World& Instance();

  LilvWorld* world() const { return mWorld; }
  const Lv2Nodes& nodes() const { return mNodes; }
  const std::vector<Lv2Plugin>& plugins() const { return mPlugins; }
  const Lv2Plugin* Find(OSType subtype, OSType manufacturer) const;
  // The folders searched, in order: $LV2_PATH's absolute entries when it is set, else
  // ~/.lv2, /usr/local/lib/lv2, /usr/lib/<multiarch>/lv2, /usr/lib/lv2.
  static std::vector<std::string> SearchPath();

 private:
  Lv2World();
  void Discover();

  LilvWorld* mWorld = nullptr;
  Lv2Nodes mNodes{};
  std::vector<Lv2Plugin> mPlugins;
};

// True when the feature URI is one the bridge gives to plug-ins.
bool FeatureSupported(const char* uri);

}  // namespace lv2bridge
