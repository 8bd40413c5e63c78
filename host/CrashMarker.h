// Notes which instrument Korvani is creating, so that one that ends the program while it is
// created (or stops answering) is not created again at every start. Small files beside the
// preferences: "instrument-creating-<pid>" while an instrument is created (written and flushed
// before, removed after), and "instrument-held-back", which names an instrument a start does not
// create until the user chooses it from the Instrument menu again. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "toolbox/Components.h"

class CrashMarker {
 public:
  // An instrument held back, and why: it ended a start while it was created, or stopped
  // answering while it played.
  struct HeldBack {
    ComponentDescription instrument{};
    std::string name;
    bool stalled = false;
  };

  // The files in folder; an empty folder (no home known) keeps no notes.
  explicit CrashMarker(const std::string& folder);

  // At start: a creation that never finished becomes an instrument held back, which is returned
  // (also one held back by an earlier start).
  std::optional<HeldBack> FindHeldBack();
  // Before an instrument is created: its identity noted and flushed to the disk.
  void Creating(const ComponentDescription& instrument, const std::string& name);
  // After it was created (or failed without ending the program): the note removed.
  void Created();
  // The instrument stopped answering while it played: held back at the next start.
  void Stalled(const ComponentDescription& instrument, const std::string& name);
  // It answers again, or the user chose it to try again: no longer held back.
  void Release(const ComponentDescription& instrument);

  const std::string& CreatingPath() const { return mCreating; }
  const std::string& HeldBackPath() const { return mHeldBack; }

 private:
  static bool Write(const std::string& path, const std::string& kind, const ComponentDescription& instrument,
                    const std::string& name);
  static std::optional<HeldBack> Read(const std::string& path, std::string* kind);

  std::string mFolder;
  std::string mCreating;
  std::string mHeldBack;
};
