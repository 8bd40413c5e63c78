// Turning the host's failures into sentences for the user.
#pragma once

#include <exception>
#include <string>

#include "toolbox/CoreTypes.h"

// A four-character code as its characters, "aumu", with a byte that is not printable ASCII
// shown escaped ("\x00") so that it never cuts a message short or reaches the terminal raw.
std::string FourCharCodeText(UInt32 code);

// "a description of the status (status -43)", for the end of a sentence.
std::string DescribeStatus(OSStatus status);
// What went wrong, for the end of a sentence: a thrown status, a HostError (a missing
// instrument), a standard exception, or anything else.
std::string DescribeException(const std::exception_ptr& error);
// The sentence for a missing instrument, naming it and the folders searched.
std::string MissingInstrumentSentence();
// One line on standard error and, where a display is there, a dialog.
void ReportError(const std::string& sentence, const std::string& explanation = std::string());
// Reports "<doing> failed: <what>." for the exception now being handled.
void ReportCurrentException(const std::string& doing);
