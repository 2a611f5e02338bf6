/*
 * Checks the utilities with googletest: the growable buffer's growth, reuse and reset after a
 * failed growth, the numeric helpers against tables of cases that reach the extremes of int32 and
 * double, and the string and number helpers, including parsing under a thread locale with decimal
 * commas. The failed-growth case runs in a death-test child process with a lowered address-space
 * limit, or under AddressSanitizer with its allocation cap, so the parent process keeps its own
 * limits.
 */
#include "hc_utils.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace Halcyra;

#if defined(__SANITIZE_ADDRESS__)
// Lets a too-large allocation fail with null instead of a report, so that a
// failing realloc can be provoked below.
extern "C" const char* __asan_default_options()
{
    // With these options a request above 1024 MiB makes the allocator return null, and the
    // 0xF0000000-byte resize below is above that.
    return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

// newlocale keeps the LOCPATH search list that commaLocale makes it build.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:__argz_add_sep\n";
}
#endif

TEST(HCGrowableBuffer, StartsEmpty)
{
    HCGrowableBuffer buffer;
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_FALSE(buffer.grew());
    // False because no block is held, not because anything failed.
    EXPECT_FALSE(buffer.resize(0));
    buffer.fill(0xAB); // no block: nothing to fill
}

TEST(HCGrowableBuffer, GrowsButNeverShrinks)
{
    HCGrowableBuffer buffer;
    ASSERT_TRUE(buffer.resize(100));
    EXPECT_TRUE(buffer.grew());
    EXPECT_EQ(buffer.capacity(), 100u);
    buffer.fill(0x11);
    uint8_t* block = buffer.data();

    // Shrinking keeps the same block and capacity; only the size changes.
    ASSERT_TRUE(buffer.resize(50));
    EXPECT_FALSE(buffer.grew());
    EXPECT_EQ(buffer.data(), block);
    EXPECT_EQ(buffer.size(), 50u);
    EXPECT_EQ(buffer.capacity(), 100u);
    buffer.fill(0x22);
    EXPECT_EQ(block[49], 0x22);
    EXPECT_EQ(block[50], 0x11); // fill stops at the size

    ASSERT_TRUE(buffer.resize(100));
    EXPECT_FALSE(buffer.grew());
    // Beyond the capacity, so realloc runs and must carry over the first 100 bytes.
    ASSERT_TRUE(buffer.resize(4000));
    EXPECT_TRUE(buffer.grew());
    EXPECT_EQ(buffer.capacity(), 4000u);
    EXPECT_EQ(buffer.data()[0], 0x22); // contents kept by the reallocation
    EXPECT_EQ(buffer.data()[99], 0x11);
}

// Runs in a child process: grows a buffer beyond what the allocator may
// give, which an address-space limit (or, under AddressSanitizer, its
// allocation limit) refuses. Exits 0 when the buffer was reset as it should.
[[noreturn]] void growBeyondTheLimit()
{
#if !defined(__SANITIZE_ADDRESS__)
    // A 1 GiB address-space limit, set only in the child, makes the request of about 3.75 GiB
    // fail.
    const rlim_t limit = rlim_t(1) << 30;
    struct rlimit lim = {limit, limit};
    setrlimit(RLIMIT_AS, &lim);
#endif
    HCGrowableBuffer buffer;
    buffer.resize(16);
    buffer.fill(1);
    const bool held = buffer.resize(0xF0000000u);
    // grew() stays true after the failure, because the flag is set before realloc is tried.
    const bool reset = !held && buffer.data() == nullptr && buffer.capacity() == 0 &&
                       buffer.size() == 0 && buffer.grew();
    // Usable again afterwards.
    const bool again = buffer.resize(8) && buffer.capacity() == 8;
    // _exit hands the result over as the exit status without running the child's atexit handlers
    // or static destructors.
    _exit(reset && again ? 0 : 1);
}

TEST(HCGrowableBuffer, FailedGrowthDropsTheBlock)
{
    // The empty pattern accepts any output on standard error.
    EXPECT_EXIT(growBeyondTheLimit(), ::testing::ExitedWithCode(0), "");
}

