// Test hooks of the data browser.
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>

#include "core/CoreObjects.h"
#include "databrowser/DataBrowserItemData.h"
#include "databrowser/DataBrowserModel.h"
#include "databrowser/DataBrowserView.h"
#include "toolbox/testing/TestingDataBrowser.h"
#include "ui/ControlImpl.h"

using tb::databrowser::DataBrowserView;
using tb::databrowser::ViewOf;

namespace {

// Reads the rows of a data browser and clicks them by row number. Each browser hook gets the Qt
// view behind the ControlRef, checks the row against the model's current count, and then asks the
// model for what the view would display. Clicks go as mouse events to the viewport, so the view's
// own handlers run before the hook returns. Item data objects are separate from this: the caller
// creates one, reads its text and disposes of it.
void SendMouse(QWidget* target, QEvent::Type type, const QPointF& where) {
  // On a release the left button is the cause of the event but no longer held, so the held set is
  // empty.
  QMouseEvent event(type, where, target->mapToGlobal(where), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

}  // namespace

extern "C" {

OSStatus TBGetDataBrowserRowItem(ControlRef browser, UInt32 row, DataBrowserItemID* outItem) {
  DataBrowserView* view = ViewOf(browser);
  if (view == nullptr) return errUnknownControl;
  if (outItem == nullptr) return paramErr;
  // The signed count is cast, not the row, so a huge UInt32 row cannot turn negative and slip past
  // the check. It also keeps the later cast to int in range.
  if (row >= static_cast<UInt32>(view->Model()->rowCount())) return errDataBrowserItemNotFound;
  *outItem = view->Model()->ItemAt(static_cast<int>(row));
  return noErr;
}

OSStatus TBCopyDataBrowserCellText(ControlRef browser, UInt32 row, DataBrowserPropertyID property,
                                   CFStringRef* outText) {
  DataBrowserView* view = ViewOf(browser);
  if (view == nullptr) return errUnknownControl;
  if (outText == nullptr) return paramErr;
  auto* model = view->Model();
  if (row >= static_cast<UInt32>(model->rowCount())) return errDataBrowserItemNotFound;
  const int column = model->ColumnOf(property);
  // The column is looked up at the time of the call, so a property that has no column gives its
  // own error, distinct from a missing row.
  if (column < 0) return errDataBrowserPropertyNotFound;
  const QString text = model->data(model->index(static_cast<int>(row), column), Qt::DisplayRole).toString();
  *outText = TBStringCreateWithQString(text);
  return noErr;
}

OSStatus TBCopyDataBrowserRowToolTip(ControlRef browser, UInt32 row, CFStringRef* outText) {
  DataBrowserView* view = ViewOf(browser);
  if (view == nullptr) return errUnknownControl;
  if (outText == nullptr) return paramErr;
  auto* model = view->Model();
  // The tooltip is asked of column 0, whatever other columns the row has.
  if (row >= static_cast<UInt32>(model->rowCount())) return errDataBrowserItemNotFound;
  *outText = TBStringCreateWithQString(model->data(model->index(static_cast<int>(row), 0), Qt::ToolTipRole).toString());
  return noErr;
}

DataBrowserItemDataRef TBNewDataBrowserItemData(void) { return new TBDataBrowserItemData; }

Boolean TBCopyDataBrowserItemDataText(DataBrowserItemDataRef itemData, CFStringRef* outText) {
  // Text that was never set returns false and leaves outText untouched, which tells it apart from
  // text set to an empty string.
  if (itemData == nullptr || outText == nullptr || !itemData->hasText) return false;
  *outText = TBStringCreateWithQString(itemData->text);
  return true;
}

void TBDisposeDataBrowserItemData(DataBrowserItemDataRef itemData) { delete itemData; }

OSStatus TBClickDataBrowserRow(ControlRef browser, UInt32 row, Boolean doubleClick) {
  DataBrowserView* view = ViewOf(browser);
  if (view == nullptr) return errUnknownControl;
  auto* model = view->Model();
  if (row >= static_cast<UInt32>(model->rowCount())) return errDataBrowserItemNotFound;
  const QModelIndex index = model->index(static_cast<int>(row), 0);
  // Scrolling must come before visualRect: the rectangle is in viewport coordinates, and a row
  // scrolled out of sight would put the click outside the viewport.
  view->scrollTo(index);
  const QRect rect = view->visualRect(index);
  if (!rect.isValid()) return errDataBrowserItemNotFound;
  // A callback may dispose the browser at any click: stop sending then.
  QPointer<QWidget> target = view->viewport();
  const QPointF where = QRectF(rect).center();
  // Qt reports the second press of a double click as MouseButtonDblClick, so a double click uses
  // all four entries and a single click just the first two.
  const QEvent::Type clicks[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                 QEvent::MouseButtonRelease};
  const int count = doubleClick ? 4 : 2;
  for (int i = 0; i < count && target && !browser->disposed; ++i) SendMouse(target, clicks[i], where);
  return noErr;
}

}  // extern "C"
