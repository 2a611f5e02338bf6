// RGB to CMYK on a 2048 x 2048 8-bit raster against memcpy of the same
// input bytes; also CMYK to RGB through the tables, for scale.
#include "hcx_cmykRgb.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Halcyra;

namespace {

// Side of the square test raster; each benchmark's buffers hold 2048 x 2048 pixels of three or
// four 8-bit samples, packed with no row padding.
constexpr uint32_t kSize = 2048;

// An ImageBufferInfo with only the colour space set; every other field keeps its default.
ImageBufferInfo described(HCIColorSpaceCode colorSpace)
{
    ImageBufferInfo info;
    info.setColorSpace(colorSpace);
    return info;
}

// Fills the buffer with a repeatable pattern: i * 131 wraps modulo 256 and i >> 11 shifts it every
// 2048 bytes, so i = 1 gives 131 and i = 2 gives 262, stored as 6.
std::vector<uint8_t> pattern(size_t bytes)
{
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i)
        v[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
    return v;
}

void rgbToCmyk8(benchmark::State& state)
{
    const std::vector<uint8_t> in = pattern(size_t{kSize} * kSize * 3);
    std::vector<uint8_t> out(size_t{kSize} * kSize * 4);
    ColorSpaceTransformer<RGBtoCMYKPixelTransformer<uint8_t, uint8_t>> t;
    t.setInputRaster(in.data(), kSize, kSize, kSize * 3, described(HCI_CS_RGB));
    t.setOutputRaster(out.data(), kSize, kSize, kSize * 4, described(HCI_CS_CMYK));
    // The rasters are attached once, before the loop, so only transform is timed.
    for (auto _ : state) {
        t.transform();
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts input bytes, so this figure uses 3 bytes per pixel while the CMYK-to-RGB
    // run counts 4.
    state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(rgbToCmyk8)->Unit(benchmark::kMillisecond);

void memcpyRgb8(benchmark::State& state)
{
    const std::vector<uint8_t> in = pattern(size_t{kSize} * kSize * 3);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        // ClobberMemory makes the copied bytes count as observed, so the copy cannot be dropped as
        // dead stores.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(memcpyRgb8)->Unit(benchmark::kMillisecond);

void cmykToRgbTables8(benchmark::State& state)
{
    const std::vector<uint8_t> in = pattern(size_t{kSize} * kSize * 4);
    std::vector<uint8_t> out(size_t{kSize} * kSize * 3);
    ColorSpaceTransformer<CMYKtoRGBPixelTransformer<uint8_t, uint8_t>> t;
    t.setInputRaster(in.data(), kSize, kSize, kSize * 4, described(HCI_CS_CMYK));
    t.setOutputRaster(out.data(), kSize, kSize, kSize * 3, described(HCI_CS_RGB));
    for (auto _ : state) {
        t.transform();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(cmykToRgbTables8)->Unit(benchmark::kMillisecond);

} // namespace