TEST(NumericUtilities, MagToNearestLevel)
{
    struct Case {
        double mag;
        int32_t level;
    };
    // 1.5 gives floor(0.5 - 0.585) = -1, while 1.4 gives floor(0.5 - 0.485) = 0. DBL_MAX has a
    // log2 just under 1024, giving -1024; denorm_min is 2^-1074.
    const Case cases[] = {
        {1.0, 0}, {0.5, 1}, {0.7, 1}, {0.8, 0}, {2.0, -1}, {4.0, -2}, {0.25, 2},
        {0.36, 1}, {0.35, 2}, {1.4, 0}, {1.5, -1},
        // Extremes of the finite positive range.
        {DBL_MAX, -1024}, {std::numeric_limits<double>::denorm_min(), 1074},
        // Out of range: documented values.
        {0.0, 0}, {-0.0, 0}, {-1.0, 0}, {std::nan(""), 0}, {-INFINITY, 0}, {INFINITY, INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(magToNearestLevel(c.mag), c.level) << "mag " << c.mag;
}

TEST(NumericUtilities, Pow2Neg)
{
    EXPECT_EQ(pow2Neg(0), 1.0);
    EXPECT_EQ(pow2Neg(3), 0.125);
    EXPECT_EQ(pow2Neg(-3), 8.0);
    // 2^-1074 is the smallest subnormal double, so this is the last nonzero result.
    EXPECT_EQ(pow2Neg(1074), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(pow2Neg(INT32_MAX), 0.0);
    EXPECT_EQ(pow2Neg(INT32_MIN), INFINITY);
}

TEST(NumericUtilities, CeilDivPow2)
{
    struct Case {
        int32_t a, b, result;
    };
    // INT32_MAX with b = 30 gives ((2^31 - 2) >> 30) + 1 = 2. 1 with b = -31 is 2^31, one above
    // INT32_MAX, so it saturates, whereas -1 gives exactly INT32_MIN. With b = INT32_MIN the shift
    // counts as 32 or more and saturates for any nonzero a.
    const Case cases[] = {
        {5, 1, 3}, {-5, 1, -3}, {5, 0, 5}, {5, -1, 10}, {0, 5, 0}, {8, 3, 1}, {9, 3, 2},
        {1, 30, 1}, {1, 31, 1}, {INT32_MAX, 30, 2}, {INT32_MAX, 31, 1}, {INT32_MAX, 32, 1},
        {7, 100, 1}, {-7, INT32_MAX, -1}, {0, INT32_MAX, 0},
        {INT32_MIN, 0, INT32_MIN}, {INT32_MIN, 1, -(1 << 30)}, {INT32_MIN, 31, -1},
        {INT32_MIN, 32, -1},
        // Left shifts saturate.
        {1, -30, 1 << 30}, {1, -31, INT32_MAX}, {-1, -31, INT32_MIN}, {-2, -31, INT32_MIN},
        {3, INT32_MIN, INT32_MAX}, {-3, INT32_MIN, INT32_MIN}, {0, INT32_MIN, 0},
        {INT32_MIN, -1, INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ceilDivPow2(c.a, c.b), c.result) << c.a << ", " << c.b;

    // Against exact ceiling division over a range.
    for (int32_t a = -300; a <= 300; ++a)
        for (int32_t b = 1; b <= 9; ++b) {
            const int64_t d = int64_t(1) << b;
            // (|a| + d - 1) / d is the exact ceiling of |a| / d, e.g. a = 9, b = 3 gives 16 / 8 =
            // 2.
            const int64_t magnitude = (std::llabs(a) + d - 1) / d;
            ASSERT_EQ(ceilDivPow2(a, b), a < 0 ? -magnitude : magnitude) << a << ", " << b;
        }
}

TEST(NumericUtilities, IsPowerOfTwo)
{
    EXPECT_TRUE(isPowerOfTwo(1));
    EXPECT_TRUE(isPowerOfTwo(2));
    EXPECT_TRUE(isPowerOfTwo(0x80000000u));
    EXPECT_FALSE(isPowerOfTwo(0));
    EXPECT_FALSE(isPowerOfTwo(6));
    EXPECT_FALSE(isPowerOfTwo(0xFFFFFFFFu));
    EXPECT_FALSE(isPowerOfTwo(0x80000001u));
}

TEST(StringUtilities, Compare)
{
    EXPECT_EQ(HCStringUtils::cmp("abc", "abc"), 0);
    EXPECT_LT(HCStringUtils::cmp("abc", "abd"), 0);
    EXPECT_GT(HCStringUtils::cmp("abc", "ABC"), 0);
    EXPECT_EQ(HCStringUtils::compare_no_case("GeoTIFF", "geotiff"), 0);
    EXPECT_LT(HCStringUtils::compare_no_case("abc", "ABD"), 0);
    EXPECT_GT(HCStringUtils::compare_no_case("abcd", "ABC"), 0);
    EXPECT_LT(HCStringUtils::compare_no_case("ab", "abc"), 0);
    // Only ASCII letters fold.
    EXPECT_NE(HCStringUtils::compare_no_case("\xC3\xA9", "\xC3\x89"), 0);
    // Null sorts first.
    EXPECT_EQ(HCStringUtils::cmp(nullptr, nullptr), 0);
    EXPECT_LT(HCStringUtils::cmp(nullptr, ""), 0);
    EXPECT_GT(HCStringUtils::compare_no_case("", nullptr), 0);
}

TEST(StringUtilities, NumbersFromText)
{
    EXPECT_EQ(stringToLong("42"), 42);
    EXPECT_EQ(stringToLong("  -17px"), -17);
    EXPECT_EQ(stringToLong("x1"), 0);
    EXPECT_EQ(stringToLong(""), 0);
    // strtol saturates at LONG_MAX or LONG_MIN rather than wrapping.
    EXPECT_EQ(stringToLong("99999999999999999999999"), LONG_MAX);
    EXPECT_EQ(stringToLong("-99999999999999999999999"), LONG_MIN);

    EXPECT_EQ(stringToDouble("3.25"), 3.25);
    EXPECT_EQ(stringToDouble(" -1e3 m"), -1000.0);
    // strtod reads hexadecimal, so "0x10" is 16.
    EXPECT_EQ(stringToDouble("0x10"), 16.0);
    EXPECT_EQ(stringToDouble("abc"), 0.0);
    // In the C locale the comma ends the number, leaving 1.
    EXPECT_EQ(stringToDouble("1,5"), 1.0);
    EXPECT_TRUE(std::isinf(stringToDouble("inf")));
}

// A thread whose locale writes decimal commas still reads decimal points.
TEST(StringUtilities, NumbersIgnoreTheLocale)
{
    locale_t comma = hcos::testing::commaLocale();
    // commaLocale gives null when the system lacks the locale, and the test is skipped then.
    if (!comma)
        GTEST_SKIP() << "no de_DE.UTF-8 locale available";
    // uselocale changes only this thread, so the control strtod below runs under the comma locale
    // and stops at the point.
    locale_t previous = uselocale(comma);
    const double value = stringToDouble("2.5");
    const double control = std::strtod("2.5", nullptr);
    // The previous locale is restored before the comma locale is freed, because freelocale must
    // not be given a locale still in use.
    uselocale(previous);
    freelocale(comma);
    EXPECT_EQ(control, 2.0); // the locale does read commas
    EXPECT_EQ(value, 2.5);
}

TEST(StringUtilities, IntToString)
{
    EXPECT_EQ(intToString(0), "0");
    EXPECT_EQ(intToString(-7), "-7");
    EXPECT_EQ(intToString(INT_MAX), "2147483647");
    EXPECT_EQ(intToString(INT_MIN), "-2147483648");
    // The output-parameter form replaces whatever the string held.
    std::string out = "previous text";
    intToString(123, out);
    EXPECT_EQ(out, "123");
}

TEST(StringUtilities, BackslashesToSlashes)
{
    // The literal holds C:\data\\a.jp2, so the doubled backslash becomes two slashes.
    char text[] = "C:\\data\\\\a.jp2";
    backslashesToSlashes(text);
    EXPECT_STREQ(text, "C:/data//a.jp2");
    backslashesToSlashes(nullptr);
}
