// The CMYK to L*a*b* tables and the L*a*b* to RGB step: every fixed entry
// and the stated structure of the tables, and the path's worked values.
#include "hcx_cmykTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using namespace Halcyra;

namespace {

using Lab = std::array<int, 3>;

// Reads the grid the same way cmykToLab does: seven stored points per axis, cyan slowest, black
// fastest, three values per point.
Lab gridAt(int c, int m, int y, int k)
{
    const uint16_t* p = cmykLabGrid + (((c * 7 + m) * 7 + y) * 7 + k) * 3;
    return {p[0], p[1], p[2]};
}

} // namespace

TEST(CmykTables, CurvesKeepTheirFixedEntriesAndShape)
{
    struct Entry {
        int code, cyan, other;
    };
    // Cyan has its own curve and the other three inks share one. Both run from 0 at code 0 to
    // 65535 at code 255.
    const Entry entries[] = {
        {0, 0, 0},           {1, 194, 170},       {32, 6322, 5668},     {64, 12970, 11704},
        {96, 20032, 18178},  {128, 27616, 25248}, {160, 35895, 33087},  {192, 45307, 42177},
        {224, 56651, 53587}, {254, 65517, 65409}, {255, 65535, 65535},
    };
    for (const Entry& e : entries) {
        EXPECT_EQ(cmykInputCurves[e.code * 4 + 0], e.cyan) << e.code;
        for (int ink = 1; ink < 4; ++ink)
            EXPECT_EQ(cmykInputCurves[e.code * 4 + ink], e.other) << e.code << " ink " << ink;
    }
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(cmykInputCurves[code * 4 + 1], cmykInputCurves[code * 4 + 2]) << code;
        EXPECT_EQ(cmykInputCurves[code * 4 + 1], cmykInputCurves[code * 4 + 3]) << code;
        if (code > 0) {
            for (int ink = 0; ink < 4; ++ink)
                EXPECT_GE(cmykInputCurves[code * 4 + ink], cmykInputCurves[(code - 1) * 4 + ink]) << code;
        }
    }
    EXPECT_EQ(cmykGridPoints, 6);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(labCodeLevels[i], i * 257);
}

TEST(CmykTables, GridKeepsItsFixedPointsAndShape)
{
    const Lab white{65280, 32768, 32768};
    // The points along each single ink, from no ink (white) to the sixth point, with the other
    // three inks at index 0.
    const Lab axes[4][6] = {
        {white, {58624, 30976, 29440}, {52480, 29184, 26624}, {47360, 27392, 24064}, {43520, 26112, 22016},
         {40704, 24832, 20480}},
        {white, {56320, 37376, 32512}, {48384, 42240, 32512}, {41216, 46592, 32256}, {35584, 50688, 32000},
         {31232, 54016, 32000}},
        {white, {64000, 31744, 38912}, {63232, 30720, 44800}, {62464, 30208, 49920}, {61952, 29696, 54528},
         {61440, 29184, 58368}},
        {white, {52224, 32768, 32768}, {39168, 32768, 32768}, {26112, 32768, 32768}, {13056, 32768, 32768},
         {0, 32768, 32768}},
    };
    for (int axis = 0; axis < 4; ++axis)
        for (int i = 0; i < 6; ++i) {
            int index[4] = {0, 0, 0, 0};
            index[axis] = i;
            EXPECT_EQ(gridAt(index[0], index[1], index[2], index[3]), axes[axis][i]) << axis << " " << i;
        }
    EXPECT_EQ(gridAt(5, 5, 0, 0), (Lab{12032, 42752, 19456}));
    EXPECT_EQ(gridAt(5, 0, 5, 0), (Lab{35584, 12544, 41984}));
    EXPECT_EQ(gridAt(0, 5, 5, 0), (Lab{30720, 51968, 45312}));
    EXPECT_EQ(gridAt(5, 5, 5, 0), (Lab{11520, 35072, 31488}));

    int low[3] = {255, 255, 255};
    int high[3] = {0, 0, 0};
    for (int c = 0; c < 7; ++c)
        for (int m = 0; m < 7; ++m)
            for (int y = 0; y < 7; ++y)
                for (int k = 0; k < 7; ++k) {
                    const Lab v = gridAt(c, m, y, k);
                    // Index 6 must repeat index 5 because cmykToLab reads one point past its base,
                    // and curve value 65535 gives base index 5.
                    const Lab inUse = gridAt(std::min(c, 5), std::min(m, 5), std::min(y, 5), std::min(k, 5));
                    EXPECT_EQ(v, inUse) << "the seventh point repeats the sixth: " << c << m << y << k;
                    // At the last black point every mix of the other inks gives the same point, so
                    // full black alone decides the result.
                    if (k == 5) {
                        EXPECT_EQ(v, (Lab{0, 32768, 32768})) << c << m << y;
                    }
                    for (int j = 0; j < 3; ++j) {
                        // Each value is a multiple of 256, an 8-bit code in the high byte; low and
                        // high collect each component's code range.
                        EXPECT_EQ(v[j] % 256, 0);
                        low[j] = std::min(low[j], v[j] / 256);
                        high[j] = std::max(high[j], v[j] / 256);
                    }
                }
    EXPECT_EQ(low[0], 0);
    EXPECT_EQ(high[0], 255);
    EXPECT_EQ(low[1], 49);
    EXPECT_EQ(high[1], 211);
    EXPECT_EQ(low[2], 76);
    EXPECT_EQ(high[2], 228);
}

