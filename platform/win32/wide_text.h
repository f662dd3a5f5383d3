// The seam's texts are UTF-8; the Win32 calls take UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace qln::win32 {

// Invalid UTF-8 becomes U+FFFD rather than failing: a text always shows.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace qln::win32
