// Speed of the memory streams and of formatted writes into them.
#include "hc_stream.h"
#include "hc_streamutils.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Halcyra;

namespace {

// Many small writes into a growable stream that starts at 4096 bytes and
// grows by 1.6: the time per byte should stay flat as the total grows (the
// growth is amortised), and fall as the writes get longer (the per-call cost
// shows below 64 bytes). Args: bytes per write, total bytes.
void BM_DynamicStreamSmallWrites(benchmark::State& state)
{
    const uint32_t chunk = uint32_t(state.range(0));
    const uint32_t total = uint32_t(state.range(1));
    const std::vector<uint8_t> bytes(chunk, 0x5A);
    for (auto _ : state) {
        std::unique_ptr<HCIODynamicMemStream> stream(createDynamicMemStream());
        if (!stream) {
            state.SkipWithError("no stream");
            break;
        }
        for (uint32_t written = 0; written < total; written += chunk)
            stream->write(bytes.data(), chunk);
        benchmark::DoNotOptimize(stream->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * total);
}
BENCHMARK(BM_DynamicStreamSmallWrites)
    ->ArgNames({"chunk", "total"})
    ->Args({8, 64 << 10})
    ->Args({8, 4 << 20})
    ->Args({64, 4 << 20})
    ->Args({4096, 4 << 20});

// streamPrintf of a short line (formatted once, on the stack) and of a text
// longer than the 1 KiB stack scratch (formatted twice: measure, then into a
// heap block). The stream is rewound each time, so growth does not count.
void streamPrintfOf(benchmark::State& state, const std::string& text)
{
    std::unique_ptr<HCIODynamicMemStream> stream(createDynamicMemStream());
    if (!stream) {
        state.SkipWithError("no stream");
        return;
    }
    int64_t bytes = 0;
    int32_t row = 0;
    for (auto _ : state) {
        stream->seek(0, HC_SEEK_SET);
        const int32_t length = streamPrintf(stream.get(), "%s %d: %s\n", "row", row++, text.c_str());
        if (length <= 0) {
            state.SkipWithError("streamPrintf failed");
            break;
        }
        bytes += length;
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK_CAPTURE(streamPrintfOf, short_40B, std::string("scene 0,0 2048x2048 at 1.0"));
BENCHMARK_CAPTURE(streamPrintfOf, long_4KiB, std::string(4096, 'x'));

// Reads from a fixed memory stream over a 4 MiB block, in chunks: the
// per-call cost dominates small chunks, memcpy bandwidth large ones. Arg:
// bytes per read.
void BM_MemStreamRead(benchmark::State& state)
{
    const uint32_t chunk = uint32_t(state.range(0));
    constexpr uint32_t kSize = 4 << 20;
    std::vector<uint8_t> block(kSize, 0xA5);
    std::vector<uint8_t> buffer(chunk);
    HCIOMemStream stream;
    if (stream.initialize(block.data(), kSize) != HC_OK || stream.open() != HC_OK) {
        state.SkipWithError("no stream");
        return;
    }
    for (auto _ : state) {
        stream.seek(0, HC_SEEK_SET);
        for (uint32_t read = 0; read < kSize; read += chunk)
            stream.read(buffer.data(), chunk);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_MemStreamRead)->ArgName("chunk")->Arg(16)->Arg(4096)->Arg(64 << 10);

} // namespace
