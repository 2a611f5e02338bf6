/*
 * Implements small helpers: a byte buffer that only reallocates upward, conversions between
 * magnifications, octave levels and powers of two, integer division by powers of two with
 * saturation, null-aware string comparison, locale-independent number parsing and text copying.
 * resize is the buffer's only allocating call, and fill and data act on whatever block it last
 * left. The integer helpers work in 64 bits so that negating INT32_MIN or shifting left cannot
 * overflow before the result is clamped.
 */
#include "hc_utils.h"

#include "hc_status.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>

namespace Halcyra {

HCGrowableBuffer::HCGrowableBuffer()
{
    // Capacity is still 0, so nothing is allocated; size and the growth flag are cleared.
    resize(0);
}

HCGrowableBuffer::~HCGrowableBuffer()
{
    std::free(m_data);
}

bool HCGrowableBuffer::resize(uint32_t n)
{
    // The flag is cleared on every call, so grew() reports only the most recent resize.
    m_size = n;
    m_grew = 0;
    if (n > m_capacity) {
        m_grew = 1;
        void* grown = std::realloc(m_data, n);
        // realloc leaves the old block allocated when it fails, so it is freed here and the buffer
        // returns to its empty state.
        if (!grown) {
            std::free(m_data);
            m_data = nullptr;
            m_capacity = 0;
            m_size = 0;
            return false;
        }
        m_data = static_cast<uint8_t*>(grown);
        m_capacity = n;
    }
    // A resize(0) on a buffer that never grew returns false, since no block is held.
    return m_data != nullptr;
}

void HCGrowableBuffer::fill(uint8_t value)
{
    if (m_data)
        std::memset(m_data, value, m_size);
}

int32_t magToNearestLevel(double magnification)
{
    // The negated test also catches NaN, for which every comparison is false.
    if (!(magnification > 0))
        return 0;
    // log of infinity is infinite, and converting floor of minus infinity to int32_t is undefined,
    // so this case returns early.
    if (std::isinf(magnification))
        return INT32_MIN;
    // Rounds log2 at half steps: 0.35 gives floor(0.5 + 1.515) = 2, 0.36 gives floor(0.5 + 1.474)
    // = 1.
    return static_cast<int32_t>(std::floor(0.5 - std::log(magnification) / std::log(2.0)));
}

double pow2Neg(int32_t n)
{
    // -INT32_MIN does not exist; ldexp saturates long before either bound.
    return std::ldexp(1.0, n == INT32_MIN ? INT32_MAX : -n);
}

namespace {

// ceilDivPow2 of a magnitude m <= 2^31, in 64 bits.
int64_t ceilDivPow2Magnitude(int64_t m, int32_t b)
{
    if (m == 0)
        return 0;
    // For b >= 32, m - 1 < 2^31 would shift to 0 anyway, and a shift of 64 or more is undefined.
    // Example: m = 5, b = 1 gives (4 >> 1) + 1 = 3.
    if (b >= 1)
        return b >= 32 ? 1 : ((m - 1) >> b) + 1;
    const int64_t shift = -static_cast<int64_t>(b);
    // For m >= 1 any shift of 32 or more exceeds int32; half of INT64_MAX keeps the caller's
    // negation in range, and saturate still clamps it.
    if (shift >= 32)
        return INT64_MAX / 2; // saturates below
    // m <= 2^31 and shift <= 31, so the result is at most 2^62.
    return m << shift;
}

int32_t saturate(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

int32_t ceilDivPow2(int32_t a, int32_t b)
{
    // Widened so that -INT32_MIN, 2^31, exists; the magnitude is rounded up and the sign restored,
    // so -5 with b = 1 gives -3.
    const int64_t wide = a;
    if (wide < 0)
        return saturate(-ceilDivPow2Magnitude(-wide, b));
    return saturate(ceilDivPow2Magnitude(wide, b));
}

bool isPowerOfTwo(uint32_t v)
{
    // v - 1 flips the lowest set bit and every bit below it, so the AND is zero only when one bit
    // is set.
    return v != 0 && (v & (v - 1)) == 0;
}

namespace {

int compareNull(const char* a, const char* b)
{
    // Called only when a pointer is null: gives -1, 0 or 1, with null lowest.
    return (a ? 1 : 0) - (b ? 1 : 0);
}

unsigned char asciiLower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

} // namespace

int HCStringUtils::cmp(const char* a, const char* b)
{
    if (!a || !b)
        return compareNull(a, b);
    return std::strcmp(a, b);
}

// Locale-independent: only ASCII letters fold.
int HCStringUtils::compare_no_case(const char* a, const char* b)
{
    if (!a || !b)
        return compareNull(a, b);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    for (;; ++p, ++q) {
        const int d = asciiLower(*p) - asciiLower(*q);
        // Stops at the first difference or at a shared terminator; a shorter text sorts first,
        // since its 0 is below any byte.
        if (d != 0 || *p == 0)
            return d;
    }
}

// strtol reads what atol reads, but saturates instead of overflowing.
long stringToLong(const std::string& text)
{
    return std::strtol(text.c_str(), nullptr, 10);
}

double stringToDouble(const std::string& text)
{
    return stringToDouble(text.c_str(), nullptr);
}

double stringToDouble(const char* text, char** end)
{
    // Created on the first call and kept; when creation fails, parsing follows the current locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!cLocale)
        return std::strtod(text, end);
    return strtod_l(text, end, cLocale);
}

void intToString(int value, std::string& out)
{
    // to_chars writes no terminator, so only up to r.ptr is copied; INT_MIN needs 11 of the 16
    // bytes.
    char digits[16];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    out.assign(digits, r.ptr);
}

std::string intToString(int value)
{
    std::string out;
    intToString(value, out);
    return out;
}

std::unique_ptr<char[]> copyTextOrThrow(const char* text)
{
    if (!text)
        return nullptr;
    const size_t length = std::strlen(text);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (!copy)
        throwOutOfMemory();
    // length + 1 copies the terminating NUL as well.
    std::memcpy(copy.get(), text, length + 1);
    return copy;
}

void backslashesToSlashes(char* text)
{
    if (!text)
        return;
    for (; *text; ++text)
        if (*text == '\\')
            *text = '/';
}

} // namespace Halcyra
