// The interface file reader: JSON syntax first, then every entry against what it may hold.
#include "ui/NibReader.h"

#include <QKeySequence>
#include <QString>
#include <functional>
#include <limits>
#include <set>
#include <utility>

#include "ui/NibControlKinds.h"

namespace tb::ui {
namespace {

using nlohmann::json;

// Turns interface file text into a NibModel, or into one error message that says where the fault
// is. ReadNib parses the JSON while DuplicateFinder watches for repeated names, then hands each
// menu bar and window to ReadMenuBar and ReadWindow, which descend into items and controls. The
// readers carry the path of the entry they are at, and Fail throws it with the reason as a
// NibError. ReadNib catches that at the top, so the first fault ends the reading and no partly
// filled model is returned.
struct NibError {
  std::string path;
  std::string what;
};

// The window's own list is level 1, so lists at level 16 are accepted and one at level 17 is
// refused. This also bounds the recursion here and in BuildControls.
constexpr int kMaxNesting = 16;

// Maps each built-in kind to the settings it may hold. The names must match the branches in
// CheckBuiltinSettings and MakeBuiltin: a kind added here alone would pass the reader with its
// values unchecked and then fail when the window is built.
const std::map<std::string, std::set<std::string>>& BuiltinKinds() {
  static const std::map<std::string, std::set<std::string>> kinds = {
      {"staticText", {"text", "fontSize", "bold", "justify"}},
      {"slider", {"value", "minimum", "maximum", "orientation", "ticks", "liveTracking"}},
      {"knob", {"value", "minimum", "maximum"}},
      {"pushButton", {"title", "command", "default"}},
      {"checkBox", {"title", "value", "autoToggle"}},
      {"popupButton", {"title", "items", "value"}},
      {"groupBox", {"title", "primary"}},
      {"userPane", {}},
  };
  return kinds;
}

// Escapes a name as JSON Pointer does, so that a slash inside a name is not taken for a step in
// the path: "a/b~c" becomes "a~1b~0c". Working through it once by character keeps a "~" that was
// just added from being escaped again.
std::string Escape(const std::string& key) {
  std::string escaped;
  for (char c : key) {
    if (c == '~')
      escaped += "~0";
    else if (c == '/')
      escaped += "~1";
    else
      escaped += c;
  }
  return escaped;
}

std::string Child(const std::string& path, const std::string& key) { return path + "/" + Escape(key); }
std::string Child(const std::string& path, std::size_t index) { return path + "/" + std::to_string(index); }

// The wording is made to follow "found " in a message. The parser stores non-negative whole
// numbers as unsigned and negative ones as signed, hence two cases with one text.
const char* TypeName(const json& value) {
  switch (value.type()) {
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "a list";
    case json::value_t::string:
      return "a text";
    case json::value_t::boolean:
      return "true or false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "a whole number";
    case json::value_t::number_float:
      return "a number with a fraction";
    case json::value_t::null:
      return "null";
    default:
      return "something else";
  }
}

// Marked noreturn so that callers can use an iterator right after a failed test, and so that a
// function with a result, such as Command, can end in this call.
[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw NibError{path, what}; }

void ExpectObject(const json& value, const std::string& path, const char* what) {
  if (!value.is_object()) Fail(path, std::string("expected ") + what + " (an object), found " + TypeName(value));
}

// Refuses names outside the given set, so a misspelt optional entry is reported and not silently
// replaced by its default. The settings of registered kinds do not pass through here.
void AllowOnly(const json& object, const std::string& path, const std::set<std::string>& keys) {
  for (const auto& [key, value] : object.items()) {
    (void)value;
    // "comment" is accepted with a value of any type, which gives authors a place for notes in
    // JSON.
    if (key == "comment" || keys.count(key) > 0) continue;
    std::string known;
    for (const auto& k : keys) known += k + ", ";
    Fail(Child(path, key), "unknown entry \"" + key + "\" (this place may hold: " + known + "comment)");
  }
}

// The fallback stands in for a missing entry alone. An entry that is present with another type,
// null included, is an error even when it is optional.
std::string String(const json& object, const std::string& path, const char* key, bool required,
                   const std::string& fallback = {}) {
  auto found = object.find(key);
  if (found == object.end()) {
    if (required) Fail(path, std::string("missing \"") + key + "\" (a text)");
    return fallback;
  }
  if (!found->is_string()) Fail(Child(path, key), std::string("expected a text, found ") + TypeName(*found));
  return found->get<std::string>();
}

bool Bool(const json& object, const std::string& path, const char* key, bool fallback) {
  auto found = object.find(key);
  if (found == object.end()) return fallback;
  if (!found->is_boolean()) Fail(Child(path, key), std::string("expected true or false, found ") + TypeName(*found));
  return found->get<bool>();
}

// Accepts values the parser stored as whole numbers; 1.0 and 1e2 are stored as fractions and
// refused. Both limits are inclusive, and callers choose them so that the narrowing cast they make
// afterwards cannot lose anything.
long long Integer(const json& value, const std::string& path, long long minimum, long long maximum) {
  if (!value.is_number_integer())
    Fail(path, "expected a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum) +
                   ", found " + TypeName(value));
  long long number = 0;
  if (value.is_number_unsigned()) {
    // Tested while still unsigned: converted directly, 18446744073709551615 would turn into -1 and
    // could pass a range that includes negative numbers.
    auto unsignedValue = value.get<unsigned long long>();
    if (unsignedValue > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      Fail(path, "the number is too large (at most " + std::to_string(maximum) + ")");
    number = static_cast<long long>(unsignedValue);
  } else {
    number = value.get<long long>();
  }
  if (number < minimum || number > maximum)
    Fail(path, "the number " + std::to_string(number) + " is out of range (" + std::to_string(minimum) + " to " +
                   std::to_string(maximum) + ")");
  return number;
}

// The fallback is returned without a range check, so it may lie outside the limits to mean that
// nothing was given: "fontSize" allows 1 to 144 but falls back to 0.
long long Integer(const json& object, const std::string& path, const char* key, long long minimum, long long maximum,
                  long long fallback) {
  auto found = object.find(key);
  if (found == object.end()) return fallback;
  return Integer(*found, Child(path, key), minimum, maximum);
}

OSType FourCharCode(const json& value, const std::string& path) {
  if (!value.is_string())
    Fail(path, std::string("expected a four-character code such as \"quit\", found ") + TypeName(value));
  const std::string code = value.get<std::string>();
  // The size is in bytes, not characters. "éab" has four bytes in UTF-8 and gets past this line,
  // but its first byte, 0xC3, is refused in the loop below.
  if (code.size() != 4) Fail(path, "a four-character code has exactly four characters: \"" + code + "\"");
  OSType result = 0;
  for (unsigned char c : code) {
    if (c < 0x20 || c > 0x7E) Fail(path, "a four-character code holds printable ASCII characters only");
    // The first character ends up in the highest byte: "quit" gives 0x71756974. CommandOf packs
    // texts in the same way when it reads a button's command again.
    result = (result << 8) | c;
  }
  return result;
}

// A text is taken as a four-character code and a number as the full unsigned 32-bit range, 0 to
// 4294967295.
MenuCommand Command(const json& value, const std::string& path) {
  if (value.is_string()) return FourCharCode(value, path);
  if (value.is_number_integer()) return static_cast<MenuCommand>(Integer(value, path, 0, 0xFFFFFFFFLL));
  Fail(path,
       std::string("expected a command: a four-character code such as \"quit\" or a number, found ") + TypeName(value));
}

// Portable text is parsed the same way whatever the user's language. The count must be 1, so
// "Ctrl+K, Ctrl+C", a sequence of two key presses, is refused; the count is also tested before
// sequence[0] is used.
void CheckShortcut(const std::string& text, const std::string& path) {
  const QKeySequence sequence = QKeySequence::fromString(QString::fromStdString(text), QKeySequence::PortableText);
  bool valid =
      !text.empty() && sequence.count() == 1 && sequence[0].key() != Qt::Key_unknown && sequence[0].key() != Qt::Key(0);
  if (!valid) Fail(path, "\"" + text + "\" is not a keyboard shortcut (write it as \"Ctrl+Q\" or \"Ctrl+Shift+.\")");
}

NibMenuItem ReadItem(const json& entry, const std::string& path) {
  ExpectObject(entry, path, "a menu item");
  AllowOnly(entry, path, {"title", "command", "checked", "enabled", "shortcut", "separator"});
  NibMenuItem item;
  item.separator = Bool(entry, path, "separator", false);
  if (item.separator) {
    // A separator is held to a narrower set: {"separator": true, "title": "x"} passes the first
    // check and fails here, while "separator": false leaves an ordinary item.
    AllowOnly(entry, path, {"separator"});
    return item;
  }
  item.title = String(entry, path, "title", true);
  if (auto found = entry.find("command"); found != entry.end()) item.command = Command(*found, Child(path, "command"));
  item.checked = Bool(entry, path, "checked", false);
  item.enabled = Bool(entry, path, "enabled", true);
  item.shortcut = String(entry, path, "shortcut", false);
  // String returns an empty text both for a missing shortcut and for an empty one. Asking whether
  // the entry exists lets a missing one through and has "" refused.
  if (entry.contains("shortcut")) CheckShortcut(item.shortcut, Child(path, "shortcut"));
  return item;
}

// "menus" is required, though its list may be empty; a menu without "items" is kept as an empty
// menu.
NibMenuBar ReadMenuBar(const json& entry, const std::string& path) {
  ExpectObject(entry, path, "a menu bar");
  AllowOnly(entry, path, {"menus"});
  NibMenuBar bar;
  auto menus = entry.find("menus");
  if (menus == entry.end()) Fail(path, "missing \"menus\" (a list of menus)");
  const std::string menusPath = Child(path, "menus");
  if (!menus->is_array()) Fail(menusPath, std::string("expected a list of menus, found ") + TypeName(*menus));
  // Lives for one call, so menu IDs must be unique within a bar but two bars may use the same
  // ones.
  std::set<long long> ids;
  for (std::size_t i = 0; i < menus->size(); ++i) {
    const json& menuEntry = (*menus)[i];
    const std::string menuPath = Child(menusPath, i);
    ExpectObject(menuEntry, menuPath, "a menu");
    AllowOnly(menuEntry, menuPath, {"id", "title", "items"});
    NibMenu menu;
    auto id = menuEntry.find("id");
    if (id == menuEntry.end()) Fail(menuPath, "missing \"id\" (the menu ID, a whole number)");
    // The limits are those of a signed 16-bit number.
    menu.id = static_cast<MenuID>(Integer(*id, Child(menuPath, "id"), -32768, 32767));
    if (!ids.insert(menu.id).second)
      Fail(Child(menuPath, "id"), "menu ID " + std::to_string(menu.id) + " is used twice in this menu bar");
    menu.title = String(menuEntry, menuPath, "title", true);
    if (auto items = menuEntry.find("items"); items != menuEntry.end()) {
      const std::string itemsPath = Child(menuPath, "items");
      if (!items->is_array()) Fail(itemsPath, std::string("expected a list of items, found ") + TypeName(*items));
      for (std::size_t j = 0; j < items->size(); ++j) menu.items.push_back(ReadItem((*items)[j], Child(itemsPath, j)));
    }
    bar.menus.push_back(std::move(menu));
  }
  return bar;
}

// The order in the file is that of Rect's fields, top and left before bottom and right: [10, 20,
// 30, 120] is 20 high and 100 wide. Equal edges are accepted and give an empty rectangle.
Rect Bounds(const json& entry, const std::string& path) {
  auto found = entry.find("bounds");
  if (found == entry.end()) Fail(path, "missing \"bounds\" ([top, left, bottom, right] in the content area)");
  const std::string boundsPath = Child(path, "bounds");
  if (!found->is_array() || found->size() != 4)
    Fail(boundsPath, "expected four whole numbers [top, left, bottom, right]");
  SInt16 edge[4];
  for (std::size_t i = 0; i < 4; ++i)
    edge[i] = static_cast<SInt16>(Integer((*found)[i], Child(boundsPath, i), -32768, 32767));
  if (edge[2] < edge[0]) Fail(boundsPath, "the bottom edge lies above the top edge");
  if (edge[3] < edge[1]) Fail(boundsPath, "the right edge lies left of the left edge");
  return Rect{edge[0], edge[1], edge[2], edge[3]};
}

// Checks values and keeps none of them; MakeBuiltin reads the same entries again later. Ranges and
// defaults here must therefore stay in step with what it reads. The caller has already refused
// unknown names.
void CheckBuiltinSettings(const std::string& kind, const json& entry, const std::string& path) {
  // Defaults take part in the comparison. With "minimum": 200 and no maximum, the default maximum
  // of 100 lies below it and the file is refused; with "minimum": 10 and no value, the value is
  // taken as 10 and passes.
  auto range = [&](long long low, long long high) {
    long long minimum = Integer(entry, path, "minimum", low, high, 0);
    long long maximum = Integer(entry, path, "maximum", low, high, 100);
    long long value = Integer(entry, path, "value", low, high, minimum);
    if (maximum < minimum) Fail(Child(path, "maximum"), "the maximum is below the minimum");
    if (value < minimum || value > maximum) Fail(Child(path, "value"), "the value lies outside minimum and maximum");
  };
  // The whole SInt32 range is allowed, as that is the type the values are read into when the
  // control is built.
  constexpr long long kLow = std::numeric_limits<SInt32>::min(), kHigh = std::numeric_limits<SInt32>::max();
  if (kind == "staticText") {
    String(entry, path, "text", false);
    Integer(entry, path, "fontSize", 1, 144, 0);
    Bool(entry, path, "bold", false);
    std::string justify = String(entry, path, "justify", false, "left");
    if (justify != "left" && justify != "center" && justify != "right")
      Fail(Child(path, "justify"), "expected \"left\", \"center\" or \"right\"");
  } else if (kind == "slider") {
    range(kLow, kHigh);
    std::string orientation = String(entry, path, "orientation", false, "horizontal");
    if (orientation != "horizontal" && orientation != "vertical")
      Fail(Child(path, "orientation"), "expected \"horizontal\" or \"vertical\"");
    Integer(entry, path, "ticks", 0, 1000, 0);
    Bool(entry, path, "liveTracking", true);
  } else if (kind == "knob") {
    range(kLow, kHigh);
  } else if (kind == "pushButton") {
    String(entry, path, "title", false);
    if (auto found = entry.find("command"); found != entry.end()) Command(*found, Child(path, "command"));
    Bool(entry, path, "default", false);
  } else if (kind == "checkBox") {
    String(entry, path, "title", false);
    Integer(entry, path, "value", 0, 1, 0);
    Bool(entry, path, "autoToggle", true);
  } else if (kind == "popupButton") {
    String(entry, path, "title", false);
    auto items = entry.find("items");
    std::size_t count = 0;
    if (items != entry.end()) {
      if (!items->is_array()) Fail(Child(path, "items"), "expected a list of item texts");
      for (std::size_t i = 0; i < items->size(); ++i)
        if (!(*items)[i].is_string())
          Fail(Child(Child(path, "items"), i), "expected an item text (\"-\" for a separator)");
      // Separators count as items: in ["A", "-", "B"] the value for "B" is 3.
      count = items->size();
    }
    // Values count from 1, so three items allow 1 to 3 with 1 as the default. With no items, 0 is
    // the one value accepted.
    Integer(entry, path, "value", count > 0 ? 1 : 0, static_cast<long long>(count), count > 0 ? 1 : 0);
  } else if (kind == "groupBox") {
    String(entry, path, "title", false);
    Bool(entry, path, "primary", true);
  }
}

// Appends the controls of one list to out in file order, which is also the order they are built
// in. The ids set is shared by all levels of a window, so a control inside a group cannot repeat
// the ID of one outside it.
void ReadControls(const json& owner, const std::string& ownerPath, std::vector<NibControl>& out,
                  std::set<std::pair<OSType, SInt32>>& ids, int depth) {
  auto controls = owner.find("controls");
  if (controls == owner.end()) return;
  const std::string listPath = Child(ownerPath, "controls");
  if (!controls->is_array()) Fail(listPath, std::string("expected a list of controls, found ") + TypeName(*controls));
  if (depth > kMaxNesting)
    Fail(listPath, "controls are nested too deeply (at most " + std::to_string(kMaxNesting) + " levels)");
  for (std::size_t i = 0; i < controls->size(); ++i) {
    const json& entry = (*controls)[i];
    const std::string path = Child(listPath, i);
    ExpectObject(entry, path, "a control");
    NibControl control;
    control.path = path;
    control.kind = String(entry, path, "kind", true);
    // Just these two kinds may hold "controls"; on another kind, registered ones included, the
    // entry is reported as unknown.
    const bool container = control.kind == "groupBox" || control.kind == "userPane";
    if (container)
      AllowOnly(entry, path, {"kind", "id", "bounds", "settings", "controls"});
    else
      AllowOnly(entry, path, {"kind", "id", "bounds", "settings"});
    // A default json value is null, and value() throws on null, so missing settings become an
    // empty object before anything reads them.
    control.settings = json::object();
    if (auto settings = entry.find("settings"); settings != entry.end()) {
      ExpectObject(*settings, Child(path, "settings"), "the control's settings");
      control.settings = *settings;
    }
    const auto& builtin = BuiltinKinds();
    auto known = builtin.find(control.kind);
    if (known != builtin.end()) {
      const std::string settingsPath = Child(path, "settings");
      AllowOnly(control.settings, settingsPath, known->second);
      CheckBuiltinSettings(control.kind, control.settings, settingsPath);
    } else if (FindNibControlKind(control.kind) == nullptr) {
      std::string names;
      for (const auto& kind : builtin) names += (names.empty() ? "" : ", ") + kind.first;
      Fail(Child(path, "kind"), "unknown control kind \"" + control.kind + "\" (known: " + names +
                                    ", and kinds "
                                    "that services add, such as dataBrowser)");
    }
    if (auto id = entry.find("id"); id != entry.end()) {
      const std::string idPath = Child(path, "id");
      ExpectObject(*id, idPath, "a control ID {\"signature\": \"abcd\", \"id\": 1}");
      AllowOnly(*id, idPath, {"signature", "id"});
      auto signature = id->find("signature");
      if (signature == id->end()) Fail(idPath, "missing \"signature\" (a four-character code)");
      control.id.signature = FourCharCode(*signature, Child(idPath, "signature"));
      auto number = id->find("id");
      if (number == id->end()) Fail(idPath, "missing \"id\" (a whole number)");
      control.id.id = static_cast<SInt32>(Integer(*number, Child(idPath, "id"), std::numeric_limits<SInt32>::min(),
                                                  std::numeric_limits<SInt32>::max()));
      control.hasID = true;
      // Signature and number are compared together, so the same number under two signatures is not
      // a duplicate.
      if (!ids.insert({control.id.signature, control.id.id}).second)
        Fail(idPath, "this control ID is used twice in the window");
    }
    control.bounds = Bounds(entry, path);
    // Children are read into the local control before it is moved into out, so the growth of out
    // cannot disturb the list being filled.
    if (container) ReadControls(entry, path, control.children, ids, depth + 1);
    out.push_back(std::move(control));
  }
}

NibWindow ReadWindow(const json& entry, const std::string& path) {
  ExpectObject(entry, path, "a window");
  AllowOnly(entry, path, {"title", "size", "closeBox", "resizable", "menuBar", "controls"});
  NibWindow window;
  window.path = path;
  window.title = String(entry, path, "title", true);
  auto size = entry.find("size");
  if (size == entry.end()) Fail(path, "missing \"size\" ([width, height] of the content area)");
  const std::string sizePath = Child(path, "size");
  // The count is tested before the elements are used, so the two index accesses below stay inside
  // the list.
  if (!size->is_array() || size->size() != 2) Fail(sizePath, "expected two whole numbers [width, height]");
  window.width = static_cast<int>(Integer((*size)[0], Child(sizePath, 0), 1, 32767));
  window.height = static_cast<int>(Integer((*size)[1], Child(sizePath, 1), 1, 32767));
  window.closeBox = Bool(entry, path, "closeBox", true);
  window.resizable = Bool(entry, path, "resizable", false);
  window.menuBar = Bool(entry, path, "menuBar", false);
  // A new set for each window: control IDs must be unique inside it, and another window may use
  // them again.
  std::set<std::pair<OSType, SInt32>> ids;
  ReadControls(entry, path, window.controls, ids, 1);
  return window;
}

// Turns a byte offset into a line and column, both counted from 1, for the parse error message. An
// offset past the end gives the place just after the last character.
std::pair<std::size_t, std::size_t> LineAndColumn(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

// Notes the first name given twice in one object: the JSON reader would silently keep the last.
class DuplicateFinder {
 public:
  // Called by the JSON parser for each event, it keeps one frame per open object or list, which
  // together give the current place. Returning true tells the parser to keep the value.
  bool operator()(int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        mFrames.push_back(Frame{true});
        break;
      case json::parse_event_t::array_start:
        mFrames.push_back(Frame{false});
        break;
      case json::parse_event_t::key: {
        Frame& top = mFrames.back();
        top.key = parsed.get<std::string>();
        // The path is taken at once, because the frames it is built from change with the next
        // event. Later duplicates do not replace the first.
        if (!top.keys.insert(top.key).second && mDuplicate.empty()) mDuplicate = Path();
        break;
      }
      case json::parse_event_t::value:
        Advance();
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // The closed frame is removed before Advance, so that the step counts in the list around
        // it and not in the one that just ended.
        mFrames.pop_back();
        Advance();
        break;
    }
    return true;
  }
  const std::string& duplicate() const { return mDuplicate; }

 private:
  // For an object, key is the name being read and keys holds those seen so far; for a list, index
  // is the position of the current element.
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::string key;
    std::size_t index = 0;
  };
  // Called after each finished value. Objects are skipped because their place is given by the key,
  // and a value at the top level has no frame around it.
  void Advance() {
    if (!mFrames.empty() && !mFrames.back().object) ++mFrames.back().index;
  }
  // Joins the frames from the outside in. When the second control of window "main" repeats "kind",
  // the first control has already moved the index to 1, and the result is
  // "/windows/main/controls/1/kind".
  std::string Path() const {
    std::string path;
    for (const Frame& frame : mFrames) path = frame.object ? Child(path, frame.key) : Child(path, frame.index);
    return path;
  }
  std::vector<Frame> mFrames;
  std::string mDuplicate;
};

}  // namespace

bool IsBuiltinNibControlKind(const std::string& kind) { return BuiltinKinds().count(kind) > 0; }

// Returns the model and leaves error alone, or returns null with error set to a single message
// that starts with fileName. Syntax comes first, then repeated names, then the contents.
std::unique_ptr<NibModel> ReadNib(std::string_view text, const std::string& fileName, std::string& error) {
  json document;
  DuplicateFinder duplicates;
  try {
    // The parser takes its callback as a std::function, which would copy the finder; the reference
    // wrapper makes the result land in the object read below.
    document = json::parse(text.begin(), text.end(), std::ref(duplicates));
  } catch (const json::parse_error& parseError) {
    // The library counts the byte it stopped at from 1; the place shown is that character.
    auto [line, column] = LineAndColumn(text, parseError.byte > 0 ? parseError.byte - 1 : 0);
    std::string what = parseError.what();
    // The library's text opens with its own code and position, which are already in the message.
    // What follows "column 5: " is kept, and the whole text is used if that pattern is not found.
    auto columnAt = what.find("column ");
    auto colon = columnAt == std::string::npos ? std::string::npos : what.find(": ", columnAt);
    if (colon != std::string::npos) what = what.substr(colon + 2);
    error = fileName + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what;
    return nullptr;
  } catch (const json::exception& otherError) {
    // A number too large for a double (4e444) and the like: refused, never thrown on.
    std::string what = otherError.what();
    // Cuts off the library's bracketed error code and keeps the sentence after it.
    const size_t end = what.find("] ");
    error = fileName + ": " + (end == std::string::npos ? what : what.substr(end + 2));
    return nullptr;
  }
  // Tested before the contents are read, since by now the document holds one value per name and
  // the repetition can no longer be seen in it. It also means the named entries stored below
  // cannot overwrite each other.
  if (!duplicates.duplicate().empty()) {
    error = fileName + ": at " + duplicates.duplicate() + ": this name is given twice in the same place";
    return nullptr;
  }
  auto model = std::make_unique<NibModel>();
  model->file = fileName;
  try {
    ExpectObject(document, "", "the interface file");
    AllowOnly(document, "", {"menuBars", "windows"});
    // Both sections are optional, so a file holding just {} gives an empty model, and looking up a
    // name in it fails later.
    if (auto bars = document.find("menuBars"); bars != document.end()) {
      ExpectObject(*bars, "/menuBars", "named menu bars");
      for (const auto& [name, entry] : bars->items())
        model->menuBars[name] = ReadMenuBar(entry, Child("/menuBars", name));
    }
    if (auto windows = document.find("windows"); windows != document.end()) {
      ExpectObject(*windows, "/windows", "named windows");
      for (const auto& [name, entry] : windows->items())
        model->windows[name] = ReadWindow(entry, Child("/windows", name));
    }
  } catch (const NibError& nibError) {
    // An empty path stands for the whole document and is shown as "/" so that the message still
    // names a place.
    error = fileName + ": at " + (nibError.path.empty() ? std::string("/") : nibError.path) + ": " + nibError.what;
    return nullptr;
  }
  return model;
}

}  // namespace tb::ui
