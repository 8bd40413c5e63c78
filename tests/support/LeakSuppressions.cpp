// Read by the leak checker of sanitizer builds, linked into every suite: fontconfig, loaded
// through Qt, keeps a few blocks of its configuration until the process ends, and on an X
// display D-Bus does too. Nothing of ours is passed over.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus\n"; }
