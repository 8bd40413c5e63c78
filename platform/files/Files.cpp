// File references and specs over the path table, and the file extension and type lookups.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMimeDatabase>

#include <cerrno>
#include <cstring>

#include "core/BoundedRead.h"
#include "core/CoreObjects.h"
#include "files/FileTable.h"
#include "files/LongPath.h"

namespace {

OSStatus StatusOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return fnfErr;
    case EACCES:
    case EPERM:
      return permErr;
    default:
      return ioErr;
  }
}

// Finds the file at an absolute path; noErr and its kind, or the reason it cannot be found.
OSStatus Examine(const std::string& path, bool* isDirectory = nullptr) {
  struct stat info;
  if (!files::StatPath(path, &info)) return StatusOfErrno(errno);
  if (isDirectory) *isDirectory = S_ISDIR(info.st_mode);
  return noErr;
}

// Callers check for null first. The result has no repeated slashes or "." parts, so "/a//b" and
// "/a/./b" reach the table as one path and get one id.
std::string PathArgument(const UInt8* path) { return files::AbsolutePath(reinterpret_cast<const char*>(path)); }

// The text after the last dot: "a.tar.gz" gives "gz". A name ending in its dot, such as "take.",
// gives null, as does one with no dot.
CFStringRef ExtensionOf(std::string_view name) {
  // A leading dot marks a hidden file, not an extension: ".bashrc" has none.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return nullptr;
  return TBStringCreateWithUtf8(name.substr(dot + 1));
}

bool IsMidi(const QMimeType& type) { return type.isValid() && type.inherits(QStringLiteral("audio/midi")); }

// MIDI by content: a MIDI file named a.bin is one, a text file named x.kar is not. The name
// alone says nothing about the file's type; callers that go by name look at the extension.
bool IsMidiFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer. The S_ISREG test
  // then keeps such a pipe from being read.
  int fd = files::OpenPath(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  QByteArray head;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    head.resize(4096);
    ssize_t got = read(fd, head.data(), static_cast<size_t>(head.size()));
    // A short file shrinks the buffer to the bytes read, and a failed read (-1) shrinks it to
    // nothing, which counts as not MIDI.
    head.resize(got > 0 ? got : 0);
  }
  close(fd);
  if (head.isEmpty()) return false;
  QMimeDatabase database;
  return IsMidi(database.mimeTypeForData(head));
}

// Words for why the path cannot be read as a file, or an empty string when it can. The tests go
// from missing to wrong kind to unreadable, so the first reason that applies is the one told.
std::string FileProblem(const std::string& path) {
  struct stat info {};
  if (!files::StatPath(path, &info)) return tb::core::FileErrorWords(errno);
  if (S_ISDIR(info.st_mode)) return "a folder is in its place";
  if (!S_ISREG(info.st_mode)) return "it is " + tb::core::NotAFileWords(info.st_mode) + ", not a file";
  // stat succeeds without read permission on the file itself, so only a real open shows that it
  // can be read.
  const int fd = files::OpenPath(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return tb::core::FileErrorWords(errno);
  close(fd);
  return {};
}

// Takes a path already made absolute. It is interned only once the file is found, so a failed
// lookup adds nothing to the table and leaves both outputs unwritten.
OSStatus MakeRefForPath(const std::string& path, FSRef* outRef, Boolean* outIsDirectory) {
  bool directory = false;
  OSStatus status = Examine(path, &directory);
  if (status != noErr) return status;
  files::MakeRef(files::InternPath(path), outRef);
  if (outIsDirectory) *outIsDirectory = directory;
  return noErr;
}

void SetUnicodeName(std::string_view name, HFSUniStr255* outName) {
  const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  // The length counts UTF-16 units, not bytes or characters, and stops at the array's 255: a name
  // of 300 units keeps its first 255.
  const qsizetype length = std::min<qsizetype>(text.size(), 255);
  outName->length = static_cast<UInt16>(length);
  std::memcpy(outName->unicode, text.utf16(), static_cast<size_t>(length) * sizeof(UInt16));
}

}  // namespace

