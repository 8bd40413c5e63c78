/*
 * Polls the JACK transport from an event loop timer and turns the difference between two looks
 * into calls on the host's player: a start plays, a stop stops and then moves, a jump repositions.
 * Each look is judged against the state saved by the one before, so a poll saves its values last.
 * Play and stop requests act on the transport alone, and the next poll carries the result to the
 * player.
 */
#include "host/TransportFollower.h"

#include <algorithm>
#include <cmath>

#include "toolbox/Transport.h"

TransportFollower::TransportFollower(Host host) : mHost(std::move(host)) {}

TransportFollower::~TransportFollower() {
  if (mTimer != nullptr) RemoveEventLoopTimer(mTimer);
}

void TransportFollower::StartFollowing() {
  if (mTimer != nullptr) return;
  InstallEventLoopTimer(GetMainEventLoop(), kPollSeconds, kPollSeconds,
                        NewEventLoopTimerUPP(&TransportFollower::TimerFired), this, &mTimer);
}

void TransportFollower::TimerFired(EventLoopTimerRef, void* context) {
  static_cast<TransportFollower*>(context)->Poll();
}

bool TransportFollower::Play(double seconds) {
  TBTransportPosition position{};
  if (!TBTransportGetPosition(&position) || position.sampleRate == 0) return false;
  TBTransportLocate(static_cast<UInt32>(std::lround(std::max(0.0, seconds) * position.sampleRate)));
  return position.rolling || TBTransportStart();
}

bool TransportFollower::PlayingThere(double seconds) const {
  return mHost.playing() && std::fabs(mHost.position() - seconds) <= kToleranceSeconds;
}

bool TransportFollower::Stop() {
  TBTransportPosition position{};
  return TBTransportGetPosition(&position) && TBTransportStop();
}

bool TransportFollower::Jumped(double seconds, std::chrono::steady_clock::time_point now, bool rolling) const {
  // With the last look at 10.0 s and 0.02 s gone by while rolling, 10.02 is expected: 10.2 is
  // within the tolerance, 10.5 is a jump.
  const double expected = mLastSeconds + (rolling ? std::chrono::duration<double>(now - mLastLook).count() : 0.0);
  return std::fabs(seconds - expected) > kToleranceSeconds;
}

void TransportFollower::Poll() {
  TBTransportPosition position{};
  const auto now = std::chrono::steady_clock::now();
  if (!TBTransportGetPosition(&position) || position.sampleRate == 0) {
    // Forgetting the last look makes a transport that comes back rolling count as started, and
    // keeps an outdated position from being taken for a jump.
    mKnown = false;
    return;
  }
  const double seconds = static_cast<double>(position.frame) / position.sampleRate;
  const bool rolling = position.rolling != 0;
  const bool started = rolling && (!mKnown || !mWasRolling);
  // Positions are compared only when both looks agree on rolling; a change of that state is
  // handled as a start or a stop instead.
  const bool jumped = mKnown && mWasRolling == rolling && Jumped(seconds, now, rolling);
  if (mHost.hasFile()) {
    if ((started || jumped) && PlayingThere(seconds)) {
      // Play moved and started the transport along with the player.
    } else if (started) {
      // From where the transport stood: the notes it has rolled past since the last look (a
      // poll at most) are played too, a little late, rather than lost.
      const bool fromStill = mKnown && !Jumped(seconds, now, true) && seconds >= mLastSeconds;
      mHost.playFrom(fromStill ? mLastSeconds : seconds);
    } else if (rolling && jumped) {
      mHost.playFrom(seconds);
    } else if (!rolling && mKnown && mWasRolling) {
      mHost.stop();
      mHost.moveTo(seconds);
    } else if (!rolling && jumped && !mHost.playing()) {
      mHost.moveTo(seconds);
    }
  }
  mKnown = true;
  mWasRolling = rolling;
  mLastSeconds = seconds;
  mLastLook = now;
}
