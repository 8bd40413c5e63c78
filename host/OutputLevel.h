// The output level the user sets for the instrument: silent (-inf dB) up to +6 dB, 0 dB by
// default. The output unit applies it to everything played, with a short ramp.
#pragma once

#include <string>
#include <vector>

#include "toolbox/AudioUnit.h"

class OutputLevel {
 public:
  static constexpr double kHighest = 6;  // dB
  // The levels the Sound menu offers, loudest first, the last one silent.
  static const std::vector<double>& Choices();
  // The linear gain of a level (0 for silent).
  static Float32 Gain(double decibels);
  // As the menu says it: "+6 dB", "0 dB", "−12 dB", "Silent".
  static std::string Text(double decibels);
  // Sets it on the output unit; its status.
  static OSStatus Apply(AudioUnit outputUnit, double decibels);
};
