// The "Instrument" menu: every installed instrument component ('aumu'), Korvani's synthesizer
// first, the current one checked. Choosing one puts it into the graph in place of the current
// instrument (the host's SelectUnit) and stores its identity; at the next start the stored
// instrument is chosen again when it is still installed. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "toolbox/Components.h"
#include "toolbox/Menus.h"

enum : MenuID { kInstrumentMenuID = 5 };
// kHostInstrumentCommandBase + i: instrument i of the menu.
enum : UInt32 { kHostInstrumentCommandBase = 'ins\0', kHostMaxInstruments = 0xFFFF };

class InstrumentMenu {
 public:
  // Lists the installed instruments of these component types once (a later call does nothing).
  void Build(const std::vector<OSType>& types);
  bool built() const { return mBuilt; }
  SInt32 Count() const { return static_cast<SInt32>(mEntries.size()); }
  // Entry index of the list; it stays where it is for the life of the program.
  ComponentDescription* Entry(SInt32 index) { return &mEntries[static_cast<size_t>(index)]; }
  const std::string& Name(SInt32 index) const { return mNames[static_cast<size_t>(index)]; }
  // The index of the entry with this identity (type, subtype, manufacturer), or -1.
  SInt32 IndexOf(const ComponentDescription& description) const;
  // The index a menu command stands for, or -1.
  SInt32 IndexOfCommand(UInt32 commandID) const;

  // Replaces the menu's items by one per instrument.
  void Fill(MenuRef menu) const;
  // Checks the current instrument's item and no other.
  void Check(MenuRef menu, const ComponentDescription* current) const;

  // The identity stored by the last selection, with the name stored beside it (empty when none).
  static bool StoredIdentity(ComponentDescription* description, std::string* name);
  // Stores the name of the instrument just selected, beside its identity.
  static void StoreName(const std::string& name);

 private:
  std::vector<ComponentDescription> mEntries;
  std::vector<std::string> mNames;
  bool mBuilt = false;
};

// True when a and b are the same instrument: the same type, subtype and manufacturer.
bool SameInstrument(const ComponentDescription& a, const ComponentDescription& b);
// "'aumu'/'Kwvp'/'Kwv0'".
std::string InstrumentIdentityText(const ComponentDescription& description);
// True for Korvani's own synthesizer, 'aumu'/'Kwvp'/'Kwv0'.
bool IsKorvaniSynthesizer(const ComponentDescription& description);
// The editor window's title without the sound: the program's part ("Korvani", or
// "korvani-01 — Korvani" with the JACK client's name), after the instrument's name when it is not
// Korvani's synthesizer ("MDA Piano — Korvani").
std::string InstrumentWindowTitle(const std::string& instrument, bool ownSynthesizer, const std::string& program);
