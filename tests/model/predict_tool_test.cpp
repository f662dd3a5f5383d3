// qln-predict as a developer runs it: exit codes, messages and the files it leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "model_files.h"
#include "support/run_program.h"
#include "support/sha256_hex.h"

namespace qln::testing {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exitCode;
    std::string output;  // stdout, then stderr
};

using fixtures::sha256Hex;

// Returns an empty string if the file cannot be opened, so callers that need content compare its
// size or text.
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

// Prepares a complete working set for each test: a model, its digest file and a valid input. The
// layers and the image stay in memory as well, so a test can compute the expected result itself.
class PredictTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        tool = fixtures::builtProgram("qln-predict");
        // A skip in SetUp prevents the test body from running, so the suite does not fail where
        // the tool was not built.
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
        // The input format is bare 32-bit floats in the machine's byte order, without a header:
        // 110592 values, or 442368 bytes.
        writeAll(input, std::string(reinterpret_cast<const char*>(image.data()), image.size() * sizeof(float)));
    }
    void TearDown() override { fs::remove_all(folder); }

    ToolRun run(const std::string& arguments) const
    {
        const fixtures::ProgramRun program = fixtures::runProgram(tool, arguments, folder);
        return ToolRun{program.exitCode, program.out + program.err};
    }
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
    // The reference is computed in this process from the same layers and image, so the tool must
    // agree with the library bit for bit.
    const Tensor expected = loadModel(modelBytes(layers, false)).predictRGB(image);
    const std::string written = readAll(output);
    // Has to be an ASSERT: the memcmp below reads written.size() bytes from both buffers, which is
    // valid only if the file holds exactly 184320.
    ASSERT_EQ(written.size(), 5u * 96 * 96 * sizeof(float));
    EXPECT_EQ(std::memcmp(written.data(), expected.data.data(), written.size()), 0);
    EXPECT_FALSE(fs::exists(folder / "output.f32.partial"));
}

TEST_F(PredictTool, Bench)
{
    const ToolRun result = run("--bench 3 " + quoted(model));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The search starts at the second-last character to step over the final line break: in
    // "a\nb\n" it finds index 1 and keeps "b\n". If there is just one line, npos + 1 is 0 and the
    // whole text is kept.
    const std::string last = result.output.substr(result.output.find_last_of('\n', result.output.size() - 2) + 1);
    // regex_match needs the whole line to fit. As stderr is appended after stdout, a message there
    // would become the last line and fail the test.
    EXPECT_TRUE(std::regex_match(last, std::regex("median_ms=[0-9.]+ min_ms=[0-9.]+\r?\n"))) << result.output;
}

TEST_F(PredictTool, ErrorsExitNonZeroWithAMessageAndLeaveNoOutput)
{
    const fs::path output = folder / "output.f32";
    // Dropping 4 bytes leaves 110591 floats, one too few; the next line adds 4 bytes for one too
    // many. Both sides of the limit are tested at the smallest step.
    writeAll(folder / "short.f32", readAll(input).substr(4));
    writeAll(folder / "long.f32", readAll(input) + "xxxx");
    fs::create_directories(folder / "other");
    // The model bytes are the same as in the main folder, so only the digest beside them can cause
    // the refusal.
    writeAll(folder / "other" / "model.bin", readAll(model));
    writeAll(folder / "other" / "model.sha256", std::string(64, '0'));
    struct Case {
        const char* name;
        std::string arguments;
        const char* message;
    };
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
        // Looks for a part of the text only, so the rest of the message may change without
        // breaking the test.
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << ": " << result.output;
        EXPECT_FALSE(fs::exists(output)) << c.name;
        // The partial file must be gone as well, since an error may come after writing has begun.
        EXPECT_FALSE(fs::exists(folder / "output.f32.partial")) << c.name;
    }
}

TEST_F(PredictTool, NeverReplacesAnExistingOutput)
{
    const fs::path output = folder / "output.f32";
    writeAll(output, "keep");
    const ToolRun result = run(quoted(model) + " " + quoted(input) + " " + quoted(output));
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find("already exists"), std::string::npos) << result.output;
    // Reading the content back shows that the tool refused before it opened the file for writing,
    // which would have emptied it.
    EXPECT_EQ(readAll(output), "keep");
}

}  // namespace
}  // namespace qln::testing
