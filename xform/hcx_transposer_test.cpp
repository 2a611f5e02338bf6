/*
 * Tests for the transposer. An index table written apart from the transposer's byte-stepping walk
 * checks every mode over several sizes and layout pairs, and a letter grid gives a worked example.
 * Further tests show that a larger output is written only in the rotated corner, that each refusal
 * leaves the output untouched, that samples either move unchanged or are rescaled, and that a grey
 * output takes channel 0 of YIQ.
 */
#include "hcx_transposer.h"
#include "hcx_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// Where output pixel (r, c) comes from, straight from the mode table.
void sourceOf(uint32_t mode, uint32_t w, uint32_t h, uint32_t r, uint32_t c, uint32_t& row, uint32_t& column)
{
    // Computed by plain index arithmetic rather than signed byte offsets, so a wrong start or step
    // in run shows up as a mismatch here.
    switch (mode) {
    case 0: row = h - 1 - c; column = r; break;
    case 1: row = h - 1 - r; column = w - 1 - c; break;
    case 2: row = c; column = w - 1 - r; break;
    case 3: row = r; column = w - 1 - c; break;
    default: row = h - 1 - r; column = c; break;
    }
}

template <class T>
T valueOf(uint32_t x, uint32_t y, uint32_t i)
{
    // For the sizes tested (at most 5 x 4, three samples) every 16-bit value is distinct, because
    // 101 exceeds any sum 13dx + 7di. A pixel taken from the wrong place or channel therefore
    // fails; for example (1, 0, 2) gives 13 + 14 + 3 = 30.
    return static_cast<T>(x * 13 + y * 101 + i * 7 + 3);
}

// The largest raster below has 5 x 4 = 20 pixels per plane, well under 64.
const uint32_t kPlane = 64; // samples between BSQ planes, enough for the sizes below

std::vector<std::pair<const char*, Layout>> layouts()
{
    // Every pair of these is crossed in the first test, so copies between unlike layouts are
    // covered as well as copies between like ones.
    return {
        {"BIP", {HCX_BIP, 3, {0, 1, 2}, 0}},
        {"BIP padded, extra samples, permuted", {HCX_BIP, 4, {3, 0, 2}, 4}},
        {"BSQ", {HCX_BSQ, 1, {0, kPlane, 2 * kPlane}, 0}},
    };
}

} // namespace

TEST(Transposer, EveryModeFollowsTheIndexTable)
{
    // Non-square sizes make a swapped width and height visible; single rows, single columns and 1
    // x 1 test the end cases of the walk.
    const std::pair<uint32_t, uint32_t> sizes[] = {{3, 2}, {2, 3}, {5, 4}, {1, 4}, {4, 1}, {1, 1}};
    for (uint32_t mode = 0; mode <= 4; ++mode)
        for (const auto& size : sizes)
            for (const auto& from : layouts())
                for (const auto& to : layouts()) {
                    const uint32_t w = size.first;
                    const uint32_t h = size.second;
                    const bool turned = mode == 0 || mode == 2;
                    SCOPED_TRACE(::testing::Message() << "mode " << mode << " " << w << "x" << h << " " << from.first
                                                      << " -> " << to.first);
                    Buffer<uint16_t> in(w, h, from.second, HCI_CS_RGB, 16);
                    for (uint32_t y = 0; y < h; ++y)
                        for (uint32_t x = 0; x < w; ++x)
                            for (uint32_t i = 0; i < 3; ++i)
                                in.set(x, y, i, valueOf<uint16_t>(x, y, i));
                    // Kept so the test can show the transform never writes to its input.
                    const std::vector<unsigned char> before = in.memory;
                    // Sized exactly to the needed shape; modes 0 and 2 swap width and height.
                    Buffer<uint16_t> out(turned ? h : w, turned ? w : h, to.second, HCI_CS_RGB, 16);
                    Transposer<uint16_t> t(mode);
                    setRasters(t, out, in);
                    t.transform();
                    for (uint32_t r = 0; r < out.height; ++r)
                        for (uint32_t c = 0; c < out.width; ++c) {
                            uint32_t row, column;
                            sourceOf(mode, w, h, r, c, row, column);
                            for (uint32_t i = 0; i < 3; ++i)
                                ASSERT_EQ(out.get(c, r, i), valueOf<uint16_t>(column, row, i)) << r << "," << c;
                        }
                    EXPECT_TRUE(out.othersUntouched(3));
                    EXPECT_EQ(in.memory, before);
                }
}

