// The interface file reader on arbitrary bytes: it must never crash, only accept or refuse.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/NibReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto model = tb::ui::ReadNib(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.nib.json", error);
  // A refused file always says why; an accepted one says nothing.
  if ((model == nullptr) == error.empty()) __builtin_trap();
  return 0;
}
