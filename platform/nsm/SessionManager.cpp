// The public calls of toolbox/SessionManager.h.
#include "toolbox/SessionManager.h"

#include <cstdlib>
#include <string>

#include "nsm/NsmClient.h"
#include "core/CoreObjects.h"

namespace {

using tb::nsm::NsmClient;

// The client hands out plain strings, so an empty one is how "no such value" arrives here; it
// becomes null, and a caller never gets an empty string object.
CFStringRef CopyOrNull(const std::string& text) { return text.empty() ? nullptr : TBStringCreateWithUtf8(text); }

}  // namespace

extern "C" {

Boolean TBSessionJoin(const char* applicationName, const char* capabilities, const char* executable,
                      double timeoutSeconds) {
  const char* url = getenv("NSM_URL");
  // Null is ruled out first because Join takes std::string references, and building one from a
  // null pointer is undefined. An unset or empty NSM_URL ends here too, before the client is asked
  // for anything.
  if (!url || !url[0] || !applicationName || !capabilities || !executable) return false;
  return NsmClient::Instance().Join(url, applicationName, capabilities, executable, timeoutSeconds);
}

Boolean TBSessionActive(void) { return NsmClient::Instance().Active(); }

CFStringRef TBSessionCopyClientID(void) { return CopyOrNull(NsmClient::Instance().ClientID()); }

CFStringRef TBSessionCopyPath(void) { return CopyOrNull(NsmClient::Instance().Path()); }

CFStringRef TBSessionCopyDisplayName(void) { return CopyOrNull(NsmClient::Instance().DisplayName()); }

void TBSessionSetHandlers(const TBSessionHandlers* handlers) { NsmClient::Instance().SetHandlers(handlers); }

void TBSessionReplyOpened(void) { NsmClient::Instance().ReplyOpened(); }

void TBSessionReplySaved(Boolean saved, const char* failure) {
  // The fallback text is passed for a null failure even when saved is true, since ReplySaved needs
  // a real string in both cases.
  NsmClient::Instance().ReplySaved(saved, failure ? failure : "the state could not be saved");
}

void TBSessionSetDirty(Boolean dirty) { NsmClient::Instance().SetDirty(dirty); }

void TBSessionSetGUIShown(Boolean shown) { NsmClient::Instance().SetGUIShown(shown); }

}  // extern "C"
