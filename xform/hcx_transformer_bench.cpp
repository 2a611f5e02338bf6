// Throughput of the general loop (8-bit RGB into 16-bit RGB, and the
// identity copy) and of the transposer's rotation, on a 1024 x 1024 raster.
#include "hcx_transposer.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Halcyra;

namespace {

constexpr uint32_t kSize = 1024;

// An RGB description with the given sample type and bits, since a default ImageBufferInfo is RGB
// with three samples per pixel.
ImageBufferInfo rgb(uint32_t sampleType, uint32_t bits)
{
    ImageBufferInfo info;
    info.sampleType = sampleType;
    info.bitsPerSample = bits;
    return info;
}

// The sample types differ, so each transform runs the general loop with the pixel copier, scaling
// every sample by 65536 / 256 = 256; the 8-bit rows are 3072 bytes, the 16-bit ones 6144.
void convertRgb8To16(benchmark::State& state)
{
    std::vector<uint8_t> in(kSize * kSize * 3, 100);
    std::vector<uint16_t> out(kSize * kSize * 3);
    IdentityTransformer<uint16_t, uint8_t> t;
    t.setInputRaster(in.data(), kSize, kSize, kSize * 3, rgb(HCX_UINT8, 8));
    t.setOutputRaster(out.data(), kSize, kSize, kSize * 6, rgb(HCX_UINT16, 16));
    for (auto _ : state) {
        t.transform();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(convertRgb8To16);

// Equal descriptions and types without windows take the copy path; a row of 1024 x 3 = 3072 bytes
// equals the row bytes, so the whole raster moves in one memcpy.
void identityCopy(benchmark::State& state)
{
    std::vector<uint8_t> in(kSize * kSize * 3, 100);
    std::vector<uint8_t> out(kSize * kSize * 3);
    IdentityTransformer<uint8_t, uint8_t> t;
    t.setInputRaster(in.data(), kSize, kSize, kSize * 3, rgb(HCX_UINT8, 8));
    t.setOutputRaster(out.data(), kSize, kSize, kSize * 3, rgb(HCX_UINT8, 8));
    for (auto _ : state) {
        t.transform();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(identityCopy);

// Each iteration runs the transposer's rotation over the whole raster.
void rotate90(benchmark::State& state)
{
    std::vector<uint8_t> in(kSize * kSize * 3, 100);
    std::vector<uint8_t> out(kSize * kSize * 3);
    Transposer<uint8_t> t(0);
    t.setInputRaster(in.data(), kSize, kSize, kSize * 3, rgb(HCX_UINT8, 8));
    t.setOutputRaster(out.data(), kSize, kSize, kSize * 3, rgb(HCX_UINT8, 8));
    for (auto _ : state) {
        t.transform();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(rotate90);

} // namespace
