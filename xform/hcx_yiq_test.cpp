// RGB to YIQ and back: the worked values, every 8- and 16-bit grey, sample
// maps, the unlike type pairs and the colour-space refusals.
#include "hcx_colorTesting.h"
#include "hcx_yiq.h"

#include <gtest/gtest.h>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// Runs one same-type RGB to YIQ conversion through convertPlain, naming the destination space
// before the source, and returns the converted pixels; toRgb is its mirror.
template <class T>
Pixels<T> toYiq(const Pixels<T>& in)
{
    ColorSpaceTransformer<RGBtoYIQPixelTransformer<T, T>> t;
    return convertPlain<T, T>(t, HCI_CS_YIQ, HCI_CS_RGB, in);
}

template <class T>
Pixels<T> toRgb(const Pixels<T>& in)
{
    ColorSpaceTransformer<YIQtoRGBPixelTransformer<T, T>> t;
    return convertPlain<T, T>(t, HCI_CS_RGB, HCI_CS_YIQ, in);
}

} // namespace

TEST(YiqConversion, WorkedValuesThereAndBack)
{
    struct Case {
        std::vector<uint8_t> rgb, yiq, back;
    };
    const Case cases[] = {
        {{200, 100, 50}, {125, 76, 5}, {200, 99, 50}},
        {{255, 0, 0}, {76, 153, 53}, {254, 0, 0}},
        {{0, 0, 255}, {25, 0, 81}, {76, 0, 163}},
        {{0, 255, 0}, {153, 0, 0}, {153, 153, 153}},
    };
    for (const Case& c : cases) {
        const Pixels<uint8_t> yiq = toYiq<uint8_t>({c.rgb});
        EXPECT_EQ(yiq[0], c.yiq) << +c.rgb[0] << "," << +c.rgb[1] << "," << +c.rgb[2];
        EXPECT_EQ(toRgb<uint8_t>(yiq)[0], c.back) << +c.rgb[0] << "," << +c.rgb[1] << "," << +c.rgb[2];
    }
}

template <class T>
void checkEveryGrey()
{
    Pixels<T> grey;
    Pixels<T> yiq;
    for (uint32_t v = 0; v <= SampleTraits<T>::highest; ++v) {
        grey.push_back({T(v), T(v), T(v)});
        yiq.push_back({T(v), 0, 0});
    }
    EXPECT_EQ(toYiq<T>(grey), yiq);
    EXPECT_EQ(toRgb<T>(yiq), grey);
}

TEST(YiqConversion, EveryGreyMapsToLumaAndBack)
{
    checkEveryGrey<uint8_t>();
    checkEveryGrey<uint16_t>();
}

TEST(YiqConversion, NegativeChromaOfAFloatSourceIsZero)
{
    ColorSpaceTransformer<RGBtoYIQPixelTransformer<float, float>> t;
    const Pixels<float> out = convertRow<float, float>(t, HCI_CS_YIQ, 8, plain(3), HCI_CS_RGB, 8, plain(3),
                                                       {{0.0f, 0.0f, 255.0f}, {0.0f, 255.0f, 0.0f}});
    EXPECT_EQ(out[0][1], 0.0f); // I about -81.6
    // Q of pure blue is 255·0.32 = 81.6, so the float result is only bounded from below.
    EXPECT_GT(out[0][2], 81.0f);
    // Pure green gives I = −71.4 and Q = −135.15, both negative, so both come out as 0.
    EXPECT_EQ(out[1][1], 0.0f);
    EXPECT_EQ(out[1][2], 0.0f);
}

TEST(YiqConversion, SampleMapsAndUntouchedSamples)
{
    Layout bgr = plain(3);
    bgr.map = {2, 1, 0};
    ColorSpaceTransformer<RGBtoYIQPixelTransformer<uint8_t, uint8_t>> t;
    // Stored as B, G, R: 50, 100, 200.
    const Pixels<uint8_t> reordered =
        convertRow<uint8_t, uint8_t>(t, HCI_CS_YIQ, 8, plain(3), HCI_CS_RGB, 8, bgr, {{200, 100, 50}});
    // The map reads R, G, B from stored positions 2, 1, 0, so the result equals the unmapped
    // worked row.
    EXPECT_EQ(reordered[0], (std::vector<uint8_t>{125, 76, 5}));

    Layout four = plain(4);
    four.map = {0, 1, 2};
    ColorSpaceTransformer<YIQtoRGBPixelTransformer<uint8_t, uint8_t>> back;
    Buffer<uint8_t> in(1, 1, plain(3), HCI_CS_YIQ, 8);
    in.memory = {125, 76, 5};
    Buffer<uint8_t> out(1, 1, four, HCI_CS_RGB, 8);
    out.info.setSamplesPerPixel(4);
    setRasters(back, out, in);
    back.transform();
    // The map names only three of the four destination samples. The fourth must still hold
    // kSentinel, while the mapped three get the worked 200, 99, 50.
    EXPECT_EQ(out.memory, (std::vector<unsigned char>{200, 99, 50, kSentinel}));
}

TEST(YiqConversion, UnlikePairsEqualTheSameTypeResultConverted)
{
    checkUnlikePairs<RGBtoYIQPixelTransformer>(HCI_CS_YIQ, HCI_CS_RGB);
    checkUnlikePairs<YIQtoRGBPixelTransformer>(HCI_CS_RGB, HCI_CS_YIQ);
}

TEST(YiqConversion, OtherColourSpacesAreRefused)
{
    struct Case {
        const char* what;
        bool toYiq;
        HCIColorSpaceCode to, from;
    };
    const Case cases[] = {
        {"RGB destination", true, HCI_CS_RGB, HCI_CS_RGB},
        {"RGB with alpha source", true, HCI_CS_YIQ, HCI_CS_RGB | HCI_CS_ALPHA},
        {"YIQ with alpha destination", true, HCI_CS_YIQ | HCI_CS_ALPHA, HCI_CS_RGB},
        {"YIQK source", false, HCI_CS_RGB, HCI_CS_YIQK},
        {"RGB with alpha destination", false, HCI_CS_RGB | HCI_CS_ALPHA, HCI_CS_YIQ},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ImageTransformer> t;
        if (c.toYiq)
            t.reset(new ColorSpaceTransformer<RGBtoYIQPixelTransformer<uint8_t, uint8_t>>);
        else
            t.reset(new ColorSpaceTransformer<YIQtoRGBPixelTransformer<uint8_t, uint8_t>>);
        bool untouched = false;
        EXPECT_EQ(refusalOf(*t, c.to, c.from, untouched), HCX_COLOR_SPACE_MISMATCH) << c.what;
        EXPECT_TRUE(untouched) << c.what << ": nothing written";
    }
}
