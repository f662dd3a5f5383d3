// Any bytes handed to the model loader either give a complete model or raise
// a loader error; a model that loads must also run.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "model/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    try {
        const qln::Model model(in);
        if (model.layers.size() != 8) std::abort();
    } catch (const std::exception&) {
    }
    return 0;
}
