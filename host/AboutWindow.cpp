/*
 * Fills and shows a single window from the given facts, passing itself to XWindow as its own
 * controller. Open is the way in: it reuses the window held in gOpenWindow or makes one, then Show
 * writes the texts and brings the window up. The destructor clears that pointer, so the next Open
 * builds a fresh window.
 */
#include "host/AboutWindow.h"

#include "toolbox/Controls.h"

namespace {

AboutWindow* gOpenWindow = nullptr;

// A missing control or text that is not valid UTF-8 leaves the title as it was.
void SetText(WindowRef window, SInt32 id, const std::string& text) {
  const ControlID controlID{'abou', id};
  ControlRef control = nullptr;
  if (GetControlByID(window, &controlID, &control) != noErr) return;
  CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
  if (string == nullptr) return;
  SetControlTitleWithCFString(control, string);
  CFRelease(string);
}

}  // namespace

AboutWindow::AboutWindow(XController* parent, IBNibRef nib) : XWindow(this, nib, CFSTR("AboutWindow")) {
  mParent = parent;
}

AboutWindow::~AboutWindow() {
  if (gOpenWindow == this) gOpenWindow = nullptr;
}

// While a window is open, parent and nib are ignored and just the texts are refreshed. If the
// constructor throws, gOpenWindow stays null and a later call can try again.
AboutWindow* AboutWindow::Open(XController* parent, IBNibRef nib, const Facts& facts) {
  if (gOpenWindow == nullptr) gOpenWindow = new AboutWindow(parent, nib);
  gOpenWindow->Show(facts);
  return gOpenWindow;
}

AboutWindow* AboutWindow::Current() { return gOpenWindow; }

bool AboutWindow::HandleCommand(UInt32 commandID) {
  if (commandID == 'Clos') {
    Close();
    return true;
  }
  // Past XWindow's, which would give the command to this window's controller: itself.
  return XController::HandleCommand(commandID);  // NOLINT(bugprone-parent-virtual-call): to the parent
}

std::string AboutWindow::NameAndVersion() { return std::string("Korvani ") + KORVANI_VERSION; }

std::string AboutWindow::Licences() {
  // The package's copyright file (share/doc/korvani/copyright) has the same, in full.
  return "Korvani: not published under a licence yet; all rights reserved.\n"
         "Qt 6: GNU LGPL version 3.\n"
         "JACK: GNU LGPL version 2.1.\n"
         "ALSA library: GNU LGPL version 2.1.\n"
         "libsndfile: GNU LGPL version 2.1.\n"
         "lilv, serd, sord, sratom (LV2 instruments): ISC licence.\n"
         "nlohmann/json: MIT licence.";
}

void AboutWindow::Show(const Facts& facts) {
  SetText(mWindow, 1, NameAndVersion());
  SetText(mWindow, 2, "Instrument: " + (facts.instrument.empty() ? std::string("none") : facts.instrument));
  SetText(mWindow, 3, "Audio device: " + (facts.audioDevice.empty() ? std::string("none") : facts.audioDevice));
  SetText(mWindow, 4, Licences());
  ShowWindow(mWindow);
}
