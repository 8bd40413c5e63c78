/*
 * Sets up and inspects the surroundings of a host under test. The constructor gives each test a
 * fresh set of preferences, MIDI sources, components and one audio device; a test may then declare
 * others or store preferences, which has to happen before StartHost if the host is to find them as
 * it starts. The remaining helpers read back what the host did, from preferences, menus, devices
 * and the counters inside the component library. Copied CoreFoundation objects are released before
 * a helper returns, so callers receive plain C++ values.
 */
#include "HostFixture.h"

#include <cstring>

#include "toolbox/StringUtf8.h"

namespace hosttest {

namespace {

// Appends the value with its highest byte first, as MIDI files store their lengths: 6 becomes 00
// 00 00 06.
void Put32(std::string& out, UInt32 v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

}  // namespace

int ComponentCounter(const std::string& folder, const char* symbol) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking for a
  // counter never loads it. The handle still adds a reference, which dlclose below gives back.
  void* library = dlopen((folder + "/korvani-test-components.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return -1;
  auto get = reinterpret_cast<int (*)()>(dlsym(library, symbol));
  // A missing symbol gives -1, the same as a library that is not loaded, so a count of 0 is a real
  // reading.
  int value = get ? get() : -1;
  dlclose(library);
  return value;
}

std::string MakeSMF(int tracks) {
  std::string file = "MThd";
  Put32(file, 6);
  // The length is passed explicitly because the bytes contain zeros, at which a plain C string
  // would end.
  file += std::string("\x00\x01", 2);
  file += static_cast<char>(0);
  // Just the low byte of the count is written, the high one being fixed at 0. The notes, 60 plus
  // the track's index, set a tighter limit: they stay within MIDI's 127 up to 68 tracks.
  file += static_cast<char>(tracks);
  file += std::string("\x00\x60", 2);  // 96 ticks per beat
  for (int t = 0; t < tracks; ++t) {
    std::string events;
    events += std::string("\x00\x90", 2) + static_cast<char>(60 + t) + static_cast<char>(100);
    // The leading 0x60 is a delay of 96 ticks, so at 96 ticks per beat each note lasts one beat.
    // With the note-on and the end-of-track event, every track holds 12 bytes of events.
    events += std::string("\x60\x80", 2) + static_cast<char>(60 + t) + static_cast<char>(0);
    events += std::string("\x00\xFF\x2F\x00", 4);
    file += "MTrk";
    Put32(file, static_cast<UInt32>(events.size()));
    file += events;
  }
  return file;
}

HostTest::HostTest() {
  // The members are initialised before this body runs, so XDG_CONFIG_HOME already names the
  // temporary folder and the reload reads from there.
  TBPreferencesReload();
  TBMIDIReset();
  UseComponents(kComponentsA);
  UseDevices({{"Test Output", {2}, {}, {}}});
}

HostTest::~HostTest() { TBMIDIReset(); }

void HostTest::UseDevices(const std::vector<TestDevice>& devices) {
  mDevices.reset();  // restore first, or the old one's restore would undo the new declaration
  mDevices = std::make_unique<testsupport::TestDevices>(devices);
}

void HostTest::UseComponents(const std::string& path) {
  // The old setting goes first for the same reason as in UseDevices: make_unique builds the new
  // object before the assignment destroys the old one.
  mComponentPath.reset();
  mComponentPath = std::make_unique<testsupport::ScopedEnv>("KORVANI_COMPONENT_PATH", path.c_str());
  TBRescanComponents();
}

// Never deleted: the application object's destructor ends the process.
ProbeHost* HostTest::StartHost(bool withMenus) {
  auto* host = new ProbeHost;
  host->Start({{}, withMenus, false});
  return host;
}

void HostTest::SetPref(const char* key, const char* text) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFStringRef v = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
  CFPreferencesSetAppValue(k, v, kCFPreferencesCurrentApplication);
  // Synchronising puts the value on disk, so it survives a later ReloadPrefs.
  CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
  CFRelease(k);
  CFRelease(v);
}

void HostTest::SetIntPref(const char* key, SInt32 value) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  SetIntegerPref(k, value);
  CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
  CFRelease(k);
}

std::string HostTest::StringPref(const char* key) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFTypeRef value = CFPreferencesCopyAppValue(k, kCFPreferencesCurrentApplication);
  CFRelease(k);
  std::string text;
  // A missing value and one that is not a string both give empty text; HasPref tells a missing key
  // apart.
  if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID())
    text = TBStringToUtf8(static_cast<CFStringRef>(value));
  if (value != nullptr) CFRelease(value);
  return text;
}

