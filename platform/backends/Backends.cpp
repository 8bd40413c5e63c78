#include "backends/Backends.h"

#include "process/Shutdown.h"

namespace tb::backends {

namespace {

std::shared_ptr<tb::jack::JackConnection>* MakeProcessJack() {
  auto* jack = new std::shared_ptr<tb::jack::JackConnection>(tb::jack::JackConnection::Create());
  (*jack)->SetStatisticsReport([] { ProcessJack()->ReportStatistics(); });
  tb::process::AddShutdownHook([] { ProcessJack()->StopWatching(); });
  return jack;
}

}  // namespace

const std::shared_ptr<tb::jack::JackConnection>& ProcessJack() {
  static std::shared_ptr<tb::jack::JackConnection>* const jack = MakeProcessJack();
  return *jack;
}

}  // namespace tb::backends
