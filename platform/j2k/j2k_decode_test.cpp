// The stripe decompressor's bounds over hostile codestreams made by
// jp2/testdata/hostile/make_fixtures.sh: the memory estimate, and a failed
// band that ends the decode.
#include "j2k_decode.h"

#include "j2k_codestream.h"
#include "j2k_testing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace j2k;
using namespace j2k::testing;

namespace {

std::string hostile(const std::string& name)
{
    std::ifstream in(std::string(HC_SOURCE_DIR) + "/../../jp2/testdata/hostile/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Counts the reads that reach the bytes.
class CountingSource : public MemorySource {
public:
    using MemorySource::MemorySource;
    int64_t read(uint8_t* buffer, int64_t count) override
    {
        ++reads;
        return MemorySource::read(buffer, count);
    }
    int reads = 0;
};

} // namespace

// A tile claiming 200000^2 samples costs gigabytes of code-block records
// whatever the region and reduction; an ordinary tiled image costs little
// more than its samples.
TEST(StripeDecompressor, EstimatesWhatOpenJPEGAllocates)
{
    const std::string bomb = hostile("bomb_tile200000.j2k");
    MemorySource bombSource(bomb);
    CodestreamHeader bombHeader;
    ASSERT_TRUE(bombHeader.parse(&bombSource, 0, int64_t(bomb.size()))) << bombHeader.getError();
    const uint64_t small = estimateDecodeMemory(bombHeader, {}, 0, 0, 0, 64, 64);
    EXPECT_GT(small, uint64_t(4) << 30);
    // OpenJPEG sets up every resolution's code-blocks whatever the reduction.
    EXPECT_GT(estimateDecodeMemory(bombHeader, {}, 5, 0, 0, 64, 64), uint64_t(4) << 30);
    EXPECT_LT(estimateDecodeMemory(bombHeader, {}, 5, 0, 0, 64, 64), small);

    const std::string legal = hostile("damaged_segment.j2k"); // its header is sound
    MemorySource source(legal);
    CodestreamHeader header;
    ASSERT_TRUE(header.parse(&source, 0, int64_t(legal.size()))) << header.getError();
    const uint64_t whole = estimateDecodeMemory(header, {}, 0, 0, 0, 256, 256);
    EXPECT_GT(whole, uint64_t(256) * 256 * 3 * 4);
    EXPECT_LT(whole, uint64_t(8) << 20);
    EXPECT_LT(estimateDecodeMemory(header, {0}, 0, 0, 0, 256, 256), whole);
}

// Damaged code-block data fails the band in strict mode, and a later pull
// fails at once without decoding again.
TEST(StripeDecompressor, AFailedBandEndsTheDecode)
{
    const std::string damaged = hostile("damaged_segment.j2k");
    CountingSource source(damaged);
    CodestreamHeader header;
    ASSERT_TRUE(header.parse(&source, 0, int64_t(damaged.size()))) << header.getError();
    StripeDecompressor decoder(nullptr, nullptr);
    DecodeRequest request;
    request.discardLevels = 5;
    request.width = 8;
    request.height = 8;
    decoder.start(&source, CodestreamLocation{0, int64_t(damaged.size())}, header, request);
    std::vector<uint8_t> out(8 * 8 * 3);
    uint8_t* planes[3] = {out.data(), out.data() + 64, out.data() + 128};
    size_t gaps[3] = {8, 8, 8};
    EXPECT_THROW(decoder.pull8(planes, gaps, 1), KitError);
    const int reads = source.reads;
    EXPECT_GT(reads, 0);
    EXPECT_THROW(decoder.pull8(planes, gaps, 1), KitError);
    EXPECT_EQ(source.reads, reads);
}
