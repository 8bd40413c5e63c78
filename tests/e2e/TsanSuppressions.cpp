// Qt is not built with ThreadSanitizer: what its own pooled threads do through malloc, new and
// memmove, with their synchronisation inside the uninstrumented libraries, shows as races
// between two Qt threads. Only calls made from within Qt's libraries are ignored.
// JACK runs the clients of one cycle in order, handing over through semaphores inside the
// uninstrumented libjack: the recorder reads the program's port buffer after the program
// wrote it, which ThreadSanitizer cannot see.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "race:CaptureProcess\n";
}

// The application object lives until the process ends, as in the program, and with it the
// threads of its JACK client: they are never joined, by design.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0"; }
