// Lists the instrument components the toolbox finds, one a line: "<subtype><manufacturer> <name>".
// The broken-bundle tests run it under a private LV2_PATH: the bridge reads the LV2 data once a
// process, so each search path needs a process of its own.
#include <cstdio>
#include <string>

#include "toolbox/Components.h"

int main() {
  ComponentDescription looking{'aumu', 0, 0, 0, 0};
  for (Component c = FindNextComponent(nullptr, &looking); c; c = FindNextComponent(c, &looking)) {
    ComponentDescription d{};
    GetComponentInfo(c, &d, nullptr, nullptr, nullptr);
    CFStringRef name = nullptr;
    CopyComponentName(c, &name);
    const char* text = name ? CFStringGetCStringPtr(name, kCFStringEncodingUTF8) : "";
    auto chars = [](OSType t) { return std::string{char(t >> 24), char(t >> 16), char(t >> 8), char(t)}; };
    printf("%s%s %s\n", chars(d.componentSubType).c_str(), chars(d.componentManufacturer).c_str(), text ? text : "");
    if (name) CFRelease(name);
  }
  return 0;
}
