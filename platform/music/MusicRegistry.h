// The live sequences, tracks, players and iterators, so that a handle that was disposed, or a
// handle of another kind, is refused with a status instead of being used.
#pragma once

namespace tb::music {

enum class HandleKind { Sequence, Track, Player, Iterator };

class Registry {
 public:
  static void Add(const void* object, HandleKind kind);
  static void Remove(const void* object);
  static bool Contains(const void* object, HandleKind kind);
};

}  // namespace tb::music
