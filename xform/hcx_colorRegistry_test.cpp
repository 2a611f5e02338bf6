// The registry filled at attach: the ten conversions for all nine sample
// type pairs, the identity cases and the pairs nobody serves; the Slim and
// X factories of the conversions.
#include "hcx_cmykRgb.h"
#include "hcx_grey.h"
#include "hcx_registry.h"
#include "hcx_yiq.h"
#include "hcx_yiqk.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

using namespace Halcyra;

namespace {

// The same as the benchmark helper plus a sample type, since the lookup and the factories read
// both fields.
ImageBufferInfo described(HCIColorSpaceCode colorSpace, uint32_t sampleType)
{
    ImageBufferInfo info;
    info.setColorSpace(colorSpace);
    info.sampleType = sampleType;
    return info;
}

// Each test gets a freshly filled registry in SetUp, and TearDown empties it, identity factory
// included, so no test sees another's registrations.
class ColorRegistry : public ::testing::Test {
protected:
    void SetUp() override { registerColorSpaceTransformers(); }
    void TearDown() override { clearColorSpaceTransformers(); }
};

// One registered conversion: its colour-space pair and the exact transformer type expected for a
// uint16 destination from a float source.
struct Key {
    HCIColorSpaceCode from, to;
    const std::type_info& uint16FromFloat; // the converter made for that pair
};

} // namespace

TEST_F(ColorRegistry, TheTenKeysServeEveryPairOfSampleTypes)
{
    const Key keys[] = {
        {HCI_CS_CMYK, HCI_CS_RGB, typeid(ColorSpaceTransformer<CMYKtoRGBPixelTransformer<uint16_t, float>>)},
        {HCI_CS_CMYK, HCI_CS_RGBK, typeid(ColorSpaceTransformer<CMYKtoRGBKPixelTransformer<uint16_t, float>>)},
        {HCI_CS_RGB, HCI_CS_CMYK, typeid(ColorSpaceTransformer<RGBtoCMYKPixelTransformer<uint16_t, float>>)},
        {HCI_CS_RGB, HCI_CS_GREY, typeid(ColorSpaceTransformer<RGBtoGrayscalePixelTransformer<uint16_t, float>>)},
        {HCI_CS_YIQ, HCI_CS_RGB, typeid(ColorSpaceTransformer<YIQtoRGBPixelTransformer<uint16_t, float>>)},
        {HCI_CS_RGB, HCI_CS_YIQ, typeid(ColorSpaceTransformer<RGBtoYIQPixelTransformer<uint16_t, float>>)},
        {HCI_CS_CMYK, HCI_CS_YIQK, typeid(ColorSpaceTransformer<CMYKtoYIQKPixelTransformer<uint16_t, float>>)},
        {HCI_CS_YIQK, HCI_CS_CMYK, typeid(ColorSpaceTransformer<YIQKtoCMYKPixelTransformer<uint16_t, float>>)},
        {HCI_CS_YIQK, HCI_CS_RGB, typeid(ColorSpaceTransformer<YIQKtoRGBPixelTransformer<uint16_t, float>>)},
        {HCI_CS_GREY, HCI_CS_RGB, typeid(ColorSpaceTransformer<GrayscaleToRGBPixelTransformer<uint16_t, float>>)},
    };
    const uint32_t types[] = {HCX_UINT8, HCX_UINT16, HCX_FLOAT};
    // For every key, all nine destination and source type combinations must give a transformer.
    // The dynamic_cast only rules out the uint8-to-uint8 identity instantiation.
    for (const Key& k : keys) {
        for (uint32_t d : types)
            for (uint32_t s : types) {
                std::unique_ptr<ImageTransformer> t(lookupColorSpaceTransformer(described(k.to, d), described(k.from, s)));
                ASSERT_NE(nullptr, t) << k.from << " to " << k.to << " " << d << "<-" << s;
                EXPECT_EQ(nullptr, (dynamic_cast<IdentityTransformer<uint8_t, uint8_t>*>(t.get())));
            }
        // The uint16 from float case checks the concrete type through typeid, which pins the
        // template argument order to destination first, source second.
        std::unique_ptr<ImageTransformer> t(
            lookupColorSpaceTransformer(described(k.to, HCX_UINT16), described(k.from, HCX_FLOAT)));
        EXPECT_TRUE(typeid(*t) == k.uint16FromFloat) << k.from << " to " << k.to;
        // A sample type value of 2 on either side is expected to be served by no factory, so the
        // lookup returns null.
        EXPECT_EQ(nullptr, std::unique_ptr<ImageTransformer>(
                               lookupColorSpaceTransformer(described(k.to, 2), described(k.from, HCX_UINT8))));
        EXPECT_EQ(nullptr, std::unique_ptr<ImageTransformer>(
                               lookupColorSpaceTransformer(described(k.to, HCX_UINT8), described(k.from, 2))));
    }
}

