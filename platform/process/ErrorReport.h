// Telling the user of an error from inside the toolbox, without building counted strings.
#pragma once

#include <string>

namespace tb::process {

// One line "korvani: <message> <explanation>" on standard error, and a modal dialog when a
// real display is there and KORVANI_NO_DIALOGS is unset.
void ReportError(const std::string& message, const std::string& explanation);

}  // namespace tb::process
