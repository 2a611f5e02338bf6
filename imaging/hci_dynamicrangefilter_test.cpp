/*
 * Tests of the dynamic range filter, from one sample up to whole reads. Worked values pin down how
 * transformPixel rounds and clamps, and what it refuses. Filters over value stages check the
 * output initialize describes, the fallback to the full range and the narrow-precision rule
 * through getEffectiveSourceRange. wrapIfNeeded is checked for when it adds a filter. Random
 * scenes over every pair of the five supported types are compared, sample by sample, with a plain
 * double-precision model of the mapping.
 */
#include "hci_dynamicrangefilter.h"
#include "hci_filter_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// Short names for the five sample types the filter converts between; the 32-bit integer types
// appear only where a refusal is expected.
constexpr HCISampleDataType U8 = HCI_SAMPLE_UINT8;
constexpr HCISampleDataType I8 = HCI_SAMPLE_INT8;
constexpr HCISampleDataType U16 = HCI_SAMPLE_UINT16;
constexpr HCISampleDataType I16 = HCI_SAMPLE_INT16;
constexpr HCISampleDataType F32 = HCI_SAMPLE_FLOAT32;

// A one-band grey pixel of the given type holding v, used both as a range end and as a sample.
HCIPixel grey(HCISampleDataType type, double v)
{
    return pixelOf(HCI_CS_GREY, type, {v});
}

// Each case maps in from [a, b] of type from onto [c, d] of type to and expects out exactly, since
// every expected value is a whole number or a value already rounded to float.
TEST(DynamicRange, WorkedValues)
{
    // A NaN sample must land on the low end of an integer output rather than produce an undefined
    // conversion.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        HCISampleDataType from, to;
        double a, b, c, d, in, out;
        const char* why;
    } cases[] = {
        {U16, U8, 0, 4095, 0, 255, 4095, 255, "12 bits in 16 to 8 bits"},
        {U16, U8, 0, 4095, 0, 255, 2048, 128, "127.53 rounds up"},
        {U16, U8, 0, 4095, 0, 255, 0, 0, "the low end"},
        {I8, U8, -128, 127, 0, 255, -128, 0, "signed to unsigned"},
        {I8, U8, -128, 127, 0, 255, 0, 128, "signed zero"},
        {I8, U8, -128, 127, 0, 255, 127, 255, "signed maximum"},
        {U8, F32, 0, 255, 0, 1, 51, double(float(0.2)), "floats keep fractions"},
        {U8, U8, 100, 200, 0, 255, 50, 0, "below the source range clamps"},
        {U8, U8, 100, 200, 0, 255, 150, 127, "single-precision slope 2.5499999 gives 127.4999924"},
        {U8, U8, 100, 200, 0, 255, 250, 255, "above the source range clamps"},
        {U16, I16, 0, 65535, -32768, 32767, 65535, 32767, "unsigned to signed 16"},
        {F32, U8, 0, 1, 0, 255, 0.5, 128, "float to byte"},
        {F32, U8, 0, 1, 0, 255, nan, 0, "NaN gives the low end"},
        {F32, U8, 0, 1, 0, 255, 1e30, 255, "huge floats clamp before the conversion"},
        {F32, U8, 0, 1, 0, 255, -1e30, 0, "so do huge negative ones"},
        {F32, I16, 0, 1, -32768, 32767, 2.0, 32767, "beyond the range"},
        {F32, F32, 0, 2, 0, 1, 3.0, 1.0, "float results clamp to the output range"},
    };
    // The trace names the case, so a failure points at one row of the table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The output pixel's data type is the one transformPixel converts into, so out starts as a
        // sample of the target type.
        HCIPixel out = grey(c.to, 0);
        ASSERT_EQ(HCIDynamicRangeFilter::transformPixel(grey(c.from, c.a), grey(c.from, c.b), grey(c.from, c.in),
                                                        grey(c.to, c.c), grey(c.to, c.d), out),
                  0);
        // For 2048 of 0 to 4095 onto 0 to 255: 2048 x 255 / 4095 = 127.53, which rounds half up to
        // 128.
        EXPECT_EQ(out.getSample(0)->getValueAsDouble(), c.out);
    }
}

