/*
 * Tests the band selection filter against ValueStage sources, whose expected sample values come
 * from value(band, x, y, magnification). Each test adopts a new filter from create(), initializes
 * it and reads it back, either whole through expectPixels or as random scenes through
 * readRandomScenes. Alongside the pixels, the tests check the scene flags, the refusal codes, how
 * a failed begin or end unwinds, the properties and metadata taken from the sources, the per-band
 * precision and wrapIfNeeded. After each read they also check that every source's openReads count
 * is back to zero.
 */
#include "hci_bandselectfilter.h"
#include "hci_filter_testing.h"
#include "hci_metadata_accessor.h"

#include <gtest/gtest.h>

#include <random>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

constexpr HCISampleDataType U8 = HCI_SAMPLE_UINT8;
constexpr HCIColorSpaceCode RGBA = HCI_CS_RGB | HCI_CS_ALPHA;

// adopt takes over the count of 1 that create returns, so the returned pointer holds the only
// reference and the stage lives as long as some copy of it.
HCIRefPtr<ValueStage> stageOf(HCIPixel pixel, uint32_t w = 12, uint32_t h = 9)
{
    HCIRefPtr<ValueStage> stage;
    stage.adopt(ValueStage::create(pixel, w, h, 0.5, 2.0));
    return stage;
}

// Reads the whole image and checks every pixel against want(band, x, y).
void expectPixels(HCIImageStage* top, const std::function<double(uint16_t, int64_t, int64_t)>& want)
{
    // The buffer takes the stage's own pixel layout and whole size, so any band or type change
    // made by the filter shows up here.
    HCIBandBuffer out(*top->getPixelProps(), top->getWidth(), top->getHeight());
    // The scene uses magnification 1.0, which is why every caller compares against value(...,
    // 1.0).
    ASSERT_EQ(top->read(HCISceneRect(0, 0, top->getWidth(), top->getHeight(), 1.0), out), 0);
    // ASSERT inside the loops returns from this helper at the first mismatch, so one bad band
    // reports once rather than for every pixel.
    for (uint16_t b = 0; b < out.getNumBands(); ++b)
        for (uint32_t y = 0; y < top->getHeight(); ++y)
            for (uint32_t x = 0; x < top->getWidth(); ++x)
                ASSERT_EQ(valueAt(out, x, y, b), want(b, x, y)) << "band " << b << " at " << x << "," << y;
}

// Reversing the three bands must add the reorder flag to exactly the source's own flags, and each
// output band b must hold source band 2 - b.
TEST(BandSelect, MapSwapsBandsAndFlagsTheReorder)
{
    auto rgb = stageOf(makePixel(U8, 3));
    const uint16_t map[] = {2, 1, 0};
    HCIRefPtr<HCIBandSelectFilter> filter;
    filter.adopt(HCIBandSelectFilter::create());
    ASSERT_EQ(filter->initialize(rgb.get(), map, 3, HCI_CS_RGB), 0);
    const HCISceneRect scene(0, 0, 12, 9, 1.0);
    // Bands 0 and 2 change places here, so the filter must report HCI_SCENE_REORDERED_BANDS on top
    // of what the source reports.
    EXPECT_EQ(filter->classifyScene(scene), rgb->classifyScene(scene) | HCI_SCENE_REORDERED_BANDS);
    expectPixels(filter.get(), [&](uint16_t b, int64_t x, int64_t y) { return rgb->value(2 - b, x, y, 1.0); });

    // A grey band repeated in place adds no flag.
    auto grey = stageOf(makePixel(U8, 1));
    // Output band 0 takes source band 0 in place, and bands 1 and 2 only repeat it.
    const uint16_t repeat[] = {0, 0, 0};
    HCIRefPtr<HCIBandSelectFilter> triple;
    triple.adopt(HCIBandSelectFilter::create());
    ASSERT_EQ(triple->initialize(grey.get(), repeat, 3, HCI_CS_RGB), 0);
    EXPECT_EQ(triple->classifyScene(scene), grey->classifyScene(scene));
    expectPixels(triple.get(), [&](uint16_t, int64_t x, int64_t y) { return grey->value(0, x, y, 1.0); });
}

