/*
 * Exercises band buffers, row masks and the run list builder through their public calls. Band
 * buffers keep one plane per band and a window into those planes. Windows made from a buffer or
 * from another window share the owner's planes, with rows stepping by the planes' total width. The
 * typed tests run once per sample type and read every plane sample back, so each test checks both
 * what an operation wrote and what it left alone. Small helpers build run lists, fill whole planes
 * and read one sample as an integer.
 */
#include "hci_bandbuffer.h"
#include "hci_testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// Every sample size: 1, 2, 4 and 8 bytes, signed and unsigned, float.
const HCISampleDataType kAllTypes[] = {HCI_SAMPLE_UINT8,  HCI_SAMPLE_INT8,  HCI_SAMPLE_UINT16,  HCI_SAMPLE_INT16,
                                       HCI_SAMPLE_UINT32, HCI_SAMPLE_INT32, HCI_SAMPLE_FLOAT32, HCI_SAMPLE_FLOAT64};

// Builds a run list as one array: the run count, then each run's start and end. For example, {{2,
// 4}, {7, 8}} gives 2, 2, 4, 7, 8, and an empty list gives just 0.
HCIRunList runs(std::initializer_list<std::pair<int32_t, int32_t>> pairs)
{
    // One slot for the count plus two per run.
    HCIRunList list(new int32_t[1 + 2 * pairs.size()]);
    list[0] = int32_t(pairs.size());
    int32_t* at = list.get() + 1;
    for (const auto& p : pairs) {
        *at++ = p.first;
        *at++ = p.second;
    }
    return list;
}

// A mask of rows rows, each holding the same runs.
void maskAllRows(HCIRowMask& mask, uint32_t rows, std::initializer_list<std::pair<int32_t, int32_t>> pairs)
{
    // On failure this assert returns from the helper only; the calling test goes on with a mask
    // that was not set up.
    ASSERT_EQ(mask.init(rows), 0);
    for (uint32_t r = 0; r < rows; ++r)
        mask.setRow(r, runs(pairs));
}

// Fills every sample of every band's whole plane with a position code.
void fillPlanes(HCIBandBuffer& buffer)
{
    // Covers the whole plane, not just the window, so tests can tell window writes from the
    // untouched border.
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
        const uint32_t size = buffer.getBytesPerSample(b);
        for (uint32_t y = 0; y < buffer.getTotalHeight(); ++y)
            for (uint32_t x = 0; x < buffer.getTotalWidth(); ++x) {
                // Only the first size bytes of the value are stored, so the code is cut to the
                // sample's width.
                const uint64_t v = rampValue(b, x, y, 1.0);
                std::memcpy(buffer.getPlane(b) + size * (size_t(y) * buffer.getTotalWidth() + x), &v, size);
            }
    }
}

// Addresses the plane from its origin, ignoring any window, and zero-fills the bytes past the
// sample's size.
uint64_t planeSample(const HCIBandBuffer& buffer, uint32_t x, uint32_t y, uint16_t band)
{
    uint64_t v = 0;
    const uint32_t size = buffer.getBytesPerSample(band);
    std::memcpy(&v, buffer.getPlane(band) + size * (size_t(y) * buffer.getTotalWidth() + x), size);
    return v;
}

// Parameterized by sample type so each test below runs once for every type in kAllTypes.
class BandBufferTypes : public ::testing::TestWithParam<HCISampleDataType> {};

