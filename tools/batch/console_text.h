// Text written to a console piece by piece: a write may end inside a UTF-8
// sequence, whose rest comes with the next write.
#pragma once

#include <cstddef>
#include <string_view>

namespace qln::batch {

// The length of the longest prefix of bytes that does not end inside a UTF-8
// sequence: the bytes after it wait for the rest of their character. Bytes that
// can never complete a sequence count as whole (they show as U+FFFD).
size_t completeUtf8Length(std::string_view bytes);

}  // namespace qln::batch