// Five output bands come from two distinct sources, with one empty band and two repeats of a band
// of a.
TEST(BandSelect, SeveralSourcesEmptyBandsAndDuplicates)
{
    auto a = stageOf(makePixel(U8, 3));
    auto b = stageOf(makePixel(U8, 2));
    HCIImageStage* const stages[] = {a.get(), nullptr, b.get(), a.get(), a.get()};
    // Output 1 has a null stage, so its 7 is ignored and the band is zeros. 0x10001 & 0xFFFF is 1,
    // so output 2 is band 1 of b. Output 3 repeats output 0 (band 1 of a), and output 4 is band 0
    // of a.
    const int32_t bands[] = {1, 7, 0x10001, 1, 0};
    HCIRefPtr<HCIBandSelectFilter> filter;
    filter.adopt(HCIBandSelectFilter::create());
    ASSERT_EQ(filter->initialize(stages, bands, 5, HCI_CS_MULTISPECTRAL), 0);
    // a appears three times in the stage list but is one source record.
    EXPECT_EQ(filter->getNumSources(), 2);
    EXPECT_TRUE(filter->classifyScene(HCISceneRect(0, 0, 12, 9, 1.0)) & HCI_SCENE_REORDERED_BANDS);
    expectPixels(filter.get(), [&](uint16_t band, int64_t x, int64_t y) {
        switch (band) {
        case 0: return a->value(1, x, y, 1.0);
        case 1: return 0.0; // empty bands are zeros
        case 2: return b->value(1, x, y, 1.0);
        case 3: return a->value(1, x, y, 1.0); // a duplicate of band 0
        default: return a->value(0, x, y, 1.0);
        }
    });
    // After expectPixels, every read the filter began on its sources must have been ended.
    EXPECT_EQ(a->openReads, 0);
    EXPECT_EQ(b->openReads, 0);
    // Unused bands count against the share of the size: a uses 2 of 3, b 1 of 2.
    const HCISceneRect big(0, 0, 12, 9, 1.0);
    // Integer arithmetic matching the filter's: a's size times 2/3 plus b's size halved.
    EXPECT_EQ(filter->getSceneSizeKB(big), a->getSceneSizeKB(big) * 2 / 3 + b->getSceneSizeKB(big) / 2);
}

// Each refusal has its own code: a band index equal to the band count, sources of 8-bit and 16-bit
// samples, and a list with no non-null stage.
TEST(BandSelect, Refusals)
{
    auto bytes = stageOf(makePixel(U8, 3));
    auto words = stageOf(makePixel(HCI_SAMPLE_UINT16, 3));
    HCIRefPtr<HCIBandSelectFilter> filter;
    filter.adopt(HCIBandSelectFilter::create());
    const uint16_t beyond[] = {0, 3};
    EXPECT_EQ(filter->initialize(bytes.get(), beyond, 2, HCI_CS_MULTISPECTRAL), HCI_FILTER_BAD_SOURCE_BAND);
    HCIImageStage* const mixed[] = {bytes.get(), words.get()};
    const int32_t bands[] = {0, 0};
    EXPECT_EQ(filter->initialize(mixed, bands, 2, HCI_CS_MULTISPECTRAL), HCI_PIXEL_DATA_TYPE_MISMATCH);
    HCIImageStage* const none[] = {nullptr};
    EXPECT_EQ(filter->initialize(none, bands, 1, HCI_CS_GREY), HC_NULL_ARGUMENT);
}