TEST_P(BandBufferTypes, OwnedPlanesStartZeroAndWindowsAddressTheSharedPlanes)
{
    const HCIPixel pixel = makePixel(GetParam(), 3);
    HCIBandBuffer buffer(pixel, 9, 7);
    const uint32_t size = HCITypes::getNumBytes(GetParam());
    for (uint16_t b = 0; b < 3; ++b)
        for (size_t i = 0; i < size_t(9) * 7 * size; ++i)
            ASSERT_EQ(buffer.getPlane(b)[i], 0);

    // The arguments are x, y, width and height, so the window's first sample is 3 * 9 + 2 = 29
    // samples into each plane.
    HCIBandBuffer window(buffer, 2, 3, 4, 2);
    EXPECT_EQ(window.getWindowX(), 2u);
    EXPECT_EQ(window.getWindowY(), 3u);
    EXPECT_EQ(window.getTotalWidth(), 9u);
    for (uint16_t b = 0; b < 3; ++b) {
        EXPECT_EQ(window.getBandData(b), buffer.getPlane(b) + size * (3 * 9 + 2));
        EXPECT_EQ(window.getSampleOffset(0, 0, b), window.getBandData(b));
        // Rows step by the planes' width, not the window's.
        EXPECT_EQ(window.getSampleOffset(0, 1, b), window.getBandData(b) + size * 9);
    }
    // A window into a window is anchored at the inner window's corner.
    HCIBandBuffer inner(window, 1, 1, 2, 1);
    // The inner offset (1, 1) adds to the window's (2, 3), so the inner window starts at plane
    // sample (3, 4).
    EXPECT_EQ(inner.getBandData(0), buffer.getSampleOffset(3, 4, 0));

    // Writing through the window lands in the owner's planes; destroying the
    // window leaves them.
    {
        HCIBandBuffer w(buffer, 1, 1, 2, 2);
        HCIRowMask mask;
        // Runs include both ends: (0, 1) covers window columns 0 and 1, which are plane columns 1
        // and 2 of a 2 by 2 block.
        maskAllRows(mask, 2, {{0, 1}});
        HCIPixel value = pixel;
        value.setAllValues(3);
        ASSERT_EQ(w.fill(mask, value), 0);
    }
    for (uint16_t b = 0; b < 3; ++b)
        for (uint32_t y = 0; y < 7; ++y)
            for (uint32_t x = 0; x < 9; ++x) {
                const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
                // The bytes are decoded as the parameter type, so the comparison with 3.0 holds
                // for integer and float samples alike.
                HCISample s(HCI_COLOR_OTHER, GetParam());
                std::memcpy(s.getValueBytes(), buffer.getSampleOffset(x, y, b), size);
                EXPECT_EQ(s.getValueAsDouble(), inside ? 3.0 : 0.0) << x << "," << y;
            }
}

TEST_P(BandBufferTypes, CopyBandCopiesTheOverlapOfTheWindows)
{
    const HCIPixel pixel = makePixel(GetParam(), 2);
    // The arguments are total width and height, then window x, y, width and height: a 100 by 10
    // window at the origin.
    HCIBandBuffer src(pixel, 100, 30, 0, 0, 100, 10);
    HCIBandBuffer dst(pixel, 80, 25, 5, 2, 60, 20);
    fillPlanes(src);
    // Copies the source's band 1 into destination band 0. Destination window sample (i, j) sits at
    // plane (5 + i, 2 + j) and receives source plane (i, j). The copy covers the 60 columns of the
    // narrower window and the 10 rows of the shorter one.
    ASSERT_EQ(dst.copyBand(0, src, 1), 0);
    size_t copied = 0;
    for (uint32_t y = 0; y < 25; ++y)
        for (uint32_t x = 0; x < 80; ++x) {
            const bool inOverlap = x >= 5 && x < 65 && y >= 2 && y < 12;
            const uint64_t expected = inOverlap ? planeSample(src, x - 5, y - 2, 1) : 0;
            ASSERT_EQ(planeSample(dst, x, y, 0), expected) << x << "," << y;
            copied += inOverlap;
        }
    EXPECT_EQ(copied, 600u); // 60 x 10 samples
    // The band that was not a copy target stays zero.
    for (uint32_t y = 0; y < 25; ++y)
        for (uint32_t x = 0; x < 80; ++x)
            ASSERT_EQ(planeSample(dst, x, y, 1), 0u);
}

