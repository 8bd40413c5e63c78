// The instrument's place in the audio graph: the graph with the output unit, the instrument node
// and unit, the state carried across a replacement, and the one list of installed instruments
// (the Instrument menu's, Korvani's synthesizer first). Main thread only, except the unit
// handle, which the MIDI delivery thread reads for every message.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "host/InstrumentMenu.h"
#include "toolbox/AUGraph.h"
#include "toolbox/AudioUnit.h"

class InstrumentSlot {
 public:
  // What the slot needs of its host: the stored sound of an instrument about to go in (a new
  // reference for the slot, or null).
  struct Host {
    std::function<CFPropertyListRef(const ComponentDescription&)> storedState;
  };

  explicit InstrumentSlot(Host host) : mHost(std::move(host)) {}
  ~InstrumentSlot();
  InstrumentSlot(const InstrumentSlot&) = delete;
  InstrumentSlot& operator=(const InstrumentSlot&) = delete;

  // Lists the installed instruments of these types once; throws HostError::NoInstrument() when
  // Korvani's synthesizer is not among them.
  void BuildList(const std::vector<OSType>& types);
  InstrumentMenu& List() { return mList; }
  const InstrumentMenu& List() const { return mList; }
  // The instrument played when no other can be: the list's first entry.
  ComponentDescription* First() { return mList.Entry(0); }
  // The stored instrument when it is listed, else the first entry, saying in a dialog which
  // instrument cannot be played and why; the stored choice is then kept (KeepStoredChoice).
  ComponentDescription* StartInstrument();
  // While kept, the instrument in the graph plays for this run only: the stored choice (an
  // instrument that could not start) is not overwritten, so that it comes back once it can
  // start again. The user's own choice of an instrument ends it.
  void KeepStoredChoice(bool keep) { mKeepStored = keep; }
  bool KeepingStoredChoice() const { return mKeepStored; }

  // Creates the graph with the output unit; throws the status of a failing graph call.
  void CreateGraph();
  AUGraph Graph() const { return mGraph; }
  AUNode OutputNode() const { return mOutputNode; }
  AUNode UnitNode() const { return mUnitNode; }
  OSStatus GetOutputUnit(AudioUnit* unit) const;
  // The output unit, null when there is none.
  AudioUnit OutputUnit() const;

  // The instrument now in the graph, 0 whenever none is.
  AudioUnit Unit() const { return mUnit.load(); }
  const std::atomic<AudioUnit>& UnitHandle() const { return mUnit; }
  // Makes next the instrument that MIDI input reaches; returns the one before.
  AudioUnit HandOver(AudioUnit next) { return mUnit.exchange(next, std::memory_order_acq_rel); }
  // The current instrument's description (an entry of the list), null when none.
  ComponentDescription* Current() const { return mCurrent; }
  bool IsCurrent(const ComponentDescription& desc) const;
  // The current instrument's name as listed, empty when none.
  std::string CurrentName() const;

  // The steps of a replacement, in the order the host takes them: the graph stopped, the new
  // instrument put in (what it answered to the carried state), then made current and stored.
  void Stop();
  OSStatus PutIn(ComponentDescription* desc, void* classData);
  void BecomeCurrent(ComponentDescription* desc);
  void ForgetCurrent() { mCurrent = nullptr; }
  // Takes the instrument node out of the stopped graph; MIDI input loses the instrument first.
  void TakeOut();
  // Stores the current instrument's identity (not while the stored choice is kept).
  void SaveUnitPrefs() const;

  // The state the next PutIn gives its unit: the current unit's when next is the same
  // instrument, or desc's stored sound.
  void CarryStateTo(const ComponentDescription& next);
  void TakeStoredSound(const ComponentDescription& desc);
  void DropCarriedState();

  // The Instrument menu: filled, and after a selection the name stored and the item checked.
  void FillMenu(MenuRef menu);
  void Selected(MenuRef menu);

 private:
  Host mHost;
  InstrumentMenu mList;
  AUGraph mGraph = nullptr;
  AUNode mOutputNode = 0;
  AUNode mUnitNode = 0;
  // Read by the MIDI delivery thread for every message: 0 whenever no instrument is in the graph.
  std::atomic<AudioUnit> mUnit{nullptr};
  ComponentDescription* mCurrent = nullptr;
  bool mKeepStored = false;
  // A reference the slot owns, given to the next unit that goes in.
  CFPropertyListRef mCarriedState = nullptr;
};

// What the dialog about an instrument that cannot start says after it: what plays instead, and
// that the stored choice is kept.
std::string KeptChoiceExplanation(const std::string& playing);