// The second source fails its begin with 777. The filter must end the read already begun on the
// first source, exactly once, and pass 777 on.
TEST(BandSelect, FailedBeginUndoesAndEndEndsEverySource)
{
    auto first = stageOf(makePixel(U8, 1));
    auto second = stageOf(makePixel(U8, 1));
    HCIImageStage* const stages[] = {first.get(), second.get()};
    const int32_t bands[] = {0, 0};
    HCIRefPtr<HCIBandSelectFilter> filter;
    filter.adopt(HCIBandSelectFilter::create());
    ASSERT_EQ(filter->initialize(stages, bands, 2, HCI_CS_MULTISPECTRAL), 0);
    HCIBandBuffer out(*filter->getPixelProps(), 12, 9);
    const HCISceneRect scene(0, 0, 12, 9, 1.0);

    second->failBegin = 777;
    EXPECT_EQ(filter->read(scene, out), 777);
    EXPECT_EQ(first->openReads, 0); // the read begun on the first source was ended
    EXPECT_EQ(first->endCalls, 1);

    second->failBegin = 0;
    // Now the first source fails its end with 55. The second source must still be ended, and 55
    // comes back from read.
    first->failEnd = 55;
    EXPECT_EQ(filter->read(scene, out), 55);
    EXPECT_EQ(second->openReads, 0); // ended although the first source failed
    EXPECT_EQ(second->endCalls, 1);
}

// The output bands are b0, a2 and a0. Background, dynamic range, strip height and metadata must
// all follow those source bands and the source order (b first).
TEST(BandSelect, PropertiesComeFromTheSourceBands)
{
    auto a = stageOf(makePixel(U8, 3));
    auto b = stageOf(makePixel(U8, 1));
    const HCIPixel background = pixelOf(HCI_CS_RGB, U8, {10, 20, 30});
    ASSERT_EQ(a->setBackgroundPixel(&background), 0);
    const HCIPixel low = pixelOf(HCI_CS_GREY, U8, {3}), high = pixelOf(HCI_CS_GREY, U8, {250});
    ASSERT_EQ(b->setDynamicRange(low, high), 0);
    ASSERT_EQ(a->setStripHeight(5), 0);
    HCIMetadataDatabase metaA, metaB;
    HCIMetadataAccessor(metaA).setInputFileSize(100);
    HCIMetadataAccessor(metaA).setInputName("a.jp2");
    HCIMetadataAccessor(metaB).setInputFileSize(23);
    HCIMetadataAccessor(metaB).setInputName("b.jp2");
    ASSERT_EQ(a->initMetadata(&metaA), 0);
    ASSERT_EQ(b->initMetadata(&metaB), 0);

    HCIImageStage* const stages[] = {b.get(), a.get(), a.get()};
    const int32_t bands[] = {0, 2, 0};
    HCIRefPtr<HCIBandSelectFilter> filter;
    filter.adopt(HCIBandSelectFilter::create());
    ASSERT_EQ(filter->initialize(stages, bands, 3, HCI_CS_RGB), 0);
    // b has no background, so band 0 is 0. The other two bands take a's background bands 2 and 0,
    // which are 30 and 10.
    EXPECT_EQ(valuesOf(*filter->getBackgroundPixel()), (std::vector<double>{0, 30, 10}));
    // No source has a no-data pixel, so the filter has none either.
    EXPECT_EQ(filter->getNoDataPixel(), nullptr);
    // Only b set a range (3 to 250). The bands from a fall back to the 8-bit type's full range of
    // 0 to 255.
    EXPECT_EQ(valuesOf(*filter->getMinDynamicRange()), (std::vector<double>{3, 0, 0}));
    EXPECT_EQ(valuesOf(*filter->getMaxDynamicRange()), (std::vector<double>{250, 255, 255}));
    // The first source is b, so its strip height wins, and initialize pushes it onto a, replacing
    // a's 5.
    EXPECT_EQ(filter->getStripHeight(), b->getStripHeight());
    EXPECT_EQ(a->getStripHeight(), b->getStripHeight()); // the first source's, on every source
    ASSERT_EQ(filter->setStripHeight(7), 0);
    EXPECT_EQ(a->getStripHeight(), 7u);
    HCIMetadataAccessor reader(const_cast<HCIMetadataDatabase&>(*filter->getMetadata()));
    double size = 0;
    const char* name = nullptr;
    ASSERT_EQ(reader.getInputFileSize(size), 0);
    // File sizes add up over the sources: 100 + 23.
    EXPECT_EQ(size, 123);
    ASSERT_EQ(reader.getInputName(name), 0);
    // Input names are joined in source order, b before a.
    EXPECT_STREQ(name, "b.jp2, a.jp2");
}

