// The trainer (tools/train, Python) must feed its networks exactly what the program
// feeds them and must write weight files the program runs as PyTorch does. These
// tests run the trainer's own code through /usr/bin/python3 and compare; they skip
// when that Python lacks numpy (or torch, for the model checks).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "model/graph.h"
#include "model/model.h"
#include "model/model_hash.h"
#include "model/network.h"
#include "segment/proposals.h"
#include "segment/resample.h"
#include "tools/eval/eval_data.h"
#include "tools/eval/eval_metrics.h"

namespace fs = std::filesystem;

namespace {

const char* python = "/usr/bin/python3";
const fs::path script = fs::path(QLN_SOURCE_DIR) / "tests" / "train" / "parity.py";
constexpr int pythonMissing = 77;

// Runs the trainer's side; returns its exit code (77 when numpy or torch is missing).
int runPython(const std::string& args)
{
    if (!fs::exists(python)) return pythonMissing;
    const std::string cmd = std::string(python) + " " + script.string() + " " + args;
    const int status = std::system(cmd.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct TempDir {
    fs::path path;
    TempDir()
    {
        path = fs::temp_directory_path() / ("qln-train-parity-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(std::random_device{}()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::vector<float> readFloats(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const auto bytes = static_cast<size_t>(in.tellg());
    in.seekg(0);
    std::vector<float> v(bytes / 4);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
    return v;
}

void writeFloats(const fs::path& path, const std::vector<float>& v)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
}

// A photo with noise, gradients and partly transparent pixels (BGRA).
qln::Image testPhoto(int width, int height)
{
    qln::Image img{width, height, qln::PixelBytes(static_cast<size_t>(width) * height * 4, 0)};
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &img.pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / width);
            p[1] = static_cast<uint8_t>(random());
            p[2] = static_cast<uint8_t>(y * 255 / height);
            p[3] = (x + y) % 5 == 0 ? static_cast<uint8_t>(random()) : 255;
        }
    return img;
}

void writeBgra(const fs::path& path, const qln::Image& img)
{
    std::ofstream out(path, std::ios::binary);
    const int32_t dims[2] = {img.width, img.height};
    out.write(reinterpret_cast<const char*>(dims), 8);
    out.write(reinterpret_cast<const char*>(img.pixels.data()), static_cast<std::streamsize>(img.pixels.size()));
}

float maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float worst = 0;
    for (size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::fabs(a[k] - b[k]));
    return worst;
}

}  // namespace

TEST(TrainerParity, SamplingMatchesTheProgramBitForBit)
{
    TempDir dir;
    struct Case {
        int width, height;
        qln::Rect rect;  // width 0: the whole photo through resizedRGB
    };
    const Case cases[] = {
        {400, 100, {0, 0, 0, 0}},        // wide photo, rows magnified, columns minified
        {97, 301, {0, 0, 0, 0}},         // sizes that do not divide 192
        {640, 640, {123, 77, 61, 95}},   // rectangle strictly inside
        {640, 480, {-22, -15, 144, 95}},  // context reaching beyond the top-left corner
        {300, 200, {250, 150, 90, 80}},  // context reaching beyond the bottom-right corner
        {50, 40, {3, 4, 4, 4}},          // smallest rectangle, strong magnification
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " rect " + std::to_string(c.rect.x) + "," +
                     std::to_string(c.rect.y) + "," + std::to_string(c.rect.width) + "," + std::to_string(c.rect.height));
        const qln::Image img = testPhoto(c.width, c.height);
        writeBgra(dir.path / "photo.bgra", img);
        const int rc = runPython("resample " + (dir.path / "photo.bgra").string() + " " + (dir.path / "out.f32").string() +
                                 " " + std::to_string(c.rect.x) + " " + std::to_string(c.rect.y) + " " +
                                 std::to_string(c.rect.width) + " " + std::to_string(c.rect.height));
        if (rc == pythonMissing) GTEST_SKIP() << "no numpy in " << python;
        ASSERT_EQ(rc, 0);
        const auto program = c.rect.width == 0 ? qln::resizedRGB(img, 192) : qln::roiRGB(img, c.rect, 192);
        const auto trainer = readFloats(dir.path / "out.f32");
        ASSERT_EQ(trainer.size(), program.size());
        EXPECT_EQ(maxDifference(trainer, program), 0.0f);
    }
}