TEST_P(BandBufferTypes, MaskedCopyAndFillActOnClippedRunsOnly)
{
    const HCIPixel pixel = makePixel(GetParam(), 1);
    HCIBandBuffer src(pixel, 8, 4);
    fillPlanes(src);
    // Window 8 wide: (-5, 3) acts on 0..3, (6, 20) on 6..7, (9, 12) on nothing.
    HCIRowMask mask;
    // The mask has three rows while the buffers have four, and some runs reach past the window's
    // columns on either side.
    ASSERT_EQ(mask.init(3), 0);
    mask.setRow(0, runs({{-5, 3}, {6, 20}}));
    mask.setRow(1, runs({{9, 12}}));
    // Row 2 empty; row 3 lies beyond the mask.
    HCIBandBuffer dst(pixel, 8, 4);
    ASSERT_EQ(dst.copyBand(0, src, 0, mask), 0);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            // Only row 0 is touched; row 1's run lies wholly past the window, row 2 has no runs
            // and row 3 has no mask row.
            const bool copied = y == 0 && (x <= 3 || x >= 6);
            EXPECT_EQ(planeSample(dst, x, y, 0), copied ? planeSample(src, x, y, 0) : 0u) << x << "," << y;
        }

    HCIBandBuffer filled(pixel, 8, 4);
    HCIPixel value = pixel;
    value.setAllValues(7);
    ASSERT_EQ(filled.fill(mask, value), 0);
    uint64_t seven = 0;
    // The expected value is the pixel's own bytes, so it matches however 7 is encoded in the
    // sample type.
    std::memcpy(&seven, value.getSampleValueBytes(0), HCITypes::getNumBytes(GetParam()));
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            const bool set = y == 0 && (x <= 3 || x >= 6);
            EXPECT_EQ(planeSample(filled, x, y, 0), set ? seven : 0u) << x << "," << y;
        }
}

TEST_P(BandBufferTypes, FillOfAnOddWindowStaysInsideItsRuns)
{
    // Odd offsets and lengths: a fill must not assume any alignment, nor
    // write a sample beyond the run.
    const HCIPixel pixel = makePixel(GetParam(), 2);
    HCIBandBuffer buffer(pixel, 13, 5);
    // An 11 by 3 window at (1, 1) leaves a one-sample border on every side of the 13 by 5 planes
    // to catch overruns.
    HCIBandBuffer window(buffer, 1, 1, 11, 3);
    HCIRowMask mask;
    ASSERT_EQ(mask.init(3), 0);
    // Run (0, 0) covers one sample; row 1 has no runs. Row 2's run ends at window column 10, the
    // window's last column.
    mask.setRow(0, runs({{0, 0}, {2, 6}}));
    mask.setRow(2, runs({{3, 10}}));
    HCIPixel value = pixel;
    for (uint16_t b = 0; b < 2; ++b) {
        // Each byte of the value differs, and the two bands differ, so a sample written at the
        // wrong width, offset or band would show.
        const uint64_t v = 0x8877665544332211ull + b;
        value.setSampleValueBytes(b, &v);
    }
    ASSERT_EQ(window.fill(mask, value), 0);
    const uint32_t size = HCITypes::getNumBytes(GetParam());
    for (uint16_t b = 0; b < 2; ++b)
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 13; ++x) {
                const int wx = int(x) - 1;
                const int wy = int(y) - 1;
                // Converts plane coordinates to window coordinates before checking them against
                // the runs.
                const bool set = (wy == 0 && (wx == 0 || (wx >= 2 && wx <= 6))) || (wy == 2 && wx >= 3 && wx <= 10);
                EXPECT_EQ(planeSample(buffer, x, y, b), set ? lowBytes(0x8877665544332211ull + b, size) : 0u)
                    << b << ":" << x << "," << y;
            }
}