// A refused call must leave the output pixel untouched, so it is first set to 77 as a marker.
TEST(DynamicRange, EmptySourceRangeIsRefused)
{
    // An empty source range (10 to 10) would divide by zero in the slope, so it is refused.
    HCIPixel out = grey(U8, 77);
    EXPECT_EQ(HCIDynamicRangeFilter::transformPixel(grey(U8, 10), grey(U8, 10), grey(U8, 10), grey(U8, 0),
                                                    grey(U8, 255), out),
              HCI_FILTER_BAD_RANGE);
    EXPECT_EQ(out.getSample(0)->getValueUInt8(), 77);
    // A NaN source end makes the range not finite, which is refused like an empty one.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(HCIDynamicRangeFilter::transformPixel(grey(F32, 0), grey(F32, nan), grey(F32, 0.5), grey(U8, 0),
                                                    grey(U8, 255), out),
              HCI_FILTER_BAD_RANGE);
    // A 32-bit unsigned output is outside the supported types, so it is refused as a bad buffer
    // type, even though the ranges are valid.
    HCIPixel wide = grey(HCI_SAMPLE_UINT32, 0);
    EXPECT_EQ(HCIDynamicRangeFilter::transformPixel(grey(U8, 0), grey(U8, 255), grey(U8, 1), grey(U8, 0),
                                                    grey(U8, 255), wide),
              HCI_FILTER_BUFFER_DATA_TYPE);
}

// A 12-bit range in 16-bit RGB samples mapped to 8 bits: the filter reports the new type and maps
// the background, keeps the colour space, has no no-data pixel and has the byte type's full range
// as its maximum.
TEST(DynamicRange, InitializeChecksAndDescribesTheOutput)
{
    HCIRefPtr<ValueStage> stage;
    stage.adopt(ValueStage::create(makePixel(U16, 3), 10, 10));
    const HCIPixel low = pixelOf(HCI_CS_RGB, U16, {0, 0, 0}), high = pixelOf(HCI_CS_RGB, U16, {4095, 4095, 4095});
    ASSERT_EQ(stage->setDynamicRange(low, high), 0);
    const HCIPixel background = pixelOf(HCI_CS_RGB, U16, {4095, 2048, 0});
    ASSERT_EQ(stage->setBackgroundPixel(&background), 0);

    HCIRefPtr<HCIDynamicRangeFilter> filter;
    filter.adopt(HCIDynamicRangeFilter::create());
    ASSERT_EQ(filter->initialize(stage.get(), nullptr, nullptr, U8), 0);
    EXPECT_EQ(filter->getDataType(), U8);
    EXPECT_EQ(filter->getColorSpace(), HCI_CS_RGB);
    // 4095 maps to 255, 2048 to 127.53 rounded to 128, and 0 to 0.
    EXPECT_EQ(valuesOf(*filter->getBackgroundPixel()), (std::vector<double>{255, 128, 0}));
    EXPECT_EQ(filter->getNoDataPixel(), nullptr);
    EXPECT_EQ(valuesOf(*filter->getMaxDynamicRange()), (std::vector<double>{255, 255, 255}));
    const HCISceneRect scene(0, 0, 10, 10, 1.0);
    // The source range 0 to 4095 differs from the output's 0 to 255, and the type changes, so both
    // flags are added to the stage's.
    EXPECT_EQ(filter->classifyScene(scene),
              stage->classifyScene(scene) | HCI_SCENE_CHANGED_DATATYPE | HCI_SCENE_ALTERED_COLOR);
    // Samples halve from 2 bytes to 1, so the size in KB halves.
    EXPECT_EQ(filter->getSceneSizeKB(HCISceneRect(0, 0, 1024, 1024, 1.0)),
              stage->getSceneSizeKB(HCISceneRect(0, 0, 1024, 1024, 1.0)) / 2);

    HCIRefPtr<HCIDynamicRangeFilter> refused;
    refused.adopt(HCIDynamicRangeFilter::create());
    // An output range whose maximum equals its minimum is refused.
    EXPECT_EQ(refused->initialize(stage.get(), nullptr, nullptr, grey(U8, 10), grey(U8, 10)), HCI_FILTER_BAD_RANGE);
    HCIRefPtr<ValueStage> wide;
    wide.adopt(ValueStage::create(makePixel(HCI_SAMPLE_INT32, 1), 4, 4));
    refused.adopt(HCIDynamicRangeFilter::create());
    // 32-bit signed source samples are not among the types the filter reads.
    EXPECT_EQ(refused->initialize(wide.get(), nullptr, nullptr, U8), HCI_FILTER_UNSUPPORTED_DATA_TYPE);

    // 8 to 16 bits keeps the source's size.
    HCIRefPtr<ValueStage> bytes;
    bytes.adopt(ValueStage::create(makePixel(U8, 3), 10, 10));
    HCIRefPtr<HCIDynamicRangeFilter> up;
    up.adopt(HCIDynamicRangeFilter::create());
    // Widening keeps the size: only shrinking samples scale it down.
    ASSERT_EQ(up->initialize(bytes.get(), nullptr, nullptr, U16), 0);
    EXPECT_EQ(up->getSceneSizeKB(scene), bytes->getSceneSizeKB(scene));
}

