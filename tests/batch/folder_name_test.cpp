// Photo folder names stay plain entries of the run folder on both systems: a
// name that Windows would take for a drive, a path, a device or another name
// gets a safe one, distinct from every other photo's and from the run's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/teeth_fixtures.h"
#include "core/image_io.h"
#include "core/path_text.h"
#include "support/run_program.h"
#include "tools/batch/batch_options.h"
#include "tools/batch/folder_name.h"
#include "batch_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using fixtures::shellQuoted;

TEST(PhotoFolderName, UnsafeStemsGetSafeNames)
{
    struct Case {
        const char* stem;
        const char* name;
    };
    const Case cases[] = {
        {"photo 1", "photo 1"},
        {"\xD1\x81\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xBE\xD0\xBA", "\xD1\x81\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xBE\xD0\xBA"},
        {"a.b", "a.b"},
        {".hidden", ".hidden"},
        // a drive, a drive-relative or absolute path, a stream, wildcards
        {"z:escaped", "z_escaped"},
        {"C:", "C_"},
        {"/tmp/x", "_tmp_x"},
        {"a:stream", "a_stream"},
#ifdef _WIN32
        {"\\\\server\\share", "__server_share"},
        {"..\\up", ".._up"},
#else
        {"back\\slash", "back\\slash"},  // a plain character on Linux
#endif
        // what Windows refuses in a name fails there as a write, and reaches nowhere else
        {"what?", "what?"},
        {"a*b<c>d|e\"f", "a*b<c>d|e\"f"},
        // Windows drops dots and spaces at the end
        {"a.", "a_"},
        {"a. .", "a___"},
        {"b ", "b_"},
        {"...", "___"},
        // reserved device names, in any case, with an extension or trailing spaces
        {"CON", "_CON"},
        {"nul", "_nul"},
        {"Aux", "_Aux"},
        {"prn.x", "_prn.x"},
        {"nul.tar", "_nul.tar"},
        {"con .x", "_con .x"},
        {"COM1", "_COM1"},
        {"lpt9", "_lpt9"},
        {"COM0", "_COM0"},
        {"COM\xC2\xB9", "_COM\xC2\xB9"},
        {"COM10", "COM10"},
        {"console", "console"},
        {"nullify", "nullify"},
        {"LPT", "LPT"},
        // the run's own files
        {"batch.csv", "_batch.csv"},
        {"Review.HTML", "_Review.HTML"},
        {"review.html.partial", "_review.html.partial"},
        {"batch", "batch"},
        {"review.htm", "review.htm"},
        // nothing left
        {"", "photo"},
        {".", "photo"},
        {"..", "photo"},
    };
    for (const Case& c : cases) EXPECT_EQ(qln::batch::safeFolderName(c.stem), c.name) << c.stem;
}

// Names made safe still take -2, -3 ... where they meet another photo's, in
// either case.
TEST(PhotoFolderName, SafeNamesStayDistinct)
{
    std::vector<qln::batch::Photo> photos;
    std::vector<std::string> files = {"nul.jpg", "_NUL.jpg", "x..jpg", "x_.jpg", "batch.csv.jpg", "_batch.csv.png"};
    std::vector<std::string> expected = {"_nul", "_NUL-2", "x_", "x_-2", "_batch.csv", "_batch.csv-2"};
#ifndef _WIN32
    // A Windows path takes "a:" for a drive: such a file name exists on Linux only.
    files.insert(files.end(), {"a_b.jpg", "a:b.jpg", "A:B.png"});
    expected.insert(expected.end(), {"a_b", "a_b-2", "A_B-3"});
#endif
    for (const std::string& file : files) photos.push_back({file, qln::pathFromUtf8(file)});
    EXPECT_EQ(qln::batch::photoFolderNames(photos), expected);
}

// The whole program with names that can exist on either system: each photo has
// its own folder inside the run folder, and the run's own files are its own.
using PhotoFolderNameRun = fixtures::BatchRun;

TEST_F(PhotoFolderNameRun, RunKeepsEveryFolderInsideTheRunFolder)
{
    std::vector<std::string> names = {"a.jpg", "a..jpg", "b .jpg", "b_.jpg", "batch.csv.jpg", "review.html.jpg"};
#ifndef _WIN32
    // Names a Linux folder may hold and a Windows one may not.
    for (const char* name : {"z:escaped.jpg", "nul.jpg", "CON.png", "c:.jpg"}) names.push_back(name);
#endif
    for (const std::string& name : names) qln::writeImage(in / qln::pathFromUtf8(name), fixtures::photo(48, 40), true, 90);

    const fixtures::ProgramRun ran = fixtures::runProgram(
        program, "--models " + shellQuoted(dir / "models") + " --review --out " + shellQuoted(out) + " " + shellQuoted(in),
        dir.path());
    ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    std::vector<fs::path> runs;
    for (const auto& entry : fs::directory_iterator(out)) runs.push_back(entry.path());
    ASSERT_EQ(runs.size(), 1u);
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(runs[0])) {
        entries.insert(qln::utf8Of(entry.path().filename()));
        if (entry.is_directory()) {
            EXPECT_TRUE(fs::exists(entry.path() / "tooth-T001.png")) << entry.path();
        }
    }
    std::set<std::string> expected = {"batch.csv", "review.html", "a", "a_", "b_", "b_-2", "_batch.csv", "_review.html"};
#ifndef _WIN32
    for (const char* name : {"z_escaped", "_nul", "_CON", "c_"}) expected.insert(name);
#endif
    EXPECT_EQ(entries, expected);
}

}  // namespace
