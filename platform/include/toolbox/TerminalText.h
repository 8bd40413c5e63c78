// Text from outside the program (file, library, plug-in, port, preset, device and MIDI source
// names, a parser's messages) made safe for a terminal before it is printed: printable UTF-8
// stays as it is; every other byte (control characters, escape sequences, broken UTF-8) is
// written "\xNN", and a backslash "\\". Stored names are kept as they came and escaped when
// shown. Any thread.
#pragma once

#include <cstddef>
#include <string>

#include "toolbox/Export.h"

TB_API std::string TBTerminalText(const std::string& text);

// The same into `out` (NUL-terminated, cut at a whole character when it is too small), with no
// allocation and no lock, for a real-time thread. The length written, without the NUL.
TB_API size_t TBTerminalTextInto(const char* text, size_t length, char* out, size_t capacity);
