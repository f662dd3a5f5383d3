// The text of an error code in UTF-8, for the reasons the program shows and writes.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace qln {

// error.message() in UTF-8. On Windows a system error's text is taken from the
// system in UTF-16 (FormatMessageW) and converted, since the standard library
// gives it in the ANSI code page (Windows-1251 on a Russian system); the line
// break the system ends it with is dropped.
std::string errorText(const std::error_code& error);

// A failure whose cause the system told: what() is the program's own text
// ("Windows imaging codec error"), code the system's error, whose errorText
// callers show where the reason matters ("No space left on device").
struct SystemFailure : std::runtime_error {
    SystemFailure(const std::string& text, std::error_code error) : std::runtime_error(text), code(error) {}
    std::error_code code;
};

// Whether the error says the disk, or the user's share of it, is full.
bool isDiskFull(const std::error_code& error);

// The system's text for running out of memory ("Cannot allocate memory").
std::string outOfMemoryText();

// The reason a failure gives: its text, or for running out of memory
// (std::bad_alloc) the system's text for it.
std::string failureText(const std::exception& error);

}  // namespace qln
