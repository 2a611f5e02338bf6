/*
 * Converts CMYK ink codes to RGB in two stages. cmykToLab sends each code through its ink's curve,
 * splits the result into a grid index and a fraction, interpolates L, a and b there, and snaps
 * each value to the nearest of 256 levels with findNearestCode. labToRgb then turns the three
 * codes into red, green and blue by formula. None of the functions keeps state.
 */
#include "hcx_cmykTables.h"

#include "hcx_colorConversion.h"

#include <cmath>

namespace Halcyra {

namespace {

constexpr int32_t kStored = 7;

const uint16_t* gridPoint(const int32_t index[4])
{
    return cmykLabGrid + (((index[0] * kStored + index[1]) * kStored + index[2]) * kStored + index[3]) * 3;
}

} // namespace

int32_t findNearestCode(const uint16_t* levels, int32_t value, int32_t lastIndex)
{
    int32_t lo = 0;
    int32_t hi = lastIndex;
    // Keeps levels[lo] < value <= levels[hi] for values inside the levels, and stops when the two
    // indices are adjacent.
    while (hi - lo != 1) {
        const int32_t mid = (lo + hi) / 2;
        if (value > levels[mid])
            lo = mid;
        else
            hi = mid;
    }
    return levels[hi] - value >= value - levels[lo] ? lo : hi;
}

void cmykToLab(int32_t cyan, int32_t magenta, int32_t yellow, int32_t black, int32_t& l, int32_t& a, int32_t& b)
{
    // Integer 65536 / 5 is 13107, so curve value 65535 gives index 5 and fraction 0, and the
    // neighbour read is the repeated seventh point.
    const int32_t step = 65536 / (cmykGridPoints - 1);
    const int32_t codes[4] = {cyan, magenta, yellow, black};
    int32_t index[4];
    int64_t fraction[4];
    for (int n = 0; n < 4; ++n) {
        const int32_t p = cmykInputCurves[codes[n] * 4 + n];
        index[n] = p / step;
        fraction[n] = p % step;
    }
    const uint16_t* base = gridPoint(index);
    int32_t* out[3] = {&l, &a, &b};
    for (int j = 0; j < 3; ++j) {
        int64_t sum = 0;
        for (int n = 0; n < 4; ++n) {
            int32_t next[4] = {index[0], index[1], index[2], index[3]};
            ++next[n];
            // Each ink adds its own difference from the base point times its fraction. One product
            // can reach about 8.6e8, and four of them exceed 32 bits.
            sum += (static_cast<int64_t>(gridPoint(next)[j]) - base[j]) * fraction[n];
        }
        const double value = base[j] + static_cast<double>(sum) / step;
        const double whole = wholeWithin(value, 0.0, 65535.0);
        *out[j] = findNearestCode(labCodeLevels, static_cast<int32_t>(whole), 255);
    }
}

void labToRgb(int32_t l, int32_t a, int32_t b, int32_t& red, int32_t& green, int32_t& blue)
{
    const double lStar = l * 100.0 / 255.0;
    const double aPrime = a - 128.0;
    const double bPrime = b - 128.0;
    const double fy = (lStar + 16.0) / 116.0;
    const double fx = aPrime / 500.0 + fy;
    const double fz = fy - bPrime / 200.0;
    const double x = ((fx * 0.9505) * fx) * fx;
    const double y = ((1.0 * fy) * fy) * fy;
    const double z = ((fz * 1.0891) * fz) * fz;
    const double linear[3] = {
        (3.5058 * x - 1.7397 * y) - 0.544 * z,
        (-1.069 * x + 1.9778 * y) + 0.0352 * z,
        (0.0563 * x - 0.197 * y) + 1.0501 * z,
    };
    int32_t* out[3] = {&red, &green, &blue};
    for (int c = 0; c < 3; ++c) {
        // Clamping the linear values to 0 to 1 before the power keeps each channel within 0 to
        // 255.
        const double v = linear[c] < 0.0 ? 0.0 : (linear[c] > 1.0 ? 1.0 : linear[c]);
        *out[c] = static_cast<int32_t>(wholeWithin(std::pow(v, 0.45454545454545453) * 255.0, 0.0, 255.0));
    }
}

} // namespace Halcyra
