// Test hooks of the drag service.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "drag/DragImpl.h"
#include "toolbox/testing/TestingDrag.h"
#include "process/Application.h"
#include "ui/ControlImpl.h"

namespace {

// Plays a file or URL drop onto a control, and builds drags from URLs without a drop. Both drop
// hooks turn their strings into a URL list and pass it to one routine, which sends the enter, move
// and drop events in the order Qt does and stops at the first refusal. A drag made from URLs
// belongs to the caller until it is passed to TBDisposeDrag.
QList<QUrl> UrlsOf(const char* const* urls, UInt32 count) {
  QList<QUrl> list;
  for (UInt32 i = 0; i < count; ++i) list.push_back(QUrl(QString::fromUtf8(urls[i])));
  return list;
}

// Where drops on the control's widget arrive: the viewport of a scroll area.
QWidget* DropTarget(ControlRef control) {
  // A scroll area's viewport is a child widget that covers its content, so events sent to the area
  // itself would miss the handlers there.
  QWidget* widget = control->widget;
  if (auto* area = dynamic_cast<QAbstractScrollArea*>(widget)) return area->viewport();
  return widget;
}

// True means the drop itself was accepted. The enter result is cleared first, so the early returns
// report false too.
Boolean Drop(ControlRef control, const QList<QUrl>& urls, Boolean* outAcceptedOnEnter) {
  if (outAcceptedOnEnter != nullptr) *outAcceptedOnEnter = false;
  if (control == nullptr || control->disposed || control->widget == nullptr) return false;
  tb::process::EnsureApplication();
  QWidget* target = DropTarget(control);
  // The events hold only a pointer to this data, so it has to outlive the whole sequence.
  QMimeData mime;
  mime.setUrls(urls);
  const QPointF where = QRectF(target->rect()).center();
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

  QDragEnterEvent enter(where.toPoint(), actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (outAcceptedOnEnter != nullptr) *outAcceptedOnEnter = enter.isAccepted();
  // Qt sends no move or drop to a widget that refused the enter, so neither does this.
  if (!enter.isAccepted()) return false;

  QDragMoveEvent move(where.toPoint(), actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  if (!move.isAccepted()) {
    // The target accepted the enter, so it gets a leave to end the drag it believes is over it.
    QDragLeaveEvent leave;
    QApplication::sendEvent(target, &leave);
    return false;
  }
  QDropEvent drop(where, actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

}  // namespace

extern "C" {

Boolean TBDropFilesOnControl(ControlRef control, const char* const* paths, UInt32 count) {
  if (count > 0 && paths == nullptr) return false;
  QList<QUrl> urls;
  // A path is not parsed as a URL: in "/tmp/a#1" the "#1" stays part of the file name, while
  // QUrl's constructor would take it for a fragment.
  for (UInt32 i = 0; i < count; ++i) urls.push_back(QUrl::fromLocalFile(QString::fromUtf8(paths[i])));
  return Drop(control, urls, nullptr);
}

Boolean TBDropURLsOnControl(ControlRef control, const char* const* urls, UInt32 count, Boolean* outAcceptedOnEnter) {
  if (count > 0 && urls == nullptr) return false;
  return Drop(control, UrlsOf(urls, count), outAcceptedOnEnter);
}

OSStatus TBCreateDragFromURLs(const char* const* urls, UInt32 count, DragRef* outDrag) {
  if (outDrag == nullptr || (count > 0 && urls == nullptr)) return paramErr;
  QMimeData mime;
  mime.setUrls(UrlsOf(urls, count));
  *outDrag = tb::drag::NewDragFromMimeData(mime).release();
  return noErr;
}

// The owning pointer takes back what TBCreateDragFromURLs released and frees it at the end of the
// scope.
void TBDisposeDrag(DragRef drag) { tb::drag::DragPtr owned(drag); }

}  // extern "C"