TEST_P(BandBufferTypes, ImportExportRoundTripInEveryInterleaving)
{
    const HCIPixel pixel = makePixel(GetParam(), 3);
    const uint32_t size = HCITypes::getNumBytes(GetParam());
    const uint32_t w = 5;
    const uint32_t h = 3;
    // Three bands of w by h samples in band-sequential order; the byte pattern i * 7 + 1 makes
    // neighbouring bytes differ.
    std::vector<uint8_t> bsq(size_t(3) * w * h * size);
    for (size_t i = 0; i < bsq.size(); ++i)
        bsq[i] = uint8_t(i * 7 + 1);
    HCIBandBuffer owner(pixel, 9, 6);
    // The window at (2, 1) in a 9 by 6 owner, so import and export must use the planes' row
    // stride.
    HCIBandBuffer buffer(owner, 2, 1, w, h);
    ASSERT_EQ(buffer.importDataBSQ(bsq.data()), 0);
    // Band-sequential export reproduces the input.
    std::vector<uint8_t> out(bsq.size(), 0xEE);
    // The strides are per pixel, per row and per band, in bytes. Band-sequential is one sample,
    // one row of w samples and one w by h plane.
    ASSERT_EQ(buffer.exportData(out.data(), size, ptrdiff_t(w) * size, ptrdiff_t(w) * h * size), 0);
    EXPECT_EQ(out, bsq);
    // Band-interleaved by pixel: sample (x, y, b) at ((y * w + x) * 3 + b).
    std::vector<uint8_t> bip(bsq.size(), 0xEE);
    // Pixel-interleaved: each pixel holds three samples, each row 3 * w samples, and each band is
    // one sample further on.
    ASSERT_EQ(buffer.exportData(bip.data(), 3 * size, ptrdiff_t(3) * w * size, size), 0);
    // Band-interleaved by line: band stride one row, row stride three rows.
    std::vector<uint8_t> bil(bsq.size(), 0xEE);
    // Line-interleaved: consecutive samples, and each row holds all three bands' lines of w
    // samples.
    ASSERT_EQ(buffer.exportData(bil.data(), size, ptrdiff_t(3) * w * size, ptrdiff_t(w) * size), 0);
    for (uint32_t b = 0; b < 3; ++b)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* in = &bsq[((size_t(b) * h + y) * w + x) * size];
                EXPECT_EQ(0, std::memcmp(&bip[((size_t(y) * w + x) * 3 + b) * size], in, size));
                EXPECT_EQ(0, std::memcmp(&bil[((size_t(y) * 3 + b) * w + x) * size], in, size));
            }
    // Nothing outside the window was touched.
    for (uint16_t b = 0; b < 3; ++b)
        for (uint32_t y = 0; y < 6; ++y)
            for (uint32_t x = 0; x < 9; ++x) {
                // Checks only samples outside the window, which import must leave at zero.
                if (x < 2 || x >= 2 + w || y < 1 || y >= 1 + h) {
                    ASSERT_EQ(planeSample(owner, x, y, b), 0u);
                }
            }
}

TEST_P(BandBufferTypes, ByteSwapReversesEachSampleOfTheWindow)
{
    const HCIPixel pixel = makePixel(GetParam(), 1);
    const uint32_t size = HCITypes::getNumBytes(GetParam());
    HCIBandBuffer owner(pixel, 6, 4);
    fillPlanes(owner);
    HCIBandBuffer window(owner, 1, 1, 3, 2);
    // Swaps only the 3 by 2 window at (1, 1); the rest of the plane keeps its ramp values.
    window.byteSwap();
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x) {
            // The original value is rebuilt from the ramp rather than read back, since the plane
            // now holds swapped bytes.
            uint64_t original = lowBytes(rampValue(0, x, y, 1.0), size);
            uint64_t expected = original;
            if (x >= 1 && x <= 3 && y >= 1 && y <= 2) {
                uint8_t bytes[8];
                std::memcpy(bytes, &original, 8);
                // For one-byte samples this reverses nothing, so the whole plane must be
                // unchanged.
                std::reverse(bytes, bytes + size);
                std::memcpy(&expected, bytes, 8);
                expected = lowBytes(expected, size);
            }
            EXPECT_EQ(planeSample(owner, x, y, 0), expected);
        }
}

// Runs every typed test for each of the eight sample types in kAllTypes.
INSTANTIATE_TEST_SUITE_P(AllSampleSizes, BandBufferTypes, ::testing::ValuesIn(kAllTypes));

