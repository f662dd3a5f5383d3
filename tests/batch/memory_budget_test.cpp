// The run's memory limit: photos wait for room instead of failing, the sum
// admitted at once never passes the limit, and a photo larger than the whole
// limit still runs, alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/photo_budget.h"
#include "core/image_io.h"
#include "support/temp_dir.h"
#include "tools/batch/memory_budget.h"

namespace {

using qln::batch::MemoryGate;

TEST(MemoryGate, PhotosWaitUntilTheyFitAndAllRun)
{
    struct Case {
        const char* name;
        uint64_t limit;
        std::vector<uint64_t> photos;
        uint64_t peakAtMost;
    } cases[] = {
        {"room for two at a time", 100, {50, 50, 50, 50, 50, 50, 50, 50}, 100},
        {"mixed sizes", 100, {90, 10, 60, 40, 30, 30, 30, 70}, 100},
        {"one photo over the whole limit runs alone", 100, {30, 250, 30, 30}, 250},
        {"no room at all: one at a time", 0, {5, 5, 5, 5}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryGate gate(c.limit);
        std::atomic<size_t> next{0}, done{0};
        std::atomic<uint64_t> inUse{0}, seen{0};
        auto work = [&] {
            for (size_t i = next++; i < c.photos.size(); i = next++) {
                gate.admit(c.photos[i]);
                const uint64_t now = inUse += c.photos[i];
                for (uint64_t was = seen; now > was && !seen.compare_exchange_weak(was, now);) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                inUse -= c.photos[i];
                gate.release(c.photos[i]);
                ++done;
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back(work);
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(done, c.photos.size());
        EXPECT_LE(seen.load(), c.peakAtMost);
        EXPECT_LE(gate.peak(), c.peakAtMost);
        EXPECT_GT(gate.peak(), 0u);
    }
}

TEST(MemoryGate, ThreadsOnlyShareWhatFits)
{
    // With room for two, two of four threads must have run at once at some point:
    // the gate limits, it does not serialise.
    MemoryGate gate(100);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                gate.admit(50);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                gate.release(50);
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(gate.peak(), 100u);
}

TEST(MemoryBudget, PhotosAreAdmittedWithTheirStructuresFigure)
{
    fixtures::TempDir dir;
    qln::Image image;
    image.width = 640;
    image.height = 480;
    image.pixels.assign(size_t{640} * 480 * 4, 128);
    qln::writeImage(dir / "a.png", image, false, 90);
    const uint64_t png = qln::batch::photoBudget(dir / "a.png");
    EXPECT_GE(png, 640u * 480 * 4 + qln::PhotoMemory::workingBytes);
    EXPECT_LT(png, 3u * 640 * 480 * 4 + qln::PhotoMemory::workingBytes);
    // Missing, or not a photo: nothing is decoded, only the working memory.
    EXPECT_EQ(qln::batch::photoBudget(dir / "missing.jpg"), qln::PhotoMemory::workingBytes);
    EXPECT_EQ(qln::batch::photoBudget(dir.path()), qln::PhotoMemory::workingBytes);
    EXPECT_EQ(qln::batch::fixedRunBytes(4, 2), 4 * (7u << 20) + 2 * (17u << 20));
    EXPECT_GT(qln::batch::defaultMemoryLimit(), uint64_t{256} << 20);
}

}  // namespace
