// Sample conversion of the nine type pairs against closed forms: an integer
// source scales by 2^bd / 2^bs and truncates; a float source rounds half up
// into integers; everything clamps to the ranges the bits give.
#include "hcx_transformer.h"
#include "hcx_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// A one-sample grey description with an explicit type code and bit count, used for both sides of
// every converter here.
ImageBufferInfo grey(uint32_t sampleType, uint32_t bits)
{
    ImageBufferInfo info;
    info.setColorSpace(HCI_CS_GREY);
    info.sampleType = sampleType;
    info.bitsPerSample = bits;
    return info;
}

// prepare takes the destination first; SampleTraits<T>::code gives each description the code of
// its own template type, so the type check passes and only bits and ranges are under test.
template <class D, class S>
PixelCopier<D, S> prepared(uint32_t destinationBits, uint32_t sourceBits)
{
    PixelCopier<D, S> op;
    op.prepare(grey(SampleTraits<D>::code, destinationBits), grey(SampleTraits<S>::code, sourceBits));
    return op;
}

// 2^b, for ranges: integer containers cap b at their width, float at 32.
double twoTo(uint32_t bits, uint32_t cap)
{
    // The cap is the container width for integers and 32 for float: twoTo(40, 16) is 65536 and
    // twoTo(200, 32) is 2^32; ldexp keeps every power exact.
    return std::ldexp(1.0, static_cast<int>(bits < cap ? bits : cap));
}

// The closed form for an integer source value v.
double expectedFromInteger(uint64_t v, uint32_t sourceBits, uint32_t sourceCap, uint32_t destinationBits,
                           uint32_t destinationCap, bool floatDestination)
{
    // Values above the declared bits clamp first: at 12 bits sourceMax is 4095, so 5000 converts
    // as 4095.
    const uint64_t sourceMax = static_cast<uint64_t>(twoTo(sourceBits, sourceCap)) - 1;
    const uint64_t clamped = v > sourceMax ? sourceMax : v;
    // Exact: both sizes are powers of two.
    const double scaled = std::floor(static_cast<double>(clamped) * twoTo(destinationBits, destinationCap) /
                                     twoTo(sourceBits, sourceCap));
    const double destinationMax = floatDestination ? twoTo(destinationBits, 32) : twoTo(destinationBits, destinationCap) - 1;
    // An integer destination tops out at 2^bd - 1, a float destination at 2^bd itself. Example,
    // 12-bit source into 8 bits: 16 * 256 / 4096 = 1, while 15 gives 0.9375 and truncates to 0.
    return scaled > destinationMax ? destinationMax : scaled;
}

template <class D, class S>
void checkEveryIntegerValue(uint32_t destinationBits, uint32_t sourceBits)
{
    SCOPED_TRACE(::testing::Message() << sizeof(D) << "<-" << sizeof(S) << " bits " << destinationBits << "<-"
                                      << sourceBits);
    const PixelCopier<D, S> op = prepared<D, S>(destinationBits, sourceBits);
    const bool floatD = !SampleTraits<D>::integer;
    int failures = 0;
    // The 64-bit counter runs over every value the source container holds, those above the
    // declared bits included, and cannot wrap as a counter of type S would at 255 or 65535;
    // reporting stops after five failures per bit pair.
    for (uint64_t v = 0; v <= SampleTraits<S>::highest && failures < 5; ++v) {
        const double expected = expectedFromInteger(v, sourceBits, SampleTraits<S>::bits, destinationBits,
                                                    SampleTraits<D>::bits, floatD);
        const double got = op.convertSample(static_cast<S>(v));
        if (got != expected) {
            ADD_FAILURE() << v << " gives " << got << ", expected " << expected;
            ++failures;
        }
    }
}

