/*
 * Checks sample addressing, copying and filling against TestBuffer. TestBuffer builds a buffer
 * from a BufferShape, gives the expected offset of each sample, fills samples from a function,
 * counts mismatches and tells whether padding was touched. Most tests cross the five sample types
 * with the six three-band layouts from layouts(), so both the whole-row and the band-by-band paths
 * are reached. Refusal tests spoil a copy of a buffer's record rather than its memory. They then
 * compare snapshots of the memory before and after to show nothing was written.
 */
#include "hcv_sampleAccess.h"

#include "hcv_pixelchainTesting.h"

#include <gtest/gtest.h>

#include <string>

namespace Halcyra {
namespace {

using testing::BufferShape;
using testing::TestBuffer;
using testing::pattern;

// One-, two- and four-byte samples, signed and unsigned, so every instantiation of copyBand and
// fillBand is reached.
const uint32_t kTypes[] = {HCV_TYPE_UINT8, HCV_TYPE_INT8, HCV_TYPE_UINT16, HCV_TYPE_INT16, HCV_TYPE_FLOAT32};

// Layouts of three bands: plain, BGR, BGRX (stride 4), rows padded to 8
// bytes, band-sequential, band-sequential in reverse.
std::vector<BufferShape> layouts(uint32_t type, double width, double height)
{
    std::vector<BufferShape> all;
    BufferShape s;
    s.width = width;
    s.height = height;
    s.type = type;
    // Each push copies s as it stands, so every later layout builds on the changes made before it.
    all.push_back(s);
    s.bandOrder = {2, 1, 0};
    all.push_back(s);
    // Stride 4 keeps the reversed map from the layout before, giving BGRX with one unused slot per
    // pixel.
    s.stride = 4;
    all.push_back(s);
    // Map and stride go back to their defaults, so the padded layout differs from plain only in
    // its row bytes.
    s.bandOrder = {};
    s.stride = 0;
    s.alignment = 8;
    all.push_back(s);
    s.alignment = 1;
    // Alignment goes back to 1, so the band-sequential layout has unpadded rows.
    s.order = HCV_ORDER_BSQ;
    all.push_back(s);
    // The last layout reorders the band planes, so band 0's plane does not come first in memory.
    s.bandOrder = {2, 0, 1};
    all.push_back(s);
    return all;
}

// Printed with each failure so that a broken case names its layout.
std::string describe(const BufferShape& s)
{
    std::string text = "type " + std::to_string(s.type) + " order " + std::to_string(s.order) + " stride " +
                       std::to_string(s.stride) + " align " + std::to_string(s.alignment) + " map";
    for (uint32_t b : s.bandOrder)
        text += " " + std::to_string(b);
    return text + " size " + std::to_string(s.width) + "x" + std::to_string(s.height);
}

TEST(CoveredCount, RoundsHalfUp)
{
    // Covers half-up rounding, values at or below zero, NaN, infinity and saturation at
    // UINT32_MAX.
    const struct {
        double v;
        uint32_t count;
    } cases[] = {{10.5, 11}, {10.3, 10}, {7.9, 8}, {0.7, 1}, {0.4, 0}, {-3, 0}, {NAN, 0}, {INFINITY, 0},
                 {1e12, UINT32_MAX}};
    for (const auto& c : cases)
        EXPECT_EQ(c.count, coveredCount(c.v)) << c.v;
}

TEST(SampleAddress, AddressesEverySampleOfEveryLayout)
{
    for (uint32_t type : kTypes)
        for (const BufferShape& s : layouts(type, 5, 3)) {
            // The expected address comes from TestBuffer's own offset, computed apart from
            // getSampleAddress.
            TestBuffer b(s);
            for (uint32_t y = 0; y < 3; ++y)
                for (uint32_t x = 0; x < 5; ++x)
                    for (uint32_t band = 0; band < 3; ++band)
                        ASSERT_EQ(getSampleAddress(b.get(), band, x, y), b.memory.get() + b.offset(band, x, y))
                            << describe(s);
            // The shorthands are pinned to a band at pixel (0, 0) and to band 0 at pixel (x, y).
            EXPECT_EQ(getBandAddress(b.get(), 2), b.memory.get() + b.offset(2, 0, 0));
            EXPECT_EQ(getPixelAddress(b.get(), 4, 2), b.memory.get() + b.offset(0, 4, 2));
        }
}

TEST(SampleAddress, FloatSamplesAreFourBytesApart)
{
    BufferShape s;
    s.type = HCV_TYPE_FLOAT32;
    TestBuffer b(s);
    // With three interleaved float bands a pixel is 12 bytes, so band 1 of pixel 1 lies 12 + 4 =
    // 16 bytes after band 0 of pixel 0.
    EXPECT_EQ(getSampleAddress(b.get(), 1, 1, 0) - getSampleAddress(b.get(), 0, 0, 0), 16);
}

TEST(SampleAddress, RefusesWhatCannotBeAddressed)
{
    TestBuffer b{BufferShape{}};
    // Each case damages one field. The band-3 case needs no damage, since three bands means band 3
    // is past the samples.
    struct Case {
        const char* what;
        void (*spoil)(HCvDecodeBuffer&);
        uint32_t band;
    } cases[] = {
        {"data type 5", [](HCvDecodeBuffer& d) { d.layout.sampleType = 5; }, 0},
        {"no pixel memory", [](HCvDecodeBuffer& d) { d.pBits = nullptr; }, 0},
        {"no samples", [](HCvDecodeBuffer& d) { d.layout.samplesPerPixel = 0; }, 0},
        {"257 samples", [](HCvDecodeBuffer& d) { d.layout.samplesPerPixel = 257; }, 0},
        {"band past the samples", [](HCvDecodeBuffer&) {}, 3},
    };
    for (const Case& c : cases) {
        // Only the record is copied and spoilt; the memory it points to is still b's.
        HCvDecodeBuffer copy = b.buf;
        c.spoil(copy);
        EXPECT_EQ(getSampleAddress(&copy, c.band, 0, 0), nullptr) << c.what;
    }
    EXPECT_EQ(getSampleAddress(nullptr, 0, 0, 0), nullptr);
}

TEST(CopyBufferSamples, CopiesEveryTypeBetweenAnyTwoLayouts)
{
    // Fractional sizes cover floor(v + 0.5) pixels: 10.5 and 10.3 give 11
    // and 10 columns, 7.9 gives 8, 0.7 one row.
    const double sizes[][2] = {{10.5, 3}, {10.3, 2}, {7.9, 0.7}, {1, 1}};
    // Every ordered pair of layouts, 36 per type and size. The fractional sizes exercise the
    // rounding in coveredCount.
    for (uint32_t type : kTypes)
        for (const auto& size : sizes)
            for (const BufferShape& from : layouts(type, size[0], size[1]))
                for (const BufferShape& to : layouts(type, size[0], size[1])) {
                    TestBuffer src(from);
                    TestBuffer dst(to);
                    src.fill([&](uint32_t b, uint32_t x, uint32_t y) { return pattern(type, b, x, y); });
                    ASSERT_EQ(copyBufferSamples(dst.get(), src.get()), HCV_SAMPLES_DONE) << describe(from);
                    EXPECT_EQ(dst.mismatches([&](uint32_t b, uint32_t x, uint32_t y) { return pattern(type, b, x, y); }),
                              0)
                        << describe(from) << " -> " << describe(to);
                    // The header promises that padding stays as it was; this checks it for the
                    // destination after each copy.
                    EXPECT_TRUE(dst.paddingUntouched()) << describe(to);
                    EXPECT_EQ(dst.columns, uint32_t(std::floor(size[0] + 0.5)));
                }
}

TEST(CopyBufferSamples, CopiesIntoAndOutOfAViewOfALargerBuffer)
{
    // A view: the parent's record with its pixel memory moved to the
    // sub-rectangle x 3, y 2, width 4, height 5 (row bytes and band planes
    // stay the parent's).
    for (uint32_t type : kTypes)
        for (const BufferShape& parentShape : layouts(type, 10, 8)) {
            TestBuffer parent(parentShape);
            TestBuffer expected(parentShape);
            HCvDecodeBuffer view = parent.buf;
            // The view's pixel memory is set so that band 0 of its pixel (0, 0) lands on the
            // parent's pixel (3, 2). sampleMap[0] is subtracted because getSampleAddress adds it
            // back, which also keeps band-sequential planes at the parent's offsets.
            view.pBits = parent.memory.get() + parent.offset(0, 3, 2) - parent.buf.layout.sampleMap[0];
            view.scene.width = 4;
            view.scene.height = 5;
            BufferShape plainShape;
            plainShape.width = 4;
            plainShape.height = 5;
            plainShape.type = type;
            TestBuffer plain(plainShape);
            plain.fill([&](uint32_t b, uint32_t x, uint32_t y) { return pattern(type, b, x, y); });
            // The expected parent carries the same pattern shifted by (3, 2), with the rest as the
            // parent started.
            for (uint32_t y = 0; y < 5; ++y)
                for (uint32_t x = 0; x < 4; ++x)
                    for (uint32_t b = 0; b < 3; ++b)
                        expected.set(b, x + 3, y + 2, pattern(type, b, x, y));
            ASSERT_EQ(copyBufferSamples(&view, plain.get()), HCV_SAMPLES_DONE) << describe(parentShape);
            // Comparing the whole memory shows the copy stayed inside the sub-rectangle and wrote
            // through the parent's row bytes.
            EXPECT_EQ(parent.snapshot(), expected.snapshot()) << describe(parentShape);

            TestBuffer back(plainShape);
            // Copying back out of the view must give the plain pattern again.
            ASSERT_EQ(copyBufferSamples(back.get(), &view), HCV_SAMPLES_DONE);
            EXPECT_EQ(back.mismatches([&](uint32_t b, uint32_t x, uint32_t y) { return pattern(type, b, x, y); }), 0);
        }
}

TEST(CopyBufferSamples, CopiesABufferOntoItself)
{
    for (uint32_t type : kTypes)
        for (const BufferShape& s : layouts(type, 6, 3)) {
            TestBuffer b(s);
            b.fill([&](uint32_t band, uint32_t x, uint32_t y) { return pattern(type, band, x, y); });
            // Dense layouts reach memmove with equal ranges; the others reach moveSample with d
            // equal to s.
            ASSERT_EQ(copyBufferSamples(b.get(), b.get()), HCV_SAMPLES_DONE) << describe(s);
            EXPECT_EQ(b.mismatches([&](uint32_t band, uint32_t x, uint32_t y) { return pattern(type, band, x, y); }), 0);
        }
}

TEST(CopyBufferSamples, RefusesBuffersThatDoNotMatchAndWritesNothing)
{
    // Every case starts from this shape. change alters the other buffer's shape, and spoil damages
    // one record after allocation.
    BufferShape plain;
    plain.width = 10.5;
    struct Case {
        const char* what;
        void (*change)(BufferShape&);
        void (*spoil)(HCvDecodeBuffer&);
    } cases[] = {
        {"band counts", [](BufferShape& s) { s.samples = 4; }, nullptr},
        {"8 and 16 bits", [](BufferShape& s) { s.type = HCV_TYPE_UINT16; }, nullptr},
        {"signed and unsigned", [](BufferShape& s) { s.type = HCV_TYPE_INT8; }, nullptr},
        {"widths", [](BufferShape& s) { s.width = 10.4; }, nullptr},
        {"heights", [](BufferShape& s) { s.height = 4; }, nullptr},
        {"no pixel memory", nullptr, [](HCvDecodeBuffer& d) { d.pBits = nullptr; }},
        {"unknown type", nullptr, [](HCvDecodeBuffer& d) { d.layout.sampleType = 7; }},
        {"no samples", nullptr, [](HCvDecodeBuffer& d) { d.layout.samplesPerPixel = 0; }},
        {"257 samples", nullptr, [](HCvDecodeBuffer& d) { d.layout.samplesPerPixel = 257; }},
        {"short rows", nullptr, [](HCvDecodeBuffer& d) { d.layout.rowBytes -= 1; }},
        {"map outside the pixel", nullptr, [](HCvDecodeBuffer& d) { d.layout.sampleMap[2] = 3; }},
        {"unknown order", nullptr, [](HCvDecodeBuffer& d) { d.layout.bandOrder = 2; }},
        {"width not finite", nullptr, [](HCvDecodeBuffer& d) { d.scene.width = NAN; }},
    };
    for (const Case& c : cases) {
        BufferShape other = plain;
        if (c.change)
            c.change(other);
        // Each way round: the spoilt buffer as destination and as source.
        for (int destinationSpoilt = 0; destinationSpoilt < 2; ++destinationSpoilt) {
            TestBuffer dst(destinationSpoilt ? other : plain);
            TestBuffer src(destinationSpoilt ? plain : other);
            HCvDecodeBuffer d = dst.buf;
            HCvDecodeBuffer s = src.buf;
            // d and s still point into the dst and src memory, so any write through the spoilt
            // pair would show in dst.snapshot().
            if (c.spoil)
                c.spoil(destinationSpoilt ? d : s);
            const auto before = dst.snapshot();
            EXPECT_EQ(copyBufferSamples(&d, &s), HCV_SAMPLES_REFUSED) << c.what;
            EXPECT_EQ(dst.snapshot(), before) << c.what;
        }
    }
    TestBuffer b(plain);
    EXPECT_EQ(copyBufferSamples(nullptr, b.get()), HCV_SAMPLES_REFUSED);
    EXPECT_EQ(copyBufferSamples(b.get(), nullptr), HCV_SAMPLES_REFUSED);
}

TEST(FillBufferWithPixel, FillsEveryTypeInEveryLayout)
{
    // Width 10.5 rounds to 11 columns, height 2.5 to 3 rows and 0.7 to 1 row.
    const double sizes[][2] = {{10.5, 3}, {7.9, 0.7}, {3, 2.5}};
    for (uint32_t type : kTypes)
        for (const auto& size : sizes)
            for (const BufferShape& to : layouts(type, size[0], size[1])) {
                BufferShape one;
                one.width = 1;
                one.height = 1;
                one.type = type;
                TestBuffer pixel(one);
                // Every band of the one pixel holds the pattern value at (7, 9), so each
                // destination pixel must hold that one value per band.
                pixel.fill([&](uint32_t b, uint32_t, uint32_t) { return pattern(type, b, 7, 9); });
                TestBuffer dst(to);
                ASSERT_EQ(fillBufferWithPixel(dst.get(), pixel.get()), HCV_SAMPLES_DONE) << describe(to);
                EXPECT_EQ(dst.mismatches([&](uint32_t b, uint32_t, uint32_t) { return pattern(type, b, 7, 9); }), 0)
                    << describe(to);
                EXPECT_TRUE(dst.paddingUntouched()) << describe(to);
            }
}

TEST(FillBufferWithPixel, ReadsTheFillValueSideBySideWithoutTheMap)
{
    // A BGR pixel buffer: its memory holds 10, 20, 30 in that order, which
    // are bands 0, 1, 2 of the fill whatever its map says.
    BufferShape one;
    one.width = 1;
    one.height = 1;
    one.bandOrder = {2, 1, 0};
    TestBuffer pixel(one);
    // Bytes are set directly in memory order, so band 0 of the fill is 10, although the BGR map
    // places band 0 at byte 2.
    pixel.memory[0] = 10;
    pixel.memory[1] = 20;
    pixel.memory[2] = 30;
    TestBuffer dst{BufferShape{}};
    ASSERT_EQ(fillBufferWithPixel(dst.get(), pixel.get()), HCV_SAMPLES_DONE);
    // Band b of every destination pixel must be 10 x (b + 1).
    EXPECT_EQ(dst.mismatches([](uint32_t b, uint32_t, uint32_t) { return 10.0 * (b + 1); }), 0);
}

TEST(FillBufferWithPixel, FillsABufferFromItself)
{
    BufferShape s;
    s.order = HCV_ORDER_BSQ;
    TestBuffer b(s);
    // Its memory starts with plane 0: the first three samples of band 0.
    b.set(0, 0, 0, 1);
    b.set(0, 1, 0, 2);
    b.set(0, 2, 0, 3);
    // The three values are copied out before plane 0 is overwritten, so every pixel ends as 1, 2,
    // 3 even though the source memory is part of the destination.
    ASSERT_EQ(fillBufferWithPixel(b.get(), b.get()), HCV_SAMPLES_DONE);
    EXPECT_EQ(b.mismatches([](uint32_t band, uint32_t, uint32_t) { return band + 1.0; }), 0);
}

TEST(FillBufferWithPixel, RefusesWhatDoesNotMatch)
{
    BufferShape one;
    one.width = 1;
    one.height = 1;
    // A band-count or type difference is caught first and gives HCV_SAMPLES_LAYOUT_DIFFERS. Width
    // 0.2 leaves the pixel buffer without a column, which only the size test refuses. The type and
    // sample-count cases spoil both records alike, so they pass the layout match and fail later.
    struct Case {
        const char* what;
        void (*changePixel)(BufferShape&);
        void (*spoil)(HCvDecodeBuffer& destination, HCvDecodeBuffer& pixel);
        int32_t expected;
    } cases[] = {
        {"band counts", [](BufferShape& s) { s.samples = 4; }, nullptr, HCV_SAMPLES_LAYOUT_DIFFERS},
        {"data types", [](BufferShape& s) { s.type = HCV_TYPE_INT8; }, nullptr, HCV_SAMPLES_LAYOUT_DIFFERS},
        {"empty pixel buffer", [](BufferShape& s) { s.width = 0.2; }, nullptr, HCV_SAMPLES_REFUSED},
        {"destination without memory", nullptr, [](HCvDecodeBuffer& d, HCvDecodeBuffer&) { d.pBits = nullptr; },
         HCV_SAMPLES_REFUSED},
        {"pixel without memory", nullptr, [](HCvDecodeBuffer&, HCvDecodeBuffer& p) { p.pBits = nullptr; },
         HCV_SAMPLES_REFUSED},
        {"unknown type", nullptr,
         [](HCvDecodeBuffer& d, HCvDecodeBuffer& p) { d.layout.sampleType = p.layout.sampleType = 6; },
         HCV_SAMPLES_REFUSED},
        {"257 samples", nullptr,
         [](HCvDecodeBuffer& d, HCvDecodeBuffer& p) { d.layout.samplesPerPixel = p.layout.samplesPerPixel = 257; },
         HCV_SAMPLES_REFUSED},
        {"short rows", nullptr, [](HCvDecodeBuffer& d, HCvDecodeBuffer&) { d.layout.rowBytes = 2; },
         HCV_SAMPLES_REFUSED},
    };
    for (const Case& c : cases) {
        BufferShape p = one;
        if (c.changePixel)
            c.changePixel(p);
        TestBuffer pixel(p);
        TestBuffer dst{BufferShape{}};
        HCvDecodeBuffer d = dst.buf;
        HCvDecodeBuffer q = pixel.buf;
        if (c.spoil)
            c.spoil(d, q);
        const auto before = dst.snapshot();
        EXPECT_EQ(fillBufferWithPixel(&d, &q), c.expected) << c.what;
        // Refusals of either kind leave the destination's memory as it was.
        EXPECT_EQ(dst.snapshot(), before) << c.what;
    }
    TestBuffer b{BufferShape{}};
    EXPECT_EQ(fillBufferWithPixel(nullptr, b.get()), HCV_SAMPLES_REFUSED);
    EXPECT_EQ(fillBufferWithPixel(b.get(), nullptr), HCV_SAMPLES_REFUSED);
}

} // namespace
} // namespace Halcyra
