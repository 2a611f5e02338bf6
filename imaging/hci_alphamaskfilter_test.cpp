/*
 * Checks the alpha mask filter against synthetic ValueStage sources: the threshold comparison per
 * alpha type, how no-data, background and dynamic range lose the alpha band, pass-through without
 * alpha, when wrapIfNeeded inserts a filter, and random reads against a per-pixel model. Each test
 * adopts a filter from create, initializes it with threshold 127 over a stage and reads into a
 * band buffer shaped by the filter's own pixel properties.
 */
#include "hci_alphamaskfilter.h"
#include "hci_filter_testing.h"

#include <gtest/gtest.h>

#include <random>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

constexpr HCIColorSpaceCode RGBA = HCI_CS_RGB | HCI_CS_ALPHA;

// An RGBA stage whose colour bands are (10 + x, 20 + y, 30) and whose alpha
// is alphaOf(x).
HCIRefPtr<ValueStage> rgbaStage(HCISampleDataType type, std::function<double(int64_t)> alphaOf)
{
    HCIRefPtr<ValueStage> stage;
    stage.adopt(ValueStage::create(makePixel(type, 4, RGBA), 6, 3, 1.0, 1.0,
                                   [alphaOf](uint16_t b, int64_t x, int64_t y, double) {
                                       // Band 3 is alpha; pixel (4, 1) has colours (14, 21, 30).
                                       return b == 3 ? alphaOf(x) : b == 0 ? 10.0 + x : b == 1 ? 20.0 + y : 30.0;
                                   }));
    return stage;
}

struct ThresholdCase {
    HCISampleDataType type;
    double masked, kept; // the alpha just below and at the threshold 127
    const char* why;
};

TEST(AlphaMask, ThresholdByAlphaType)
{
    // Even columns get the masked alpha and odd ones the kept alpha; for FLOAT32 the threshold
    // 127/255 lies between 0.49 and 0.5.
    const ThresholdCase cases[] = {
        {HCI_SAMPLE_UINT8, 126, 127, "8-bit alpha"},
        {HCI_SAMPLE_UINT16, 126, 127, "16-bit alpha compares the low 16 bits"},
        {HCI_SAMPLE_INT16, 126, 127, "signed 16-bit"},
        {HCI_SAMPLE_FLOAT32, 0.49, 0.5, "float alpha: 127 scales to 127/255 = 0.498"},
    };
    for (const ThresholdCase& c : cases) {
        SCOPED_TRACE(c.why);
        auto stage = rgbaStage(c.type, [&](int64_t x) { return x % 2 ? c.kept : c.masked; });
        HCIRefPtr<HCIAlphaMaskFilter> filter;
        filter.adopt(HCIAlphaMaskFilter::create());
        ASSERT_EQ(filter->initialize(stage.get(), 127), 0);
        EXPECT_TRUE(filter->hasAlpha());
        EXPECT_EQ(filter->getColorSpace(), HCI_CS_RGB);
        EXPECT_EQ(filter->getNumBands(), 3);
        HCIBandBuffer out(*filter->getPixelProps(), 6, 3);
        ASSERT_EQ(filter->read(HCISceneRect(0, 0, 6, 3, 1.0), out), 0);
        // Only row 1 is checked, where band 1 is 20 + 1 = 21; masked columns read 0 because this
        // stage has no no-data value.
        for (uint32_t x = 0; x < 6; ++x) {
            const std::vector<double> want =
                x % 2 ? std::vector<double>{10.0 + x, 21, 30} : std::vector<double>{0, 0, 0};
            EXPECT_EQ((std::vector<double>{valueAt(out, x, 1, 0), valueAt(out, x, 1, 1), valueAt(out, x, 1, 2)}), want)
                << "column " << x;
        }
    }
}

