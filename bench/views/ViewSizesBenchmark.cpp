// The generic view ('auvw'/'gnrc'/'appl') built for a unit of n control parameters, n from 10 to
// 1,000,000, in a window of its own, headless: the time to create the view and lay out its rows,
// to show it once, and to close it, with the cost per parameter (flat when the time is linear)
// and the memory it holds. A size the toolbox refuses is told with the time it took to refuse.
// A size that would need more memory or time than allowed (KORVANI_BENCH_VIEW_MAX_MB, default
// 8000; KORVANI_BENCH_VIEW_MAX_S, default 600, from the cost per parameter so far) is skipped.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "toolbox/ComponentPlugin.h"
#include "toolbox/Toolbox.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingUI.h"

namespace {

// The unit: n sliders from 0 to 1, named so that their alphabetical order is their ID order.
struct WideUnit {
  std::vector<float> values;
};
// Set before the unit is opened and left alone until it is closed: the constructor sizes the
// values from it, while PropertyInfo reads it directly, so a change in between would make the two
// disagree about the count.
UInt32 gParameters = 0;  // of the next unit opened

OSStatus PropertyInfo(void*, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, UInt32* size, Boolean*) {
  // The comma operator stores the size first and then returns noErr. For 1,000 parameters the list
  // takes 1,000 times the size of one ID.
  if (id == kAudioUnitProperty_ParameterList) return *size = gParameters * sizeof(AudioUnitParameterID), noErr;
  if (id == kAudioUnitProperty_ParameterInfo) return *size = sizeof(AudioUnitParameterInfo), noErr;
  return kAudioUnitErr_InvalidProperty;
}

OSStatus Property(void* self, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement element, void* data,
                  UInt32* size) {
  const auto count = static_cast<UInt32>(static_cast<WideUnit*>(self)->values.size());
  if (id == kAudioUnitProperty_ParameterList) {
    // Writes no more IDs than the caller's buffer holds and reports back the bytes really written.
    // IDs are simply the indices 0 to count - 1, which lets the other calls use an ID as an index.
    const UInt32 fits = std::min<UInt32>(count, *size / sizeof(AudioUnitParameterID));
    auto* ids = static_cast<AudioUnitParameterID*>(data);
    for (UInt32 i = 0; i < fits; ++i) ids[i] = i;
    *size = fits * sizeof(AudioUnitParameterID);
    return noErr;
  }
  // For this property the element carries the parameter ID, so an element at or past the count
  // falls through to the error below.
  if (id == kAudioUnitProperty_ParameterInfo && element < count) {
    AudioUnitParameterInfo info{};
    // Zero padding to seven digits keeps text order equal to number order: "Port 0000010" sorts
    // before "Port 0000100", where unpadded numbers would put 100 before 20.
    std::snprintf(info.name, sizeof info.name, "Port %07u", static_cast<unsigned>(element));
    info.unit = kAudioUnitParameterUnit_Generic;
    info.maxValue = 1;
    info.defaultValue = 0.5f;
    info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    std::memcpy(data, &info, sizeof info);
    return noErr;
  }
  return kAudioUnitErr_InvalidProperty;
}

OSStatus GetParameter(void* self, AudioUnitParameterID id, AudioUnitScope, AudioUnitElement,
                      AudioUnitParameterValue* value) {
  const auto& values = static_cast<WideUnit*>(self)->values;
  if (id >= values.size()) return kAudioUnitErr_InvalidParameter;
  *value = values[id];
  return noErr;
}

OSStatus SetParameter(void* self, AudioUnitParameterID id, AudioUnitScope, AudioUnitElement,
                      AudioUnitParameterValue value, UInt32) {
  auto& values = static_cast<WideUnit*>(self)->values;
  if (id >= values.size()) return kAudioUnitErr_InvalidParameter;
  values[id] = value;
  return noErr;
}

OSStatus NoOp(void*) { return noErr; }

// The table of calls the toolbox makes on the unit. The null entries are calls this unit does not
// implement; it has no rendering, as only its parameters matter here.
const KvAudioUnitInterface kInterface = {sizeof(KvAudioUnitInterface),
                                         0,
                                         &NoOp,
                                         &NoOp,
                                         &PropertyInfo,
                                         &Property,
                                         nullptr,
                                         &GetParameter,
                                         &SetParameter,
                                         nullptr,
                                         nullptr};
// The entry's type, subtype and manufacturer must match the description Measure searches with. The
// first lambda creates the instance, whose pointer comes back as self in the calls above, and the
// second deletes it.
const KvComponentEntry kEntry = {
    'aufx',
    'wide',
    'Kbnc',
    0,
    "Bench: Wide",
    kKvAudioUnitInterface,
    &kInterface,
    [](ComponentInstance) -> void* { return new WideUnit{std::vector<float>(gParameters, 0.5f)}; },
    [](void* self) { delete static_cast<WideUnit*>(self); }};
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 1, &kEntry};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Finds the line that begins with VmRSS and converts its kilobytes to whole megabytes: 20480 kB
// gives 20. Returns 0 when there is no such line.
long ResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  return 0;
}