TEST(TrainerParity, ExportedWeightsRunAsInTorch)
{
    for (const char* kind : {"seg", "roi"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        const int rc = runPython(std::string("export ") + kind + " 3 " + dir.path.string());
        if (rc == pythonMissing) GTEST_SKIP() << "no torch in " << python;
        ASSERT_EQ(rc, 0);
        const fs::path file = dir.path / "model.bin";
        ASSERT_TRUE(checkModelHash(file)) << "model.sha256 written by the trainer must match";
        EXPECT_EQ(fs::file_size(file), std::string(kind) == "roi" ? 206644u : 205780u);
        std::ifstream in(file, std::ios::binary);
        const qln::Model model(in);
        EXPECT_EQ(model.roi, std::string(kind) == "roi");
        const auto out = model.predictRGB(readFloats(dir.path / "input.f32"));
        const auto expected = readFloats(dir.path / "output.f32");
        ASSERT_EQ(out.data.size(), expected.size());
        EXPECT_LT(maxDifference(out.data, expected), 1e-4f);
    }
}

TEST(TrainerParity, ShippedModelsRunAsInTorch)
{
    const fs::path models = fs::path(QLN_SOURCE_DIR) / "models";
    for (const char* name : {"tooth-seg", "tooth-roi"}) {
        SCOPED_TRACE(name);
        const fs::path file = models / name / "model.bin";
        ASSERT_TRUE(fs::exists(file));
        ASSERT_TRUE(checkModelHash(file));
        TempDir dir;
        const auto input = qln::resizedRGB(testPhoto(333, 222), 192);
        writeFloats(dir.path / "input.f32", input);
        const int rc = runPython("predict " + file.string() + " " + (dir.path / "input.f32").string() + " " +
                                 (dir.path / "out.f32").string());
        if (rc == pythonMissing) GTEST_SKIP() << "no torch in " << python;
        ASSERT_EQ(rc, 0);
        std::ifstream in(file, std::ios::binary);
        const qln::Model model(in);
        const auto out = model.predictRGB(input);
        const auto expected = readFloats(dir.path / "out.f32");
        ASSERT_EQ(out.data.size(), expected.size());
        EXPECT_LT(maxDifference(out.data, expected), 1e-4f);
    }
}

// Small networks of the teacher's topology (residual blocks, bilinear upsampling, skips
// joined by concatenation), random weights and normalisation statistics, exported by the
// trainer's exporter: the program's engine must run the file as PyTorch runs it, and in
// single precision the file must compute the network it was exported from (the folding of
// the normalisation and the order of the operations).
TEST(TrainerParity, ExportedDescribedNetworksRunAsInTorch)
{
    struct Case {
        const char* kind;
        int precision;
        int seed;
    };
    const Case cases[] = {{"seg", 16, 3}, {"seg", 32, 5}, {"roi", 16, 6}, {"roi", 32, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " precision " + std::to_string(c.precision));
        TempDir dir;
        const int rc = runPython(std::string("graphexport ") + c.kind + " " + std::to_string(c.seed) + " " +
                                 dir.path.string() + " " + std::to_string(c.precision));
        if (rc == pythonMissing) GTEST_SKIP() << "no torch in " << python;
        ASSERT_EQ(rc, 0);
        const fs::path file = dir.path / "network.bin";
        ASSERT_TRUE(checkModelHash(file)) << "network.sha256 written by the exporter must match";
        std::ifstream in(file, std::ios::binary);
        const qln::Graph graph(in);
        EXPECT_EQ(graph.roi, std::string(c.kind) == "roi");
        EXPECT_EQ(graph.halfPrecision, c.precision == 16);
        const auto out = graph.predictRGB(readFloats(dir.path / "input.f32"));
        const auto expected = readFloats(dir.path / "output.f32");
        ASSERT_EQ(out.data.size(), expected.size());
        const float torchDifference = maxDifference(out.data, expected);
        EXPECT_LT(torchDifference, 1e-4f);
        const auto source = readFloats(dir.path / "teacher.f32");
        ASSERT_EQ(source.size(), expected.size());
        const float sourceDifference = maxDifference(out.data, source);
        // Half precision rounds every folded weight, which moves these outputs by up to
        // a few hundredths; single precision leaves only the order of the sums.
        EXPECT_LT(sourceDifference, c.precision == 32 ? 1e-4f : 0.1f);
        std::printf("    %s, precision %d: engine - PyTorch %.3g, engine - unfolded network %.3g\n", c.kind, c.precision,
                    torchDifference, sourceDifference);
    }
}

// Weights a file cannot hold (a NaN; folded weights beyond the half range) are refused,
// and the network file already in the folder stays as it was.
TEST(TrainerParity, ExporterRefusesWeightsTheFileCannotHold)
{
    TempDir dir;
    const std::string before = "a network exported earlier";
    {
        std::ofstream out(dir.path / "network.bin", std::ios::binary);
        out << before;
    }
    const int rc = runPython("graphrefuse " + dir.path.string());
    if (rc == pythonMissing) GTEST_SKIP() << "no torch in " << python;
    EXPECT_EQ(rc, 0) << "an export went through";
    std::ifstream in(dir.path / "network.bin", std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(dir.path / "network.sha256"));
    EXPECT_FALSE(fs::exists(dir.path / "network.bin.partial"));
}

// The shipped larger networks, when present, run as PyTorch runs them on a photo's planes.
TEST(TrainerParity, ShippedDescribedNetworksRunAsInTorch)
{
    const fs::path models = fs::path(QLN_SOURCE_DIR) / "models";
    int found = 0;
    for (const char* name : {"tooth-seg", "tooth-roi"}) {
        SCOPED_TRACE(name);
        const fs::path file = models / name / "network.bin";
        if (!fs::exists(file)) continue;
        ++found;
        TempDir dir;
        const auto input = qln::resizedRGB(testPhoto(333, 222), 192);
        writeFloats(dir.path / "input.f32", input);
        const int rc = runPython("graph " + file.string() + " " + (dir.path / "input.f32").string() + " " +
                                 (dir.path / "out.f32").string());
        if (rc == pythonMissing) GTEST_SKIP() << "no torch in " << python;
        ASSERT_EQ(rc, 0);
        // Through the program's own loader: the digest in network.sha256 checked on the
        // loaded bytes, then the described network.
        const qln::Network network = qln::loadNetworkFile(file);
        EXPECT_TRUE(network.larger());
        EXPECT_EQ(network.roi(), std::string(name) == "tooth-roi");
        const auto out = network.predictRGB(input);
        const auto expected = readFloats(dir.path / "out.f32");
        ASSERT_EQ(out.data.size(), expected.size());
        const float difference = maxDifference(out.data, expected);
        EXPECT_LT(difference, 1e-4f);
        std::printf("    %s/network.bin: engine - PyTorch %.3g\n", name, difference);
    }
    if (found == 0) GTEST_SKIP() << "no network.bin under " << models;
}

TEST(TrainerParity, QlnPredictRunsExportedWeightsAsTorch)
{
    const fs::path tool = fs::path(QLN_BINARY_DIR) / "qln-predict";
    if (!fs::exists(tool)) GTEST_SKIP() << "qln-predict not built";
    for (const char* kind : {"seg", "roi"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        const int rc = runPython(std::string("export ") + kind + " 5 " + dir.path.string());
        if (rc == pythonMissing) GTEST_SKIP() << "no torch in " << python;
        ASSERT_EQ(rc, 0);
        const std::string cmd = tool.string() + " " + (dir.path / "model.bin").string() + " " +
                                (dir.path / "input.f32").string() + " " + (dir.path / "predicted.f32").string();
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const auto out = readFloats(dir.path / "predicted.f32");
        const auto expected = readFloats(dir.path / "output.f32");
        ASSERT_EQ(out.size(), expected.size());
        EXPECT_LT(maxDifference(out, expected), 1e-4f);
    }
}

// Twelve upper and twelve lower teeth, each three grid cells wide and ten high, all
// touching: the narrow premolars of a frontal view. Their centres are closer than the
// decoder's peak spacing, so only a core of their own can give each tooth a seed.
struct NarrowTeeth {
    static constexpr int side = 384;  // 4 pixels per grid cell
    qln::Image labels{side, side, qln::PixelBytes(static_cast<size_t>(side) * side * 4, 0)};
    std::vector<qln::Rect> teeth;
    NarrowTeeth()
    {
        for (int row = 0; row < 2; ++row)
            for (int k = 0; k < 12; ++k) {
                const qln::Rect box{48 + k * 12, 120 + row * 40, 12, 40};
                teeth.push_back(box);
                for (int y = box.y; y < box.y + box.height; ++y)
                    for (int x = box.x; x < box.x + box.width; ++x)
                        labels.pixels[(static_cast<size_t>(y) * side + x) * 4] = static_cast<uint8_t>(teeth.size());
            }
    }
    // How many teeth come back from the decoder as an object of IoU above one half.
    int found(const std::vector<qln::Tooth>& objects) const
    {
        int count = 0;
        for (const qln::Rect& t : teeth) {
            for (const qln::Tooth& o : objects) {
                int inside = 0, area = 0;
                for (int y = 0; y < o.box.height; ++y)
                    for (int x = 0; x < o.box.width; ++x) {
                        if (o.mask[static_cast<size_t>(y) * o.box.width + x] == 0) continue;
                        ++area;
                        const int px = o.box.x + x, py = o.box.y + y;
                        inside += px >= t.x && px < t.x + t.width && py >= t.y && py < t.y + t.height;
                    }
                if (2 * inside > area + t.width * t.height - inside) {
                    ++count;
                    break;
                }
            }
        }
        return count;
    }
};

TEST(TrainerParity, SegmentationTargetsDecodeToEveryTooth)
{
    const NarrowTeeth fixture;
    std::map<std::string, int> found;
    for (const char* rule : {"onesided", "smaller", "eroded"}) {
        SCOPED_TRACE(rule);
        TempDir dir;
        writeBgra(dir.path / "labels.bgra", fixture.labels);
        const int rc = runPython(std::string("targets ") + rule + " " + (dir.path / "labels.bgra").string() + " " +
                                 (dir.path / "out.f32").string());
        if (rc == pythonMissing) GTEST_SKIP() << "no torch or OpenCV in " << python;
        ASSERT_EQ(rc, 0);
        qln::Tensor out{5, 96, readFloats(dir.path / "out.f32")};
        ASSERT_EQ(out.data.size(), 5u * 96 * 96);
        found[rule] = fixture.found(qln::proposals(fixture.labels, out));
    }
    // The trained body targets give every tooth back through the program's decoder; the
    // older eroded target loses them here, which shows the fixture is a hard one.
    EXPECT_EQ(found["onesided"], 24);
    EXPECT_EQ(found["smaller"], 24);
    EXPECT_LT(found["eroded"], 12) << "eroded target: " << found["eroded"] << " of 24";
}

// Eight teeth apart from each other; the photo labels the left half of tooth 1 and teeth 2
// and 3 only, and the teacher sees all eight, tooth 8 with a doubtful foreground.
TEST(TrainerParity, PseudoLabelsAddOnlyTheTeacherTeethThatAreSureAndNew)
{
    constexpr int side = 384;  // 4 pixels per grid cell
    constexpr uint8_t ignored = 255;
    qln::Image full{side, side, qln::PixelBytes(static_cast<size_t>(side) * side * 4, 0)};
    qln::Image partial = full;
    std::vector<qln::Rect> teeth;
    auto put = [](qln::Image& img, const qln::Rect& r, uint8_t value) {
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) img.pixels[(static_cast<size_t>(y) * side + x) * 4] = value;
    };
    for (int row = 0; row < 2; ++row)
        for (int k = 0; k < 4; ++k) {
            teeth.push_back({32 + k * 80, 80 + row * 160, 32, 48});
            put(full, teeth.back(), static_cast<uint8_t>(teeth.size()));
        }
    put(partial, {teeth[0].x, teeth[0].y, 16, 48}, 1);
    put(partial, teeth[1], 2);
    put(partial, teeth[2], 3);
    TempDir dir;
    writeBgra(dir.path / "full.bgra", full);
    writeBgra(dir.path / "partial.bgra", partial);
    const int rc = runPython("pseudo " + (dir.path / "full.bgra").string() + " " + (dir.path / "partial.bgra").string() +
                             " 8 " + (dir.path / "out.u8").string());
    if (rc == pythonMissing) GTEST_SKIP() << "no torch or OpenCV in " << python;
    ASSERT_EQ(rc, 0);
    std::ifstream in(dir.path / "out.u8", std::ios::binary);
    const std::vector<uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(out.size(), static_cast<size_t>(side) * side);
    auto at = [&](int x, int y) { return out[static_cast<size_t>(y) * side + x]; };
    auto given = [&](int x, int y) { return partial.pixels[(static_cast<size_t>(y) * side + x) * 4]; };
    // The share of a rectangle's pixels for which test holds.
    auto share = [&](const qln::Rect& r, auto test) {
        int hits = 0;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) hits += test(at(x, y)) ? 1 : 0;
        return static_cast<double>(hits) / (r.width * r.height);
    };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if (given(x, y) != 0) {
                ASSERT_EQ(at(x, y), given(x, y)) << "a labelled pixel changed at " << x << "," << y;
            }
    // The teacher's tooth 1 lies on a labelled tooth: not added, its unlabelled half unsure.
    EXPECT_GT(share({teeth[0].x + 16, teeth[0].y, 16, 48}, [&](uint8_t v) { return v == ignored; }), 0.9);
    std::vector<uint8_t> added;
    for (int k = 3; k < 7; ++k) {
        SCOPED_TRACE(k + 1);
        const qln::Rect& t = teeth[static_cast<size_t>(k)];
        const uint8_t v = at(t.x + t.width / 2, t.y + t.height / 2);
        EXPECT_TRUE(v != 0 && v != ignored && v > 3) << int(v);
        EXPECT_GT(share(t, [&](uint8_t p) { return p == v; }), 0.9);
        added.push_back(v);
    }
    std::sort(added.begin(), added.end());
    EXPECT_EQ(std::unique(added.begin(), added.end()), added.end()) << "two added teeth share a label";
    EXPECT_GT(share(teeth[7], [&](uint8_t v) { return v == ignored; }), 0.9) << "the doubtful tooth is not left out";
    // Far from every tooth the photo stays background.
    int stray = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            bool near = false;
            for (const qln::Rect& t : teeth)
                near |= x >= t.x - 8 && x < t.x + t.width + 8 && y >= t.y - 8 && y < t.y + t.height + 8;
            if (!near && at(x, y) != 0) ++stray;
        }
    EXPECT_EQ(stray, 0);
}