bool HostTest::HasPref(const char* key) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFTypeRef value = CFPreferencesCopyAppValue(k, kCFPreferencesCurrentApplication);
  CFRelease(k);
  if (value == nullptr) return false;
  CFRelease(value);
  return true;
}

SInt32 HostTest::IntPref(const char* key, bool* is32Bit) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFTypeRef value = CFPreferencesCopyAppValue(k, kCFPreferencesCurrentApplication);
  CFRelease(k);
  SInt32 result = 0;
  bool ok = false;
  if (value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID()) {
    auto number = static_cast<CFNumberRef>(value);
    // Floating-point numbers are refused, and CFNumberGetValue returns false when the value does
    // not fit in 32 bits. A caller that must tell a stored 0 from a missing or unsuitable value
    // should pass is32Bit.
    ok = !CFNumberIsFloatType(number) && CFNumberGetValue(number, kCFNumberSInt32Type, &result);
  }
  if (value != nullptr) CFRelease(value);
  if (is32Bit) *is32Bit = ok;
  return result;
}

AudioDeviceID HostTest::DeviceNamed(const std::string& name) {
  // The first call gives the size of the list in bytes, which is divided by the size of an id to
  // get the number of devices.
  UInt32 size = 0;
  AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr);
  std::vector<AudioDeviceID> devices(size / sizeof(AudioDeviceID));
  AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, devices.data());
  for (AudioDeviceID device : devices) {
    CFStringRef deviceName = CopyDeviceName(device);
    bool match = deviceName != nullptr && TBStringToUtf8(deviceName) == name;
    if (deviceName != nullptr) CFRelease(deviceName);
    if (match) return device;
  }
  return 0;
}

UInt32 HostTest::DeviceBufferSize(AudioDeviceID device) { return TBTestDeviceBufferSize(device); }

void HostTest::RenderCycle(ProbeHost* host, UInt32 frames) {
  // There is room for 16 floats per frame, 2048 at the default of 128 frames. The rendered samples
  // are thrown away; what counts is that the cycle ran.
  std::vector<float> out(static_cast<size_t>(frames) * 16);
  TBTestDeviceRender(host->Output().GetOutputDevice(), frames, out.data());
}

std::vector<std::string> HostTest::MenuTitles(MenuID id) {
  std::vector<std::string> titles;
  MenuRef menu = GetMenuHandle(id);
  if (menu == nullptr) return titles;
  // Menu items count from 1, so element 0 of the result is item 1. MenuMarks keeps the same shift,
  // and the two lists can be compared position by position.
  for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i) {
    CFStringRef text = nullptr;
    CopyMenuItemTextAsCFString(menu, i, &text);
    titles.push_back(TBStringToUtf8(text));
    if (text != nullptr) CFRelease(text);
  }
  return titles;
}

std::vector<bool> HostTest::MenuMarks(MenuID id) {
  std::vector<bool> marks;
  MenuRef menu = GetMenuHandle(id);
  if (menu == nullptr) return marks;
  for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i) marks.push_back(IsMenuItemChecked(menu, i));
  return marks;
}

MenuItemIndex HostTest::ItemWithCommand(MenuID id, MenuCommand command) {
  MenuRef menu = GetMenuHandle(id);
  if (menu == nullptr) return 0;
  for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i) {
    MenuCommand c = 0;
    // The id is reset to 0 for each item, so a call that sets nothing cannot leave the previous
    // item's id to be matched. The first match wins, and 0, which is no item's number, means none
    // was found.
    GetMenuItemCommandID(menu, i, &c);
    if (c == command) return i;
  }
  return 0;
}

}  // namespace hosttest