TEST(CmykTables, LabToRgbWorkedValues)
{
    struct Case {
        Lab lab;
        Lab rgb;
    };
    // L 0 with a and b at 128 gives about 0.00262 in every linear channel, and 0.00262 to the
    // power 1/2.2, times 255, truncates to 17.
    const Case cases[] = {
        {{255, 128, 128}, {255, 255, 255}}, {{254, 128, 128}, {253, 253, 253}}, {{128, 128, 128}, {118, 118, 118}},
        {{0, 128, 128}, {17, 17, 17}},      {{255, 255, 128}, {255, 34, 255}},  {{255, 128, 0}, {0, 255, 255}},
        {{255, 128, 255}, {255, 250, 0}},
    };
    for (const Case& c : cases) {
        Lab rgb;
        labToRgb(c.lab[0], c.lab[1], c.lab[2], rgb[0], rgb[1], rgb[2]);
        EXPECT_EQ(rgb, c.rgb) << c.lab[0] << "," << c.lab[1] << "," << c.lab[2];
    }
}

TEST(CmykTables, NearestCodes)
{
    // Levels are i x 257. The value 128 is 128 from level 0 and 129 from level 1, so it goes to 0,
    // while 129 goes to 1. -5 lies below every level and gives 0.
    const int cases[][2] = {{0, 0}, {128, 0}, {129, 1}, {32768, 128}, {65280, 254}, {65535, 255}, {-5, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(findNearestCode(labCodeLevels, c[0], 255), c[1]) << c[0];
}

TEST(CmykTables, CmykToLabWorkedValues)
{
    struct Case {
        int c, m, y, k;
        Lab lab;
        Lab rgb;
    };
    // Full black, with or without colour inks, lands on the same grid point. Code 255 gives curve
    // value 65535, index 5 and fraction 0, and every black-5 point is (0, 32768, 32768).
    const Case cases[] = {
        {0, 0, 0, 0, {254, 128, 128}, {253, 253, 253}},     {0, 0, 0, 64, {209, 128, 128}, {202, 202, 202}},
        {0, 0, 0, 128, {156, 128, 128}, {146, 146, 146}},   {0, 0, 0, 192, {91, 128, 128}, {84, 84, 84}},
        {0, 0, 0, 255, {0, 128, 128}, {17, 17, 17}},        {255, 255, 255, 255, {0, 128, 128}, {17, 17, 17}},
    };
    // For black 128, curve value 25248 gives index 1 and fraction 12141. L is then 52224 + (39168
    // - 52224) x 12141 / 13107, about 40130, and the nearest level is 156 x 257 = 40092.
    for (const Case& c : cases) {
        Lab lab;
        cmykToLab(c.c, c.m, c.y, c.k, lab[0], lab[1], lab[2]);
        EXPECT_EQ(lab, c.lab) << c.c << "," << c.m << "," << c.y << "," << c.k;
        Lab rgb;
        labToRgb(lab[0], lab[1], lab[2], rgb[0], rgb[1], rgb[2]);
        EXPECT_EQ(rgb, c.rgb) << c.c << "," << c.m << "," << c.y << "," << c.k;
    }
    // Cyan 255 reads the sixth cyan point (40704, 24832, 20480) without interpolation; the nearest
    // levels are 158 x 257, 97 x 257 and 80 x 257.
    Lab lab;
    cmykToLab(255, 0, 0, 0, lab[0], lab[1], lab[2]);
    EXPECT_EQ(lab, (Lab{158, 97, 80}));
}

TEST(CmykTables, EveryCodeStaysInRange)
{
    // A stride through all four inks (the sanitizers watch the sums).
    for (int c = 0; c < 256; c += 15)
        for (int m = 0; m < 256; m += 15)
            for (int y = 0; y < 256; y += 15)
                for (int k = 0; k < 256; k += 15) {
                    Lab lab;
                    // Step 15 reaches both 0 and 255 (17 x 15), so each ink takes 18 codes, 104976
                    // calls in all.
                    cmykToLab(c, m, y, k, lab[0], lab[1], lab[2]);
                    for (int v : lab)
                        ASSERT_TRUE(v >= 0 && v <= 255) << c << "," << m << "," << y << "," << k;
                }
}