template <class D>
void checkFloatEdges(uint32_t destinationBits, uint32_t sourceBits)
{
    SCOPED_TRACE(::testing::Message() << sizeof(D) << "<-float bits " << destinationBits << "<-" << sourceBits);
    // For float sources the size is 2^bs, not 2^bs - 1, and the scale is destination size over
    // source size: 1 for 8 bits into 8, and 256 / 2^32 for 8 bits from 32.
    const PixelCopier<D, float> op = prepared<D, float>(destinationBits, sourceBits);
    const double sourceMax = twoTo(sourceBits, 32);
    const double destinationScale = SampleTraits<D>::integer ? twoTo(destinationBits, SampleTraits<D>::bits)
                                                              : twoTo(destinationBits, 32);
    const double scale = destinationScale / sourceMax;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values = {0.0f, -0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.5f, -0.5f, -1.0f, -3.0f, 2.5f,
                                 127.4f, 127.5f, 254.5f, 255.0f, 255.5f, 256.0f, 256.5f, 300.0f, 4095.5f,
                                 65535.5f, 65536.0f, 1e9f, FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN,
                                 std::numeric_limits<float>::denorm_min(), inf, -inf, nan};
    for (float x : values) {
        // The source first clamps to 0 through sourceMax, taking negatives and minus infinity to 0
        // and plus infinity and FLT_MAX to sourceMax; NaN passes through unchanged.
        const double v = std::isnan(x) ? x : std::fmin(std::fmax(static_cast<double>(x), 0.0), sourceMax);
        double expected;
        if constexpr (SampleTraits<D>::integer) {
            const double top = twoTo(destinationBits, SampleTraits<D>::bits) - 1;
            // Integer destinations round half up and cap at 2^bd - 1, NaN giving 0: at scale 1,
            // 127.4 gives 127, 127.5 gives 128, and 255.5 gives 256, capped to 255.
            expected = std::isnan(v) ? 0.0 : std::fmin(std::floor(v * scale + 0.5), top);
        } else {
            // Scaled in double and rounded to float, as stored.
            expected = std::isnan(v) ? v : std::fmin(static_cast<float>(v * scale), twoTo(destinationBits, 32));
        }
        const double got = op.convertSample(x);
        // NaN never compares equal, so a NaN expectation is checked with isnan instead.
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(got)) << x;
        else
            EXPECT_EQ(got, expected) << x;
    }
}

} // namespace

// Bits 12 and 16 in an 8-bit container are capped to 8 by the closed form, so these pairs also
// require the converter to cap the same way.
TEST(SampleConversion, EveryIntegerSourceValueMatchesTheClosedForm)
{
    for (uint32_t s : {8u, 12u, 16u}) {
        for (uint32_t d : {8u, 12u, 16u}) {
            checkEveryIntegerValue<uint8_t, uint8_t>(d, s);
            checkEveryIntegerValue<uint8_t, uint16_t>(d, s);
            checkEveryIntegerValue<uint16_t, uint8_t>(d, s);
            checkEveryIntegerValue<uint16_t, uint16_t>(d, s);
            checkEveryIntegerValue<float, uint8_t>(d, s);
            checkEveryIntegerValue<float, uint16_t>(d, s);
        }
    }
}

// Float sources add 32 bits, the float cap, where the scale into 8 bits is 256 / 2^32.
TEST(SampleConversion, FloatSourceEdgeValuesRoundHalfUpAndClamp)
{
    for (uint32_t s : {8u, 12u, 16u, 32u}) {
        for (uint32_t d : {8u, 12u, 16u}) {
            checkFloatEdges<uint8_t>(d, s);
            checkFloatEdges<uint16_t>(d, s);
            checkFloatEdges<float>(d, s);
        }
    }
}

