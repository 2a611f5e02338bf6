/*
 * Tests the watermarker inside a chain over a pattern decoder. SetWatermark keeps a watermark, and
 * a successful Decode at non-zero quality stamps it into the bottom-right corner of the decoded
 * buffer; every other pixel is compared with the decoder's pattern. The cases cover placement and
 * clipping, colour-space and sample-type conversion, band-for-band pairs, watermark layouts and
 * the rounding of fractional scenes. They also cover quality 0, decoder failures, and the error
 * returns of ApplyWatermark and SetWatermark called directly. The fixture registers the
 * colour-space converters before each test and clears them after it.
 */
#include "hcv_watermarker.h"

#include "hcv_pixelchainTesting.h"
#include "hcx_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace Halcyra {
namespace {

using testing::BufferShape;
using testing::PatternDecoder;
using testing::TestBuffer;
using testing::patternSample;

// The converters the watermark goes through.
class Watermarker : public ::testing::Test {
protected:
    // Clearing in TearDown keeps one test's converter registrations from carrying over into the
    // next test.
    void SetUp() override { registerColorSpaceTransformers(); }
    void TearDown() override { clearColorSpaceTransformers(); }
};

// Width and height are doubles so scenes can be fractional. The defaults give an 8-bit,
// three-sample buffer, which fits the 0 to 255 values that mark produces.
BufferShape shapeOf(double width, double height, uint32_t samples = 3, uint32_t type = HCV_TYPE_UINT8)
{
    BufferShape s;
    s.width = width;
    s.height = height;
    s.samples = samples;
    s.type = type;
    return s;
}

// A watermark sample: band, column, row.
double mark(uint32_t b, uint32_t x, uint32_t y)
{
    // The modulo keeps every value within 8-bit range, so it survives an 8-bit stamp unchanged.
    // The band step of 50 makes bands differ; for example, mark(2, 1, 1) = 100 + 3 + 5 = 108.
    return double((b * 50 + x * 3 + y * 5) % 256);
}

// A watermarker over a 1000 x 600 RGB pattern decoder.
struct Chain {
    // The decoder is handed to the watermarker before Init. The reference that new gives it is
    // dropped in the destructor.
    Chain() : decoder(new PatternDecoder()), watermarker(testing::make<HCvWatermarkerImp>())
    {
        watermarker->SetContainedImp(decoder);
        EXPECT_EQ(S_OK, watermarker->Init());
    }
    ~Chain() { decoder->Release(); }
    PatternDecoder* decoder;
    testing::Held<HCvWatermarkerImp> watermarker;
};

TEST_F(Watermarker, StampsTheBottomRightCorner)
{
    // On a 256 x 256 destination the corner is the size difference: a 64 x 32 mark starts at 256 -
    // 64 = 192 and 256 - 32 = 224. A side larger than the destination starts at 0, and only its
    // first 256 columns or rows are written. A 1 x 1 mark lands on the last pixel.
    struct Case {
        double markWidth;
        double markHeight;
        uint32_t left;  // first stamped column
        uint32_t top;   // first stamped row
    } cases[] = {{64, 32, 192, 224}, {300, 20, 0, 236}, {20, 300, 236, 0}, {256, 256, 0, 0}, {1, 1, 255, 255}};
    for (const Case& c : cases) {
        Chain chain;
        TestBuffer wm(shapeOf(c.markWidth, c.markHeight));
        wm.fill(mark);
        ASSERT_EQ(S_OK, chain.watermarker->SetWatermark(wm.get()));
        TestBuffer b(shapeOf(256, 256));
        ASSERT_EQ(S_OK, chain.watermarker->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
        EXPECT_EQ(0, b.mismatches([&](uint32_t band, uint32_t x, uint32_t y) {
            // Pixels outside the stamp must still hold the decoder's pattern, so a stamp that
            // spills beyond its corner shows up as a mismatch.
            if (x >= c.left && y >= c.top)
                return mark(band, x - c.left, y - c.top);
            return patternSample(0, band, x, y, 1);
        })) << c.markWidth << "x" << c.markHeight;
    }
}

TEST_F(Watermarker, ConvertsToTheScenesColourSpaceAndSampleType)
{
    // Grey to RGB copies the grey value into each band; 16-bit to 8-bit
    // keeps the high byte (scale 256 / 65536, truncated).
    struct Case {
        const char* what;
        uint32_t samples;
        uint32_t type;
        double (*sample)(uint32_t b, uint32_t x, uint32_t y);
        double (*expected)(uint32_t b, uint32_t x, uint32_t y);
    } cases[] = {
        {"grey 8-bit", 1, HCV_TYPE_UINT8, [](uint32_t, uint32_t x, uint32_t y) { return double(x * 9 + y); },
         [](uint32_t, uint32_t x, uint32_t y) { return double(x * 9 + y); }},
        {"RGB 16-bit", 3, HCV_TYPE_UINT16,
         [](uint32_t b, uint32_t x, uint32_t y) { return double(b * 20000 + x * 301 + y * 7); },
         [](uint32_t b, uint32_t x, uint32_t y) { return std::floor((b * 20000 + x * 301 + y * 7) / 256.0); }},
        {"grey 16-bit", 1, HCV_TYPE_UINT16, [](uint32_t, uint32_t x, uint32_t y) { return double(x * 4001 + y * 3); },
         [](uint32_t, uint32_t x, uint32_t y) { return std::floor((x * 4001 + y * 3) / 256.0); }},
    };
    // In the 16-bit RGB case, band 2 at (0, 0) holds 40000 and is stamped as floor(40000 / 256) =
    // 156.
    for (const Case& c : cases) {
        Chain chain;
        TestBuffer wm(shapeOf(10, 6, c.samples, c.type));
        wm.fill(c.sample);
        ASSERT_EQ(S_OK, chain.watermarker->SetWatermark(wm.get())) << c.what;
        TestBuffer b(shapeOf(40, 30));
        ASSERT_EQ(S_OK, chain.watermarker->Decode(b.get(), HCV_BEST_QUALITY, nullptr)) << c.what;
        EXPECT_EQ(0, b.mismatches([&](uint32_t band, uint32_t x, uint32_t y) {
            // A 10 x 6 mark on a 40 x 30 scene starts at column 30, row 24. One-band watermarks
            // are compared against their band 0 for every destination band.
            if (x >= 30 && y >= 24)
                return c.expected(c.samples == 1 ? 0 : band, x - 30, y - 24);
            return patternSample(0, band, x, y, 1);
        })) << c.what;
    }
}

TEST_F(Watermarker, NoConverterLeavesTheDecodedPixels)
{
    // Grey onto YIQ: no converter.
    Chain chain;
    // The decoder reports YIQ to match the destination. Decode then returns the stamp's E_FAIL,
    // and the decoded pixels must be left untouched.
    chain.decoder->props.colorModel = HCV_CM_YIQ;
    TestBuffer wm(shapeOf(4, 4, 1));
    ASSERT_EQ(S_OK, chain.watermarker->SetWatermark(wm.get()));
    BufferShape yiq = shapeOf(16, 8);
    yiq.colorModel = HCV_CM_YIQ;
    TestBuffer b(yiq);
    EXPECT_EQ(E_FAIL, chain.watermarker->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_EQ(0, b.mismatches([](uint32_t band, uint32_t x, uint32_t y) { return patternSample(0, band, x, y, 1); }));
}

// Models without a colour conversion are stamped band for band: a
// multiband buffer takes any watermark of its sample count (types
// converted), an alpha model one of its own model; other pairs are refused
// with the decoded pixels left.
TEST_F(Watermarker, StampsBandForBandWhereNoColourConversionApplies)
{
    struct Case {
        HCvColorModel buffer;
        uint32_t samples;
        HCvColorModel watermark;
        uint32_t markSamples;
        uint32_t markType;
        bool stamped;
    } cases[] = {
        {HCV_CM_MULTIBAND, 2, HCV_CM_MULTIBAND, 2, HCV_TYPE_UINT8, true},
        {HCV_CM_MULTIBAND, 3, HCV_CM_RGB, 3, HCV_TYPE_UINT8, true},
        {HCV_CM_MULTIBAND, 3, HCV_CM_RGB, 3, HCV_TYPE_UINT16, true},
        {HCV_CM_MULTIBAND, 4, HCV_CM_MULTIBAND, 4, HCV_TYPE_UINT8, true},
        {HCV_CM_MULTIBAND_ALPHA, 3, HCV_CM_MULTIBAND, 3, HCV_TYPE_UINT8, true},
        {HCV_CM_RGB_ALPHA, 4, HCV_CM_RGB_ALPHA, 4, HCV_TYPE_UINT8, true},
        {HCV_CM_GREY_ALPHA, 2, HCV_CM_GREY_ALPHA, 2, HCV_TYPE_UINT8, true},
        {HCV_CM_MULTIBAND, 3, HCV_CM_GREY, 1, HCV_TYPE_UINT8, false},
        {HCV_CM_RGB_ALPHA, 4, HCV_CM_RGB, 3, HCV_TYPE_UINT8, false},
        {HCV_CM_RGB_ALPHA, 4, HCV_CM_MULTIBAND, 4, HCV_TYPE_UINT8, false},
        {HCV_CM_RGB, 3, HCV_CM_MULTIBAND, 3, HCV_TYPE_UINT8, false},
    };
    for (const Case& c : cases) {
        Chain chain;
        chain.decoder->props.colorModel = c.buffer;
        chain.decoder->props.bands = uint16_t(c.samples);
        BufferShape markShape = shapeOf(6, 4, c.markSamples, c.markType);
        markShape.colorModel = c.watermark;
        TestBuffer wm(markShape);
        // A 16-bit mark holds mark times 256, so the 16-to-8-bit conversion gives mark back
        // exactly and one expectation covers both sample types.
        const bool wide = c.markType == HCV_TYPE_UINT16;
        wm.fill([&](uint32_t b, uint32_t x, uint32_t y) { return mark(b, x, y) * (wide ? 256 : 1); });
        ASSERT_EQ(S_OK, chain.watermarker->SetWatermark(wm.get()));
        BufferShape shape = shapeOf(20, 10, c.samples);
        shape.colorModel = c.buffer;
        TestBuffer b(shape);
        EXPECT_EQ(c.stamped ? S_OK : E_FAIL, chain.watermarker->Decode(b.get(), HCV_BEST_QUALITY, nullptr))
            << c.buffer << " " << c.watermark;
        EXPECT_EQ(0, b.mismatches([&](uint32_t band, uint32_t x, uint32_t y) {
            // A 6 x 4 mark on a 20 x 10 scene starts at column 14, row 6. Refused pairs must leave
            // every pixel as decoded.
            if (c.stamped && x >= 14 && y >= 6)
                return mark(band, x - 14, y - 6);
            return patternSample(0, band, x, y, 1);
        })) << c.buffer << " " << c.watermark;
    }
}

TEST_F(Watermarker, CopiesWatermarksOfAnyLayoutWhole)
{
    // The watermark's rows at its own row bytes, its stride, its map and
    // its planes; the caller's memory is gone before the stamp.
    std::vector<BufferShape> shapes(4, shapeOf(7, 5));
    // The shapes are plain rows, rows padded to 8-byte alignment, four-byte pixels in reversed
    // band order, and band-sequential planes.
    shapes[1].alignment = 8;
    shapes[2].stride = 4;
    shapes[2].bandOrder = {2, 1, 0};
    shapes[3].order = HCV_ORDER_BSQ;
    // Destinations: plain and BGRX (the stamp steps by the stride).
    std::vector<BufferShape> destinations(2, shapeOf(20, 10));
    destinations[1].stride = 4;
    destinations[1].bandOrder = {2, 1, 0};
    for (const BufferShape& s : shapes)
        for (const BufferShape& d : destinations) {
            Chain chain;
            {
                // The watermark buffer is destroyed at the end of this block, before Decode, so
                // the stamp can only come from the copy SetWatermark made.
                TestBuffer wm(s);
                wm.fill(mark);
                ASSERT_EQ(S_OK, chain.watermarker->SetWatermark(wm.get()));
            }
            TestBuffer b(d);
            ASSERT_EQ(S_OK, chain.watermarker->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
            EXPECT_EQ(0, b.mismatches([&](uint32_t band, uint32_t x, uint32_t y) {
                // A 7 x 5 mark on a 20 x 10 scene starts at column 13, row 5, whatever the layout
                // on either side.
                if (x >= 13 && y >= 5)
                    return mark(band, x - 13, y - 5);
                return patternSample(0, band, x, y, 1);
            })) << "order " << s.order << " stride " << s.stride << " align " << s.alignment << " onto stride "
                << d.stride;
            // The stamp must write only mapped sample bytes. Padding such as the fourth byte of
            // each BGRX pixel must stay as it was.
            EXPECT_TRUE(b.paddingUntouched());
        }
}

TEST_F(Watermarker, FractionalScenesAreStampedInsideTheBuffer)
{
    // floor(v + 0.5): an 8.4 x 4.6 watermark is 8 x 5, on a 20.5 x 10.3
    // scene (21 x 10) it starts at column 13, row 5.
    Chain chain;
    TestBuffer wm(shapeOf(8.4, 4.6));
    wm.fill(mark);
    ASSERT_EQ(S_OK, chain.watermarker->SetWatermark(wm.get()));
    TestBuffer b(shapeOf(20.5, 10.3));
    ASSERT_EQ(S_OK, chain.watermarker->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_EQ(0, b.mismatches([&](uint32_t band, uint32_t x, uint32_t y) {
        // The 8 x 5 stamp covers columns 13 to 20 and rows 5 to 9, so it ends exactly on the
        // rounded scene's last column and row.
        if (x >= 13 && y >= 5)
            return mark(band, x - 13, y - 5);
        return patternSample(0, band, x, y, 1);
    }));
}

TEST_F(Watermarker, WithoutAWatermarkOrAtQualityZeroNothingIsStamped)
{
    Chain chain;
    TestBuffer b(shapeOf(16, 8));
    // With no watermark kept, Decode succeeds and the buffer holds only the pattern.
    ASSERT_EQ(S_OK, chain.watermarker->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_EQ(0, b.mismatches([](uint32_t band, uint32_t x, uint32_t y) { return patternSample(0, band, x, y, 1); }));

    TestBuffer wm(shapeOf(4, 4));
    ASSERT_EQ(S_OK, chain.watermarker->SetWatermark(wm.get()));
    TestBuffer checked(shapeOf(16, 8));
    // After the quality-0 decode the buffer must compare equal to its earlier snapshot, so no
    // watermark sample is written.
    const auto before = checked.snapshot();
    ASSERT_EQ(S_OK, chain.watermarker->Decode(checked.get(), 0, nullptr));
    EXPECT_EQ(before, checked.snapshot());

    // A decoder failure comes back as Decode's own result rather than being replaced by the
    // stamp's.
    chain.decoder->decodeResult = makeHResult(0x80040499u);
    EXPECT_EQ(makeHResult(0x80040499u), chain.watermarker->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
}

TEST_F(Watermarker, ModesAndDirectStamps)
{
    // ApplyWatermark needs no contained decoder: this watermarker is made without a chain and is
    // never initialised.
    auto watermarker = testing::make<HCvWatermarkerImp>();
    EXPECT_EQ(E_INVALIDARG, watermarker->SetWatermarkMode(1));
    EXPECT_EQ(S_OK, watermarker->SetWatermarkMode(0));
    TestBuffer wm(shapeOf(2, 2));
    wm.fill(mark);
    TestBuffer b(shapeOf(5, 5));
    const auto before = b.snapshot();
    // The same mode 1 that SetWatermarkMode refuses with E_INVALIDARG is refused here with E_FAIL.
    EXPECT_EQ(E_FAIL, watermarker->ApplyWatermark(b.get(), wm.get(), 1));
    EXPECT_EQ(S_OK, watermarker->ApplyWatermark(b.get(), nullptr, 0));
    HCvDecodeBuffer empty = wm.buf;
    empty.pBits = nullptr;
    // A watermark without pixel memory, like a null one, is a successful no-op. The snapshot check
    // below confirms that nothing was written.
    EXPECT_EQ(S_OK, watermarker->ApplyWatermark(b.get(), &empty, 0));
    EXPECT_EQ(before, b.snapshot());
    EXPECT_EQ(E_INVALIDARG, watermarker->ApplyWatermark(nullptr, wm.get(), 0));
    HCvDecodeBuffer noMemory = b.buf;
    noMemory.pBits = nullptr;
    EXPECT_EQ(E_INVALIDARG, watermarker->ApplyWatermark(&noMemory, wm.get(), 0));
    HCvDecodeBuffer shortRows = wm.buf;
    // Two 3-byte pixels need 6 bytes per row, so 3 row bytes cannot be addressed.
    shortRows.layout.rowBytes = 3;
    EXPECT_EQ(E_INVALIDARG, watermarker->ApplyWatermark(b.get(), &shortRows, 0));
    EXPECT_EQ(before, b.snapshot());
    ASSERT_EQ(S_OK, watermarker->ApplyWatermark(b.get(), wm.get(), 0));
    // A 2 x 2 mark on a 5 x 5 buffer starts at column 3, row 3, so pixel (4, 4) takes watermark
    // pixel (1, 1), which is 108 in band 2.
    EXPECT_EQ(mark(2, 1, 1), b.get(2, 4, 4));
}

TEST_F(Watermarker, SetWatermarkRefusesBuffersItCannotCopy)
{
    // A width of 0.4 rounds to floor(0.9) = 0 columns. Two row bytes cannot hold six 3-byte
    // pixels, and map entry 7 points past a pixel's three samples.
    struct Case {
        const char* what;
        void (*spoil)(HCvDecodeBuffer&);
    } cases[] = {
        {"no pixel memory", [](HCvDecodeBuffer& b) { b.pBits = nullptr; }},
        {"unknown data type", [](HCvDecodeBuffer& b) { b.layout.sampleType = 4; }},
        {"no samples", [](HCvDecodeBuffer& b) { b.layout.samplesPerPixel = 0; }},
        {"257 samples", [](HCvDecodeBuffer& b) { b.layout.samplesPerPixel = 257; }},
        {"empty scene", [](HCvDecodeBuffer& b) { b.scene.width = 0.4; }},
        {"negative scene", [](HCvDecodeBuffer& b) { b.scene.height = -3; }},
        {"short rows", [](HCvDecodeBuffer& b) { b.layout.rowBytes = 2; }},
        {"map outside the pixel", [](HCvDecodeBuffer& b) { b.layout.sampleMap[1] = 7; }},
    };
    Chain chain;
    TestBuffer kept(shapeOf(3, 2));
    kept.fill(mark);
    ASSERT_EQ(S_OK, chain.watermarker->SetWatermark(kept.get()));
    // Every refused call must keep the 3 x 2 watermark set above.
    for (const Case& c : cases) {
        TestBuffer wm(shapeOf(6, 4));
        HCvDecodeBuffer spoilt = wm.buf;
        c.spoil(spoilt);
        EXPECT_EQ(E_INVALIDARG, chain.watermarker->SetWatermark(&spoilt)) << c.what;
    }
    EXPECT_EQ(E_FAIL, chain.watermarker->SetWatermark(nullptr));
    // The earlier watermark stays.
    TestBuffer b(shapeOf(8, 8));
    ASSERT_EQ(S_OK, chain.watermarker->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    // A 3 x 2 mark on an 8 x 8 buffer starts at column 5, row 6, so (7, 7) holds watermark pixel
    // (2, 1), which is mark(0, 2, 1) = 11.
    EXPECT_EQ(mark(0, 2, 1), b.get(0, 7, 7));
}

} // namespace
} // namespace Halcyra