TEST(Transposer, WorkedExample)
{
    // a b c / d e f, one byte per pixel.
    const uint8_t in[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    ImageBufferInfo grey;
    grey.setColorSpace(HCI_CS_GREY);
    // Mode 0 traced: output row 0 takes input rows 1 and 0 of column 0, giving d then a, and rows
    // 1 and 2 continue with e b and f c, so "daebfc".
    const char* expected[] = {"daebfc", "fedcba", "cfbead", "cbafed", "defabc"};
    for (uint32_t mode = 0; mode <= 4; ++mode) {
        const bool turned = mode == 0 || mode == 2;
        uint8_t out[6] = {};
        Transposer<uint8_t> t(mode);
        // Three bytes per row, so the rows are packed with no padding.
        t.setInputRaster(in, 3, 2, 3, grey);
        t.setOutputRaster(out, turned ? 2 : 3, turned ? 3 : 2, turned ? 2 : 3, grey);
        t.transform();
        EXPECT_EQ(std::string(out, out + 6), expected[mode]) << mode;
    }
}

TEST(Transposer, LargerOutputsAreWrittenOnlyInTheRotatedRegion)
{
    Buffer<uint8_t> in(3, 2, Layout{}, HCI_CS_RGB, 8);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x)
            for (uint32_t i = 0; i < 3; ++i)
                in.set(x, y, i, valueOf<uint8_t>(x, y, i));
    Buffer<uint8_t> out(5, 6, Layout{}, HCI_CS_RGB, 8);
    Transposer<uint8_t> t(0);
    setRasters(t, out, in);
    t.transform();
    Buffer<uint8_t> region(2, 3, Layout{}, HCI_CS_RGB, 8);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 5; ++x)
            for (uint32_t i = 0; i < 3; ++i) {
                if (x < 2 && y < 3)
                    EXPECT_EQ(out.get(x, y, i), valueOf<uint8_t>(y, 1 - x, i));
                else
                    EXPECT_EQ(out.get(x, y, i), kSentinel);
            }
}

TEST(Transposer, RefusalsWriteNothing)
{
    // Each case changes one output property against a matching 3 x 2 RGB input.
    struct Case {
        const char* what;
        uint32_t mode;
        uint32_t outWidth, outHeight;
        HCIColorSpaceCode outColorSpace;
        uint32_t outType;
        uint32_t outBits;
        int32_t code;
    };
    // The input is 3 x 2 RGB, 8 bits.
    const Case cases[] = {
        {"mode 5", 5, 2, 3, HCI_CS_RGB, HCX_UINT8, 8, HCX_BAD_MODE},
        {"rotated output too narrow", 0, 1, 3, HCI_CS_RGB, HCX_UINT8, 8, HCX_OUTPUT_TOO_SMALL},
        {"rotated output too short", 2, 2, 2, HCI_CS_RGB, HCX_UINT8, 8, HCX_OUTPUT_TOO_SMALL},
        {"same area, wrong shape", 1, 2, 3, HCI_CS_RGB, HCX_UINT8, 8, HCX_OUTPUT_TOO_SMALL},
        {"another colour space", 0, 2, 3, HCI_CS_CMYK, HCX_UINT8, 8, HCX_CANNOT_COPY},
        {"another sample type", 0, 2, 3, HCI_CS_RGB, HCX_UINT16, 8, HCX_SAMPLE_TYPE_MISMATCH},
        {"no bits", 0, 2, 3, HCI_CS_RGB, HCX_UINT8, 0, HCX_BAD_RANGE},
    };
    for (const Case& c : cases) {
        Buffer<uint8_t> in(3, 2, Layout{}, HCI_CS_RGB, 8);
        // Shared by every case, so only the listed field differs.
        Layout outLayout{HCX_BIP, 4, {0, 1, 2, 3}, 0};
        Buffer<uint8_t> out(c.outWidth, c.outHeight, outLayout, c.outColorSpace, c.outBits);
        out.info.sampleType = c.outType;
        Transposer<uint8_t> t(c.mode);
        setRasters(t, out, in);
        EXPECT_EQ(codeOf([&] { t.transform(); }), c.code) << c.what;
        // Each check in transform runs before any pixel is copied, so a refusal must leave every
        // output byte as the sentinel.
        EXPECT_TRUE(std::all_of(out.memory.begin(), out.memory.end(), [](unsigned char b) { return b == kSentinel; }))
            << c.what;
    }
    // No rasters set, so the pixel check fails before the copier is prepared.
    Transposer<uint8_t> empty(0);
    EXPECT_EQ(codeOf([&] { empty.transform(); }), HCX_NO_PIXELS);
}

