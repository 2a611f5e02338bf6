// Grey from RGB and RGB from grey: the worked values, every neutral grey,
// the sample maps, the unlike type pairs and the refusals.
#include "hcx_colorTesting.h"
#include "hcx_grey.h"

#include <gtest/gtest.h>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// Runs the same-type RGB-to-grey conversion over one row, with both sides at the given bits and
// plain layouts of three and one samples.
template <class T>
Pixels<T> rgbToGrey(const Pixels<T>& in, uint32_t bits)
{
    ColorSpaceTransformer<RGBtoGrayscalePixelTransformer<T, T>> t;
    return convertRow<T, T>(t, HCI_CS_GREY, bits, plain(1), HCI_CS_RGB, bits, plain(3), in);
}

} // namespace

// Integers truncate: (255, 0, 0) gives 76.5, stored as 76; (0, 0, 255) gives 25.5, stored as 25;
// (10, 20, 30) gives 3 + 12 + 3 = 18. For (1, 1, 1) the double sum 0.3 + 0.6 + 0.1 lands just
// below 1, so it truncates to 0, and (2, 2, 2) likewise gives 1.
TEST(GreyConversion, RgbToGreyWorkedValues)
{
    struct Case {
        uint8_t r, g, b, grey;
    };
    const Case eight[] = {
        {255, 255, 255, 255}, {0, 0, 0, 0},       {255, 0, 0, 76},    {0, 255, 0, 153},   {0, 0, 255, 25},
        {10, 20, 30, 18},     {1, 1, 1, 0},       {2, 2, 2, 1},       {128, 128, 128, 127}, {3, 3, 3, 3},
        {127, 127, 127, 127},
    };
    for (const Case& c : eight)
        EXPECT_EQ(rgbToGrey<uint8_t>({{c.r, c.g, c.b}}, 8)[0][0], c.grey) << +c.r << "," << +c.g << "," << +c.b;

    // The same effect at 16 bits: 32768 lands just below 32768 and truncates to 32767, and a blue
    // of 65535 gives 6553.5, stored as 6553.
    const Pixels<uint16_t> sixteen =
        rgbToGrey<uint16_t>({{65535, 65535, 65535}, {32768, 32768, 32768}, {0, 0, 65535}}, 16);
    EXPECT_EQ(sixteen[0][0], 65535);
    EXPECT_EQ(sixteen[1][0], 32767);
    EXPECT_EQ(sixteen[2][0], 6553);

    // Floats are not truncated: 0.3 computed in double and stored as float reads back as the
    // nearest float, 0.30000001192092896.
    const Pixels<float> floats = rgbToGrey<float>({{1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}}, 8);
    EXPECT_EQ(floats[0][0], 1.0f);
    EXPECT_EQ(floats[1][0], 0.30000001192092896f);
}

// The weights sum to 1, but the double arithmetic lands just below n for some neutral greys. The
// test requires every result to be n or n - 1 and pins the count of n - 1 results at 49.
TEST(GreyConversion, FortyNineNeutralGreysLoseOne)
{
    Pixels<uint8_t> in;
    for (int n = 0; n < 256; ++n)
        in.push_back({uint8_t(n), uint8_t(n), uint8_t(n)});
    const Pixels<uint8_t> out = rgbToGrey<uint8_t>(in, 8);
    int lower = 0;
    for (int n = 0; n < 256; ++n) {
        EXPECT_TRUE(out[n][0] == n || out[n][0] == n - 1) << n;
        lower += out[n][0] == n - 1;
    }
    EXPECT_EQ(lower, 49);
}

TEST(GreyConversion, SampleMapsAndUntouchedSamples)
{
    // Blue first: (0, 0, 255) as stored is red 255.
    Layout bgr = plain(3);
    // Logical red, green and blue sit at stored positions 2, 1 and 0.
    bgr.map = {2, 1, 0};
    Layout twoWide = plain(2);
    // The grey side keeps its one sample at position 0 of a two-sample pixel. Position 1 lies
    // outside the map, so it must keep the sentinel.
    twoWide.map = {0};
    ColorSpaceTransformer<RGBtoGrayscalePixelTransformer<uint8_t, uint8_t>> toGrey;
    Buffer<uint8_t> in(1, 1, bgr, HCI_CS_RGB, 8);
    in.set(0, 0, 0, 255); // red, stored last
    in.set(0, 0, 1, 0);
    in.set(0, 0, 2, 0);
    Buffer<uint8_t> out(1, 1, twoWide, HCI_CS_GREY, 8);
    out.info.setSamplesPerPixel(2);
    setRasters(toGrey, out, in);
    toGrey.transform();
    // The red-only pixel gives 255 x 0.3 = 76.5, truncated to 76.
    EXPECT_EQ(out.memory[0], 76);
    EXPECT_EQ(out.memory[1], kSentinel) << "the second sample keeps its value";

    // The grey sample is found through the grey side's map.
    Layout second = plain(2);
    second.map = {1};
    Buffer<uint8_t> greyIn(1, 1, second, HCI_CS_GREY, 8);
    greyIn.info.setSamplesPerPixel(2);
    // The map {1} is also set on the grey source's info, so the transformer reads grey from stored
    // position 1, which holds 200.
    const uint32_t map[] = {1};
    greyIn.info.setSampleMap(map);
    greyIn.memory[1] = 200;
    // A four-sample RGB destination: only the three mapped samples are written, and the fourth
    // keeps the sentinel.
    Buffer<uint8_t> rgbOut(1, 1, plain(4), HCI_CS_RGB, 8);
    rgbOut.info.setSamplesPerPixel(4);
    ColorSpaceTransformer<GrayscaleToRGBPixelTransformer<uint8_t, uint8_t>> toRgb;
    setRasters(toRgb, rgbOut, greyIn);
    toRgb.transform();
    EXPECT_EQ(rgbOut.memory[0], 200);
    EXPECT_EQ(rgbOut.memory[1], 200);
    EXPECT_EQ(rgbOut.memory[2], 200);
    EXPECT_EQ(rgbOut.memory[3], kSentinel) << "the fourth sample keeps its value";
}