// An unset variable and an empty one both give the default.
double Limit(const char* name, double otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? std::atof(value) : otherwise;
}

// The view's control for a parameter is looked up under the parameter's ID plus one, so parameter
// 0 is control 1. A control that is not found gives an all-zero rectangle.
Rect BoundsOf(WindowRef window, AudioUnitParameterID id) {
  const ControlID cid{'gnrc', static_cast<SInt32>(id) + 1};
  ControlRef control = nullptr;
  Rect r{};
  if (GetControlByID(window, &cid, &control) == noErr && control) GetControlBounds(control, &r);
  return r;
}

// Times are in seconds. A status other than noErr means the size was refused or could not be set
// up; the note can also be filled for a view that was created, when its rows are misplaced.
struct Figures {
  double create = 0, show = 0, close = 0;
  long megabytes = 0;
  OSStatus status = noErr;
  std::string note;
};

// The view of a unit of n parameters, built, shown and closed.
Figures Measure(IBNibRef nib, UInt32 n) {
  Figures f;
  gParameters = n;
  ComponentDescription unitDescription{'aufx', 'wide', 'Kbnc', 0, 0}, viewDescription{'auvw', 'gnrc', 'appl', 0, 0};
  AudioUnit unit = nullptr;
  AudioUnitCarbonView view = nullptr;
  WindowRef window = nullptr;
  ControlRef root = nullptr, control = nullptr;
  // Each step stores its status, and the first that is not noErr ends the chain, leaving the later
  // references null for the cleanup below to skip.
  if ((f.status = OpenAComponent(FindNextComponent(nullptr, &unitDescription), &unit)) ||
      (f.status = CreateWindowFromNib(nib, CFSTR("ViewWindow"), &window)) ||
      (f.status = GetRootControl(window, &root)) ||
      (f.status = OpenAComponent(FindNextComponent(nullptr, &viewDescription), &view))) {
    f.note = "could not set up";
  } else {
    // Taken after the unit, window and view component are open, so the difference counts what
    // building and showing the view adds, not the unit's own values.
    const long before = ResidentMB();
    const Float32Point location{0, 0}, size{600, 400};
    auto start = std::chrono::steady_clock::now();
    f.status = AudioUnitCarbonViewCreate(view, unit, window, root, &location, &size, &control);
    // Recorded before the status is looked at, so that a refusal also has its time.
    f.create = Seconds(start);
    if (f.status == noErr) {
      start = std::chrono::steady_clock::now();
      ShowWindow(window);
      TBProcessEvents(0);
      f.show = Seconds(start);
      f.megabytes = ResidentMB() - before;
      // Unfiltered, past a screenful the rows fill two columns, the first one the longer.
      const UInt32 perColumn = n > 20 ? (n + 1) / 2 : n;
      // Rows are 28 apart, so the last row's top follows from the first's. For n = 10 it lies 9 *
      // 28 = 252 below; for n = 100 the first column has 50 rows and the distance is 49 * 28 =
      // 1372. Missing controls are noticed too, since both tops are then 0 and the expected
      // distance is not.
      const int expected = BoundsOf(window, 0).top + static_cast<int>(perColumn - 1) * 28;
      const int placed = BoundsOf(window, perColumn - 1).top;
      if (placed != expected)
        f.note = "rows overlap: the column's last row is at y " + std::to_string(placed) + ", not " +
                 std::to_string(expected);
    }
  }
  // Reached after a failure as well, so the next size starts without leftovers. The view goes
  // first, as it was built on both the window and the unit, and handling pending events counts the
  // deferred work as part of closing.
  const auto start = std::chrono::steady_clock::now();
  if (view) CloseComponent(view);
  if (window) DisposeWindow(window);
  if (unit) CloseComponent(unit);
  TBProcessEvents(0);
  f.close = Seconds(start);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps a value the caller has already set. This has to come before the toolbox
  // starts its user interface, which picks its platform then.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("KORVANI_NIB_PATH", VIEW_SIZES_NIB_DIR, 0);
  // Read as a floating-point number, so 1e5 works as well as 100000.
  const double largest = argc > 1 ? std::atof(argv[1]) : 1000000;
  const double maxMB = Limit("KORVANI_BENCH_VIEW_MAX_MB", 8000), maxSeconds = Limit("KORVANI_BENCH_VIEW_MAX_S", 600);
  // Must precede the first Measure, which finds the unit by searching the registered components.
  TBRegisterComponentList(&kList);
  IBNibRef nib = nullptr;
  if (CreateNibReference(CFSTR("viewsizes"), &nib) != noErr) {
    std::fprintf(stderr, "bench_view_sizes: no window description in %s\n", VIEW_SIZES_NIB_DIR);
    return 1;
  }
  std::printf("%10s %10s %12s %9s %9s %9s  %s\n", "parameters", "create s", "per param us", "show s", "close s",
              "held MB", "note");
  double secondsEach = 0, megabytesEach = 0;
  for (UInt32 n = 10; n <= largest; n *= 10) {
    // Both rates are 0 until a size of at least 1,000 has been measured, so the small sizes are
    // not held back. At 0.001 s per parameter, 1,000,000 would need 1,000 s and be skipped under
    // the default 600 s.
    if (secondsEach * n > maxSeconds || megabytesEach * n > maxMB) {
      std::printf("%10u skipped: it would take about %.0f s and %.0f MB (limits %.0f s, %.0f MB)\n", n, secondsEach * n,
                  megabytesEach * n, maxSeconds, maxMB);
      continue;
    }
    const Figures f = Measure(nib, n);
    if (f.status != noErr) {
      std::printf("%10u refused (status %d) in %.3f s %s\n", n, static_cast<int>(f.status), f.create, f.note.c_str());
      continue;
    }
    std::printf("%10u %10.3f %12.2f %9.3f %9.3f %9ld  %s\n", n, f.create, 1e6 * f.create / n, f.show, f.close,
                f.megabytes, f.note.c_str());
    // Shows the row at once, even when output goes to a pipe, since the next size may run for
    // minutes.
    std::fflush(stdout);
    // Below 1,000 parameters fixed costs and the rounding to whole megabytes would distort the
    // cost per parameter. Each larger size replaces the estimate, so the latest one predicts the
    // next.
    if (n >= 1000) {
      secondsEach = (f.create + f.show + f.close) / n;
      megabytesEach = static_cast<double>(f.megabytes) / n;
    }
  }
  DisposeNibReference(nib);
  return 0;
}