TEST(Transposer, SamplesMoveUnchangedOrRescaled)
{
    ImageBufferInfo info;
    info.setColorSpace(HCI_CS_GREY);
    info.sampleType = HCX_UINT16;
    // Signed values read unsigned, and values above the 12-bit range: equal
    // bits move them as they are.
    const uint16_t in[4] = {0xFFFB, 0x8000, 4095, 0x1000};
    uint16_t out[4] = {};
    // Equal bits on both sides take movePixel, so even values above 4095 pass through as they are,
    // only mirrored.
    info.bitsPerSample = 12;
    Transposer<uint16_t> t(3);
    t.setInputRaster(in, 4, 1, 8, info);
    t.setOutputRaster(out, 4, 1, 8, info);
    t.transform();
    EXPECT_EQ(std::vector<uint16_t>(out, out + 4), (std::vector<uint16_t>{0x1000, 4095, 0x8000, 0xFFFB}));
    // 12 bits in, 16 out: times 65536 / 4096, above the range clamped first.
    ImageBufferInfo wide = info;
    wide.bitsPerSample = 16;
    // The same transposer is reused; only the output's bits per sample change, which switches it
    // to applyPixel.
    t.setOutputRaster(out, 4, 1, 8, wide);
    t.transform();
    // All four inputs are at least 4095, so each clamps to 4095 and becomes 4095 x 16 = 65520.
    EXPECT_EQ(std::vector<uint16_t>(out, out + 4), (std::vector<uint16_t>{65520, 65520, 65520, 65520}));
    const uint16_t small[4] = {1, 2, 3, 4095};
    t.setInputRaster(small, 4, 1, 8, info);
    t.transform();
    // Mirrored input 4095, 3, 2, 1 times 16.
    EXPECT_EQ(std::vector<uint16_t>(out, out + 4), (std::vector<uint16_t>{65520, 48, 32, 16}));
}

TEST(Transposer, GreyFromYiqTakesY)
{
    // The YIQ channels are stored out of order, so the grey value must be found through the layout
    // and not by position.
    Layout yiq{HCX_BIP, 3, {2, 0, 1}, 0};
    Buffer<uint8_t> in(2, 2, yiq, HCI_CS_YIQ, 8);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 2; ++x)
            for (uint32_t i = 0; i < 3; ++i)
                in.set(x, y, i, valueOf<uint8_t>(x, y, i));
    Buffer<uint8_t> out(2, 2, Layout{HCX_BIP, 1, {0}, 0}, HCI_CS_GREY, 8);
    Transposer<uint8_t> t(1);
    setRasters(t, out, in);
    t.transform();
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 2; ++x)
            EXPECT_EQ(out.get(x, y, 0), valueOf<uint8_t>(1 - x, 1 - y, 0));
}
