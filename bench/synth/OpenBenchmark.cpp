// What a host pays to bring the instrument up, in one fresh process: opening and initialising
// the first instance (which builds the shared tables), a second instance, and the editor view
// built into a window, first and second time. One line of milliseconds per run; run it several
// times (each run is a cold start) and take the median.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "toolbox/Toolbox.h"
#include "toolbox/testing/TestingUI.h"

namespace {

double Ms(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

AudioUnit OpenInstrument(double* ms) {
  ComponentDescription d{'aumu', 'Kwvp', 'Kwv0', 0, 0};
  const auto start = std::chrono::steady_clock::now();
  Component c = FindNextComponent(nullptr, &d);
  AudioUnit unit = nullptr;
  if (!c || OpenAComponent(c, &unit) != noErr || AudioUnitInitialize(unit) != noErr) {
    std::fprintf(stderr, "cannot open the instrument\n");
    std::exit(1);
  }
  *ms = Ms(start);
  return unit;
}

// Builds the instrument's own view in a fresh hidden window, as the host does, then shows the
// window; returns the build's time and sets the showing's, leaves both open.
double OpenView(IBNibRef nib, AudioUnit unit, ComponentInstance* view, WindowRef* window, double* showMs) {
  if (CreateWindowFromNib(nib, CFSTR("ViewWindow"), window) != noErr) std::exit(1);
  ComponentDescription d{'auvw', 'Kwvv', 'Kwv0', 0, 0};
  const auto start = std::chrono::steady_clock::now();
  Component c = FindNextComponent(nullptr, &d);
  ControlRef root = nullptr, control = nullptr;
  GetRootControl(*window, &root);
  const Float32Point location{0, 0}, size{400, 300};
  if (!c || OpenAComponent(c, view) != noErr ||
      AudioUnitCarbonViewCreate(*view, unit, *window, root, &location, &size, &control) != noErr) {
    std::fprintf(stderr, "cannot open the view\n");
    std::exit(1);
  }
  const double ms = Ms(start);
  const auto shown = std::chrono::steady_clock::now();
  ShowWindow(*window);
  TBProcessEvents(0);
  *showMs = Ms(shown);
  return ms;
}

}  // namespace

int main() {
  setenv("KORVANI_COMPONENT_PATH", SYNTH_COMPONENT_DIR, 0);
  setenv("KORVANI_NIB_PATH", SYNTH_BENCH_NIB_DIR, 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("KORVANI_NO_DIALOGS", "1", 0);
  setenv("JACK_NO_START_SERVER", "1", 0);

  double first = 0, second = 0;
  AudioUnit a = OpenInstrument(&first);
  AudioUnit b = OpenInstrument(&second);

  IBNibRef nib = nullptr;
  if (CreateNibReference(CFSTR("synthtest"), &nib) != noErr) {
    std::fprintf(stderr, "no nib\n");
    return 1;
  }
  // A first window outside the timing, so the toolkit's own start-up is not counted as the view.
  WindowRef warm = nullptr;
  CreateWindowFromNib(nib, CFSTR("ViewWindow"), &warm);
  ShowWindow(warm);
  TBProcessEvents(0);

  ComponentInstance v1 = nullptr, v2 = nullptr;
  WindowRef w1 = nullptr, w2 = nullptr;
  double show1 = 0, show2 = 0;
  const double view1 = OpenView(nib, a, &v1, &w1, &show1);
  const double view2 = OpenView(nib, b, &v2, &w2, &show2);

  // A view rebuilt in a window already on screen, as when the instrument is chosen again.
  CloseComponent(v2);
  TBProcessEvents(0);
  ComponentDescription d{'auvw', 'Kwvv', 'Kwv0', 0, 0};
  ControlRef root = nullptr, control = nullptr;
  GetRootControl(w2, &root);
  const Float32Point location{0, 0}, size{400, 300};
  auto start = std::chrono::steady_clock::now();
  OpenAComponent(FindNextComponent(nullptr, &d), &v2);
  AudioUnitCarbonViewCreate(v2, b, w2, root, &location, &size, &control);
  const double rebuilt = Ms(start);
  start = std::chrono::steady_clock::now();
  TBProcessEvents(0);
  const double repainted = Ms(start);

  std::printf(
      "open_first_ms=%.2f open_second_ms=%.2f view_first_ms=%.2f show_first_ms=%.2f view_second_ms=%.2f "
      "show_second_ms=%.2f view_visible_ms=%.2f paint_visible_ms=%.2f\n",
      first, second, view1, show1, view2, show2, rebuilt, repainted);

  CloseComponent(v2);
  CloseComponent(v1);
  DisposeWindow(w2);
  DisposeWindow(w1);
  DisposeWindow(warm);
  CloseComponent(b);
  CloseComponent(a);
  DisposeNibReference(nib);
  return 0;
}
