// The built quillon-batch, a model that finds one tooth on every photo, and empty
// folders for the photos given ("in") and for the run ("out"): what a test of the
// whole program starts from.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "app/teeth_fixtures.h"
#include "support/run_program.h"

namespace fixtures {

struct BatchRun : ::testing::Test {
    static constexpr std::array<float, 5> oneTooth{6.0f, 6.0f, -6.0f, 0.0f, 0.0f};
    const std::filesystem::path program = builtProgram("quillon-batch");
    TempDir dir;
    const std::filesystem::path in = dir / "in", out = dir / "out";

    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(program)) << program;
        writeModel(dir / "models/tooth-seg", constantModelBytes(false, oneTooth));
        std::filesystem::create_directories(in);
        std::filesystem::create_directories(out);
    }
};

}  // namespace fixtures
