// Interface files: found on the search path, read and checked once, and turned into menus and
// windows by name.
#include <QAction>
#include <QPushButton>
#include <QShortcut>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/CoreObjects.h"
#include "events/EventTarget.h"
#include "process/InstalledFiles.h"
#include "toolbox/Nib.h"
#include "ui/ControlImpl.h"
#include "ui/MenuImpl.h"
#include "ui/NibControlKinds.h"
#include "ui/NibReader.h"
#include "ui/WindowImpl.h"
#include "toolbox/TerminalText.h"

// Loads a named interface file into a checked model, then makes menu bars and windows from that
// model on request. CreateNibReference must come first: it searches the folders, reads the text
// and has ReadNib validate it, so the building code can read settings without reporting type
// errors of its own. CreateWindowFromNib walks the window's control tree through BuildControls,
// which uses MakeBuiltin for the built-in kinds and a registered factory for others. The factory
// table is process-wide and guarded by a mutex. Failures come back as status codes, with details
// of unreadable or faulty files on stderr.
struct TBNib {
  std::unique_ptr<tb::ui::NibModel> model;
};

namespace tb::ui {
namespace {

using nlohmann::json;

// The table is created on first use, so a static initialiser in another source file can register a
// kind whatever order the files are initialised in. Callers hold KindsMutex() while they touch it.
std::map<std::string, NibControlFactory>& Kinds() {
  static std::map<std::string, NibControlFactory> kinds;
  return kinds;
}

// Created on first use for the same reason as the table it guards.
std::mutex& KindsMutex() {
  static std::mutex mutex;
  return mutex;
}

// In bytes, 16777216 in all; CreateNibReference stops reading once the text is longer than this.
constexpr std::size_t kMaxNibSize = 16 * 1024 * 1024;

// Return and Enter press the window's default button, wherever the keyboard focus is in it (a
// plain window has no dialog to do it); it is drawn as the default one.
void MakeDefaultButton(QPushButton* button) {
  button->setDefault(true);
  // Qt has separate codes for the main Return key and the keypad Enter key, so each gets its own
  // shortcut. The button is the parent and deletes both with itself.
  for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(QKeySequence(key), button);
    // Window context makes the key work while another widget of the same window has the focus.
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] {
      if (button->isEnabled() && button->isVisible()) button->click();
    });
  }
}

// The override first, then the program's own install (or build tree) and the executable's
// folder, then the system's.
std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("KORVANI_NIB_PATH")) {
    std::stringstream list(path);
    std::string folder;
    // An empty entry, as in "/a::/b", is dropped; joined with "/" and the file name it would point
    // into the root folder.
    while (std::getline(list, folder, ':'))
      if (!folder.empty()) folders.push_back(folder);
  }
  const std::string own = tb::process::InstalledPath("share/korvani");
  // An empty result is left out for the same reason as an empty entry in the list above.
  if (!own.empty()) folders.push_back(own);
  const std::string beside = tb::process::ExecutableFolder();
  if (!beside.empty()) folders.push_back(beside);
  folders.push_back("/usr/local/share/korvani");
  folders.push_back("/usr/share/korvani");
  return folders;
}

