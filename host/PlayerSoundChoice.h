// Whether a MIDI file's program changes may change the user's sound: the Player menu's "MIDI
// Files Change the Sound", off until the user turns it on, kept in the preferences. Live MIDI
// program changes are not its business: they always choose the instrument's presets.
// Main thread only.
#pragma once

inline constexpr unsigned kHostCommandMIDIFilesChangeSound = 'mfcs';

// The user's choice (false when never made).
bool MIDIFilesChangeTheSound();
// Stores the choice, written through at once.
void SetMIDIFilesChangeTheSound(bool on);
// Checks the Player menu's item by the stored choice.
void ShowMIDIFilesChangeTheSound();
