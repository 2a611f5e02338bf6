/*
 * Tests the colour transformer against hand-worked pixels, its lists of supported and refused
 * conversions, and the properties and reference counts that initialize and wrapIfNeeded leave
 * behind. store and model then re-derive each conversion from its formulas, one pixel at a time,
 * as an independent reference. Filters over ValueStage sources are read through random scenes and
 * compared with that model. A final test sweeps 8-bit red and green through the RGB conversions,
 * calling transform directly on whole buffers.
 */
#include "hci_colortransformer.h"
#include "hci_filter_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

constexpr HCISampleDataType U8 = HCI_SAMPLE_UINT8;
constexpr HCISampleDataType U16 = HCI_SAMPLE_UINT16;
constexpr HCISampleDataType F32 = HCI_SAMPLE_FLOAT32;

// One hand-checked case: the input samples in the from space, the expected samples in the to
// space, and a note that SCOPED_TRACE prints when a band differs.
struct Worked {
    HCIColorSpaceCode from;
    HCIColorSpaceCode to;
    HCISampleDataType type;
    std::vector<double> in;
    std::vector<double> out;
    const char* why;
};

// Values worked by hand from the formulas (single-precision coefficients in
// double sums, integers rounded half up).
const Worked kWorked[] = {
    {HCI_CS_RGB, HCI_CS_GREY, U8, {255, 0, 0}, {77}, "0.3 x 255 = 76.5 rounds up"},
    {HCI_CS_RGB, HCI_CS_YIQ, U8, {255, 0, 0}, {77, 153, 54}, "red in YIQ"},
    {HCI_CS_RGB, HCI_CS_YIQ, U8, {0, 255, 255}, {179, 103, 202}, "negative I and Q keep their low byte"},
    {HCI_CS_RGB, HCI_CS_CMYK, U8, {0, 0, 0}, {0, 0, 0, 255}, "black is all K"},
    {HCI_CS_RGB, HCI_CS_CMYK, U8, {255, 255, 255}, {0, 0, 0, 0}, "white is no ink"},
    {HCI_CS_RGB, HCI_CS_CMYK, U16, {65535, 0, 1000}, {0, 65535, 64535, 0}, "16-bit inks"},
    {HCI_CS_CMYK, HCI_CS_RGB, U8, {0, 0, 0, 255}, {64, 64, 64}, "63.75 rounds to 64"},
    {HCI_CS_CMYK, HCI_CS_RGBK, U8, {10, 20, 30, 40}, {230, 225, 220, 10}, "K out is min(C, M, Y)"},
    {HCI_CS_CMYK, HCI_CS_YIQK, U8, {10, 20, 30, 40}, {226, 5, 255, 10}, "Q of -0.55 is stored as 255"},
    {HCI_CS_YIQK, HCI_CS_CMYK, U8, {100, 0, 0, 50}, {50, 50, 50, 50}, "grey with black"},
    {HCI_CS_GREY, HCI_CS_RGB, U16, {1234}, {1234, 1234, 1234}, "plain copies"},
    {HCI_CS_YIQ, HCI_CS_RGB, U8, {200, 100, 0}, {255, 171, 90}, "R of 294.5 saturates, does not wrap to 38"},
    {HCI_CS_YIQ, HCI_CS_RGB, U16, {60000, 10000, 0}, {65535, 57106, 49005}, "16-bit saturation"},
    {HCI_CS_YIQK, HCI_CS_CMYK, U8, {0, 0, 255, 0}, {187, 255, 0, 0},
     "M = 2 x 255 saturates instead of wrapping to 254; y clamps at 0"},
    // Floats run from 0.0 to 1.0 and keep their fractions.
    {HCI_CS_RGB, HCI_CS_GREY, F32, {1, 0, 0}, {0.3}, "float grey is not rounded to 0"},
    {HCI_CS_RGB, HCI_CS_YIQ, F32, {0, 1, 1}, {0.7, -0.6, -0.21}, "float I and Q stay negative"},
    {HCI_CS_CMYK, HCI_CS_RGB, F32, {0, 0, 0, 1}, {0.25, 0.25, 0.25}, "float maximum is 1.0"},
    {HCI_CS_RGB, HCI_CS_CMYK, F32, {0, 0, 0}, {0, 0, 0, 1}, "float black"},
    {HCI_CS_RGB, HCI_CS_CMYK, F32, {0.25, 0.5, 1}, {0.75, 0.5, 0, 0}, "float inks"},
    {HCI_CS_YIQ, HCI_CS_RGB, F32, {1.0, 0.5, 0}, {1.0, 1.0 - 0.28935185 * 0.5, 1.0 - 1.099537 * 0.5},
     "float R saturates at 1.0"},
    {HCI_CS_CMYK, HCI_CS_RGBK, F32, {0.2, 0.4, 0.6, 0.8}, {0.5, 0.4, 0.3, 0.2}, "float RGBK"},
};

