// qln-predict as a developer runs it: exit codes, messages and the files it leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "model/graph.h"
#include "model/graph_save.h"
#include "model_files.h"
#include "support/run_program.h"
#include "support/sha256_hex.h"

namespace qln::testing {
namespace {

namespace fs = std::filesystem;

// Both streams are joined so that a test can look for a message without knowing which one the tool
// printed it to.
struct ToolRun {
    int exitCode;
    std::string output;  // stdout, then stderr
};

using fixtures::sha256Hex;

// A file that cannot be opened gives an empty string, so callers notice it through their size or
// content checks. The empty braces are the end-of-stream iterator.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Prepares a working set for the tool: a model with its matching digest and an input file of the
// right length. The tests spoil one thing at a time or run the set as it is. The layers and the
// image stay in memory as well, so that a test can compute the expected output in its own process
// and compare it with the file the tool wrote.
class PredictTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        tool = fixtures::builtProgram("qln-predict");
        // Skipping here returns from SetUp and the test body does not run. TearDown still does,
        // with folder empty, and then has nothing to remove.
        if (!fs::exists(tool)) GTEST_SKIP() << "qln-predict is not built";
        folder = fs::path(::testing::TempDir()) /
                 (std::string("qln-predict-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        layers = randomLayers(false, 71);
        const std::string bytes = modelBytes(layers, false);
        model = folder / "model.bin";
        writeAll(model, bytes);
        writeAll(folder / "model.sha256", sha256Hex(bytes) + "  model.bin\n");
        image = randomInput(3 * 192 * 192, 73);
        input = folder / "input.f32";
        // The input format is the bare floats in memory order, without a header: 3 * 192 * 192 =
        // 110,592 values, or 442,368 bytes.
        writeAll(input, std::string(reinterpret_cast<const char*>(image.data()), image.size() * sizeof(float)));
    }
    void TearDown() override { fs::remove_all(folder); }

    ToolRun run(const std::string& arguments) const
    {
        const fixtures::ProgramRun program = fixtures::runProgram(tool, arguments, folder);
        return ToolRun{program.exitCode, program.out + program.err};
    }
    // Paths go through the shell quoting because the temporary folder may contain spaces or other
    // special characters.
    static std::string quoted(const fs::path& path) { return fixtures::shellQuoted(path); }

    fs::path tool, folder, model, input;
    std::vector<Layer> layers;
    std::vector<float> image;
};

TEST_F(PredictTool, WritesTheModelOutput)
{
    const fs::path output = folder / "output.f32";
    const ToolRun result = run(quoted(model) + " " + quoted(input) + " " + quoted(output));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The expected tensor is computed from the same model bytes and image, so the comparison below
    // can ask for identical bits and needs no tolerance.
    const Tensor expected = loadModel(modelBytes(layers, false)).predictRGB(image);
    const std::string written = readAll(output);
    // Checked before the memcmp, which would otherwise read past the end of a shorter file. The
    // size is 5 * 96 * 96 * 4 = 184,320 bytes.
    ASSERT_EQ(written.size(), 5u * 96 * 96 * sizeof(float));
    EXPECT_EQ(std::memcmp(written.data(), expected.data.data(), written.size()), 0);
    // The temporary name must be gone once the output has its final name.
    EXPECT_FALSE(fs::exists(folder / "output.f32.partial"));
}

TEST_F(PredictTool, Bench)
{
    const ToolRun result = run("--bench 3 " + quoted(model));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Takes the last line with its line break. The search starts at size() - 2 to step over the
    // final "\n": for "a\nb\n" it starts at index 2, finds the break at 1 and returns "b\n". With
    // no earlier break, npos + 1 wraps to 0 and the whole text is taken. As stderr is appended
    // after stdout, the timing line must end the joined text.
    const std::string last = result.output.substr(result.output.find_last_of('\n', result.output.size() - 2) + 1);
    EXPECT_TRUE(std::regex_match(last, std::regex("median_ms=[0-9.]+ min_ms=[0-9.]+\r?\n"))) << result.output;
}

TEST_F(PredictTool, ErrorsExitNonZeroWithAMessageAndLeaveNoOutput)
{
    const fs::path output = folder / "output.f32";
    // Four bytes are one float, so these two files miss the expected count by exactly one value:
    // 110,591 and 110,593.
    writeAll(folder / "short.f32", readAll(input).substr(4));
    writeAll(folder / "long.f32", readAll(input) + "xxxx");
    fs::create_directories(folder / "other");
    // The mismatch gets a folder of its own, so the model used by the other cases keeps its
    // matching digest.
    writeAll(folder / "other" / "model.bin", readAll(model));
    writeAll(folder / "other" / "model.sha256", std::string(64, '0'));
    struct Case {
        const char* name;
        std::string arguments;
        const char* message;
    };
    // Apart from the usage and bench cases, each command line has a single thing wrong, so the
    // message found belongs to that cause.
    const std::vector<Case> cases = {
        {"no arguments", "", "usage"},
        {"two arguments", quoted(model) + " " + quoted(input), "usage"},
        {"missing model", quoted(folder / "none.bin") + " " + quoted(input) + " " + quoted(output),
         "none.bin: cannot read the model file"},
        {"digest mismatch", quoted(folder / "other" / "model.bin") + " " + quoted(input) + " " + quoted(output), "not matching"},
        {"missing input", quoted(model) + " " + quoted(folder / "none.f32") + " " + quoted(output), "cannot open"},
        {"short input", quoted(model) + " " + quoted(folder / "short.f32") + " " + quoted(output), "fewer than 110592"},
        {"long input", quoted(model) + " " + quoted(folder / "long.f32") + " " + quoted(output), "more than 110592"},
        {"output folder missing", quoted(model) + " " + quoted(input) + " " + quoted(folder / "no" / "out.f32"), "cannot create"},
        {"bench count zero", "--bench 0 " + quoted(model), "N must be"},
        {"bench count not a number", "--bench x " + quoted(model), "N must be"},
        {"bench without a model", "--bench 2 " + quoted(folder / "none.bin"), "none.bin: cannot read the model file"},
    };
    for (const Case& c : cases) {
        const ToolRun result = run(c.arguments);
        EXPECT_NE(result.exitCode, 0) << c.name;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << ": " << result.output;
        // The output path is shared and not cleared between cases, so a file left by one case
        // would make the later ones fail too.
        EXPECT_FALSE(fs::exists(output)) << c.name;
        EXPECT_FALSE(fs::exists(folder / "output.f32.partial")) << c.name;
    }
}

// A described network of random weights: 3 x 3 to 8 channels with stride 2, then 1 x 1 to 5.
std::string randomNetworkBytes(uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<GraphOpRecord> ops(2);
    const int inputs[2] = {3, 8};
    const int outputs[2] = {8, 5};
    for (int n = 0; n < 2; ++n) {
        // Operand 0 is the network's input and operand 1 the result of the first operation, so
        // first = n chains the two convolutions.
        ops[n].first = n;
        ops[n].outChannels = outputs[n];
        ops[n].kernel = n == 0 ? 3 : 1;
        ops[n].stride = n == 0 ? 2 : 1;
        ops[n].relu = n == 0;
        // The first convolution holds 3 * 8 * 3 * 3 = 216 weights and the second 8 * 5 * 1 * 1 =
        // 40. These counts must agree with the channels, kernel and operand set above, as the
        // loader derives the lengths it reads from them.
        ops[n].weights.resize(static_cast<size_t>(inputs[n]) * outputs[n] * ops[n].kernel * ops[n].kernel);
        for (float& w : ops[n].weights) w = value(random);
        for (int o = 0; o < outputs[n]; ++o) ops[n].bias.push_back(value(random));
    }
    return graphFileBytes(ops, false, false);
}

// MODEL names a model folder (its network.bin when there, its model.bin otherwise) or
// one network file of either format; a damaged network.bin is an error, never passed
// over for the model.bin beside it.
TEST_F(PredictTool, RunsTheNetworkOfAFolderOrOfAFile)
{
    const std::string networkBytes = randomNetworkBytes(79);
    std::istringstream in(networkBytes, std::ios::binary);
    const Tensor larger = Graph(in).predictRGB(image);
    const Tensor fixed = loadModel(modelBytes(layers, false)).predictRGB(image);
    // The two networks must give different outputs for the same image; otherwise the cases below
    // could not tell which one the tool ran.
    ASSERT_NE(std::memcmp(larger.data.data(), fixed.data.data(), fixed.data.size() * sizeof(float)), 0);

    const fs::path both = folder / "both";
    fs::create_directories(both);
    fs::copy_file(model, both / "model.bin");
    fs::copy_file(folder / "model.sha256", both / "model.sha256");
    writeAll(both / "network.bin", networkBytes);
    writeAll(both / "network.sha256", sha256Hex(networkBytes) + "  network.bin\n");
    const fs::path damaged = folder / "damaged";
    fs::create_directories(damaged);
    fs::copy_file(model, damaged / "model.bin");
    fs::copy_file(folder / "model.sha256", damaged / "model.sha256");
    // One extra byte under the digest of the unchanged bytes makes the digest check fail. The
    // model.bin beside it is intact, so a tool that fell back to it would succeed and be caught.
    writeAll(damaged / "network.bin", networkBytes + "x");
    writeAll(damaged / "network.sha256", sha256Hex(networkBytes) + "  network.bin\n");

    struct Case {
        const char* name;
        fs::path given;
        // Points to one of the two tensors above, which outlive the loop.
        const Tensor* expected;  // null: refused
    };
    const Case cases[] = {
        {"folder with the fixed network only", folder, &fixed},
        {"folder with both networks", both, &larger},
        {"the larger network's file", both / "network.bin", &larger},
        {"the fixed network's file beside a larger one", both / "model.bin", &fixed},
        {"folder with a damaged larger network", damaged, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = folder / "output.f32";
        // Needed before every run, because the tool refuses to write over an output that exists
        // and the previous case may have left one.
        fs::remove(output);
        const ToolRun result = run(quoted(c.given) + " " + quoted(input) + " " + quoted(output));
        if (c.expected == nullptr) {
            EXPECT_NE(result.exitCode, 0);
            EXPECT_NE(result.output.find("network.bin: not matching its digest"), std::string::npos) << result.output;
            // Shows that the refusal did not end in a result from the intact model.bin.
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        // Unlike the EXPECT checks, a failure here ends the test and the remaining cases do not
        // run; SCOPED_TRACE names the case it happened in.
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const std::string written = readAll(output);
        ASSERT_EQ(written.size(), 5u * 96 * 96 * sizeof(float));
        EXPECT_EQ(std::memcmp(written.data(), c.expected->data.data(), written.size()), 0);
    }
}

TEST_F(PredictTool, NeverReplacesAnExistingOutput)
{
    const fs::path output = folder / "output.f32";
    // Model and input are both valid here, so the existing file is the sole reason to refuse, and
    // its content must survive the attempt.
    writeAll(output, "keep");
    const ToolRun result = run(quoted(model) + " " + quoted(input) + " " + quoted(output));
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find("already exists"), std::string::npos) << result.output;
    EXPECT_EQ(readAll(output), "keep");
}

}  // namespace
}  // namespace qln::testing
