/*
 * Builds small codestreams byte by byte from the standard's markers and checks CodestreamHeader
 * against them: attributes read back from a good header, the smallest level count over COD, COC
 * and tile-part CODs, refusal of impossible or cut headers with a reason, and a quiet end to the
 * tile scan when a tile part is damaged. Each codestream is SOC, SIZ, COD, a QCD and any extra
 * marker, then tile parts and EOC. It is parsed from a MemorySource over the whole string.
 */
#include "j2k_codestream.h"
#include "j2k_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace j2k;
using namespace j2k::testing;

namespace {

// Big-endian, as every marker field is: 0xFF51 gives the bytes 0xFF and 0x51.
std::string be16(uint16_t v)
{
    return std::string{char(v >> 8), char(v)};
}

struct Siz {
    // Defaults: a 64 x 48 canvas at the origin held in one tile, with three 8-bit unsigned
    // components and no sub-sampling.
    uint32_t xsiz = 64, ysiz = 48, x0 = 0, y0 = 0, tw = 64, th = 48, tx0 = 0, ty0 = 0;
    uint16_t components = 3;
    // Ssiz is the precision less one, so 7 stands for 8 bits and 38 below stands for 39.
    uint8_t ssiz = 7; // 8-bit unsigned
    uint8_t dx = 1, dy = 1;
};

std::string marker(uint16_t code, const std::string& body)
{
    // The length field counts itself and the body but not the marker code: a 3-byte body gives a
    // length of 5.
    return be16(code) + be16(uint16_t(body.size() + 2)) + body;
}

std::string sizMarker(const Siz& s)
{
    // Rsiz 0, the canvas and tile sizes and origins, and the component count, then Ssiz, XRsiz and
    // YRsiz for each component.
    std::string body = be16(0) + be32(s.xsiz) + be32(s.ysiz) + be32(s.x0) + be32(s.y0) + be32(s.tw) + be32(s.th) +
                       be32(s.tx0) + be32(s.ty0) + be16(s.components);
    for (int c = 0; c < s.components; ++c)
        body += std::string{char(s.ssiz), char(s.dx), char(s.dy)};
    return marker(0xFF51, body);
}

// COD: no precincts, LRCP, layers, MCT, levels, 64x64 blocks, 5/3.
std::string codMarker(uint8_t levels, uint16_t layers = 1, uint8_t order = 0, uint8_t cblkW = 4, uint8_t cblkH = 4)
{
    // Scod 0, then order, layers and the MCT flag. The block sizes are exponents less 2, so 4
    // gives 64, and the last two bytes are no block modes and the 5/3 transform.
    return marker(0xFF52, std::string{0, char(order)} + be16(layers) + std::string{1, char(levels), char(cblkW),
                                                                                  char(cblkH), 0, 1});
}

std::string sot(uint16_t tile, uint32_t psot)
{
    // Tile index, Psot, then tile-part 0 of 1.
    return marker(0xFF90, be16(tile) + be32(psot) + std::string{0, 1});
}

std::string codestream(const Siz& s, const std::string& extra = "", const std::string& tiles = "")
{
    // The main header always carries a 5-level COD, so the smallest level count starts at 5. QCD's
    // single byte 0x40 gives 2 guard bits and no subband entries.
    const std::string main = be16(0xFF4F) + sizMarker(s) + codMarker(5) + marker(0xFF5C, std::string(1, 0x40)) + extra;
    // Psot 14 covers the 12-byte SOT marker and the 2-byte SOD, with no coded data.
    const std::string tile = tiles.empty() ? sot(0, 14) + be16(0xFF93) : tiles;
    return main + tile + be16(0xFFD9);
}

bool parse(const std::string& bytes, CodestreamHeader& header)
{
    MemorySource source(bytes);
    return header.parse(&source, 0, -1);
}

} // namespace

