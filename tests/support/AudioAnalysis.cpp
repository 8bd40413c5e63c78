/*
 * Measures blocks of mono samples so that tests can check sound by numbers. MagnitudeSpectrum
 * windows the samples and transforms them; PeakFrequency and MeasureAliasing work on its result
 * and recover the bin width from its size. The level, peak, silence and step measures read the
 * samples directly. Nothing is kept between calls.
 */
#include "support/AudioAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace testsupport {
namespace {

// Radix-2 transform in place, which needs a power of two as its length.
void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // Puts the elements in bit-reversed order. j counts with its bits mirrored: for n = 8 it goes 4,
  // 2, 6, 1 as i goes 1, 2, 3, 4. Swapping only when i < j keeps a pair from being swapped back.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Joins transforms of half the length into ones of length len, until one covers the whole array.
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

// The largest power of two that is not above count, so 1000 gives 512.
size_t PowerOfTwoBelow(size_t count) {
  size_t n = 1;
  while (n * 2 <= count) n *= 2;
  return n;
}

}  // namespace

// Samples past the largest power of two are ignored. The result has n / 2 + 1 bins, from 0 Hz to
// half the sample rate.
std::vector<double> MagnitudeSpectrum(const float* samples, size_t count) {
  if (count < 2) return {};
  const size_t n = PowerOfTwoBelow(count);
  std::vector<std::complex<double>> buffer(n);
  double windowSum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    // A four-term Blackman-Harris window, whose low side lobes keep a strong tone from hiding weak
    // ones far from it.
    const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    windowSum += w;
    buffer[i] = samples[i] * w;
  }
  Fft(buffer);
  std::vector<double> magnitudes(n / 2 + 1);
  // Dividing by the window's sum and doubling makes a sine of amplitude 1 centred on a bin read as
  // 1. The first and last bins have no mirrored half, so they read double.
  for (size_t k = 0; k <= n / 2; ++k) magnitudes[k] = 2 * std::abs(buffer[k]) / windowSum;
  return magnitudes;
}

double PeakFrequency(const float* samples, size_t count, double sampleRate, double minHz, double maxHz) {
  const auto mags = MagnitudeSpectrum(samples, count);
  if (mags.size() < 3) return 0;
  // The size less one is n / 2, so this is sampleRate / n: 513 bins at 48000 Hz are 46.875 Hz
  // apart.
  const double binHz = sampleRate / (2.0 * static_cast<double>(mags.size() - 1));
  // The limits leave out the first and last bins, because the interpolation reads a neighbour on
  // both sides.
  const size_t lo = std::max<size_t>(1, static_cast<size_t>(minHz / binHz));
  const size_t hi = std::min(mags.size() - 2, static_cast<size_t>(maxHz / binHz) + 1);
  size_t best = lo;
  for (size_t k = lo; k <= hi; ++k)
    if (mags[k] > mags[best]) best = k;
  if (mags[best] <= 1e-9) return 0;
  // Parabolic interpolation on log magnitudes.
  const double a = std::log(mags[best - 1] + 1e-30), b = std::log(mags[best] + 1e-30),
               c = std::log(mags[best + 1] + 1e-30);
  const double denom = a - 2 * b + c;
  // The offset is in bins. With logs -1, 0, 0 it is 0.5, halfway to the equally strong right
  // neighbour.
  const double offset = denom != 0 ? 0.5 * (a - c) / denom : 0;
  return (static_cast<double>(best) + offset) * binHz;
}

double Rms(const float* samples, size_t count) {
  if (count == 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(count));
}

double RmsDb(const float* samples, size_t count) {
  const double rms = Rms(samples, count);
  // Silence has no logarithm, so -200 stands for it.
  return rms > 0 ? 20 * std::log10(rms) : -200;
}

double Peak(const float* samples, size_t count) {
  double peak = 0;
  for (size_t i = 0; i < count; ++i) peak = std::max(peak, static_cast<double>(std::fabs(samples[i])));
  return peak;
}

long FirstNonSilentFrame(const float* samples, size_t count, float threshold) {
  for (size_t i = 0; i < count; ++i)
    if (std::fabs(samples[i]) > threshold) return static_cast<long>(i);
  return -1;
}

// The largest jump between neighbouring samples, which shows up clicks; fewer than two samples
// give 0.
double MaxStep(const float* samples, size_t count) {
  double step = 0;
  for (size_t i = 1; i < count; ++i) step = std::max(step, static_cast<double>(std::fabs(samples[i] - samples[i - 1])));
  return step;
}

AliasReport MeasureAliasing(const float* samples, size_t count, double sampleRate, double f0) {
  AliasReport report;
  const auto mags = MagnitudeSpectrum(samples, count);
  if (mags.size() < 16) return report;
  const double binHz = sampleRate / (2.0 * static_cast<double>(mags.size() - 1));
  constexpr double kGuardBins = 6;  // the window's main lobe and a little skirt
  auto nearHarmonic = [&](size_t k) {
    const double f = static_cast<double>(k) * binHz;
    const double h = std::round(f / f0);
    // Harmonics at or above half the sample rate are not excused. At 48000 Hz with f0 = 5000, the
    // fifth, 25000, folds to 23000 and counts as an alias.
    return h >= 1 && std::fabs(f - h * f0) <= kGuardBins * binHz && h * f0 < sampleRate / 2;
  };
  size_t fundamental = 1;
  // The tone may lie between bins, so the strongest bin near f0 is taken.
  for (size_t k = 1; k < mags.size(); ++k)
    if (std::fabs(static_cast<double>(k) * binHz - f0) <= kGuardBins * binHz && mags[k] > mags[fundamental])
      fundamental = k;
  double alias = 0;
  size_t aliasBin = 0;
  const size_t firstBin = static_cast<size_t>(20 / binHz) + 1;  // below 20 Hz only DC leakage lives
  for (size_t k = firstBin; k < mags.size(); ++k) {
    if (nearHarmonic(k)) continue;
    if (mags[k] > alias) {
      alias = mags[k];
      aliasBin = k;
    }
  }
  report.fundamentalHz = static_cast<double>(fundamental) * binHz;
  report.strongestAliasHz = static_cast<double>(aliasBin) * binHz;
  // Relative to the fundamental, so the level of the signal cancels out. The tiny terms keep the
  // logarithm finite when a magnitude is zero.
  report.strongestAliasDb = 20 * std::log10((alias + 1e-30) / (mags[fundamental] + 1e-30));
  return report;
}

}  // namespace testsupport
