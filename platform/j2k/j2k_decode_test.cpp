// The stripe decompressor's bounds over hostile codestreams made by
// jp2/testdata/hostile/make_fixtures.sh: the memory estimate, and a failed
// band that ends the decode; whole images decoded without a decode area
// (jp2/testdata/conformance).
#include "j2k_decode.h"

#include "j2k_codestream.h"
#include "j2k_testing.h"

#include "../os/hcos_testing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace j2k;
using namespace j2k::testing;

namespace {

std::string testFile(const std::string& folder, const std::string& name)
{
    std::ifstream in(std::string(HC_SOURCE_DIR) + "/../../jp2/testdata/" + folder + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string hostile(const std::string& name)
{
    return testFile("hostile", name);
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

// A band that is the whole image at its resolution is decoded without a
// decode area, as opj_decompress decodes it: a codestream whose image lies
// at (17, 12) on the canvas, at its lowest resolution (where OpenJPEG's area
// decoding fails), pulled a row at a time and all at once. Its budget check
// counts the whole canvas, which OpenJPEG then decodes.
TEST(StripeDecompressor, WholeImagesDecodeWithoutADecodeArea)
{
    const std::string bytes = testFile("conformance", "p1_05.j2k");
    MemorySource source(bytes);
    CodestreamHeader header;
    ASSERT_TRUE(header.parse(&source, 0, int64_t(bytes.size()))) << header.getError();
    const hcos::testing::Pnm want = hcos::testing::parsePnm(testFile("conformance", "expected_p1_05_r7.ppm"));
    ASSERT_TRUE(want.ok);
    ASSERT_EQ(want.width, 4);
    ASSERT_EQ(want.height, 4);
    ASSERT_EQ(want.bands, 3);
    DecodeRequest request;
    request.discardLevels = 7;
    request.x0 = 1; // ceil(17 / 128), ceil(12 / 128)
    request.y0 = 1;
    request.width = 4;
    request.height = 4;
    // The samples, interleaved as PPM stores them.
    const auto decode = [&](uint32_t rowsPerPull) {
        StripeDecompressor decoder(nullptr, nullptr);
        decoder.start(&source, CodestreamLocation{0, int64_t(bytes.size())}, header, request);
        std::string samples(4 * 4 * 3, '\0');
        std::vector<uint8_t> out(4 * 4 * 3);
        for (uint32_t row = 0; row < 4; row += rowsPerPull) {
            uint8_t* planes[3] = {out.data() + row * 4, out.data() + 16 + row * 4, out.data() + 32 + row * 4};
            size_t gaps[3] = {4, 4, 4};
            decoder.pull8(planes, gaps, rowsPerPull);
        }
        EXPECT_EQ(decoder.getRowsLeft(), 0u);
        for (size_t i = 0; i < 16; ++i)
            for (size_t b = 0; b < 3; ++b)
                samples[i * 3 + b] = char(out[b * 16 + i]);
        return samples;
    };
    for (uint32_t rowsPerPull : {1u, 4u})
        EXPECT_TRUE(decode(rowsPerPull) == want.samples) << rowsPerPull;

    const uint64_t whole = estimateDecodeMemory(header, {}, 7, header.x0, header.y0, header.xsiz, header.ysiz);
    {
        hcos::testing::ScopedEnv limit("HC_DECODE_MEMORY_LIMIT", std::to_string(whole - 1).c_str());
        try {
            decode(4);
            ADD_FAILURE() << "decoded beyond the budget";
        } catch (const KitError& e) {
            EXPECT_NE(std::string(e.what()).find("beyond the decode memory budget"), std::string::npos) << e.what();
        }
    }
    hcos::testing::ScopedEnv limit("HC_DECODE_MEMORY_LIMIT", std::to_string(whole).c_str());
    EXPECT_TRUE(decode(4) == want.samples);
}

// OpenJPEG takes a codestream that ends right after a SOT marker code for
// one that simply ends, in strict mode too, and decodes what came before.
// Cut so after each tile-part but the last (and by a byte limit there),
// the whole image fails with OpenJPEG's cut short; the whole codestream
// decodes.
TEST(StripeDecompressor, ACodestreamCutAfterAMarkerCodeFails)
{
    const std::string bytes = hostile("tileparts.j2k");
    std::vector<int64_t> cuts; // just past each later SOT marker code
    for (size_t sot = bytes.find("\xFF\x90", 0, 2); sot + 12 <= bytes.size() && bytes.compare(sot, 2, "\xFF\x90") == 0;) {
        if (sot > bytes.find("\xFF\x90", 0, 2))
            cuts.push_back(int64_t(sot) + 2);
        const uint32_t psot = uint32_t(uint8_t(bytes[sot + 6])) << 24 | uint32_t(uint8_t(bytes[sot + 7])) << 16 |
                              uint32_t(uint8_t(bytes[sot + 8])) << 8 | uint8_t(bytes[sot + 9]);
        if (psot < 14)
            break;
        sot += psot;
    }
    ASSERT_EQ(cuts.size(), 35u);
    const auto decode = [&](const std::string& data, int64_t maxBytes) {
        MemorySource source(data);
        CodestreamHeader header;
        if (!header.parse(&source, 0, int64_t(data.size())))
            throw KitError(header.getError());
        DecodeRequest request;
        request.width = 64;
        request.height = 64;
        request.maxBytes = maxBytes;
        StripeDecompressor decoder(nullptr, nullptr);
        decoder.start(&source, CodestreamLocation{0, int64_t(data.size())}, header, request);
        std::vector<uint8_t> out(64 * 64 * 3);
        uint8_t* planes[3] = {out.data(), out.data() + 64 * 64, out.data() + 2 * 64 * 64};
        size_t gaps[3] = {64, 64, 64};
        decoder.pull8(planes, gaps, 64);
    };
    EXPECT_NO_THROW(decode(bytes, 0));
    for (const int64_t cut : cuts) {
        EXPECT_THROW(decode(bytes.substr(0, size_t(cut)), 0), KitError) << "cut at " << cut;
        EXPECT_THROW(decode(bytes, cut), KitError) << "byte limit " << cut;
    }
}
