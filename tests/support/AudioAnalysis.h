// Pitch and level analysis of rendered audio for tests and benchmarks.
#pragma once

#include <cstddef>
#include <vector>

namespace testsupport {

// Magnitudes of bins 0..N/2 of a Blackman-Harris-windowed FFT over the first N samples, N the
// largest power of two not above count; scaled so a full-scale sine's peak bin reads about 1.
std::vector<double> MagnitudeSpectrum(const float* samples, size_t count);

// The frequency of the strongest peak between minHz and maxHz, refined between bins; 0 when
// the signal is silent.
double PeakFrequency(const float* samples, size_t count, double sampleRate, double minHz = 20, double maxHz = 20000);

double Rms(const float* samples, size_t count);
// The RMS in dB relative to full scale; -200 for digital silence.
double RmsDb(const float* samples, size_t count);
double Peak(const float* samples, size_t count);
// The index of the first sample whose magnitude exceeds threshold, or -1.
long FirstNonSilentFrame(const float* samples, size_t count, float threshold = 1e-4f);
// The largest difference between neighbouring samples: a click shows as a jump.
double MaxStep(const float* samples, size_t count);

struct AliasReport {
  double fundamentalHz = 0;
  double strongestAliasHz = 0;
  double strongestAliasDb = 0;  // relative to the fundamental
};
// Looks at every bin away from the harmonics of f0 below Nyquist: whatever stands there is
// an alias (or noise).
AliasReport MeasureAliasing(const float* samples, size_t count, double sampleRate, double f0);

}  // namespace testsupport
