/*
 * Tests the band selector over a PatternDecoder. That decoder's samples are predicted by
 * patternSample, and it records each band list and scene it is asked to decode. Chain links a
 * selector to a decoder of a given colour model and band count and calls Init, the way a host
 * would. Its helpers read the map and properties back, and fail the test on a non-S_OK result.
 * bufferOf builds the decode buffers the cases use. The cases check the default map, explicit
 * maps, refused input, when Init takes effect, Decode's refusals, and a band decode found past an
 * intermediate object.
 */
#include "hcv_multibandSelector.h"

#include "hcv_pixelchainTesting.h"
#include "hcv_watermarker.h"

#include <gtest/gtest.h>

#include <vector>

namespace Halcyra {
namespace {

using testing::BufferShape;
using testing::PatternDecoder;
using testing::TestBuffer;
using testing::patternSample;

// A selector over a pattern decoder of the given colour model and bands,
// linked and initialised as a host does.
struct Chain {
    // bandDecode false makes the decoder answer no IHCMultibandDecoder, which drives the
    // E_NOINTERFACE case.
    explicit Chain(HCvColorModel model, uint32_t bands, bool bandDecode = true)
        : decoder(new PatternDecoder(bandDecode)),
          selector(testing::make<HCvMultibandSelectorImp>())
    {
        decoder->props.colorModel = model;
        decoder->props.bands = bands;
        selector->SetContainedImp(decoder);
        initResult = selector->Init();
    }
    // Releases the reference that the new at construction created.
    ~Chain() { decoder->Release(); }

    std::vector<uint16_t> bandMap(size_t n)
    {
        // The 0xFFFF filler marks entries that GetBandMap left unwritten. That is how the tests
        // see how many it wrote.
        std::vector<uint16_t> map(n, 0xFFFF);
        EXPECT_EQ(S_OK, selector->GetBandMap(map.data()));
        return map;
    }
    HCvRasterProps props()
    {
        HCvRasterProps p;
        EXPECT_EQ(S_OK, selector->GetRasterProps(&p));
        return p;
    }

    PatternDecoder* decoder;
    testing::Held<HCvMultibandSelectorImp> selector;
    HRESULT initResult;
};

// A decode buffer of n samples for the scene x 10, y 20, 6 x 4.
TestBuffer bufferOf(uint32_t samples)
{
    BufferShape s;
    s.samples = samples;
    s.width = 6;
    s.height = 4;
    TestBuffer b(s);
    // The scene origin is (10, 20), so buffer pixel (x, y) is compared with source pixel (10 + x,
    // 20 + y).
    b->scene.x = 10;
    b->scene.y = 20;
    return b;
}

TEST(MultibandSelector, InitInstallsTheFirstThreeBandsOfAMultibandSource)
{
    Chain c(HCV_CM_MULTIBAND, 4);
    ASSERT_EQ(S_OK, c.initResult);
    // The fourth slot keeps 0xFFFF, showing that only the three mapped entries were written.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0xFFFF}), c.bandMap(4));
    const HCvRasterProps p = c.props();
    EXPECT_EQ(3u, p.bands);
    EXPECT_EQ(HCV_CM_RGB, p.colorModel);
    // Properties the map does not touch, such as width, come through from the decoder unchanged.
    EXPECT_EQ(1000u, p.width);

    TestBuffer b = bufferOf(3);
    ASSERT_EQ(S_OK, c.selector->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    // A single recorded band list shows that Decode went through the band decode once, with the
    // default map.
    ASSERT_EQ(1u, c.decoder->bandLists.size());
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2}), c.decoder->bandLists[0]);
    EXPECT_EQ(0, b.mismatches([](uint32_t band, uint32_t x, uint32_t y) {
        return patternSample(HCV_TYPE_UINT8, band, 10 + x, 20 + y, 1.0);
    }));
}

