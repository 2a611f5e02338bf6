// Small numeric and string utilities, and a growable byte buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Halcyra {

// A byte block that grows to the largest size asked for and never shrinks.
// Not thread-safe; not copyable.
class HCGrowableBuffer {
public:
    HCGrowableBuffer();
    ~HCGrowableBuffer();
    HCGrowableBuffer(const HCGrowableBuffer&) = delete;
    HCGrowableBuffer& operator=(const HCGrowableBuffer&) = delete;

    // Sets the size to n, reallocating to exactly n bytes when n exceeds the
    // capacity. When that fails the old block is freed and capacity, size
    // and block become 0 and null. grew() tells whether a reallocation was
    // attempted. True when a block is held.
    bool resize(uint32_t n);
    // Sets the first size() bytes to value when a block is held.
    void fill(uint8_t value);

    uint8_t* data() const { return m_data; }
    uint32_t size() const { return m_size; }
    uint32_t capacity() const { return m_capacity; }
    bool grew() const { return m_grew != 0; }

private:
    uint32_t m_capacity = 0;
    uint32_t m_size = 0;
    uint8_t* m_data = nullptr;
    uint8_t m_grew = 0;
};

// The nearest octave level of a magnification: floor(0.5 - log2(mag)), so
// 1 gives 0, 0.5 gives 1, 0.7 gives 1, 0.8 gives 0 and 2 gives -1. A
// magnification that is NaN, zero or negative gives 0 (full resolution);
// +infinity gives INT32_MIN. Every finite positive value gives a level in
// [-1024, 1074].
int32_t magToNearestLevel(double magnification);

// 2 to the power -n (0 or +infinity when out of the double's range).
double pow2Neg(int32_t n);

// a / 2^b rounded away from zero, for b >= 1: ((a - 1) >> b) + 1 for
// a > 0, 0 for a == 0, the negation of the result for -a when a < 0; once
// 2^b exceeds |a| the result is 1 (or -1). For b < 1, a * 2^-b, saturated
// to INT32_MIN / INT32_MAX when it does not fit.
int32_t ceilDivPow2(int32_t a, int32_t b);

// True when v is 2^i for some i in 0..31 (false for 0).
bool isPowerOfTwo(uint32_t v);

// Text comparison with the C library's result sign: 0 when equal. A null
// text sorts before every other and equals another null.
class HCStringUtils {
public:
    static int cmp(const char* a, const char* b);
    // Case-insensitive for ASCII letters.
    static int compare_no_case(const char* a, const char* b);
};

// The leading decimal integer of the text, as atol reads it (0 when there
// is none; saturated when out of range).
long stringToLong(const std::string& text);
// The leading number of the text, as strtod reads it in the C locale
// whatever locale the process has set (0 when there is none).
double stringToDouble(const std::string& text);
// The same for a NUL-terminated text; *end (when end is not null) gets
// where reading stopped, text itself when there was no number.
double stringToDouble(const char* text, char** end);

// The decimal text of value.
void intToString(int value, std::string& out);
std::string intToString(int value);

// A copy of the text; null for null. Throws HCUtilException when memory
// runs out.
std::unique_ptr<char[]> copyTextOrThrow(const char* text);

// Replaces every '\\' by '/' in place; does nothing for null.
void backslashesToSlashes(char* text);

} // namespace Halcyra
