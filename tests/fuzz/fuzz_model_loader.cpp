// Any bytes handed to the model loader either give a model of exactly the
// built-in shapes, holding the file's own numbers (written back, it is the
// same file byte for byte), or raise one of the loader's errors.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "model/model.h"
#include "model/model_save.h"

// Feeds the input to the model constructor and accepts two outcomes: a model that passes the
// checks, or an exception it knows. A loaded model is compared with the shape table layer by
// layer, then saved again, and the result must equal the input. Running out of memory counts as a
// normal end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::set<std::string> loaderErrors = {"bad model header", "bad model dimensions", "short model",
                                                       "bad layer",        "short weights",        "bad weight",
                                                       "bad bias",         "extra model bytes"};
    // Each row holds input channels, output channels, kernel and stride, in the order the loop
    // compares them.
    static const int32_t shapes[8][4] = {{3, 12, 3, 2},  {12, 20, 3, 2}, {20, 32, 3, 2}, {32, 40, 3, 2},
                                         {72, 28, 3, 1}, {48, 20, 3, 1}, {32, 16, 3, 1}, {16, 5, 1, 1}};
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes, std::ios::binary);
    try {
        const qln::Model model(in);
        if (model.layers.size() != 8) std::abort();
        // The size test comes first so that memcmp does not read past an input shorter than eight
        // bytes.
        if (model.roi != (size >= 8 && std::memcmp(data, "QLNROI02", 8) == 0)) std::abort();
        for (size_t i = 0; i < 8; ++i) {
            const qln::Layer& layer = model.layers[i];
            // Only the first layer depends on the model kind: it takes 5 channels for a roi model,
            // 3 otherwise.
            const int32_t in = i == 0 && model.roi ? 5 : shapes[i][0];
            if (layer.inChannels != in || layer.outChannels != shapes[i][1] || layer.kernel != shapes[i][2] ||
                layer.stride != shapes[i][3])
                std::abort();
            // One weight per input channel, output channel and kernel cell: the first row needs 3
            // * 12 * 3 * 3 = 324, or 540 with 5 inputs.
            if (layer.weights.size() != static_cast<size_t>(in) * shapes[i][1] * shapes[i][2] * shapes[i][2] ||
                layer.bias.size() != static_cast<size_t>(shapes[i][1]))
                std::abort();
            for (const float w : layer.weights)
                if (!std::isfinite(w)) std::abort();
            for (const float b : layer.bias)
                if (!std::isfinite(b)) std::abort();
        }
        std::ostringstream out(std::ios::binary);
        qln::saveModel(out, model.layers, model.roi);
        if (out.str() != bytes) std::abort();
    } catch (const std::bad_alloc&) {
    } catch (const std::runtime_error& error) {
        // The text must match exactly, so a reworded loader message has to be changed in the set
        // above too.
        if (!loaderErrors.count(error.what())) std::abort();
    }
    return 0;
}
