// CMYK to RGB (tables and blend), CMYK to RGBK and RGB to CMYK: the worked
// values, whole-range properties, sample maps, windows, unlike type pairs,
// out-of-range float inks on the table path and the refusals.
#include "hcx_cmykRgb.h"
#include "hcx_colorTesting.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// Builds a fresh transformer on each call, with destination type D and source type S, and converts
// the pixels through convertPlain.
template <template <class, class> class Pixel, class D, class S>
Pixels<D> run(HCIColorSpaceCode to, HCIColorSpaceCode from, const Pixels<S>& in)
{
    ColorSpaceTransformer<Pixel<D, S>> t;
    return convertPlain<D, S>(t, to, from, in);
}

} // namespace

TEST(CmykRgbConversion, EightBitWorkedValues)
{
    // The expected RGBK values are the truncated mean of 255 minus each ink and 255 minus K, with
    // the fourth band the smallest of C, M, Y. So (100, 50, 20, 10) gives (155 + 245) / 2 = 200,
    // then 225, 240 and 20.
    const Pixels<uint8_t> cmyk{{0, 0, 0, 0},    {255, 0, 0, 0},   {0, 0, 0, 255},
                               {100, 50, 20, 10}, {3, 0, 0, 0}, {255, 255, 255, 255}};
    const Pixels<uint8_t> rgbk{{255, 255, 255, 0}, {127, 255, 255, 0}, {127, 127, 127, 0},
                               {200, 225, 240, 20}, {253, 255, 255, 0}, {0, 0, 0, 255}};
    EXPECT_EQ((run<CMYKtoRGBKPixelTransformer, uint8_t, uint8_t>(HCI_CS_RGBK, HCI_CS_CMYK, cmyk)), rgbk);

    // For (10, 20, 30), n is 30, so the inks are 20, 10, 0 and black is 225; white needs no ink
    // and black needs only K.
    const Pixels<uint8_t> rgb{{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {200, 100, 50}, {10, 20, 30}};
    const Pixels<uint8_t> inks{{0, 0, 0, 0}, {0, 0, 0, 255}, {0, 255, 255, 0}, {0, 100, 150, 55}, {20, 10, 0, 225}};
    EXPECT_EQ((run<RGBtoCMYKPixelTransformer, uint8_t, uint8_t>(HCI_CS_CMYK, HCI_CS_RGB, rgb)), inks);

    const Pixels<uint8_t> black{{0, 0, 0, 0}, {0, 0, 0, 255}, {0, 0, 0, 128}};
    // These are the table path's own results: no ink gives 253 and full black gives 17.
    const Pixels<uint8_t> tabled{{253, 253, 253}, {17, 17, 17}, {146, 146, 146}};
    EXPECT_EQ((run<CMYKtoRGBPixelTransformer, uint8_t, uint8_t>(HCI_CS_RGB, HCI_CS_CMYK, black)), tabled);
}

TEST(CmykRgbConversion, SixteenBitBlend)
{
    // At 16 bits the conversion blends rather than using the tables. Full cyan alone and full
    // black alone both give 16383 in the channels they darken, and all four inks at full give 0.
    const Pixels<uint16_t> cmyk{{0, 0, 0, 0},      {65535, 65535, 65535, 65535}, {65535, 0, 0, 0},
                                {0, 0, 0, 65535}, {32768, 0, 0, 0}};
    const Pixels<uint16_t> rgb{{65535, 65535, 65535}, {0, 0, 0}, {16383, 65535, 65535},
                               {16383, 16383, 16383}, {40959, 65535, 65535}};
    EXPECT_EQ((run<CMYKtoRGBPixelTransformer, uint16_t, uint16_t>(HCI_CS_RGB, HCI_CS_CMYK, cmyk)), rgb);

    // Black stored first: (0, 65535, 0, 0) is full cyan without black.
    Layout blackFirst = plain(4);
    blackFirst.map = {1, 2, 3, 0};
    ColorSpaceTransformer<CMYKtoRGBPixelTransformer<uint16_t, uint16_t>> t;
    // The expected row is the full-cyan row of the plain run above.
    const Pixels<uint16_t> got = convertRow<uint16_t, uint16_t>(t, HCI_CS_RGB, 16, plain(3), HCI_CS_CMYK, 16,
                                                                blackFirst, {{65535, 0, 0, 0}});
    EXPECT_EQ(got[0], (std::vector<uint16_t>{16383, 65535, 65535}));
}

TEST(CmykRgbConversion, FloatWindowsOfZeroToOne)
{
    // Holds a reference, so the window settings below land on toRgb and toCmyk themselves.
    struct Run {
        ImageTransformer& t;
        HCIColorSpaceCode to, from;
        std::vector<float> in, want;
    };
    ColorSpaceTransformer<CMYKtoRGBPixelTransformer<float, float>> toRgb;
    ColorSpaceTransformer<RGBtoCMYKPixelTransformer<float, float>> toCmyk;
    Run runs[] = {
        {toRgb, HCI_CS_RGB, HCI_CS_CMYK, {1, 0, 0, 0}, {0.25f, 1, 1}},
        {toCmyk, HCI_CS_CMYK, HCI_CS_RGB, {0.25f, 0.5f, 1}, {0.75f, 0.5f, 0, 0}},
    };
    for (Run& r : runs) {
        // Width 1 around centre 0.5 makes the window 0 to 1, where 1 is a full sample. In the
        // second run n is 1, so C is 1 - 0.25 = 0.75 and K is 0.
        r.t.setInputRangeWidth(1);
        r.t.setInputRangeCenter(0.5f);
        r.t.setOutputRangeWidth(1);
        r.t.setOutputRangeCenter(0.5f);
        EXPECT_EQ((convertPlain<float, float>(r.t, r.to, r.from, {r.in}))[0], r.want);
    }
}

TEST(CmykRgbConversion, WholeRangeProperties)
{
    // RGB to CMYK leaves one ink at 0; CMYK to RGBK's fourth band is the
    // smallest colour ink. Every 8-bit triple, a blue plane at a time.
    constexpr uint32_t kPlane = 65536;
    // Each pass converts one row of 65536 pixels. The rasters point into these vectors once and
    // later passes only rewrite their contents, so the vectors must not be resized.
    std::vector<uint8_t> rgb(kPlane * 3), cmyk(kPlane * 4), inks(kPlane * 4), rgbk(kPlane * 4);
    ImageBufferInfo rgbInfo;
    ImageBufferInfo cmykInfo;
    cmykInfo.setColorSpace(HCI_CS_CMYK);
    ImageBufferInfo rgbkInfo;
    rgbkInfo.setColorSpace(HCI_CS_RGBK);
    ColorSpaceTransformer<RGBtoCMYKPixelTransformer<uint8_t, uint8_t>> toCmyk;
    ColorSpaceTransformer<CMYKtoRGBKPixelTransformer<uint8_t, uint8_t>> toRgbk;
    toCmyk.setInputRaster(rgb.data(), kPlane, 1, kPlane * 3, rgbInfo);
    toCmyk.setOutputRaster(inks.data(), kPlane, 1, kPlane * 4, cmykInfo);
    toRgbk.setInputRaster(cmyk.data(), kPlane, 1, kPlane * 4, cmykInfo);
    toRgbk.setOutputRaster(rgbk.data(), kPlane, 1, kPlane * 4, rgbkInfo);
    uint32_t noZeroInk = 0;
    uint32_t wrongGrey = 0;
    uint32_t wrongInks = 0;
    for (uint32_t b = 0; b < 256; ++b) {
        for (uint32_t i = 0; i < kPlane; ++i) {
            // Pixel i has red i >> 8 and green i & 255, so each pass covers every red and green
            // for one blue. The same bytes serve as CMYK with black 255 - b.
            const uint8_t p[4] = {uint8_t(i >> 8), uint8_t(i & 255), uint8_t(b), uint8_t(255 - b)};
            std::memcpy(&rgb[i * 3], p, 3);
            std::memcpy(&cmyk[i * 4], p, 4);
        }
        toCmyk.transform();
        toRgbk.transform();
        for (uint32_t i = 0; i < kPlane; ++i) {
            const uint8_t* ink = &inks[i * 4];
            const uint8_t* c = &cmyk[i * 4];
            // Counts pixels with no zero among C, M and Y. The max formula zeroes the ink of the
            // largest sample, so this count stays 0.
            noZeroInk += ink[0] != 0 && ink[1] != 0 && ink[2] != 0;
            // C = 255 - R and so on, K their smallest, taken from each.
            const int cmy[3] = {255 - int(i >> 8), 255 - int(i & 255), 255 - int(b)};
            const int k = std::min({cmy[0], cmy[1], cmy[2]});
            wrongInks += ink[0] != cmy[0] - k || ink[1] != cmy[1] - k || ink[2] != cmy[2] - k || ink[3] != k;
            // Compared against the CMYK run's input, whose colour inks are (i >> 8, i & 255, b).
            wrongGrey += rgbk[i * 4 + 3] != std::min({c[0], c[1], c[2]});
        }
    }
    EXPECT_EQ(noZeroInk, 0u);
    EXPECT_EQ(wrongGrey, 0u);
    EXPECT_EQ(wrongInks, 0u);
}

TEST(CmykRgbConversion, RowsOfEveryWidthAndLayout)
{
    // Rows are converted sixteen pixels at a time where the layout allows:
    // every width around the block size, with a padded source (RGBX) and a
    // reordered destination, gives the per-pixel formula, nothing written
    // past the row.
    struct Case {
        const char* what;
        uint32_t sourceSamples;
        std::vector<uint32_t> destinationMap;
    };
    const Case cases[] = {{"natural", 3, {0, 1, 2, 3}}, {"padded source", 4, {0, 1, 2, 3}},
                          {"reordered destination", 3, {3, 2, 1, 0}}};
    uint32_t seed = 12345;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t width = 1; width <= 50; ++width) {
            // Widths 1 to 50 cover rows shorter than a block, the exact multiples 16, 32 and 48,
            // and every remainder after them.
            std::vector<uint8_t> rgb(width * c.sourceSamples);
            for (uint8_t& v : rgb)
                v = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
            // Sixteen spare bytes hold a known pattern, so a write past the row, even a whole
            // extra 16-byte store, shows up in the final check.
            std::vector<uint8_t> cmyk(width * 4 + 16, 0xA5);
            ImageBufferInfo rgbInfo;
            rgbInfo.samplesPerPixel = c.sourceSamples;
            ImageBufferInfo cmykInfo;
            cmykInfo.setColorSpace(HCI_CS_CMYK);
            // Ink i goes to byte destinationMap[i] of each pixel, which the check below reads
            // back.
            cmykInfo.setSampleMap(c.destinationMap.data());
            ColorSpaceTransformer<RGBtoCMYKPixelTransformer<uint8_t, uint8_t>> t;
            t.setInputRaster(rgb.data(), width, 1, width * c.sourceSamples, rgbInfo);
            t.setOutputRaster(cmyk.data(), width, 1, width * 4, cmykInfo);
            t.transform();
            for (uint32_t x = 0; x < width; ++x) {
                // With four source samples the fourth is random padding that the formula must
                // ignore.
                const uint8_t* p = &rgb[x * c.sourceSamples];
                const int cmy[3] = {255 - p[0], 255 - p[1], 255 - p[2]};
                const int k = std::min({cmy[0], cmy[1], cmy[2]});
                const int expected[4] = {cmy[0] - k, cmy[1] - k, cmy[2] - k, k};
                for (int i = 0; i < 4; ++i)
                    ASSERT_EQ(cmyk[x * 4 + c.destinationMap[i]], expected[i]) << "width " << width << " x " << x;
            }
            for (size_t i = width * 4; i < cmyk.size(); ++i)
                ASSERT_EQ(cmyk[i], 0xA5) << "width " << width;
        }
    }
}

