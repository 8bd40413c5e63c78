// The suite's environment, set before any test runs: the build's component and interface
// folders, headless Qt, no dialogs. Values already set (by CTest or the caller) win.
#include <cstdlib>

namespace {

struct Defaults {
  Defaults() {
    setenv("KORVANI_COMPONENT_PATH", SYNTH_COMPONENT_DIR, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KORVANI_NO_DIALOGS", "1", 0);
    setenv("JACK_NO_START_SERVER", "1", 0);
  }
};
const Defaults kDefaults;

}  // namespace
