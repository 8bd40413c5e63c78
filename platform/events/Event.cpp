// Events: class, kind, time and typed parameters, counted.
#include <cstring>
#include <map>
#include <vector>

#include "toolbox/Events.h"

// Holds an event as a counted record whose parameters are byte copies tagged with a type and kept
// by name. CreateEvent hands out the first reference, and the ReleaseEvent that brings the count
// to zero deletes the record with its parameters. Readers get copies of the bytes, never pointers
// into the record.
struct TBEvent {
  int retainCount = 1;
  UInt32 eventClass = 0;
  UInt32 eventKind = 0;
  EventTime when = 0;
  UInt32 attributes = 0;
  struct Parameter {
    EventParamType type;
    std::vector<unsigned char> bytes;
  };
  std::map<EventParamName, Parameter> parameters;
};

extern "C" {

OSStatus CreateEvent(CFAllocatorRef, UInt32 eventClass, UInt32 eventKind, EventTime when, UInt32 attributes,
                     EventRef* outEvent) {
  if (outEvent == nullptr) return paramErr;
  auto* event = new TBEvent;
  event->eventClass = eventClass;
  event->eventKind = eventKind;
  event->when = when;
  event->attributes = attributes;
  *outEvent = event;
  return noErr;
}

EventRef RetainEvent(EventRef event) {
  if (event != nullptr) ++event->retainCount;
  return event;
}

void ReleaseEvent(EventRef event) {
  if (event != nullptr && --event->retainCount == 0) delete event;
}

UInt32 GetEventClass(EventRef event) { return event != nullptr ? event->eventClass : 0; }
UInt32 GetEventKind(EventRef event) { return event != nullptr ? event->eventKind : 0; }

OSStatus SetEventParameter(EventRef event, EventParamName name, EventParamType type, ByteCount size, const void* data) {
  if (event == nullptr || (size > 0 && data == nullptr)) return paramErr;
  // Setting a name again replaces both its type and its bytes.
  auto& parameter = event->parameters[name];
  parameter.type = type;
  const auto* bytes = static_cast<const unsigned char*>(data);
  parameter.bytes.assign(bytes, bytes + size);
  return noErr;
}

OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* outActualType, ByteCount bufferSize, ByteCount* outActualSize,
                           void* outData) {
  if (event == nullptr) return paramErr;
  auto found = event->parameters.find(name);
  if (found == event->parameters.end()) return eventParameterNotFoundErr;
  // A desired type of 0 or '****' accepts whatever is stored; outActualType then tells the caller
  // what it was.
  const auto& parameter = found->second;
  // No coercion between types: a request for another type finds nothing.
  if (desiredType != parameter.type && desiredType != 0 && desiredType != '****') return eventParameterNotFoundErr;
  if (outActualType != nullptr) *outActualType = parameter.type;
  // The full stored size, even when the buffer is smaller, so a call with a null outData can ask
  // for the size first.
  if (outActualSize != nullptr) *outActualSize = parameter.bytes.size();
  if (outData != nullptr) {
    // A short buffer is no error: with 16 bytes stored and room for 8, the first 8 are copied, the
    // size reported is 16 and the result is noErr.
    ByteCount count = parameter.bytes.size() < bufferSize ? parameter.bytes.size() : bufferSize;
    if (count > 0) std::memcpy(outData, parameter.bytes.data(), count);
  }
  return noErr;
}

}  // extern "C"
