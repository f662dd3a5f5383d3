// Writing weights in the model file format (tests, tools and the trainer's
// exports all produce files the loader reads back).
#pragma once

#include <ostream>
#include <vector>

#include "model/model.h"

namespace qln {

// Magic ("QLNROI02" when roi, else "QLNCNN01"), input size 192, the layer
// count, then each layer's shape, weights and biases, all little-endian.
// Writes exactly what it is given; the loader decides what is valid.
void saveModel(std::ostream& out, const std::vector<Layer>& layers, bool roi);

}  // namespace qln
