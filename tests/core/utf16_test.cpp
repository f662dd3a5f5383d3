// The UTF-8 texts of the program at the Win32 calls (Windows only).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf16.h"

namespace {

TEST(Utf16, TextsBothWays)
{
    struct Case {
        const char* name;
        std::string utf8;
        std::wstring utf16;
    };
    // The embedded zero case passes explicit lengths, since a plain literal would end at the zero.
    // The four-byte character needs two UTF-16 units, a surrogate pair, so it is built from their
    // values.
    const std::vector<Case> cases = {
        {"empty", "", L""},
        {"ASCII", "tooth-FDI-11.png", L"tooth-FDI-11.png"},
        {"Cyrillic", "\xD0\x9F\xD0\xB0\xD1\x86\xD0\xB8\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B", L"\u041F\u0430\u0446\u0438\u0435\u043D\u0442\u044B"},
        {"outside the basic plane", "\xF0\x9F\xA6\xB7", std::wstring{wchar_t(0xD83E), wchar_t(0xDDB7)}},
        {"embedded zero", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qln::utf16FromUtf8(c.utf8), c.utf16) << c.name;
        EXPECT_EQ(qln::utf8FromUtf16(c.utf16), c.utf8) << c.name;
    }
}

TEST(Utf16, BrokenInputBecomesReplacementCharacters)
{
    // The literal is split because a hex escape takes every hex digit after it, and b is one.
    EXPECT_EQ(qln::utf16FromUtf8("a\xFF" "b"), L"a\uFFFDb");
    EXPECT_EQ(qln::utf16FromUtf8("\xD0"), L"\uFFFD");  // cut inside a character
    // 0xD800 is half of a surrogate pair with no partner; EF BF BD is U+FFFD in UTF-8.
    EXPECT_EQ(qln::utf8FromUtf16(std::wstring{L'a', wchar_t(0xD800), L'b'}), "a\xEF\xBF\xBD" "b");
}

}  // namespace