TEST(AlphaMask, NoDataFillsAndPropertiesLoseTheAlphaBand)
{
    // Columns 0 to 2 are fully transparent and masked, columns 3 to 5 opaque and kept.
    auto stage = rgbaStage(HCI_SAMPLE_UINT8, [](int64_t x) { return x < 3 ? 0.0 : 255.0; });
    const HCIPixel noData = pixelOf(RGBA, HCI_SAMPLE_UINT8, {1, 2, 3, 4});
    const HCIPixel background = pixelOf(RGBA, HCI_SAMPLE_UINT8, {7, 8, 9, 255});
    ASSERT_EQ(stage->setNoDataPixel(&noData), 0);
    ASSERT_EQ(stage->setBackgroundPixel(&background), 0);
    HCIRefPtr<HCIAlphaMaskFilter> filter;
    filter.adopt(HCIAlphaMaskFilter::create());
    ASSERT_EQ(filter->initialize(stage.get(), 127), 0);
    // The filter's no-data and background keep only the three colour bands of the RGBA values.
    EXPECT_EQ(valuesOf(*filter->getNoDataPixel()), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(valuesOf(*filter->getBackgroundPixel()), (std::vector<double>{7, 8, 9}));
    EXPECT_EQ(filter->getBackgroundPixel()->getColorSpace(), HCI_CS_RGB);
    EXPECT_EQ(valuesOf(*filter->getMaxDynamicRange()), (std::vector<double>{255, 255, 255}));
    const HCISceneRect scene(0, 0, 6, 3, 1.0);
    EXPECT_EQ(filter->classifyScene(scene),
              stage->classifyScene(scene) | HCI_SCENE_MASKED | HCI_SCENE_INTERPRETED_ALPHA);
    HCIBandBuffer out(*filter->getPixelProps(), 6, 3);
    ASSERT_EQ(filter->read(scene, out), 0);
    // Masked pixels take the no-data colours (1, 2, 3); column 3 is kept and reads 10 + 3 = 13.
    EXPECT_EQ(valueAt(out, 0, 0, 0), 1);
    EXPECT_EQ(valueAt(out, 2, 2, 2), 3);
    EXPECT_EQ(valueAt(out, 3, 0, 0), 13);
}

TEST(AlphaMask, WithoutAlphaEverythingPassesThrough)
{
    HCIRefPtr<ValueStage> stage;
    stage.adopt(ValueStage::create(makePixel(HCI_SAMPLE_UINT16, 1), 9, 7));
    HCIRefPtr<HCIAlphaMaskFilter> filter;
    filter.adopt(HCIAlphaMaskFilter::create());
    ASSERT_EQ(filter->initialize(stage.get(), 127), 0);
    EXPECT_FALSE(filter->hasAlpha());
    // A single UINT16 band has no alpha, so the filter's pixel must match the stage's.
    EXPECT_EQ(filter->getPixelProps()->checkCompatibility(*stage->getPixelProps(), true), 0);
    const HCISceneRect scene(1, 1, 5, 5, 1.0);
    EXPECT_EQ(filter->classifyScene(scene), stage->classifyScene(scene));
    std::mt19937 random(5);
    // Every sampled scene and magnification must read exactly the stage's values.
    readRandomScenes(filter.get(), random,
                     [&](uint16_t b, int64_t x, int64_t y, double m) { return stage->value(b, x, y, m); });
}

TEST(AlphaMask, WrapIfNeeded)
{
    auto stage = rgbaStage(HCI_SAMPLE_UINT8, [](int64_t) { return 255.0; });
    HCIRefPtr<HCIImageStage> top(stage.get());
    // An RGBA target keeps alpha, so top is not wrapped.
    ASSERT_EQ(HCIAlphaMaskFilter::wrapIfNeeded(top, makePixel(HCI_SAMPLE_UINT8, 4, RGBA)), 0);
    EXPECT_EQ(top.get(), stage.get()); // the target keeps alpha
    // A three-band target has no alpha, so top is replaced by a filter over the stage.
    ASSERT_EQ(HCIAlphaMaskFilter::wrapIfNeeded(top, makePixel(HCI_SAMPLE_UINT8, 3)), 0);
    ASSERT_NE(top.get(), stage.get());
    EXPECT_EQ(top->getNumBands(), 3);
    HCIRefPtr<HCIImageStage> again(top);
    ASSERT_EQ(HCIAlphaMaskFilter::wrapIfNeeded(again, makePixel(HCI_SAMPLE_UINT8, 3)), 0);
    EXPECT_EQ(again.get(), top.get()); // no alpha left to mask
}

TEST(AlphaMask, RandomScenesMatchTheModel)
{
    std::mt19937 random(11);
    for (HCISampleDataType type : {HCI_SAMPLE_UINT8, HCI_SAMPLE_INT8, HCI_SAMPLE_UINT16, HCI_SAMPLE_FLOAT32}) {
        SCOPED_TRACE(::testing::Message() << "type " << type);
        HCIRefPtr<ValueStage> stage;
        // Grey plus alpha in three bands: the model treats bands 0 and 1 as colours and band 2 as
        // alpha; each side is 1 to 30 pixels.
        stage.adopt(ValueStage::create(makePixel(type, 3, HCI_CS_GREY | HCI_CS_ALPHA), 1 + random() % 30,
                                       1 + random() % 30, 0.5, 2.0));
        // Its first two samples are what masked pixels must read; the float values stay within 0
        // to 1.
        HCIPixel twoColours(HCI_CS_GREY | HCI_CS_ALPHA, 3, type);
        twoColours.getSample(0)->setValueFromDouble(type == HCI_SAMPLE_FLOAT32 ? 0.25 : 5);
        twoColours.getSample(1)->setValueFromDouble(type == HCI_SAMPLE_FLOAT32 ? 0.75 : 6);
        ASSERT_EQ(stage->setNoDataPixel(&twoColours), 0);
        HCIRefPtr<HCIAlphaMaskFilter> filter;
        filter.adopt(HCIAlphaMaskFilter::create());
        ASSERT_EQ(filter->initialize(stage.get(), 127), 0);
        // Mirrors AlphaTest: integer types compare with 127, FLOAT32 with 127/255.
        const double threshold = type == HCI_SAMPLE_FLOAT32 ? 127.0 / 255.0 : 127.0;
        RandomReadOptions options;
        options.mags = {0.5, 1.0, 2.0};
        options.scenes = 10;
        readRandomScenes(filter.get(), random,
                         [&](uint16_t b, int64_t x, int64_t y, double m) {
                             // A pixel is masked when band 2 of the source lies below the
                             // threshold at the same position and magnification.
                             const bool masked = stage->value(2, x, y, m) < threshold;
                             return masked ? twoColours.getSample(b)->getValueAsDouble() : stage->value(b, x, y, m);
                         },
                         options);
    }
}

} // namespace
