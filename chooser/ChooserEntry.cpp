#include "chooser/ChooserEntry.h"

ChooserEntry::ChooserEntry() : mFileRef{}, mName(nullptr) {}

ChooserEntry::ChooserEntry(const ChooserEntry& other) : mFileRef(other.mFileRef), mName(other.mName) {
  if (mName != nullptr) CFRetain(mName);
}

ChooserEntry& ChooserEntry::operator=(const ChooserEntry& other) {
  if (this == &other) return *this;
  mFileRef = other.mFileRef;
  // Retain before releasing, so that two entries sharing one name stay sound.
  if (other.mName != nullptr) CFRetain(other.mName);
  if (mName != nullptr) CFRelease(mName);
  mName = other.mName;
  return *this;
}

ChooserEntry::~ChooserEntry() {
  if (mName != nullptr) CFRelease(mName);
}
