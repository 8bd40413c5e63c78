// The host's own failure: a status and the sentence that tells it.
#pragma once

#include <stdexcept>
#include <string>

#include "toolbox/CoreTypes.h"

class HostError : public std::runtime_error {
 public:
  // The status of a missing instrument: no installed component is Korvani's synthesizer.
  static constexpr OSStatus kNoInstrument = -1;

  HostError(OSStatus status, const std::string& message) : std::runtime_error(message), mStatus(status) {}

  // No instrument 'aumu'/'Kwvp'/'Kwv0' is installed.
  static HostError NoInstrument() {
    return HostError(kNoInstrument, "the instrument 'aumu'/'Kwvp'/'Kwv0' is not installed");
  }

  OSStatus status() const { return mStatus; }
  bool IsNoInstrument() const { return mStatus == kNoInstrument; }

 private:
  OSStatus mStatus;
};
