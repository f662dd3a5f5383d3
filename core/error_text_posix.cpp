#include "core/error_text.h"

namespace qln {

std::string errorText(const std::error_code& error) { return error.message(); }

}  // namespace qln
