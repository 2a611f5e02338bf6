/*
 * Checks the colour-space and data-type helpers and the sample and pixel classes with GoogleTest,
 * mostly as tables of cases run in a loop with SCOPED_TRACE naming the failing case. A replacement
 * for the global nothrow array new lets the allocation-failure test make HCIPixel's sample array
 * allocation fail. The global flag it reads is set and cleared by the FailingAllocation guard. The
 * roles helper turns a pixel into its list of colour roles, so role expectations compare as whole
 * vectors.
 */
#include "hc_pixel.h"

#include "hc_status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

using namespace Halcyra;

// Lets a test make the nothrow array allocation of sample arrays fail.
static bool g_failNothrowArrayNew = false;

// Replacing this operator affects every nothrow array new in the test program, not only
// HCIPixel's. While the flag is set, each one returns null.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (g_failNothrowArrayNew)
        return nullptr;
    // Otherwise it forwards to the throwing array new and turns any exception into null, as the
    // nothrow form requires.
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reads band colours in band order. It relies on getSample returning non-null for every index
// below the band count.
std::vector<HCISampleColor> roles(const HCIPixel& p)
{
    std::vector<HCISampleColor> out;
    for (uint16_t i = 0; i < p.getNumBands(); ++i)
        out.push_back(p.getSample(i)->getColor());
    return out;
}

// Sets the failure flag on construction and clears it on scope exit, so later tests allocate
// normally even if the failing block is left early.
class FailingAllocation {
public:
    FailingAllocation() { g_failNothrowArrayNew = true; }
    ~FailingAllocation() { g_failNothrowArrayNew = false; }
};

} // namespace

// ---- HCITypes ----

TEST(HCITypes, BandsAndAlphaOfColorSpaces)
{
    // Each case gives a colour-space code together with the band count, alpha flag and alpha-free
    // code the helpers are expected to report.
    struct Case {
        HCIColorSpaceCode cs;
        uint8_t bands;
        bool alpha;
        HCIColorSpaceCode base;
    };
    const Case cases[] = {
        {HCI_CS_GREY, 1, false, HCI_CS_GREY},
        {HCI_CS_RGB, 3, false, HCI_CS_RGB},
        {HCI_CS_RGB | HCI_CS_ALPHA, 4, true, HCI_CS_RGB},
        {HCI_CS_RGB | HCI_CS_PREMULTIPLIED_ALPHA, 4, true, HCI_CS_RGB},
        {HCI_CS_YIQ, 3, false, HCI_CS_YIQ},
        {HCI_CS_RGBK, 4, false, HCI_CS_RGBK},
        {HCI_CS_CMYK | HCI_CS_ALPHA, 5, true, HCI_CS_CMYK},
        {HCI_CS_YIQK, 4, false, HCI_CS_YIQK},
        {HCI_CS_MULTISPECTRAL, 1, false, HCI_CS_MULTISPECTRAL},
        {0x1FF01, 2, true, HCI_CS_MULTISPECTRAL},
        {HCI_CS_NONE, 0, false, HCI_CS_NONE},
        {0xFE01 | HCI_CS_ALPHA, 255, true, 0xFE01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cs);
        EXPECT_EQ(HCITypes::getNumBands(c.cs), c.bands);
        EXPECT_EQ(HCITypes::hasAlpha(c.cs), c.alpha);
        EXPECT_EQ(HCITypes::stripAlpha(c.cs), c.base);
    }
}

TEST(HCITypes, BytesSignednessAndByteSwapOfDataTypes)
{
    struct Case {
        HCISampleDataType type;
        uint32_t bytes;
        bool isSigned;
    };
    const Case cases[] = {
        {0, 0, false}, {1, 1, false}, {2, 1, true}, {3, 2, false}, {4, 2, true},
        {5, 4, false}, {6, 4, true},  {7, 4, true}, {8, 8, true},  {9, 0, false},
        {0xFFFFFFFF, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(HCITypes::getNumBytes(c.type), c.bytes);
        EXPECT_EQ(HCITypes::isSigned(c.type), c.isSigned);
        const bool oneByte = c.type == 1 || c.type == 2;
        // The expected swap depends only on the order and on whether the type is one of the two
        // one-byte types. Types with 0 bytes are therefore also expected to need a swap for orders
        // 0, 3 and -1.
        for (int32_t order : {0, 1, 2, 3, -1}) {
            const bool swap = !oneByte && order != 1 && order != 2;
            EXPECT_EQ(HCITypes::needsByteSwap(c.type, order), swap) << "order " << order;
        }
    }
}

TEST(HCITypes, WindowLevelAndMinMaxAreInverse)
{
    double lo = -1, hi = -1, window = -1, level = -1;
    // The range 0 to 255 is expected to map to window 256 and level 127.5: the window counts both
    // end values, and the level is their midpoint.
    HCITypes::windowLevelToMinMax(256, 127.5, lo, hi);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 255.0);
    HCITypes::minMaxToWindowLevel(0, 255, window, level);
    EXPECT_EQ(window, 256.0);
    EXPECT_EQ(level, 127.5);

    // An asymmetric range must come back exactly after both conversions.
    HCITypes::minMaxToWindowLevel(-1000, 3000, window, level);
    HCITypes::windowLevelToMinMax(window, level, lo, hi);
    EXPECT_EQ(lo, -1000.0);
    EXPECT_EQ(hi, 3000.0);
}

