/*
 * Turns plug-in URIs into pairs of four-character codes. CodesOf hashes one URI and spells each
 * half of the hash in letters and digits; AssignCodes does so for a whole set, keeping the pairs
 * already used in one set of 64-bit keys.
 */
#include "Lv2Identity.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace lv2bridge {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

OSType Printable(uint32_t half) {
  OSType code = 0;
  // A byte of 65 gives 65 % 62 = 3, the character '3'.
  for (int shift = 24; shift >= 0; shift -= 8)
    code = (code << 8) | static_cast<uint8_t>(kAlphabet[((half >> shift) & 0xFF) % 62]);
  return code;
}

uint64_t Key(const CodePair& p) { return (uint64_t(p.subtype) << 32) | p.manufacturer; }

}  // namespace

uint64_t Fnv1a64(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

CodePair CodesOf(const std::string& uri) {
  const uint64_t hash = Fnv1a64(uri);
  return {Printable(static_cast<uint32_t>(hash >> 32)), Printable(static_cast<uint32_t>(hash))};
}

std::vector<CodePair> AssignCodes(const std::vector<std::string>& uris, const std::vector<CodePair>& reserved) {
  std::vector<size_t> order(uris.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorting indices leaves the URIs in place, so each result can be stored at its caller's
  // position.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return uris[a] < uris[b]; });
  std::set<uint64_t> taken;
  for (const CodePair& r : reserved) taken.insert(Key(r));
  std::vector<CodePair> codes(uris.size());
  for (size_t i : order) {
    CodePair c = CodesOf(uris[i]);
    for (unsigned salt = 1; taken.count(Key(c)); ++salt) c = CodesOf(uris[i] + "#" + std::to_string(salt));
    taken.insert(Key(c));
    codes[i] = c;
  }
  return codes;
}

}  // namespace lv2bridge
