// What the pictures (envelope graph, filter curve, wave shape) share: each draws one plain struct,
// which is set and read as the control's data under its tag, and each is made as a control of its
// own kind around its widget.
#pragma once

#include <cstring>
#include <memory>

#include "ui/ControlImpl.h"

namespace tb::ui {

// Widget has `Data Get() const` and `void Set(const Data&)` (given as member pointers).
template <typename Widget, typename Data, ResType kTag, Data (Widget::*Get)() const, void (Widget::*Set)(const Data&)>
class PictureBehaviour : public ControlBehaviour {
 public:
  explicit PictureBehaviour(Widget* widget) : mWidget(widget) {}
  OSStatus SetData(ResType tag, Size size, const void* data) override {
    if (tag != kTag) return errDataNotSupported;
    if (size != sizeof(Data)) return paramErr;
    (mWidget->*Set)(*static_cast<const Data*>(data));
    return noErr;
  }
  OSStatus GetData(ResType tag, Size size, void* data, Size* actual) override {
    if (tag != kTag) return errDataNotSupported;
    if (actual != nullptr) *actual = sizeof(Data);
    if (data == nullptr) return noErr;
    if (size < static_cast<Size>(sizeof(Data))) return paramErr;
    const Data value = (mWidget->*Get)();
    std::memcpy(data, &value, sizeof value);
    return noErr;
  }

 private:
  Widget* mWidget;
};

// The body of the TBCreate...Control calls: a new Widget drawing *data, adopted by window.
template <typename Behaviour, typename Widget, typename Data>
OSStatus CreatePictureControl(WindowRef window, const Rect* bounds, const Data* data, OSType kind,
                              ControlRef* outControl) {
  if (window == nullptr || bounds == nullptr || data == nullptr || outControl == nullptr) return paramErr;
  auto* widget = new Widget(*data);
  ControlRef control = AdoptControl(window, bounds, widget, kind);
  if (control == nullptr) {
    delete widget;
    return paramErr;
  }
  SetControlBehaviour(control, std::make_unique<Behaviour>(widget));
  *outControl = control;
  return noErr;
}

}  // namespace tb::ui
