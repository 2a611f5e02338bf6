/*
 * Checks three tile-planning helpers from the pixel cache header against tables of cases.
 * mergeCuts joins adjacent cuts in place. planTiles turns a scene into an inclusive range of tile
 * rows and columns and tells whether any of the scene lies outside the image. intersectRects gives
 * the overlap of two rectangles and picks a magnification for it. Each failure is labelled with
 * its case's text.
 */
#include "hcv_persistantPixelCache.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Halcyra;

// A cut without a magnification, so case tables stay short; rects gives each one a magnification
// of 1.0.
struct R {
    double x, y, w, h;
};

std::vector<HCvTileRect> rects(std::initializer_list<R> list)
{
    std::vector<HCvTileRect> out;
    for (const R& r : list)
        out.push_back(HCvTileRect{r.x, r.y, r.w, r.h, 1.0});
    return out;
}

// Sizes are asserted first so the loop never reads past the shorter vector. Position and size are
// then compared exactly, but magnification is not compared.
void expectRects(const std::vector<HCvTileRect>& want, const std::vector<HCvTileRect>& got, const char* what)
{
    ASSERT_EQ(want.size(), got.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].x, got[i].x) << what << " cut " << i;
        EXPECT_EQ(want[i].y, got[i].y) << what << " cut " << i;
        EXPECT_EQ(want[i].width, got[i].width) << what << " cut " << i;
        EXPECT_EQ(want[i].height, got[i].height) << what << " cut " << i;
    }
}

// A pass compares the grown cut with the cuts after the merged one, never
// going back to the cuts it passed; passes repeat until none merges. Each
// case gives another result under another order of merging.
TEST(TilePlanning, MergePasses)
{
    struct Case {
        const char* what;
        std::vector<HCvTileRect> in;
        std::vector<HCvTileRect> out;
    } cases[] = {
        {"grown cut meets the cut after the merged one",
         rects({{0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 2, 1}, {2, 1, 1, 1}}),
         rects({{0, 0, 2, 2}, {2, 1, 1, 1}})},
        {"cuts passed before the merge are not compared again in the pass",
         rects({{0, 0, 1, 1}, {0, 1, 2, 1}, {1, 0, 1, 1}, {2, 1, 1, 1}}),
         rects({{0, 0, 2, 1}, {0, 1, 3, 1}})},
        {"a later pass merges what an earlier merge made possible",
         rects({{0, 0, 2, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}}), rects({{0, 0, 2, 2}})},
        {"rows of equal runs become one block",
         rects({{0, 0, 3, 1}, {0, 1, 3, 1}, {0, 2, 3, 1}}), rects({{0, 0, 3, 3}})},
        {"an L shape stays two cuts", rects({{0, 0, 2, 1}, {0, 1, 1, 1}}), rects({{0, 0, 2, 1}, {0, 1, 1, 1}})},
        {"apart cuts stay", rects({{0, 0, 1, 1}, {2, 0, 1, 1}}), rects({{0, 0, 1, 1}, {2, 0, 1, 1}})},
        {"nothing", {}, {}},
    };
    // In the second case the first cut grows right into {0,0,2,1}. {0,1,2,1}, passed before that
    // merge, grows next into {0,1,3,1}. The following pass finds widths 2 and 3, which cannot
    // join.
    for (Case& c : cases) {
        mergeCuts(c.in);
        expectRects(c.out, c.in, c.what);
    }
    // The grown cut keeps its own magnification.
    std::vector<HCvTileRect> mags{{0, 0, 1, 1, 0.5}, {1, 0, 1, 1, 0.25}};
    // Two side-by-side cuts with magnifications 0.5 and 0.25 become one 2 by 1 cut, and the first
    // in order is the one that grows.
    mergeCuts(mags);
    ASSERT_EQ(1u, mags.size());
    EXPECT_EQ(0.5, mags[0].mag);
}

