/*
 * Writes the fields in the order in which the Model constructor reads them, as raw values with no
 * padding between them.
 */
#include "model/model_save.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace qln {
namespace {

static_assert(std::endian::native == std::endian::little, "the model format is little-endian");

void putInt(std::ostream& out, int32_t value) { out.write(reinterpret_cast<const char*>(&value), 4); }

void putFloats(std::ostream& out, const std::vector<float>& values)
{
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

}  // namespace

void saveModel(std::ostream& out, const std::vector<Layer>& layers, bool roi)
{
    // Both magics are exactly 8 characters; the terminating zero is not written.
    out.write(roi ? "QLNROI02" : "QLNCNN01", 8);
    putInt(out, 192);
    putInt(out, static_cast<int32_t>(layers.size()));
    for (const Layer& layer : layers) {
        putInt(out, layer.inChannels);
        putInt(out, layer.outChannels);
        putInt(out, layer.kernel);
        putInt(out, layer.stride);
        putFloats(out, layer.weights);
        putFloats(out, layer.bias);
    }
    // After a failed write the stream stays failed and ignores later ones, so this single test
    // covers them all.
    if (!out) throw std::runtime_error("model write failed");
}

}  // namespace qln