TEST(SampleConversion, WorkedExamples)
{
    // 16-bit source of 12 bits into 8 bits.
    auto a = prepared<uint8_t, uint16_t>(8, 12);
    // Scale 256 / 4096 = 1/16: 4095 gives 255.94, truncated to 255; 5000 lies above 12 bits and
    // clamps to 4095 first.
    EXPECT_EQ(a.convertSample(4095), 255);
    EXPECT_EQ(a.convertSample(16), 1);
    EXPECT_EQ(a.convertSample(15), 0);
    EXPECT_EQ(a.convertSample(5000), 255);
    EXPECT_EQ(a.getScale(), 256.0f / 4096.0f);
    // Float of 8 bits into 8 bits.
    auto b = prepared<uint8_t, float>(8, 8);
    // Scale 1 with round half up: 127.4 + 0.5 floors to 127 and 127.5 + 0.5 to 128; 300 clamps to
    // the source size 256 and then to the top, 255.
    EXPECT_EQ(b.convertSample(127.4f), 127);
    EXPECT_EQ(b.convertSample(127.5f), 128);
    EXPECT_EQ(b.convertSample(300.0f), 255);
    EXPECT_EQ(b.convertSample(-3.0f), 0);
    EXPECT_EQ(b.convertSample(std::numeric_limits<float>::quiet_NaN()), 0);
    // Float of 32 bits into 8 bits: scale 256 / 2^32.
    auto c = prepared<uint8_t, float>(8, 32);
    EXPECT_EQ(c.convertSample(0.0f), 0);
    // 8388607 is 2^23 - 1; times 2^-24 it is just under 0.5, so rounding half up still gives 0.
    EXPECT_EQ(c.convertSample(8388607.0f), 0);
    EXPECT_EQ(c.getSourceRange().max, 4294967296.0f);
    // Scales of the default bits.
    EXPECT_EQ((prepared<uint16_t, uint8_t>(16, 8).convertSample(255)), 65280);
    EXPECT_EQ((prepared<uint16_t, uint8_t>(16, 8).convertSample(1)), 256);
    EXPECT_EQ((prepared<uint8_t, uint16_t>(8, 16).convertSample(256)), 1);
    EXPECT_EQ((prepared<uint8_t, uint16_t>(8, 16).convertSample(255)), 0);
}

TEST(SampleConversion, Windows)
{
    struct Case {
        const char* what;
        float inputWidth;
        float inputCenter;
        uint8_t in;
        uint8_t out;
    };
    // Width 128 about 127.5: 64 to 191, scale 2. Centre 200 alone: 72 to 255,
    // scale 1.
    const Case cases[] = {
        {"width 128, 0", 128, 0, 0, 0},       {"width 128, 63", 128, 0, 63, 0},
        {"width 128, 64", 128, 0, 64, 0},     {"width 128, 127", 128, 0, 127, 126},
        {"width 128, 191", 128, 0, 191, 254}, {"width 128, 255", 128, 0, 255, 254},
        {"centre 200, 72", FLT_MAX, 200, 72, 0}, {"centre 200, 10", FLT_MAX, 200, 10, 0},
        {"centre 200, 255", FLT_MAX, 200, 255, 183},
    };
    // Each case gets a freshly prepared copier, so a window set in one case does not carry into
    // the next; FLT_MAX marks an untouched width and 0 an untouched centre.
    for (const Case& c : cases) {
        auto op = prepared<uint8_t, uint8_t>(8, 8);
        if (c.inputWidth != FLT_MAX)
            op.setInputRangeWidth(c.inputWidth);
        if (c.inputCenter != 0)
            op.setInputRangeCenter(c.inputCenter);
        // With width 128, 127 maps to (127 - 64) * 2 = 126 and 255 clamps to 191 first, giving
        // 254; with centre 200, 255 gives 255 - 72 = 183.
        EXPECT_EQ(op.convertSample(c.in), c.out) << c.what;
    }
    auto w = prepared<uint8_t, uint8_t>(8, 8);
    w.setInputRangeWidth(128);
    EXPECT_EQ(w.getSourceRange().min, 64);
    EXPECT_EQ(w.getSourceRange().max, 191);
    EXPECT_EQ(w.getScale(), 2.0f);
}

