/*
 * Exercises the colour-space registry through its free functions: registering and replacing
 * factories, looking converters up, clearing and unregistering, and using a converter after the
 * registry is emptied. The fixture empties the registry before and after each test, and its
 * teardown count of live CountedFactory objects shows that every replaced or cleared factory was
 * deleted. Lookups take descriptions built by described() and hand their converters to unique_ptr,
 * since the caller owns them. Converters are checked by dynamic type, by a one-pixel transform, or
 * only for being non-null.
 */
#include "hcx_registry.h"
#include "hcx_testing.h"

#include <gtest/gtest.h>

#include "hcos_testing.h"

#include <cstring>
#include <memory>
#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// A stand-in conversion from CMYK to RGB whose converters are plain copies:
// what matters here is which factory answers.
struct CmykToRgbStandIn {
    // These two codes form the registry key, so registering this factory replaces whatever the
    // library registered for CMYK to RGB, and lookups of that pair then answer with a copier.
    static constexpr HCIColorSpaceCode kSource = HCI_CS_CMYK;
    static constexpr HCIColorSpaceCode kDestination = HCI_CS_RGB;
    template <class D, class S>
    using Transformer = BasicRasterTransformer<PixelCopier<D, S>>;
};

// Counts its instances, to show that clearing frees every factory.
int g_liveFactories = 0;

template <class Imp>
class CountedFactory : public XColorSpaceTransformerFactory<Imp> {
public:
    CountedFactory() { ++g_liveFactories; }
    ~CountedFactory() override { --g_liveFactories; }
};

// Sets only the colour space and sample type; every other field, bits per sample included, keeps
// ImageBufferInfo's default, so two descriptions made here differ only in those two.
ImageBufferInfo described(HCIColorSpaceCode colorSpace, uint32_t sampleType)
{
    ImageBufferInfo info;
    info.setColorSpace(colorSpace);
    info.sampleType = sampleType;
    return info;
}

class Registry : public ::testing::Test {
protected:
    // Clearing before each test drops factories another test left, and clearing after it lets the
    // teardown require that no CountedFactory survives.
    void SetUp() override { clearColorSpaceTransformers(); }
    void TearDown() override
    {
        clearColorSpaceTransformers();
        EXPECT_EQ(g_liveFactories, 0);
    }
};

} // namespace

