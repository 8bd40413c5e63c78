// The host's command IDs and menu IDs (besides those of the menus that it fills).
#pragma once

#include "toolbox/Menus.h"

enum : UInt32 {
  kHostDeviceCommandBase = 100,      // 100 + i: output device i (menu 2)
  kHostMIDISourceCommandBase = 200,  // 200 + i: MIDI source i (menu 1)
  kHostBufferCommandBase = 1000,     // 1000 + n: n frames (menu 3), n from 32 to 1024
  kHostMinBufferFrames = 32,
  kHostMaxBufferFrames = 1024,
  kHostDefaultBufferFrames = 128,
  kHostCommandMIDIFiles = 'mfls',  // open the "MIDI Files" window
  kHostCommandPlay = 'play',
  kHostCommandStop = 'stop',         // stops the player and goes back to the file's start
  kHostCommandPause = 'paus',        // stops the player where it is; Play goes on from there
  kHostCommandAbout = 'abou',        // open the "About Korvani" window
  kHostCommandAllNotesOff = 'panc',  // silence the instrument on every channel
  kHostCommandRecord = 'recd',       // record the output into a file the user names
  kHostCommandStopRecording = 'rstp',
  kHostCommandMIDIControllers = 'mctl',  // open the "MIDI Controllers" window
  kHostCommandAllMIDISources = 'amsr',   // connect every MIDI source (menu 1)
  // The source index while the chosen source is away: no item stands for it.
  kHostMIDISourceAway = 0x7FFFFFFF,
  // The Sound menu: 4000 + i opens the user's listed sound i, 0x10000 + i chooses factory preset i.
  kHostSoundPresetCommandBase = 0x10000,
  kHostSoundPresetCommandCount = 0x10000,
  kHostSoundFileCommandBase = 4000,
  kHostSoundFileCommandCount = 500,
  kHostCommandSaveSound = 'ssav',
  kHostCommandOpenSound = 'sopn',
  kHostCommandRevertSound = 'srev',
  kHostCommandUndo = 'undo',  // the Sound menu's Undo and Redo, over the sound
  kHostCommandRedo = 'redo',
  // 3200 + i: the Sound menu's output level i (OutputLevel::Choices).
  kHostLevelCommandBase = 3200,
  kHostLevelCommandCount = 16,
};

enum : MenuID { kMIDISourceMenuID = 1, kOutputDeviceMenuID = 2, kBufferSizeMenuID = 3, kSoundMenuID = 130 };
