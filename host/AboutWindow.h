// The "About Korvani" window (nib window "AboutWindow"): the program's name and version, the
// instrument, the audio device, and the licences of what the program ships with. The window
// is its own controller: its close box, OK button (the standard 'clos', also Return) or the
// command 'Clos' deletes it. One at a time. Main
// thread only.
#pragma once

#include <string>

#include "framework/XWindow.h"
#include "toolbox/Nib.h"

class AboutWindow : public XWindow {
 public:
  struct Facts {
    std::string instrument;   // the instrument's name, empty when none is in the graph
    std::string audioDevice;  // the output device's name, empty when unknown
  };

  // Shows the open About window with facts, or opens a new one; returns it. Failure is thrown.
  static AboutWindow* Open(XController* parent, IBNibRef nib, const Facts& facts);
  // The open About window, or null.
  static AboutWindow* Current();

  ~AboutWindow() override;
  bool HandleCommand(UInt32 commandID) override;

  // "Korvani 0.1.0".
  static std::string NameAndVersion();
  // The licences of the program and of the libraries it ships with, one per line.
  static std::string Licences();

 private:
  AboutWindow(XController* parent, IBNibRef nib);
  void Show(const Facts& facts);
};
