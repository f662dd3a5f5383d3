// Small photos, objects, model files and temporary folders for the
// application tests. Everything is made by the test itself.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/types.h"
#include "support/temp_dir.h"
#include "model/graph_save.h"
#include "model/model.h"
#include "model/model_save.h"
#include "support/sha256_hex.h"

namespace fixtures {

// An opaque picture whose pixel at (x, y) has the red, green and blue that
// colour(x, y, rgb) writes into rgb[0], rgb[1] and rgb[2].
template <typename Colour>
qln::Image opaquePicture(int width, int height, Colour colour)
{
    qln::Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
            uint8_t rgb[3];
            colour(x, y, rgb);
            p[0] = rgb[2];
            p[1] = rgb[1];
            p[2] = rgb[0];
            p[3] = 255;
        }
    return image;
}

// An opaque photo whose every pixel differs from its neighbours.
inline qln::Image photo(int width, int height)
{
    return opaquePicture(width, height, [](int x, int y, uint8_t rgb[3]) {
        rgb[0] = static_cast<uint8_t>(x * 3 + y * 11);
        rgb[1] = static_cast<uint8_t>(y * 5 + 40);
        rgb[2] = static_cast<uint8_t>(x * 7 + y);
    });
}

// An object whose mask fills its whole box.
inline qln::Tooth block(qln::Rect box, int id = 0)
{
    qln::Tooth tooth;
    tooth.id = id;
    tooth.box = box;
    tooth.mask.assign(static_cast<size_t>(box.width) * box.height, 255);
    return tooth;
}

inline std::string readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The built-in topology with all weights zero: every output value of channel c
// is outputBias[c], whatever the picture.
inline std::string constantModelBytes(bool roi, std::array<float, 5> outputBias)
{
    const int shapes[8][4] = {{roi ? 5 : 3, 12, 3, 2}, {12, 20, 3, 2}, {20, 32, 3, 2}, {32, 40, 3, 2},
                              {72, 28, 3, 1},         {48, 20, 3, 1}, {32, 16, 3, 1}, {16, 5, 1, 1}};
    std::vector<qln::Layer> layers;
    for (const auto& shape : shapes) {
        qln::Layer layer;
        layer.inChannels = shape[0];
        layer.outChannels = shape[1];
        layer.kernel = shape[2];
        layer.stride = shape[3];
        layer.weights.assign(static_cast<size_t>(shape[0]) * shape[1] * shape[2] * shape[2], 0.0f);
        layer.bias.assign(static_cast<size_t>(shape[1]), 0.0f);
        layers.push_back(std::move(layer));
    }
    layers.back().bias.assign(outputBias.begin(), outputBias.end());
    std::ostringstream out(std::ios::binary);
    qln::saveModel(out, layers, roi);
    return out.str();
}

// Writes folder/model.bin and its digest file folder/model.sha256.
inline void writeModel(const std::filesystem::path& folder, const std::string& bytes)
{
    std::filesystem::create_directories(folder);
    writeBytes(folder / "model.bin", bytes);
    writeBytes(folder / "model.sha256", sha256Hex(bytes) + "  model.bin\n");
}

// A network in the described format whose every output value of channel c is
// outputBias[c]: one convolution 1 x 1 with stride 2 and zero weights from the
// input, or with hidden > 0 first a 3 x 3 convolution to hidden channels (so that
// the file holds more weights) and then the 1 x 1 one.
inline std::string constantNetworkBytes(bool roi, std::array<float, 5> outputBias, int hidden = 0)
{
    const int inputs = roi ? 5 : 3;
    std::vector<qln::GraphOpRecord> ops;
    if (hidden > 0) {
        qln::GraphOpRecord first;
        first.first = 0;
        first.outChannels = hidden;
        first.kernel = 3;
        first.stride = 2;
        first.relu = true;
        first.weights.assign(static_cast<size_t>(hidden) * inputs * 9, 0.0f);
        first.bias.assign(static_cast<size_t>(hidden), 0.0f);
        ops.push_back(std::move(first));
    }
    qln::GraphOpRecord last;
    last.first = hidden > 0 ? 1 : 0;
    last.outChannels = 5;
    last.kernel = 1;
    last.stride = hidden > 0 ? 1 : 2;
    last.weights.assign(static_cast<size_t>(hidden > 0 ? hidden : inputs) * 5, 0.0f);
    last.bias.assign(outputBias.begin(), outputBias.end());
    ops.push_back(std::move(last));
    return qln::graphFileBytes(ops, roi, false);
}

// Writes folder/network.bin and its digest file folder/network.sha256.
inline void writeNetwork(const std::filesystem::path& folder, const std::string& bytes)
{
    std::filesystem::create_directories(folder);
    writeBytes(folder / "network.bin", bytes);
    writeBytes(folder / "network.sha256", sha256Hex(bytes) + "  network.bin\n");
}

// batch.csv's header, and the network columns that end each of its lines: the
// digests of the segmentation and of the rectangle network files (empty when unused).
inline constexpr char batchCsvHeader[] = "photo,status,teeth,files,errors,tooth_seg_sha256,tooth_roi_sha256\n";
inline std::string batchCsvNetworks(const std::string& segBytes, const std::string& roiBytes = {})
{
    return "," + (segBytes.empty() ? std::string() : sha256Hex(segBytes)) + "," +
           (roiBytes.empty() ? std::string() : sha256Hex(roiBytes));
}

// Output biases: tooth everywhere, no cores, no centre peaks, no offsets.
inline constexpr std::array<float, 5> everywhere{6.0f, -6.0f, -6.0f, 0.0f, 0.0f};
// Output biases: nothing is foreground.
inline constexpr std::array<float, 5> nowhere{-6.0f, -6.0f, -6.0f, 0.0f, 0.0f};

}  // namespace fixtures
