// Any bytes handed to the described network's loader either give a network whose maps
// have the shapes its operations make, ending in 5 x 96 x 96, within every limit, holding
// the file's own numbers (written back in its precision, it is the same file byte for
// byte), or raise one of the loader's errors.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "model/graph.h"
#include "model/graph_save.h"

// Loads the input as a network, then walks the operations in order, checking operands, shapes and
// weights while copying each one into a GraphOpRecord. The records are turned back into file bytes
// at the end and compared with the input, so a number read wrongly or a byte dropped shows as a
// difference. Running out of memory or one of the listed errors is a normal end; a failed check
// aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Messages are matched by exact text, so a reworded loader error must be changed here too.
    static const std::set<std::string> loaderErrors = {
        "bad network header", "bad input kind", "bad input size",  "bad weight precision", "bad operation count",
        "network file too large", "short network", "bad operand", "bad convolution",   "network too large",
        "short weights",      "bad weight",     "bad bias",        "bad addition",         "bad concatenation",
        "bad upsampling",     "bad operation",  "bad network output", "extra network bytes"};
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes, std::ios::binary);
    try {
        const qln::Graph graph(in);
        if (graph.ops.empty() || graph.ops.size() > qln::graphMaxOperations) std::abort();
        // shapes[0] belongs to the input and shapes[n + 1] to the result of operation n, hence one
        // more shape than operations.
        if (graph.shapes.size() != graph.ops.size() + 1) std::abort();
        if (graph.shapes.back().channels != 5 || graph.shapes.back().size != 96) std::abort();
        if (graph.weightCount() > qln::graphMaxWeights) std::abort();
        std::vector<qln::GraphOpRecord> records;
        for (size_t n = 0; n < graph.ops.size(); ++n) {
            const qln::GraphOp& op = graph.ops[n];
            qln::GraphOpRecord record{op.kind, op.first, op.second, op.outChannels, op.kernel, op.stride, op.size,
                                      op.relu, {}, {}};
            // An operand is a shape index, at most n: operation 0 can read only the input, and
            // none can read its own result.
            if (op.first < 0 || op.first > static_cast<int32_t>(n)) std::abort();
            if (op.kind == qln::GraphOpKind::conv) {
                const int32_t in = graph.shapes[op.first].channels;
                const qln::GraphShape& out = graph.shapes[n + 1];
                // The size is divided by the stride rounding up: 96 at stride 2 gives 97 / 2 = 48,
                // and 97 gives 98 / 2 = 49.
                if (out.channels != op.outChannels || out.size != (graph.shapes[op.first].size + op.stride - 1) / op.stride)
                    std::abort();
                for (int32_t o = 0; o < op.outChannels; ++o)
                    for (int32_t i = 0; i < in; ++i)
                        for (int32_t ky = 0; ky < op.kernel; ++ky)
                            for (int32_t kx = 0; kx < op.kernel; ++kx) {
                                const size_t at = qln::graphWeightIndex(o, i, ky, kx, in, op.kernel);
                                // Only the array of the file's precision is measured, and before
                                // weightAt uses the index.
                                if (at >= (graph.halfPrecision ? op.halfWeights.size() : op.weights.size())) std::abort();
                                const float w = op.weightAt(at);
                                if (!std::isfinite(w)) std::abort();
                                record.weights.push_back(w);
                            }
                // at() throws std::out_of_range on a short bias array; no handler here takes it,
                // so the fuzzer sees a crash.
                for (int32_t o = 0; o < op.outChannels; ++o) record.bias.push_back(op.bias.at(o));
            } else if (op.kind != qln::GraphOpKind::upsample) {
                if (op.second < 0 || op.second > static_cast<int32_t>(n)) std::abort();
            }
            records.push_back(std::move(record));
        }
        if (qln::graphFileBytes(records, graph.roi, graph.halfPrecision) != bytes) std::abort();
    } catch (const std::bad_alloc&) {
    } catch (const std::runtime_error& error) {
        if (!loaderErrors.count(error.what())) std::abort();
    }
    return 0;
}
