// The text of an error code in UTF-8, for the reasons the program shows and writes.
#pragma once

#include <string>
#include <system_error>

namespace qln {

// error.message() in UTF-8. On Windows a system error's text is taken from the
// system in UTF-16 (FormatMessageW) and converted, since the standard library
// gives it in the ANSI code page (Windows-1251 on a Russian system); the line
// break the system ends it with is dropped.
std::string errorText(const std::error_code& error);

}  // namespace qln
