#include "host/TransportFollower.h"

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

bool TransportFollower::Play() {
  TBTransportPosition position{};
  if (!TBTransportGetPosition(&position)) return false;
  // Rolling already (the file ended before the transport did): the file starts over, and the
  // transport with it.
  if (position.rolling) return TBTransportLocate(0);
  return TBTransportStart();
}

bool TransportFollower::Stop() {
  TBTransportPosition position{};
  return TBTransportGetPosition(&position) && TBTransportStop();
}

bool TransportFollower::Jumped(double seconds, std::chrono::steady_clock::time_point now, bool rolling) const {
  const double expected = mLastSeconds + (rolling ? std::chrono::duration<double>(now - mLastLook).count() : 0.0);
  return std::fabs(seconds - expected) > kToleranceSeconds;
}

void TransportFollower::Poll() {
  TBTransportPosition position{};
  const auto now = std::chrono::steady_clock::now();
  if (!TBTransportGetPosition(&position) || position.sampleRate == 0) {
    mKnown = false;
    return;
  }
  const double seconds = static_cast<double>(position.frame) / position.sampleRate;
  const bool rolling = position.rolling != 0;
  const bool started = rolling && (!mKnown || !mWasRolling);
  const bool jumped = mKnown && mWasRolling == rolling && Jumped(seconds, now, rolling);
  if (mHost.hasFile()) {
    if (started) {
      // From where the transport stood: the notes it has rolled past since the last look (a
      // poll at most) are played too, a little late, rather than lost.
      const bool fromStill = mKnown && !Jumped(seconds, now, true) && seconds >= mLastSeconds;
      mHost.playFrom(fromStill ? mLastSeconds : seconds);
    } else if (rolling && jumped) {
      mHost.playFrom(seconds);
    } else if (!rolling && mKnown && mWasRolling) {
      mHost.stop();
      mHost.moveTo(seconds);
    } else if (!rolling && jumped) {
      mHost.moveTo(seconds);
    }
  }
  mKnown = true;
  mWasRolling = rolling;
  mLastSeconds = seconds;
  mLastLook = now;
}
