// The rectangle model is loaded only from a file that passed its digest check:
// the file is read once, and only the bytes whose digest matched are loaded.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "app/teeth_fixtures.h"
#include "app/fake_shell.h"
#include "reliability/fault_fs.h"

namespace {

namespace fs = std::filesystem;
using faultfs::OpenInterceptor;
using faultfs::Tmpfs;

TEST(RectangleModelCheck, ModelFailingItsDigestIsNeverOpenedForLoading)
{
    struct Case {
        const char* name;
        const char* digest;  // nullptr: no digest file
        bool loads;
        int mostOpens;  // opens of model.bin
    };
    const std::string bytes = fixtures::constantModelBytes(true, fixtures::everywhere);
    const Case cases[] = {
        {"digest of other bytes", "0000000000000000000000000000000000000000000000000000000000000000", false, 1},
        {"no digest file", nullptr, false, 1},
        {"matching digest", "", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tmpfs disk("size=4m");
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        const fs::path folder = disk / "models/tooth-roi";
        fs::create_directories(folder);
        fixtures::writeBytes(folder / "model.bin", bytes);
        if (c.digest) {
            fixtures::writeBytes(folder / "model.sha256",
                                 (*c.digest ? std::string(c.digest) : fixtures::sha256Hex(bytes)) + "  model.bin\n");
        }

        qln::test::FakeShell shell;
        shell.folder = disk.path();
        const auto app = shell.start();
        std::atomic<int> opens{0};
        const qln::Network* model = nullptr;
        {
            OpenInterceptor interceptor(disk.path(), [&](const fs::path& opened) {
                if (opened == folder / "model.bin") ++opens;
                return true;
            });
            if (!interceptor.active()) GTEST_SKIP() << interceptor.why();
            model = app->rectangleModel();
        }
        EXPECT_EQ(model != nullptr, c.loads);
        EXPECT_GE(opens.load(), c.digest ? 1 : 0);  // without a digest there is nothing to check it against
        EXPECT_LE(opens.load(), c.mostOpens);
    }
}

}  // namespace