TEST(CmykRgbConversion, UnlikePairsEqualTheSameTypeResultConverted)
{
    checkUnlikePairs<CMYKtoRGBKPixelTransformer>(HCI_CS_RGBK, HCI_CS_CMYK);
    checkUnlikePairs<RGBtoCMYKPixelTransformer>(HCI_CS_CMYK, HCI_CS_RGB);
    // The blend pairs whose same-type result is a blend too.
    checkAgainstSameType<CMYKtoRGBPixelTransformer, uint8_t, uint16_t>(HCI_CS_RGB, HCI_CS_CMYK);
    checkAgainstSameType<CMYKtoRGBPixelTransformer, uint16_t, float>(HCI_CS_RGB, HCI_CS_CMYK);
    checkAgainstSameType<CMYKtoRGBPixelTransformer, float, uint16_t>(HCI_CS_RGB, HCI_CS_CMYK);
}

TEST(CmykRgbConversion, FloatInksOnTheTablePathAreTruncatedAndClamped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each float should give the code in the same place in codes by truncation and clamping to 0
    // to 255. So 300 gives 255, -5 and NaN give 0, 12.9 gives 12, 254.99 gives 254 and 1e30 gives
    // 255.
    const Pixels<float> floats{{300.0f, -5.0f, nan, inf}, {12.9f, 200.5f, -inf, 1e30f}, {0.99f, 254.99f, 255.0f, 64.0f}};
    const Pixels<uint8_t> codes{{255, 0, 0, 255}, {12, 200, 0, 255}, {0, 254, 255, 64}};
    EXPECT_EQ((run<CMYKtoRGBPixelTransformer, uint8_t, float>(HCI_CS_RGB, HCI_CS_CMYK, floats)),
              (run<CMYKtoRGBPixelTransformer, uint8_t, uint8_t>(HCI_CS_RGB, HCI_CS_CMYK, codes)));
}

