/*
 * Converts text between UTF-8 and UTF-16 in two passes: the first call measures, the second fills
 * a string of exactly that size. Empty input gives an empty string, and input longer than INT_MAX
 * throws.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace qln::win32 {

std::wstring widen(std::string_view text)
{
    if (text.empty()) return {};
    if (text.size() > static_cast<size_t>(INT_MAX)) throw std::length_error("text too long");
    const int length = static_cast<int>(text.size());
    // An explicit length means no terminator is counted: the two bytes of U+00E9 need one unit.
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed);
    return wide;
}

std::string narrow(std::wstring_view text)
{
    if (text.empty()) return {};
    if (text.size() > static_cast<size_t>(INT_MAX)) throw std::length_error("text too long");
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string bytes(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), needed, nullptr, nullptr);
    return bytes;
}

}  // namespace qln::win32
