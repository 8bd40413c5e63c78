// The counted objects behind CFTypeRef, for the toolbox's own services. Every object carries
// its type and an atomic retain count; constant strings are immortal.
#pragma once

#include <QString>

#include <atomic>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolbox/CoreFoundation.h"
#include "toolbox/StringUtf8.h"

enum : CFTypeID {
  kTBStringTypeID = 1,
  kTBNumberTypeID = 2,
  kTBDataTypeID = 3,
  kTBURLTypeID = 4,
  kTBArrayTypeID = 5,
  kTBDictionaryTypeID = 6
};

struct TBObject {
  explicit TBObject(CFTypeID type) : typeID(type) {}
  virtual ~TBObject() = default;
  TBObject(const TBObject&) = delete;
  TBObject& operator=(const TBObject&) = delete;

  // Called only with an object of the same type.
  virtual bool Equals(const TBObject& other) const = 0;

  const CFTypeID typeID;
  std::atomic<CFIndex> retainCount{1};
  bool immortal = false;
};

struct TBString final : TBObject {
  TBString(std::string utf8Text, QString unicodeText)
      : TBObject(kTBStringTypeID), utf8(std::move(utf8Text)), text(std::move(unicodeText)) {}
  bool Equals(const TBObject& other) const override;

  const std::string utf8;  // always valid UTF-8
  const QString text;      // the same text in UTF-16
};

struct TBNumber final : TBObject {
  TBNumber(CFNumberType storedType, SInt64 integerValue, Float64 floatValue)
      : TBObject(kTBNumberTypeID), type(storedType), integer(integerValue), real(floatValue) {}
  bool Equals(const TBObject& other) const override;
  bool IsFloat() const { return type == kCFNumberFloat32Type || type == kCFNumberFloat64Type; }

  const CFNumberType type;  // kCFNumberSInt32Type, SInt64Type, Float32Type or Float64Type
  const SInt64 integer;     // the value of an integer number
  const Float64 real;       // the value of a float number
};

struct TBData final : TBObject {
  explicit TBData(std::vector<UInt8> contents) : TBObject(kTBDataTypeID), bytes(std::move(contents)) {}
  bool Equals(const TBObject& other) const override;

  const std::vector<UInt8> bytes;
};

struct TBURL final : TBObject {
  TBURL(std::string absolutePath, bool directory)
      : TBObject(kTBURLTypeID), path(std::move(absolutePath)), isDirectory(directory) {}
  bool Equals(const TBObject& other) const override;

  const std::string path;  // absolute, without a trailing slash (except the root "/")
  const bool isDirectory;
};

// An object held by a collection: retained while held.
struct TBHeld {
  explicit TBHeld(CFTypeRef held);
  TBHeld(const TBHeld& other);
  TBHeld& operator=(const TBHeld&) = delete;
  ~TBHeld();
  CFTypeRef object;
};

struct TBArray final : TBObject {
  TBArray() : TBObject(kTBArrayTypeID) {}
  bool Equals(const TBObject& other) const override;

  std::vector<TBHeld> values;
};

struct TBDictionary final : TBObject {
  TBDictionary() : TBObject(kTBDictionaryTypeID) {}
  bool Equals(const TBObject& other) const override;

  // The value held under key (a string), null when there is none.
  const TBHeld* Find(CFTypeRef key) const;
  // Holds value under key, in place of the value held before.
  void Set(CFTypeRef key, CFTypeRef value);

  // Key (a string) and value, in the order they were added; read them, add through Set.
  std::vector<std::pair<TBHeld, TBHeld>> entries;

 private:
  // Each key's place in entries, by its text: a lookup takes the same time for any size.
  std::unordered_map<std::string_view, size_t> mIndex;
};

// The object as the given type, or null when it is null or of another type.
const TBString* TBAsString(CFTypeRef object);
const TBNumber* TBAsNumber(CFTypeRef object);
const TBData* TBAsData(CFTypeRef object);
const TBURL* TBAsURL(CFTypeRef object);
const TBArray* TBAsArray(CFTypeRef object);
const TBDictionary* TBAsDictionary(CFTypeRef object);

// Conversions for services that hold text as Qt or standard strings. The Create calls return a
// new reference (null for text that is not valid UTF-8); the others give "" for a null string.
// TBStringToUtf8 is public (toolbox/StringUtf8.h).
CFStringRef TBStringCreateWithUtf8(std::string_view utf8);
CFStringRef TBStringCreateWithQString(const QString& text);
QString TBStringToQString(CFStringRef string);

// A file URL for an absolute path (a relative path is taken from the current folder).
CFURLRef TBURLCreateWithPath(std::string_view path, bool isDirectory);
