// Work that must run before the process ends through ExitToShell or TBExitProcess (stop audio,
// close MIDI clients, write preferences). Hooks run newest first, each once.
#pragma once

namespace tb::process {

void AddShutdownHook(void (*hook)());
// Runs the hooks now (ExitToShell does this; normal return from main runs them at exit too).
void RunShutdownHooks();

}  // namespace tb::process
