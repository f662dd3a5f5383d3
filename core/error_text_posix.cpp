/*
 * Takes error texts straight from the standard library, except that std::bad_alloc gets the
 * not_enough_memory wording instead of its what().
 */
#include "core/error_text.h"

#include <new>

#include <cerrno>

namespace qln {

std::string errorText(const std::error_code& error) { return error.message(); }

bool isDiskFull(const std::error_code& error)
{
    // std::errc has no name for EDQUOT, so its code is built from the errno value.
    return error == std::errc::no_space_on_device || error == std::error_code(EDQUOT, std::generic_category());
}

std::string outOfMemoryText() { return errorText(std::make_error_code(std::errc::not_enough_memory)); }

std::string failureText(const std::exception& error)
{
    return dynamic_cast<const std::bad_alloc*>(&error) != nullptr ? outOfMemoryText() : std::string(error.what());
}

}  // namespace qln
