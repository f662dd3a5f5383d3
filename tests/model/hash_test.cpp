/*
 * Runs checkModelHash on model and digest files that the tests write themselves. The fixture gives
 * every test an empty folder. A test puts a model and its digest text there and passes just the
 * model's path, so the digest has to be found beside the model. Expected digests come from
 * sha256Hex, which KnownDigests ties to a literal value. Two tests also construct Model, since
 * matching a digest and loading are separate steps.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "model/model_hash.h"
#include "model_files.h"
#include "support/sha256_hex.h"

namespace qln::testing {
namespace {

namespace fs = std::filesystem;

using fixtures::sha256Hex;

std::string upper(std::string text)
{
    // The cast to unsigned char matters: std::toupper is undefined for negative values other than
    // EOF, and plain char may be signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    // Binary mode keeps the line breaks of the digest cases as given; text mode on Windows would
    // turn "\n" into "\r\n". Opening also truncates, so a shorter text leaves no tail of the
    // previous one.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed ASSERT returns from this helper only; the calling test records the failure and runs
    // on.
    ASSERT_TRUE(out.good()) << path;
}

class ModelHash : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name is part of the path, so tests of this fixture running in parallel
        // processes don't share files.
        folder = fs::path(::testing::TempDir()) / (std::string("qln-hash-") + info->name());
        // Clears what an interrupted earlier run may have left, as TearDown would not have run
        // then.
        fs::remove_all(folder);
        fs::create_directories(folder);
        model = folder / "model.bin";
        digestFile = folder / "model.sha256";
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder, model, digestFile;
};

// The real model file is larger than one 16,384-byte block, so the streaming is exercised.
TEST_F(ModelHash, DigestFileForms)
{
    const std::string bytes = modelBytes(randomLayers(false, 29), false);
    const std::string digest = sha256Hex(bytes);
    ASSERT_EQ(digest.size(), 64u);
    writeFile(model, bytes);
    struct Case {
        const char* name;
        std::string text;
        bool matches;
    };
    std::string wrong = digest;
    // Changes the last digit alone, to a digit that surely differs ('0' becomes '1', anything else
    // '0'), so a comparison that stops early would wrongly match.
    wrong[63] = wrong[63] == '0' ? '1' : '0';
    // Together the cases fix the accepted form: at most one byte-order mark at the very start,
    // then optional whitespace, then exactly 64 hex digits in either case, ended by whitespace or
    // the end of the file. Text after that whitespace is ignored.
    const std::vector<Case> cases = {
        {"bare digest", digest, true},
        {"digest and line break", digest + "\n", true},
        {"listing form", digest + "  model.bin\n", true},
        {"listing form with CR LF", digest + "  model.bin\r\n", true},
        {"leading blank lines", "\n\n\r\n" + digest + "\n", true},
        {"leading spaces and tabs", " \t " + digest, true},
        {"text after a tab", digest + "\tanything at all", true},
        {"upper case, as PowerShell writes it", upper(digest) + "\r\n", true},
        {"mixed case", upper(digest.substr(0, 32)) + digest.substr(32), true},
        {"byte-order mark, as Notepad writes it", "\xEF\xBB\xBF" + digest + "\n", true},
        {"byte-order mark and upper case", "\xEF\xBB\xBF" + upper(digest) + "  model.bin\r\n", true},
        {"byte-order mark and a blank line", "\xEF\xBB\xBF\r\n" + digest, true},
        {"byte-order mark not at the start", " \xEF\xBB\xBF" + digest, false},
        {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF" + digest, false},
        {"another digest in upper case", upper(wrong), false},
        {"63 characters", digest.substr(0, 63), false},
        {"65 characters", digest + "0", false},
        {"65 characters in listing form", digest + "0  model.bin\n", false},
        {"another digest", wrong, false},
        {"empty", "", false},
        {"only whitespace", " \n\t\r\n", false},
        {"file name first", "model.bin  " + digest, false},
    };
    for (const Case& c : cases) {
        writeFile(digestFile, c.text);
        EXPECT_EQ(checkModelHash(model), c.matches) << c.name;
    }
}

TEST_F(ModelHash, KnownDigests)
{
    struct Case {
        std::string bytes, digest;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // exactly one block, and one block and a byte
        {std::string(16384, 'a'), sha256Hex(std::string(16384, 'a'))},
        {std::string(16385, 'a'), sha256Hex(std::string(16385, 'a'))},
    };
    for (const Case& c : cases) {
        writeFile(model, c.bytes);
        writeFile(digestFile, c.digest + "\n");
        EXPECT_TRUE(checkModelHash(model)) << c.bytes.size() << " bytes";
    }
    // Anchors the helper to the literal above, because the block-sized cases take their expected
    // digests from the helper itself.
    ASSERT_EQ(sha256Hex(""), cases[0].digest);
}

TEST_F(ModelHash, EmptyModelMatchesTheEmptyDigestButDoesNotLoad)
{
    writeFile(model, "");
    writeFile(digestFile, sha256Hex("") + "  model.bin\n");
    EXPECT_TRUE(checkModelHash(model));
    std::ifstream in(model, std::ios::binary);
    // The braces are needed: as a statement, Model(in) would declare a new variable named in
    // instead of constructing from the stream.
    EXPECT_THROW(Model{in}, std::runtime_error);
}

TEST_F(ModelHash, MissingFiles)
{
    const std::string bytes = modelBytes(randomLayers(true, 31), true);
    writeFile(model, bytes);
    EXPECT_FALSE(checkModelHash(model)) << "digest file missing";

    writeFile(digestFile, sha256Hex(bytes));
    // This match shows that the refusals around it come from the missing file or folder, not from
    // a wrong digest.
    EXPECT_TRUE(checkModelHash(model));
    EXPECT_FALSE(checkModelHash(folder / "other.bin")) << "model missing beside a digest file";
    EXPECT_FALSE(checkModelHash(folder / "missing" / "model.bin")) << "folder missing";

    fs::remove(model);
    EXPECT_FALSE(checkModelHash(model)) << "model removed";
}

TEST_F(ModelHash, ModelPathThatIsAFolderIsNotReadable)
{
    fs::create_directories(folder / "sub" / "model.bin");
    // The digest of zero bytes is chosen on purpose: code that took an unreadable folder for an
    // empty file would report a match here.
    writeFile(folder / "sub" / "model.sha256", sha256Hex(""));
    EXPECT_FALSE(checkModelHash(folder / "sub" / "model.bin"));
}

TEST_F(ModelHash, HoldingTheModelOpenDoesNotMatter)
{
    const std::string bytes = modelBytes(randomLayers(false, 37), false);
    writeFile(model, bytes);
    writeFile(digestFile, sha256Hex(bytes));
    std::ifstream held(model, std::ios::binary);
    ASSERT_TRUE(held.is_open());
    EXPECT_TRUE(checkModelHash(model));
    // The held stream still stands at its start, since checkModelHash was given a path and not
    // this stream, so the whole model can be read from it.
    EXPECT_EQ(Model(held).layers.size(), 8u);
}

}  // namespace
}  // namespace qln::testing