// Expected precisions: 10 from b, 12 from a's band 2, 16 for the empty band (the full uint16
// width) and 12 again for the repeat.
TEST(BandSelect, EachBandKeepsItsSourceBandsBits)
{
    // 12-bit and 10-bit bands in 16-bit samples: converted to another type
    // later, each must still range over its own bits.
    HCIPixel twelve = makePixel(HCI_SAMPLE_UINT16, 3), ten = makePixel(HCI_SAMPLE_UINT16, 1);
    for (uint16_t b = 0; b < 3; ++b)
        twelve.getSample(b)->setPrecision(12);
    ten.getSample(0)->setPrecision(10);
    auto a = stageOf(twelve);
    auto b = stageOf(ten);
    HCIImageStage* const stages[] = {b.get(), a.get(), nullptr, a.get()};
    const int32_t bands[] = {0, 2, 0, 2};
    HCIRefPtr<HCIBandSelectFilter> filter;
    filter.adopt(HCIBandSelectFilter::create());
    ASSERT_EQ(filter->initialize(stages, bands, 4, HCI_CS_MULTISPECTRAL), 0);
    const HCIPixel& props = *filter->getPixelProps();
    EXPECT_EQ(props.getSample(0)->getPrecision(), 10u);
    EXPECT_EQ(props.getSample(1)->getPrecision(), 12u);
    EXPECT_EQ(props.getSample(2)->getPrecision(), 16u); // an empty band: its type's
    EXPECT_EQ(props.getSample(3)->getPrecision(), 12u);
}

// One wrapIfNeeded case: the source layout, the target layout, and for each output band either the
// source band or -1 for the opaque maximum.
struct WrapCase {
    HCIPixel stage, target;
    std::vector<int> bands; // source band per output band; -1 opaque
    const char* why;
};

TEST(BandSelect, WrapIfNeededAdaptsTheBandLayout)
{
    const WrapCase cases[] = {
        {makePixel(U8, 1), makePixel(U8, 3), {0, 0, 0}, "grey to RGB repeats the grey band"},
        {makePixel(U8, 2, HCI_CS_GREY | HCI_CS_ALPHA), makePixel(U8, 4, RGBA), {0, 0, 0, 1}, "grey+alpha to RGBA"},
        {makePixel(U8, 3), makePixel(U8, 4, RGBA), {0, 1, 2, -1}, "RGB to RGBA gets an opaque alpha band"},
        {makePixel(HCI_SAMPLE_UINT16, 3), makePixel(HCI_SAMPLE_UINT16, 4, RGBA), {0, 1, 2, -1}, "16-bit opaque"},
        {makePixel(U8, 1), makePixel(U8, 2, HCI_CS_GREY | HCI_CS_ALPHA), {0, -1}, "grey to grey+alpha"},
        {makePixel(U8, 4, RGBA), makePixel(U8, 3), {0, 1, 2}, "RGBA to RGB drops the alpha band"},
        {makePixel(U8, 5), makePixel(U8, 3), {0, 1, 2}, "five bands to RGB"},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.why);
        auto stage = stageOf(c.stage);
        // top starts out as the bare stage. wrapIfNeeded must replace it, because in each case the
        // band count or the colour space differs.
        HCIRefPtr<HCIImageStage> top(stage.get());
        ASSERT_EQ(HCIBandSelectFilter::wrapIfNeeded(top, c.target), 0);
        ASSERT_NE(top.get(), stage.get());
        // checkCompatibility with true returning 0 means the wrapped stage now has the target's
        // layout.
        EXPECT_EQ(top->getPixelProps()->checkCompatibility(c.target, true), 0);
        // The maximum of the target's data type (255 for 8-bit, 65535 for 16-bit) is the expected
        // value of an added alpha band.
        HCISample max(HCI_COLOR_OTHER, c.target.getDataType());
        max.setToMaximum();
        expectPixels(top.get(), [&](uint16_t b, int64_t x, int64_t y) {
            return c.bands[b] < 0 ? max.getValueAsDouble() : stage->value(uint16_t(c.bands[b]), x, y, 1.0);
        });
    }
    // When the layout already matches, wrapIfNeeded must leave top pointing at the same stage.
    auto same = stageOf(makePixel(U8, 3));
    HCIRefPtr<HCIImageStage> top(same.get());
    ASSERT_EQ(HCIBandSelectFilter::wrapIfNeeded(top, makePixel(U8, 3)), 0);
    EXPECT_EQ(top.get(), same.get());
}