namespace {

// A model output with a dozen teeth of random sizes, some touching: foreground and body
// over each ellipse, a centre ridge, offsets towards the centre with noise, and noise on
// every logit, so that components split into several seeds and costs come close.
qln::Tensor blobOutput(uint32_t seed)
{
    constexpr int s = 96;
    constexpr size_t cells = static_cast<size_t>(s) * s;
    qln::Tensor out{5, s, std::vector<float>(5 * cells, 0.0f)};
    std::fill(out.data.begin(), out.data.begin() + 3 * cells, -6.0f);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> place(5.0f, 91.0f), radius(3.0f, 8.0f), level(0.5f, 6.0f);
    std::normal_distribution<float> noise(0.0f, 0.3f), offsetNoise(0.0f, 0.02f);
    for (int blob = 0; blob < 14; ++blob) {
        const float cx = place(random), cy = place(random), rx = radius(random), ry = radius(random);
        const float fg = level(random);
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) {
                const float dx = (x - cx) / rx, dy = (y - cy) / ry, d = dx * dx + dy * dy;
                const size_t i = static_cast<size_t>(y) * s + x;
                out.data[2 * cells + i] = std::max(out.data[2 * cells + i], 6.0f - 12.0f * d);
                if (d >= 1.0f) continue;
                out.data[i] = fg;
                if (d < 0.5f) out.data[cells + i] = 4.0f;
                out.data[3 * cells + i] = (cx - x) / s + offsetNoise(random);
                out.data[4 * cells + i] = (cy - y) / s + offsetNoise(random);
            }
    }
    for (size_t i = 0; i < 3 * cells; ++i) out.data[i] += noise(random);
    return out;
}

