// Read by the leak checker of sanitizer builds: fontconfig, loaded through Qt, keeps a few
// blocks of its configuration until the process ends, and on an X display D-Bus does too.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1\n"; }