extern "C" {

// Null means either that no path was given or that the file can be opened for reading.
CFStringRef TBCopyFileProblemDescription(const char* path) {
  if (path == nullptr) return nullptr;
  const std::string problem = FileProblem(PathArgument(reinterpret_cast<const UInt8*>(path)));
  return problem.empty() ? nullptr : TBStringCreateWithUtf8(problem);
}

OSStatus FSPathMakeRef(const UInt8* path, FSRef* outRef, Boolean* outIsDirectory) {
  // An empty path is refused here because AbsolutePath would turn it into the current folder.
  if (!path || !outRef || !*path) return paramErr;
  // Cleared before the lookup, so that after a failure the record names no file.
  std::memset(outRef, 0, sizeof *outRef);
  return MakeRefForPath(PathArgument(path), outRef, outIsDirectory);
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
  std::optional<std::string> found = files::PathOfRef(ref);
  if (!found || !path) return paramErr;
  // The terminating null needs room too: "/tmp/a" has 6 bytes and needs a maxPathSize of at least
  // 7. A path that does not fit is refused, not cut.
  if (found->size() + 1 > maxPathSize) return paramErr;
  std::memcpy(path, found->c_str(), found->size() + 1);
  return noErr;
}

OSErr FSpMakeFSRef(const FSSpec* spec, FSRef* outRef) {
  std::optional<std::string> path = files::PathOfSpec(spec);
  if (!path || !outRef) return paramErr;
  return static_cast<OSErr>(MakeRefForPath(*path, outRef, nullptr));
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo*, HFSUniStr255* outName,
                       FSSpec* outSpec, FSRef* outParent) {
  std::optional<std::string> path = files::PathOfRef(ref);
  // No catalog facts are kept, so only a request for none of them can be met.
  if (!path || whichInfo != kFSCatInfoNone) return paramErr;
  // A reference outlives its file, so the file is looked up again before anything is told about
  // it.
  if (OSStatus status = Examine(*path); status != noErr) return static_cast<OSErr>(status);
  const UInt64 id = files::InternPath(*path);
  if (outSpec && !files::MakeSpec(id, outSpec)) return memFullErr;
  if (outName) SetUnicodeName(files::LeafName(*path), outName);
  if (outParent) {
    std::memset(outParent, 0, sizeof *outParent);
    // "/a/b" has its last slash at 2 and gives "/a"; "/a" has it at 0 and gives "/". The root has
    // no parent, so its record stays zeroed.
    if (*path != "/") {
      const size_t slash = path->rfind('/');
      files::MakeRef(files::InternPath(slash == 0 ? "/" : path->substr(0, slash)), outParent);
    }
  }
  return noErr;
}

OSStatus FSMakeFSSpecFromPath(const UInt8* path, FSSpec* outSpec) {
  if (!path || !outSpec || !*path) return paramErr;
  std::memset(outSpec, 0, sizeof *outSpec);
  const std::string absolute = PathArgument(path);
  if (OSStatus status = Examine(absolute); status != noErr) return status;
  return files::MakeSpec(files::InternPath(absolute), outSpec) ? noErr : memFullErr;
}

// Only the requested fields are written, besides flags. The extension comes from the name alone,
// so it is found even when the file is gone; the type needs the file's content and is then 0.
OSStatus LSCopyItemInfoForRef(const FSRef* ref, LSRequestedInfo which, LSItemInfoRecord* outInfo) {
  std::optional<std::string> path = files::PathOfRef(ref);
  if (!path || !outInfo) return paramErr;
  outInfo->flags = 0;
  if (which & kLSRequestExtension) outInfo->extension = ExtensionOf(files::LeafName(*path));
  if (which & kLSRequestTypeCreator) {
    outInfo->filetype = IsMidiFile(*path) ? 'Midi' : 0;
    outInfo->creator = 0;
  }
  return noErr;
}

CFURLRef CFURLCreateFromFSRef(CFAllocatorRef, const FSRef* ref) {
  std::optional<std::string> path = files::PathOfRef(ref);
  if (!path) return nullptr;
  // Examine writes this only on success, so a missing file is named as a plain file.
  bool directory = false;
  Examine(*path, &directory);  // a file gone since the reference was made is still named
  return TBURLCreateWithPath(*path, directory);
}

Boolean CFURLGetFSRef(CFURLRef url, FSRef* outRef) {
  const TBURL* u = TBAsURL(url);
  if (!u || !outRef) return false;
  return MakeRefForPath(files::AbsolutePath(u->path), outRef, nullptr) == noErr;
}

}  // extern "C"
