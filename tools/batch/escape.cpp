/*
 * Turns arbitrary bytes into text for JSON, HTML and URL paths. The JSON and HTML forms share one
 * walk, escaped, which asks utf8SequenceLength what starts at each position and passes ASCII
 * characters and stray bytes to two callbacks; the formats differ only in those. The URL form
 * works byte by byte and takes no notice of UTF-8. No state is kept between calls.
 */
#include "tools/batch/escape.h"

#include <cstdint>
#include <cstdio>

namespace qln::batch {
namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// Encodes at most three bytes, enough for code points up to U+FFFF; the callers here go no higher
// than U+FFFD.
void appendUtf8(std::string& out, uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

void appendJsonUnit(std::string& out, unsigned unit)
{
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", unit);
    out += text;
}

}  // namespace

// The caller must keep at below bytes.size(), since the lead byte is read unchecked. For E2 82 AC
// the lead gives length 3 and the bits 2, and the two continuation bytes extend them to 0x82 and
// then 0x20AC, which passes the range checks.
size_t utf8SequenceLength(std::string_view bytes, size_t at)
{
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t codePoint = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(at + k) & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. E0 80 80 decodes to
    // 0, below 0x800, and is refused as overlong.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10FFFF) return 0;
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
    return length;
}

namespace {

// Walks the name: valid multi-byte UTF-8 is copied, each byte that is not part
// of valid UTF-8 goes to invalid, each ASCII character to ascii.
template <class Invalid, class Ascii>
std::string escaped(std::string_view bytes, Invalid invalid, Ascii ascii)
{
    std::string out;
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = utf8SequenceLength(bytes, at);
        if (length == 0) {
            // Advances by a single byte, so a sequence cut short, such as E2 82 before a letter,
            // gives two invalid bytes and the letter is still read normally.
            invalid(out, static_cast<uint8_t>(bytes[at++]));
        } else if (length > 1) {
            out.append(bytes.substr(at, length));
            at += length;
        } else {
            ascii(out, bytes[at++]);
        }
    }
    return out;
}

}  // namespace

std::string jsonString(std::string_view bytes)
{
    const auto invalid = [](std::string& out, uint8_t byte) { appendJsonUnit(out, 0xDC00u | byte); };
    const auto ascii = [](std::string& out, char c) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) appendJsonUnit(out, static_cast<uint8_t>(c));
            else out += c;
        }
    };
    std::string literal(1, '"');
    literal += escaped(bytes, invalid, ascii);
    literal += '"';
    return literal;
}

std::string htmlText(std::string_view bytes)
{
    const auto invalid = [](std::string& out, uint8_t) { appendUtf8(out, 0xFFFD); };
    const auto ascii = [](std::string& out, char c) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // The symbols are laid out in the order of the control codes, so a tab (9) becomes
            // U+2409. DEL falls outside that row and has its own symbol.
            if (static_cast<uint8_t>(c) < 0x20) appendUtf8(out, 0x2400u + static_cast<uint8_t>(c));
            else if (c == 0x7F) appendUtf8(out, 0x2421);
            else out += c;
        }
    };
    return escaped(bytes, invalid, ascii);
}

std::string urlPath(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<uint8_t>(c);
        // '%' is not in the list and becomes %25, so a name that already contains "%20" is not
        // decoded into a space.
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                           u == '.' || u == '_' || u == '~' || u == '/';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hexDigits[u >> 4];
            out += hexDigits[u & 0x0F];
        }
    }
    return out;
}

}  // namespace qln::batch
