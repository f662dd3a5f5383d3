// Loading a described network: all or nothing, every count checked against the hard
// limits and every shape against the maps it reads before anything is allocated for it.
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "model/graph.h"
#include "model/half_float.h"

namespace qln {
namespace {

// Turns a byte stream into a checked list of operations and the shape of every map they make. The
// Graph constructor reads the header, then one operation at a time: its operands are looked up
// among the shapes known so far, its own shape is worked out, and a convolution's weights are read
// and reordered. Running totals of weights and bytes are tested before each weight read, while the
// limits on live maps and multiply-adds need the finished list and come last. Any refusal throws
// out of the constructor, so no partly read network ever reaches a caller.
constexpr int32_t inputSize = 192;
constexpr int32_t outputChannels = 5;
constexpr int32_t outputSize = 96;

[[noreturn]] void refuse(const char* text) { throw std::runtime_error(text); }

// Reads one little-endian 32-bit integer; a short read is refused with the given text.
int32_t readInt(std::istream& in, const char* shortText)
{
    std::array<unsigned char, 4> b{};
    in.read(reinterpret_cast<char*>(b.data()), 4);
    if (!in) refuse(shortText);
    // Building the value from shifted bytes gives the same number whatever the host's byte order;
    // the copy below then keeps the bit pattern, so negative numbers survive.
    const uint32_t v = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    int32_t value;
    std::memcpy(&value, &v, 4);
    return value;
}

// Bytes left in a seekable stream, or -1 when it cannot tell.
int64_t bytesLeft(std::istream& in)
{
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1)) return -1;
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    if (end == std::istream::pos_type(-1) || !in) {
        // Seeking does nothing while the stream is in a failed state, so the state is cleared
        // before the position is restored.
        in.clear();
        in.seekg(here);
        return -1;
    }
    return static_cast<int64_t>(end - here);
}

// Reads count raw values of the file's precision (2 or 4 bytes each, little-endian) into
// bits; false when any is not finite.
template <class Bits>
bool readValues(std::istream& in, int64_t count, std::vector<Bits>& bits)
{
    std::vector<unsigned char> raw(static_cast<size_t>(count) * sizeof(Bits));
    in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    // Running out of bytes throws here, while a non-finite value returns false so that the caller
    // can say whether a weight or a bias was bad.
    if (!in) refuse("short weights");
    bits.resize(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) {
        uint32_t v = 0;
        for (size_t b = 0; b < sizeof(Bits); ++b) v |= uint32_t{raw[k * sizeof(Bits) + b]} << (8 * b);
        bits[k] = static_cast<Bits>(v);
        // An exponent field of all ones marks an infinity or a NaN in single precision.
        const bool finite = sizeof(Bits) == 2 ? halfIsFinite(static_cast<uint16_t>(v)) : (v & 0x7F800000u) != 0x7F800000u;
        if (!finite) return false;
    }
    return true;
}

