// The component identity of an LV2 plug-in, derived from its URI alone so that a stored
// identity finds the same plug-in again on any machine.
//
// The 64-bit FNV-1a hash of the URI's bytes is split into its high and low 32 bits; each half
// gives four characters, its bytes from the highest down, each byte taken modulo 62 into
// "0-9A-Za-z". The high half is the subtype, the low half the manufacturer. When two installed
// plug-ins (or a plug-in and a reserved code pair) come out the same, the plug-ins are taken in
// URI order: the first keeps its codes, each later one hashes "<uri>#1", "<uri>#2", ... until its
// codes are free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolbox/CoreTypes.h"

namespace lv2bridge {

struct CodePair {
  OSType subtype;
  OSType manufacturer;
  bool operator==(const CodePair& other) const = default;
};

uint64_t Fnv1a64(const std::string& bytes);
// The codes of one URI, without looking at any other plug-in.
CodePair CodesOf(const std::string& uri);
// The codes of each URI (in the order given), collisions resolved as described above; reserved
// pairs (the toolbox's own components) are never handed out.
std::vector<CodePair> AssignCodes(const std::vector<std::string>& uris, const std::vector<CodePair>& reserved);

}  // namespace lv2bridge