TEST(CmykRgbConversion, OtherColourSpacesAreRefused)
{
    struct Case {
        const char* what;
        int which; // 0 CMYK to RGB, 1 CMYK to RGBK, 2 RGB to CMYK
        HCIColorSpaceCode to, from;
    };
    // The alpha cases expect a refusal even though the colour bits match, so the codes must match
    // exactly.
    const Case cases[] = {
        {"RGB source to RGB", 0, HCI_CS_RGB, HCI_CS_RGB},
        {"CMYK with alpha", 0, HCI_CS_RGB, HCI_CS_CMYK | HCI_CS_ALPHA},
        {"RGBK destination", 0, HCI_CS_RGBK, HCI_CS_CMYK},
        {"RGB destination for RGBK", 1, HCI_CS_RGB, HCI_CS_CMYK},
        {"RGBK with alpha", 1, HCI_CS_RGBK | HCI_CS_ALPHA_FLAGS, HCI_CS_CMYK},
        {"RGBK source", 2, HCI_CS_CMYK, HCI_CS_RGBK},
        {"YIQK destination", 2, HCI_CS_YIQK, HCI_CS_RGB},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ImageTransformer> t;
        if (c.which == 0)
            t.reset(new ColorSpaceTransformer<CMYKtoRGBPixelTransformer<uint8_t, uint8_t>>);
        else if (c.which == 1)
            t.reset(new ColorSpaceTransformer<CMYKtoRGBKPixelTransformer<uint8_t, uint8_t>>);
        else
            t.reset(new ColorSpaceTransformer<RGBtoCMYKPixelTransformer<uint8_t, uint8_t>>);
        bool untouched = false;
        EXPECT_EQ(refusalOf(*t, c.to, c.from, untouched), HCX_COLOR_SPACE_MISMATCH) << c.what;
        EXPECT_TRUE(untouched) << c.what << ": nothing written";
    }
}