TEST(HCITypes, DimsAtMagRoundUpAndNeverOverflow)
{
    struct Case {
        uint32_t w, h;
        double mag;
        uint32_t ew, eh;
    };
    // Expected sizes round up: 1001 x 0.5 gives 501 and 3 x 0.25 gives 1. Zero, negative or NaN
    // magnifications give 0. Results saturate at 0xFFFFFFFF instead of wrapping, and a zero side
    // stays 0 even at infinite magnification.
    const Case cases[] = {
        {1001, 1000, 0.5, 501, 500},
        {1000, 1000, 1.0, 1000, 1000},
        {3, 1, 0.25, 1, 1},
        {0, 7, 2.0, 0, 14},
        {100, 100, 0.0, 0, 0},
        {100, 100, -2.0, 0, 0},
        {100, 100, kNaN, 0, 0},
        {100, 0, kInf, 0xFFFFFFFFu, 0},
        {0xFFFFFFFFu, 3, 2.0, 0xFFFFFFFFu, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mag);
        // Outputs are preset to a value no case expects, so each case shows that they are written.
        uint32_t w = 1234, h = 1234;
        // Every case, including the invalid magnifications, is expected to return 0.
        EXPECT_EQ(HCITypes::getDimsAtMag(c.w, c.h, c.mag, w, h), 0);
        EXPECT_EQ(w, c.ew);
        EXPECT_EQ(h, c.eh);
    }
}

TEST(HCITypes, SdkVersion)
{
    // Revision starts non-zero and the label starts null, so the call is seen to write both.
    uint32_t major = 0, minor = 0, revision = 9, build = 0;
    const char* label = nullptr;
    HCITypes::getSdkVersion(major, minor, revision, build, label);
    EXPECT_EQ(major, 8u);
    EXPECT_EQ(minor, 1u);
    EXPECT_EQ(revision, 0u);
    EXPECT_EQ(build, 3251u);
    EXPECT_STREQ(label, "default");
}

// ---- HCISample ----

TEST(HCISample, DefaultIsUnsigned8BitOther)
{
    HCISample s;
    EXPECT_EQ(s.getColor(), HCI_COLOR_OTHER);
    EXPECT_EQ(s.getDataType(), HCI_SAMPLE_UINT8);
    EXPECT_EQ(s.getBytesPerSample(), 1u);
    EXPECT_EQ(s.getPrecision(), 8u);
    const uint8_t zero[8] = {};
    EXPECT_EQ(std::memcmp(s.getValueBytes(), zero, 8), 0);
}

TEST(HCISample, ConstructorCopiesOnlyTheTypesBytes)
{
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Types 0 and 9 are included. With 0 bytes per sample nothing is copied and precision is 0, so
    // all eight bytes stay 0.
    for (HCISampleDataType type = 0; type <= 9; ++type) {
        SCOPED_TRACE(type);
        HCISample s(HCI_COLOR_RED, type, bytes);
        const uint32_t n = HCITypes::getNumBytes(type);
        EXPECT_EQ(s.getBytesPerSample(), n);
        EXPECT_EQ(s.getPrecision(), 8 * n);
        // Bytes past the type's width must stay at the zero the constructor gave them.
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(s.getValueBytes()[i], i < n ? bytes[i] : 0) << "byte " << i;
    }
    // A null value pointer, whether in the constructor or in setValueBytes, leaves the zeroed
    // value.
    HCISample none(HCI_COLOR_BLUE, HCI_SAMPLE_FLOAT64, nullptr);
    EXPECT_EQ(none.getValueAsDouble(), 0.0);
    none.setValueBytes(nullptr); // ignored
    EXPECT_EQ(none.getValueAsDouble(), 0.0);
}

TEST(HCISample, SetPrecisionClampsToOneAndToTheTypesBits)
{
    struct Case {
        HCISampleDataType type;
        uint32_t bits;
        uint32_t expected;
    };
    // Worked clamps: 0 and 1 give 1; 12 bits on 8-bit gives 8; 17 on 16-bit gives 16. 5 on the
    // unknown type gives 0 because its width is 0, while 1 still gives 1.
    const Case cases[] = {
        {HCI_SAMPLE_UINT8, 0, 1},    {HCI_SAMPLE_UINT8, 1, 1},   {HCI_SAMPLE_UINT8, 2, 2},
        {HCI_SAMPLE_UINT8, 12, 8},   {HCI_SAMPLE_UINT16, 12, 12}, {HCI_SAMPLE_INT16, 17, 16},
        {HCI_SAMPLE_FLOAT64, 64, 64}, {HCI_SAMPLE_UNKNOWN, 5, 0},  {HCI_SAMPLE_UNKNOWN, 1, 1},
    };
    for (const Case& c : cases) {
        HCISample s(HCI_COLOR_GREY, c.type);
        s.setPrecision(c.bits);
        EXPECT_EQ(s.getPrecision(), c.expected) << "type " << c.type << " bits " << c.bits;
    }
}

