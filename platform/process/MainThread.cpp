#include "process/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tb::process {

void PostToMainThread(std::function<void()> work) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr || !work) return;
  QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

}  // namespace tb::process