TEST(BandBuffer, WindowsThatDoNotFitAreRefused)
{
    const HCIPixel pixel = makePixel(HCI_SAMPLE_UINT16, 2);
    // A 6 by 4 window at (2, 2); sub-window offsets are relative to this window and must fit
    // within its 6 by 4.
    HCIBandBuffer buffer(pixel, 10, 8, 2, 2, 6, 4);
    // Inside the window: fine, including the full window and empty ones.
    EXPECT_NO_THROW(HCIBandBuffer(buffer, 0, 0, 6, 4));
    // An empty window at the far corner (6, 4) is still accepted.
    EXPECT_NO_THROW(HCIBandBuffer(buffer, 6, 4, 0, 0));
    struct Case {
        uint32_t x, y, w, h;
    };
    // Each case fails by one: shifted down or right, one too wide or too tall, or x past the edge
    // with zero width. The last two use an offset near the 32-bit limit, where x + w wraps around.
    const Case bad[] = {{1, 0, 6, 4}, {0, 1, 6, 4}, {0, 0, 7, 1}, {0, 0, 1, 5}, {7, 0, 0, 1},
                        {0xFFFFFFFFu, 0, 2, 1}, {0, 0xFFFFFFFFu, 1, 2}};
    for (const Case& c : bad) {
        try {
            HCIBandBuffer window(buffer, c.x, c.y, c.w, c.h);
            ADD_FAILURE() << "window " << c.x << "," << c.y << " " << c.w << "x" << c.h << " was made";
        } catch (const HCUtilException& e) {
            EXPECT_EQ(e.code(), HCI_BAD_WINDOW);
        }
    }
    // An explicit window outside its planes.
    try {
        // Window x 5 plus width 6 reaches 11, past the 10 columns of the planes.
        HCIBandBuffer outside(pixel, 10, 8, 5, 0, 6, 8);
        ADD_FAILURE() << "window outside the planes was made";
    } catch (const HCUtilException& e) {
        EXPECT_EQ(e.code(), HCI_BAD_WINDOW);
    }
    // Planes too large to address fail as out of memory, not by wrapping.
    try {
        // The plane size 2^32 - 1 squared times 8 bytes must be reported as out of memory rather
        // than wrap to a small size.
        HCIBandBuffer huge(makePixel(HCI_SAMPLE_FLOAT64, 1), 0xFFFFFFFFu, 0xFFFFFFFFu);
        ADD_FAILURE() << "huge buffer was made";
    } catch (const HCUtilException& e) {
        EXPECT_EQ(e.code(), HC_OUT_OF_MEMORY);
    }
}

TEST(BandBuffer, CallerPlanesAreUsedAndNotFreed)
{
    const HCIPixel pixel = makePixel(HCI_SAMPLE_UINT8, 2);
    // Each plane holds 4 by 3 one-byte samples, filled with 1 and 2 so they can be told apart.
    std::vector<uint8_t> p0(12, 1), p1(12, 2);
    uint8_t* planes[] = {p0.data(), p1.data()};
    {
        HCIBandBuffer buffer(pixel, 4, 3, planes);
        EXPECT_EQ(buffer.getPlane(0), p0.data());
        EXPECT_EQ(buffer.getBandData(1), p1.data());
    }
    // The caller's planes keep their contents after the buffer is destroyed.
    EXPECT_EQ(p0[11], 1);
    uint8_t* missing[] = {p0.data(), nullptr};
    // A null plane in the caller's array is refused by throwing.
    EXPECT_THROW(HCIBandBuffer(pixel, 4, 3, missing), HCUtilException);
}

TEST(BandBuffer, CopyBandRefusesOtherSampleSizesAndBands)
{
    HCIBandBuffer bytes(makePixel(HCI_SAMPLE_UINT8, 1), 4, 4);
    HCIBandBuffer words(makePixel(HCI_SAMPLE_UINT16, 1), 4, 4);
    HCIBandBuffer signedWords(makePixel(HCI_SAMPLE_INT16, 1), 4, 4);
    fillPlanes(words);
    // Sample sizes differ, so both directions are refused; the check below shows the destination
    // was left untouched.
    EXPECT_EQ(bytes.copyBand(0, words, 0), HCI_PIXEL_DATA_TYPE_MISMATCH);
    EXPECT_EQ(words.copyBand(0, bytes, 0), HCI_PIXEL_DATA_TYPE_MISMATCH);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            ASSERT_EQ(planeSample(bytes, x, y, 0), 0u);
    // Same size, other signedness: bytes are copied as they are.
    EXPECT_EQ(signedWords.copyBand(0, words, 0), 0);
    EXPECT_EQ(planeSample(signedWords, 3, 3, 0), planeSample(words, 3, 3, 0));
    // Both buffers have one band, so band index 1 is out of range on either side.
    EXPECT_EQ(words.copyBand(1, words, 0), HCI_BAD_ARGUMENT);
    EXPECT_EQ(words.copyBand(0, words, 1), HCI_BAD_ARGUMENT);
}

