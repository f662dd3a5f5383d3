// Text written to a console in pieces: a piece that ends inside a character
// keeps that character's bytes back for the next piece, so that every
// character reaches the console whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/batch/console_text.h"

namespace {

using qln::batch::completeUtf8Length;

TEST(ConsoleText, APieceEndingInsideACharacterKeepsItsBytesBack)
{
    struct Case {
        std::string bytes;
        size_t whole;
    };
    const std::vector<Case> cases{
        {"", 0},
        {"photo.jpg", 9},
        {"\xD0\xB0", 2},                  // а
        {"\xD0", 0},                      // its first byte only
        {"x\xD0", 1},
        {"\xE2\x82\xAC", 3},              // €
        {"ab\xE2\x82", 2},
        {"\xF0\x9F\x98\x80", 4},          // an emoji, four bytes
        {"\xF0\x9F\x98", 0},
        {"\xD0\xB0\xF0", 2},
        {"\x80\x80\x80\x80", 4},          // stray continuation bytes never complete
        {"\xFF", 1},                      // nor does a byte that starts nothing
    };
    for (const Case& c : cases) EXPECT_EQ(completeUtf8Length(c.bytes), c.whole) << c.bytes.size();
}

TEST(ConsoleText, EverySplitOfATextGivesItBackWhole)
{
    const std::string text = "C:\\Пациенты\\Иванов И.И\\снимок 1.jpg: ok, 12 €, \xF0\x9F\x98\x80\n";
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        std::string pending = text.substr(0, cut);
        std::string shown;
        size_t whole = completeUtf8Length(pending);
        shown += pending.substr(0, whole);
        pending.erase(0, whole);
        pending += text.substr(cut);
        whole = completeUtf8Length(pending);
        EXPECT_EQ(whole, pending.size()) << cut;
        shown += pending;
        EXPECT_EQ(shown, text) << cut;
        // What was written first never ends inside a character.
        const size_t first = completeUtf8Length(text.substr(0, cut));
        if (first < text.size()) {
            EXPECT_NE(static_cast<unsigned char>(text[first]) & 0xC0, 0x80) << cut;
        }
    }
}

}  // namespace
