// Copying and filling decode buffers as the pixel cache does per tile:
// 256 x 256 RGB tiles, same layout on both sides (whole rows move), into a
// BGRX buffer (sample by sample), and a fill; memcpy of the same bytes as
// the yardstick.
#include "hcv_sampleAccess.h"

#include "hcv_pixelchainTesting.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using Halcyra::testing::BufferShape;
using Halcyra::testing::TestBuffer;

// A 256 x 256 tile of the given type. A stride of 4 also reverses the band order, giving BGRX,
// whose map differs from the plain source's and so forces the band-by-band copy.
BufferShape tile(uint32_t type, uint32_t stride)
{
    BufferShape s;
    s.width = 256;
    s.height = 256;
    s.type = type;
    s.stride = stride;
    if (stride == 4)
        s.bandOrder = {2, 1, 0};
    return s;
}

// The source is always plain. A destinationStride of 0 gives the same dense layout on both sides
// and so the whole-row path.
void copyTile(benchmark::State& state, uint32_t type, uint32_t destinationStride)
{
    TestBuffer src(tile(type, 0));
    TestBuffer dst(tile(type, destinationStride));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Halcyra::copyBufferSamples(dst.get(), src.get()));
        // ClobberMemory keeps the writes into dst from being treated as dead stores.
        benchmark::ClobberMemory();
    }
    // Throughput counts the source buffer's size, the same measure BM_MemcpyTileU8 uses.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size));
}

void BM_CopySameLayoutU8(benchmark::State& state) { copyTile(state, Halcyra::HCV_TYPE_UINT8, 0); }
void BM_CopyIntoBgrxU8(benchmark::State& state) { copyTile(state, Halcyra::HCV_TYPE_UINT8, 4); }
void BM_CopySameLayoutU16(benchmark::State& state) { copyTile(state, Halcyra::HCV_TYPE_UINT16, 0); }
void BM_CopyIntoBgrxU16(benchmark::State& state) { copyTile(state, Halcyra::HCV_TYPE_UINT16, 4); }

// A 1 x 1 pixel buffer of the same type fills a dense destination, which takes the doubling path.
void BM_FillU8(benchmark::State& state)
{
    TestBuffer dst(tile(Halcyra::HCV_TYPE_UINT8, 0));
    BufferShape one = tile(Halcyra::HCV_TYPE_UINT8, 0);
    one.width = one.height = 1;
    TestBuffer pixel(one);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Halcyra::fillBufferWithPixel(dst.get(), pixel.get()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size));
}

void BM_MemcpyTileU8(benchmark::State& state)
{
    TestBuffer src(tile(Halcyra::HCV_TYPE_UINT8, 0));
    TestBuffer dst(tile(Halcyra::HCV_TYPE_UINT8, 0));
    for (auto _ : state) {
        // The yardstick: the same number of bytes in one memcpy, with no layout logic.
        std::memcpy(dst.memory.get(), src.memory.get(), src.size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size));
}

BENCHMARK(BM_CopySameLayoutU8);
BENCHMARK(BM_CopyIntoBgrxU8);
BENCHMARK(BM_CopySameLayoutU16);
BENCHMARK(BM_CopyIntoBgrxU16);
BENCHMARK(BM_FillU8);
BENCHMARK(BM_MemcpyTileU8);

} // namespace