TEST(MultibandSelector, SourcesWithoutADefaultMapPassUnchanged)
{
    struct Case {
        HCvColorModel model;
        uint32_t bands;
    } cases[] = {{HCV_CM_RGB, 3}, {HCV_CM_MULTIBAND, 2}, {HCV_CM_GREY, 1}, {HCV_CM_CMYK, 4}};
    for (const Case& k : cases) {
        Chain c(k.model, k.bands);
        std::vector<uint16_t> identity(k.bands + 1, 0xFFFF);
        for (uint16_t i = 0; i < k.bands; ++i)
            identity[i] = i;
        // One extra slot checks that no map means exactly the source's band count of identity
        // entries.
        EXPECT_EQ(identity, c.bandMap(k.bands + 1)) << k.model;
        const HCvRasterProps p = c.props();
        EXPECT_EQ(k.bands, p.bands);
        EXPECT_EQ(k.model, p.colorModel);
        TestBuffer b = bufferOf(k.bands);
        ASSERT_EQ(S_OK, c.selector->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
        ASSERT_EQ(1u, c.decoder->bandLists.size());
        // An empty recorded band list marks the plain decode rather than the band decode.
        EXPECT_TRUE(c.decoder->bandLists[0].empty()) << "the plain decode";
    }
}

TEST(MultibandSelector, BandMapsPickAndOrderBands)
{
    Chain c(HCV_CM_MULTIBAND, 6);
    struct Case {
        std::vector<uint16_t> map;
        HCvColorModel model;
    } cases[] = {{{5}, HCV_CM_GREY}, {{4, 1}, HCV_CM_MULTIBAND}, {{5, 3, 0}, HCV_CM_RGB}, {{2, 2, 2, 1, 0}, HCV_CM_MULTIBAND}};
    for (const Case& k : cases) {
        // The same Chain is reused across cases, so each SetBandMap replaces the previous case's
        // map.
        ASSERT_EQ(S_OK, c.selector->SetBandMap(k.map.data(), uint16_t(k.map.size())));
        const HCvRasterProps p = c.props();
        EXPECT_EQ(k.map.size(), p.bands);
        EXPECT_EQ(k.model, p.colorModel);
        EXPECT_EQ(k.map, c.bandMap(k.map.size()));
        TestBuffer b = bufferOf(uint32_t(k.map.size()));
        ASSERT_EQ(S_OK, c.selector->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
        EXPECT_EQ(k.map, c.decoder->bandLists.back());
        // Buffer band b must hold source band k.map[b]. For {5, 3, 0}, buffer band 0 carries
        // source band 5.
        EXPECT_EQ(0, b.mismatches([&](uint32_t band, uint32_t x, uint32_t y) {
            return patternSample(HCV_TYPE_UINT8, k.map[band], 10 + x, 20 + y, 1.0);
        }));
    }
}

TEST(MultibandSelector, RefusedMapsKeepTheOldOne)
{
    Chain c(HCV_CM_MULTIBAND, 6);
    const uint16_t good[] = {5};
    ASSERT_EQ(S_OK, c.selector->SetBandMap(good, 1));
    const uint16_t past[] = {0, 6};
    // Index 6 equals the band count of 6, so it is past the end and refused.
    EXPECT_EQ(E_INVALIDARG, c.selector->SetBandMap(past, 2));
    EXPECT_EQ(E_INVALIDARG, c.selector->SetBandMap(nullptr, 1));
    EXPECT_EQ((std::vector<uint16_t>{5}), c.bandMap(1));
    EXPECT_EQ(1u, c.props().bands);
    EXPECT_EQ(E_INVALIDARG, c.selector->GetBandMap(nullptr));
    EXPECT_EQ(E_INVALIDARG, c.selector->GetSourceProps(nullptr));
    HCvRasterProps source;
    ASSERT_EQ(S_OK, c.selector->GetSourceProps(&source));
    EXPECT_EQ(6u, source.bands);
    // An empty list removes the map.
    ASSERT_EQ(S_OK, c.selector->SetBandMap(good, 0));
    EXPECT_EQ(6u, c.props().bands);
}

TEST(MultibandSelector, OnlyTheFirstInitSetsTheDefault)
{
    PatternDecoder* decoder = new PatternDecoder();
    decoder->props.colorModel = HCV_CM_MULTIBAND;
    decoder->props.bands = 5;
    auto selector = testing::make<HCvMultibandSelectorImp>();
    selector->SetContainedImp(decoder);
    const uint16_t early[] = {4};
    // Set before Init, this map passes the check because the decoder is already linked.
    ASSERT_EQ(S_OK, selector->SetBandMap(early, 1));
    ASSERT_EQ(S_OK, selector->Init());
    uint16_t map[3] = {};
    selector->GetBandMap(map);
    EXPECT_EQ(0, map[0]) << "the map set before the first Init is dropped";
    EXPECT_EQ(2, map[2]);
    ASSERT_EQ(S_OK, selector->SetBandMap(early, 1));
    ASSERT_EQ(S_OK, selector->Init());
    // The decoder's Init count proves that the second selector Init returned without forwarding.
    EXPECT_EQ(1, decoder->inits) << "a second Init does not reach the decoder";
    selector->GetBandMap(map);
    EXPECT_EQ(4, map[0]);
    decoder->Release();

    // Without an object below: E_FAIL, and the object counts as initialised.
    auto alone = testing::make<HCvMultibandSelectorImp>();
    EXPECT_EQ(E_FAIL, alone->Init());
    EXPECT_EQ(S_OK, alone->Init());
    // With no object below, an empty list is still stored, and the missing source's E_FAIL is
    // returned.
    EXPECT_EQ(E_FAIL, alone->SetBandMap(early, 0)) << "stored, no object below";
}

TEST(MultibandSelector, DecodeRefusesWhatCannotBeDecoded)
{
    // Each case answers an error and decodes nothing.
    struct Case {
        const char* what;
        uint32_t samples;
        bool bandDecode;
        void (*change)(Chain&);
        HRESULT expected;
    } cases[] = {
        {"buffer of 4 samples for a map of 3", 4, true, [](Chain&) {}, E_INVALIDARG},
        {"source lost bands", 3, true, [](Chain& c) { c.decoder->props.bands = 2; }, E_INVALIDARG},
        {"source without properties", 3, true, [](Chain& c) { c.decoder->initialised = false; }, E_FAIL},
        {"no band decode down the chain", 3, false, [](Chain&) {}, E_NOINTERFACE},
        {"no object below", 3, true,
         [](Chain& c) {
             IHCContentImp* removed = nullptr;
             c.selector->RemoveContainedImp(&removed);
             removed->Release();
         },
         E_FAIL},
    };
    for (const Case& k : cases) {
        Chain c(HCV_CM_MULTIBAND, 4, k.bandDecode);
        k.change(c);
        TestBuffer b = bufferOf(k.samples);
        // Comparing snapshots shows that a refused Decode wrote nothing into the buffer.
        const auto before = b.snapshot();
        EXPECT_EQ(k.expected, c.selector->Decode(b.get(), HCV_BEST_QUALITY, nullptr)) << k.what;
        EXPECT_TRUE(c.decoder->scenes.empty()) << k.what;
        EXPECT_EQ(before, b.snapshot()) << k.what;
    }
    Chain c(HCV_CM_MULTIBAND, 4);
    // A null buffer is only checked once a map exists, and here the default map does.
    EXPECT_EQ(E_INVALIDARG, c.selector->Decode(nullptr, HCV_BEST_QUALITY, nullptr));
}

// FindInterface has to look past the watermarker to reach the decoder's band decode.
TEST(MultibandSelector, FindsTheBandDecodeFurtherDown)
{
    // selector -> watermarker (no watermark) -> decoder.
    PatternDecoder* decoder = new PatternDecoder();
    decoder->props.colorModel = HCV_CM_MULTIBAND;
    decoder->props.bands = 4;
    auto between = testing::create<HCvWatermarkerImp, IHCContentImp>(IID_IHCContentImp);
    auto selector = testing::make<HCvMultibandSelectorImp>();
    between->SetContainedImp(decoder);
    selector->SetContainedImp(between.get());
    ASSERT_EQ(S_OK, selector->Init());
    const uint16_t map[] = {3, 1, 0};
    ASSERT_EQ(S_OK, selector->SetBandMap(map, 3));
    TestBuffer b = bufferOf(3);
    ASSERT_EQ(S_OK, selector->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_EQ((std::vector<uint16_t>{3, 1, 0}), decoder->bandLists.back());
    decoder->Release();
}

} // namespace
} // namespace Halcyra