TEST(HCISample, AssignAndCopyTakeEveryField)
{
    // Source and target differ in every field, so assign must take each one: role, type, width,
    // precision and all value bytes.
    HCISample src(HCI_COLOR_ALPHA, HCI_SAMPLE_INT16);
    src.setPrecision(11);
    src.setValueInt16(-300);
    HCISample dst(HCI_COLOR_RED, HCI_SAMPLE_FLOAT64);
    dst.setValueFromDouble(2.5);
    dst.assign(src);
    EXPECT_EQ(dst.getColor(), HCI_COLOR_ALPHA);
    EXPECT_EQ(dst.getDataType(), HCI_SAMPLE_INT16);
    EXPECT_EQ(dst.getBytesPerSample(), 2u);
    EXPECT_EQ(dst.getPrecision(), 11u);
    EXPECT_EQ(std::memcmp(dst.getValueBytes(), src.getValueBytes(), 8), 0);
    // Assigning a sample to itself is expected to keep its value.
    dst.assign(dst);
    EXPECT_EQ(dst.getValueInt16(), -300);
}

TEST(HCISample, TypedAccessorsRoundTripThroughTheValue)
{
    HCISample s8(HCI_COLOR_GREY, HCI_SAMPLE_UINT8);
    s8.setValueUInt8(200);
    EXPECT_EQ(s8.getValueUInt8(), 200);
    // 200 read as signed 8-bit is 200 - 256 = -56. getValueAsDouble follows the data type, so it
    // reads 200.
    EXPECT_EQ(s8.getValueInt8(), -56);
    EXPECT_EQ(s8.getValueAsDouble(), 200.0);

    HCISample i8(HCI_COLOR_GREY, HCI_SAMPLE_INT8);
    i8.setValueInt8(-128);
    EXPECT_EQ(i8.getValueInt8(), -128);
    EXPECT_EQ(i8.getValueAsDouble(), -128.0);

    HCISample u16(HCI_COLOR_GREY, HCI_SAMPLE_UINT16);
    u16.setValueUInt16(0xBEEF);
    EXPECT_EQ(u16.getValueUInt16(), 0xBEEF);
    EXPECT_EQ(u16.getValueAsDouble(), 48879.0);

    HCISample i16(HCI_COLOR_GREY, HCI_SAMPLE_INT16);
    i16.setValueInt16(-12345);
    EXPECT_EQ(i16.getValueInt16(), -12345);
    // The signed setter stores two's-complement bits, so the unsigned getter reads the same 16
    // bits.
    EXPECT_EQ(i16.getValueUInt16(), static_cast<uint16_t>(-12345));
    EXPECT_EQ(i16.getValueAsDouble(), -12345.0);

    HCISample f32(HCI_COLOR_GREY, HCI_SAMPLE_FLOAT32);
    // -0.15625 is exact in float, so the widened double compares equal.
    f32.setValueFloat32(-0.15625f);
    EXPECT_EQ(f32.getValueFloat32(), -0.15625f);
    EXPECT_EQ(f32.getValueAsDouble(), -0.15625);

    // The bytes are the host's representation from the first byte on.
    uint16_t raw = 0;
    // Copying the two bytes out returns the value only because they are stored in host byte order
    // from byte 0.
    std::memcpy(&raw, u16.getValueBytes(), 2);
    EXPECT_EQ(raw, 0xBEEF);
}

TEST(HCISample, SetValueFromDoubleTruncatesAndKeepsLowBits)
{
    struct Case {
        HCISampleDataType type;
        double in;
        double stored;
    };
    // Worked cases: 300 keeps its low 8 bits, 300 - 256 = 44. 255.9 and -1.9 truncate toward zero
    // to 255 and -1. 32768 in signed 16 bits wraps to -32768. 65543.99 truncates to 65543 and
    // keeps 7, and 2^32 + 5 keeps 5.
    const Case cases[] = {
        {HCI_SAMPLE_UINT8, 300, 44},
        {HCI_SAMPLE_UINT8, 255.9, 255},
        {HCI_SAMPLE_UINT8, -1, 255},
        {HCI_SAMPLE_INT8, 200, -56},
        {HCI_SAMPLE_INT8, -1.9, -1},
        {HCI_SAMPLE_INT16, -1.7, -1},
        {HCI_SAMPLE_INT16, 32768, -32768},
        {HCI_SAMPLE_UINT16, -1, 65535},
        {HCI_SAMPLE_UINT16, 65536 + 7.99, 7},
        {HCI_SAMPLE_UINT32, 4294967295.0, 4294967295.0},
        {HCI_SAMPLE_UINT32, 4294967296.0 + 5, 5},
        {HCI_SAMPLE_UINT32, -2, 4294967294.0},
        {HCI_SAMPLE_INT32, 2147483648.0, -2147483648.0},
        {HCI_SAMPLE_INT32, -0.99, 0},
        {HCI_SAMPLE_FLOAT32, 0.1, static_cast<double>(0.1f)},
        {HCI_SAMPLE_FLOAT32, 1e300, kInf},
        {HCI_SAMPLE_FLOAT64, 0.1, 0.1},
        {HCI_SAMPLE_FLOAT64, -1e300, -1e300},
        // Beyond the 64-bit integer range, infinities and NaN store 0.
        {HCI_SAMPLE_UINT8, 1e19, 0},
        {HCI_SAMPLE_INT16, -1e19, 0},
        {HCI_SAMPLE_UINT32, 9223372036854775808.0, 0},
        {HCI_SAMPLE_INT32, kInf, 0},
        {HCI_SAMPLE_UINT16, -kInf, 0},
        {HCI_SAMPLE_INT8, kNaN, 0},
        {HCI_SAMPLE_UINT32, kNaN, 0},
        // The low bits of values just inside the range survive.
        {HCI_SAMPLE_UINT16, -9223372036854775808.0, 0},
        {HCI_SAMPLE_UINT16, 9223372036854774784.0, 64512},
    };
    // The last table case is 2^63 - 1024, the largest double below 2^63. Its low 16 bits are 65536
    // - 1024 = 64512.
    for (const Case& c : cases) {
        HCISample s(HCI_COLOR_GREY, c.type);
        s.setValueBytes("\x11\x11\x11\x11\x11\x11\x11\x11");
        s.setValueFromDouble(c.in);
        EXPECT_EQ(s.getValueAsDouble(), c.stored) << "type " << c.type << " in " << c.in;
    }

    // NaN never compares equal, so the NaN stores of the float types are checked with isnan
    // outside the table.
    HCISample f64(HCI_COLOR_GREY, HCI_SAMPLE_FLOAT64);
    f64.setValueFromDouble(kNaN);
    EXPECT_TRUE(std::isnan(f64.getValueAsDouble()));
    HCISample f32(HCI_COLOR_GREY, HCI_SAMPLE_FLOAT32);
    f32.setValueFromDouble(kNaN);
    EXPECT_TRUE(std::isnan(f32.getValueAsDouble()));
}

