/*
 * Answers a session manager's requests through static handlers that get the object back from their
 * context pointer. Opened starts it all, once the program's state is loaded. From then on a timer
 * polls the host and passes on its dirty and window state.
 */
#include "host/SessionClient.h"

#include "toolbox/SessionManager.h"

SessionClient::SessionClient(Host host) : mHost(std::move(host)) {}

SessionClient::~SessionClient() {
  // The handlers and the timer hold this object's address, so both go before it does.
  TBSessionSetHandlers(nullptr);
  if (mTimer != nullptr) RemoveEventLoopTimer(mTimer);
}

void SessionClient::Opened() {
  const TBSessionHandlers handlers{&SessionClient::Save, &SessionClient::ShowGUI, &SessionClient::HideGUI, this};
  // Set before the open is answered, so that a request following the answer finds its handler.
  TBSessionSetHandlers(&handlers);
  TBSessionReplyOpened();
  Report();
  InstallEventLoopTimer(GetMainEventLoop(), kPollSeconds, kPollSeconds,
                        NewEventLoopTimerUPP(&SessionClient::TimerFired), this, &mTimer);
}

void SessionClient::Save(void* context) {
  auto* self = static_cast<SessionClient*>(context);
  const bool saved = self->mHost.save();
  TBSessionReplySaved(saved, saved ? nullptr : "the instrument's state or the preferences could not be written");
  self->Report();
}

void SessionClient::ShowGUI(void* context) {
  auto* self = static_cast<SessionClient*>(context);
  self->mHost.showWindow(true);
  self->Report();
}

void SessionClient::HideGUI(void* context) {
  auto* self = static_cast<SessionClient*>(context);
  self->mHost.showWindow(false);
  self->Report();
}

void SessionClient::TimerFired(EventLoopTimerRef, void* context) { static_cast<SessionClient*>(context)->Report(); }

void SessionClient::Report() {
  TBSessionSetDirty(mHost.dirty());
  TBSessionSetGUIShown(mHost.windowShown());
}