// Pairs with no registered conversion. The same space on both sides, and YIQ or YIQK to grey, fall
// through to the identity factory. Every other pair, RGBK to CMYK included, gets null.
TEST_F(ColorRegistry, IdentityAndUnservedPairs)
{
    struct Case {
        HCIColorSpaceCode from, to;
        bool identity;
    };
    const Case cases[] = {
        {HCI_CS_RGB, HCI_CS_RGB, true},   {HCI_CS_YIQ, HCI_CS_GREY, true},  {HCI_CS_YIQK, HCI_CS_GREY, true},
        {HCI_CS_CMYK, HCI_CS_CMYK, true}, {HCI_CS_GREY, HCI_CS_YIQ, false}, {HCI_CS_RGBK, HCI_CS_CMYK, false},
        {HCI_CS_GREY, HCI_CS_CMYK, false},
    };
    for (const Case& c : cases) {
        // A uint8 destination from a uint16 source, so the identity still converts the sample
        // type; the cast names IdentityTransformer<uint8_t, uint16_t> with the destination type
        // first.
        std::unique_ptr<ImageTransformer> t(
            lookupColorSpaceTransformer(described(c.to, HCX_UINT8), described(c.from, HCX_UINT16)));
        EXPECT_EQ(t != nullptr, c.identity) << c.from << " to " << c.to;
        if (t) {
            EXPECT_NE(nullptr, (dynamic_cast<IdentityTransformer<uint8_t, uint16_t>*>(t.get())));
        }
    }
}

// The factories are used directly, without the registry fixture. X creates for a uint16
// destination from float, where Slim returns null; Slim accepts a uint8 destination but still
// refuses source type 2.
TEST(ColorFactories, SlimServesEightBitDestinationsAndXEveryPair)
{
    XColorSpaceTransformerFactory<YIQKtoRGBFactoryImp> x;
    SlimColorSpaceTransformerFactory<YIQKtoRGBFactoryImp> slim;
    EXPECT_EQ(x.sourceColorSpace(), HCI_CS_YIQK);
    EXPECT_EQ(x.destinationColorSpace(), HCI_CS_RGB);
    const ImageBufferInfo to16 = described(HCI_CS_RGB, HCX_UINT16);
    const ImageBufferInfo fromFloat = described(HCI_CS_YIQK, HCX_FLOAT);
    EXPECT_NE(nullptr, std::unique_ptr<ImageTransformer>(x.create(to16, fromFloat)));
    EXPECT_EQ(nullptr, std::unique_ptr<ImageTransformer>(slim.create(to16, fromFloat)));
    EXPECT_NE(nullptr, std::unique_ptr<ImageTransformer>(slim.create(described(HCI_CS_RGB, HCX_UINT8), fromFloat)));
    EXPECT_EQ(nullptr, std::unique_ptr<ImageTransformer>(slim.create(described(HCI_CS_RGB, HCX_UINT8),
                                                                      described(HCI_CS_YIQK, 2))));
}