// Descriptions that give the values their samples span take them over the
// bits: 8-bit grey into a 16-bit destination spanning 0 to 65535 or 0 to
// 4095, a signed one spanning -32768 to 32767 or -2048 to 2047 (stored in
// two's complement), a signed 8-bit one, a float one of 0 to 1 (end to end);
// and from a float source of 0 to 1.
TEST(SampleConversion, ValueRangesAndSignedDestinations)
{
    // Builds an 8-bit grey description of the given type whose value range replaces the span its
    // bits give.
    const auto ranged = [](uint32_t type, double lo, double hi, bool isSigned) {
        ImageBufferInfo info = grey(type, 8);
        info.setValueRange(lo, hi, isSigned);
        return info;
    };
    const uint8_t in[] = {0, 1, 128, 255};
    struct Case {
        const char* what;
        ImageBufferInfo to;
        double out[4];
    };
    // Each output is the range's low end plus the input times the range size over 256: for s16
    // whole, -32768 + 1 * 256 = -32512 and -32768 + 255 * 256 = 32512; for s16 of 12 bits the step
    // is 16, so 255 gives -2048 + 4080 = 2032.
    const Case cases[] = {
        {"u16 whole", ranged(HCX_UINT16, 0, 65535, false), {0, 256, 32768, 65280}},
        {"u16 of 12 bits", ranged(HCX_UINT16, 0, 4095, false), {0, 16, 2048, 4080}},
        {"s16 whole", ranged(HCX_UINT16, -32768, 32767, true), {-32768, -32512, 0, 32512}},
        {"s16 of 12 bits", ranged(HCX_UINT16, -2048, 2047, true), {-2048, -2032, 0, 2032}},
        {"s8 whole", ranged(HCX_UINT8, -128, 127, true), {-128, -127, 0, 127}},
        {"float 0 to 1", ranged(HCX_FLOAT, 0, 1, false), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 4; ++i) {
            double got = 0;
            if (c.to.sampleType == HCX_UINT16) {
                PixelCopier<uint16_t, uint8_t> op;
                op.prepare(c.to, grey(HCX_UINT8, 8));
                const uint16_t v = op.convertSample(in[i]);
                // A signed destination holds two's-complement values in the unsigned container, so
                // the raw sample is reread as int16_t; the only 8-bit destination here is the
                // signed one, reread as int8_t.
                got = c.to.isSigned() ? double(int16_t(v)) : double(v);
            } else if (c.to.sampleType == HCX_UINT8) {
                PixelCopier<uint8_t, uint8_t> op;
                op.prepare(c.to, grey(HCX_UINT8, 8));
                got = double(int8_t(op.convertSample(in[i])));
            } else {
                PixelCopier<float, uint8_t> op;
                op.prepare(c.to, grey(HCX_UINT8, 8));
                // End to end, not whole numbers: 255 is 1.
                EXPECT_NEAR(op.convertSample(in[i]), in[i] / 255.0, 1e-6) << int(in[i]);
                // The float case checks v / 255 within 1e-6, for example 128 giving about 0.50196,
                // and skips the exact comparison below.
                continue;
            }
            EXPECT_EQ(got, c.out[i]) << int(in[i]);
        }
    }
    // A float source of 0 to 1 into 8 bits and into signed 16 bits.
    ImageBufferInfo unit = grey(HCX_FLOAT, 8);
    unit.setValueRange(0, 1, false);
    PixelCopier<uint8_t, float> eight;
    eight.prepare(grey(HCX_UINT8, 8), unit);
    // From a 0 to 1 float source, 1.0 reaches the destination's top and 0 its bottom, both for 8
    // bits and for the signed 16-bit range.
    EXPECT_EQ(eight.convertSample(1.0f), 255);
    EXPECT_EQ(eight.convertSample(0.5f), 128);
    EXPECT_EQ(eight.convertSample(0.0f), 0);
    PixelCopier<uint16_t, float> wide;
    wide.prepare(ranged(HCX_UINT16, -32768, 32767, true), unit);
    EXPECT_EQ(int16_t(wide.convertSample(1.0f)), 32767);
    EXPECT_EQ(int16_t(wide.convertSample(0.0f)), -32768);
    // Signed sources and ranges outside the type are refused.
    struct Bad {
        const char* what;
        std::function<void()> call;
    };
    const Bad bad[] = {
        {"signed source", [&] { PixelCopier<uint8_t, uint8_t>().prepare(grey(0, 8), ranged(0, -128, 127, true)); }},
        {"above the type", [&] { PixelCopier<uint8_t, uint8_t>().prepare(ranged(0, 0, 256, false), grey(0, 8)); }},
        {"empty", [&] { PixelCopier<float, uint8_t>().prepare(ranged(HCX_FLOAT, 1, 1, false), grey(0, 8)); }},
    };
    // A signed source range, a destination range beyond its container and an empty range each make
    // prepare throw HCX_BAD_RANGE.
    for (const Bad& b : bad)
        EXPECT_EQ(codeOf(b.call), HCX_BAD_RANGE) << b.what;
}

