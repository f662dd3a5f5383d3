/*
 * Turns operation records into the bytes of a network file. graphFileBytes appends a fixed header
 * and then the records in list order, with integers going through putInt and weights and biases
 * through putValues, which calls floatToHalf for half precision. Everything is appended to one
 * string, so the order of the calls is the file layout.
 */
#include "model/graph_save.h"

#include <cstring>

namespace qln {
namespace {

// Shifting puts the low byte first on any host: 192 becomes C0 00 00 00.
void putInt(std::string& out, int32_t value)
{
    uint32_t v;
    std::memcpy(&v, &value, 4);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Writes no count, so the length has to follow from the record's other fields.
void putValues(std::string& out, const std::vector<float>& values, bool half)
{
    for (const float value : values) {
        if (half) {
            const uint16_t bits = floatToHalf(value);
            out.push_back(static_cast<char>(bits & 0xFF));
            out.push_back(static_cast<char>(bits >> 8));
        } else {
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((bits >> shift) & 0xFF));
        }
    }
}

}  // namespace

uint16_t floatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t exponent = (bits >> 23) & 0xFFu;
    uint32_t mantissa = bits & 0x7FFFFFu;
    // Infinity stays infinity; a NaN becomes a quiet NaN without its payload.
    if (exponent == 0xFF) return static_cast<uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
    // Moves the exponent from bias 127 to bias 15: 1.0 has 127, giving 15 and the half 0x3C00.
    const int32_t e = static_cast<int32_t>(exponent) - 127 + 15;
    if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
    if (e <= 0) {
        // Subnormal half (or zero): the implicit bit joins the mantissa before the shift.
        if (e < -10) return sign;
        mantissa |= 0x800000u;
        // Ranges from 14 to 24. For 2^-24, e is -9 and the shift 23, leaving 1, the smallest
        // subnormal.
        const uint32_t shift = static_cast<uint32_t>(14 - e);
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    uint32_t half = (static_cast<uint32_t>(e) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1FFFu;
    // 65520 lies halfway above 0x7BFF, which is odd, so it rounds up to 0x7C00, infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into the exponent, as it should
    return static_cast<uint16_t>(sign | half);
}

std::string graphFileBytes(const std::vector<GraphOpRecord>& ops, bool roi, bool half)
{
    std::string out(graphMagic, 8);
    putInt(out, roi ? 1 : 0);
    putInt(out, 192);
    putInt(out, half ? 16 : 32);
    putInt(out, static_cast<int32_t>(ops.size()));
    for (const GraphOpRecord& op : ops) {
        // The enumerators' numeric values are part of the format, so renumbering them changes the
        // files.
        putInt(out, static_cast<int32_t>(op.kind));
        switch (op.kind) {
        case GraphOpKind::conv:
            putInt(out, op.first);
            putInt(out, op.outChannels);
            putInt(out, op.kernel);
            putInt(out, op.stride);
            putInt(out, op.relu ? 1 : 0);
            putValues(out, op.weights, half);
            putValues(out, op.bias, half);
            break;
        case GraphOpKind::add:
            putInt(out, op.first);
            putInt(out, op.second);
            putInt(out, op.relu ? 1 : 0);
            break;
        case GraphOpKind::upsample:
            putInt(out, op.first);
            putInt(out, op.size);
            break;
        case GraphOpKind::concat:
            putInt(out, op.first);
            putInt(out, op.second);
            break;
        }
    }
    return out;
}

}  // namespace qln
