// The notes latency_probe and bench_latency_attack play, and the table row they print: the same
// options, the same frames for one seed, the same figures, so that their rows line up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

class NoteSeries {
 public:
  int notes = 200;
  int at = -1;       // every note at this frame of its cycle; random frames when negative
  int program = -1;  // a program change sent first, when not negative
  unsigned seed = 12;

  // Reads "[notes] [--at FRAME] [--program N] [--seed S]" from argv[first] on; false (with a
  // message) on anything else.
  bool Parse(int argc, char** argv, int first, const char* tool) {
    for (int i = first; i < argc; ++i) {
      const bool hasValue = i + 1 < argc;
      if (!strcmp(argv[i], "--at") && hasValue)
        at = atoi(argv[++i]);
      else if (!strcmp(argv[i], "--program") && hasValue)
        program = atoi(argv[++i]);
      else if (!strcmp(argv[i], "--seed") && hasValue)
        seed = unsigned(strtoul(argv[++i], nullptr, 10));
      else if (argv[i][0] != '-')
        notes = atoi(argv[i]);
      else {
        fprintf(stderr, "%s: unknown option %s\n", tool, argv[i]);
        return false;
      }
    }
    return true;
  }

  // Starts the series again: each period gets the same draws.
  void Restart() { mRandom.seed(seed); }
  // The frame of the next note in a cycle of `period` frames.
  int NextFrame(uint32_t period) { return at >= 0 ? std::min(at, int(period) - 1) : int(mRandom() % period); }

  // One row of compare-peers.sh's table: delays in frames, how many notes sounded exactly at
  // their own frame, how many a cycle or more after it, and the server's xruns meanwhile (-1:
  // no server).
  void PrintRow(const char* client, uint32_t period, std::vector<int64_t> delays, int missed, int xruns) const {
    char xrunText[16] = "-";
    if (xruns >= 0) snprintf(xrunText, sizeof xrunText, "%d", xruns);
    if (delays.empty()) {
      printf("%-10s %6u %5d %5d %6d %6s %6s %6s %6s %6s %6s\n", client, period, notes, 0, missed, "-", "-", "-", "-",
             "-", xrunText);
      return;
    }
    std::sort(delays.begin(), delays.end());
    const auto late = std::count_if(delays.begin(), delays.end(), [&](int64_t d) { return d >= int64_t(period); });
    printf("%-10s %6u %5d %5zu %6d %6lld %6lld %6lld %6td %6td %6s\n", client, period, notes, delays.size(), missed,
           (long long)delays.front(), (long long)delays[delays.size() / 2], (long long)delays.back(),
           std::count(delays.begin(), delays.end(), int64_t(0)), late, xrunText);
  }

 private:
  std::mt19937 mRandom{12};
};
