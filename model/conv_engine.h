// Internal to the engine: the convolution with an explicit choice of instruction set.
// Every path computes each output value in the same order with the same roundings,
// so all of them give identical bits; the choice only changes the speed.
#pragma once

#include <vector>

#include "model/graph.h"
#include "model/model.h"

namespace qln::detail {

enum class ConvPath { scalar, sse2, avx2, avx512 };

// Short lower-case name of a path, for test names and tool output.
const char* convPathName(ConvPath path);

// True when this processor can execute the path (scalar and sse2 always on x86-64).
bool convPathSupported(ConvPath path);

// Every path this processor can execute, slowest first.
std::vector<ConvPath> supportedConvPaths();

// Whether the processor converts halves (F16C), which the AVX2 path uses.
bool processorHasF16c();

// The fastest path a processor with these features can execute: avx512 needs both
// AVX-512 F and VL, avx2 needs AVX2 with F16C (avx2 true only when both are there; every
// processor with AVX2 has F16C), and every x86-64 processor has sse2.
ConvPath fastestConvPathFor(bool avx2, bool avx512f, bool avx512vl);

// The fastest path this processor can execute.
ConvPath fastestConvPath();

// Model::conv computed with the given path; throws std::runtime_error("unsupported convolution path")
// when the processor cannot execute it.
Tensor convWith(ConvPath path, const Tensor& input, const Layer& layer, bool relu);

// True when the model's layers have the shapes of the built-in topology (as every loaded model has).
bool networkFitsVectorRun(const Model& model);

// The coordinate of a rectangle model's input pixel: (2 index + 1) / size - 1, in single
// precision, so x and y run over (-1, 1) at pixel centres.
float pixelCoordinate(int32_t index, int32_t size);

// The network on three planes of imageSize x imageSize (plus the coordinate planes for a
// rectangle model), run by a vector path (not scalar) on a model that fits.
Tensor runNetworkVector(ConvPath path, const Model& model, const std::vector<float>& rgb, int32_t imageSize);

// Model::predictRGB with every convolution computed by the given path.
Tensor predictWith(ConvPath path, const Model& model, std::vector<float> input);

// Graph::predictRGB with every convolution computed by the given path (scalar: the defining loop).
Tensor graphPredictWith(ConvPath path, const Graph& graph, std::vector<float> input);

}  // namespace qln::detail