// The middle band's range 20 to 20 is empty, and the fallback replaces the range of all three
// bands, not only that band's.
TEST(DynamicRange, EmptyBandRangeFallsBackToTheFullRangeInEveryBand)
{
    HCIRefPtr<ValueStage> stage;
    // Band b, column x holds b x 50 + x, so the three bands hold distinct values within 0 to 255.
    stage.adopt(ValueStage::create(makePixel(U8, 3), 8, 8, 1.0, 1.0,
                                   [](uint16_t b, int64_t x, int64_t, double) { return double(b * 50 + x); }));
    const HCIPixel low = pixelOf(HCI_CS_RGB, U8, {10, 20, 30}), high = pixelOf(HCI_CS_RGB, U8, {100, 20, 200});
    HCIRefPtr<HCIDynamicRangeFilter> filter;
    filter.adopt(HCIDynamicRangeFilter::create());
    ASSERT_EQ(filter->initialize(stage.get(), &low, &high, U8), 0);
    std::unique_ptr<HCIPixel> a, b;
    filter->getEffectiveSourceRange(a, b);
    EXPECT_EQ(valuesOf(*a), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(valuesOf(*b), (std::vector<double>{255, 255, 255}));
    // Full range onto full range: the strips pass through unchanged.
    const HCISceneRect scene(0, 0, 8, 8, 1.0);
    // With the full range on both sides and the same type, neither the range flag nor the type
    // flag is set.
    EXPECT_EQ(filter->classifyScene(scene), stage->classifyScene(scene));
    // A fixed seed keeps the random scenes the same from run to run.
    std::mt19937 random(3);
    readRandomScenes(filter.get(), random,
                     [&](uint16_t band, int64_t x, int64_t y, double m) { return stage->value(band, x, y, m); });
}

// Samples that use fewer bits than their container range over those bits
// when they go to another type, unless a range says otherwise: a 12-bit
// image's 4095 is white in 8 bits, signed 16 bits and float, not 16.
TEST(DynamicRange, NarrowSamplesRangeOverTheirOwnBits)
{
    // Each case gives a container type, the bits its samples use, the output type and the source
    // range the filter is expected to settle on.
    struct Case {
        HCISampleDataType from;
        uint32_t bits;
        HCISampleDataType to;
        bool window; // the stage has a range of its own: 100 to 200
        double low, high;
        const char* why;
    } cases[] = {
        {U16, 12, U8, false, 0, 4095, "12 bits in 16 to 8 bits"},
        {I16, 12, U8, false, -2048, 2047, "signed 12 bits"},
        {I16, 10, I8, false, -512, 511, "signed 10 bits to signed 8"},
        {U8, 4, U8, false, 0, 255, "same type"},
        {U16, 12, U16, false, 0, 65535, "same type, 16 bits"},
        {U16, 12, I16, false, 0, 4095, "same size, signed"},
        {I16, 12, U16, false, -2048, 2047, "same size, unsigned"},
        {U8, 4, U16, false, 0, 15, "a wider type"},
        {U16, 12, F32, false, 0, 4095, "to float"},
        {U16, 16, U8, false, 0, 65535, "all the container's bits"},
        {U16, 12, U8, true, 100, 200, "the stage's own range"},
    };
    // A fresh stage and filter per case, so one case's range cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HCIPixel pixel = makePixel(c.from, 1);
        // Precision marks how many bits of the container the samples use; the filter reads it to
        // narrow the range.
        pixel.getSample(0)->setPrecision(c.bits);
        HCIRefPtr<ValueStage> stage;
        stage.adopt(ValueStage::create(pixel, 8, 8));
        if (c.window) {
            ASSERT_EQ(stage->setDynamicRange(grey(c.from, 100), grey(c.from, 200)), 0);
        }
        HCIRefPtr<HCIDynamicRangeFilter> filter;
        filter.adopt(HCIDynamicRangeFilter::create());
        ASSERT_EQ(filter->initialize(stage.get(), nullptr, nullptr, c.to), 0);
        std::unique_ptr<HCIPixel> low, high;
        filter->getEffectiveSourceRange(low, high);
        EXPECT_EQ(low->getSample(0)->getValueAsDouble(), c.low);
        EXPECT_EQ(high->getSample(0)->getValueAsDouble(), c.high);
    }

    // The samples themselves: 0 to 4095 come out 0 to 255.
    HCIPixel pixel = makePixel(U16, 1);
    pixel.getSample(0)->setPrecision(12);
    HCIRefPtr<ValueStage> stage;
    stage.adopt(ValueStage::create(pixel, 4, 1, 1.0, 1.0,
                                   [](uint16_t, int64_t x, int64_t, double) { return double(x * 1365); }));
    HCIRefPtr<HCIDynamicRangeFilter> filter;
    filter.adopt(HCIDynamicRangeFilter::create());
    ASSERT_EQ(filter->initialize(stage.get(), nullptr, nullptr, U8), 0);
    const HCIPixel out = makePixel(U8, 1);
    HCIBandBuffer strip(out, 4, 1);
    const HCISceneRect scene(0, 0, 4, 1, 1.0);
    // The read protocol in its required order: begin, one strip, end.
    ASSERT_EQ(filter->readBegin(scene), 0);
    ASSERT_EQ(filter->readStrip(strip, scene), 0);
    ASSERT_EQ(filter->readEnd(), 0);
    EXPECT_EQ(valueAt(strip, 0, 0, 0), 0);
    // 1365 x 255 / 4095 = 85 exactly, and likewise 170 and 255 for the next columns.
    EXPECT_EQ(valueAt(strip, 1, 0, 0), 85);
    EXPECT_EQ(valueAt(strip, 2, 0, 0), 170);
    EXPECT_EQ(valueAt(strip, 3, 0, 0), 255);
}