// Each case goes through transformPixel, where the output pixel's space and type pick the
// conversion. Integer results must match exactly, because they are rounded half up. Float results
// may drift by 1e-6, because single-precision coefficients meet double sums.
TEST(ColorTransformer, WorkedValues)
{
    for (const Worked& w : kWorked) {
        SCOPED_TRACE(w.why);
        // The band counts come from the case's vectors, so each pixel has exactly its colour bands
        // and no extra bands.
        HCIPixel input(w.from, uint16_t(w.in.size()), w.type);
        for (uint16_t b = 0; b < input.getNumBands(); ++b)
            input.getSample(b)->setValueFromDouble(w.in[b]);
        HCIPixel output(w.to, uint16_t(w.out.size()), w.type);
        ASSERT_EQ(HCIColorTransformer::transformPixel(output, input), 0);
        for (uint16_t b = 0; b < output.getNumBands(); ++b) {
            if (w.type == F32)
                EXPECT_NEAR(output.getSample(b)->getValueAsDouble(), w.out[b], 1e-6) << "band " << b;
            else
                EXPECT_EQ(output.getSample(b)->getValueAsDouble(), w.out[b]) << "band " << b;
        }
    }
}

// The rules checked here: the same base space counts as supported, the extra bands must match in
// number (RGB+alpha to CMYK+alpha is 4 to 5, one extra each), data types must be equal and one of
// the three handled types, and only the listed space pairs convert.
TEST(ColorTransformer, SupportedConversions)
{
    struct Case {
        HCIPixel source, target;
        bool supported;
    } cases[] = {
        {makePixel(U8, 3), makePixel(U8, 1), true},
        {makePixel(U16, 4, HCI_CS_CMYK), makePixel(U16, 3), true},
        {makePixel(F32, 4, HCI_CS_YIQK), makePixel(F32, 4, HCI_CS_CMYK), true},
        {makePixel(U8, 4, HCI_CS_RGB | HCI_CS_ALPHA), makePixel(U8, 5, HCI_CS_CMYK | HCI_CS_ALPHA), true},
        {makePixel(U8, 3), makePixel(U8, 3), true}, // the same space: an identity
        {makePixel(U8, 3), makePixel(U8, 4, HCI_CS_RGB | HCI_CS_ALPHA), false}, // one more band
        {makePixel(U8, 3), makePixel(U16, 1), false},                          // types differ
        {makePixel(HCI_SAMPLE_INT16, 3), makePixel(HCI_SAMPLE_INT16, 1), false},
        {makePixel(U8, 4, HCI_CS_YIQK), makePixel(U8, 3), false}, // no YIQK to RGB
        {makePixel(U8, 1), makePixel(U8, 4, HCI_CS_CMYK), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HCIColorTransformer::isSupported(c.source, c.target), c.supported)
            << std::hex << c.source.getColorSpace() << " -> " << c.target.getColorSpace();
}

// Each refusal isolates one rule, and all buffers are 4x4. The type check comes first: rgb32 to
// grey32 is refused for its type even though the spaces would convert.
TEST(ColorTransformer, TransformRefusals)
{
    HCIBandBuffer rgb(makePixel(U8, 3), 4, 4);
    HCIBandBuffer grey(makePixel(U8, 1), 4, 4);
    HCIBandBuffer grey16(makePixel(U16, 1), 4, 4);
    HCIBandBuffer rgb32(makePixel(HCI_SAMPLE_UINT32, 3), 4, 4);
    HCIBandBuffer grey32(makePixel(HCI_SAMPLE_UINT32, 1), 4, 4);
    HCIBandBuffer rgba(makePixel(U8, 4, HCI_CS_RGB | HCI_CS_ALPHA), 4, 4);
    // An RGB buffer with one band has fewer bands than RGB's three colour bands, so it is refused
    // as an unsupported conversion rather than a type mismatch.
    HCIBandBuffer shortRgb(HCIPixel(HCI_CS_RGB, 1, U8), 4, 4); // fewer bands than its space
    EXPECT_EQ(HCIColorTransformer::transform(grey32, rgb32, 4, 4), HCI_FILTER_UNSUPPORTED_DATA_TYPE);
    EXPECT_EQ(HCIColorTransformer::transform(grey16, rgb, 4, 4), HCI_FILTER_UNSUPPORTED_DATA_TYPE);
    EXPECT_EQ(HCIColorTransformer::transform(rgb, rgba, 4, 4), HCI_FILTER_CONVERSION_UNSUPPORTED);
    EXPECT_EQ(HCIColorTransformer::transform(grey, shortRgb, 4, 4), HCI_FILTER_CONVERSION_UNSUPPORTED);
    // Asking for 5 columns from 4-wide windows fails on size, while the 4x4 call right after
    // succeeds on the same buffers.
    EXPECT_EQ(HCIColorTransformer::transform(grey, rgb, 5, 4), HCI_BUFFER_TOO_SMALL);
    EXPECT_EQ(HCIColorTransformer::transform(grey, rgb, 4, 4), 0);
}

TEST(ColorTransformer, InitializeConvertsPropertiesAndRefuses)
{
    HCIRefPtr<ValueStage> grey;
    grey.adopt(ValueStage::create(makePixel(U8, 1), 8, 8));
    // The background 10 is a grey pixel, so initialize must carry it through the grey to RGB
    // conversion, which copies it into every band.
    const HCIPixel background = pixelOf(HCI_CS_GREY, U8, {10});
    ASSERT_EQ(grey->setBackgroundPixel(&background), 0);
    const HCIPixel minimum = pixelOf(HCI_CS_GREY, U8, {5}), maximum = pixelOf(HCI_CS_GREY, U8, {200});
    ASSERT_EQ(grey->setDynamicRange(minimum, maximum), 0);

    HCIRefPtr<HCIColorTransformer> filter;
    filter.adopt(HCIColorTransformer::create());
    // Grey to RGB with the source's U8 type is a real conversion, so the filter is not an identity
    // and its class flags gain HCI_SCENE_TRANSFORMED_COLORSPACE.
    ASSERT_EQ(filter->initialize(grey.get(), makePixel(U8, 3)), 0);
    EXPECT_FALSE(filter->isIdentity());
    EXPECT_EQ(filter->getColorSpace(), HCI_CS_RGB);
    EXPECT_EQ(filter->getNumBands(), 3);
    ASSERT_NE(filter->getBackgroundPixel(), nullptr);
    EXPECT_EQ(valuesOf(*filter->getBackgroundPixel()), (std::vector<double>{10, 10, 10}));
    // No no-data pixel was set on the source, so none is made up for the filter.
    EXPECT_EQ(filter->getNoDataPixel(), nullptr);
    // The range is carried band by band, not converted.
    EXPECT_EQ(valuesOf(*filter->getMinDynamicRange()), (std::vector<double>{5, 5, 5}));
    EXPECT_EQ(valuesOf(*filter->getMaxDynamicRange()), (std::vector<double>{200, 200, 200}));
    const HCISceneRect scene(0, 0, 8, 8, 1.0);
    EXPECT_EQ(filter->classifyScene(scene), grey->classifyScene(scene) | HCI_SCENE_TRANSFORMED_COLORSPACE);

    HCIRefPtr<HCIColorTransformer> refused;
    refused.adopt(HCIColorTransformer::create());
    EXPECT_EQ(refused->initialize(grey.get(), makePixel(U8, 4, HCI_CS_RGB | HCI_CS_ALPHA)),
              HCI_FILTER_CONVERSION_UNSUPPORTED);
    // grey is held by the local pointer and by the working filter, which makes 2. The refused
    // initialize leaves no reference behind.
    EXPECT_EQ(grey->getRefCount(), 2); // only the working filter holds it
}

// With the same space and type on both sides, the filter is an identity: its flags equal the
// source's, and reads must return the source's values unchanged.
TEST(ColorTransformer, IdentityPassesStripsThrough)
{
    HCIRefPtr<ValueStage> rgb;
    rgb.adopt(ValueStage::create(makePixel(U16, 3), 20, 10));
    HCIRefPtr<HCIColorTransformer> filter;
    filter.adopt(HCIColorTransformer::create());
    ASSERT_EQ(filter->initialize(rgb.get(), makePixel(U16, 3)), 0);
    EXPECT_TRUE(filter->isIdentity());
    EXPECT_EQ(filter->getPixelProps()->getColorSpace(), HCI_CS_RGB);
    const HCISceneRect scene(2, 1, 10, 5, 1.0);
    EXPECT_EQ(filter->classifyScene(scene), rgb->classifyScene(scene));
    // The fixed seed makes every run pick the same scenes, so a failure can be repeated.
    std::mt19937 random(7);
    EXPECT_GT(readRandomScenes(filter.get(), random,
                               [&](uint16_t b, int64_t x, int64_t y, double m) { return rgb->value(b, x, y, m); }),
              0);
}

// Band 3 (alpha) holds 100 + x and the colour is pure red. Red gives inverted c = 0, m = 255, y =
// 255; k = min = 0 leaves C 0, M 255, Y 255, K 0. Alpha lands unchanged in band 4, after CMYK's
// four colour bands.
TEST(ColorTransformer, AlphaTravelsIntoTheExtraBand)
{
    HCIRefPtr<ValueStage> rgba;
    rgba.adopt(ValueStage::create(makePixel(U8, 4, HCI_CS_RGB | HCI_CS_ALPHA), 6, 6, 1.0, 1.0,
                                  [](uint16_t b, int64_t x, int64_t, double) {
                                      return b == 3 ? double(100 + x) : b == 0 ? 255.0 : 0.0;
                                  }));
    // top holds its own reference, so wrapIfNeeded can swap in the transformer without dropping
    // rgba.
    HCIRefPtr<HCIImageStage> top(rgba.get());
    ASSERT_EQ(HCIColorTransformer::wrapIfNeeded(top, makePixel(U8, 5, HCI_CS_CMYK | HCI_CS_ALPHA)), 0);
    ASSERT_NE(top.get(), rgba.get());
    HCIBandBuffer out(*top->getPixelProps(), 6, 6);
    ASSERT_EQ(top->read(HCISceneRect(0, 0, 6, 6, 1.0), out), 0);
    for (uint32_t x = 0; x < 6; ++x) {
        EXPECT_EQ(valueAt(out, x, 2, 0), 0);   // C of red
        EXPECT_EQ(valueAt(out, x, 2, 1), 255); // M
        EXPECT_EQ(valueAt(out, x, 2, 2), 255); // Y
        EXPECT_EQ(valueAt(out, x, 2, 3), 0);   // K
        EXPECT_EQ(valueAt(out, x, 2, 4), 100 + x);
    }
}

// Same space: top is untouched. RGB to YIQK has no conversion, so top is untouched again and the
// result is still 0. RGB to grey converts, so top is replaced.
TEST(ColorTransformer, WrapIfNeededOnlyWhenTheSpaceDiffersAndIsSupported)
{
    HCIRefPtr<ValueStage> rgb;
    rgb.adopt(ValueStage::create(makePixel(U8, 3), 4, 4));
    HCIRefPtr<HCIImageStage> top(rgb.get());
    EXPECT_EQ(HCIColorTransformer::wrapIfNeeded(top, makePixel(U8, 3)), 0);
    EXPECT_EQ(top.get(), rgb.get());
    EXPECT_EQ(HCIColorTransformer::wrapIfNeeded(top, makePixel(U8, 4, HCI_CS_YIQK)), 0);
    EXPECT_EQ(top.get(), rgb.get());
    EXPECT_EQ(HCIColorTransformer::wrapIfNeeded(top, makePixel(U8, 1)), 0);
    ASSERT_NE(top.get(), rgb.get());
    EXPECT_EQ(top->getColorSpace(), HCI_CS_GREY);
    // top now holds the transformer instead of rgb. The count stays 2: the rgb pointer's reference
    // and the transformer's.
    EXPECT_EQ(rgb->getRefCount(), 2); // the caller's and the transformer's
}

// A naive model of each conversion: one pixel, written from the formulas,
// integer results rounded half up and saturated (I and Q keep their low
// bits), float results saturated at 0 and 1 (I and Q as they are).
double store(HCISampleDataType type, double v, bool signedComponent)
{
    if (type == F32)
        return signedComponent ? double(float(v)) : double(float(std::min(std::max(v, 0.0), 1.0)));
    // Integer results are rounded half up, so 76.5 becomes floor(77.0) = 77.
    const double max = type == U8 ? 255.0 : 65535.0;
    const double r = std::floor(v + 0.5);
    if (signedComponent)
        return std::fmod(std::fmod(r, max + 1) + max + 1, max + 1);
    return std::min(std::max(r, 0.0), max);
}

std::vector<double> model(HCIColorSpaceCode from, HCIColorSpaceCode to, HCISampleDataType type,
                          const std::vector<double>& in)
{
    // The full-scale value: 255 or 65535 for integers, 1.0 for floats. Every subtraction from
    // white below uses it.
    const double max = type == U8 ? 255.0 : type == U16 ? 65535.0 : 1.0;
    // Coefficients are rounded to float precision, as the conversions use them, before they are
    // multiplied in double.
    const auto k = [](double v) { return double(float(v)); };
    const auto sat = [&](double v) { return store(type, v, false); };
    const auto sig = [&](double v) { return store(type, v, true); };
    if (from == HCI_CS_GREY)
        return {in[0], in[0], in[0]};
    if (from == HCI_CS_YIQ)
        return {sat(in[0] + k(0.94521606) * in[1] + k(0.63271606) * in[2]),
                sat(in[0] - k(0.28935185) * in[1] - k(0.6018519) * in[2]),
                sat(in[0] - k(1.099537) * in[1] + k(1.712963) * in[2])};
    if (from == HCI_CS_RGB && to == HCI_CS_GREY)
        return {sat(k(0.3) * in[0] + k(0.6) * in[1] + k(0.1) * in[2])};
    if (from == HCI_CS_RGB && to == HCI_CS_YIQ)
        return {sat(k(0.3) * in[0] + k(0.6) * in[1] + k(0.1) * in[2]),
                sig(k(0.6) * in[0] - k(0.28) * in[1] - k(0.32) * in[2]),
                sig(k(0.21) * in[0] - k(0.53) * in[1] + k(0.32) * in[2])};
    if (from == HCI_CS_RGB) { // CMYK, single precision for floats
        const float m = float(max);
        const float c = m - float(in[0]), mg = m - float(in[1]), y = m - float(in[2]);
        // K takes the ink common to all three channels. For black {0, 0, 0}, c = mg = y = 255 and
        // kk = 255, so the result is {0, 0, 0, 255}.
        const float kk = std::min({c, mg, y});
        return {sat(c - kk), sat(mg - kk), sat(y - kk), sat(kk)};
    }
    if (from == HCI_CS_CMYK && to == HCI_CS_RGB) {
        std::vector<double> out;
        // f shrinks the colour ink as K grows. For {0, 0, 0, 255}: f = 0, so each band is 0.5 x
        // (255 - 127.5) + 0.5 x (255 - 255) = 63.75, which stores as 64.
        const float m = float(max), K = float(in[3]), f = 1.0f - K / m;
        for (int b = 0; b < 3; ++b) {
            const float C = float(in[b]);
            out.push_back(sat(0.5 * double(m - (K + C) * 0.5f) + 0.5 * double(m - (K + C * f))));
        }
        return out;
    }
    // For {10, 20, 30, 40}: 255 - 25 = 230, 255 - 30 = 225, 255 - 35 = 220, and K out = min(10,
    // 20, 30) = 10.
    if (from == HCI_CS_CMYK && to == HCI_CS_RGBK)
        return {sat(max - (in[0] + in[3]) * 0.5), sat(max - (in[1] + in[3]) * 0.5), sat(max - (in[2] + in[3]) * 0.5),
                sat(std::min({in[0], in[1], in[2]}))};
    // For the same input, Q = -1.05 + 5.3 - 4.8 = -0.55, which wraps to 255. The fourth band is
    // min(C, M, Y), not the input K.
    if (from == HCI_CS_CMYK)
        return {sat(max - k(0.5) * in[3] - k(0.15) * in[0] - k(0.3) * in[1] - k(0.05) * in[2]),
                sig(-k(0.3) * in[0] + k(0.14) * in[1] + k(0.16) * in[2]),
                sig(-k(0.105) * in[0] + k(0.265) * in[1] - k(0.16) * in[2]), sat(std::min({in[0], in[1], in[2]}))};
    // YIQK to CMYK
    const float m = float(max);
    // c, m and y are clamped to 0..max in float before K is taken from them. Without the clamp, a
    // negative channel would drag u below zero.
    const auto cl = [&](double v) { return std::min(std::max(float(v), 0.0f), m); };
    const float c = cl(max - (in[0] + k(0.94521606) * in[1] + k(0.63271606) * in[2]));
    const float mg = cl(max - (in[0] - k(0.28935185) * in[1] - k(0.6018519) * in[2]));
    const float y = cl(max - (in[0] - k(1.099537) * in[1] + k(1.712963) * in[2]));
    const float u = std::min({c, mg, y});
    // For {0, 0, 255, 0}: c = 255 - 161.34 = 93.66, mg = 408.47 clamps to 255, and y goes negative
    // and clamps to 0. So u = 0 and w = 0, and the results are 187, 255 (510 saturated), 0 and 0.
    const float w = 2 * u - std::min(2 * u, std::max(float(in[3]), 0.0f));
    return {sat(2.0 * c - w), sat(2.0 * mg - w), sat(2.0 * y - w), sat(in[3])};
}

struct PairCase {
    HCIColorSpaceCode from, to;
};

TEST(ColorTransformer, RandomScenesMatchTheModel)
{
    const PairCase pairs[] = {{HCI_CS_GREY, HCI_CS_RGB}, {HCI_CS_YIQ, HCI_CS_RGB},   {HCI_CS_RGB, HCI_CS_GREY},
                              {HCI_CS_RGB, HCI_CS_YIQ},  {HCI_CS_RGB, HCI_CS_CMYK},  {HCI_CS_CMYK, HCI_CS_RGB},
                              {HCI_CS_CMYK, HCI_CS_RGBK}, {HCI_CS_CMYK, HCI_CS_YIQK}, {HCI_CS_YIQK, HCI_CS_CMYK}};
    std::mt19937 random(2024);
    for (const PairCase& p : pairs)
        for (HCISampleDataType type : {U8, U16, F32}) {
            SCOPED_TRACE(::testing::Message() << std::hex << p.from << " -> " << p.to << std::dec << " type " << type);
            // The pixels carry just their colour bands, so extra-band copying plays no part in
            // this comparison.
            const uint16_t inBands = hciColorBands(p.from), outBands = hciColorBands(p.to);
            HCIRefPtr<ValueStage> source;
            source.adopt(ValueStage::create(HCIPixel(p.from, inBands, type), 1 + random() % 40, 1 + random() % 40,
                                            0.5, 2.0));
            HCIRefPtr<HCIColorTransformer> filter;
            filter.adopt(HCIColorTransformer::create());
            // Source and target share the type, as isSupported requires for every pair listed.
            ASSERT_EQ(filter->initialize(source.get(), HCIPixel(p.to, outBands, type)), 0);
            RandomReadOptions options;
            options.mags = {0.5, 1.0, 2.0};
            options.scenes = 8;
            readRandomScenes(filter.get(), random,
                             [&](uint16_t b, int64_t x, int64_t y, double m) {
                                 std::vector<double> in;
                                 for (uint16_t i = 0; i < inBands; ++i)
                                     in.push_back(source->value(i, x, y, m));
                                 return model(p.from, p.to, type, in)[b];
                             },
                             options);
            // The loop stops at the first failing pair and type, so later combinations do not
            // repeat the same failure.
            if (HasFailure())
                return;
        }
}

} // namespace

