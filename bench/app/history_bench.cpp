// The undo snapshot taken before every edit: a full copy of every mask.
// Target: at most 20 ms for 32 masks of a 12-megapixel photo.
#include <benchmark/benchmark.h>

#include "app/app.h"

namespace {

// A window system that does nothing: the snapshot never reaches it.
class SilentShell : public qln::Shell {
public:
    bool initialise() override { return true; }
    void uninitialise() override {}
    std::filesystem::path programFolder() override { return {}; }
    qln::Handle instance() override { return {}; }
    qln::Handle createMainWindow(App&, const std::string&, qln::Size) override { return {}; }
    void show(qln::Handle) override {}
    void runLoop() override {}
    void quit(int32_t) override {}
    void destroyWindow(qln::Handle) override {}
    void acceptFiles(qln::Handle) override {}
    qln::Handle createCanvas(qln::Handle) override { return {}; }
    qln::Handle createControl(qln::Handle, const qln::ControlSpec&) override { return {}; }
    qln::Handle guiFont() override { return {}; }
    void setFont(qln::Handle, qln::Handle) override {}
    void move(qln::Handle, qln::Rect) override {}
    qln::Size clientSize(qln::Handle) override { return {}; }
    void setText(qln::Handle, const std::string&) override {}
    std::string text(qln::Handle) override { return {}; }
    void limitText(qln::Handle, int32_t) override {}
    void setCheck(qln::Handle, qln::CheckState) override {}
    qln::CheckState check(qln::Handle) override { return qln::CheckState::Unchecked; }
    void enable(qln::Handle, bool) override {}
    bool isEnabled(qln::Handle) override { return false; }
    void addItem(qln::Handle, const std::string&) override {}
    void clearItems(qln::Handle) override {}
    void setSelection(qln::Handle, int32_t) override {}
    int32_t selection(qln::Handle) override { return -1; }
    void setItemHeight(qln::Handle, bool, int32_t) override {}
    void invalidate(qln::Handle) override {}
    void captureMouse(qln::Handle) override {}
    void releaseMouse() override {}
    void setFocus(qln::Handle) override {}
    qln::Handle focus() override { return {}; }
    qln::Answer messageBox(qln::Handle, const std::string&, const std::string&, qln::Icon, qln::Buttons) override
    {
        return qln::Answer::Ok;
    }
    std::optional<std::filesystem::path> openFile(qln::Handle, const std::vector<qln::FileFilter>&) override
    {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> pickFolder(qln::Handle, const std::string&) override { return std::nullopt; }
    void modalPreview(qln::Handle, const std::string&, const qln::Image&, qln::Size) override {}
    bool postResult(std::unique_ptr<Result>) override { return false; }
    std::vector<std::unique_ptr<Result>> removeQueuedResults() override { return {}; }
};

// 32 objects tiling a 4000 x 3000 photo in 8 x 4 boxes of 500 x 750 pixels:
// 12,000,000 mask bytes per snapshot, so the 64 MiB cap holds five snapshots.
std::vector<qln::Tooth> tiledMasks(int width, int height)
{
    std::vector<qln::Tooth> teeth;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 8; ++col) {
            qln::Tooth tooth;
            tooth.id = static_cast<int32_t>(teeth.size()) + 1;
            tooth.box = {col * width, row * height, width, height};
            tooth.mask.assign(static_cast<size_t>(width) * height, 255);
            teeth.push_back(std::move(tooth));
        }
    return teeth;
}

void historyOf32Masks(benchmark::State& state)
{
    SilentShell shell;
    App app(shell);
    app.teeth = tiledMasks(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Fill the stack first so that every measured snapshot also drops the oldest.
    for (size_t i = 0; i < App::maxSnapshots; ++i) app.history();
    for (auto _ : state) {
        app.history();
        benchmark::DoNotOptimize(app.undo.back().data());
    }
    size_t bytes = 0;
    for (const auto& tooth : app.teeth) bytes += tooth.mask.size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["snapshots"] = static_cast<double>(app.undo.size());
}

}  // namespace

// Whole photo tiled (12 MB of masks per snapshot), and typical tooth boxes of 300 x 450.
BENCHMARK(historyOf32Masks)->Args({500, 750})->Args({300, 450})->Unit(benchmark::kMillisecond);
