// The registry of installed components: built-in tables first, then the libraries found on the
// component search path. Main thread.
#pragma once

#include <string>
#include <vector>

#include "toolbox/ComponentPlugin.h"

namespace tb::components {

struct RegisteredComponent {
  KvComponentEntry entry;  // copied from the library's table
  std::string name;
  std::string library;  // path of the library, empty for built-ins
};

// The entry behind a Component handle; null when the handle names nothing.
const RegisteredComponent* Lookup(Component component);
// The folders searched, in order.
std::vector<std::string> SearchPath();
// Tables registered in-process (tests, benchmarks) are listed after the built-ins.
void RegisterInProcessList(const KvComponentList* list);

}  // namespace tb::components
