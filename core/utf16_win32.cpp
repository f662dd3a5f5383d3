/*
 * Each conversion calls the system twice, first without a buffer to learn the length, then to fill
 * a string of exactly that size. Lengths are passed explicitly, so the input needs no terminator
 * and embedded nulls are converted like other characters.
 */
#include "core/utf16.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace qln {

namespace {

// The conversion calls count in int; a longer text would be cut without a word.
int countOf(size_t size)
{
    if (size > static_cast<size_t>(INT_MAX)) throw std::length_error("text too long");
    return static_cast<int>(size);
}

}  // namespace

std::wstring utf16FromUtf8(std::string_view text)
{
    // The system call treats a length of 0 as an error, so empty text is answered here.
    if (text.empty()) return {};
    const int size = countOf(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string utf8FromUtf16(std::wstring_view text)
{
    if (text.empty()) return {};
    const int size = countOf(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

}  // namespace qln