TEST(J2kCodestreamHeader, AnswersSizeAndCodingAttributes)
{
    Siz s;
    s.xsiz = 1003;
    s.ysiz = 999;
    s.x0 = 3;
    s.y0 = 5;
    s.tw = 512;
    s.th = 256;
    s.dx = 2;
    CodestreamHeader h;
    ASSERT_TRUE(parse(codestream(s), h)) << h.getError();
    struct Case {
        const char* name;
        int record, field, component, value;
    };
    const std::vector<Case> cases = {
        {"Ssize", 0, 0, -1, 999},   {"Ssize", 0, 1, -1, 1003},   {"Sorigin", 0, 0, -1, 5},
        {"Sorigin", 0, 1, -1, 3},   {"Stiles", 0, 0, -1, 256},   {"Stiles", 0, 1, -1, 512},
        {"Scomponents", 0, 0, -1, 3},
        // ceil(1003 / 2) - ceil(3 / 2) columns, 999 - 5 rows.
        {"Sdims", 0, 1, 2, 500},    {"Sdims", 0, 0, 2, 994},     {"Sprecision", 0, 0, 1, 8},
        {"Ssigned", 0, 0, 0, 0},    {"Clayers", 0, 0, -1, 1},    {"Clevels", 0, 0, -1, 5},
        {"Ckernels", 0, 0, -1, 1},  {"Cycc", 0, 0, -1, 1},       {"Corder", 0, 0, -1, 0},
        {"Cblk", 0, 0, -1, 64},     {"Cuse_precincts", 0, 0, -1, 0}, {"Cprecincts", 5, 1, -1, 32768},
    };
    for (const Case& c : cases) {
        int value = -1;
        EXPECT_TRUE(h.getAttribute(c.name, c.record, c.field, c.component, value)) << c.name;
        EXPECT_EQ(value, c.value) << c.name << " field " << c.field;
    }
    int value = 0;
    // Sdims has two fields, and component 3 is past the three components.
    EXPECT_FALSE(h.getAttribute("Sdims", 0, 2, 0, value));
    EXPECT_FALSE(h.getAttribute("Sdims", 0, 0, 3, value));
    // Five levels give records 0 to 5 only.
    EXPECT_FALSE(h.getAttribute("Cprecincts", 6, 0, -1, value));
    EXPECT_FALSE(h.getAttribute("Nonsense", 0, 0, -1, value));
    // Tiles across: ceil(1003 / 512) = 2; down: ceil(999 / 256) = 4.
    EXPECT_EQ(h.tilesAcross, 2u);
    EXPECT_EQ(h.tilesDown, 4u);
}

TEST(J2kCodestreamHeader, MinimumLevelsCoverComponentsAndTiles)
{
    Siz s;
    // COC for component 1: 2 levels, precincts 2^7 x 2^6 at every level.
    const std::string coc = marker(0xFF53, std::string{1, 1, 2, 4, 4, 0, 1, char(0x67), char(0x67), char(0x67)});
    // The COC body is component 1, Scoc 1 for precincts, then levels, block exponents, modes and
    // transform, then one precinct byte for each of the 3 resolutions.
    CodestreamHeader h;
    ASSERT_TRUE(parse(codestream(s, coc), h)) << h.getError();
    EXPECT_EQ(h.minLevels, 2);
    int value = 0;
    // 0x67 packs PPx 7 and PPy 6, so field 0 (height) is 2^6 and field 1 (width) is 2^7.
    ASSERT_TRUE(h.getAttribute("Cprecincts", 0, 0, 1, value));
    EXPECT_EQ(value, 64);
    ASSERT_TRUE(h.getAttribute("Cprecincts", 0, 1, 1, value));
    EXPECT_EQ(value, 128);

    // A tile-part header with its own COD of one level.
    const std::string tileCod = codMarker(1);
    // Psot grows by the COD's bytes, so the tile part takes in the COD as well as SOT and SOD.
    const std::string tiles = sot(0, uint32_t(14 + tileCod.size())) + tileCod + be16(0xFF93);
    CodestreamHeader t;
    ASSERT_TRUE(parse(codestream(s, "", tiles), t)) << t.getError();
    EXPECT_EQ(t.minLevels, 1);
    // Without scanning the tiles only the main header counts.
    MemorySource source(codestream(s, "", tiles));
    CodestreamHeader m;
    ASSERT_TRUE(m.parse(&source, 0, -1, false));
    EXPECT_EQ(m.minLevels, 5);
}

