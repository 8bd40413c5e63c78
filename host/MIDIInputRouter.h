// MIDI input: the host's MIDI client and input port, menu 1 of sources, connecting the chosen
// source (or all), following the sources as they come and go, and the read procedure that plays
// every channel message through the instrument. The read procedure and the parser run on the
// MIDI delivery thread; everything else on the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "toolbox/AudioUnit.h"
#include "toolbox/MIDIServices.h"
#include "toolbox/Menus.h"

class MIDIInputRouter {
 public:
  // What the router needs of its host: the instrument now in the graph (read anew for every
  // message, 0 when none) and a notice for the user.
  struct Host {
    const std::atomic<AudioUnit>* unit;
    std::function<void(const std::string&)> notice;
  };

  explicit MIDIInputRouter(Host host);
  MIDIInputRouter(const MIDIInputRouter&) = delete;
  MIDIInputRouter& operator=(const MIDIInputRouter&) = delete;

  // Creates the client and the port, fills menu 1 and connects the stored source or all.
  void SetUpMIDI();
  OSStatus SelectMIDISource(SInt32 index, bool disconnectPrevious);
  static CFStringRef GetMIDISourceName(MIDIEndpointRef source, bool useConnected);
  void CheckMIDIMenu(MenuRef menu) const;
  static void MIDIInputProc(const MIDIPacketList* packets, void* refCon, void* connRefCon);
  static void ParseMIDIPacket(const std::atomic<AudioUnit>& unit, const MIDIPacket* packet);
  // The sources changed (the MIDI client's notification, main thread): menu 1 is built again,
  // a new source is connected when every source is, the chosen one when it is back.
  void MIDISetupChanged();
  // Every source, from the "All MIDI Sources" item; the stored choice is forgotten.
  void SelectAllMIDISources();
  // Source i chosen from menu 1: connected alone, its name stored.
  void HandleMIDISourceCommand(UInt32 index);
  // Plays one channel message as MIDI input plays it: through the read procedure, at its time.
  void PlayMessage(UInt8 status, UInt8 data1, UInt8 data2);
  // All sound off, all notes off and reset controllers on all 16 channels, the pedal released.
  void AllNotesOff();

  // The source connected alone (-1 for every source, kHostMIDISourceAway while it is away).
  SInt32 Source() const { return mMIDISource; }
  // The display name of the chosen source; empty while every source is connected.
  const std::string& ChosenSource() const { return mChosenMIDISource; }
  MIDIClientRef Client() const { return mMIDIClient; }
  MIDIPortRef Port() const { return mMIDIPort; }

 private:
  void FillMIDIMenu(MenuRef menu) const;
  void Deliver(const MIDIPacketList* packets);

  Host mHost;
  MIDIClientRef mMIDIClient = 0;  // 0 until MIDI is set up
  MIDIPortRef mMIDIPort = 0;
  SInt32 mMIDISource = -1;
  std::string mChosenMIDISource;
};
