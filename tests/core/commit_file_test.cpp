#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/commit_file.h"
#include "image_fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;

using Commit = std::function<bool(const fs::path&, const fs::path&)>;

struct TakenCase {
    const char* name;
    std::function<void(const fs::path&)> occupy;
};

std::string contentOf(const fs::path& path)
{
    const fixtures::Bytes bytes = fixtures::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Both ways of committing: the atomic rename and the hard-link fallback for file
// systems without it.
const std::vector<std::pair<const char*, Commit>> commits = {
    {"rename", [](const fs::path& a, const fs::path& b) { return qln::commitNoReplace(a, b); }},
    {"link", [](const fs::path& a, const fs::path& b) { return qln::commitByLink(a, b); }},
};

TEST(CommitFile, FreeNameIsTaken)
{
    for (const auto& [name, commit] : commits) {
        SCOPED_TRACE(name);
        TempDir dir;
        fixtures::writeFile(dir / "t.png.partial", std::string("finished picture"));
        EXPECT_TRUE(commit(dir / "t.png.partial", dir / "t.png"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "t.png.partial")));
        EXPECT_EQ(contentOf(dir / "t.png"), "finished picture");
    }
}

TEST(CommitFile, TakenNameIsNeverReplaced)
{
    const std::vector<TakenCase> cases = {
        {"file", [](const fs::path& p) { fixtures::writeFile(p, std::string("earlier export")); }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
    };
    for (const auto& [name, commit] : commits)
        for (const TakenCase& c : cases) {
            SCOPED_TRACE(std::string(name) + ", " + c.name);
            TempDir dir;
            fixtures::writeFile(dir / "t.png.partial", std::string("finished picture"));
            c.occupy(dir / "t.png");
            EXPECT_FALSE(commit(dir / "t.png.partial", dir / "t.png"));
            EXPECT_EQ(contentOf(dir / "t.png.partial"), "finished picture");
            if (fs::is_symlink(dir / "t.png")) EXPECT_EQ(fs::read_symlink(dir / "t.png"), "nowhere");
            else if (fs::is_regular_file(dir / "t.png")) EXPECT_EQ(contentOf(dir / "t.png"), "earlier export");
            else EXPECT_TRUE(fs::is_empty(dir / "t.png"));
        }
}

// The old name cannot be removed after the link (a failure injected into the
// removal): the call reports the failure and takes the new name back, so that
// neither a second name nor a partial file passes for a finished commit.
TEST(CommitFile, LinkWhoseOldNameCannotBeRemovedFailsAndTakesTheNewNameBack)
{
    TempDir dir;
    fixtures::writeFile(dir / "t.png.partial", std::string("finished picture"));
    static int removals = 0;
    removals = 0;
    const qln::RemoveName refuse = [](const fs::path&) {
        ++removals;
        return false;
    };
    EXPECT_FALSE(qln::commitByLink(dir / "t.png.partial", dir / "t.png", refuse));
    EXPECT_EQ(removals, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "t.png")));
    // The partial file is the caller's to remove, as after any failed commit.
    EXPECT_EQ(contentOf(dir / "t.png.partial"), "finished picture");
}

}  // namespace