std::vector<uint8_t> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// True when the two label maps split the pixels into the same regions, whatever the
// numbers of the regions (0 stays 0).
::testing::AssertionResult sameRegions(const std::vector<uint8_t>& python, const std::vector<int32_t>& program)
{
    if (python.size() != program.size()) return ::testing::AssertionFailure() << "sizes differ";
    std::map<int32_t, int32_t> forward, backward;
    size_t differing = 0;
    for (size_t k = 0; k < program.size(); ++k) {
        const int32_t a = python[k], b = program[k];
        const bool ok = (a == 0) == (b == 0) && forward.emplace(a, b).first->second == b &&
                        backward.emplace(b, a).first->second == a;
        differing += !ok;
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ";
}

}  // namespace

// The trainer's figures come from its own decoder; they are the program's only when its
// objects are the program's, pixel for pixel, on photos whose sides the grid divides and
// on those it does not (where an object's box ends short of its last cell's pixels).
TEST(TrainerParity, ProposalMasksMatchTheProgramPixelForPixel)
{
    struct Case {
        int width, height;
        uint32_t seed;
    };
    const Case cases[] = {
        {96, 96, 1},      // one pixel a cell
        {384, 288, 2},    // four and three pixels a cell
        {2400, 1600, 3},  // 16.7 rows a cell
        {1000, 750, 4},   // neither side divisible
        {97, 301, 5},     // just wider than the grid, much taller
        {250, 90, 6},     // lower than the grid: rows of cells skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        TempDir dir;
        const qln::Tensor out = blobOutput(c.seed);
        writeFloats(dir.path / "out.f32", out.data);
        const int rc = runPython("proposals " + (dir.path / "out.f32").string() + " " + std::to_string(c.width) + " " +
                                 std::to_string(c.height) + " " + (dir.path / "masks.u8").string());
        if (rc == pythonMissing) GTEST_SKIP() << "no numpy in " << python;
        ASSERT_EQ(rc, 0);
        const qln::Image photo{c.width, c.height, {}};
        const auto objects = qln::proposals(photo, out);
        ASSERT_GE(objects.size(), 8u) << "the fixture should give many objects";
        const qln::eval::LabelMap program = qln::eval::objectsToLabels(objects, c.width, c.height);
        const std::vector<uint8_t> trainer = readBytes(dir.path / "masks.u8");
        ASSERT_EQ(trainer.size(), static_cast<size_t>(c.width) * c.height);
        EXPECT_EQ(*std::max_element(trainer.begin(), trainer.end()), program.count);
        for (size_t k = 0; k < trainer.size(); ++k)
            if (trainer[k] != program.ids[k]) {
                ADD_FAILURE() << "object " << int(trainer[k]) << " against " << program.ids[k] << " at pixel "
                              << k % c.width << "," << k / c.width;
                break;
            }
    }
}

