#include "JPXWriterManager.h"

#include "JPCWriterStatus.h"
#include "jp2_write_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace Halcyra {
namespace {

using namespace testing;

int32_t clampTo(int32_t v, int bits, bool isSigned)
{
    const int32_t low = isSigned ? -(1 << (bits - 1)) : 0;
    const int32_t high = isSigned ? (1 << (bits - 1)) - 1 : (1 << bits) - 1;
    return std::min(high, std::max(low, v));
}

struct RoundTripCase {
    const char* name;
    HCIColorSpaceCode colorSpace;
    uint16_t bands;
    HCISampleDataType type;
    uint32_t width, height;
    int precision;         // 0: the type's
    int32_t tile;          // 0: automatic
    bool irreversible;
    float ratio;           // 0: no target
    int32_t layers;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Every kind of image decodes with OpenJPEG's own tool (and with our reader)
// to the source samples, clamped to the precision: exactly when reversible,
// within a small error otherwise.
TEST_P(RoundTrip, DecodesToTheSourceSamples)
{
    const RoundTripCase& c = GetParam();
    SourceImage image(c.colorSpace, c.bands, c.type, c.width, c.height);
    image.fillRandom(c.bands * 7 + c.type);
    if (c.irreversible || c.ratio > 0)
        image.fillSmooth();
    const bool isSigned = image.pixel.isSigned();
    const int typeBits = int(image.pixel.getSample(0)->getBytesPerSample() * 8);
    const int bits = c.precision > 0 ? c.precision : typeBits;
    // Extremes, and for a reduced precision a value past it.
    image.planes[0][0] = isSigned ? -(1 << (typeBits - 1)) : 0;
    image.planes[0][1] = isSigned ? (1 << (typeBits - 1)) - 1 : (1 << typeBits) - 1;
    if (c.precision > 0 && !isSigned)
        image.planes[0][2] = 1 << c.precision;
    if (c.precision > 0)
        for (uint16_t b = 0; b < c.bands; ++b)
            image.pixel.getSample(b)->setPrecision(uint32_t(c.precision));
    HCIRefPtr<HCIImageStage> stage = image.stage();
    ASSERT_TRUE(stage);

    const WrittenFile file = writeStages({stage.get()}, [&](JPXWriterManager& m) {
        JPCWriterParams* p = m.getWriterParams(0);
        if (c.tile > 0) {
            ASSERT_EQ(0, p->setTileSize(c.tile, c.tile));
        }
        p->setIrreversible(c.irreversible);
        p->targetRatio = c.ratio;
        if (c.layers > 0)
            p->setNumLayers(c.layers);
    });
    ASSERT_EQ(0, file.status);

    Planes expected = image.planes;
    for (auto& plane : expected)
        for (int32_t& v : plane)
            v = clampTo(v, bits, isSigned);

    hcos::testing::TempDir dir;
    const Planes decoded =
        decodeWithOpenJpeg(dir, file.bytes, "jp2", c.bands, c.width * c.height, bits, isSigned);
    ASSERT_EQ(size_t(c.bands), decoded.size());
    MemoryFile memory(file.bytes);
    Jpeg2000ReaderStreamSource* source = new Jpeg2000ReaderStreamSource;
    OpenedReader opened = openManager(source, source->open(&memory.stream, nullptr));
    ASSERT_EQ(0, opened.status);
    JPCReader* reader = nullptr;
    ASSERT_EQ(0, opened.manager->createReader(0, reader));
    opened.reader.adopt(reader);
    Planes ours;
    ASSERT_EQ(0, readScene(reader, HCISceneRect(0, 0, c.width, c.height, 1.0), 37, ours));

    if (!c.irreversible && c.ratio == 0) {
        EXPECT_EQ(expected, decoded);
        EXPECT_EQ(expected, ours);
        return;
    }
    double squared = 0;
    for (uint16_t b = 0; b < c.bands; ++b)
        for (size_t i = 0; i < expected[b].size(); ++i) {
            squared += double(expected[b][i] - decoded[b][i]) * (expected[b][i] - decoded[b][i]);
            ASSERT_EQ(decoded[b][i], ours[b][i]);
        }
    const double peak = double((1 << bits) - 1);
    const double psnr = 10 * std::log10(peak * peak / (squared / (double(c.bands) * c.width * c.height)));
    EXPECT_GT(psnr, c.ratio > 0 ? 28.0 : 40.0);
}

const RoundTripCase kRoundTrips[] = {
    {"Grey8", HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, 67, 45, 0, 0, false, 0, 0},
    {"Rgb8", HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 64, 50, 0, 0, false, 0, 0},
    {"Rgba8", HCI_CS_RGB | HCI_CS_ALPHA, 4, HCI_SAMPLE_UINT8, 40, 33, 0, 0, false, 0, 0},
    {"Grey12Of16", HCI_CS_GREY, 1, HCI_SAMPLE_UINT16, 50, 40, 12, 0, false, 0, 0},
    {"Signed16", HCI_CS_GREY, 1, HCI_SAMPLE_INT16, 48, 36, 0, 0, false, 0, 0},
    {"Signed12Of16", HCI_CS_GREY, 1, HCI_SAMPLE_INT16, 48, 36, 12, 0, false, 0, 0},
    {"Signed8", HCI_CS_GREY, 1, HCI_SAMPLE_INT8, 30, 20, 0, 0, false, 0, 0},
    {"RandomRgb16", HCI_CS_RGB, 3, HCI_SAMPLE_UINT16, 64, 64, 0, 0, false, 0, 0},
    {"Multispectral5", HCI_CS_MULTISPECTRAL, 5, HCI_SAMPLE_UINT16, 33, 31, 0, 0, false, 0, 0},
    {"TiledRgb", HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 150, 100, 0, 64, false, 0, 0},
    {"TiledGrey16", HCI_CS_GREY, 1, HCI_SAMPLE_UINT16, 90, 70, 0, 32, false, 0, 0},
    {"Irreversible", HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 96, 80, 0, 0, true, 0, 0},
    {"LayersAtRatio", HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 128, 96, 0, 64, true, 8.0f, 4},
};

INSTANTIATE_TEST_SUITE_P(Images, RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

} // namespace
} // namespace Halcyra
