/*
 * Tests how one-row band buffers are merged and composited: buildMergeMask picks the columns that
 * take the source, merge applies that choice, and composite blends the source over the destination
 * by alpha. The global operator new and operator delete are replaced by malloc and free versions
 * whose thread-local countdown can make an allocation throw, so out-of-memory paths can be reached
 * on demand. The helpers row, pixelAt and selected build the buffers from plain numbers and read
 * back samples and selected columns. Each test that sets the countdown puts it back to -1 right
 * after the call under test.
 */
#include "hci_bandbuffer.h"
#include "hci_filter_testing.h"
#include "hci_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>

using namespace Halcyra;
using namespace Halcyra::testing;

// Allocation failures on demand: operator new throws once the countdown
// reaches 0 (a negative countdown never fails).
static thread_local long g_allocationsLeft = -1;

// The countdown is checked before it is decremented, so with a countdown of 2 the first two
// allocations succeed and the third throws. A zero size is passed to malloc as 1, so a null result
// always means failure.
void* operator new(size_t size)
{
    if (g_allocationsLeft == 0)
        throw std::bad_alloc();
    if (g_allocationsLeft > 0)
        --g_allocationsLeft;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The array form goes through the scalar form so that one countdown covers both.
void* operator new[](size_t size) { return operator new(size); }
// Turns an injected or real failure into nullptr, so code that allocates with new(std::nothrow)
// sees the same failures as a null result rather than as an exception.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Every allocation comes from malloc, so every delete form, sized ones included, must release with
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// Straight alpha, premultiplied alpha and grey with alpha, used as source and destination colour
// spaces below.
constexpr HCIColorSpaceCode RGBA = HCI_CS_RGB | HCI_CS_ALPHA;
constexpr HCIColorSpaceCode RGBA_PRE = HCI_CS_RGB | HCI_CS_PREMULTIPLIED_ALPHA;
constexpr HCIColorSpaceCode GREYA = HCI_CS_GREY | HCI_CS_ALPHA;

// A one-row buffer whose pixels hold the given values, band by band.
std::unique_ptr<HCIBandBuffer> row(HCIColorSpaceCode cs, HCISampleDataType type,
                                   std::vector<std::vector<double>> pixels)
{
    // The band count comes from the first pixel, so pixels must not be empty and every pixel needs
    // that many values.
    const uint16_t bands = uint16_t(pixels.front().size());
    // The width is the number of pixels and the height is 1, so x indexes the pixels in order.
    auto buffer = std::make_unique<HCIBandBuffer>(HCIPixel(cs, bands, type), uint32_t(pixels.size()), 1);
    for (uint32_t x = 0; x < pixels.size(); ++x)
        for (uint16_t b = 0; b < bands; ++b)
            setValueAt(*buffer, x, 0, b, pixels[x][b]);
    return buffer;
}

std::vector<double> pixelAt(const HCIBandBuffer& buffer, uint32_t x)
{
    std::vector<double> values;
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b)
        values.push_back(valueAt(buffer, x, 0, b));
    return values;
}

// Columns selected in mask row 0.
std::vector<int32_t> selected(const HCIRowMask& mask)
{
    std::vector<int32_t> columns;
    // After the leading entry, each run is a pair of inclusive first and last columns. For
    // ColumnsMask's list {1, 1, 2} this gives columns 1 and 2.
    const int32_t* list = mask.getRow(0);
    for (int32_t i = 0; i < hciRunCount(list); ++i)
        for (int32_t c = list[1 + 2 * i]; c <= list[2 + 2 * i]; ++c)
            columns.push_back(c);
    return columns;
}