TEST(DynamicRange, WrapIfNeeded)
{
    // Each call either leaves top alone or replaces it with a filter over it, so comparing top
    // with the stage tells which happened.
    HCIRefPtr<ValueStage> stage;
    stage.adopt(ValueStage::create(makePixel(U8, 1), 4, 4));
    HCIRefPtr<HCIImageStage> top(stage.get());
    ASSERT_EQ(HCIDynamicRangeFilter::wrapIfNeeded(top, makePixel(U8, 1), true), 0);
    EXPECT_EQ(top.get(), stage.get()); // same type, full range
    const HCIPixel low = grey(U8, 10), high = grey(U8, 20);
    // A range of 10 to 20 is short of the byte type's full range, so only a stretch asks for a
    // filter.
    ASSERT_EQ(stage->setDynamicRange(low, high), 0);
    ASSERT_EQ(HCIDynamicRangeFilter::wrapIfNeeded(top, makePixel(U8, 1), false), 0);
    EXPECT_EQ(top.get(), stage.get()); // no stretch asked
    ASSERT_EQ(HCIDynamicRangeFilter::wrapIfNeeded(top, makePixel(U8, 1), true), 0);
    ASSERT_NE(top.get(), stage.get());
    HCIRefPtr<HCIImageStage> other(stage.get());
    // A different data type always gets a filter, stretch or not.
    ASSERT_EQ(HCIDynamicRangeFilter::wrapIfNeeded(other, makePixel(F32, 1), false), 0);
    EXPECT_EQ(other->getDataType(), F32);
}

