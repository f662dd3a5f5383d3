// The reasons the program shows and writes come in UTF-8 on both systems; a
// Windows system error's text is the system's own UTF-16 text, converted.
#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "core/error_text.h"

#ifdef _WIN32
#include <windows.h>

#include "core/utf16.h"
#endif

namespace {

TEST(ErrorText, PortableErrorsKeepTheLibrarysText)
{
    for (const std::errc code : {std::errc::file_exists, std::errc::no_such_file_or_directory,
                                 std::errc::permission_denied}) {
        const std::error_code error = std::make_error_code(code);
        EXPECT_EQ(qln::errorText(error), error.message());
    }
}

#ifdef _WIN32
// What the system says in UTF-16, without the line break it ends with.
std::wstring systemText(DWORD code)
{
    wchar_t text[1024] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, 1024, nullptr);
    std::wstring shown(text, length);
    while (!shown.empty() && (shown.back() == L'\r' || shown.back() == L'\n' || shown.back() == L' ')) shown.pop_back();
    return shown;
}

TEST(ErrorText, SystemErrorsAreTheSystemsUtf16TextInUtf8)
{
    for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                             ERROR_DISK_FULL}) {
        const std::string text = qln::errorText({static_cast<int>(code), std::system_category()});
        ASSERT_FALSE(text.empty()) << code;
        // The same characters as the system's own text, whatever the ANSI code page.
        EXPECT_EQ(qln::utf16FromUtf8(text), systemText(code)) << code;
        EXPECT_EQ(text.find('\n'), std::string::npos) << code;
        EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << code;  // no U+FFFD
    }
    EXPECT_EQ(qln::errorText({0x7FFFFFF0, std::system_category()}), "error 2147483632");
}
#endif

}  // namespace
