// The Windows writer against what other programs and deep folders do to it:
// another program holding the new file open while it is written (a virus
// scanner or a thumbnailer opens every new file) never fails the write, and a
// path of more than 260 characters, Cyrillic names included, is written and
// read back whole.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "core/image_io.h"
#include "support/solid_image.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(WriteImageWin32, AnotherProgramHoldingTheNewFileOpenDoesNotFailTheWrite)
{
    fixtures::TempDir dir;
    for (const bool jpeg : {false, true}) {
        SCOPED_TRACE(jpeg ? "jpeg" : "png");
        const fs::path target = dir / (jpeg ? "tooth.jpg" : "tooth.png");
        const fs::path partial(target.native() + L".partial");
        std::atomic<bool> done{false}, held{false};
        // The other program: opens the partial file as soon as it appears, as
        // scanners do (sharing everything), and keeps it open until the write ends.
        std::thread scanner([&] {
            HANDLE handle = INVALID_HANDLE_VALUE;
            while (!done && handle == INVALID_HANDLE_VALUE)
                handle = CreateFileW(partial.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE) return;
            held = true;
            while (!done) Sleep(1);
            CloseHandle(handle);
        });
        const qln::Image image = fixtures::noisyImage(1500, 1500, 5);  // long enough to encode that the scanner finds the file
        std::string error;
        try {
            qln::writeImage(target, image, jpeg, 90);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        done = true;
        scanner.join();
        EXPECT_TRUE(held.load()) << "the partial file was never seen";
        EXPECT_EQ(error, "");
        EXPECT_TRUE(fs::exists(target));
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_EQ(qln::readImage(target).width, 1500);
    }
}

TEST(WriteImageWin32, LongCyrillicPathIsWrittenAndReadBack)
{
    fixtures::TempDir dir;
    fs::path folder = dir.path();
    // Clinic folder trees: "Пациенты/2026/Иванова Мария Петровна/..." nested beyond 260 characters.
    for (int level = 0; folder.native().size() < 300; ++level)
        folder /= fs::path(L"Пациенты клиники " + std::to_wstring(level) + L" — снимки зубов");
    fs::create_directories(folder);
    const fs::path target = folder / L"зуб-T001.png";
    ASSERT_GT(target.native().size() + 8, 260u);
    const qln::Image image = fixtures::noisyImage(64, 48, 5);
    qln::writeImage(target, image, false, 90);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists(fs::path(target.native() + L".partial")));
    const qln::Image back = qln::readImage(target);
    ASSERT_EQ(back.width, 64);
    ASSERT_EQ(back.height, 48);
    EXPECT_TRUE(back.pixels == image.pixels);
}

}  // namespace