// A naive model of one sample's mapping.
double mapModel(HCISampleDataType to, double a, double b, double c, double d, double x)
{
    if (to == F32) {
        const double s = (d - c) / (b - a);
        const double y = c - a * s + s * x;
        return double(float(std::isnan(y) ? y : std::min(std::max(y, c), d)));
    }
    const float s = float((d - c) / (b - a));
    const float o = float(c) - float(a) * s;
    const double v = double(float(double(o) + double(s) * x));
    const double r = std::floor(v + 0.5);
    return std::isnan(r) || r < c ? c : r > d ? d : r;
}

TEST(DynamicRange, RandomScenesMatchTheModel)
{
    // 5 x 5 pairs, including each type onto itself.
    const HCISampleDataType types[] = {U8, I8, U16, I16, F32};
    std::mt19937 random(99);
    for (HCISampleDataType from : types)
        for (HCISampleDataType to : types) {
            SCOPED_TRACE(::testing::Message() << "type " << from << " -> " << to);
            HCIRefPtr<ValueStage> stage;
            // Width and height of 1 to 30 keep every scene small and never empty.
            stage.adopt(ValueStage::create(makePixel(from, 2), 1 + random() % 30, 1 + random() % 30, 0.5, 1.0));
            // A source range inside the type's, different per band.
            HCIPixel low = makePixel(from, 2), high = makePixel(from, 2);
            for (uint16_t b = 0; b < 2; ++b) {
                // Two ramp values per band give a range that lies within the type and differs
                // between the bands.
                const double p = typedRampValue(from, b, 1, 2, 3.0), q = typedRampValue(from, b, 4, 5, 6.0);
                low.getSample(b)->setValueFromDouble(std::min(p, q));
                // Adding 1, or 0.01 for floats, keeps the maximum above the minimum, so the
                // empty-range fallback never changes the expected mapping.
                high.getSample(b)->setValueFromDouble(std::max(p, q) + (from == F32 ? 0.01 : 1));
            }
            ASSERT_EQ(stage->setDynamicRange(low, high), 0);
            HCIRefPtr<HCIDynamicRangeFilter> filter;
            filter.adopt(HCIDynamicRangeFilter::create());
            ASSERT_EQ(filter->initialize(stage.get(), nullptr, nullptr, to), 0);
            HCIPixel outLow = makePixel(to, 1), outHigh = makePixel(to, 1);
            // The expected output range is the target type's full range, as initialize with a data
            // type uses.
            outLow.setToMinimum();
            outHigh.setToMaximum();
            const double c = outLow.getSample(0)->getValueAsDouble(), d = outHigh.getSample(0)->getValueAsDouble();
            RandomReadOptions options;
            options.scenes = 6;
            options.mags = {0.5, 1.0};
            readRandomScenes(filter.get(), random,
                             [&](uint16_t b, int64_t x, int64_t y, double m) {
                                 return mapModel(to, low.getSample(b)->getValueAsDouble(),
                                                 high.getSample(b)->getValueAsDouble(), c, d,
                                                 stage->value(b, x, y, m));
                             },
                             options);
            // Stops at the first failing pair so one fault does not repeat across the rest of the
            // 25.
            if (HasFailure())
                return;
        }
}

} // namespace
