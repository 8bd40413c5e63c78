// The name of the process's JACK client: asked for by the program, given by the server.
#include "jack/JackSession.h"
#include "toolbox/AudioHardware.h"

extern "C" {

void TBAudioHardwareSetClientName(const char* clientName) {
  tb::jack::JackSession::SetClientName(clientName != nullptr ? clientName : "");
}

CFStringRef TBAudioHardwareCopyClientName(void) {
  const std::string name = tb::jack::JackSession::OpenClientName();
  if (name.empty()) return nullptr;
  return CFStringCreateWithCString(kCFAllocatorDefault, name.c_str(), kCFStringEncodingUTF8);
}

}  // extern "C"
