// Where the program's own files are: beside the running executable, under the prefix it was
// installed into (the folder above its bin/), so that an install anywhere finds them. The build
// tree has the same layout for the files it holds (bin/, share/korvani/, share/icons/).
#pragma once

#include <string>

namespace tb::process {

// The running executable's file and folder, empty when /proc/self/exe cannot be read.
std::string ExecutablePath();
std::string ExecutableFolder();
// <prefix>/<relative> for the executable's prefix, normalised (no "..") so that it compares
// equal to the same folder named plainly; empty when the executable's folder is unknown.
std::string InstalledPath(const std::string& relative);

}  // namespace tb::process