// The two overloads let readConvolution widen biases of either precision with one call: 16-bit
// patterns are converted, 32-bit patterns are already floats and are only reinterpreted.
float widened(uint16_t bits) { return halfToFloat(bits); }
float widened(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// The weights in the engine's order (whole blocks, zero past the last channel) and the
// biases of one convolution, read in the file's precision.
template <class Bits>
void readConvolution(std::istream& in, int32_t inChannels, GraphOp& op, std::vector<Bits>& ordered)
{
    const int64_t taps = int64_t{op.kernel} * op.kernel * inChannels;
    std::vector<Bits> plain;
    if (!readValues(in, taps * op.outChannels, plain)) refuse("bad weight");
    std::vector<Bits> bias;
    if (!readValues(in, op.outChannels, bias)) refuse("bad bias");
    // Rounds up to whole blocks of 16: 5 channels take 16 places, 17 take 32.
    const int32_t blocks = (op.outChannels + graphChannelBlock - 1) / graphChannelBlock * graphChannelBlock;
    // A zero bit pattern is 0.0 in both precisions, so the places past the last channel need no
    // further filling.
    ordered.assign(static_cast<size_t>(taps) * blocks, 0);
    // Example with 3 input channels and kernel 3: output channel 17 with i, ky and kx all 0 is
    // read from plain[459] and lands at ordered[433], that is block 1 (27 x 16) plus lane 1.
    for (int32_t o = 0; o < op.outChannels; ++o)
        for (int32_t i = 0; i < inChannels; ++i)
            for (int32_t ky = 0; ky < op.kernel; ++ky)
                for (int32_t kx = 0; kx < op.kernel; ++kx)
                    ordered[graphWeightIndex(o, i, ky, kx, inChannels, op.kernel)] =
                        plain[((static_cast<size_t>(o) * inChannels + i) * op.kernel + ky) * op.kernel + kx];
    op.bias.assign(static_cast<size_t>(blocks), 0.0f);
    for (int32_t o = 0; o < op.outChannels; ++o) op.bias[o] = widened(bias[o]);
}

// The map an operation reads: an earlier one.
const GraphShape& operand(const std::vector<GraphShape>& shapes, int32_t index)
{
    // While operation n is being read, shapes holds maps 0 to n, so an operation can name neither
    // its own result nor a later map. This makes running the list in order valid.
    if (index < 0 || index >= static_cast<int32_t>(shapes.size())) refuse("bad operand");
    return shapes[index];
}

// One map has at most 2048 x 192 x 192 = 75,497,472 values, but sums over many maps need 64 bits.
int64_t values(const GraphShape& shape) { return int64_t{shape.channels} * shape.size * shape.size; }

// The most map values held at once when the operations run in order and each map is
// released after its last reader (the engine's schedule).
int64_t peakLiveValues(const std::vector<GraphOp>& ops, const std::vector<GraphShape>& shapes)
{
    // A map nobody reads is released right after the operation that made it.
    std::vector<int32_t> lastUse(shapes.size(), 0);
    // Map m is made by operation m - 1. The loop below goes forward, so a later reader overwrites
    // an earlier one.
    for (size_t m = 1; m < shapes.size(); ++m) lastUse[m] = static_cast<int32_t>(m - 1);
    for (size_t n = 0; n < ops.size(); ++n) {
        lastUse[ops[n].first] = static_cast<int32_t>(n);
        if (ops[n].kind == GraphOpKind::add || ops[n].kind == GraphOpKind::concat)
            lastUse[ops[n].second] = static_cast<int32_t>(n);
    }
    // No operation has this number, so the network's output is never released.
    lastUse.back() = static_cast<int32_t>(ops.size());
    int64_t live = values(shapes[0]);
    int64_t peak = live;
    for (size_t n = 0; n < ops.size(); ++n) {
        // The new map is added before anything is released, because an operation's sources and
        // result exist together. A 3 x 192 x 192 input and a 16 x 96 x 96 result give 110592 +
        // 147456 = 258048.
        live += values(shapes[n + 1]);
        if (live > peak) peak = live;
        for (size_t m = 0; m <= n + 1; ++m)
            if (lastUse[m] == static_cast<int32_t>(n)) live -= values(shapes[m]);
    }
    return peak;
}

}  // namespace

