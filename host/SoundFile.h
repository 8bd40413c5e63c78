// The files that keep an instrument's sound: a sound file the user saves and opens, and the
// state file the host keeps for each instrument. Both are JSON property lists (format in
// host/README.md); reading one checks every entry, so that a damaged or foreign file is
// refused with a reason instead of reaching the instrument.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "toolbox/Components.h"
#include "toolbox/CoreFoundation.h"

// A counted object held by the host: released when the last holder lets go.
using HeldObject = std::shared_ptr<const void>;
// Holds a reference the caller owns (null holds nothing).
HeldObject Hold(CFTypeRef adopted);
// The UTF-8 text of a string the caller owns, which is released ("" for null).
std::string TakeText(CFStringRef adopted);

// Which instrument a sound was made for. Two identities match when type, subtype and
// manufacturer do; the name is for people.
struct InstrumentIdentity {
  OSType type = 0;
  OSType subtype = 0;
  OSType manufacturer = 0;
  std::string name;

  static InstrumentIdentity Of(const ComponentDescription& desc, std::string name = std::string());
  bool Matches(const InstrumentIdentity& other) const;
  // "'aumu'/'Kwvp'/'Kwv0'", with the name before it when there is one.
  std::string Describe() const;
};

enum class SoundFileKind {
  kSound,  // "korvani-sound": a sound the user saved
  kState,  // "korvani-state": the host's record of an instrument's current sound
};

struct SoundDocument {
  InstrumentIdentity instrument;
  std::string name;  // the sound's name ("" for none)
  HeldObject state;  // the instrument's class info: a dictionary
  // State files only: what the current sound is.
  SInt32 preset = -1;     // the factory preset it started as, -1 for none
  std::string file;       // the sound file it was opened from or saved to, "" for none
  HeldObject savedState;  // what "Revert to Saved" gives back; null: none
  // The output level in dB (-infinity: silent), absent from files written before it was kept.
  std::optional<double> outputLevel;
};

// The document a property list holds, or nothing with a reason.
std::optional<SoundDocument> ReadSoundDocument(CFPropertyListRef list, SoundFileKind kind, std::string* reason);
// The same from JSON text (what a file holds).
std::optional<SoundDocument> ParseSoundDocument(const UInt8* bytes, size_t length, SoundFileKind kind,
                                                std::string* reason);
// The property list of a document (a new reference), ready for TBPropertyListWriteFile.
CFPropertyListRef CreateSoundDocumentList(const SoundDocument& document, SoundFileKind kind);

// "instrument-aumu-Kwvp-Kwv0.json": the state file's name for an instrument. A code that is
// not letters and digits is written as eight hexadecimal digits.
std::string StateFileName(const InstrumentIdentity& instrument);
// The extension of sound files, ".korvani-sound".
extern const char* const kSoundFileExtension;
