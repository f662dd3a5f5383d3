/*
 * Turns a text stream of rectangles into BoxLine records. Each line is trimmed, then its four
 * numbers are taken off the right end one token at a time, and what is left is the photo, so
 * spaces inside it need no quoting. The first bad line throws, and the records gathered so far are
 * lost with it.
 */
#include "tools/batch/boxes_file.h"

#include <array>
#include <charconv>
#include <stdexcept>
#include <system_error>

namespace qln::batch {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Removes the last whitespace-separated token of text and returns it.
std::string popToken(std::string& text)
{
    size_t end = text.size();
    while (end > 0 && isSpace(text[end - 1])) --end;
    size_t begin = end;
    while (begin > 0 && !isSpace(text[begin - 1])) --begin;
    std::string token = text.substr(begin, end - begin);
    // Whitespace before the token stays in text; the next call skips it. Text without a token
    // gives an empty string.
    text.resize(begin);
    return token;
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::vector<BoxLine> readBoxes(std::istream& in)
{
    std::vector<BoxLine> boxes;
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        const std::string content = trimmed(text);
        if (content.empty() || content[0] == '#') continue;
        if (content.find('\0') != std::string::npos)
            throw std::invalid_argument(std::to_string(number) + ": NUL byte in the line");
        std::string rest = content;
        std::array<int32_t, 4> values{};
        // Backwards from the height: "my cat.jpg 10 20 300 400" fills values[3] with 400 first and
        // values[0] with 10 last, leaving "my cat.jpg ".
        for (int k = 3; k >= 0; --k) {
            const std::string token = popToken(rest);
            const char* end = token.data() + token.size();
            // Parsing must consume the whole token, so "12.5" and "12px" fail, as does a number
            // outside int32_t.
            const auto [ptr, ec] = std::from_chars(token.data(), end, values[k]);
            if (token.empty() || ec != std::errc() || ptr != end)
                throw std::invalid_argument(std::to_string(number) +
                                            ": expected 'PHOTO x y w h' with whole numbers");
        }
        BoxLine box;
        box.line = number;
        box.photo = trimmed(rest);
        if (box.photo.empty())
            throw std::invalid_argument(std::to_string(number) + ": the photo is missing before 'x y w h'");
        box.rect = {values[0], values[1], values[2], values[3]};
        if (box.rect.width <= 0 || box.rect.height <= 0)
            throw std::invalid_argument(std::to_string(number) + ": width and height must be positive");
        boxes.push_back(std::move(box));
    }
    // End of input also stops getline, but only a real stream failure sets badbit.
    if (in.bad()) throw std::invalid_argument("read error");
    return boxes;
}

}  // namespace qln::batch
