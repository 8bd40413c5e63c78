// Taking part in a session run by a session manager (the NSM protocol, spoken over OSC to the
// server NSM_URL names): the program announces itself, the server tells it the folder that
// holds its state in this session and the name it goes by, asks it to save, and shows or hides
// its window. The server's requests reach the handlers on the main thread.
#pragma once

#include "toolbox/CoreFoundation.h"
#include "toolbox/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TBSessionHandlers {
  // Save everything into the session's folder, then answer with TBSessionReplySaved.
  void (*save)(void* context);
  void (*showGUI)(void* context);
  void (*hideGUI)(void* context);
  void* context;
} TBSessionHandlers;

// With NSM_URL set: announces the program to that server (application name, capabilities such
// as ":dirty:optional-gui:", the executable's name) and waits at most timeoutSeconds for the
// server to open the client. Once opened, the session's folder exists and holds the program's
// preferences (XDG_CONFIG_HOME names it from then on). False without NSM_URL, when the server
// does not answer in time or refuses; a warning tells which, and the program goes on alone.
// Main thread, before anything reads the preferences.
TB_API Boolean TBSessionJoin(const char* applicationName, const char* capabilities, const char* executable,
                             double timeoutSeconds);
// True once a session has opened the client.
TB_API Boolean TBSessionActive(void);
// The client id the server gave (the name to go by, e.g. as the JACK client), the folder of the
// session's state, and the session's display name; null outside a session.
TB_API CFStringRef TBSessionCopyClientID(void);
TB_API CFStringRef TBSessionCopyPath(void);
TB_API CFStringRef TBSessionCopyDisplayName(void);
// The handlers for the server's requests from now on (copied); null to stop handling them.
TB_API void TBSessionSetHandlers(const TBSessionHandlers* handlers);
// Answers the open once the program has loaded its state from the session's folder.
TB_API void TBSessionReplyOpened(void);
// Answers a save request: done, or failed with a message for the user.
TB_API void TBSessionReplySaved(Boolean saved, const char* failure);
// Tells the server when the state has changes not saved yet, and when the window is shown or
// hidden; only changes are sent.
TB_API void TBSessionSetDirty(Boolean dirty);
TB_API void TBSessionSetGUIShown(Boolean shown);

#ifdef __cplusplus
}
#endif
