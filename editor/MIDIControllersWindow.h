// The "MIDI Controllers" window (nib window "MIDIControllersWindow"): the controllers linked to
// the instrument's parameters, one line each, with a button that forgets them all. Its own
// controller: the close box, Close (the standard 'clos') or the command 'Clos' deletes it. One at a time; it follows
// the instrument the host has now and the links as they change. Main thread only.
#pragma once

#include <atomic>
#include <string>

#include "framework/XWindow.h"
#include "toolbox/AudioUnit.h"
#include "toolbox/Nib.h"

class MIDIControllersWindow : public XWindow {
 public:
  // Shows the open window, or opens one; instrument is where the host keeps its current unit.
  static MIDIControllersWindow* Open(XController* parent, IBNibRef nib, const std::atomic<AudioUnit>* instrument);
  static MIDIControllersWindow* Current();

  ~MIDIControllersWindow() override;
  // 'Clos' closes the window, 'mfal' forgets every link; other commands go to the parent.
  bool HandleCommand(UInt32 commandID) override;
  // The Forget All button's command is taken here, before it travels on to the application.
  bool HandleEvent(EventRef event) override;

  // The lines shown: "Channel 1, controller 74 → Cutoff", or a sentence when there is none.
  std::string ShownText() const { return mShown; }
  // Reads the links again and shows them.
  void Refresh();

 private:
  MIDIControllersWindow(XController* parent, IBNibRef nib, const std::atomic<AudioUnit>* instrument);
  static void Timer(EventLoopTimerRef timer, void* refCon);

  const std::atomic<AudioUnit>* mInstrument;
  EventLoopTimerRef mTimer = nullptr;
  std::string mShown;
};