TEST(TilePlanning, PlanTiles)
{
    // background is planTiles' return value, true where part of the scene lies outside the w by h
    // image. Ranges are inclusive, and an empty one reads as first 0, last -1. With 100-pixel
    // tiles, x 50 to 250 touches columns 0 to 2. A 50-pixel edge tile at 900 of a 950-wide image
    // still counts as whole.
    struct Case {
        const char* what;
        uint32_t tw, th;
        HCvScene scene;
        bool whole;
        uint32_t w, h;
        bool background;
        int64_t r0, r1, c0, c1;
    } cases[] = {
        {"inside", 100, 100, {50, 50, 200, 100, 1}, false, 1000, 1000, false, 0, 1, 0, 2},
        {"inside, whole tiles: none", 100, 100, {50, 50, 200, 100, 1}, true, 1000, 1000, false, 0, -1, 0, -1},
        {"inside, whole tiles", 100, 100, {100, 100, 200, 200, 1}, true, 1000, 1000, false, 1, 2, 1, 2},
        {"past the corner", 100, 100, {900, 900, 200, 200, 1}, false, 1000, 1000, true, 9, 9, 9, 9},
        {"past the corner, whole", 100, 100, {900, 900, 200, 200, 1}, true, 1000, 1000, true, 9, 9, 9, 9},
        {"narrow edge tile is whole", 100, 100, {800, 0, 150, 100, 1}, true, 950, 1000, false, 0, 0, 8, 9},
        {"wholly outside", 100, 100, {-100, -100, 50, 50, 1}, false, 1000, 1000, true, 0, -1, 0, -1},
        {"left of the image", 100, 100, {-50, 0, 100, 100, 1}, false, 1000, 1000, true, 0, 0, 0, 0},
        {"left of the image, whole", 100, 100, {-50, 0, 100, 100, 1}, true, 1000, 1000, true, 0, -1, 0, -1},
        {"other tile sides", 64, 48, {0, 0, 300, 200, 1}, false, 300, 200, false, 0, 4, 0, 4},
    };
    for (const Case& c : cases) {
        HCvTileRange range;
        EXPECT_EQ(c.background, planTiles(c.tw, c.th, c.scene, range, c.whole, c.w, c.h)) << c.what;
        EXPECT_EQ(c.r0, range.firstRow) << c.what;
        EXPECT_EQ(c.r1, range.lastRow) << c.what;
        EXPECT_EQ(c.c0, range.firstColumn) << c.what;
        EXPECT_EQ(c.c1, range.lastColumn) << c.what;
    }
}

TEST(TilePlanning, IntersectRects)
{
    // out starts with values no call here gives, so the checks show which fields each call writes.
    HCvTileRect out{9, 9, 9, 9, 3.0};
    EXPECT_TRUE(intersectRects({0, 0, 10, 10, 1.0}, {5, 5, 10, 10, 0.5}, out, true));
    EXPECT_EQ(5.0, out.x);
    EXPECT_EQ(5.0, out.width);
    EXPECT_EQ(3.0, out.mag) << "neither inside the other: kept";
    EXPECT_TRUE(intersectRects({2, 2, 3, 3, 1.0}, {0, 0, 10, 10, 0.5}, out, true));
    EXPECT_EQ(1.0, out.mag) << "a inside b";
    EXPECT_TRUE(intersectRects({0, 0, 10, 10, 0.25}, {2, 2, 3, 3, 0.5}, out, true));
    EXPECT_EQ(0.5, out.mag) << "b inside a";
    // The rectangles only share the edge at x 10, so the call fails and out's position and width
    // read 0.
    EXPECT_FALSE(intersectRects({0, 0, 10, 10, 1.0}, {10, 0, 5, 5, 1.0}, out, false)) << "touching edges";
    EXPECT_EQ(0.0, out.width);
    EXPECT_EQ(0.0, out.x);
}

} // namespace
