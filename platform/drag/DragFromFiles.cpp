// Building drags from the files a file manager offers.
#include <QFileInfo>
#include <QMimeData>
#include <QString>
#include <QUrl>
#include <cstring>

#include "drag/DragImpl.h"

namespace tb::drag {

namespace {

// The item of one file, or false when the path names nothing the file services know.
bool MakeFileItem(const QString& path, TBDrag::Item& item) {
  // This array must outlive both path calls below, since bytes points into it.
  const QByteArray utf8 = path.toUtf8();
  const auto* bytes = reinterpret_cast<const UInt8*>(utf8.constData());
  HFSFlavor flavor{};
  if (FSMakeFSSpecFromPath(bytes, &flavor.fileSpec) != noErr) return false;
  FSRef ref{};
  Boolean isDirectory = false;
  if (FSPathMakeRef(bytes, &ref, &isDirectory) != noErr) return false;
  LSItemInfoRecord info{};
  // A failure here does not drop the file: its type and creator just stay zero.
  if (LSCopyItemInfoForRef(&ref, kLSRequestTypeCreator, &info) == noErr) {
    flavor.fileType = info.filetype;
    flavor.fileCreator = info.creator;
  }
  // The extension string belongs to the caller under the Copy rule, so it is released whether or
  // not the call succeeded.
  if (info.extension != nullptr) CFRelease(info.extension);

  TBDrag::Flavor hfs;
  hfs.type = flavorTypeHFS;
  hfs.data.resize(sizeof(HFSFlavor));
  // The flavor carries the struct's in-memory bytes, so a reader must copy them back into an
  // HFSFlavor.
  std::memcpy(hfs.data.data(), &flavor, sizeof(HFSFlavor));
  item.flavors.push_back(std::move(hfs));
  return true;
}

}  // namespace

DragPtr NewDragFromPaths(const std::vector<QString>& paths) {
  DragPtr drag(new TBDrag);
  for (const QString& path : paths) {
    TBDrag::Item item;
    if (!MakeFileItem(path, item)) continue;
    // The reference comes from the items accepted so far, not from the path's position, so skipped
    // paths leave no gaps: if the first path fails, the second gets 0x1001. FindItem depends on
    // this.
    item.reference = ItemReferenceForIndex(drag->items.size());
    drag->items.push_back(std::move(item));
  }
  return drag;
}

DragPtr NewDragFromMimeData(const QMimeData& mime) {
  std::vector<QString> paths;
  if (mime.hasUrls()) {
    for (const QUrl& url : mime.urls()) {
      if (!url.isLocalFile()) continue;
      const QString path = url.toLocalFile();
      if (!path.isEmpty() && QFileInfo::exists(path)) paths.push_back(path);
    }
  }
  // Without usable URLs the result is an empty drag, not a null pointer.
  return NewDragFromPaths(paths);
}

}  // namespace tb::drag
