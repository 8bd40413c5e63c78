// The MIDI file player in time with JACK transport: rolling starts the loaded file at the
// transport's position, stopping stops it, a locate moves it; Play and Stop start and stop the
// transport, so that every program on the server goes with it. Without a JACK client the
// player plays on its own. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "toolbox/Events.h"

class TransportFollower {
 public:
  struct Host {
    std::function<bool()> hasFile;
    std::function<bool()> playing;
    std::function<double()> position;      // the player's, in seconds
    std::function<void(double)> playFrom;  // seconds
    std::function<void(double)> moveTo;    // seconds, not playing
    std::function<void()> stop;
  };
  // How often the transport is looked at, and how far the player may be from it before it is
  // moved there (a locate, or a jump of the transport while it rolls).
  static constexpr double kPollSeconds = 0.02;
  static constexpr double kToleranceSeconds = 0.25;

  explicit TransportFollower(Host host);
  ~TransportFollower();
  TransportFollower(const TransportFollower&) = delete;
  TransportFollower& operator=(const TransportFollower&) = delete;

  void StartFollowing();
  // The Play and Stop items: the transport moved to the player's position (seconds) and
  // started, or stopped; false when there is no transport to go through.
  bool Play(double seconds);
  bool Stop();
  void Poll();

 private:
  static void TimerFired(EventLoopTimerRef timer, void* context);
  // The transport stood still or moved as the clock did since the last look.
  bool Jumped(double seconds, std::chrono::steady_clock::time_point now, bool rolling) const;
  // The player plays, where the transport is (it was started with it).
  bool PlayingThere(double seconds) const;

  Host mHost;
  EventLoopTimerRef mTimer = nullptr;
  bool mKnown = false;
  bool mWasRolling = false;
  double mLastSeconds = 0;
  std::chrono::steady_clock::time_point mLastLook;
};