// The demo figures of both sides count the same teeth only when both fill the reference
// outlines alike: vertices are pixel corners, a pixel is inside when its centre is, the
// reading stops at the first defect, and later outlines lie on top.
TEST(TrainerParity, ReferenceOutlinesFillAsInQuillonEval)
{
    constexpr int width = 60, height = 40;
    TempDir dir;
    const fs::path file = dir.path / "outlines.txt";
    {
        std::ofstream out(file);
        out << "7\n"
               "4 2 3 20 1 23 17 4 15\n"             // a slanted quadrilateral
               "3 10 10 30 10 10 30\n"               // a triangle over it, its slope through pixel centres
               "5 40 2 46 20 31 9 49 9 34 20\n"      // a star drawn through every second point: hollow centre
               "4 55 30 60 30 60 40 55 40\n"         // a square reaching the far corner
               "3 0 39 5 35 5 39\n"                  // small, at the bottom edge
               "3 1 1 61 1 1 5\n"                    // a vertex beyond the photo: reading stops here
               "3 20 20 30 20 20 30\n";              // never read
    }
    const int rc = runPython("outlines " + file.string() + " " + std::to_string(width) + " " + std::to_string(height) +
                             " " + (dir.path / "labels.u8").string());
    if (rc == pythonMissing) GTEST_SKIP() << "no torch or OpenCV in " << python;
    ASSERT_EQ(rc, 0);
    qln::eval::Sample sample;
    sample.labels = file;
    sample.outlines = true;
    const qln::eval::LabelMap program = qln::eval::readLabels(sample, width, height);
    EXPECT_EQ(program.count, 5);
    EXPECT_TRUE(sameRegions(readBytes(dir.path / "labels.u8"), program.ids));
}