TEST(SampleConversion, BadRangesAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::function<void()> call;
        int32_t code;
    };
    // Zero bits, NaN values, windows wholly outside the type, infinite float centres and
    // non-positive float widths are expected to throw; an integer window that only overlaps the
    // type, and an infinite integer width, are expected to be accepted. Centre 1000 with the
    // default width 256 spans 872 to 1128, all above 255, while centre 300 spans 172 to 428.
    const std::vector<Case> cases = {
        {"0 source bits", [] { prepared<uint8_t, uint8_t>(8, 0); }, HCX_BAD_RANGE},
        {"0 destination bits", [] { prepared<uint16_t, float>(0, 8); }, HCX_BAD_RANGE},
        {"NaN width", [=] { prepared<uint8_t, uint8_t>(8, 8).setInputRangeWidth(nan); }, HCX_BAD_RANGE},
        {"NaN centre", [=] { prepared<uint8_t, uint16_t>(8, 16).setOutputRangeCenter(nan); }, HCX_BAD_RANGE},
        {"window above the type", [] { prepared<uint8_t, uint8_t>(8, 8).setInputRangeCenter(1000); }, HCX_BAD_RANGE},
        {"window below the type", [] { prepared<uint16_t, uint8_t>(16, 8).setOutputRangeCenter(-70000); },
         HCX_BAD_RANGE},
        {"infinite centre", [=] { prepared<uint8_t, uint8_t>(8, 8).setInputRangeCenter(inf); }, HCX_BAD_RANGE},
        {"float width 0", [] { prepared<float, float>(8, 8).setInputRangeWidth(0); }, HCX_BAD_RANGE},
        {"float width negative", [] { prepared<uint8_t, float>(8, 8).setInputRangeWidth(-4); }, HCX_BAD_RANGE},
        {"float infinite centre", [=] { prepared<float, float>(8, 8).setOutputRangeCenter(inf); }, HCX_BAD_RANGE},
        {"clamped integer window", [] { prepared<uint8_t, uint8_t>(8, 8).setInputRangeCenter(300); }, 0},
        {"infinite integer width", [=] { prepared<uint8_t, uint8_t>(8, 8).setInputRangeWidth(inf); }, 0},
        {"source type", [] { PixelCopier<uint8_t, uint16_t>().prepare(grey(0, 8), grey(0, 8)); },
         HCX_SAMPLE_TYPE_MISMATCH},
        {"destination type", [] { PixelCopier<uint8_t, uint16_t>().prepare(grey(1, 8), grey(1, 8)); },
         HCX_SAMPLE_TYPE_MISMATCH},
        {"four-byte integers are not float", [] { PixelCopier<float, float>().prepare(grey(10, 8), grey(2, 8)); },
         HCX_SAMPLE_TYPE_MISMATCH},
    };
    // The last three cases give descriptions whose type code differs from the copier's template
    // type; the float copier refuses even the four-byte integer code.
    for (const Case& c : cases)
        EXPECT_EQ(codeOf(c.call), c.code) << c.what;

    // A clamped window keeps what lies inside the type.
    auto op = prepared<uint8_t, uint8_t>(8, 8);
    // Centre 300 with the default width keeps 172 to 428, cut at the type's top to 255.
    op.setInputRangeCenter(300);
    EXPECT_EQ(op.getSourceRange().min, 172);
    EXPECT_EQ(op.getSourceRange().max, 255);
    // Bits above the container are capped.
    EXPECT_EQ((prepared<uint8_t, uint16_t>(64, 40).getSourceRange().max), 65535);
    EXPECT_EQ((prepared<float, float>(200, 8).getDestinationRange().max), 4294967296.0f);
}
