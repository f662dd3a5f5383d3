// Progressive JPEG files written by the tests themselves, on either system (the
// Windows build has no libjpeg, and its imaging component writes baseline files
// only): a 4:4:4 YCbCr frame, its blocks transformed and quantised here, coded
// scan by scan with spectral selection; and the same frame as a baseline file
// of one scan (baselineScript), whose decoded pixels are the progressive file's. Each scan names its band and bit
// position; the Huffman tables give every symbol the same length, so that any
// script can be coded with them. Refinement scans (ah > 0) are coded only where
// the band holds no coefficient at all, as in a frame of flat blocks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/hostile_photos.h"

namespace hostile {

struct JpegScan {
    int component;  // 0..2, or -1: the DC of all three, interleaved
    int ss, se, ah, al;
};

// The script libjpeg's simple progression runs for colour, without its
// successive approximation: the DC of all components, then each component's
// first five coefficients and the rest.
inline std::vector<JpegScan> spectralScript()
{
    std::vector<JpegScan> scans{{-1, 0, 0, 0, 0}};
    for (int c = 0; c < 3; ++c) {
        scans.push_back({c, 1, 5, 0, 0});
        scans.push_back({c, 6, 63, 0, 0});
    }
    return scans;
}

// One sequential scan of every coefficient of all components: a baseline frame.
inline std::vector<JpegScan> baselineScript() { return {{-1, 0, 63, 0, 0}}; }

namespace detail {

inline constexpr int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

inline constexpr int luminanceQuant[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// Entropy-coded bits with 0xFF bytes stuffed.
struct BitWriter {
    std::string& out;
    uint32_t buffer = 0;
    int count = 0;
    void put(uint32_t bits, int length)
    {
        for (int i = length - 1; i >= 0; --i) {
            buffer = buffer << 1 | ((bits >> i) & 1);
            if (++count == 8) {
                out += static_cast<char>(buffer);
                if (buffer == 0xFF) out += '\0';
                buffer = 0;
                count = 0;
            }
        }
    }
    void flush()
    {
        while (count != 0) put(1, 1);
    }
};

inline int bitLength(int value)
{
    int n = 0;
    for (unsigned v = static_cast<unsigned>(value < 0 ? -value : value); v != 0; v >>= 1) ++n;
    return n;
}

// The low bits JPEG codes a value of this length with (negative: one's complement).
inline uint32_t valueBits(int value, int length)
{
    return static_cast<uint32_t>(value < 0 ? value + (1 << length) - 1 : value) & ((1u << length) - 1);
}

// A DC difference: its length category by the fixed DC table (0 as "0", else
// "1" followed by four bits of length - 1), then its value bits.
inline void putDc(BitWriter& bits, int difference)
{
    const int length = bitLength(difference);
    if (length == 0)
        bits.put(0, 1);
    else
        bits.put(0x10u + static_cast<uint32_t>(length) - 1, 5);
    bits.put(valueBits(difference, length), length);
}

// The AC symbols: end of band runs EOB0..EOB14, ZRL and run/size pairs.
inline std::vector<uint8_t> acSymbols()
{
    std::vector<uint8_t> symbols;
    for (int r = 0; r < 15; ++r) symbols.push_back(static_cast<uint8_t>(r << 4));
    symbols.push_back(0xF0);
    for (int r = 0; r < 16; ++r)
        for (int s = 1; s <= 10; ++s) symbols.push_back(static_cast<uint8_t>(r << 4 | s));
    return symbols;
}

}  // namespace detail

// The JPEG of a width x height picture whose pixel (x, y) pixel(x, y, rgb)
// gives, coded with scans (progressive unless they are baselineScript()); flat:
// every block keeps its DC coefficient alone.
template <typename Pixel>
std::string jpegWithScans(int width, int height, Pixel pixel, const std::vector<JpegScan>& scans, int quality = 90,
                            bool flat = false)
{
    using namespace detail;
    const int wide = (width + 7) / 8, tall = (height + 7) / 8;
    const size_t blocks = static_cast<size_t>(wide) * tall;
    int quant[64];
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    for (int i = 0; i < 64; ++i) quant[i] = std::clamp((luminanceQuant[i] * scale + 50) / 100, 1, 255);

    // Coefficients of each component, block by block, in natural order.
    std::vector<int16_t> coefficients(blocks * 64 * 3);
    double basis[8][8];
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x)
            basis[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * 3.14159265358979323846 / 16);
    for (int by = 0; by < tall; ++by)
        for (int bx = 0; bx < wide; ++bx) {
            double samples[3][8][8];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    uint8_t rgb[3];
                    pixel(std::min(bx * 8 + x, width - 1), std::min(by * 8 + y, height - 1), rgb);
                    const double r = rgb[0], g = rgb[1], b = rgb[2];
                    samples[0][y][x] = 0.299 * r + 0.587 * g + 0.114 * b - 128;
                    samples[1][y][x] = -0.168736 * r - 0.331264 * g + 0.5 * b;
                    samples[2][y][x] = 0.5 * r - 0.418688 * g - 0.081312 * b;
                }
            for (int c = 0; c < 3; ++c) {
                int16_t* out = &coefficients[((static_cast<size_t>(by) * wide + bx) * 3 + c) * 64];
                double rows[8][8];
                for (int y = 0; y < 8; ++y)
                    for (int u = 0; u < 8; ++u) {
                        double sum = 0;
                        for (int x = 0; x < 8; ++x) sum += basis[u][x] * samples[c][y][x];
                        rows[y][u] = sum;
                    }
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        if (flat && (u | v) != 0) {
                            out[v * 8 + u] = 0;
                            continue;
                        }
                        double sum = 0;
                        for (int y = 0; y < 8; ++y) sum += basis[v][y] * rows[y][u];
                        out[v * 8 + u] = static_cast<int16_t>(std::clamp<long>(std::lround(sum / quant[v * 8 + u]),
                                                                               (u | v) ? -1023 : -2047, (u | v) ? 1023 : 2047));
                    }
            }
        }

    std::string file("\xFF\xD8", 2);
    file += segment(0xE0, std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));
    std::string table(1, '\0');
    for (int i = 0; i < 64; ++i) table += static_cast<char>(quant[zigzag[i]]);
    file += segment(0xDB, table);
    std::string frame{'\x08', static_cast<char>(height >> 8), static_cast<char>(height), static_cast<char>(width >> 8),
                      static_cast<char>(width), '\x03'};
    for (int c = 0; c < 3; ++c) frame += std::string{static_cast<char>(c + 1), '\x11', '\0'};
    const bool baseline = scans.size() == 1 && scans[0].component < 0 && scans[0].se == 63;
    file += segment(baseline ? 0xC0 : 0xC2, frame);
    // One DC table of the twelve sizes (an unchanged DC in 1 bit, the others in 5) and
    // one AC table of every symbol in 8 bits.
    const std::vector<uint8_t> ac = acSymbols();
    std::string dht(1, '\x00');
    for (int length = 1; length <= 16; ++length) dht += static_cast<char>(length == 1 ? 1 : length == 5 ? 11 : 0);
    for (int s = 0; s < 12; ++s) dht += static_cast<char>(s);
    dht += '\x10';
    for (int length = 1; length <= 16; ++length) dht += static_cast<char>(length == 8 ? ac.size() : 0);
    dht.append(ac.begin(), ac.end());
    file += segment(0xC4, dht);
    uint32_t acCode[256] = {};
    for (size_t i = 0; i < ac.size(); ++i) acCode[ac[i]] = static_cast<uint32_t>(i);

    for (const JpegScan& scan : scans) {
        std::string header;
        if (scan.component < 0) {
            header += '\x03';
            for (int c = 0; c < 3; ++c) header += std::string{static_cast<char>(c + 1), '\0'};
        } else {
            header += std::string{'\x01', static_cast<char>(scan.component + 1), '\0'};
        }
        header += std::string{static_cast<char>(scan.ss), static_cast<char>(scan.se),
                              static_cast<char>(scan.ah << 4 | scan.al)};
        file += segment(0xDA, header);
        BitWriter bits{file};
        if (baseline) {  // every coefficient of each component, block by block
            int previous[3] = {0, 0, 0};
            for (size_t b = 0; b < blocks; ++b)
                for (int c = 0; c < 3; ++c) {
                    const int16_t* block = &coefficients[(b * 3 + c) * 64];
                    putDc(bits, block[0] - previous[c]);
                    previous[c] = block[0];
                    int run = 0;
                    for (int k = 1; k < 64; ++k) {
                        const int value = block[zigzag[k]];
                        if (value == 0) {
                            ++run;
                            continue;
                        }
                        for (; run > 15; run -= 16) bits.put(acCode[0xF0], 8);
                        const int size = bitLength(value);
                        bits.put(acCode[run << 4 | size], 8);
                        bits.put(valueBits(value, size), size);
                        run = 0;
                    }
                    if (run > 0) bits.put(acCode[0x00], 8);  // the end of the block
                }
        } else if (scan.ss == 0) {  // the DC of all components, block by block
            if (scan.component >= 0 || scan.ah != 0) throw std::invalid_argument("DC scans are first scans of all components");
            int previous[3] = {0, 0, 0};
            for (size_t b = 0; b < blocks; ++b)
                for (int c = 0; c < 3; ++c) {
                    const int value = coefficients[(b * 3 + c) * 64] >> scan.al;
                    putDc(bits, value - previous[c]);
                    previous[c] = value;
                }
        } else {
            uint32_t endOfBands = 0;
            auto flushRun = [&] {
                if (endOfBands == 0) return;
                const int length = bitLength(static_cast<int>(endOfBands)) - 1;
                bits.put(acCode[length << 4], 8);
                bits.put(endOfBands & ((1u << length) - 1), length);
                endOfBands = 0;
            };
            // A frame of flat blocks holds nothing in any AC band: runs of whole bands alone.
            for (size_t b = 0; flat && b < blocks; ++b)
                if (++endOfBands == 0x7FFF) flushRun();
            for (size_t b = 0; !flat && b < blocks; ++b) {
                const int16_t* block = &coefficients[(b * 3 + static_cast<size_t>(scan.component)) * 64];
                int run = 0;
                for (int k = scan.ss; k <= scan.se; ++k) {
                    const int coefficient = block[zigzag[k]];
                    const int value = coefficient < 0 ? -((-coefficient) >> scan.al) : coefficient >> scan.al;
                    if (value == 0) {
                        ++run;
                        continue;
                    }
                    if (scan.ah != 0) throw std::invalid_argument("refinement of a band that holds coefficients");
                    flushRun();
                    for (; run > 15; run -= 16) bits.put(acCode[0xF0], 8);
                    const int length = bitLength(value);
                    bits.put(acCode[run << 4 | length], 8);
                    bits.put(valueBits(value, length), length);
                    run = 0;
                }
                if (run > 0 && ++endOfBands == 0x7FFF) flushRun();
            }
            flushRun();
        }
        bits.flush();
    }
    return file + "\xFF\xD9";
}

// The script of a frame of flat blocks coded with as many scans as the format
// allows a colour frame: the DC, then every AC coefficient of each component on
// its own, its first scan at bit 13 and a refinement scan for each lower bit,
// 2,647 scans in all.
inline std::vector<JpegScan> mostScansScript()
{
    std::vector<JpegScan> scans{{-1, 0, 0, 0, 0}};
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k) {
            scans.push_back({c, k, k, 0, 13});
            for (int al = 12; al >= 0; --al) scans.push_back({c, k, k, al + 1, al});
        }
    return scans;
}

}  // namespace hostile