TEST(HCISample, NarrowTypesWriteOnlyTheirWidth)
{
    HCISample s(HCI_COLOR_GREY, HCI_SAMPLE_UINT8);
    // Every byte is preset, so a store wider than one byte would show.
    std::memset(s.getValueBytes(), 0xAA, 8);
    s.setValueFromDouble(1);
    const uint8_t expected[8] = {1, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(s.getValueBytes(), expected, 8), 0);
}

TEST(HCISample, UnknownDataTypeHasNoValue)
{
    // 42 is outside types 1 to 8, so each setter below leaves the preset bytes and the value reads
    // as NaN.
    HCISample s(HCI_COLOR_GREY, 42);
    std::memset(s.getValueBytes(), 0x5A, 8);
    s.setValueFromDouble(3);
    s.setToMinimum();
    s.setToMaximum();
    EXPECT_EQ(s.getValueBytes()[0], 0x5A);
    EXPECT_TRUE(std::isnan(s.getValueAsDouble()));
    EXPECT_FALSE(s.isMinimum());
    EXPECT_FALSE(s.isMaximum());
}

TEST(HCISample, MinimumAndMaximumPerDataType)
{
    struct Case {
        HCISampleDataType type;
        double minimum, maximum;
    };
    const Case cases[] = {
        {HCI_SAMPLE_UINT8, 0, 255},
        {HCI_SAMPLE_INT8, -128, 127},
        {HCI_SAMPLE_UINT16, 0, 65535},
        {HCI_SAMPLE_INT16, -32768, 32767},
        {HCI_SAMPLE_UINT32, 0, 4294967295.0},
        {HCI_SAMPLE_INT32, -2147483648.0, 2147483647.0},
        {HCI_SAMPLE_FLOAT32, 0, 1},
        {HCI_SAMPLE_FLOAT64, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        HCISample s(HCI_COLOR_GREY, c.type);
        // 7 is neither extreme of any type, including the floats' 0 to 1, so both checks start
        // false.
        s.setValueFromDouble(7);
        EXPECT_FALSE(s.isMinimum());
        EXPECT_FALSE(s.isMaximum());
        s.setToMinimum();
        EXPECT_EQ(s.getValueAsDouble(), c.minimum);
        EXPECT_TRUE(s.isMinimum());
        EXPECT_FALSE(s.isMaximum());
        s.setToMaximum();
        EXPECT_EQ(s.getValueAsDouble(), c.maximum);
        EXPECT_TRUE(s.isMaximum());
        EXPECT_FALSE(s.isMinimum());
    }
    // All 32 bits set read back exactly as the unsigned maximum through the double conversion.
    HCISample u32(HCI_COLOR_GREY, HCI_SAMPLE_UINT32);
    const uint32_t all = 0xFFFFFFFFu;
    u32.setValueBytes(&all);
    EXPECT_EQ(u32.getValueAsDouble(), 4294967295.0);
}

// The lowest value a sample's bits hold: the bottom of a signed type's
// range narrowed to its precision, the type's minimum otherwise.
TEST(HCISample, LowestValueFollowsThePrecisionOfSignedTypes)
{
    struct Case {
        HCISampleDataType type;
        uint32_t precision;
        double lowest;
    };
    const Case cases[] = {
        {HCI_SAMPLE_UINT8, 8, 0},         {HCI_SAMPLE_UINT8, 4, 0},       {HCI_SAMPLE_INT8, 8, -128},
        {HCI_SAMPLE_INT8, 5, -16},        {HCI_SAMPLE_UINT16, 12, 0},     {HCI_SAMPLE_INT16, 16, -32768},
        {HCI_SAMPLE_INT16, 12, -2048},    {HCI_SAMPLE_INT16, 1, -1},      {HCI_SAMPLE_INT32, 20, -524288},
        {HCI_SAMPLE_INT32, 32, -2147483648.0}, {HCI_SAMPLE_FLOAT32, 32, 0}, {HCI_SAMPLE_FLOAT64, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " of " << c.precision << " bits");
        HCISample s(HCI_COLOR_GREY, c.type);
        s.setPrecision(c.precision);
        // The starting value is non-zero because 0 is the lowest value in the unsigned and float
        // cases.
        s.setValueFromDouble(c.type == HCI_SAMPLE_FLOAT32 || c.type == HCI_SAMPLE_FLOAT64 ? 0.5 : 3);
        EXPECT_FALSE(s.isLowest());
        s.setToLowest();
        EXPECT_EQ(s.getValueAsDouble(), c.lowest);
        EXPECT_TRUE(s.isLowest());
    }
    // A type outside 1 to 8 has no lowest value, so setToLowest leaves the preset bytes and
    // isLowest is false.
    HCISample unknown(HCI_COLOR_GREY, 42);
    std::memset(unknown.getValueBytes(), 0x5A, 8);
    unknown.setToLowest();
    EXPECT_EQ(unknown.getValueBytes()[0], 0x5A);
    EXPECT_FALSE(unknown.isLowest());

    // Only band 0 is narrowed to 12 bits, so it goes to -2048, while the alpha band keeps 16 bits
    // and goes to -32768.
    HCIPixel pixel(HCI_CS_GREY | HCI_CS_ALPHA, 2, HCI_SAMPLE_INT16);
    pixel.getSample(0)->setPrecision(12);
    pixel.setAllValues(5);
    pixel.setToLowest();
    EXPECT_EQ(pixel.getSample(0)->getValueAsDouble(), -2048);
    EXPECT_EQ(pixel.getSample(1)->getValueAsDouble(), -32768);
}

// ---- HCIPixel ----

TEST(HCIPixel, RolesByColorSpaceOnlyForBandsThatExist)
{
    // One-letter names keep the expected role lists short enough to read row by row against the
    // table.
    constexpr HCISampleColor R = HCI_COLOR_RED, G = HCI_COLOR_GREEN, B = HCI_COLOR_BLUE,
                             C = HCI_COLOR_CYAN, M = HCI_COLOR_MAGENTA, Y = HCI_COLOR_YELLOW,
                             K = HCI_COLOR_BLACK, E = HCI_COLOR_GREY, O = HCI_COLOR_OTHER,
                             A = HCI_COLOR_ALPHA, P = HCI_COLOR_PREMULTIPLIED_ALPHA;
    constexpr HCIColorSpaceCode kA = HCI_CS_ALPHA, kP = HCI_CS_PREMULTIPLIED_ALPHA;
    struct Case {
        HCIColorSpaceCode cs;
        uint16_t bands;
        std::vector<HCISampleColor> roles;
    };
    const Case cases[] = {
        {HCI_CS_GREY, 1, {E}},
        {HCI_CS_GREY, 3, {E, O, O}},
        {HCI_CS_GREY | kA, 2, {E, A}},
        {HCI_CS_GREY | kP, 2, {E, P}},
        {HCI_CS_RGB, 3, {R, G, B}},
        {HCI_CS_RGB, 5, {R, G, B, O, O}},
        {HCI_CS_RGB | kA, 4, {R, G, B, A}},
        {HCI_CS_RGB | kP, 4, {R, G, B, P}},
        {HCI_CS_RGB | kA | kP, 4, {R, G, B, P}},
        {HCI_CS_RGB | kA, 6, {R, G, B, O, O, A}},
        {HCI_CS_CMYK, 4, {C, M, Y, K}},
        {HCI_CS_CMYK | kA, 5, {C, M, Y, K, A}},
        {HCI_CS_YIQ, 3, {O, O, O}},
        {HCI_CS_RGBK, 4, {O, O, O, O}},
        {HCI_CS_YIQK | kA, 5, {O, O, O, O, A}},
        {HCI_CS_MULTISPECTRAL, 7, {O, O, O, O, O, O, O}},
        {HCI_CS_MULTISPECTRAL | kA, 3, {O, O, A}},
        {HCI_CS_NONE, 2, {O, O}},
        // Fewer bands than the colour space names: nothing beyond the array.
        {HCI_CS_RGB, 2, {R, G}},
        {HCI_CS_RGB | kA, 3, {R, G, A}},
        {HCI_CS_RGB | kA, 1, {A}},
        {HCI_CS_CMYK, 1, {C}},
        {HCI_CS_CMYK | kP, 2, {C, P}},
        {HCI_CS_GREY | kA, 0, {}},
        {HCI_CS_RGB, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cs << std::dec << " bands " << c.bands);
        // Every case uses unsigned 16-bit, so each band must also come out with that type, 16-bit
        // precision and value 0.
        HCIPixel p(c.cs, c.bands, HCI_SAMPLE_UINT16);
        EXPECT_EQ(p.getNumBands(), c.bands);
        EXPECT_EQ(p.getColorSpace(), c.cs);
        EXPECT_EQ(roles(p), c.roles);
        for (uint16_t i = 0; i < p.getNumBands(); ++i) {
            EXPECT_EQ(p.getSample(i)->getDataType(), HCI_SAMPLE_UINT16);
            EXPECT_EQ(p.getSample(i)->getPrecision(), 16u);
            EXPECT_EQ(p.getSample(i)->getValueAsDouble(), 0.0);
        }
    }
}

TEST(HCIPixel, QueriesOverMixedAndCommonTypes)
{
    // Four signed 16-bit bands give 8 bytes in all and 2 per sample, and the alpha flag removes
    // one band from the colour count.
    HCIPixel rgba(HCI_CS_RGB | HCI_CS_ALPHA, 4, HCI_SAMPLE_INT16);
    EXPECT_EQ(rgba.getBaseColorSpace(), HCI_CS_RGB);
    EXPECT_TRUE(rgba.hasAlpha());
    EXPECT_EQ(rgba.getNumBandsWithoutAlpha(), 3);
    EXPECT_EQ(rgba.getDataType(), HCI_SAMPLE_INT16);
    EXPECT_TRUE(rgba.isSigned());
    EXPECT_EQ(rgba.getNumBytes(), 8u);
    EXPECT_EQ(rgba.getMaxBytesPerSample(), 2u);

    // Mixed widths give 1 + 8 + 1 = 10 bytes and no common data type. isSigned is therefore false
    // even though two of the bands are signed.
    const HCISample mixed[] = {HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_INT8),
                               HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_FLOAT64),
                               HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_INT8)};
    HCIPixel m(mixed, 3, HCI_CS_MULTISPECTRAL);
    EXPECT_EQ(m.getDataType(), HCI_SAMPLE_UNKNOWN);
    EXPECT_FALSE(m.isSigned());
    EXPECT_EQ(m.getNumBytes(), 10u);
    EXPECT_EQ(m.getMaxBytesPerSample(), 8u);
    EXPECT_FALSE(m.hasAlpha());
    EXPECT_EQ(m.getNumBandsWithoutAlpha(), 3);

    HCIPixel unsignedGrey(HCI_CS_GREY, 1, HCI_SAMPLE_UINT32);
    EXPECT_FALSE(unsignedGrey.isSigned());

    // Zero bands with an alpha flag: the colour count stays 0, every size is 0, and band 0 does
    // not exist.
    HCIPixel empty(HCI_CS_GREY | HCI_CS_ALPHA, 0, HCI_SAMPLE_UINT8);
    EXPECT_EQ(empty.getNumBandsWithoutAlpha(), 0);
    EXPECT_EQ(empty.getDataType(), HCI_SAMPLE_UNKNOWN);
    EXPECT_EQ(empty.getNumBytes(), 0u);
    EXPECT_EQ(empty.getMaxBytesPerSample(), 0u);
    EXPECT_EQ(empty.getSample(0), nullptr);
}

