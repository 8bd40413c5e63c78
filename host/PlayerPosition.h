// Where the MIDI file player is in the loaded file, as the "MIDI Files" window's position line
// shows it: position and length in minutes:seconds, and the tempo there.
#pragma once

#include <string>

#include "toolbox/MusicPlayer.h"

struct PlayerPosition {
  double seconds = 0;
  double lengthSeconds = 0;
  double bpm = 120;

  // The player's place in sequence, whose length is lengthSeconds.
  static PlayerPosition Read(MusicPlayer player, MusicSequence sequence, double lengthSeconds);
  // The end of the sequence's last event (a note ends after its duration), in seconds.
  static double SequenceLength(MusicSequence sequence);
  // "Playing 0:05 / 1:23, 120 BPM" (or "Stopped …").
  std::string Text(bool playing) const;
};