Graph::Graph(std::istream& in)
{
    char magic[8] = {};
    in.read(magic, 8);
    if (!in || std::memcmp(magic, graphMagic, 8) != 0) refuse("bad network header");
    const int32_t inputKind = readInt(in, "bad network header");
    const int32_t size = readInt(in, "bad network header");
    const int32_t precision = readInt(in, "bad network header");
    const int32_t count = readInt(in, "bad network header");
    if (inputKind != 0 && inputKind != 1) refuse("bad input kind");
    if (size != inputSize) refuse("bad input size");
    if (precision != 16 && precision != 32) refuse("bad weight precision");
    if (count < 1 || count > graphMaxOperations) refuse("bad operation count");
    roi = inputKind == 1;
    halfPrecision = precision == 16;
    // Counted from the first operation, after the 24 header bytes. A stream that cannot tell gives
    // -1, which passes the size test; the weight limit still bounds what is allocated.
    const int64_t available = bytesLeft(in);
    if (available > static_cast<int64_t>(graphMaxFileBytes)) refuse("network file too large");
    const int64_t valueBytes = halfPrecision ? 2 : 4;

    shapes.push_back({roi ? 5 : 3, inputSize});
    ops.reserve(static_cast<size_t>(count));
    int64_t weightsSoFar = 0;
    int64_t bytesSoFar = 0;
    for (int32_t n = 0; n < count; ++n) {
        GraphOp op;
        const int32_t code = readInt(in, "short network");
        GraphShape shape;
        if (code == static_cast<int32_t>(GraphOpKind::conv)) {
            op.kind = GraphOpKind::conv;
            op.first = readInt(in, "short network");
            op.outChannels = readInt(in, "short network");
            op.kernel = readInt(in, "short network");
            op.stride = readInt(in, "short network");
            const int32_t relu = readInt(in, "short network");
            const GraphShape source = operand(shapes, op.first);
            if (op.outChannels < 1 || op.outChannels > graphMaxChannels || (op.kernel != 1 && op.kernel != 3) ||
                (op.stride != 1 && op.stride != 2) || (relu != 0 && relu != 1))
                refuse("bad convolution");
            op.relu = relu == 1;
            // Rounds up for stride 2: 192 becomes 96, and 3 becomes 2.
            shape = {op.outChannels, (source.size + op.stride - 1) / op.stride};
            const int64_t taps = int64_t{op.kernel} * op.kernel * source.channels;
            const int64_t weights = taps * op.outChannels;
            weightsSoFar += weights + op.outChannels;
            bytesSoFar += (weights + op.outChannels) * valueBytes;
            // One 3x3 layer from 2048 to 2048 channels would already need 37,748,736 weights,
            // above the limit of 25,165,824, so this must come before readConvolution allocates.
            if (weightsSoFar > graphMaxWeights) refuse("network too large");
            // Only weights and biases are counted, not the operations' integers, so passing does
            // not prove the file long enough; the reads themselves still check.
            if (available >= 0 && bytesSoFar > available) refuse("short weights");
            // Single-precision weights pass through here as raw bits and are copied unchanged into
            // floats; halves go straight into the operation and leave this empty.
            std::vector<uint32_t> single;
            if (halfPrecision) {
                readConvolution(in, source.channels, op, op.halfWeights);
            } else {
                readConvolution(in, source.channels, op, single);
                op.weights.resize(single.size());
                std::memcpy(op.weights.data(), single.data(), single.size() * sizeof(float));
            }
        } else if (code == static_cast<int32_t>(GraphOpKind::add) || code == static_cast<int32_t>(GraphOpKind::concat)) {
            op.kind = static_cast<GraphOpKind>(code);
            op.first = readInt(in, "short network");
            op.second = readInt(in, "short network");
            const GraphShape a = operand(shapes, op.first);
            const GraphShape b = operand(shapes, op.second);
            if (op.kind == GraphOpKind::add) {
                // Only an addition stores a relu field; reading one for a concatenation would
                // swallow the next operation's code.
                const int32_t relu = readInt(in, "short network");
                if (relu != 0 && relu != 1) refuse("bad addition");
                if (a.channels != b.channels || a.size != b.size) refuse("bad addition");
                op.relu = relu == 1;
                shape = a;
            } else {
                if (a.size != b.size || a.channels + b.channels > graphMaxChannels) refuse("bad concatenation");
                shape = {a.channels + b.channels, a.size};
            }
        } else if (code == static_cast<int32_t>(GraphOpKind::upsample)) {
            op.kind = GraphOpKind::upsample;
            op.first = readInt(in, "short network");
            op.size = readInt(in, "short network");
            const GraphShape source = operand(shapes, op.first);
            // Convolutions never enlarge a map, so this bound keeps every map at 192 or smaller.
            if (op.size < 1 || op.size > inputSize) refuse("bad upsampling");
            shape = {source.channels, op.size};
        } else {
            refuse("bad operation");
        }
        // Keeps shapes one entry ahead of ops: operation n's result is shapes[n + 1], which the
        // counting functions rely on.
        shapes.push_back(shape);
        ops.push_back(std::move(op));
    }
    if (shapes.back().channels != outputChannels || shapes.back().size != outputSize) refuse("bad network output");
    if (peakLiveValues(ops, shapes) > graphMaxLiveValues || multiplyAdds() > graphMaxMultiplyAdds)
        refuse("network too large");
    if (in.peek() != std::char_traits<char>::eof()) refuse("extra network bytes");
}

int64_t Graph::multiplyAdds() const
{
    int64_t total = 0;
    for (size_t n = 0; n < ops.size(); ++n) {
        const GraphOp& op = ops[n];
        if (op.kind != GraphOpKind::conv) continue;
        const GraphShape& in = shapes[op.first];
        const GraphShape& out = shapes[n + 1];
        // Each output value costs one product per tap: a 3x3 layer from 3 channels to 16 x 96 x 96
        // counts 147456 x 27 = 3,981,312.
        total += int64_t{out.size} * out.size * out.channels * op.kernel * op.kernel * in.channels;
    }
    return total;
}

int64_t Graph::weightCount() const
{
    int64_t total = 0;
    for (size_t n = 0; n < ops.size(); ++n) {
        const GraphOp& op = ops[n];
        if (op.kind != GraphOpKind::conv) continue;
        // Counts the layer's own values without the zeros that fill its last block: 1x1 from 3 to
        // 5 channels gives 15 + 5 = 20.
        total += int64_t{op.kernel} * op.kernel * shapes[op.first].channels * op.outChannels + op.outChannels;
    }
    return total;
}

}  // namespace qln

namespace qln {

float GraphOp::weightAt(size_t index) const
{
    // Loading fills exactly one of the two vectors for a convolution; other operations leave both
    // empty, so no index is valid for them.
    return halfWeights.empty() ? weights[index] : halfToFloat(halfWeights[index]);
}

}  // namespace qln
