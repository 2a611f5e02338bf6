// Raster transformers: CMYK ink codes to RGB through CIE L*a*b*. Four input
// curves and a grid over the four inks give L*a*b* codes; a fixed formula
// turns those into RGB with a power of 1/2.2. Constant tables, no state:
// any number of threads may use them.
#pragma once

#include <cstdint>

namespace Halcyra {

// Four interleaved 256-entry curves (cyan, magenta, yellow, black per code).
extern const uint16_t cmykInputCurves[1024];
// Points per ink axis in use (storage has one more, repeating the last).
constexpr int32_t cmykGridPoints = 6;
// 7 x 7 x 7 x 7 points (cyan slowest, black fastest) of L, a, b; each value
// is an 8-bit code in the high byte.
extern const uint16_t cmykLabGrid[7 * 7 * 7 * 7 * 3];
// Level i is i x 257.
extern const uint16_t labCodeLevels[256];

// Ink codes 0 to 255 (callers keep to that) to L, a, b codes 0 to 255.
void cmykToLab(int32_t cyan, int32_t magenta, int32_t yellow, int32_t black, int32_t& l, int32_t& a, int32_t& b);
// L, a, b codes to red, green, blue, each 0 to 255.
void labToRgb(int32_t l, int32_t a, int32_t b, int32_t& red, int32_t& green, int32_t& blue);
// The index of the level nearest to value in a rising array of lastIndex + 1
// levels (a tie goes to the lower index).
int32_t findNearestCode(const uint16_t* levels, int32_t value, int32_t lastIndex);

} // namespace Halcyra
