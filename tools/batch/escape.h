// Photo names are arbitrary bytes: quotes, backslashes, control characters and
// byte sequences that are not UTF-8 all occur in real folders. These turn such a
// name into text that a JSON reader, an HTML page or a URL takes as exactly that name.
#pragma once

#include <string>
#include <string_view>

namespace qln::batch {

// A JSON string literal, quotes included. Valid UTF-8 is kept as it is; quote,
// backslash and control characters are escaped; every byte of a sequence that is
// not valid UTF-8 becomes \udcXX (XX the byte), the surrogate escape that
// Python's os.fsencode turns back into the original bytes.
std::string jsonString(std::string_view bytes);

// Text for an HTML element or a quoted attribute value: & < > " ' as character
// references, control characters shown as their visible symbols (U+2400 ...),
// and each byte that is not part of valid UTF-8 shown as U+FFFD.
std::string htmlText(std::string_view bytes);

// A relative URL path: every byte outside the unreserved characters and '/'
// percent-encoded, so that the browser asks the file system for exactly these bytes.
std::string urlPath(std::string_view bytes);

// Length of the valid UTF-8 sequence starting at bytes[at], or 0 when none starts there
// (overlong forms, surrogates and code points above U+10FFFF are not valid).
size_t utf8SequenceLength(std::string_view bytes, size_t at);

}  // namespace qln::batch