TEST(HCIPixel, BandIndexOutOfRangeTouchesNothing)
{
    HCIPixel p(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8);
    const HCIPixel& cp = p;
    const uint8_t bytes[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // 3 is the first index past the last band and 0xFFFF is the largest index. None of them may
    // return a pointer or write.
    for (uint16_t band : {uint16_t(3), uint16_t(4), uint16_t(0xFFFF)}) {
        EXPECT_EQ(p.getSample(band), nullptr);
        EXPECT_EQ(cp.getSample(band), nullptr);
        EXPECT_EQ(p.getSampleValueBytes(band), nullptr);
        EXPECT_EQ(cp.getSampleValueBytes(band), nullptr);
        p.setSampleValueBytes(band, bytes);
    }
    // A null source for an existing band also changes nothing, so every band still reads 0.
    p.setSampleValueBytes(1, nullptr);
    for (uint16_t i = 0; i < 3; ++i)
        EXPECT_EQ(p.getSample(i)->getValueUInt8(), 0);

    p.setSampleValueBytes(2, bytes);
    EXPECT_EQ(cp.getSampleValueBytes(2)[0], 9);
    // The pixel's value-byte accessor and the sample's point to the same buffer, so a write
    // through either is seen by both.
    EXPECT_EQ(p.getSampleValueBytes(2), p.getSample(2)->getValueBytes());
    p.getSampleValueBytes(0)[0] = 77;
    EXPECT_EQ(p.getSample(0)->getValueUInt8(), 77);
}

TEST(HCIPixel, BuiltFromSamplesCopiesThem)
{
    HCISample samples[2] = {HCISample(HCI_COLOR_RED, HCI_SAMPLE_UINT16),
                            HCISample(HCI_COLOR_ALPHA, HCI_SAMPLE_UINT8)};
    samples[0].setValueUInt16(4000);
    samples[0].setPrecision(12);
    samples[1].setValueUInt8(255);

    // Both constructors copy the given samples, so roles come from the array, not from the colour
    // space. b's 64-bit float argument goes unused: band types stay 16-bit and 8-bit, and the
    // common type is unknown.
    HCIPixel a(samples, 2, HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA);
    HCIPixel b(HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA, 2, HCI_SAMPLE_FLOAT64, samples);
    samples[0].setValueUInt16(1); // the pixels hold copies
    for (const HCIPixel* p : {&a, &b}) {
        EXPECT_EQ(p->getColorSpace(), HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA);
        EXPECT_EQ(roles(*p), (std::vector<HCISampleColor>{HCI_COLOR_RED, HCI_COLOR_ALPHA}));
        EXPECT_EQ(p->getSample(0)->getValueUInt16(), 4000);
        EXPECT_EQ(p->getSample(0)->getPrecision(), 12u);
        EXPECT_EQ(p->getSample(1)->getValueUInt8(), 255);
        EXPECT_EQ(p->getDataType(), HCI_SAMPLE_UNKNOWN);
    }

    // A null array builds the samples from the colour space.
    HCIPixel fromNull(nullptr, 4, HCI_CS_RGB | HCI_CS_ALPHA);
    EXPECT_EQ(roles(fromNull), (std::vector<HCISampleColor>{HCI_COLOR_RED, HCI_COLOR_GREEN,
                                                            HCI_COLOR_BLUE, HCI_COLOR_ALPHA}));
    EXPECT_EQ(fromNull.getDataType(), HCI_SAMPLE_UINT8);
}

TEST(HCIPixel, CopyAndAssignAreDeepIncludingSelfAssignment)
{
    // Band 4 is the alpha band. Its precision of 3 shows that copying takes per-sample settings,
    // not only roles and values.
    HCIPixel src(HCI_CS_CMYK | HCI_CS_ALPHA, 5, HCI_SAMPLE_INT16);
    src.setAllValues(-5);
    src.getSample(4)->setPrecision(3);

    HCIPixel copy(src);
    // Changing the source after the copy must not reach the copy.
    src.setAllValues(6);
    EXPECT_EQ(copy.getColorSpace(), HCI_CS_CMYK | HCI_CS_ALPHA);
    EXPECT_EQ(copy.getNumBands(), 5);
    EXPECT_EQ(roles(copy), roles(src));
    EXPECT_EQ(copy.getSample(4)->getPrecision(), 3u);
    for (uint16_t i = 0; i < 5; ++i)
        EXPECT_EQ(copy.getSample(i)->getValueInt16(), -5);

    HCIPixel small(HCI_CS_GREY, 1, HCI_SAMPLE_FLOAT64);
    small = src; // grows
    // Compatibility with colour spaces compared means the band count, the code and every data type
    // were all taken over.
    EXPECT_EQ(small.checkCompatibility(src, true), HC_OK);
    EXPECT_EQ(small.getSample(3)->getValueInt16(), 6);
    small = HCIPixel(HCI_CS_GREY, 0, HCI_SAMPLE_UINT8); // shrinks to nothing
    EXPECT_EQ(small.getNumBands(), 0);
    EXPECT_EQ(small.getSample(0), nullptr);
    small = copy;
    EXPECT_EQ(small.getSample(0)->getValueInt16(), -5);

    // Self-assignment through a reference must keep the bands.
    HCIPixel& alias = copy;
    copy = alias;
    EXPECT_EQ(copy.getNumBands(), 5);
    EXPECT_EQ(copy.getSample(4)->getColor(), HCI_COLOR_ALPHA);
    EXPECT_EQ(copy.getSample(2)->getValueInt16(), -5);

    // Copying a pixel with no bands copies a null array and yields an empty pixel.
    HCIPixel emptyCopy(HCIPixel(HCI_CS_NONE, 0, HCI_SAMPLE_UINT8));
    EXPECT_EQ(emptyCopy.getNumBands(), 0);
}

TEST(HCIPixel, AllValuesAndExtremesCoverEveryBand)
{
    const HCISample samples[] = {HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_UINT8),
                                 HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_INT16),
                                 HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_FLOAT32)};
    HCIPixel p(samples, 3, HCI_CS_MULTISPECTRAL);
    // Each band converts -1.5 by its own type. Truncation gives -1, which reads 255 in unsigned
    // 8-bit and -1 in signed 16-bit, while the float keeps -1.5.
    p.setAllValues(-1.5);
    EXPECT_EQ(p.getSample(0)->getValueAsDouble(), 255.0);
    EXPECT_EQ(p.getSample(1)->getValueAsDouble(), -1.0);
    EXPECT_EQ(p.getSample(2)->getValueAsDouble(), -1.5);

    p.setToMinimum();
    EXPECT_TRUE(p.isMinimum());
    EXPECT_FALSE(p.isMaximum());
    // Band 1's minimum is -32768, so 0 there makes isMinimum false for the whole pixel.
    p.getSample(1)->setValueInt16(0);
    EXPECT_FALSE(p.isMinimum());

    p.setToMaximum();
    EXPECT_TRUE(p.isMaximum());
    EXPECT_EQ(p.getSample(1)->getValueInt16(), 32767);
    EXPECT_EQ(p.getSample(2)->getValueFloat32(), 1.0f);
    p.getSample(2)->setValueFloat32(0.5f);
    EXPECT_FALSE(p.isMaximum());

    // Data type 0 has no extremes, so setToMinimum leaves the band and isMinimum is false.
    HCIPixel withUnknown(HCI_CS_GREY, 1, 0);
    withUnknown.setToMinimum();
    EXPECT_FALSE(withUnknown.isMinimum());
}

