// The backend lists in the environment (KORVANI_AUDIO_BACKENDS, KORVANI_MIDI_BACKENDS), read
// by one parser for audio, MIDI and the JACK session.
#include <gtest/gtest.h>

#include "core/BackendList.h"
#include "support/TempDir.h"

namespace {

struct ListCase {
  const char* list;  // null: the variable is unset
  const char* name;
  bool enabled;
};

TEST(BackendListTest, NamesTheBackendsInTheList) {
  const ListCase cases[] = {
      {nullptr, "jack", true},  // unset: every backend
      {"", "alsa", true},       // empty: every backend
      {"jack", "jack", true},
      {"jack", "alsa", false},
      {"jack,alsa", "alsa", true},
      {" jack , null ", "null", true},  // blanks around a name do not count
      {"\tvirtual\t,jack", "virtual", true},
      {"jackd", "jack", false},  // whole names only
      {"ja ck", "jack", false},
      {"alsa,", "jack", false},  // an empty item names nothing
      {",,", "null", false},
  };
  for (const ListCase& c : cases) {
    for (const char* variable : {"KORVANI_AUDIO_BACKENDS", "KORVANI_MIDI_BACKENDS"}) {
      testsupport::ScopedEnv env(variable, c.list);
      EXPECT_EQ(tb::core::BackendEnabled(variable, c.name), c.enabled)
          << variable << "=" << (c.list ? c.list : "(unset)") << ", " << c.name;
    }
  }
}

TEST(BackendListTest, AudioAndMIDIReadTheirOwnVariable) {
  testsupport::ScopedEnv audio("KORVANI_AUDIO_BACKENDS", "null");
  testsupport::ScopedEnv midi("KORVANI_MIDI_BACKENDS", "virtual");
  EXPECT_TRUE(tb::core::AudioBackendEnabled("null"));
  EXPECT_FALSE(tb::core::AudioBackendEnabled("virtual"));
  EXPECT_TRUE(tb::core::MIDIBackendEnabled("virtual"));
  EXPECT_FALSE(tb::core::MIDIBackendEnabled("null"));
}

}  // namespace
