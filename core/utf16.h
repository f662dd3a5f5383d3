// UTF-8 texts of the program at the Win32 calls, which take UTF-16 (Windows only).
#pragma once

#include <string>
#include <string_view>

namespace qln {

// Invalid UTF-8 becomes U+FFFD rather than failing: a text always shows. Throws
// std::length_error only for a text longer than the Win32 calls can count.
std::wstring utf16FromUtf8(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string utf8FromUtf16(std::wstring_view text);

}  // namespace qln
