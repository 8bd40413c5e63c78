#include "process/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tb::process {

bool PostToMainThread(std::function<void()> work) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr || !work) return false;
  return QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

}  // namespace tb::process
