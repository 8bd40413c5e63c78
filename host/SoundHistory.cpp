/*
 * Holds two stacks of before-and-after steps, and moves a step across when it is undone or redone.
 * The caller sets the sound first and calls Undone or Redone once the instrument has taken it.
 */
#include "host/SoundHistory.h"

bool SoundHistory::Same(const Moment& a, const Moment& b) {
  auto equal = [](const HeldObject& x, const HeldObject& y) {
    return x == y || (x != nullptr && y != nullptr && CFEqual(x.get(), y.get()));
  };
  return equal(a.state, b.state) && equal(a.sound.saved, b.sound.saved) && a.sound.name == b.sound.name &&
         a.sound.preset == b.sound.preset && a.sound.file == b.sound.file;
}

void SoundHistory::Record(const std::string& what, Moment before, Moment after, bool joinable) {
  if (Same(before, after)) return;
  const auto now = std::chrono::steady_clock::now();
  mUndone.clear();
  if (joinable && !mDone.empty()) {
    Step& last = mDone.back();
    // The last step must end where this one begins. The time runs from the latest joined change,
    // so notches 900 ms apart go on joining well beyond one second.
    if (last.joinable && last.what == what && now - last.at < kJoinWithin && Same(last.after, before)) {
      last.after = std::move(after);
      last.at = now;
      return;
    }
  }
  mDone.push_back(Step{what, std::move(before), std::move(after), joinable, now});
  if (mDone.size() > kMostSteps) mDone.pop_front();
}

void SoundHistory::Undone() {
  if (mDone.empty()) return;
  mUndone.push_back(std::move(mDone.back()));
  mDone.pop_back();
  // A change made later must not be joined into a step that was gone back over.
  mUndone.back().joinable = false;
}

void SoundHistory::Redone() {
  if (mUndone.empty()) return;
  mDone.push_back(std::move(mUndone.back()));
  mUndone.pop_back();
  mDone.back().joinable = false;
}

void SoundHistory::Clear() {
  mDone.clear();
  mUndone.clear();
}