TEST(BandBuffer, FillChecksThePixelIgnoringAlpha)
{
    const HCIPixel rgba(HCI_CS_RGB | HCI_CS_ALPHA, 4, HCI_SAMPLE_UINT8);
    HCIBandBuffer buffer(rgba, 4, 2);
    HCIRowMask mask;
    maskAllRows(mask, 2, {{0, 3}});

    HCIPixel grey = makePixel(HCI_SAMPLE_UINT8, 1, HCI_CS_GREY);
    grey.setAllValues(9);
    // These calls differ from the buffer in a band count of 1, a colour space or a sample size.
    // The grey pixel also differs in colour space yet gets the band count error, so band count is
    // checked first.
    EXPECT_EQ(buffer.fill(mask, grey), HCI_PIXEL_BAND_COUNT_MISMATCH);
    HCIPixel yiq(HCI_CS_YIQ, 3, HCI_SAMPLE_UINT8);
    yiq.setAllValues(9);
    EXPECT_EQ(buffer.fill(mask, yiq), HCI_PIXEL_COLOR_SPACE_MISMATCH);
    HCIPixel rgb16(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16);
    EXPECT_EQ(buffer.fill(mask, rgb16), HCI_PIXEL_DATA_TYPE_MISMATCH);
    for (uint16_t b = 0; b < 4; ++b)
        EXPECT_EQ(planeSample(buffer, 0, 0, b), 0u);

    // RGB without alpha fills the colour bands and leaves the alpha band.
    HCIPixel rgb(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8);
    rgb.setAllValues(200);
    // Three colour bands against four buffer bands are accepted because the buffer's fourth is
    // alpha.
    ASSERT_EQ(buffer.fill(mask, rgb), 0);
    EXPECT_EQ(planeSample(buffer, 3, 1, 2), 200u);
    EXPECT_EQ(planeSample(buffer, 3, 1, 3), 0u);
}

TEST(BandBuffer, FillBandSkipsBandsThePixelLacks)
{
    HCIBandBuffer buffer(makePixel(HCI_SAMPLE_UINT16, 3), 3, 1);
    HCIRowMask mask;
    maskAllRows(mask, 1, {{0, 2}});
    HCIPixel one = makePixel(HCI_SAMPLE_UINT16, 1);
    one.setAllValues(5);
    // The one-band pixel has no value for band 2, so this call succeeds without writing.
    EXPECT_EQ(buffer.fillBand(mask, one, 2), 0);
    EXPECT_EQ(planeSample(buffer, 0, 0, 2), 0u);
    EXPECT_EQ(buffer.fillBand(mask, one, 0), 0);
    EXPECT_EQ(planeSample(buffer, 2, 0, 0), 5u);
}

TEST(BandBuffer, ByteSwapOfKnownValues)
{
    // A single 16-bit sample whose two bytes differ, so swapping is visible.
    HCIBandBuffer words(makePixel(HCI_SAMPLE_UINT16, 1), 1, 1);
    const uint16_t v = 0x1234;
    std::memcpy(words.getBandData(0), &v, 2);
    words.byteSwap();
    EXPECT_EQ(planeSample(words, 0, 0, 0), 0x3412u);
    HCIBandBuffer bytes(makePixel(HCI_SAMPLE_UINT8, 1), 1, 1);
    bytes.getBandData(0)[0] = 0x12;
    bytes.byteSwap();
    EXPECT_EQ(bytes.getBandData(0)[0], 0x12);
}

// ---------------------------------------------------------------- row masks

std::vector<std::pair<int32_t, int32_t>> pairsOf(const int32_t* list)
{
    // Pairs up each run's start and end from a run list for easy comparison.
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t i = 0; i < hciRunCount(list); ++i)
        out.emplace_back(list[1 + 2 * i], list[2 + 2 * i]);
    return out;
}

