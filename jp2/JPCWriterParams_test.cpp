/*
 * Unit tests of JPCWriterParams: each case fills the parameters from a pixel layout and image size
 * with setFromImage (or from a stage with setFromStage), then checks the derived fields or what a
 * setter clamps, accepts or refuses. Setters are checked against the limits that setFromImage
 * derived, so each test calls it first. resetToDefaults is checked to free the precinct and
 * layer-byte arrays.
 */
#include "JPCWriterParams.h"

#include "JPCWriterStatus.h"
#include "hci_testing.h"
#include "hci_geo_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace Halcyra {
namespace {

using testing::makePixel;

// One row of expectations: an image size and the levels and maxLevels that setFromImage must
// derive from it.
struct ImageLevels {
    uint32_t width, height;
    uint8_t levels, maxLevels;
};

TEST(JPCWriterParams, LevelsFollowTheSmallerSide)
{
    // levels: how many of m, m/2, ... are at least 32; maxLevels:
    // ceil(log2(m)) - 2, 0 at 4 or less.
    const ImageLevels cases[] = {
        {1024, 768, 5, 8}, {31, 500, 0, 3}, {32, 32, 1, 3}, {4, 4, 0, 0}, {5, 100, 0, 1}, {65536, 65536, 12, 14},
    };
    // For 1024 x 768 the smaller side 768 halves to 384, 192, 96 and 48 before 24 falls below 32,
    // giving 5 levels; ceil(log2(768)) = 10 gives maxLevels 8.
    for (const ImageLevels& c : cases) {
        JPCWriterParams p;
        p.setFromImage(makePixel(HCI_SAMPLE_UINT8, 1), c.width, c.height);
        EXPECT_EQ(c.levels, p.levels) << c.width << "x" << c.height;
        EXPECT_EQ(c.maxLevels, p.maxLevels) << c.width << "x" << c.height;
        // setFromImage also starts startLevels at the derived levels.
        EXPECT_EQ(c.levels, p.startLevels);
    }
}

TEST(JPCWriterParams, FromImageTakesPrecisionColourAndTiles)
{
    JPCWriterParams p;
    HCIPixel pixel = makePixel(HCI_SAMPLE_UINT16, 3, HCI_CS_RGB | HCI_CS_ALPHA);
    for (uint16_t b = 0; b < 3; ++b)
        pixel.getSample(b)->setPrecision(12);
    // A 300 x 200 image gets one tile covering it. maxPrecision follows the 16-bit sample type,
    // while precision takes the 12 bits set on each band.
    p.setFromImage(pixel, 300, 200);
    EXPECT_EQ(12, p.precision);
    EXPECT_EQ(16, p.maxPrecision);
    // RGB, even with alpha, takes the YCC transform; the multispectral bands below do not.
    EXPECT_TRUE(p.useYCC);
    EXPECT_EQ(300, p.tileWidth);
    EXPECT_EQ(200, p.tileHeight);
    EXPECT_EQ(0, p.flushPeriod);

    p.setFromImage(makePixel(HCI_SAMPLE_UINT8, 3, HCI_CS_MULTISPECTRAL), 300, 200);
    EXPECT_FALSE(p.useYCC);

    // Large images are tiled so that the encoder never holds them whole.
    p.setFromImage(makePixel(HCI_SAMPLE_UINT8, 3), 5000, 3000);
    EXPECT_EQ(JPCWriterParams::kAutoTileSize, p.tileWidth);
    EXPECT_EQ(JPCWriterParams::kAutoTileSize, p.tileHeight);
    // 2048 x 2048 still stays a single tile the size of the image.
    p.setFromImage(makePixel(HCI_SAMPLE_UINT8, 3), 2048, 2048);
    EXPECT_EQ(2048, p.tileWidth);
}

TEST(JPCWriterParams, FragmentSizesComeFromTheEnvironment)
{
    JPCWriterParams p;
    {
        testing::ScopedEnv w("HC_J2K_FRAG_WIDTH", "4");
        // The value "2x" still gives 2, so only its leading digits count.
        testing::ScopedEnv h("HC_J2K_FRAG_HEIGHT", "2x");
        p.setFromImage(makePixel(HCI_SAMPLE_UINT8, 1), 64, 64);
        EXPECT_EQ(4, p.fragmentWidth);
        EXPECT_EQ(2, p.fragmentHeight);
    }
    // With both variables unset, the fragment sizes fall back to -1.
    testing::ScopedEnv w("HC_J2K_FRAG_WIDTH", nullptr);
    testing::ScopedEnv h("HC_J2K_FRAG_HEIGHT", nullptr);
    p.setFromImage(makePixel(HCI_SAMPLE_UINT8, 1), 64, 64);
    EXPECT_EQ(-1, p.fragmentWidth);
    EXPECT_EQ(-1, p.fragmentHeight);
}

TEST(JPCWriterParams, SettersClampAndRefuse)
{
    JPCWriterParams p;
    p.setFromImage(makePixel(HCI_SAMPLE_UINT16, 1), 1024, 768);
    // Each setter clamps instead of failing: levels to maxLevels 8 (from the 768 side), precision
    // to 1..16 and layers to 1..16000.
    p.setLevels(20);
    EXPECT_EQ(8, p.levels);
    p.setPrecision(40);
    EXPECT_EQ(16, p.precision);
    p.setPrecision(0);
    EXPECT_EQ(1, p.precision);
    p.setNumLayers(0);
    EXPECT_EQ(1, p.numLayers);
    p.setNumLayers(20000);
    EXPECT_EQ(16000, p.numLayers);

    struct Blocks {
        int32_t w, h, status;
    };
    // The accepted and refused pairs fit this rule: both sides are powers of two of at least 4,
    // and w times h is at most 4096. 128 x 64 is 8192, 48 is no power of two and 2 is below 4.
    const Blocks blocks[] = {{128, 64, J2K_BAD_CODEBLOCK_SIZE}, {64, 64, 0},  {4, 512, 0}, {1024, 4, 0},
                             {2, 64, J2K_BAD_CODEBLOCK_SIZE},   {48, 64, J2K_BAD_CODEBLOCK_SIZE},
                             {8192, 4, J2K_BAD_CODEBLOCK_SIZE}, {32, 128, 0}};
    for (const Blocks& b : blocks)
        EXPECT_EQ(b.status, p.setCodeblockSize(b.w, b.h)) << b.w << "x" << b.h;

    // A 64 x 64 tile takes 64 x 64 code-blocks, not larger ones.
    JPCWriterParams small;
    small.setFromImage(makePixel(HCI_SAMPLE_UINT8, 1), 64, 64);
    EXPECT_EQ(0, small.setCodeblockSize(64, 64));
    // 128 x 32 keeps within the area but is wider than the 64-wide tile.
    EXPECT_EQ(J2K_BAD_CODEBLOCK_SIZE, small.setCodeblockSize(128, 32));
}

TEST(JPCWriterParams, TileSizes)
{
    JPCWriterParams p;
    p.setFromImage(makePixel(HCI_SAMPLE_UINT8, 1), 1000, 600);
    // 0 x 0 asks for one tile of the whole image.
    EXPECT_EQ(0, p.setTileSize(0, 0));
    EXPECT_EQ(1000, p.tileWidth);
    EXPECT_EQ(600, p.tileHeight);
    // Below the minimum of 16, then raised to the 64 x 64 code-blocks.
    EXPECT_EQ(0, p.setTileSize(8, 8));
    EXPECT_EQ(64, p.tileWidth);
    EXPECT_EQ(64, p.tileHeight);
    // A side past the image is cut to it, so 5000 becomes 1000.
    EXPECT_EQ(0, p.setTileSize(5000, 100));
    EXPECT_EQ(1000, p.tileWidth);
    EXPECT_EQ(100, p.tileHeight);

    // With a stage, more than 65535 tiles are refused.
    testing::RampStage* stage = testing::RampStage::create(makePixel(HCI_SAMPLE_UINT8, 1), 100000, 100000);
    // held adopts the stage, so it is released when the test ends.
    HCIRefPtr<HCIImageStage> held;
    held.adopt(stage);
    p.setFromStage(stage);
    // 64 x 64 tiles give ceil(100000/64) = 1563 per side, about 2.4 million tiles; 1024 x 1024
    // gives 98 per side, 9604 tiles, under 65535.
    EXPECT_EQ(J2K_TOO_MANY_TILES, p.setTileSize(64, 64));
    EXPECT_EQ(0, p.setTileSize(1024, 1024));
}

TEST(JPCWriterParams, PrecinctsAreCopiedAndFreedOnReset)
{
    JPCWriterParams p;
    p.setFromImage(makePixel(HCI_SAMPLE_UINT8, 1), 256, 256); // maxLevels 6
    const int32_t w[] = {256, 128, 64};
    const int32_t h[] = {128, 128, 64};
    const int32_t bad[] = {256, 100, 64};
    EXPECT_EQ(0, p.setPrecincts(w, h, 3));
    EXPECT_EQ(3, p.numPrecincts);
    // Reading 128 back shows the heights were stored, not just the count.
    EXPECT_EQ(128, p.precinctHeights[0]);
    // 100 is no power of two; a null array with a nonzero count is refused too.
    EXPECT_EQ(J2K_BAD_PRECINCTS, p.setPrecincts(bad, h, 3));
    EXPECT_EQ(J2K_BAD_PRECINCTS, p.setPrecincts(w, nullptr, 3));
    std::vector<int32_t> many(8, 64);
    // Eight records are one more than maxLevels 6 plus one allows; seven pass.
    EXPECT_EQ(J2K_BAD_PRECINCTS, p.setPrecincts(many.data(), many.data(), 8));
    EXPECT_EQ(0, p.setPrecincts(many.data(), many.data(), 7));
    EXPECT_EQ(0, p.resetToDefaults());
    EXPECT_EQ(nullptr, p.precinctWidths.get());
    EXPECT_EQ(0, p.numPrecincts);
    EXPECT_EQ(0, p.setPrecincts(w, h, 3));
    // A null pair with count 0 clears the precincts again.
    EXPECT_EQ(0, p.setPrecincts(nullptr, nullptr, 0));
    EXPECT_EQ(nullptr, p.precinctHeights.get());
}

TEST(JPCWriterParams, LayerTargetsAreComputedWithoutOverflow)
{
    JPCWriterParams p;
    p.setFromImage(makePixel(HCI_SAMPLE_UINT8, 3), 100000, 100000);
    // 3 x 10^10 bytes at a ratio of 20: 1.5 x 10^9, past 32 bits as an
    // intermediate product.
    const uint64_t raw = uint64_t(3) * 100000 * 100000;
    p.targetRatio = 20.0f;
    p.setNumLayers(1);
    // raw / 20 is computed in 64 bits: 30,000,000,000 / 20 = 1,500,000,000.
    EXPECT_EQ(int64_t(1500000000), p.getLayerTarget(raw, 0));

    double ratios[100];
    // No targets: one layer with everything.
    p.targetRatio = 0.0f;
    p.setNumLayers(20);
    // With no ratio and no byte targets, only one ratio, 0, is written, whatever numLayers says.
    ASSERT_EQ(1, p.getLayerRatios(raw, ratios, 100));
    EXPECT_EQ(0.0, ratios[0]);
    // A target ratio: layers double their bytes up to it.
    p.targetRatio = 10.0f;
    p.setNumLayers(3);
    // Three layers toward ratio 10: the last gets 10, and each earlier layer gets half the bytes
    // of the next, so 20 and then 40.
    ASSERT_EQ(3, p.getLayerRatios(raw, ratios, 100));
    EXPECT_EQ(40.0, ratios[0]);
    EXPECT_EQ(20.0, ratios[1]);
    EXPECT_EQ(10.0, ratios[2]);
    // Byte targets: a final 0 takes everything left.
    p.targetRatio = 0.0f;
    const int64_t bytes[] = {int64_t(raw / 50), int64_t(raw / 5), 0};
    // Byte targets become ratios of raw / bytes: raw/50 gives 50, raw/5 gives 5, and the final 0
    // stays 0.
    EXPECT_EQ(0, p.setLayerBytes(bytes, 3));
    ASSERT_EQ(3, p.getLayerRatios(raw, ratios, 100));
    EXPECT_DOUBLE_EQ(50.0, ratios[0]);
    EXPECT_DOUBLE_EQ(5.0, ratios[1]);
    EXPECT_EQ(0.0, ratios[2]);
    EXPECT_EQ(bytes[1], p.getLayerTarget(raw, 1));
    p.resetToDefaults();
    // resetToDefaults also frees the layer byte array.
    EXPECT_EQ(nullptr, p.layerBytes.get());
}

} // namespace
} // namespace Halcyra