TEST(HCIPixel, CompatibilityCodes)
{
    constexpr int32_t kOk = HC_OK, kType = HCI_PIXEL_DATA_TYPE_MISMATCH,
                      kSpace = HCI_PIXEL_COLOR_SPACE_MISMATCH, kBands = HCI_PIXEL_BAND_COUNT_MISMATCH;
    EXPECT_EQ(kType, 50016);
    EXPECT_EQ(kSpace, 50017);
    EXPECT_EQ(kBands, 50018);

    const HCIPixel rgb8(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8);
    const HCIPixel rgb16(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16);
    const HCIPixel yiq16(HCI_CS_YIQ, 3, HCI_SAMPLE_UINT16);
    const HCIPixel rgba8(HCI_CS_RGB | HCI_CS_ALPHA, 4, HCI_SAMPLE_UINT8);
    const HCIPixel rgbp8(HCI_CS_RGB | HCI_CS_PREMULTIPLIED_ALPHA, 4, HCI_SAMPLE_UINT8);
    const HCIPixel rgbk8(HCI_CS_RGBK, 4, HCI_SAMPLE_UINT8);
    const HCIPixel grey8(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8);
    // Copies of rgb8 and rgba8 with one band's sample replaced give pixels that differ in a single
    // band's type, or only in role and value.
    HCIPixel rgba8alpha16(rgba8);
    rgba8alpha16.getSample(3)->assign(HCISample(HCI_COLOR_ALPHA, HCI_SAMPLE_UINT16));
    HCIPixel rgbMixed(rgb8);
    rgbMixed.getSample(2)->assign(HCISample(HCI_COLOR_BLUE, HCI_SAMPLE_INT8));
    HCIPixel rgb8Other(rgb8); // roles and values do not matter
    rgb8Other.getSample(0)->assign(HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_UINT8, "\x07"));

    struct Case {
        const HCIPixel* a;
        const HCIPixel* b;
        int32_t withSpace, withoutSpace, ignoringAlpha;
    };
    // Each row gives the expected code with colour spaces compared, without them, and ignoring
    // alpha. The compared and ignoring-alpha checks run in both directions, so each row also
    // states that their results do not depend on which pixel is asked.
    const Case cases[] = {
        {&rgb8, &rgb8, kOk, kOk, kOk},
        {&rgb8, &rgb8Other, kOk, kOk, kOk},
        {&rgb8, &rgb16, kType, kType, kType},
        {&rgb8, &rgbMixed, kType, kType, kType},
        {&rgb16, &yiq16, kSpace, kOk, kSpace},
        {&rgb8, &yiq16, kSpace, kType, kSpace},
        {&rgb8, &rgba8, kBands, kBands, kOk},
        {&rgb16, &rgba8, kBands, kBands, kType},
        {&rgba8, &rgbp8, kSpace, kOk, kOk},
        {&rgba8, &rgba8alpha16, kType, kType, kOk},
        {&rgba8, &rgbk8, kSpace, kOk, kBands},
        {&grey8, &rgb8, kBands, kBands, kBands},
    };
    // rgb8 against yiq16 reports the colour space when colour spaces are compared, because that
    // check comes before the types. rgba8 against rgbk8 passes without colour spaces but, ignoring
    // alpha, compares 3 colour bands with 4.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(c.a->checkCompatibility(*c.b, true), c.withSpace);
        EXPECT_EQ(c.b->checkCompatibility(*c.a, true), c.withSpace);
        EXPECT_EQ(c.a->checkCompatibility(*c.b, false), c.withoutSpace);
        EXPECT_EQ(c.a->checkCompatibilityIgnoringAlpha(*c.b), c.ignoringAlpha);
        EXPECT_EQ(c.b->checkCompatibilityIgnoringAlpha(*c.a), c.ignoringAlpha);
    }
}