// stat follows symbolic links, so a link to a regular file counts, while a folder that happens to
// bear the name is passed over and the search goes on.
bool IsFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The caller owns the returned string and must release it. A missing key and a value of another
// type both give the fallback.
CFStringRef Str(const json& entry, const char* key, const char* fallback = "") {
  auto found = entry.find(key);
  std::string text = found != entry.end() && found->is_string() ? found->get<std::string>() : fallback;
  return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

// Does no range check of its own: the reader has already held the built-in settings to limits that
// fit SInt32.
SInt32 Int(const json& entry, const char* key, SInt32 fallback) {
  auto found = entry.find(key);
  return found != entry.end() && found->is_number_integer() ? found->get<SInt32>() : fallback;
}

bool Flag(const json& entry, const char* key, bool fallback) {
  auto found = entry.find(key);
  return found != entry.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

// Packs the characters with the first one in the highest byte: "quit" becomes 0x71756974. The
// reader has limited texts to four ASCII characters, so nothing is shifted out of the 32 bits.
MenuCommand CommandOf(const json& value) {
  if (value.is_number_integer()) return value.get<MenuCommand>();
  MenuCommand code = 0;
  for (unsigned char c : value.get<std::string>()) code = (code << 8) | c;
  return code;
}

// Builds one built-in control; the file was checked, so the settings have the right types.
ControlRef MakeBuiltin(WindowRef window, const NibControl& nib) {
  const json& s = nib.settings;
  const Rect& r = nib.bounds;
  // The status codes of the create calls are not looked at; a control that is still null at the
  // end is how BuildControls learns of a failure.
  ControlRef control = nullptr;
  CFStringRef text = nullptr;
  auto release = [&] {
    if (text != nullptr) CFRelease(text);
  };
  if (nib.kind == "staticText") {
    text = Str(s, "text");
    ControlFontStyleRec style{};
    // A flag is set just for the settings the file names, so the others are not marked as chosen
    // in the style record.
    if (s.contains("fontSize")) {
      style.flags |= kControlUseSizeMask;
      style.size = static_cast<SInt16>(Int(s, "fontSize", 0));
    }
    if (s.contains("bold")) {
      style.flags |= kControlUseFaceMask;
      // An explicit false still sets the face flag, with a plain style, which is different from
      // leaving the entry out.
      style.style = Flag(s, "bold", false) ? bold : 0;
    }
    if (s.contains("justify")) {
      style.flags |= kControlUseJustMask;
      std::string justify = s["justify"].get<std::string>();
      style.just = justify == "center" ? teCenter : justify == "right" ? teFlushRight : teFlushLeft;
    }
    CreateStaticTextControl(window, &r, text, &style, &control);
  } else if (nib.kind == "slider" || nib.kind == "knob") {
    // These defaults have to agree with those in CheckBuiltinSettings, which tested the range
    // using them. With just "minimum": 20 in the file, both sides arrive at maximum 100 and value
    // 20.
    SInt32 minimum = Int(s, "minimum", 0), maximum = Int(s, "maximum", 100);
    SInt32 value = Int(s, "value", minimum);
    if (nib.kind == "knob") {
      CreateKnobControl(window, &r, value, minimum, maximum, &control);
    } else {
      // value() throws on a wrong type instead of using the default, so this line depends on the
      // reader's check that the entry is a text.
      const bool vertical = s.value("orientation", std::string("horizontal")) == "vertical";
      CreateSliderControl(window, &r, value, minimum, maximum,
                          vertical ? kControlSliderVertical : kControlSliderHorizontal,
                          static_cast<UInt16>(Int(s, "ticks", 0)), Flag(s, "liveTracking", true), nullptr, &control);
    }
  } else if (nib.kind == "pushButton") {
    text = Str(s, "title");
    CreatePushButtonControl(window, &r, text, &control);
    if (control != nullptr && s.contains("command")) {
      const MenuCommand command = CommandOf(s["command"]);
      auto* button = static_cast<QPushButton*>(control->widget);
      // The command is captured by value, so a click needs nothing from the nib model. The target
      // is read from the control at the time of the click, not when the window is built.
      TrackConnection(control, QObject::connect(button, &QPushButton::clicked, button, [control, command] {
                        tb::events::SendCommand(control->target, command, nullptr, 0);
                      }));
    }
    if (control != nullptr && Flag(s, "default", false)) MakeDefaultButton(static_cast<QPushButton*>(control->widget));
  } else if (nib.kind == "checkBox") {
    text = Str(s, "title");
    CreateCheckBoxControl(window, &r, text, Int(s, "value", 0), Flag(s, "autoToggle", true), &control);
  } else if (nib.kind == "popupButton") {
    text = Str(s, "title");
    MenuRef menu = nullptr;
    CreateNewMenu(0, 0, &menu);
    if (auto items = s.find("items"); items != s.end()) {
      for (const auto& item : *items) {
        TBMenuItem entry;
        const std::string label = item.get<std::string>();
        entry.separator = label == "-";
        entry.text = QString::fromStdString(label);
        AppendItem(menu, entry);
      }
    }
    CreatePopupButtonControl(window, &r, text, menu, &control);
    DisposeMenu(menu);  // the pop-up button holds its own reference
    if (control != nullptr) SetControl32BitValue(control, Int(s, "value", 1));
  } else if (nib.kind == "groupBox") {
    text = Str(s, "title");
    CreateGroupBoxControl(window, &r, text, Flag(s, "primary", true), &control);
  } else if (nib.kind == "userPane") {
    CreateUserPaneControl(window, &r, 0, &control);
  }
  release();
  return control;
}

// Builds the list in file order and each control before its children, since a child needs its
// parent to be embedded in. It stops at the first failure with false and a message giving file and
// place; what was made up to then stays in the window, and the caller disposes of that.
bool BuildControls(WindowRef window, ControlRef container, const std::vector<NibControl>& controls,
                   const std::string& file, std::string& error) {
  for (const NibControl& nib : controls) {
    ControlRef control = nullptr;
    std::string problem;
    // Built-in kinds are tried first, so a factory registered under a name such as "slider" is not
    // consulted.
    if (IsBuiltinNibControlKind(nib.kind)) {
      control = MakeBuiltin(window, nib);
      if (control == nullptr) problem = "the control could not be made";
    } else if (const NibControlFactory* factory = FindNibControlKind(nib.kind)) {
      // The reader does not check what is inside the settings of a registered kind, so a factory
      // may meet a wrong type and throw. The exception becomes an error text here and does not
      // travel out through the C entry points.
      try {
        control = (*factory)(window, nib.bounds, nib.settings, problem);
      } catch (const std::exception& exception) {
        problem = exception.what();
      }
      if (control == nullptr && problem.empty()) problem = "the control could not be made";
    } else {
      problem = "unknown control kind \"" + nib.kind + "\"";
    }
    if (control == nullptr) {
      error = file + ": at " + nib.path + ": " + problem;
      return false;
    }
    if (nib.hasID) SetControlID(control, &nib.id);
    // Top-level controls are passed with the window's root as container and skip the embedding
    // step.
    if (container != window->root) EmbedControl(control, container);
    // The recursion depth is bounded because the reader refuses files nested deeper than
    // kMaxNesting.
    if (!BuildControls(window, control, nib.children, file, error)) return false;
  }
  return true;
}

}  // namespace

void RegisterNibControlKind(const char* kind, NibControlFactory factory) {
  std::lock_guard<std::mutex> lock(KindsMutex());
  Kinds()[kind] = std::move(factory);
}

// The lock is released on return, but a std::map does not move its entries, so the pointer stays
// valid when other kinds are added later.
const NibControlFactory* FindNibControlKind(const std::string& kind) {
  std::lock_guard<std::mutex> lock(KindsMutex());
  auto found = Kinds().find(kind);
  return found == Kinds().end() ? nullptr : &found->second;
}

}  // namespace tb::ui