// Each case alternates alpha at the threshold and just above it over a transparent destination, so
// only columns 1 and 3 may be selected. Without blending, unsigned types cut at half range and
// signed types at 0; with blending, only the type's lowest alpha is invalid.
TEST(Merge, AlphaThresholdsByTypeAndBlend)
{
    struct Case {
        HCISampleDataType type;
        bool blend;
        double threshold; // alpha at or below it is invalid
        double above;     // the next alpha above it
    } cases[] = {
        {HCI_SAMPLE_UINT8, false, 127, 128},      {HCI_SAMPLE_UINT8, true, 0, 1},
        {HCI_SAMPLE_INT8, false, 0, 1},           {HCI_SAMPLE_INT8, true, -128, -127},
        {HCI_SAMPLE_UINT16, false, 32767, 32768}, {HCI_SAMPLE_UINT16, true, 0, 1},
        {HCI_SAMPLE_INT16, false, 0, 1},          {HCI_SAMPLE_INT16, true, -32768, -32767},
        {HCI_SAMPLE_FLOAT32, false, 0.5, 0.5001}, {HCI_SAMPLE_FLOAT32, true, 0.0, 0.0001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " blend " << c.blend);
        auto src = row(GREYA, c.type, {{0, c.threshold}, {0, c.above}, {0, c.threshold}, {0, c.above}});
        auto dst = row(GREYA, c.type, {{0, 0}, {0, 0}, {0, 0}, {0, 0}});
        HCIRowMask mask;
        // Mode 0 at magnification 1 with tolerance 16 and no no-data pixels, so alpha alone
        // decides the selection.
        ASSERT_EQ(HCIBandBuffer::buildMergeMask(0, 1.0, 16.0, c.blend, *dst, nullptr, *src, nullptr, mask), 0);
        EXPECT_EQ(selected(mask), (std::vector<int32_t>{1, 3}));
    }
}

TEST(Merge, AlphaSourceCompositedOrCopied)
{
    // Alphas 0, 100 and 255 over a grey destination.
    const std::vector<std::vector<double>> source = {{200, 100, 0, 0}, {200, 100, 0, 100}, {200, 100, 0, 255}};
    {
        auto src = row(RGBA, HCI_SAMPLE_UINT8, source);
        auto dst = row(RGBA, HCI_SAMPLE_UINT8, {{9, 9, 9, 255}, {9, 9, 9, 255}, {9, 9, 9, 255}});
        // With blending, the partly transparent pixel is composited over the opaque grey
        // destination rather than copied.
        ASSERT_EQ(dst->merge(0, *src, nullptr, nullptr, nullptr, HCISceneRect(0, 0, 3, 1, 1.0), 16.0, true), 0);
        EXPECT_EQ(pixelAt(*dst, 0), (std::vector<double>{9, 9, 9, 255})); // alpha 0: not selected
        // as = 100/255: 9(1 - as) + 200 as = 83.9 -> 83, 9(1 - as) + 100 as = 44.7 -> 44, 5.47 -> 5.
        EXPECT_EQ(pixelAt(*dst, 1), (std::vector<double>{83, 44, 5, 255}));
        // Alpha 255 replaces the destination exactly.
        EXPECT_EQ(pixelAt(*dst, 2), (std::vector<double>{200, 100, 0, 255}));
    }
    {
        // Without blending the threshold is 127 and selected pixels are copied whole.
        auto src = row(RGBA, HCI_SAMPLE_UINT8, source);
        auto dst = row(RGBA, HCI_SAMPLE_UINT8, {{9, 9, 9, 255}, {9, 9, 9, 255}, {9, 9, 9, 255}});
        ASSERT_EQ(dst->merge(0, *src, nullptr, nullptr, nullptr, HCISceneRect(0, 0, 3, 1, 1.0), 16.0, false), 0);
        // Alpha 100 is at or below the non-blending threshold of 127, so this column keeps its
        // destination pixel.
        EXPECT_EQ(pixelAt(*dst, 1), (std::vector<double>{9, 9, 9, 255}));
        EXPECT_EQ(pixelAt(*dst, 2), (std::vector<double>{200, 100, 0, 255}));
    }
}

