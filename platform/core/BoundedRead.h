// Reading a file that came from outside (preferences, an instrument's state, a sound, a MIDI
// file, the interface file): opened without blocking, so that a FIFO in its place never waits
// for a writer; refused unless it is a regular file; read up to a limit for its kind, so that a
// device such as /dev/zero, whose size says 0, never fills the memory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tb::core {

enum class ReadOutcome { Read, Missing, Refused, Failed };

struct BoundedRead {
  ReadOutcome outcome = ReadOutcome::Failed;
  std::string contents;  // the file's bytes when Read
  std::string reason;    // why it was not read, in words: "it is a FIFO, not a file", ...
  int error = 0;         // the errno of a failed open or read, 0 otherwise
};

// The file at path, at most limit bytes; kind names what it is in the reason ("a state file").
// openAt, when given, opens the path (a long path is opened folder by folder).
BoundedRead ReadBoundedFile(const std::string& path, size_t limit, const char* kind,
                            int (*openAt)(const std::string&, int) = nullptr);

// What a path is, in words, for a message about a file that is not a regular file: "a folder",
// "a FIFO", "a device", "a socket"; "" for a regular file.
std::string NotAFileWords(mode_t mode);
// The words for an errno of opening or reading a file: "there is no such file", "it may not be
// read (permission denied)", "the file system is read-only", ...
std::string FileErrorWords(int error);
// A size in words: "16 MB", "64 kB", "100 bytes".
std::string SizeWords(size_t bytes);

}  // namespace tb::core
