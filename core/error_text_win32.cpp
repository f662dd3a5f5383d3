/*
 * Fetches a system error's wording from Windows as UTF-16 and hands it back as UTF-8, while codes
 * of other categories keep the standard library's message. The disk-full test splits on the
 * category too, and the out-of-memory text is made by errorText.
 */
#include "core/error_text.h"

#include <new>

#include <windows.h>

#include "core/utf16.h"

namespace qln {

std::string errorText(const std::error_code& error)
{
    // An errno value of the generic category, looked up as a system number, would fetch an
    // unrelated text.
    if (error.category() != std::system_category()) return error.message();
    wchar_t* text = nullptr;
    // The system allocates this buffer, so every way out below must LocalFree it; inserts stay
    // unexpanded because no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || !text) {
        if (text) LocalFree(text);
        return "error " + std::to_string(error.value());
    }
    std::wstring_view shown(text, length);
    while (!shown.empty() && (shown.back() == L'\r' || shown.back() == L'\n' || shown.back() == L' '))
        shown.remove_suffix(1);
    std::string result;
    try {
        result = utf8FromUtf16(shown);
    } catch (...) {
        LocalFree(text);
        throw;
    }
    LocalFree(text);
    return result;
}

bool isDiskFull(const std::error_code& error)
{
    constexpr int diskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED
    if (error.category() == std::system_category())
        return error.value() == ERROR_DISK_FULL || error.value() == ERROR_HANDLE_DISK_FULL ||
               error.value() == diskQuotaExceeded;
    return error == std::errc::no_space_on_device;
}

std::string outOfMemoryText() { return errorText(std::error_code(ERROR_NOT_ENOUGH_MEMORY, std::system_category())); }

std::string failureText(const std::exception& error)
{
    return dynamic_cast<const std::bad_alloc*>(&error) != nullptr ? outOfMemoryText() : std::string(error.what());
}

}  // namespace qln