TEST(J2kCodestreamHeader, RefusesImpossibleHeadersBeforeSizingAnything)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    Siz wide;
    wide.xsiz = 0x80000000u; // 2^31 columns
    wide.tw = 0x80000000u;
    Siz tiles;
    // 70000 / 16 rounds up to 4375 tiles a side, 19,140,625 in all, beyond kMaxTiles.
    tiles.xsiz = 70000;
    tiles.ysiz = 70000;
    tiles.tw = 16;
    tiles.th = 16;
    Siz none;
    none.components = 0;
    Siz many;
    many.components = 16385;
    Siz empty;
    // An x0 equal to xsiz leaves no columns.
    empty.x0 = 64;
    Siz zeroTile;
    zeroTile.tw = 0;
    Siz deep;
    deep.ssiz = 38; // 39 bits
    Siz subsampling;
    subsampling.dx = 0;
    Siz tileOrigin;
    // A tile origin of 1 lies after the image origin 0.
    tileOrigin.tx0 = 1;
    const std::string good = codestream(Siz());
    // Cut cases take prefixes of good: 20 bytes end inside SIZ and 60 inside the main header. A
    // length of 1 is below the 2 the field counts for itself. Block exponents 9 and 0 ask for a
    // 2^11 x 2^2 block, and COC component 9 is past three.
    const std::vector<Case> cases = {
        {"2^31 wide", codestream(wide)},
        {"too many tiles", codestream(tiles)},
        {"no components", codestream(none)},
        {"too many components", codestream(many)},
        {"empty image area", codestream(empty)},
        {"zero tile size", codestream(zeroTile)},
        {"39-bit components", codestream(deep)},
        {"zero sub-sampling", codestream(subsampling)},
        {"tile origin after the image origin", codestream(tileOrigin)},
        {"no start marker", good.substr(2)},
        {"cut inside SIZ", good.substr(0, 20)},
        {"cut inside the main header", good.substr(0, 60)},
        {"33 levels", be16(0xFF4F) + sizMarker(Siz()) + codMarker(33) + sot(0, 14)},
        {"code-blocks of 2^11", be16(0xFF4F) + sizMarker(Siz()) + codMarker(5, 1, 0, 9, 0) + sot(0, 14)},
        {"zero layers", be16(0xFF4F) + sizMarker(Siz()) + codMarker(5, 0) + sot(0, 14)},
        {"no COD", be16(0xFF4F) + sizMarker(Siz()) + sot(0, 14)},
        {"COC for a missing component", codestream(Siz(), marker(0xFF53, std::string{9, 0, 2, 4, 4, 0, 1}))},
        {"marker length 1", be16(0xFF4F) + sizMarker(Siz()) + be16(0xFF52) + be16(1)},
        {"second SIZ", codestream(Siz(), sizMarker(Siz()))},
    };
    for (const Case& c : cases) {
        CodestreamHeader h;
        EXPECT_FALSE(parse(c.bytes, h)) << c.name;
        EXPECT_FALSE(h.getError().empty()) << c.name;
    }
    CodestreamHeader h;
    EXPECT_TRUE(parse(good, h)) << h.getError();
}

TEST(J2kCodestreamHeader, DamagedTilePartsEndTheScanQuietly)
{
    Siz s;
    s.tw = 32;
    // Psot 5 is below the 14 that SOT and SOD take. The 16-byte tile part takes in "xx" and leaves
    // EOC where a next SOT would stand. The "abc" SOT has length 5, not 10.
    const std::vector<std::string> tails = {
        sot(0, 5) + be16(0xFF93),         // Psot below a tile-part header
        sot(0, 100000) + be16(0xFF93),    // Psot past the codestream
        sot(0, 16) + be16(0xFF93) + "xx", // next tile part is no SOT
        marker(0xFF90, "abc"),            // SOT of the wrong length
    };
    for (const std::string& tail : tails) {
        CodestreamHeader h;
        // Parse still succeeds, and only the main header's 5 levels count.
        EXPECT_TRUE(parse(codestream(s, "", tail), h)) << h.getError();
        EXPECT_EQ(h.minLevels, 5);
    }
}