TEST(RowMask, IntersectionOfMasksWithDifferentRowCounts)
{
    HCIRowMask a;
    HCIRowMask b;
    // The masks have different row counts; the result takes the larger, 5, with empty rows where a
    // has none.
    ASSERT_EQ(a.init(3), 0);
    ASSERT_EQ(b.init(5), 0);
    a.setRow(0, runs({{0, 9}}));
    b.setRow(0, runs({{5, 20}}));
    a.setRow(1, runs({{0, 4}}));
    b.setRow(1, runs({{5, 9}}));
    // Row 2 traced: (0, 3) and (2, 7) give (2, 3); (6, 10) meets (2, 7) and (9, 13) for (6, 7) and
    // (9, 10); (12, 30) meets (9, 13) and (29, 40) for (12, 13) and (29, 30).
    a.setRow(2, runs({{0, 3}, {6, 10}, {12, 30}}));
    b.setRow(2, runs({{2, 7}, {9, 13}, {29, 40}}));
    b.setRow(3, runs({{0, 100}}));
    b.setRow(4, runs({{0, 100}}));
    HCIRowMask result;
    ASSERT_EQ(result.intersectOf(a, b), 0);
    EXPECT_EQ(result.getNumRows(), 5u);
    EXPECT_EQ(pairsOf(result.getRow(0)), (std::vector<std::pair<int32_t, int32_t>>{{5, 9}}));
    // Runs include both ends, yet (0, 4) and (5, 9) still share no column.
    EXPECT_EQ(result.getRow(1), nullptr); // runs (0, 4) and (5, 9) do not meet
    EXPECT_EQ(pairsOf(result.getRow(2)),
              (std::vector<std::pair<int32_t, int32_t>>{{2, 3}, {6, 7}, {9, 10}, {12, 13}, {29, 30}}));
    EXPECT_EQ(result.getRow(3), nullptr);
    EXPECT_EQ(result.getRow(4), nullptr);

    // A mask may be intersected into itself.
    ASSERT_EQ(a.intersectOf(a, b), 0);
    EXPECT_EQ(pairsOf(a.getRow(0)), (std::vector<std::pair<int32_t, int32_t>>{{5, 9}}));
}

TEST(RowMask, InitCopyAndRows)
{
    HCIRowMask mask;
    // A failed init reports out of memory and leaves the mask with no rows.
    EXPECT_EQ(mask.init(1u << 30), HC_OUT_OF_MEMORY);
    EXPECT_EQ(mask.getNumRows(), 0u);
    ASSERT_EQ(mask.init(3), 0);
    mask.setRow(1, runs({{2, 4}, {7, 8}}));
    mask.setRow(2, runs({}));
    EXPECT_EQ(mask.getRow(2), nullptr); // an empty list leaves the row empty
    // Row 99 lies past the three rows, so this call has no effect.
    mask.setRow(99, runs({{0, 1}}));    // out of range: ignored
    HCIRowMask copy;
    ASSERT_EQ(copy.copyFrom(mask), 0);
    EXPECT_EQ(copy.getNumRows(), 3u);
    EXPECT_EQ(copy.getRow(0), nullptr);
    // The copy has its own run lists with the same contents.
    EXPECT_NE(copy.getRow(1), mask.getRow(1));
    EXPECT_EQ(pairsOf(copy.getRow(1)), pairsOf(mask.getRow(1)));

    const int32_t* list = mask.getRow(1);
    // findRun returns the first run that does not end before x, or the end of the list. In 2, 2,
    // 4, 7, 8: x 0 gives (2, 4), x 5 skips (2, 4) for (7, 8), and x 9 is past every run.
    EXPECT_EQ(HCIRowMask::findRun(list, 0), list + 1);
    EXPECT_EQ(HCIRowMask::findRun(list, 5), list + 3);
    EXPECT_EQ(HCIRowMask::findRun(list, 9), list + 5); // the end of the list
}

TEST(RunListBuilder, GrowsByWholeBlocksAndBuildsLists)
{
    HCIRunListBuilder builder;
    // Capacity counts runs, starting at 256; an empty builder yields a null list.
    EXPECT_EQ(builder.getCapacity(), 256u);
    EXPECT_EQ(builder.toRunList(), nullptr);
    for (int32_t i = 0; i < 256; ++i)
        builder.append(2 * i, 2 * i);
    EXPECT_EQ(builder.getCapacity(), 256u);
    builder.append(1000, 1001);
    // The 257th run grows capacity by a whole block of 256.
    EXPECT_EQ(builder.getCapacity(), 512u);
    EXPECT_EQ(builder.getCount(), 257);
    HCIRunList list = builder.toRunList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], 257);
    EXPECT_EQ(list[1 + 2 * 256], 1000);
    // The first run appended was (0, 0), so its end is 0.
    EXPECT_EQ(list[2], 0);
    // Clearing resets the count but keeps the grown capacity.
    builder.clear();
    EXPECT_EQ(builder.getCount(), 0);
    EXPECT_EQ(builder.getCapacity(), 512u);
}

} // namespace
