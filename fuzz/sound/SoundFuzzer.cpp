// Feeds arbitrary bytes to the sound-file and state-file reader. What it accepts as a property
// list must be written back and read again as an equal list; what it accepts as a sound or a
// state must come through a rewrite with the same name, instrument and states.
#include <cstdlib>

#include "host/SoundFile.h"
#include "toolbox/PropertyList.h"

namespace {

bool SameObject(const HeldObject& a, const HeldObject& b) {
  if (a == nullptr || b == nullptr) return a == b;
  return CFEqual(a.get(), b.get());
}

void CheckRewrite(const SoundDocument& document, SoundFileKind kind) {
  HeldObject list = Hold(CreateSoundDocumentList(document, kind));
  HeldObject data = Hold(TBPropertyListCreateJSONData(list.get()));
  if (data == nullptr) abort();  // what was read can be written
  auto bytes = static_cast<CFDataRef>(data.get());
  std::string reason;
  std::optional<SoundDocument> again =
      ParseSoundDocument(CFDataGetBytePtr(bytes), static_cast<size_t>(CFDataGetLength(bytes)), kind, &reason);
  if (!again || again->name != document.name || !again->instrument.Matches(document.instrument) ||
      again->instrument.name != document.instrument.name || again->preset != document.preset ||
      again->file != document.file || !SameObject(again->state, document.state) ||
      !SameObject(again->savedState, document.savedState))
    abort();
  if (StateFileName(document.instrument).find('/') != std::string::npos) abort();  // a plain file name
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFStringRef why = nullptr;
  HeldObject list = Hold(TBPropertyListCreateWithJSONData(data, static_cast<CFIndex>(size), &why));
  if (list == nullptr) {
    if (why == nullptr) abort();  // a refusal always says why
    CFRelease(why);
    return 0;
  }
  HeldObject text = Hold(TBPropertyListCreateJSONData(list.get()));
  if (text != nullptr) {
    auto bytes = static_cast<CFDataRef>(text.get());
    HeldObject again = Hold(TBPropertyListCreateWithJSONData(CFDataGetBytePtr(bytes), CFDataGetLength(bytes), nullptr));
    if (again == nullptr || !CFEqual(again.get(), list.get())) abort();
  }
  for (SoundFileKind kind : {SoundFileKind::kSound, SoundFileKind::kState}) {
    std::string reason;
    std::optional<SoundDocument> document = ReadSoundDocument(list.get(), kind, &reason);
    if (!document) {
      if (reason.empty()) abort();
      continue;
    }
    if (text == nullptr) abort();  // an accepted document holds only what JSON can
    CheckRewrite(*document, kind);
  }
  return 0;
}