TEST(HCIPixel, AllocationFailureThrowsOutOfMemory)
{
    // The target holds a distinct value, so the failed assignment can be seen to leave it
    // unchanged.
    HCIPixel target(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8);
    target.getSample(0)->setValueUInt8(42);
    const HCIPixel source(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8);
    int thrown = 0;
    {
        FailingAllocation failing;
        // One attempt each for the constructor, the copy constructor and assignment, all of which
        // need a new sample array.
        for (int attempt = 0; attempt < 3; ++attempt) {
            try {
                if (attempt == 0)
                    HCIPixel p(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8);
                else if (attempt == 1)
                    HCIPixel p(source);
                else
                    target = source;
            } catch (const HCUtilException& e) {
                EXPECT_EQ(e.code(), HC_OUT_OF_MEMORY);
                ++thrown;
            }
        }
        // No array is needed without bands.
        HCIPixel none(HCI_CS_NONE, 0, HCI_SAMPLE_UINT8);
        EXPECT_EQ(none.getNumBands(), 0);
    }
    // All three attempts must have thrown. None may return normally while allocation fails.
    EXPECT_EQ(thrown, 3);
    // The failed assignment left the target as it was.
    EXPECT_EQ(target.getNumBands(), 1);
    EXPECT_EQ(target.getColorSpace(), HCI_CS_GREY);
    EXPECT_EQ(target.getSample(0)->getValueUInt8(), 42);
}
