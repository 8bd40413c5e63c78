#include "backends/Backends.h"

#include "process/Shutdown.h"

namespace tb::backends {

namespace {

std::shared_ptr<tb::jack::JackConnection>* MakeProcessJack() {
  auto* jack = new std::shared_ptr<tb::jack::JackConnection>(tb::jack::JackConnection::Create());
  (*jack)->SetStatisticsReport([] { ProcessJack()->ReportStatistics(); });
  // At the process's end the client leaves the server the way a client should: deactivated and
  // closed, so that the server never waits for a cycle of a process that is gone.
  tb::process::AddShutdownHook([] {
    ProcessJack()->StopWatching();
    ProcessJack()->Shutdown();
  });
  return jack;
}

}  // namespace

const std::shared_ptr<tb::jack::JackConnection>& ProcessJack() {
  static std::shared_ptr<tb::jack::JackConnection>* const jack = MakeProcessJack();
  return *jack;
}

}  // namespace tb::backends