// The fixed seed keeps the rounds repeatable. Rounds cycle through uint16, uint8 and float32
// samples, with 1 to 3 sources of 1 to 4 bands and 1 to 6 output bands.
TEST(BandSelect, RandomMapsMatchTheModel)
{
    std::mt19937 random(4242);
    for (int round = 0; round < 12; ++round) {
        const HCISampleDataType type = round % 3 == 0 ? HCI_SAMPLE_UINT16 : round % 3 == 1 ? U8 : HCI_SAMPLE_FLOAT32;
        const uint32_t w = 1 + random() % 25, h = 1 + random() % 25;
        std::vector<HCIRefPtr<ValueStage>> sources;
        for (int s = 0; s < 1 + round % 3; ++s) {
            HCIRefPtr<ValueStage> stage;
            stage.adopt(ValueStage::create(makePixel(type, uint16_t(1 + random() % 4)), w, h, 0.5, 2.0));
            sources.push_back(stage);
        }
        const uint16_t n = uint16_t(1 + random() % 6);
        std::vector<HCIImageStage*> stages;
        std::vector<int32_t> bands;
        for (uint16_t i = 0; i < n; ++i) {
            // An index equal to sources.size() stands for a null stage, which gives an empty band.
            const size_t s = random() % (sources.size() + 1); // sometimes an empty band
            stages.push_back(s < sources.size() ? sources[s].get() : nullptr);
            bands.push_back(s < sources.size() ? int32_t(random() % sources[s]->getNumBands()) : 0);
        }
        // With only null stages initialize refuses, so the first output band is forced onto source
        // 0, band 0.
        if (std::all_of(stages.begin(), stages.end(), [](HCIImageStage* s) { return !s; })) {
            stages[0] = sources[0].get();
            bands[0] = 0;
        }
        HCIRefPtr<HCIBandSelectFilter> filter;
        filter.adopt(HCIBandSelectFilter::create());
        ASSERT_EQ(filter->initialize(stages.data(), bands.data(), n, HCI_CS_MULTISPECTRAL), 0);
        RandomReadOptions options;
        options.mags = {0.5, 1.0, 2.0};
        options.scenes = 8;
        readRandomScenes(filter.get(), random,
                         [&](uint16_t b, int64_t x, int64_t y, double m) {
                             // The model: the chosen source band at the scene's magnification m,
                             // or 0 for an empty band.
                             const auto* stage = static_cast<ValueStage*>(stages[b]);
                             return stage ? stage->value(uint16_t(bands[b]), x, y, m) : 0.0;
                         },
                         options);
        for (const auto& s : sources)
            EXPECT_EQ(s->openReads, 0);
        // The first failing round stops the test, so one error does not repeat in every later
        // round.
        if (HasFailure())
            return;
    }
}

} // namespace
