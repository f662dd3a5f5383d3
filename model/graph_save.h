// Writing networks in the described format (tests, tools and benchmarks produce files
// that the loader reads back).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/graph.h"

namespace qln {

// One operation as the file carries it: weights in the fixed format's order
// ((o x inChannels + i) x kernel + ky) x kernel + kx, outChannels biases.
struct GraphOpRecord {
    GraphOpKind kind = GraphOpKind::conv;
    int32_t first = 0;
    int32_t second = 0;
    int32_t outChannels = 0;
    int32_t kernel = 0;
    int32_t stride = 0;
    int32_t size = 0;
    bool relu = false;
    std::vector<float> weights;
    std::vector<float> bias;
};

// The file: magic, input kind (1 when roi), input size 192, precision (16 when half: each
// value rounded to the nearest half, ties to even), the operation count and the
// operations. Writes exactly what it is given; the loader decides what is valid.
std::string graphFileBytes(const std::vector<GraphOpRecord>& ops, bool roi, bool half);

// The nearest IEEE 754 half of a float (ties to even; overflow to infinity).
uint16_t floatToHalf(float value);

}  // namespace qln
