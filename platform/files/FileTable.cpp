#include "files/FileTable.h"

#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <random>
#include <unordered_map>

#include "files/LongPath.h"

namespace files {
namespace {

constexpr UInt32 kRefMagic = 'KvFR';

struct RefRecord {
  UInt32 magic;
  UInt32 process;  // tag of the process that made the record
  UInt64 id;
  UInt8 zero[64];
};
static_assert(sizeof(RefRecord) == sizeof(FSRef));

class FileTable {
 public:
  FileTable() : mProcessTag(std::random_device{}() | 1) {}

  UInt32 processTag() const { return mProcessTag; }

  UInt64 Intern(const std::string& path) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto found = mIds.find(path);
    if (found != mIds.end()) return found->second;
    mPaths.push_back(path);
    const UInt64 id = mPaths.size();
    mIds.emplace(path, id);
    return id;
  }

  std::optional<std::string> Path(UInt64 id) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (id == 0 || id > mPaths.size()) return std::nullopt;
    return mPaths[id - 1];
  }

 private:
  const UInt32 mProcessTag;
  std::mutex mMutex;
  std::deque<std::string> mPaths;  // id n is entry n - 1
  std::unordered_map<std::string, UInt64> mIds;
};

// Never destroyed, so that records stay usable by threads still running during exit.
FileTable& Table() {
  static FileTable* table = new FileTable;
  return *table;
}

// An FSSpec has only 16 bits for a tag: the volume number, always negative and never 0.
SInt16 SpecVolume() { return static_cast<SInt16>(0x8000 | (Table().processTag() & 0x7FFF)); }

void SetSpecName(std::string_view name, FSSpec* spec) {
  size_t length = std::min<size_t>(name.size(), sizeof(spec->name) - 1);
  // Cut before a UTF-8 continuation byte, so that the shown name stays whole characters.
  while (length < name.size() && length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  spec->name[0] = static_cast<unsigned char>(length);
  if (length > 0) std::memcpy(spec->name + 1, name.data(), length);  // the root's name is empty
}

}  // namespace

UInt64 InternPath(const std::string& absolutePath) { return Table().Intern(absolutePath); }

void MakeRef(UInt64 id, FSRef* outRef) {
  RefRecord record{};
  record.magic = kRefMagic;
  record.process = Table().processTag();
  record.id = id;
  std::memcpy(outRef, &record, sizeof record);
}

bool MakeSpec(UInt64 id, FSSpec* outSpec) {
  std::memset(outSpec, 0, sizeof *outSpec);
  std::optional<std::string> path = Table().Path(id);
  if (!path || id > static_cast<UInt64>(std::numeric_limits<SInt32>::max())) return false;
  outSpec->vRefNum = SpecVolume();
  outSpec->parID = static_cast<SInt32>(id);
  SetSpecName(LeafName(*path), outSpec);
  return true;
}

std::optional<std::string> PathOfRef(const FSRef* ref) {
  if (!ref) return std::nullopt;
  RefRecord record;
  std::memcpy(&record, ref, sizeof record);
  if (record.magic != kRefMagic || record.process != Table().processTag()) return std::nullopt;
  return Table().Path(record.id);
}

std::optional<std::string> PathOfSpec(const FSSpec* spec) {
  if (!spec || spec->vRefNum != SpecVolume() || spec->parID <= 0) return std::nullopt;
  return Table().Path(static_cast<UInt64>(spec->parID));
}

}  // namespace files
