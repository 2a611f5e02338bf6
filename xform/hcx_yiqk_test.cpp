// CMYK to YIQK, YIQK to CMYK and YIQK to RGB: the worked values, sample
// maps, unlike type pairs, out-of-range inks on the table path, refusals
// and the temporary pixel's life.
#include "hcx_colorTesting.h"
#include "hcx_yiqk.h"

#include <gtest/gtest.h>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// Same-type CMYK to YIQK over one row at the given bit depth, with plain four-sample layouts;
// toCmyk is the reverse.
template <class T>
Pixels<T> toYiqk(const Pixels<T>& in, uint32_t bits)
{
    ColorSpaceTransformer<CMYKtoYIQKPixelTransformer<T, T>> t;
    return convertRow<T, T>(t, HCI_CS_YIQK, bits, plain(4), HCI_CS_CMYK, bits, plain(4), in);
}

template <class T>
Pixels<T> toCmyk(const Pixels<T>& in, uint32_t bits)
{
    ColorSpaceTransformer<YIQKtoCMYKPixelTransformer<T, T>> t;
    return convertRow<T, T>(t, HCI_CS_CMYK, bits, plain(4), HCI_CS_YIQK, bits, plain(4), in);
}

} // namespace

TEST(YiqkConversion, EightBitWorkedValues)
{
    const Pixels<uint8_t> cmyk{{0, 0, 0, 0},     {255, 255, 255, 255}, {0, 0, 0, 255},   {0, 255, 0, 0},
                               {255, 0, 0, 0},   {0, 0, 255, 0},       {128, 64, 32, 16}, {10, 20, 30, 200}};
    // Magenta gives Y 255 − 76.5, I 35.7 and Q 67.575, stored as 178, 35, 67. K is the smallest of
    // C, M and Y, not the source K, so 128, 64, 32, 16 gets K 32. Its Y is exactly 207 in decimal
    // arithmetic, but the single-precision weights sit slightly above their decimals, so it lands
    // just under and is stored as 206.
    const Pixels<uint8_t> yiqk{{255, 0, 0, 0}, {0, 0, 0, 255}, {127, 0, 0, 0},  {178, 35, 67, 0},
                               {216, 0, 0, 0}, {242, 40, 0, 0}, {206, 0, 0, 32}, {145, 4, 0, 10}};
    EXPECT_EQ(toYiqk<uint8_t>(cmyk, 8), yiqk);

    const Pixels<uint8_t> from{{255, 0, 0, 0}, {0, 0, 0, 255}, {127, 0, 0, 0},  {0, 0, 0, 0},
                               {216, 0, 0, 0}, {145, 4, 0, 10}, {178, 35, 67, 0}};
    // Backward, each ink level is t = 255 − (Y + I·c1 + Q·c2). Black is 2·min(t) less the smaller
    // of 2·min(t) and K, and each ink is 2t − black. For 216, 0, 0, 0 every t is 39, black is 78
    // and the inks cancel to 0. For 0, 0, 0, 0 black reaches 510 and is stored as 255.
    const Pixels<uint8_t> back{{0, 0, 0, 0},   {255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 255},
                               {0, 0, 0, 78},  {10, 19, 26, 202},    {1, 253, 0, 1}};
    EXPECT_EQ(toCmyk<uint8_t>(from, 8), back);

    const Pixels<uint8_t> trip{{10, 20, 30, 200}, {100, 100, 100, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
    // The trip loses information: pure cyan returns as 0, 0, 0, 78 because its negative chroma was
    // dropped.
    const Pixels<uint8_t> tripBack{{10, 19, 26, 202}, {100, 100, 100, 2}, {1, 253, 0, 1}, {0, 0, 0, 78}};
    EXPECT_EQ(toCmyk<uint8_t>(toYiqk<uint8_t>(trip, 8), 8), tripBack);
}

TEST(YiqkConversion, SixteenBitAndFloatWorkedValues)
{
    // White stays 255 for 16-bit samples too.
    const Pixels<uint16_t> cmyk16{{0, 0, 0, 0}, {0, 0, 0, 65535}};
    // Y = 255 − 65535/2 is negative and becomes the range minimum 0, and K is 0 because all colour
    // inks are 0.
    const Pixels<uint16_t> yiqk16{{255, 0, 0, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(toYiqk<uint16_t>(cmyk16, 16), yiqk16);

    const Pixels<float> yiqk = toYiqk<float>({{0, 0, 0, 255}, {255, 0, 0, 0}}, 8);
    // Float keeps fractions: black 255 halves to Y 127.5, and back every t is 127.5, giving black
    // 255 and inks 0 with no truncation. Cyan gives 255 − 0.15·255 = 216.75.
    EXPECT_EQ(yiqk[0], (std::vector<float>{127.5f, 0, 0, 0}));
    EXPECT_EQ(toCmyk<float>({yiqk[0]}, 8)[0], (std::vector<float>{0, 0, 0, 255}));
    EXPECT_EQ(yiqk[1], (std::vector<float>{216.75f, 0, 0, 0}));
}

TEST(YiqkConversion, SampleMapsAndUntouchedSamples)
{
    Layout reversed = plain(4);
    reversed.map = {3, 2, 1, 0};
    ColorSpaceTransformer<CMYKtoYIQKPixelTransformer<uint8_t, uint8_t>> t;
    // Stored (255, 0, 0, 0) is black 255.
    EXPECT_EQ((convertRow<uint8_t, uint8_t>(t, HCI_CS_YIQK, 8, plain(4), HCI_CS_CMYK, 8, reversed,
                                            {{0, 0, 0, 255}}))[0],
              (std::vector<uint8_t>{127, 0, 0, 0}));

    Layout five = plain(5);
    five.map = {0, 1, 2, 3};
    Buffer<uint8_t> in(1, 1, plain(4), HCI_CS_CMYK, 8);
    in.memory = {0, 255, 0, 0};
    Buffer<uint8_t> out(1, 1, five, HCI_CS_YIQK, 8);
    out.info.setSamplesPerPixel(5);
    setRasters(t, out, in);
    t.transform();
    // The fifth destination sample lies outside the map and must still hold kSentinel.
    EXPECT_EQ(out.memory, (std::vector<unsigned char>{178, 35, 67, 0, kSentinel}));
}

TEST(YiqkConversion, ToRgbGoesThroughCmyk)
{
    Pixels<uint8_t> yiqk;
    for (int v = 0; v < 256; v += 5)
        yiqk.push_back({uint8_t(v), uint8_t(255 - v), uint8_t(v / 2), uint8_t(v / 3)});
    ColorSpaceTransformer<YIQKtoRGBPixelTransformer<uint8_t, uint8_t>> direct;
    ColorSpaceTransformer<CMYKtoRGBPixelTransformer<uint8_t, uint8_t>> second;
    // The direct transformer must match converting to CMYK first and then to RGB, for each of the
    // 52 pixels.
    EXPECT_EQ((convertPlain<uint8_t, uint8_t>(direct, HCI_CS_RGB, HCI_CS_YIQK, yiqk)),
              (convertPlain<uint8_t, uint8_t>(second, HCI_CS_RGB, HCI_CS_CMYK, toCmyk<uint8_t>(yiqk, 8))));

    // Float inks beyond 255 (full scale 4096 here) are clamped to the tables.
    ColorSpaceTransformer<YIQKtoRGBPixelTransformer<uint8_t, float>> fromFloat;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN luma makes every level NaN, which the !(level < 255) test turns into 255. Each float row
    // is compared by its RGB result with a uint8 CMYK row.
    const Pixels<float> floats{{0, 0, 0, 4000}, {nan, 0, 0, 0}, {255, 0, 0, 0}};
    const Pixels<uint8_t> codes{{255, 255, 255, 0}, {255, 255, 255, 255}, {0, 0, 0, 0}};
    EXPECT_EQ((convertPlain<uint8_t, float>(fromFloat, HCI_CS_RGB, HCI_CS_YIQK, floats)),
              (convertPlain<uint8_t, uint8_t>(second, HCI_CS_RGB, HCI_CS_CMYK, codes)));
}

TEST(YiqkConversion, UnlikePairsEqualTheSameTypeResultConverted)
{
    checkUnlikePairs<CMYKtoYIQKPixelTransformer>(HCI_CS_YIQK, HCI_CS_CMYK);
    checkUnlikePairs<YIQKtoCMYKPixelTransformer>(HCI_CS_CMYK, HCI_CS_YIQK);
    checkAgainstSameType<YIQKtoRGBPixelTransformer, uint8_t, uint16_t>(HCI_CS_RGB, HCI_CS_YIQK);
    checkAgainstSameType<YIQKtoRGBPixelTransformer, uint16_t, float>(HCI_CS_RGB, HCI_CS_YIQK);
    checkAgainstSameType<YIQKtoRGBPixelTransformer, float, uint16_t>(HCI_CS_RGB, HCI_CS_YIQK);
}

TEST(YiqkConversion, OtherColourSpacesAreRefused)
{
    struct Case {
        const char* what;
        int which; // 0 CMYK to YIQK, 1 YIQK to CMYK, 2 YIQK to RGB
        HCIColorSpaceCode to, from;
    };
    const Case cases[] = {
        {"RGB destination", 0, HCI_CS_RGB, HCI_CS_CMYK},
        {"CMYK with alpha", 0, HCI_CS_YIQK, HCI_CS_CMYK | HCI_CS_ALPHA},
        {"YIQ source", 1, HCI_CS_CMYK, HCI_CS_YIQ},
        {"CMYK with both alpha flags", 1, HCI_CS_CMYK | HCI_CS_ALPHA_FLAGS, HCI_CS_YIQK},
        {"YIQK with alpha", 2, HCI_CS_RGB, 0x10403},
        {"RGBK destination", 2, HCI_CS_RGBK, HCI_CS_YIQK},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ImageTransformer> t;
        if (c.which == 0)
            t.reset(new ColorSpaceTransformer<CMYKtoYIQKPixelTransformer<uint8_t, uint8_t>>);
        else if (c.which == 1)
            t.reset(new ColorSpaceTransformer<YIQKtoCMYKPixelTransformer<uint8_t, uint8_t>>);
        else
            t.reset(new ColorSpaceTransformer<YIQKtoRGBPixelTransformer<uint8_t, uint8_t>>);
        bool untouched = false;
        // Each case differs from the conversion's spaces on one side only, and a refusal must
        // leave the destination unwritten.
        EXPECT_EQ(refusalOf(*t, c.to, c.from, untouched), HCX_COLOR_SPACE_MISMATCH) << c.what;
        EXPECT_TRUE(untouched) << c.what << ": nothing written";
    }
}

TEST(YiqkConversion, ToRgbUsedTwiceOrNeverFreesCleanly)
{
    {
        // Never prepared, so its CMYK pixel was never allocated when it is destroyed.
        ColorSpaceTransformer<YIQKtoRGBPixelTransformer<uint16_t, float>> unused;
    }
    std::unique_ptr<ImageTransformer> t(new ColorSpaceTransformer<YIQKtoRGBPixelTransformer<uint8_t, uint8_t>>);
    const Pixels<uint8_t> white{{255, 0, 0, 0}};
    const Pixels<uint8_t> first = convertPlain<uint8_t, uint8_t>(*t, HCI_CS_RGB, HCI_CS_YIQK, white);
    EXPECT_EQ(first[0], (std::vector<uint8_t>{253, 253, 253}));
    // The second convertPlain prepares again, replacing the CMYK pixel, and must give the same
    // grey.
    EXPECT_EQ((convertPlain<uint8_t, uint8_t>(*t, HCI_CS_RGB, HCI_CS_YIQK, white)), first);
}
