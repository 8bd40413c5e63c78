// The preferences file's format: one JSON object, a key per preference. Strings and numbers
// are JSON strings and numbers (integers written without a point, floats with one); data is
// an object {"data": "<base64>"}. Keys of any other JSON type are kept through a rewrite but
// not offered as values.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "toolbox/CoreFoundation.h"

namespace prefs {

using Document = nlohmann::json;  // always an object

// The document in the text, or nothing with a short reason when the text is damaged.
std::optional<Document> ParseDocument(std::string_view text, std::string* reason);
std::string SerializeDocument(const Document& document);

// The value offered for a key (a new reference), or null for a JSON type that is not offered.
CFTypeRef ValueFromJson(const nlohmann::json& value);
// The JSON form of a string, number or data value; nothing for other objects and for floats
// that JSON cannot hold (infinities, NaN).
std::optional<nlohmann::json> JsonFromValue(CFTypeRef value);
// The integer a key holds, or nothing when it is not an integer that fits.
std::optional<CFIndex> IntegerFromJson(const nlohmann::json& value);

}  // namespace prefs
