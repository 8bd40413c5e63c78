// The interface file's "dataBrowser" control kind:
//   {"kind": "dataBrowser", "id": {"signature": "lstv", "id": 1}, "bounds": [...],
//    "settings": {"view": "list", "columns": [{"property": "file", "title": "File", "width": 320}]}}
// "view" may be left out (list is the only view); each column needs a four-character property
// ID, unique in the browser; the title defaults to empty and the width (pixels) to 120.
#include <set>

#include "databrowser/DataBrowserBehaviour.h"
#include "ui/NibControlKinds.h"

namespace tb::databrowser {
namespace {

// Packs the characters with the first one in the highest byte: "file" gives 0x66696C65. The length
// is counted in bytes, and only printable ASCII, space to tilde, is taken. On false, out may be
// partly written.
bool ParseFourCharCode(const nlohmann::json& value, OSType& out) {
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  if (text.size() != 4) return false;
  out = 0;
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
    out = (out << 8) | c;
  }
  return true;
}

// Writes only the fields the entry states, so column must arrive holding its defaults. The first
// problem ends the parsing, and error names the column counted from 1: index 0 reads "column 1: ".
bool ParseColumn(const nlohmann::json& entry, size_t index, DataBrowserColumn& column, std::string& error) {
  const std::string where = "column " + std::to_string(index + 1) + ": ";
  if (!entry.is_object()) {
    error = where + "must be an object with \"property\", \"title\" and \"width\"";
    return false;
  }
  // Unknown keys are refused before the values are read, so a misspelt "widht" is reported instead
  // of quietly leaving the width at 120.
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    if (it.key() != "property" && it.key() != "title" && it.key() != "width") {
      error = where + "unknown key \"" + it.key() + "\" (known: property, title, width)";
      return false;
    }
  }
  if (!entry.contains("property") || !ParseFourCharCode(entry["property"], column.property)) {
    error = where + "\"property\" must be a four-character code such as \"file\"";
    return false;
  }
  if (entry.contains("title")) {
    if (!entry["title"].is_string()) {
      error = where + "\"title\" must be a string";
      return false;
    }
    column.title = QString::fromStdString(entry["title"].get<std::string>());
  }
  if (entry.contains("width")) {
    const nlohmann::json& width = entry["width"];
    // The range is tested as long long, before a conversion to int could turn a huge number into
    // one that looks valid. 320.0 is refused too, because the JSON library holds it as a
    // floating-point number.
    if (!width.is_number_integer() || width.get<long long>() < 1 || width.get<long long>() > 10000) {
      error = where + "\"width\" must be a whole number of pixels from 1 to 10000";
      return false;
    }
    column.width = width.get<int>();
  }
  return true;
}

// Checks all the settings before creating anything, so bad input leaves no half-made control
// behind. Each null return comes with error set.
ControlRef MakeDataBrowser(WindowRef window, const Rect& bounds, const nlohmann::json& given, std::string& error) {
  // The reader hands over the entry's "settings" object (or, from older readers, the whole entry).
  const nlohmann::json& settings = given.is_object() && given.contains("settings") ? given["settings"] : given;
  if (!settings.is_object()) {
    error = "the data browser's settings must be an object with \"columns\"";
    return nullptr;
  }
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    const std::string& key = it.key();
    // "kind", "id" and "bounds" pass because settings may be the whole entry; the message names
    // just the keys that belong to the settings.
    if (key != "kind" && key != "id" && key != "bounds" && key != "view" && key != "columns") {
      error = "unknown data browser setting \"" + key + "\" (known: view, columns)";
      return nullptr;
    }
  }
  if (settings.contains("view") && settings["view"] != "list") {
    error = "\"view\" must be \"list\": the data browser has only the list view";
    return nullptr;
  }
  if (!settings.contains("columns") || !settings["columns"].is_array() || settings["columns"].empty()) {
    error = "a data browser needs \"columns\": a list of at least one column";
    return nullptr;
  }
  std::vector<DataBrowserColumn> columns;
  std::set<DataBrowserPropertyID> properties;
  const nlohmann::json& list = settings["columns"];
  for (size_t i = 0; i < list.size(); ++i) {
    DataBrowserColumn column;
    if (!ParseColumn(list[i], i, column, error)) return nullptr;
    // Callbacks tell columns apart by property ID, and ColumnOf returns the first match, so a
    // second column with the same ID could not be addressed. The message can read the property as
    // a string because ParseColumn has already accepted it.
    if (!properties.insert(column.property).second) {
      error = "column " + std::to_string(i + 1) + ": property \"" + list[i]["property"].get<std::string>() +
              "\" is already used by another column";
      return nullptr;
    }
    columns.push_back(std::move(column));
  }
  ControlRef control = NewDataBrowserControl(window, bounds, std::move(columns));
  if (control == nullptr) error = "the data browser could not be created";
  return control;
}

// Its constructor runs during static initialisation, which ties the kind name to MakeDataBrowser
// without a call from this code.
const tb::ui::NibControlKindRegistration kRegistration("dataBrowser", MakeDataBrowser);

}  // namespace
}  // namespace tb::databrowser
