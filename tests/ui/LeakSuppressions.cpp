// Read by the leak checker of sanitizer builds: fontconfig, loaded through Qt, keeps a few
// blocks of its configuration until the process ends, and so does D-Bus on a real X display.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus\n"; }
