// What this machine itself allows when N threads share nothing: each thread
// deflates its own buffer that stays in its core's cache (the PNG writer's heaviest
// step, at the batch export's level 1), or writes photo-sized buffers to memory (the
// decoder's output pass). The per-thread rate at 8 threads over the one-thread rate
// is the scaling ceiling that batchRun is measured against: whatever the batch tool
// loses beyond it is its own.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A photo row's worth of bytes of the kind the PNG writer sees after filtering:
// small values with some repetition, so deflate does real matching work.
std::vector<uint8_t> filteredRows(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t state = 1;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = uint8_t((state >> 16) & 0x3f);
    }
    return bytes;
}

// Runs work(t) for t = 0 .. threads - 1, each on its own thread.
template <class Work>
void onThreads(int threads, Work work)
{
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work, t);
    for (std::thread& thread : pool) thread.join();
}

void hostDeflate(benchmark::State& state)
{
    const int threads = int(state.range(0));
    constexpr int rounds = 40;
    constexpr size_t size = 400 << 10;
    // Made before timing starts; each thread reads the input and writes its own output.
    const std::vector<uint8_t> in = filteredRows(size);
    std::vector<std::vector<uint8_t>> outs(size_t(threads), std::vector<uint8_t>(compressBound(size)));
    for (auto _ : state)
        onThreads(threads, [&](int t) {
            std::vector<uint8_t>& out = outs[size_t(t)];
            for (int r = 0; r < rounds; ++r) {
                uLongf length = out.size();
                if (compress2(out.data(), &length, in.data(), in.size(), 1) != Z_OK) std::abort();
                benchmark::DoNotOptimize(out.data());
            }
        });
    state.counters["MB/s per thread"] =
        benchmark::Counter(double(rounds) * size / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

void hostMemoryWrite(benchmark::State& state)
{
    const int threads = int(state.range(0));
    constexpr int rounds = 20;
    constexpr size_t size = 48 << 20;  // a 4000 x 3000 BGRA photo
    // Mapped before timing starts: only the writes are measured, not the page faults.
    std::vector<std::vector<uint8_t>> photos(size_t(threads), std::vector<uint8_t>(size, 1));
    for (auto _ : state)
        onThreads(threads, [&](int t) {
            std::vector<uint8_t>& photo = photos[size_t(t)];
            for (int r = 0; r < rounds; ++r) {
                std::memset(photo.data(), r, photo.size());
                benchmark::ClobberMemory();
            }
        });
    state.counters["GB/s per thread"] =
        benchmark::Counter(double(rounds) * size / 1e9 * state.iterations(), benchmark::Counter::kIsRate);
}

int allCores() { return int(std::max(1u, std::thread::hardware_concurrency())); }

BENCHMARK(hostDeflate)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(allCores())->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(hostMemoryWrite)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(allCores())->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
