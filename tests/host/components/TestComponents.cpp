// Small components for the host and editor tests: the test instrument under the host's
// identity and under other subtypes, with and without view lists of its own, and two views.
// TEST_LIBRARY_TAG tells apart the copies of this library built into different folders.
#include "support/TestInstrument.h"
#include "toolbox/ComponentViewPlugin.h"
#include "toolbox/Controls.h"

namespace {

using namespace testsupport::testinstrument;

// Publishes a table of test components and records what is done to their views, so that tests can
// check it from outside the library. A host gets kList from KorvaniComponentList and finds in each
// entry an interface table with its open and close functions. The ViewState that OpenView
// allocates is the self that CreateView fills in and CloseView frees. The recorded location, size
// and counts are shared by all views of one library copy and are never reset here, so a test has
// to compare counts before and after.
Float32Point gLastLocation{-1, -1};
Float32Point gLastSize{-1, -1};
int gViewsCreated = 0;
int gViewsClosed = 0;

[[maybe_unused]] const ComponentDescription kTwoViewList[2] = {{'auvw', 'tvw1', 'Kwv0', 0, 0},
                                                               {'auvw', 'gnrc', 'appl', 0, 0}};
[[maybe_unused]] const ComponentDescription kZeroViewList[1] = {{'auvw', 'tvw0', 'Kwv0', 0, 0}};

[[maybe_unused]] void* OpenShortList(ComponentInstance) {
  // The records themselves are whole; only the byte count is short. Five four-byte fields make 20
  // bytes, so 12 / 20 gives no record.
  return OpenWithViews(kTwoViewList, 12);
}  // not one whole record
[[maybe_unused]] void* OpenTwoViews(ComponentInstance) { return OpenWithViews(kTwoViewList, sizeof kTwoViewList); }
[[maybe_unused]] void* OpenZeroView(ComponentInstance) { return OpenWithViews(kZeroViewList, sizeof kZeroViewList); }

// Views: a user pane of a fixed size at the offered location.
struct ViewState {
  SInt16 width, height;
  ControlRef pane;
};

// The size is a template argument because the open function's signature has no room for it: each
// size becomes a function of its own. The pane stays null until CreateView makes one.
template <int W, int H>
void* OpenView(ComponentInstance) {
  return new ViewState{W, H, nullptr};
}
[[maybe_unused]] void CloseView(void* self) {
  auto* view = static_cast<ViewState*>(self);
  // A view can be closed without CreateView having made a pane.
  if (view->pane != nullptr) DisposeControl(view->pane);
  ++gViewsClosed;
  delete view;
}

[[maybe_unused]] OSStatus CreateView(void* self, AudioUnit, WindowRef window, ControlRef parent,
                                     const Float32Point* location, const Float32Point* size, ControlRef* outControl) {
  auto* view = static_cast<ViewState*>(self);
  // Recorded before the pane is made, so gViewsCreated counts calls, including those that fail.
  gLastLocation = *location;
  gLastSize = *size;
  ++gViewsCreated;
  // Rect runs top, left, bottom, right: a 520x250 view at x 10, y 20 gives {20, 10, 270, 530}. The
  // offered size is only recorded.
  Rect bounds = {static_cast<SInt16>(location->y), static_cast<SInt16>(location->x),
                 static_cast<SInt16>(location->y + view->height), static_cast<SInt16>(location->x + view->width)};
  OSStatus status = CreateUserPaneControl(window, &bounds, 0, &view->pane);
  if (status != noErr) return status;
  EmbedControl(view->pane, parent);
  *outControl = view->pane;
  return noErr;
}

// The listener is accepted but not kept, so these views never call it.
[[maybe_unused]] OSStatus SetListener(void*, AudioUnitCarbonViewEventListener, void*) { return noErr; }

[[maybe_unused]] const KvViewInterface kViewInterface = {sizeof(KvViewInterface), CreateView, SetListener};

const KvComponentEntry kEntries[] = {
    {'aumu', 'Kwvp', 'Kwv0', TEST_LIBRARY_FLAGS, "Korvani tests: instrument " TEST_LIBRARY_TAG, kKvAudioUnitInterface,
     &kInterface, Open, Close},
#ifdef TEST_LIBRARY_EDITOR_UNITS
    {'aumu', 'tsht', 'Kwv0', 0, "Korvani tests: short view list", kKvAudioUnitInterface, &kInterface, OpenShortList,
     Close},
    {'aumu', 'tviw', 'Kwv0', 0, "Korvani tests: two views", kKvAudioUnitInterface, &kInterface, OpenTwoViews, Close},
    {'aumu', 'tzer', 'Kwv0', 0, "Korvani tests: zero-sized view", kKvAudioUnitInterface, &kInterface, OpenZeroView,
     Close},
    {'auvw', 'tvw1', 'Kwv0', 0, "Korvani tests: view 520x250", kKvViewInterface, &kViewInterface, OpenView<520, 250>,
     CloseView},
    {'auvw', 'tvw0', 'Kwv0', 0, "Korvani tests: view 0x300", kKvViewInterface, &kViewInterface, OpenView<0, 300>,
     CloseView},
#endif
};

// The count follows the #ifdef: one entry without TEST_LIBRARY_EDITOR_UNITS, six with it.
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, sizeof(kEntries) / sizeof(kEntries[0]), kEntries};

}  // namespace

extern "C" {

// A host of another ABI version gets null rather than a table whose layout it might misread.
__attribute__((visibility("default"))) const KvComponentList* KorvaniComponentList(uint32_t hostAbiVersion) {
  return hostAbiVersion == KORVANI_COMPONENT_ABI_VERSION ? &kList : nullptr;
}

// Read by the tests through dlsym.
__attribute__((visibility("default"))) int TestComponentMIDIEvents() { return MIDIEvents(); }
__attribute__((visibility("default"))) int TestComponentOpenUnits() { return OpenInstances(); }
__attribute__((visibility("default"))) int TestComponentResets() { return Resets(); }
__attribute__((visibility("default"))) void TestViewLastCreate(Float32Point* location, Float32Point* size, int* created,
                                                               int* closed) {
  *location = gLastLocation;
  *size = gLastSize;
  *created = gViewsCreated;
  *closed = gViewsClosed;
}
}
