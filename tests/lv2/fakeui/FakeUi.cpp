// An X11 user interface for the tests, given to mda Piano by a bundle the test writes: it makes
// a window inside the parent it is given, asks the host for its size, and keeps what it was told
// (port events, idle calls) where the test reads it (dlsym on the same library). Once idled it
// writes one control value of its own, as a user's turn of a knob would.
#include <X11/Xlib.h>
#include <lv2/atom/atom.h>
#include <lv2/ui/ui.h>

#include <atomic>
#include <cstdint>
#include <cstring>

extern "C" {
__attribute__((visibility("default"))) std::atomic<int> gFakeUiIdles{0};
__attribute__((visibility("default"))) std::atomic<float> gFakeUiPort4{-1};
__attribute__((visibility("default"))) std::atomic<int> gFakeUiEvents{0};
// Atoms (format atom:eventTransfer) it was given, and the second byte of the last one's body.
__attribute__((visibility("default"))) std::atomic<int> gFakeUiAtoms{0};
__attribute__((visibility("default"))) std::atomic<int> gFakeUiLastAtomByte1{-1};
}

namespace {

constexpr int kWidth = 320, kHeight = 200;

struct Ui {
  Display* display = nullptr;
  Window window = 0;
  LV2UI_Write_Function write = nullptr;
  LV2UI_Controller controller = nullptr;
  bool wrote = false;
};

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
  void* parent = nullptr;
  const LV2UI_Resize* resize = nullptr;
  for (int i = 0; features && features[i]; ++i) {
    if (std::strcmp(features[i]->URI, LV2_UI__parent) == 0) parent = features[i]->data;
    if (std::strcmp(features[i]->URI, LV2_UI__resize) == 0)
      resize = static_cast<const LV2UI_Resize*>(features[i]->data);
  }
  if (!parent || !resize) return nullptr;
  auto* ui = new Ui;
  ui->display = XOpenDisplay(nullptr);
  if (!ui->display) {
    delete ui;
    return nullptr;
  }
  ui->window = XCreateSimpleWindow(ui->display, static_cast<Window>(reinterpret_cast<uintptr_t>(parent)), 0, 0, kWidth,
                                   kHeight, 0, 0, 0x3366CC);
  XMapWindow(ui->display, ui->window);
  XFlush(ui->display);
  ui->write = write;
  ui->controller = controller;
  resize->ui_resize(resize->handle, kWidth, kHeight);
  *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(ui->window));
  return ui;
}

void Cleanup(LV2UI_Handle handle) {
  auto* ui = static_cast<Ui*>(handle);
  XDestroyWindow(ui->display, ui->window);
  XCloseDisplay(ui->display);
  delete ui;
}

void PortEvent(LV2UI_Handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  if (format != 0 && size > sizeof(LV2_Atom) + 1) {
    gFakeUiAtoms.fetch_add(1);
    gFakeUiLastAtomByte1.store(static_cast<const uint8_t*>(buffer)[sizeof(LV2_Atom) + 1]);
    return;
  }
  if (format != 0 || size != sizeof(float)) return;
  gFakeUiEvents.fetch_add(1);
  if (port == 4) {
    float v;
    std::memcpy(&v, buffer, sizeof v);
    gFakeUiPort4.store(v);
  }
}

int Idle(LV2UI_Handle handle) {
  auto* ui = static_cast<Ui*>(handle);
  gFakeUiIdles.fetch_add(1);
  if (!ui->wrote) {
    ui->wrote = true;
    const float decay = 0.75f;
    ui->write(ui->controller, 0, sizeof decay, 0, &decay);
  }
  return 0;
}

const LV2UI_Idle_Interface kIdle = {Idle};

const void* ExtensionData(const char* uri) { return std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &kIdle : nullptr; }

const LV2UI_Descriptor kDescriptor = {"urn:korvani:test:fake-x11-ui", Instantiate, Cleanup, PortEvent, ExtensionData};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
