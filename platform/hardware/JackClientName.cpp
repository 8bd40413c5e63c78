// The name of the process's JACK client: asked for by the program, given by the server.
#include "backends/Backends.h"
#include "toolbox/AudioHardware.h"

extern "C" {

void TBAudioHardwareSetClientName(const char* clientName) {
  tb::backends::ProcessJack()->SetClientName(clientName != nullptr ? clientName : "");
}

CFStringRef TBAudioHardwareCopyClientName(void) {
  const std::string name = tb::backends::ProcessJack()->OpenClientName();
  if (name.empty()) return nullptr;
  return CFStringCreateWithCString(kCFAllocatorDefault, name.c_str(), kCFStringEncodingUTF8);
}

}  // extern "C"