TEST_F(Registry, LookupsAnswerAsTheKeysAndTheIdentityRuleSay)
{
    registerColorSpaceTransformers();
    registerColorSpaceTransformer(new CountedFactory<CmykToRgbStandIn>);
    struct Case {
        const char* what;
        HCIColorSpaceCode to;
        uint32_t toType;
        HCIColorSpaceCode from;
        uint32_t fromType;
        bool found;
    };
    // Grey from YIQ and YIQK goes to the identity factory even with different sample types, while
    // grey to YIQ and RGB onto grey match neither a key nor the identity rule. The raw codes 2 and
    // 11 are none of the three types the factories switch on, so they reach the default branch and
    // give null for the registered pair and the identity alike.
    const Case cases[] = {
        {"RGB onto RGB", HCI_CS_RGB, HCX_UINT8, HCI_CS_RGB, HCX_UINT8, true},
        {"YIQ onto grey", HCI_CS_GREY, HCX_UINT16, HCI_CS_YIQ, HCX_UINT8, true},
        {"YIQK onto grey", HCI_CS_GREY, HCX_FLOAT, HCI_CS_YIQK, HCX_UINT16, true},
        {"grey onto YIQ", HCI_CS_YIQ, HCX_UINT8, HCI_CS_GREY, HCX_UINT8, false},
        {"RGB onto grey", HCI_CS_GREY, HCX_UINT8, HCI_CS_RGB, HCX_UINT8, false},
        {"registered pair", HCI_CS_RGB, HCX_UINT16, HCI_CS_CMYK, HCX_UINT8, true},
        {"registered pair, 4-byte integers", HCI_CS_RGB, HCX_UINT8, HCI_CS_CMYK, 2, false},
        {"identity, 4-byte integers", HCI_CS_RGB, 2, HCI_CS_RGB, HCX_UINT8, false},
        {"identity, doubles", HCI_CS_RGB, HCX_UINT8, HCI_CS_RGB, 11, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ImageTransformer> t(
            lookupColorSpaceTransformer(described(c.to, c.toType), described(c.from, c.fromType)));
        EXPECT_EQ(t != nullptr, c.found) << c.what;
    }
    // The pair's factory picks the instantiation by the two sample types.
    std::unique_ptr<ImageTransformer> t(
        lookupColorSpaceTransformer(described(HCI_CS_RGB, HCX_UINT16), described(HCI_CS_CMYK, HCX_UINT8)));
    // The registered copier answered rather than the identity converter, and its template
    // arguments run destination type first: uint16_t from uint8_t.
    EXPECT_NE(nullptr, (dynamic_cast<BasicRasterTransformer<PixelCopier<uint16_t, uint8_t>>*>(t.get())));
    EXPECT_EQ(nullptr, (dynamic_cast<IdentityTransformer<uint16_t, uint8_t>*>(t.get())));
    std::unique_ptr<ImageTransformer> id(
        lookupColorSpaceTransformer(described(HCI_CS_RGB, HCX_FLOAT), described(HCI_CS_RGB, HCX_UINT16)));
    // Equal colour spaces fall to the identity factory, again instantiated as destination type
    // then source type.
    EXPECT_NE(nullptr, (dynamic_cast<IdentityTransformer<float, uint16_t>*>(id.get())));
}

TEST_F(Registry, EveryPairOfSampleTypesIsServed)
{
    registerColorSpaceTransformers();
    const uint32_t types[] = {HCX_UINT8, HCX_UINT16, HCX_FLOAT};
    for (uint32_t d : types)
        for (uint32_t s : types) {
            std::unique_ptr<ImageTransformer> t(
                lookupColorSpaceTransformer(described(HCI_CS_GREY, d), described(HCI_CS_GREY, s)));
            ASSERT_NE(nullptr, t) << d << "<-" << s;
            // It converts: a grey sample of 1 at 8 bits, read in the source type.
            unsigned char in[4] = {};
            unsigned char out[4] = {};
            const float one = 1.0f;
            const uint16_t one16 = 1;
            // Both descriptions carry the same default bits, so the scale is one and the stored 1
            // must come back as 1 in every destination type, 1.0 for float.
            if (s == HCX_FLOAT)
                std::memcpy(in, &one, 4);
            else if (s == HCX_UINT16)
                std::memcpy(in, &one16, 2);
            else
                in[0] = 1;
            ImageBufferInfo from = described(HCI_CS_GREY, s);
            ImageBufferInfo to = described(HCI_CS_GREY, d);
            t->setInputRaster(in, 1, 1, 4, from);
            t->setOutputRaster(out, 1, 1, 4, to);
            t->transform();
            float got = 0;
            if (d == HCX_FLOAT)
                std::memcpy(&got, out, 4);
            else if (d == HCX_UINT16)
                got = static_cast<float>(out[0] | out[1] << 8);
            else
                got = out[0];
            EXPECT_EQ(got, 1.0f) << d << "<-" << s;
        }
}

TEST_F(Registry, SlimFactoriesServeEightBitDestinationsOnly)
{
    SlimColorSpaceTransformerFactory<CmykToRgbStandIn> slim;
    EXPECT_EQ(slim.sourceColorSpace(), HCI_CS_CMYK);
    EXPECT_EQ(slim.destinationColorSpace(), HCI_CS_RGB);
    // The slim factory checks the destination type before the source, so a 16-bit destination is
    // refused for every source type while an 8-bit one is served for all three.
    for (uint32_t s : {HCX_UINT8, HCX_UINT16, HCX_FLOAT}) {
        std::unique_ptr<ImageTransformer> eight(slim.create(described(HCI_CS_RGB, HCX_UINT8), described(HCI_CS_CMYK, s)));
        EXPECT_NE(nullptr, eight);
        std::unique_ptr<ImageTransformer> sixteen(
            slim.create(described(HCI_CS_RGB, HCX_UINT16), described(HCI_CS_CMYK, s)));
        EXPECT_EQ(nullptr, sixteen);
    }
}

TEST_F(Registry, ReplacingAndClearingFreeTheFactories)
{
    // Both factories go under the same key, so the second replaces the first, and the count drops
    // to 1 only if the replaced one is deleted.
    registerColorSpaceTransformer(new CountedFactory<CmykToRgbStandIn>);
    registerColorSpaceTransformer(new CountedFactory<CmykToRgbStandIn>);
    EXPECT_EQ(g_liveFactories, 1) << "the second replaced the first";
    setIdentityTransformerFactory(new CountedFactory<IdentityImp>);
    setIdentityTransformerFactory(new CountedFactory<IdentityImp>);
    EXPECT_EQ(g_liveFactories, 2);
    clearColorSpaceTransformers();
    EXPECT_EQ(g_liveFactories, 0);

    // An identity factory without any keyed one is freed as well.
    setIdentityTransformerFactory(new CountedFactory<IdentityImp>);
    clearColorSpaceTransformers();
    EXPECT_EQ(g_liveFactories, 0);
    clearColorSpaceTransformers(); // nothing left: nothing happens
}

TEST_F(Registry, AfterUnregisteringEveryLookupIsNull)
{
    registerColorSpaceTransformers();
    registerColorSpaceTransformer(new CountedFactory<CmykToRgbStandIn>);
    // Both lookups are null afterwards, so unregistering drops the identity factory and the
    // hand-registered one along with the library's.
    unregisterColorSpaceTransformers();
    EXPECT_EQ(nullptr, std::unique_ptr<ImageTransformer>(lookupColorSpaceTransformer(
                           described(HCI_CS_RGB, HCX_UINT8), described(HCI_CS_RGB, HCX_UINT8))));
    EXPECT_EQ(nullptr, std::unique_ptr<ImageTransformer>(lookupColorSpaceTransformer(
                           described(HCI_CS_RGB, HCX_UINT8), described(HCI_CS_CMYK, HCX_UINT8))));
}

TEST_F(Registry, ConvertersOutliveTheRegistry)
{
    registerColorSpaceTransformers();
    std::unique_ptr<ImageTransformer> t(
        lookupColorSpaceTransformer(described(HCI_CS_GREY, HCX_UINT8), described(HCI_CS_GREY, HCX_UINT16)));
    // The converter is used after every factory is freed, so it keeps nothing of the factory that
    // made it.
    clearColorSpaceTransformers();
    ASSERT_NE(nullptr, t);
    const uint16_t in = 0x1234;
    uint8_t out = 0;
    t->setInputRaster(&in, 1, 1, 2, described(HCI_CS_GREY, HCX_UINT16));
    ImageBufferInfo to = described(HCI_CS_GREY, HCX_UINT8);
    t->setOutputRaster(&out, 1, 1, 1, to);
    ImageBufferInfo from = described(HCI_CS_GREY, HCX_UINT16);
    from.bitsPerSample = 16;
    // The transform follows this second input description with 16 bits per sample: 0x1234 (4660)
    // times 256 / 65536 is 18.2, truncated to 0x12.
    t->setInputRaster(&in, 1, 1, 2, from);
    t->transform();
    EXPECT_EQ(out, 0x12);
}

TEST_F(Registry, LookupsFromManyThreads)
{
    registerColorSpaceTransformers();
    std::vector<int> found(8, 0);
    // Each thread counts into its own slot of found, so the counts need no lock; all 200 lookups
    // per thread must succeed while eight threads read the registry at once.
    hcos::testing::runTogether(8, [&](int i) {
        for (int n = 0; n < 200; ++n) {
            std::unique_ptr<ImageTransformer> t(
                lookupColorSpaceTransformer(described(HCI_CS_RGB, HCX_UINT8), described(HCI_CS_RGB, HCX_UINT16)));
            found[i] += t != nullptr;
        }
    });
    for (int f : found)
        EXPECT_EQ(f, 200);
}
