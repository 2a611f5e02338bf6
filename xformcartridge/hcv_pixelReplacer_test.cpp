/*
 * Google Test cases for the pixel replacer. They drive the keyed kernel through ReplacePixels and
 * ReplacePixelsEx over the four integer sample types, the tolerance thresholds, float samples and
 * refused buffers. They also cover ReplaceValuesInPlace over several layouts and fractional sizes,
 * and the content object linked over a PatternDecoder for property caching and for Decode with
 * kept values. TestBuffer, BufferShape and the pattern helpers come from the testing header. Most
 * checks compare every sample with an expected function through mismatches, and refusals also
 * compare snapshots taken before the call, showing that a refused call writes nothing.
 */
#include "hcv_pixelReplacer.h"

#include "hcv_pixelchainTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace Halcyra {
namespace {

using testing::BufferShape;
using testing::PatternDecoder;
using testing::TestBuffer;
using testing::pattern;
using testing::patternSample;
using testing::sampleBytes;

// The defaults of 5 x 4 pixels with three samples are the buffers most tests build, so a case
// changes only the part it tests.
BufferShape shapeOf(uint32_t type, double width = 5, double height = 4, uint32_t samples = 3)
{
    BufferShape s;
    s.type = type;
    s.width = width;
    s.height = height;
    s.samples = samples;
    return s;
}

// Every band of the source pixel at (x, y): 0 where (x + y) % 3 == 0 (the
// key colour), else pattern.
double keyedSource(uint32_t type, uint32_t b, uint32_t x, uint32_t y)
{
    // Non-key pixels turn a 0 pattern sample into 1, so none of their bands is 0 and none matches
    // the all-zero key by chance.
    return (x + y) % 3 == 0 ? 0.0 : pattern(type, b, x, y) == 0 ? 1.0 : pattern(type, b, x, y);
}

TEST(ReplacePixels, KeyColourKeepsTheDestinationElseTheSourceIsTaken)
{
    const uint32_t types[] = {HCV_TYPE_UINT8, HCV_TYPE_INT8, HCV_TYPE_UINT16, HCV_TYPE_INT16};
    auto replacer = testing::make<HCvPixelReplacerImp>();
    for (uint32_t type : types) {
        // Destination BGRX, source plain, both of width 7.6 (8 columns).
        BufferShape ds = shapeOf(type, 7.6, 3.5);
        ds.stride = 4;
        ds.bandOrder = {2, 1, 0};
        TestBuffer dst(ds);
        TestBuffer src(shapeOf(type, 7.6, 3.5));
        // The destination pattern swaps x and y so its samples differ from the source's, and a
        // kept destination pixel can be told apart from a taken source pixel.
        dst.fill([&](uint32_t b, uint32_t x, uint32_t y) { return pattern(type, b, y, x); });
        src.fill([&](uint32_t b, uint32_t x, uint32_t y) { return keyedSource(type, b, x, y); });
        // Six zero bytes cover three bands of the widest type here, at two bytes each.
        const uint8_t zeros[6] = {};
        ASSERT_EQ(S_OK, replacer->ReplacePixels(dst.get(), src.get(), zeros)) << type;
        EXPECT_EQ(0, dst.mismatches([&](uint32_t b, uint32_t x, uint32_t y) {
            // Where (x + y) % 3 == 0 the source holds the key, so the destination, which is also
            // the reference, keeps its own pixel.
            return (x + y) % 3 == 0 ? pattern(type, b, y, x) : keyedSource(type, b, x, y);
        })) << type;
        // The BGRX pad sample must stay as it was, since the kernel writes only the destination's
        // bands.
        EXPECT_TRUE(dst.paddingUntouched());

        // No values: a plain copy.
        ASSERT_EQ(S_OK, replacer->ReplacePixels(dst.get(), src.get(), nullptr));
        EXPECT_EQ(0, dst.mismatches([&](uint32_t b, uint32_t x, uint32_t y) { return keyedSource(type, b, x, y); }));
    }
}

TEST(ReplacePixelsEx, ToleranceThresholds)
{
    struct Case {
        uint32_t bands;
        double mag;
        int64_t threshold;
    } cases[] = {{1, 1.0, 5}, {3, 1.0, 13}, {4, 1.0, 17}, {3, 0.5, 17}};
    // Worked: tolerance 4 at magnification 1 gives t = 4, so n bands give ceil(4n + 0.5), which is
    // 5, 13 and 17. At 0.5 the factor is about 1.37 and t about 5.49, so three bands give 17.
    for (const Case& c : cases)
        EXPECT_EQ(c.threshold, replacementThreshold(c.bands, c.mag, c.mag, 4.0)) << c.bands << " " << c.mag;
}

TEST(ReplacePixelsEx, TolerantModeTakesTheReferenceNearTheKeyOnly)
{
    // Values (100, 100, 100); T = 13 at magnification 1, 17 at 0.5. Each
    // row of the table is one pixel: source and reference distances.
    struct Case {
        double mag;
        int srcDistance;
        int refDistance;
        bool takesReference;
    } cases[] = {
        {1.0, 12, 20, true}, {1.0, 12, 10, false}, {1.0, 13, 13, true}, {1.0, 14, 30, false},
        {1.0, 0, 12, false}, {0.5, 17, 17, true},  {0.5, 18, 40, false}, {0.5, 16, 16, false},
    };
    // Each case is one pixel, at column x. The pairs probe the edges: distances equal to the
    // threshold on both sides take the reference, while a source one above the threshold or a
    // reference below it keeps the source.
    const uint32_t n = sizeof cases / sizeof cases[0];
    auto replacer = testing::make<HCvPixelReplacerImp>();
    const uint32_t types[] = {HCV_TYPE_UINT8, HCV_TYPE_UINT16, HCV_TYPE_INT8, HCV_TYPE_INT16};
    for (uint32_t type : types)
        for (double mag : {1.0, 0.5}) {
            // All eight pixels run at both magnifications, but after each call only the cases of
            // the current magnification are checked.
            TestBuffer dst(shapeOf(type, n, 1));
            TestBuffer src(shapeOf(type, n, 1));
            TestBuffer ref(shapeOf(type, n, 1));
            src->scene.mag = ref->scene.mag = mag;
            // The distance spread over the bands: d - 2 * (d / 3) on band 0.
            auto spread = [](int d, uint32_t b) { return b == 0 ? d - 2 * (d / 3) : d / 3; };
            // Worked: a distance of 13 splits as 5, 4 and 4 over the three bands, which sums back
            // to 13.
            for (uint32_t x = 0; x < n; ++x)
                for (uint32_t b = 0; b < 3; ++b) {
                    // Signed samples above the key, so that reading them
                    // unsigned would give other distances.
                    const double key = type == HCV_TYPE_INT8 || type == HCV_TYPE_INT16 ? -1.0 : 100.0;
                    // The source lies on one side of the key and the reference on the other. With
                    // key -1 and distance 13, for example, band 0 of the source is 4 and band 0 of
                    // the reference is -6.
                    const double sign = type == HCV_TYPE_INT8 || type == HCV_TYPE_INT16 ? 1.0 : -1.0;
                    src.set(b, x, 0, key + sign * spread(cases[x].srcDistance, b));
                    // The reference on the other side: equal distances, other values.
                    ref.set(b, x, 0, key - sign * spread(cases[x].refDistance, b));
                    // The kernel overwrites every destination pixel, so the starting 7 only shows
                    // that a write took place.
                    dst.set(b, x, 0, 7);
                }
            const double key = type == HCV_TYPE_INT8 || type == HCV_TYPE_INT16 ? -1.0 : 100.0;
            uint8_t values[6];
            for (uint32_t b = 0; b < 3; ++b) {
                if (testing::sampleBytes(type) == 1) {
                    // One-byte types store the key as its two's-complement byte, which is -1 for
                    // the signed type and 100 for the unsigned one.
                    values[b] = static_cast<uint8_t>(static_cast<int8_t>(key));
                } else {
                    // Two-byte types store the key as native int16 bytes, the form the kernel's
                    // load reads back.
                    const int16_t v = static_cast<int16_t>(key);
                    std::memcpy(values + 2 * b, &v, 2);
                }
            }
            ASSERT_EQ(S_OK, replacer->ReplacePixelsEx(dst.get(), src.get(), ref.get(), values, HCV_REPLACE_TOLERANT));
            for (uint32_t x = 0; x < n; ++x) {
                if (cases[x].mag != mag)
                    continue;
                const TestBuffer& expected = cases[x].takesReference ? ref : src;
                for (uint32_t b = 0; b < 3; ++b)
                    EXPECT_EQ(expected.get(b, x, 0), dst.get(b, x, 0))
                        << "type " << type << " mag " << mag << " case " << x;
            }
        }
}

TEST(ReplacePixelsEx, ExactAndCopyModesAndTheModesThatDoNotExist)
{
    auto replacer = testing::make<HCvPixelReplacerImp>();
    TestBuffer dst(shapeOf(HCV_TYPE_UINT8));
    TestBuffer src(shapeOf(HCV_TYPE_UINT8));
    TestBuffer ref(shapeOf(HCV_TYPE_UINT8));
    src.fill([](uint32_t b, uint32_t x, uint32_t y) { return keyedSource(0, b, x, y); });
    ref.fill([](uint32_t, uint32_t, uint32_t) { return 200.0; });
    const uint8_t zeros[3] = {};
    // With a separate reference, key pixels (x + y divisible by 3) take the reference's 200 and
    // the rest take the source.
    ASSERT_EQ(S_OK, replacer->ReplacePixelsEx(dst.get(), src.get(), ref.get(), zeros, HCV_REPLACE_EXACT));
    EXPECT_EQ(0, dst.mismatches([](uint32_t b, uint32_t x, uint32_t y) {
        return (x + y) % 3 == 0 ? 200.0 : keyedSource(0, b, x, y);
    }));
    // Copy mode ignores values and copies its source, here the all-200 buffer, so every
    // destination sample becomes 200.
    ASSERT_EQ(S_OK, replacer->ReplacePixelsEx(dst.get(), ref.get(), src.get(), zeros, HCV_REPLACE_COPY));
    EXPECT_EQ(0, dst.mismatches([](uint32_t, uint32_t, uint32_t) { return 200.0; }));

    const auto before = dst.snapshot();
    // None of these is mode 3, 9 or 11, so each must be refused with the destination unchanged.
    for (uint32_t mode : {0u, 5u, 10u, 12u})
        EXPECT_EQ(E_INVALIDARG, replacer->ReplacePixelsEx(dst.get(), src.get(), ref.get(), zeros, mode)) << mode;
    EXPECT_EQ(before, dst.snapshot());
}

TEST(ReplacePixelsEx, FloatSamplesAreCopiedButNotReplaced)
{
    auto replacer = testing::make<HCvPixelReplacerImp>();
    TestBuffer dst(shapeOf(HCV_TYPE_FLOAT32));
    TestBuffer src(shapeOf(HCV_TYPE_FLOAT32));
    src.fill([](uint32_t b, uint32_t x, uint32_t y) { return pattern(HCV_TYPE_FLOAT32, b, x, y); });
    const float values[3] = {};
    const auto before = dst.snapshot();
    // Both keyed modes refuse float samples with E_FAIL after the buffer checks pass, and the
    // snapshot check shows nothing was written. Copy mode then works on the same buffers.
    EXPECT_EQ(E_FAIL, replacer->ReplacePixelsEx(dst.get(), src.get(), dst.get(), values, HCV_REPLACE_EXACT));
    EXPECT_EQ(E_FAIL, replacer->ReplacePixelsEx(dst.get(), src.get(), dst.get(), values, HCV_REPLACE_TOLERANT));
    EXPECT_EQ(before, dst.snapshot());
    ASSERT_EQ(S_OK, replacer->ReplacePixelsEx(dst.get(), src.get(), dst.get(), values, HCV_REPLACE_COPY));
    EXPECT_EQ(0, dst.mismatches([](uint32_t b, uint32_t x, uint32_t y) { return pattern(HCV_TYPE_FLOAT32, b, x, y); }));
}

TEST(ReplacePixelsEx, RefusesBadBuffersWithNothingWritten)
{
    struct Case {
        const char* what;
        uint32_t mode;
        void (*spoil)(HCvDecodeBuffer& src, HCvDecodeBuffer& ref);
        BufferShape srcShape;
    } cases[] = {
        {"source without memory", HCV_REPLACE_EXACT, [](HCvDecodeBuffer& s, HCvDecodeBuffer&) { s.pBits = nullptr; },
         shapeOf(0)},
        {"reference without memory", HCV_REPLACE_TOLERANT,
         [](HCvDecodeBuffer&, HCvDecodeBuffer& r) { r.pBits = nullptr; }, shapeOf(0)},
        {"source of two bands", HCV_REPLACE_EXACT, nullptr, shapeOf(0, 5, 4, 2)},
        {"reference of two bands", HCV_REPLACE_TOLERANT,
         [](HCvDecodeBuffer&, HCvDecodeBuffer& r) { r.layout.samplesPerPixel = 2; }, shapeOf(0)},
        {"types differ", HCV_REPLACE_EXACT, nullptr, shapeOf(HCV_TYPE_INT8)},
        {"widths differ", HCV_REPLACE_EXACT, nullptr, shapeOf(0, 5.25)},
        {"heights differ", HCV_REPLACE_TOLERANT, [](HCvDecodeBuffer&, HCvDecodeBuffer& r) { r.scene.height = 3.9; },
         shapeOf(0)},
        {"magnification 0", HCV_REPLACE_TOLERANT, [](HCvDecodeBuffer& s, HCvDecodeBuffer&) { s.scene.mag = 0; },
         shapeOf(0)},
        {"magnification NaN", HCV_REPLACE_TOLERANT, [](HCvDecodeBuffer&, HCvDecodeBuffer& r) { r.scene.mag = NAN; },
         shapeOf(0)},
        {"magnification infinite", HCV_REPLACE_TOLERANT,
         [](HCvDecodeBuffer& s, HCvDecodeBuffer& r) { s.scene.mag = r.scene.mag = INFINITY; }, shapeOf(0)},
        {"short rows", HCV_REPLACE_EXACT, [](HCvDecodeBuffer& s, HCvDecodeBuffer&) { s.layout.rowBytes = 8; },
         shapeOf(0)},
        {"copy of other band counts", HCV_REPLACE_COPY, nullptr, shapeOf(0, 5, 4, 4)},
    };
    auto replacer = testing::make<HCvPixelReplacerImp>();
    const uint8_t values[4] = {1, 2, 3, 4};
    for (const Case& c : cases) {
        TestBuffer dst(shapeOf(0));
        TestBuffer src(c.srcShape);
        TestBuffer ref(shapeOf(0));
        src.fill([](uint32_t, uint32_t, uint32_t) { return 1.0; });
        // The spoilers change copies of the buffer descriptors, so the TestBuffers stay valid and
        // their memory can still be snapshot.
        HCvDecodeBuffer s = src.buf;
        HCvDecodeBuffer r = ref.buf;
        if (c.spoil)
            c.spoil(s, r);
        const auto before = dst.snapshot();
        // Whichever check refuses a case, the result is E_INVALIDARG and the destination is
        // unchanged.
        EXPECT_EQ(E_INVALIDARG, replacer->ReplacePixelsEx(dst.get(), &s, &r, values, c.mode)) << c.what;
        EXPECT_EQ(before, dst.snapshot()) << c.what;
    }
    TestBuffer b(shapeOf(0));
    // Null buffers are refused in exact mode, and through ReplacePixels just below.
    EXPECT_EQ(E_INVALIDARG, replacer->ReplacePixelsEx(nullptr, b.get(), b.get(), values, 3));
    EXPECT_EQ(E_INVALIDARG, replacer->ReplacePixelsEx(b.get(), nullptr, b.get(), values, 3));
    EXPECT_EQ(E_INVALIDARG, replacer->ReplacePixelsEx(b.get(), b.get(), nullptr, values, 3));
    EXPECT_EQ(E_INVALIDARG, replacer->ReplacePixels(nullptr, b.get(), values));
    HCvDecodeBuffer noMemory = b.buf;
    noMemory.pBits = nullptr;
    EXPECT_EQ(E_INVALIDARG, replacer->ReplacePixels(&noMemory, b.get(), values));
}

TEST(ReplaceValuesInPlace, VisitsEveryPixelTheBufferCovers)
{
    // floor(v + 0.5) columns and rows, on memory of exactly that size.
    struct Case {
        double width;
        double height;
    } cases[] = {{7.9, 2}, {10.3, 3}, {10.5, 0.7}, {1, 1}};
    // Plain, BGRX, BGR and band-sequential: the values are in band order.
    std::vector<BufferShape> layouts(4);
    layouts[1].stride = 4;
    layouts[1].bandOrder = {2, 1, 0};
    layouts[2].bandOrder = {2, 1, 0};
    layouts[3].order = HCV_ORDER_BSQ;
    auto replacer = testing::make<HCvPixelReplacerImp>();
    // Worked: a width of 7.9 covers 8 columns, 10.3 covers 10 and 10.5 covers 11, and a height of
    // 0.7 still covers one row.
    for (const Case& c : cases)
        for (BufferShape s : layouts) {
            s.type = HCV_TYPE_UINT16;
            s.width = c.width;
            s.height = c.height;
            TestBuffer b(s);
            // Odd columns hold from (9, 10, 11) band by band and even columns hold 5 in every
            // band, so only the odd columns match.
            b.fill([](uint32_t band, uint32_t x, uint32_t) { return x % 2 ? 9.0 + band : 5.0; });
            const uint16_t from[3] = {9, 10, 11};
            const uint16_t to[3] = {1, 2, 3};
            ASSERT_EQ(S_OK, replacer->ReplaceValuesInPlace(b.get(), from, to));
            EXPECT_EQ(0, b.mismatches([](uint32_t band, uint32_t x, uint32_t) { return x % 2 ? band + 1.0 : 5.0; }))
                << c.width << "x" << c.height << " order " << s.order << " stride " << s.stride;
            // A null from matches every pixel, so every pixel becomes (1, 2, 3).
            ASSERT_EQ(S_OK, replacer->ReplaceValuesInPlace(b.get(), nullptr, to));
            EXPECT_EQ(0, b.mismatches([](uint32_t band, uint32_t, uint32_t) { return band + 1.0; }));
            EXPECT_TRUE(b.paddingUntouched());
        }
}

TEST(ReplaceValuesInPlace, RefusesWhatItCannotWalk)
{
    struct Case {
        const char* what;
        void (*spoil)(HCvDecodeBuffer&);
    } cases[] = {
        {"unknown order", [](HCvDecodeBuffer& b) { b.layout.bandOrder = 2; }},
        {"no pixel memory", [](HCvDecodeBuffer& b) { b.pBits = nullptr; }},
        {"short rows", [](HCvDecodeBuffer& b) { b.layout.rowBytes = 4; }},
        {"257 samples", [](HCvDecodeBuffer& b) { b.layout.samplesPerPixel = 257; }},
    };
    auto replacer = testing::make<HCvPixelReplacerImp>();
    const uint16_t to[3] = {1, 2, 3};
    for (const Case& c : cases) {
        TestBuffer b(shapeOf(HCV_TYPE_UINT16));
        HCvDecodeBuffer spoilt = b.buf;
        // Only the copy of the descriptor is spoilt, so the refusal can be checked against the
        // untouched memory.
        c.spoil(spoilt);
        const auto before = b.snapshot();
        EXPECT_EQ(E_INVALIDARG, replacer->ReplaceValuesInPlace(&spoilt, nullptr, to)) << c.what;
        EXPECT_EQ(before, b.snapshot()) << c.what;
    }
    // Whatever bits a buffer names (8 in a decode converted to 16 bits, 12
    // of the image's own), its values are samples of its type.
    for (const uint32_t bits : {8u, 12u, 16u}) {
        BufferShape shape = shapeOf(HCV_TYPE_UINT16);
        shape.bits = bits;
        TestBuffer wide(shape);
        // Values of 300 and up do not fit in 8 bits, so success shows that the bits per sample do
        // not narrow the comparison.
        wide.fill([](uint32_t band, uint32_t x, uint32_t) { return x % 2 ? 300.0 + band : 5.0; });
        const uint16_t from[3] = {300, 301, 302};
        EXPECT_EQ(S_OK, replacer->ReplaceValuesInPlace(wide.get(), from, to)) << bits;
        EXPECT_EQ(0, wide.mismatches([](uint32_t band, uint32_t x, uint32_t) { return x % 2 ? band + 1.0 : 5.0; }))
            << bits;
    }
    TestBuffer b(shapeOf(HCV_TYPE_UINT16));
    // A null buffer and a null to are refused, while a null from was accepted above.
    EXPECT_EQ(E_INVALIDARG, replacer->ReplaceValuesInPlace(nullptr, nullptr, to));
    EXPECT_EQ(E_INVALIDARG, replacer->ReplaceValuesInPlace(b.get(), nullptr, nullptr));
}

// A replacer linked over a pattern decoder as a host links it: first the
// link, then the decoder's Init through the chain.
struct Chain {
    Chain() : decoder(new PatternDecoder()), replacer(testing::make<HCvPixelReplacerImp>())
    {
        // The decoder starts uninitialised, so it has no properties until the chain's Init reaches
        // it.
        decoder->initialised = false;
    }
    // Only the decoder is released here; the replacer's holder manages its own reference.
    ~Chain() { decoder->Release(); }
    PatternDecoder* decoder;
    testing::Held<HCvPixelReplacerImp> replacer;
};

TEST(PixelReplacer, PropertiesFollowTheLinkInitAndDataSource)
{
    Chain c;
    HCvRasterProps p;
    ASSERT_EQ(S_OK, c.replacer->GetRasterProps(&p));
    EXPECT_EQ(0u, p.width) << "default properties before any link";
    EXPECT_EQ(E_INVALIDARG, c.replacer->GetRasterProps(nullptr));

    EXPECT_EQ(S_OK, c.replacer->SetContainedImp(c.decoder)) << "the link's result, not the property query's";
    ASSERT_EQ(S_OK, c.replacer->GetRasterProps(&p));
    EXPECT_EQ(0u, p.width) << "the decoder has none before its Init";
    ASSERT_EQ(S_OK, c.replacer->Init());
    ASSERT_EQ(S_OK, c.replacer->GetRasterProps(&p));
    EXPECT_EQ(1000u, p.width);

    // Changing the decoder's width before SetDataSource shows that the cache is read again after
    // that call.
    c.decoder->props.width = 77;
    ASSERT_EQ(S_OK, c.replacer->SetDataSource(nullptr));
    ASSERT_EQ(S_OK, c.replacer->GetRasterProps(&p));
    EXPECT_EQ(77u, p.width);
    c.decoder->props.width = 78;
    // The failing Init must return the decoder's failure and keep the cached 77 despite the
    // decoder's new width.
    c.decoder->initResult = E_FAIL;
    EXPECT_EQ(E_FAIL, c.replacer->Init());
    ASSERT_EQ(S_OK, c.replacer->GetRasterProps(&p));
    EXPECT_EQ(77u, p.width) << "kept after a failed Init";
}

TEST(PixelReplacer, DecodeReplacesTheKeptValues)
{
    Chain c;
    c.replacer->SetContainedImp(c.decoder);
    ASSERT_EQ(S_OK, c.replacer->Init());
    BufferShape s = shapeOf(HCV_TYPE_UINT8, 6, 3);
    TestBuffer b(s);
    // Before any values: decoded, then E_INVALIDARG.
    EXPECT_EQ(E_INVALIDARG, c.replacer->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    // The decode ran before the refusal, so the buffer holds the decoder's pattern.
    EXPECT_EQ(0, b.mismatches([](uint32_t band, uint32_t x, uint32_t y) { return patternSample(0, band, x, y, 1); }));

    // The pixel at (1, 0): replace it by (1, 2, 3).
    uint8_t from[3];
    // from is the decoded pixel at (1, 0). Any other pixel equal to it is replaced too, which
    // expected accounts for.
    for (uint32_t band = 0; band < 3; ++band)
        from[band] = static_cast<uint8_t>(patternSample(0, band, 1, 0, 1));
    const uint8_t to[3] = {1, 2, 3};
    ASSERT_EQ(S_OK, c.replacer->SetReplacementValues(&b->layout, from, to));
    ASSERT_EQ(S_OK, c.replacer->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    auto expected = [&](uint32_t band, uint32_t x, uint32_t y) {
        bool key = true;
        for (uint32_t k = 0; k < 3; ++k)
            key = key && patternSample(0, k, x, y, 1) == from[k];
        return key ? band + 1.0 : patternSample(0, band, x, y, 1);
    };
    EXPECT_EQ(0, b.mismatches(expected));

    // A check writes nothing.
    TestBuffer checked(s);
    const auto before = checked.snapshot();
    ASSERT_EQ(S_OK, c.replacer->Decode(checked.get(), 0, nullptr));
    EXPECT_EQ(before, checked.snapshot());

    // Values kept for 16-bit pixels are 6 bytes: not this buffer's pixel.
    HCvBufferLayout wide = b->layout;
    wide.sampleType = HCV_TYPE_UINT16;
    const uint8_t six[6] = {};
    ASSERT_EQ(S_OK, c.replacer->SetReplacementValues(&wide, six, six));
    // Six bytes against a three-byte pixel pass the range check and are refused after the decode.
    EXPECT_EQ(E_INVALIDARG, c.replacer->Decode(b.get(), HCV_BEST_QUALITY, nullptr));

    // The decode's failure comes first.
    c.decoder->decodeResult = makeHResult(0x80040499u);
    // The decoder's failure code is passed back unchanged, ahead of any replacement check.
    EXPECT_EQ(makeHResult(0x80040499u), c.replacer->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_EQ(E_INVALIDARG, c.replacer->Decode(nullptr, HCV_BEST_QUALITY, nullptr));
}

// Kept values beyond the range the buffer's samples hold for the image
// below are refused before the decode, nothing written: 12-bit samples in
// their own u16 type hold 0 to 4095, a converted type its whole range, a
// float 0 to 1.
TEST(PixelReplacer, DecodeRefusesValuesBeyondTheBuffersRange)
{
    Chain c;
    // The image below is 12-bit RGB in u16, so a u16 buffer decoded in its own type holds 0 to
    // 4095.
    c.decoder->props.pixel = HCIPixel(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16);
    c.decoder->props.bitsPerSample = 12;
    c.replacer->SetContainedImp(c.decoder);
    ASSERT_EQ(S_OK, c.replacer->Init());
    struct Case {
        uint32_t type;
        uint32_t bits;
        double to;
        bool fits;
    } cases[] = {
        {HCV_TYPE_UINT16, 12, 4096, false}, {HCV_TYPE_UINT16, 12, 65535, false}, {HCV_TYPE_UINT16, 12, 4095, true},
        {HCV_TYPE_UINT8, 8, 255, true},     {HCV_TYPE_INT16, 16, -32768, true},   {HCV_TYPE_INT8, 8, -128, true},
        {HCV_TYPE_FLOAT32, 32, 1.5, false}, {HCV_TYPE_FLOAT32, 32, -0.25, false}, {HCV_TYPE_FLOAT32, 32, 1, true},
    };
    // 4096 and 65535 exceed 4095, while the converted 8-bit and signed types accept their
    // extremes. Floats must lie within 0 to 1.
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << k.type << " value " << k.to);
        BufferShape shape = shapeOf(k.type, 6, 3);
        shape.bits = k.bits;
        TestBuffer b(shape);
        const size_t bytes = sampleBytes(k.type);
        std::vector<uint8_t> from(3 * bytes, 0), to(3 * bytes);
        for (size_t band = 0; band < 3; ++band) {
            // Only band 1 carries the value under test; the other bands stay 0, which is inside
            // every range.
            const double v = band == 1 ? k.to : 0.0;
            switch (k.type) {
            case HCV_TYPE_UINT8: to[band] = uint8_t(v); break;
            case HCV_TYPE_INT8: to[band] = uint8_t(int8_t(v)); break;
            case HCV_TYPE_UINT16: { const uint16_t w = uint16_t(v); std::memcpy(&to[band * 2], &w, 2); break; }
            case HCV_TYPE_INT16: { const int16_t w = int16_t(v); std::memcpy(&to[band * 2], &w, 2); break; }
            default: { const float f = float(v); std::memcpy(&to[band * 4], &f, 4); break; }
            }
        }
        ASSERT_EQ(S_OK, c.replacer->SetReplacementValues(&b->layout, from.data(), to.data()));
        const auto before = b.snapshot();
        // The decoder's scene count rises with each decode it performs, so an unchanged count
        // shows that the refusal came before any decoding.
        const size_t decodes = c.decoder->scenes.size();
        const HRESULT hr = c.replacer->Decode(b.get(), HCV_BEST_QUALITY, nullptr);
        if (k.fits) {
            EXPECT_EQ(S_OK, hr);
            continue;
        }
        EXPECT_EQ(E_INVALIDARG, hr);
        EXPECT_EQ(before, b.snapshot());
        EXPECT_EQ(decodes, c.decoder->scenes.size()) << "decoded although refused";
        // A check still answers.
        EXPECT_EQ(S_OK, c.replacer->Decode(b.get(), 0, nullptr));
    }
}

TEST(PixelReplacer, SetReplacementValuesRefusesBadArguments)
{
    auto replacer = testing::make<HCvPixelReplacerImp>();
    TestBuffer b(shapeOf(0));
    const uint8_t v[3] = {};
    struct Case {
        const char* what;
        uint32_t samples;
        uint32_t type;
    } cases[] = {{"no samples", 0, HCV_TYPE_UINT8}, {"257 samples", 257, HCV_TYPE_UINT8}, {"an unknown type", 3, 5}};
    // Each case trips one of SetReplacementValues' checks: no samples, more samples than allowed,
    // or an unknown sample type.
    for (const Case& c : cases) {
        HCvBufferLayout l = b->layout;
        l.samplesPerPixel = c.samples;
        l.sampleType = c.type;
        EXPECT_EQ(E_INVALIDARG, replacer->SetReplacementValues(&l, v, v)) << c.what;
    }
    EXPECT_EQ(E_INVALIDARG, replacer->SetReplacementValues(nullptr, v, v));
    EXPECT_EQ(E_INVALIDARG, replacer->SetReplacementValues(&b->layout, nullptr, v));
    EXPECT_EQ(E_INVALIDARG, replacer->SetReplacementValues(&b->layout, v, nullptr));
}

} // namespace
} // namespace Halcyra
