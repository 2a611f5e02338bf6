/*
 * Tests the tile encoder end to end. Random grey images are cut into the encoder's tiles and
 * written into a codestream box whose header goes last. The result is then parsed and decoded back
 * for comparison. Other cases check that bad parameters, tiles sent out of order or short, a
 * missing tile at finish and a failing target all raise KitError. BoxTarget ties the memory
 * target, the family target over it and the open box together, so each test gets a fresh output
 * chain.
 */
#include "j2k_encode.h"

#include "j2k_codestream.h"
#include "j2k_decode.h"
#include "j2k_testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace j2k {
namespace {

using testing::MemorySource;
using testing::MemoryTarget;

// One unsigned 8-bit component of w x h samples; each test changes the other fields itself.
EncodeParameters grey(uint32_t w, uint32_t h)
{
    EncodeParameters p;
    p.width = w;
    p.height = h;
    p.precision = {8};
    p.isSigned = {false};
    return p;
}

// An open codestream box (header last) over a memory target.
struct BoxTarget {
    // Members are built in declaration order, so target exists before family opens over it and box
    // opens inside family. opened records whether both the box and its header-last mode were set
    // up.
    BoxTarget()
    {
        family.open(&target);
        opened = box.open(&family, kCodestreamBox) && box.writeHeaderLast();
    }
    MemoryTarget target;
    FamilyTarget family;
    OutputBox box;
    bool opened = false;
};

// Encodes a w x h 8-bit grey image of random samples in tiles of the
// parameters; the codestream is the box's content.
std::string encode(const EncodeParameters& p, std::vector<uint8_t>& image)
{
    // A fixed seed makes the image, and so any failure, the same on every run.
    std::mt19937 random(5);
    image.resize(size_t(p.width) * p.height);
    for (uint8_t& v : image)
        v = uint8_t(random());
    BoxTarget boxTarget;
    EXPECT_TRUE(boxTarget.opened);
    OutputBox& box = boxTarget.box;
    MemoryTarget& target = boxTarget.target;
    TileEncoder encoder(nullptr, nullptr);
    encoder.start(&box, p);
    // Tile size and grid are read back from the encoder after start rather than taken from p.
    const uint32_t tw = encoder.getTileWidth(), th = encoder.getTileHeight();
    for (uint32_t t = 0; t < encoder.getTilesAcross() * encoder.getTilesDown(); ++t) {
        // Tiles are numbered row by row. With 32 x 32 tiles over 100 x 70 there are 4 across, so
        // tile 5 starts at x0 = 32, y0 = 32.
        const uint32_t x0 = (t % encoder.getTilesAcross()) * tw, y0 = (t / encoder.getTilesAcross()) * th;
        // Edge tiles are clipped to the image. Tile 3 has x0 = 96 and width min(32, 100 - 96) = 4,
        // and the bottom row has height min(32, 70 - 64) = 6.
        const uint32_t w = std::min(tw, p.width - x0), h = std::min(th, p.height - y0);
        std::vector<uint8_t> tile;
        // Copies the tile's rows out of the row-major image into one packed buffer of w * h bytes,
        // which is the layout writeTile is given.
        for (uint32_t y = 0; y < h; ++y)
            tile.insert(tile.end(), image.begin() + long((y0 + y) * p.width + x0),
                        image.begin() + long((y0 + y) * p.width + x0 + w));
        encoder.writeTile(t, tile.data(), tile.size());
    }
    encoder.finish();
    EXPECT_TRUE(box.close());
    // Drops the 16 bytes the header-last box puts before its content (length 1, type and an 8-byte
    // length), leaving the bare codestream.
    return target.bytes.substr(16);
}

TEST(TileEncoder, TilesWithMarkersDecodeBack)
{
    EncodeParameters p = grey(100, 70);
    p.tileWidth = 32;
    p.tileHeight = 32;
    p.levels = 9; // more than a 32 x 32 tile allows: clamped to 5
    p.tlm = true;
    p.plt = true;
    p.tilePartFlag = 'R';
    std::vector<uint8_t> image;
    // image receives the random samples so that the decoded output can be compared with them.
    const std::string codestream = encode(p, image);
    MemorySource source(codestream);
    CodestreamHeader header;
    // The header is parsed from byte 0 of the bare codestream; getError is streamed to show why a
    // parse failed.
    ASSERT_TRUE(header.parse(&source, 0, int64_t(codestream.size()))) << header.getError();
    EXPECT_EQ(32u, header.tileWidth);
    EXPECT_EQ(5u, header.style.levels);
    // The TLM marker was written back over its place: the codestream
    // decodes whole.
    StripeDecompressor decoder(nullptr, nullptr);
    DecodeRequest request;
    request.width = 100;
    request.height = 70;
    CodestreamLocation where{0, int64_t(codestream.size())};
    decoder.start(&source, where, header, request);
    std::vector<uint8_t> out(100 * 70);
    uint8_t* planes[1] = {out.data()};
    // gaps holds each plane's row stride, here one row of 100 bytes, and pull8 is asked for all 70
    // rows.
    size_t gaps[1] = {100};
    decoder.pull8(planes, gaps, 70);
    // Equality needs every clipped edge tile to have been placed back at its own x0, y0.
    EXPECT_EQ(image, out);
}

struct Refusal {
    const char* name;
    std::function<void(EncodeParameters&)> tweak;
};

// Parameters OpenJPEG would refuse or misread are kit errors before it
// sees them.
TEST(TileEncoder, RefusesBadParameters)
{
    // Each case starts from valid 64 x 64 grey parameters and changes one thing, so the refusal is
    // due to that change; the name labels a failing expectation.
    const Refusal cases[] = {
        {"zero width", [](EncodeParameters& p) { p.width = 0; }},
        {"no component", [](EncodeParameters& p) { p.precision.clear(); p.isSigned.clear(); }},
        {"17 bits", [](EncodeParameters& p) { p.precision = {17}; }},
        {"blocks", [](EncodeParameters& p) { p.codeBlockWidth = 128; }},
        {"order", [](EncodeParameters& p) { p.order = 5; }},
        {"precinct", [](EncodeParameters& p) { p.precinctWidths = {48}; p.precinctHeights = {64}; }},
        {"rising ratios", [](EncodeParameters& p) { p.layerRatios = {10, 20}; }},
        {"zero ratio first", [](EncodeParameters& p) { p.layerRatios = {0, 20}; }},
        {"tiles", [](EncodeParameters& p) { p.width = 70000; p.height = 70000; p.tileWidth = 16; p.tileHeight = 16; }},
        {"colour transform", [](EncodeParameters& p) { p.colourTransform = true; }},
        {"tile part flag", [](EncodeParameters& p) { p.tilePartFlag = 'X'; }},
    };
    for (const Refusal& c : cases) {
        EncodeParameters p = grey(64, 64);
        // For the tiles case this gives a 4375 x 4375 grid, since 70000 / 16 = 4375.
        c.tweak(p);
        BoxTarget boxTarget;
        ASSERT_TRUE(boxTarget.opened);
        OutputBox& box = boxTarget.box;
        TileEncoder encoder(nullptr, nullptr);
        // Only start is called, so the refusal has to come from the parameters alone.
        EXPECT_THROW(encoder.start(&box, p), KitError) << c.name;
    }
}

TEST(TileEncoder, TilesOutOfOrderOrMissingAreErrors)
{
    EncodeParameters p = grey(64, 64);
    p.tileWidth = p.tileHeight = 32;
    BoxTarget boxTarget;
    ASSERT_TRUE(boxTarget.opened);
    OutputBox& box = boxTarget.box;
    // 64 x 64 in 32 x 32 tiles gives four tiles of 1024 bytes each.
    std::vector<uint8_t> tile(32 * 32);
    {
        // Each block uses its own encoder on the same box; tile 1 sent before tile 0 must be
        // refused.
        TileEncoder encoder(nullptr, nullptr);
        encoder.start(&box, p);
        EXPECT_THROW(encoder.writeTile(1, tile.data(), tile.size()), KitError);
    }
    {
        TileEncoder encoder(nullptr, nullptr);
        encoder.start(&box, p);
        // One byte fewer than the 1024 bytes a full tile needs.
        EXPECT_THROW(encoder.writeTile(0, tile.data(), tile.size() - 1), KitError);
    }
    {
        TileEncoder encoder(nullptr, nullptr);
        encoder.start(&box, p);
        encoder.writeTile(0, tile.data(), tile.size());
        // Only one of the four tiles was written, so finish is refused.
        EXPECT_THROW(encoder.finish(), KitError);
    }
    // A target that fails mid-way.
    BoxTarget secondTarget;
    ASSERT_TRUE(secondTarget.opened);
    OutputBox& second = secondTarget.box;
    MemoryTarget& failing = secondTarget.target;
    // Writes fail only from here on, after the box opened, so the failure can surface inside
    // start, a writeTile or finish.
    failing.failWrites = true;
    TileEncoder encoder(nullptr, nullptr);
    // Any of the calls may throw first; the test only needs one KitError from the whole sequence.
    EXPECT_THROW(
        {
            encoder.start(&second, p);
            for (uint32_t t = 0; t < 4; ++t)
                encoder.writeTile(t, tile.data(), tile.size());
            encoder.finish();
        },
        KitError);
}

} // namespace
} // namespace j2k
