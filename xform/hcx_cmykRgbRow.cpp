// RGB to CMYK for 8-bit rows of natural 3- and 4-sample pixels, sixteen
// pixels at a time where the processor has SSSE3.
#include "hcx_cmykRgbRow.h"

#include <immintrin.h>

namespace Halcyra {

namespace {

// Converts whole blocks of sixteen pixels, 48 source bytes into 64 destination bytes, and returns
// how many pixels it did. That count is the largest multiple of 16 not above columns: 0 for fewer
// than 16 pixels, and 32 for 37. Every load and store stays inside the row.
__attribute__((target("ssse3"))) size_t rgbToCmykBlocks(const uint8_t* in, uint8_t* out, size_t columns)
{
    // Byte gathers of the red, green and blue samples of sixteen pixels
    // from the three 16-byte loads (-1 gives 0).
    const __m128i r0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m128i b0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    const __m128i full = _mm_set1_epi8(-1);
    size_t done = 0;
    for (; done + 16 <= columns; done += 16, in += 48, out += 64) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        // Each 16-byte load holds parts of several pixels. Each mask zeroes the lanes the other
        // two fill, so OR-ing the three gathers puts all sixteen reds in pixel order.
        const __m128i r = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, r0), _mm_shuffle_epi8(a1, r1)),
                                       _mm_shuffle_epi8(a2, r2));
        const __m128i g = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, g0), _mm_shuffle_epi8(a1, g1)),
                                       _mm_shuffle_epi8(a2, g2));
        const __m128i b = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, b0), _mm_shuffle_epi8(a1, b1)),
                                       _mm_shuffle_epi8(a2, b2));
        // n is the largest sample, so the byte subtractions below never wrap, and XOR with all
        // ones gives 255 - n.
        const __m128i n = _mm_max_epu8(_mm_max_epu8(r, g), b);
        const __m128i c = _mm_sub_epi8(n, r);
        const __m128i m = _mm_sub_epi8(n, g);
        const __m128i y = _mm_sub_epi8(n, b);
        const __m128i k = _mm_xor_si128(n, full);
        // Interleaving C with M and Y with K byte by byte, then joining those in 16-bit pairs,
        // gives C, M, Y, K per pixel, four pixels per store.
        const __m128i cmLow = _mm_unpacklo_epi8(c, m);
        const __m128i cmHigh = _mm_unpackhi_epi8(c, m);
        const __m128i ykLow = _mm_unpacklo_epi8(y, k);
        const __m128i ykHigh = _mm_unpackhi_epi8(y, k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(cmLow, ykLow));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(cmLow, ykLow));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(cmHigh, ykHigh));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(cmHigh, ykHigh));
    }
    return done;
}

// Checked once at static initialisation; without SSSE3 the scalar loop converts every pixel.
const bool kHasSsse3 = __builtin_cpu_supports("ssse3");

} // namespace

void rgbToCmykRow8(const uint8_t* in, uint8_t* out, size_t columns)
{
    size_t x = kHasSsse3 ? rgbToCmykBlocks(in, out, columns) : 0;
    // Resumes after the blocks, with both pointers moved past the pixels already written, and
    // handles the 0 to 15 pixels left, or the whole row.
    for (in += 3 * x, out += 4 * x; x < columns; ++x, in += 3, out += 4) {
        // Gives the same result as the blocks: for (200, 100, 50), n is 200 and the output is 0,
        // 100, 150, 55.
        uint8_t n = in[0] > in[1] ? in[0] : in[1];
        n = n > in[2] ? n : in[2];
        out[0] = static_cast<uint8_t>(n - in[0]);
        out[1] = static_cast<uint8_t>(n - in[1]);
        out[2] = static_cast<uint8_t>(n - in[2]);
        out[3] = static_cast<uint8_t>(255 - n);
    }
}

} // namespace Halcyra