TEST(Merge, CompositingWorkedValues)
{
    // The destination may lack an alpha band (HCI_CS_RGB). The expected output then has three
    // values, because the result takes the destination's layout.
    struct Case {
        HCIColorSpaceCode srcCs, dstCs;
        std::vector<double> src, dst, out;
        const char* why;
    } cases[] = {
        {RGBA, HCI_CS_RGB, {200, 100, 0, 128}, {50, 50, 50}, {125, 75, 24},
         "half alpha over an opaque destination: 0.498 x 50 + 0.502 x 200 = 125.3"},
        {RGBA, RGBA, {200, 100, 0, 128}, {50, 50, 50, 0}, {200, 100, 0, 128},
         "over a transparent straight destination: the source itself"},
        {RGBA, RGBA, {200, 100, 0, 128}, {50, 50, 50, 255}, {125, 75, 24, 255},
         "half alpha over an opaque straight destination: as over an opaque one without alpha"},
        {RGBA, RGBA, {10, 20, 30, 255}, {50, 60, 70, 40}, {10, 20, 30, 255}, "an opaque source wins"},
        {RGBA_PRE, RGBA_PRE, {0, 0, 0, 0}, {50, 60, 70, 90}, {50, 60, 70, 90},
         "a transparent source leaves a premultiplied destination"},
        {RGBA_PRE, HCI_CS_RGB, {60, 30, 0, 128}, {100, 100, 100}, {109, 79, 49},
         "premultiplied source: 0.498 x 100 + 60 = 109.8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto src = row(c.srcCs, HCI_SAMPLE_UINT8, {c.src});
        auto dst = row(c.dstCs, HCI_SAMPLE_UINT8, {c.dst});
        // Each case composites a single pixel with blending on, and the result is compared sample
        // by sample.
        ASSERT_EQ(dst->composite(nullptr, *src, true), 0);
        EXPECT_EQ(pixelAt(*dst, 0), c.out);
    }
}

// Over a straight destination, compositing where nothing blends gives exact
// samples at every alpha: a source over a transparent destination is the
// source (a transparent one leaves it), a pixel over itself keeps its
// colour, an opaque source wins.
TEST(Merge, StraightCompositingWithoutBlendIsExact)
{
    // Covers every 8- and 16-bit integer type, with alpha running from the type's minimum upward.
    for (HCISampleDataType type : {HCI_SAMPLE_UINT8, HCI_SAMPLE_INT8, HCI_SAMPLE_UINT16, HCI_SAMPLE_INT16}) {
        HCISample sample(HCI_COLOR_OTHER, type);
        sample.setToMinimum();
        const double min = sample.getValueAsDouble();
        sample.setToMaximum();
        const double max = sample.getValueAsDouble();
        // The number of representable values: 256 for 8-bit types and 65536 for 16-bit ones. It
        // serves as the fmod modulus that keeps the generated colours within min..max.
        const double span = max - min + 1;
        // Alphas: every 8-bit one; the lowest 600 and a spread of the others
        // for 16 bits. Colours across the range.
        std::vector<std::vector<double>> source, transparent, opaque;
        // The step is 1 for 8-bit types. For 16-bit types it is 1 within 600 of the minimum and
        // 257 elsewhere, so a uint16 run goes 0, 1, …, 599, 600, 857, ….
        for (double a = min; a <= max; a += (span <= 256 || a < min + 600 || a >= max - 1) ? 1 : 257) {
            const double i = a - min;
            // Colours come from the index, wrapped by span, so they vary across the whole range
            // yet stay valid samples.
            source.push_back({min + std::fmod(i * 7919, span), min + std::fmod(i * 104729 + 13, span),
                              min + std::fmod(i * 3 + 1, span), a});
            // The alpha is the type's minimum, which for signed types is the most negative value
            // rather than 0.
            transparent.push_back({min + std::fmod(i * 31, span), max, min, min});
            // The first band alternates between max and min by index parity, and the alpha follows
            // a.
            opaque.push_back({std::fmod(i, 2) ? min : max, min, max, a});
        }
        SCOPED_TRACE(::testing::Message() << "type " << type);
        {
            auto src = row(RGBA, type, source);
            auto dst = row(RGBA, type, transparent);
            ASSERT_EQ(dst->composite(nullptr, *src, true), 0);
            for (uint32_t x = 0; x < source.size(); ++x)
                ASSERT_EQ(pixelAt(*dst, x), x == 0 ? transparent[x] : source[x])
                    << "over a transparent destination, alpha " << source[x][3];
        }
        {
            auto src = row(RGBA, type, source);
            auto dst = row(RGBA, type, source);
            ASSERT_EQ(dst->composite(nullptr, *src, true), 0);
            for (uint32_t x = 0; x < source.size(); ++x) {
                std::vector<double> colour = pixelAt(*dst, x);
                // Only the colour bands are compared.
                colour.pop_back();
                ASSERT_EQ(colour, std::vector<double>(source[x].begin(), source[x].end() - 1))
                    << "over itself, alpha " << source[x][3];
            }
        }
        {
            std::vector<std::vector<double>> opaqueSource = source;
            // Forces every source pixel opaque, so each output must equal the source whatever the
            // destination's alpha.
            for (auto& p : opaqueSource)
                p[3] = max;
            auto src = row(RGBA, type, opaqueSource);
            auto dst = row(RGBA, type, opaque);
            ASSERT_EQ(dst->composite(nullptr, *src, true), 0);
            for (uint32_t x = 0; x < source.size(); ++x)
                ASSERT_EQ(pixelAt(*dst, x), opaqueSource[x]) << "an opaque source over alpha " << opaque[x][3];
        }
    }
}

// Each destination keeps its colour at or below its alpha (a, floor(a/2), 0), as premultiplied
// data needs. The 16-bit step of 257 reaches 65535 exactly after 255 steps.
TEST(Merge, TransparentSourceLeavesEveryPremultipliedPixel)
{
    for (HCISampleDataType type : {HCI_SAMPLE_UINT8, HCI_SAMPLE_UINT16}) {
        const double max = type == HCI_SAMPLE_UINT8 ? 255 : 65535;
        std::vector<std::vector<double>> dstPixels, srcPixels;
        for (double a = 0; a <= max; a += type == HCI_SAMPLE_UINT8 ? 1 : 257) {
            dstPixels.push_back({a, std::floor(a / 2), 0, a});
            srcPixels.push_back({0, 0, 0, 0});
        }
        auto src = row(RGBA_PRE, type, srcPixels);
        auto dst = row(RGBA_PRE, type, dstPixels);
        ASSERT_EQ(dst->composite(nullptr, *src, true), 0);
        for (uint32_t x = 0; x < dstPixels.size(); ++x)
            ASSERT_EQ(pixelAt(*dst, x), dstPixels[x]) << "type " << type << " alpha " << dstPixels[x][3];
    }
}

// Only an exact match with the no-data pixel is skipped: {0, 0, 1} differs in one band and is
// still taken.
TEST(Merge, SourceNoDataLeavesTheDestination)
{
    auto src = row(HCI_CS_RGB, HCI_SAMPLE_UINT16, {{0, 0, 0}, {0, 0, 1}, {7, 7, 7}});
    auto dst = row(HCI_CS_RGB, HCI_SAMPLE_UINT16, {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}});
    const HCIPixel noData = pixelOf(HCI_CS_RGB, HCI_SAMPLE_UINT16, {0, 0, 0});
    ASSERT_EQ(dst->merge(0, *src, &noData, nullptr, nullptr, HCISceneRect(0, 0, 3, 1, 1.0), 16.0, true), 0);
    EXPECT_EQ(pixelAt(*dst, 0), (std::vector<double>{5, 5, 5}));
    EXPECT_EQ(pixelAt(*dst, 1), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(pixelAt(*dst, 2), (std::vector<double>{7, 7, 7}));
}

TEST(Merge, ModeOneWeighsBothPixels)
{
    const HCIPixel noData = pixelOf(HCI_CS_RGB, HCI_SAMPLE_UINT8, {0, 0, 0});
    // Pairs (source, destination) and whether the source is taken, at T = 48
    // (tolerance 16 x 3 bands at full resolution) and at magnification 0.5
    // (T = 48 x sqrt(1.0667 / 0.5667) = 65.9).
    struct Case {
        std::vector<double> src, dst;
        bool full, half;
    } cases[] = {
        {{0, 0, 0}, {9, 9, 9}, false, false}, // the source has no data
        {{1, 0, 0}, {0, 0, 0}, true, true},   // the destination has none
        {{7, 0, 0}, {10, 0, 0}, true, false}, // source score 49 > 48
        {{6, 0, 0}, {5, 0, 0}, true, true},   // destination score 25 < T
        {{6, 0, 0}, {10, 0, 0}, false, false},
        {{9, 0, 0}, {8, 0, 0}, true, true},   // 81 > T either way
    };
    // The same pairs are checked at both magnifications. The wanted columns come from the full or
    // half flag.
    for (double mag : {1.0, 0.5}) {
        std::vector<std::vector<double>> srcPixels, dstPixels;
        std::vector<int32_t> want;
        for (size_t i = 0; i < std::size(cases); ++i) {
            srcPixels.push_back(cases[i].src);
            dstPixels.push_back(cases[i].dst);
            // Case 3 at magnification 0.5: the source score 49 is below T = 65.9 and the
            // destination score 100 is not, so the source is not taken.
            if (mag == 1.0 ? cases[i].full : cases[i].half)
                want.push_back(int32_t(i));
        }
        auto src = row(HCI_CS_RGB, HCI_SAMPLE_UINT8, srcPixels);
        auto dst = row(HCI_CS_RGB, HCI_SAMPLE_UINT8, dstPixels);
        HCIRowMask mask;
        // Mode 1 with the same no-data pixel given for both destination and source, so a pixel of
        // all zeros counts as empty on either side.
        ASSERT_EQ(HCIBandBuffer::buildMergeMask(1, mag, 16.0, true, *dst, &noData, *src, &noData, mask), 0);
        EXPECT_EQ(selected(mask), want) << "magnification " << mag;
    }
}

// A mask source that ignores the requested rect and always selects columns 1 and 2, unless status
// makes it fail.
class ColumnsMask : public HCIPixelMaskSource {
public:
    int32_t getRowMask(const HCISceneRect&, HCIRowMask& mask) override
    {
        if (status != 0)
            return status;
        mask.init(1);
        HCIRunList list(new int32_t[3]{1, 1, 2});
        mask.setRow(0, std::move(list));
        return 0;
    }
    // When non-zero, getRowMask returns it before touching the mask; merge is expected to pass the
    // code through.
    int32_t status = 0;
};

TEST(Merge, MaskSourceNarrowsTheSelection)
{
    // The source values at columns 1 and 2 differ from one another, so the result tells which
    // selection rule cut each column.
    auto src = row(HCI_CS_GREY, HCI_SAMPLE_UINT8, {{1}, {2}, {3}, {0}});
    auto dst = row(HCI_CS_GREY, HCI_SAMPLE_UINT8, {{9}, {9}, {9}, {9}});
    const HCIPixel noData = pixelOf(HCI_CS_GREY, HCI_SAMPLE_UINT8, {3});
    ColumnsMask columns; // columns 1 and 2 only
    ASSERT_EQ(dst->merge(0, *src, &noData, nullptr, &columns, HCISceneRect(0, 0, 4, 1, 1.0), 16.0, true), 0);
    EXPECT_EQ(pixelAt(*dst, 0)[0], 9); // outside the mask
    EXPECT_EQ(pixelAt(*dst, 1)[0], 2);
    EXPECT_EQ(pixelAt(*dst, 2)[0], 9); // the source's no-data value
    // The source 0 here is valid data, but column 3 lies outside the mask, so the destination
    // keeps its value.
    EXPECT_EQ(pixelAt(*dst, 3)[0], 9);
    // A failing mask source makes merge return its code unchanged.
    columns.status = 1234;
    EXPECT_EQ(dst->merge(0, *src, &noData, nullptr, &columns, HCISceneRect(0, 0, 4, 1, 1.0), 16.0, true), 1234);
}

TEST(Merge, RefusalsLeaveTheDestination)
{
    auto rgba = row(RGBA, HCI_SAMPLE_UINT8, {{1, 2, 3, 255}});
    auto rgb = row(HCI_CS_RGB, HCI_SAMPLE_UINT8, {{1, 2, 3}});
    auto grey = row(HCI_CS_GREY, HCI_SAMPLE_UINT8, {{1}});
    auto yiq = row(HCI_CS_YIQ, HCI_SAMPLE_UINT8, {{1, 2, 3}});
    auto rgb16 = row(HCI_CS_RGB, HCI_SAMPLE_UINT16, {{1, 2, 3}});
    auto rgb32 = row(HCI_CS_RGB, HCI_SAMPLE_UINT32, {{1, 2, 3}});
    auto dst = row(RGBA, HCI_SAMPLE_UINT8, {{9, 9, 9, 9}});
    const HCISceneRect scene(0, 0, 1, 1, 1.0);
    // Mode 2 is out of range for merge.
    EXPECT_EQ(dst->merge(2, *rgba, nullptr, nullptr, nullptr, scene, 16, true), HCI_BAD_ARGUMENT);
    // A one-band grey source cannot merge into a four-band destination.
    EXPECT_EQ(dst->merge(0, *grey, nullptr, nullptr, nullptr, scene, 16, true), HCI_PIXEL_BAND_COUNT_MISMATCH);
    EXPECT_EQ(dst->merge(0, *yiq, nullptr, nullptr, nullptr, scene, 16, true), HCI_PIXEL_COLOR_SPACE_MISMATCH);
    EXPECT_EQ(dst->merge(0, *rgb16, nullptr, nullptr, nullptr, scene, 16, true), HCI_PIXEL_DATA_TYPE_MISMATCH);
    // None of the four refused merges may change the destination.
    EXPECT_EQ(pixelAt(*dst, 0), (std::vector<double>{9, 9, 9, 9}));

    HCIRowMask mask;
    EXPECT_EQ(HCIBandBuffer::buildMergeMask(0, 1, 16, true, *rgb, nullptr, *rgb, nullptr, mask), 3);
    const HCIPixel noData32 = pixelOf(HCI_CS_RGB, HCI_SAMPLE_UINT32, {0, 0, 0});
    auto dst32 = row(HCI_CS_RGB, HCI_SAMPLE_UINT32, {{9, 9, 9}});
    EXPECT_EQ(HCIBandBuffer::buildMergeMask(0, 1, 16, true, *dst32, nullptr, *rgb32, &noData32, mask), 3);
    auto bad = row(HCI_CS_GREY | HCI_CS_ALPHA, HCI_SAMPLE_UNKNOWN, {{0, 0}});
    auto badDst = row(HCI_CS_GREY | HCI_CS_ALPHA, HCI_SAMPLE_UNKNOWN, {{0, 0}});
    // A buffer with an unknown sample type cannot be composited, and composite reports it rather
    // than guessing.
    EXPECT_EQ(badDst->composite(nullptr, *bad, true), HCI_UNSUPPORTED_DATA_TYPE);
}

TEST(Merge, CompositingThatCannotAllocateFails)
{
    auto src = row(RGBA, HCI_SAMPLE_UINT8, {{10, 20, 30, 128}});
    auto dst = row(HCI_CS_RGB, HCI_SAMPLE_UINT8, {{9, 9, 9}});
    // A countdown of 0 makes the first allocation inside composite throw. Resetting it right after
    // the call keeps gtest's own allocations from failing.
    g_allocationsLeft = 0;
    const int32_t status = dst->composite(nullptr, *src, true);
    g_allocationsLeft = -1;
    EXPECT_EQ(status, HC_OUT_OF_MEMORY);
    // The merge as a whole fails too, wherever its memory runs out.
    for (long left = 0; left < 6; ++left) {
        g_allocationsLeft = left;
        const int32_t merged = dst->merge(0, *src, nullptr, nullptr, nullptr, HCISceneRect(0, 0, 1, 1, 1), 16, true);
        g_allocationsLeft = -1;
        EXPECT_TRUE(merged == HC_OUT_OF_MEMORY || merged == HC_OK) << merged;
    }
}

} // namespace
