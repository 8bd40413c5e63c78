/*
 * Turns a level in decibels into a linear gain, a menu text and the output unit's volume, with
 * negative infinity standing for silence.
 */
#include "host/OutputLevel.h"

#include <algorithm>
#include <cmath>
#include <limits>

const std::vector<double>& OutputLevel::Choices() {
  static const std::vector<double> choices = {
      6, 3, 0, -3, -6, -9, -12, -18, -24, -36, -std::numeric_limits<double>::infinity()};
  return choices;
}

Float32 OutputLevel::Gain(double decibels) {
  if (std::isinf(decibels) && decibels < 0) return 0.0f;
  // The cap comes before the conversion: 6 dB and 12 dB both give about 1.995, -6 dB about 0.501.
  return static_cast<Float32>(std::pow(10.0, std::min(decibels, kHighest) / 20));
}

std::string OutputLevel::Text(double decibels) {
  if (std::isinf(decibels)) return "Silent";
  const long rounded = std::lround(decibels);
  if (rounded == 0) return "0 dB";
  return (rounded > 0 ? "+" : "−") + std::to_string(std::labs(rounded)) + " dB";
}

OSStatus OutputLevel::Apply(AudioUnit outputUnit, double decibels) {
  if (outputUnit == nullptr) return badComponentInstance;
  return AudioUnitSetParameter(outputUnit, kHALOutputParam_Volume, kAudioUnitScope_Global, 0, Gain(decibels), 0);
}
