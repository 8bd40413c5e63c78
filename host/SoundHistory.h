// What Undo and Redo move between: the steps the user took over the sound (a preset chosen, a
// sound opened, a control dragged, a value typed, a MIDI controller learnt or forgotten,
// Revert), each with the sound before and after it. It lives for the run; nothing of it is
// stored.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

#include "host/SoundFile.h"
#include "toolbox/CoreTypes.h"

// The current sound as the keeper knows it: what it is called, where it came from, and what it
// was when chosen, opened or saved.
struct KeptSound {
  std::string name;
  SInt32 preset = -1;  // the factory preset it is, -1 for none
  std::string file;    // its sound file, "" for none
  HeldObject saved;    // its state as chosen, opened or saved
};

class SoundHistory {
 public:
  // The sound at one moment, and the instrument's state then.
  struct Moment {
    KeptSound sound;
    HeldObject state;
  };

  // The oldest steps are let go beyond this many.
  static constexpr size_t kMostSteps = 200;
  // Steps that may be joined (a wheel's notches, a controller turned from outside) join while
  // they come closer than this to each other and have the same name.
  static constexpr std::chrono::milliseconds kJoinWithin{1000};

  // A step named what ("Preset Glass Keys") from before to after; the steps undone are gone.
  // Nothing is recorded when after is before.
  void Record(const std::string& what, Moment before, Moment after, bool joinable = false);
  // What Undo and Redo would go back or forward to (null: nothing), and their names ("" none).
  const Moment* UndoTarget() const { return mDone.empty() ? nullptr : &mDone.back().before; }
  const Moment* RedoTarget() const { return mUndone.empty() ? nullptr : &mUndone.back().after; }
  std::string UndoName() const { return mDone.empty() ? std::string() : mDone.back().what; }
  std::string RedoName() const { return mUndone.empty() ? std::string() : mUndone.back().what; }
  // The sound went to UndoTarget (or RedoTarget): the step moves to the other side.
  void Undone();
  void Redone();
  void Clear();

 private:
  struct Step {
    std::string what;
    Moment before, after;
    bool joinable = false;
    std::chrono::steady_clock::time_point at;
  };

  static bool Same(const Moment& a, const Moment& b);

  std::deque<Step> mDone;
  std::deque<Step> mUndone;
};
