// Speed of the pixel filters on a 2048 x 2048 RGB scene, in bytes of the
// scene's samples per second, beside a plain memcpy of the same bytes.
#include "hci_colortransformer.h"
#include "hci_dynamicrangefilter.h"
#include "hci_testing.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace Halcyra;
using Halcyra::testing::makePixel;

namespace {

// Every read below covers the whole square scene at magnification 1.0, 2048 columns by 2048 rows.
constexpr uint32_t kSide = 2048;
const HCISceneRect kScene(0.0, 0.0, kSide, kSide, 1.0);

// A reader that fills every strip row with a byte pattern per band.
class PatternStage : public HCIImageReader {
public:
    // Builds a reader of kSide by kSide with the given pixel properties and no file behind it;
    // each benchmark hands the pointer to an HCIRefPtr through adopt.
    static PatternStage* create(const HCIPixel& pixel)
    {
        PatternStage* stage = new PatternStage;
        stage->init(nullptr);
        stage->setPixelProps(pixel);
        stage->setDimensions(kSide, kSide);
        return stage;
    }

protected:
    int32_t decodeBegin(const HCISceneRect&) override { return 0; }
    int32_t decodeEnd() override { return 0; }
    // Each band gets its own byte value, 0x30 + 0x20 * b: 0x30, 0x50 and 0x70 for three bands. A
    // 16-bit sample therefore holds two equal bytes. The row length is the scene's columns times
    // band 0's sample size, so a strip is filled with no arithmetic per sample.
    int32_t decodeStrip(HCIBandBuffer& strip, const HCISceneRect& scene) override
    {
        const uint32_t rows = uint32_t(scene.getNumRows());
        const size_t bytes = size_t(scene.getNumColumns()) * strip.getBytesPerSample(0);
        for (uint16_t b = 0; b < strip.getNumBands(); ++b)
            for (uint32_t i = 0; i < rows; ++i)
                std::memset(strip.getSampleOffset(0, i, b), 0x30 + 0x20 * b, bytes);
        return 0;
    }
};

// Input bytes of the three-band scene: 2048 * 2048 * 3 * 1 = 12,582,912 for 8-bit samples and
// twice that, 25,165,824, for 16-bit samples.
int64_t sceneBytes(HCISampleDataType type)
{
    return int64_t(kSide) * kSide * 3 * HCITypes::getNumBytes(type);
}

// The baseline: one memcpy of the scene's bytes.
void memcpyScene(benchmark::State& state)
{
    // Source and destination are the same size as the 8-bit scene, so this rate is comparable with
    // the 8-bit conversions.
    std::vector<uint8_t> from(size_t(sceneBytes(HCI_SAMPLE_UINT8)), 0x5A), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        // Together with ClobberMemory, this keeps the compiler from dropping the copy, since
        // nothing reads the destination.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * sceneBytes(HCI_SAMPLE_UINT8));
}
BENCHMARK(memcpyScene)->Unit(benchmark::kMillisecond);

// Target sample type, target colour space and the band count of that colour space. The source is
// always a three-band pixel of the same sample type.
struct ConversionCase {
    HCISampleDataType type;
    HCIColorSpaceCode to;
    uint16_t bands;
};

// The whole scene read through a colour transformer, strips of 256 rows.
void colorTransform(benchmark::State& state, ConversionCase c)
{
    HCIRefPtr<PatternStage> stage;
    stage.adopt(PatternStage::create(makePixel(c.type, 3)));
    // With 256-row strips, each 2048-row read decodes eight strips.
    stage->setStripHeight(256);
    HCIRefPtr<HCIColorTransformer> filter;
    filter.adopt(HCIColorTransformer::create());
    const HCIPixel target(c.to, c.bands, c.type);
    // A conversion the transformer cannot set up is reported as an error for that case, and the
    // loop does not run.
    if (filter->initialize(stage.get(), target) != 0) {
        state.SkipWithError("no transformer");
        return;
    }
    // The output is sized to the target pixel, so grey gets one band and CMYK gets four.
    HCIBandBuffer buffer(target, kSide, kSide);
    for (auto _ : state) {
        if (filter->read(kScene, buffer) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.getPlane(0));
    }
    // The rate counts the three-band source bytes of c.type. Grey and CMYK therefore report on the
    // same basis as YIQ, whatever their output size.
    state.SetBytesProcessed(int64_t(state.iterations()) * sceneBytes(c.type));
}
BENCHMARK_CAPTURE(colorTransform, rgb_to_yiq_uint8, ConversionCase{HCI_SAMPLE_UINT8, HCI_CS_YIQ, 3})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(colorTransform, rgb_to_grey_uint8, ConversionCase{HCI_SAMPLE_UINT8, HCI_CS_GREY, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(colorTransform, rgb_to_cmyk_uint8, ConversionCase{HCI_SAMPLE_UINT8, HCI_CS_CMYK, 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(colorTransform, rgb_to_yiq_uint16, ConversionCase{HCI_SAMPLE_UINT16, HCI_CS_YIQ, 3})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(colorTransform, rgb_to_yiq_float, ConversionCase{HCI_SAMPLE_FLOAT32, HCI_CS_YIQ, 3})
    ->Unit(benchmark::kMillisecond);

// The whole 16-bit scene mapped to 8 bits by a dynamic range filter.
void dynamicRange16To8(benchmark::State& state)
{
    HCIRefPtr<PatternStage> stage;
    stage.adopt(PatternStage::create(makePixel(HCI_SAMPLE_UINT16, 3)));
    stage->setStripHeight(256);
    HCIRefPtr<HCIDynamicRangeFilter> filter;
    filter.adopt(HCIDynamicRangeFilter::create());
    // Only the output sample type, 8-bit, is chosen here. The filter's own pixel properties then
    // give the output buffer's layout.
    if (filter->initialize(stage.get(), nullptr, nullptr, HCI_SAMPLE_UINT8) != 0) {
        state.SkipWithError("no filter");
        return;
    }
    HCIBandBuffer buffer(*filter->getPixelProps(), kSide, kSide);
    for (auto _ : state) {
        if (filter->read(kScene, buffer) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.getPlane(0));
    }
    // The rate counts the 16-bit input, 25,165,824 bytes per iteration, and not the 8-bit output.
    state.SetBytesProcessed(int64_t(state.iterations()) * sceneBytes(HCI_SAMPLE_UINT16));
}
BENCHMARK(dynamicRange16To8)->Unit(benchmark::kMillisecond);

} // namespace