namespace {

// Every 8-bit red and green with a spread of blues through the RGB
// conversions, against the model.
TEST(ColorTransformer, EveryEightBitRgbValue)
{
    // x runs red and y runs green through 0..255, so each buffer covers every red and green pair
    // for one blue.
    const HCIPixel rgb = makePixel(U8, 3);
    HCIBandBuffer in(rgb, 256, 256);
    for (HCIColorSpaceCode to : {HCI_CS_GREY, HCI_CS_YIQ, HCI_CS_CMYK}) {
        const uint16_t bands = hciColorBands(to);
        // The output has just the target's colour bands, matching the three-band input that has no
        // extras.
        HCIBandBuffer out(HCIPixel(to, bands, U8), 256, 256);
        for (int blue : {0, 1, 77, 128, 200, 255}) {
            for (uint32_t y = 0; y < 256; ++y)
                for (uint32_t x = 0; x < 256; ++x) {
                    *in.getSampleOffset(x, y, 0) = uint8_t(x);
                    *in.getSampleOffset(x, y, 1) = uint8_t(y);
                    *in.getSampleOffset(x, y, 2) = uint8_t(blue);
                }
            // transform is called directly on whole 256x256 windows, so the whole-buffer path is
            // checked as well as the one-pixel one.
            ASSERT_EQ(HCIColorTransformer::transform(out, in, 256, 256), 0);
            for (uint32_t y = 0; y < 256; ++y)
                for (uint32_t x = 0; x < 256; ++x) {
                    const std::vector<double> want = model(HCI_CS_RGB, to, U8, {double(x), double(y), double(blue)});
                    for (uint16_t b = 0; b < bands; ++b)
                        ASSERT_EQ(*out.getSampleOffset(x, y, b), want[b])
                            << "RGB " << x << "," << y << "," << blue << " band " << b << " to " << std::hex << to;
                }
        }
    }
}

} // namespace
