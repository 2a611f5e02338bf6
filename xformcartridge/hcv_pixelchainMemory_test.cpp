// Running out of memory in the middle of an operation: the objects keep
// what they had (a chosen request fails through the program's allocation
// functions).
#include "hcv_multibandSelector.h"
#include "hcv_pixelReplacer.h"

#include "hcv_pixelchainTesting.h"

#include <gtest/gtest.h>

#include "hci_alloc_probe_testing.h"

namespace Halcyra {
namespace {

using testing::BufferShape;
using testing::PatternDecoder;
using testing::TestBuffer;

TEST(OutOfMemory, SetBandMapKeepsTheOldMap)
{
    // The test keeps its own reference to the decoder and releases it at the end, after the
    // selector has taken it as its contained object.
    PatternDecoder* decoder = new PatternDecoder();
    decoder->props.colorModel = HCV_CM_MULTIBAND;
    // Six source bands, so the map {5, 4} indexes valid bands.
    decoder->props.bands = 6;
    auto selector = testing::make<HCvMultibandSelectorImp>();
    selector->SetContainedImp(decoder);
    ASSERT_EQ(S_OK, selector->Init());
    const uint16_t first[] = {5, 4};
    ASSERT_EQ(S_OK, selector->SetBandMap(first, 2));
    std::vector<uint16_t> big(1000, 1);
    // 1000 entries x 2 bytes gives 2000, the size a copy of the new map would request; that
    // request is made to fail.
    testing::failAllocationOf(big.size() * sizeof(uint16_t));
    EXPECT_EQ(E_OUTOFMEMORY, selector->SetBandMap(big.data(), uint16_t(big.size())));
    uint16_t map[2] = {};
    // A two-entry array suffices because the first map must still be in force.
    ASSERT_EQ(S_OK, selector->GetBandMap(map));
    EXPECT_EQ(5, map[0]);
    EXPECT_EQ(4, map[1]);
    HCvRasterProps p;
    ASSERT_EQ(S_OK, selector->GetRasterProps(&p));
    // The output band count follows the surviving two-entry map, not the source's six.
    EXPECT_EQ(2u, p.bands);
    decoder->Release();
}

TEST(OutOfMemory, SetReplacementValuesKeepsTheOldPair)
{
    PatternDecoder* decoder = new PatternDecoder();
    auto replacer = testing::make<HCvPixelReplacerImp>();
    replacer->SetContainedImp(decoder);
    ASSERT_EQ(S_OK, replacer->Init());
    BufferShape s;
    TestBuffer b(s);
    // The pattern's pixel (1, 0) becomes (1, 2, 3).
    uint8_t from[3];
    for (uint32_t band = 0; band < 3; ++band)
        from[band] = static_cast<uint8_t>(testing::patternSample(HCV_TYPE_UINT8, band, 1, 0, 1));
    const uint8_t to[3] = {1, 2, 3};
    ASSERT_EQ(S_OK, replacer->SetReplacementValues(&b->layout, from, to));
    // A pair of 100-byte pixels: the second copy fails.
    HCvBufferLayout wide = b->layout;
    wide.samplesPerPixel = 100;
    std::vector<uint8_t> values(100, 7);
    testing::failAllocationOf(100, 1);
    // The first copy succeeds, so the object must drop it and keep the old pair.
    EXPECT_EQ(E_OUTOFMEMORY, replacer->SetReplacementValues(&wide, values.data(), values.data()));
    ASSERT_EQ(S_OK, replacer->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    // Bands 0 and 2 of pixel (1, 0) now hold to's 1 and 3.
    EXPECT_EQ(1.0, b.get(0, 1, 0)) << "the old pair still replaces";
    EXPECT_EQ(3.0, b.get(2, 1, 0));
    decoder->Release();
}

} // namespace
} // namespace Halcyra