TEST(GreyConversion, GreyToRgbWorkedValues)
{
    ColorSpaceTransformer<GrayscaleToRGBPixelTransformer<uint8_t, uint8_t>> same;
    const Pixels<uint8_t> grey8{{200}, {0}};
    const Pixels<uint8_t> rgb8{{200, 200, 200}, {0, 0, 0}};
    EXPECT_EQ((convertPlain<uint8_t, uint8_t>(same, HCI_CS_RGB, HCI_CS_GREY, grey8)), rgb8);
    // uint16 to uint8: 65535 gives 255, 256 gives 1 and 255 gives 0, matching a truncating
    // division by 256.
    ColorSpaceTransformer<GrayscaleToRGBPixelTransformer<uint8_t, uint16_t>> down;
    const Pixels<uint16_t> grey16{{65535}, {256}, {255}};
    const Pixels<uint8_t> down8{{255, 255, 255}, {1, 1, 1}, {0, 0, 0}};
    EXPECT_EQ((convertPlain<uint8_t, uint16_t>(down, HCI_CS_RGB, HCI_CS_GREY, grey16)), down8);
}

// Each direction is checked over every grid pixel for the six unlike type pairs against the
// same-type result converted afterwards.
TEST(GreyConversion, UnlikePairsEqualTheSameTypeResultConverted)
{
    checkUnlikePairs<RGBtoGrayscalePixelTransformer>(HCI_CS_GREY, HCI_CS_RGB);
    checkUnlikePairs<GrayscaleToRGBPixelTransformer>(HCI_CS_RGB, HCI_CS_GREY);
}

// Only band counts are checked. An RGBK source passes as RGB, and so does an RGBK destination. A
// grey or HCI_CS_NONE side where three RGB bands are needed, or a NONE side where one grey band is
// needed, is refused. The rgb info is left default-constructed.
TEST(GreyConversion, CodesAreNotComparedButTooFewBandsAreRefused)
{
    uint8_t in[4] = {10, 20, 30, 40};
    uint8_t out[4] = {};
    ImageBufferInfo rgb;
    ImageBufferInfo grey;
    grey.setColorSpace(HCI_CS_GREY);
    ImageBufferInfo rgbk;
    rgbk.setColorSpace(HCI_CS_RGBK);
    ImageBufferInfo none;
    none.setColorSpace(HCI_CS_NONE);
    struct Case {
        const char* what;
        bool toGrey;
        const ImageBufferInfo* to;
        const ImageBufferInfo* from;
        int32_t code;
    };
    const Case cases[] = {
        {"RGBK source read as RGB", true, &grey, &rgbk, 0},
        {"grey source for grey", true, &grey, &grey, HCX_COLOR_SPACE_MISMATCH},
        {"no-band grey side", true, &none, &rgb, HCX_COLOR_SPACE_MISMATCH},
        {"grey destination for RGB", false, &grey, &grey, HCX_COLOR_SPACE_MISMATCH},
        {"no-band grey source", false, &rgb, &none, HCX_COLOR_SPACE_MISMATCH},
        {"RGBK destination", false, &rgbk, &grey, 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ImageTransformer> t;
        if (c.toGrey)
            t.reset(new ColorSpaceTransformer<RGBtoGrayscalePixelTransformer<uint8_t, uint8_t>>);
        else
            t.reset(new ColorSpaceTransformer<GrayscaleToRGBPixelTransformer<uint8_t, uint8_t>>);
        t->setInputRaster(in, 1, 1, 4, *c.from);
        t->setOutputRaster(out, 1, 1, 4, *c.to);
        // codeOf gives the status that transform throws, or 0 when it returns normally.
        EXPECT_EQ(codeOf([&] { t->transform(); }), c.code) << c.what;
    }
}
