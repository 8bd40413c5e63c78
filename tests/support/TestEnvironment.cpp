// The suite's environment, set before any test runs: the build's real instrument and
// interface file, headless Qt, no dialogs, no JACK server started behind the test's back.
// Values already set (by CTest or the caller) win.
#include <cstdlib>

namespace {

struct Defaults {
  Defaults() {
    setenv("KORVANI_COMPONENT_PATH", PLAYER_COMPONENT_DIR, 0);
    setenv("KORVANI_NIB_PATH", PLAYER_NIB_DIR, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KORVANI_NO_DIALOGS", "1", 0);
    setenv("JACK_NO_START_SERVER", "1", 0);
  }
};
const Defaults kDefaults;

}  // namespace