using namespace tb::ui;

extern "C" {

OSStatus CreateNibReference(CFStringRef nibName, IBNibRef* outNibRef) {
  if (nibName == nullptr || outNibRef == nullptr) return paramErr;
  *outNibRef = nullptr;
  const std::string name = TBStringToUtf8(nibName);
  // A nib is named, not given as a path: nothing outside the search folders can be read.
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return paramErr;
  const std::string fileName = name + ".nib.json";
  std::string path;
  // The first folder holding the file wins. If that file cannot be opened the call fails with
  // permErr and does not try the later folders.
  for (const std::string& folder : SearchFolders()) {
    if (IsFile(folder + "/" + fileName)) {
      path = folder + "/" + fileName;
      break;
    }
  }
  if (path.empty()) return fnfErr;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "korvani: %s: cannot be read\n", TBTerminalText(path).c_str());
    return permErr;
  }
  std::string text;
  char buffer[65536];
  // The last block is usually short, which makes read() fail although bytes arrived; gcount()
  // keeps those. A 70000-byte file gives 65536 bytes, then 4464 with a failed read, then 0, which
  // ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Tested after each block, so the text can exceed the limit by at most one buffer before
    // reading stops.
    if (text.size() > kMaxNibSize) {
      std::fprintf(stderr, "korvani: %s: the file is larger than an interface file can be\n",
                   TBTerminalText(path).c_str());
      return paramErr;
    }
  }
  std::string error;
  auto model = ReadNib(text, path, error);
  if (!model) {
    std::fprintf(stderr, "korvani: %s\n", TBTerminalText(error).c_str());
    return paramErr;
  }
  *outNibRef = new TBNib{std::move(model)};
  return noErr;
}

// Deletes the model along with the reference; a null reference is allowed and does nothing.
void DisposeNibReference(IBNibRef nib) { delete nib; }

// Makes new menus from the model on each call. The name is looked up before anything is created,
// so an unknown name leaves the application's menus as they were.
OSStatus SetMenuBarFromNib(IBNibRef nib, CFStringRef name) {
  if (nib == nullptr || name == nullptr) return paramErr;
  auto found = nib->model->menuBars.find(TBStringToUtf8(name));
  if (found == nib->model->menuBars.end()) return kIBCarbonRuntimeCantFindObject;
  std::vector<MenuRef> menus;
  for (const NibMenu& nibMenu : found->second.menus) {
    MenuRef menu = NewMenu(nibMenu.id, QString::fromStdString(nibMenu.title));
    for (const NibMenuItem& nibItem : nibMenu.items) {
      TBMenuItem item;
      item.text = QString::fromStdString(nibItem.title);
      item.command = nibItem.command;
      item.checked = nibItem.checked;
      item.enabled = nibItem.enabled;
      item.separator = nibItem.separator;
      item.shortcut = QString::fromStdString(nibItem.shortcut);
      AppendItem(menu, item);
    }
    menus.push_back(menu);
  }
  SetApplicationMenus(std::move(menus));
  return noErr;
}

// On any failure after the argument check *outWindow stays null, and a window whose controls could
// not all be built is disposed of, so the caller gets a complete window or none.
OSStatus CreateWindowFromNib(IBNibRef nib, CFStringRef name, WindowRef* outWindow) {
  if (nib == nullptr || name == nullptr || outWindow == nullptr) return paramErr;
  *outWindow = nullptr;
  auto found = nib->model->windows.find(TBStringToUtf8(name));
  if (found == nib->model->windows.end()) return kIBCarbonRuntimeCantFindObject;
  const NibWindow& nibWindow = found->second;
  WindowRef window = NewWindow(nibWindow.title.c_str(), nibWindow.width, nibWindow.height, nibWindow.closeBox,
                               nibWindow.resizable, nibWindow.menuBar);
  std::string error;
  if (!BuildControls(window, window->root, nibWindow.controls, nib->model->file, error)) {
    std::fprintf(stderr, "korvani: %s\n", TBTerminalText(error).c_str());
    DisposeWindow(window);
    return paramErr;
  }
  *outWindow = window;
  return noErr;
}

}  // extern "C"
