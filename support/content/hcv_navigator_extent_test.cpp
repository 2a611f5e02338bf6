// The view's extent: its rectangle, its corners and growing it over other
// images (the harvester's folder extents).
#include "hcv_navigator.h"

#include <gtest/gtest.h>

using namespace Halcyra;

namespace {

// 200 x 100 pixels of 0.1 map units from (10, 60), y downwards.
HCvGeoNavigator mapImage()
{
    HCvRasterProps p;
    p.width = 200;
    p.height = 100;
    p.flags = HCV_CAP_SUBREGION | HCV_CAP_OCTAVE_MAG;
    p.minMag = 0.25;
    p.maxMag = 16.0;
    HCvGeoNavigator nav;
    EXPECT_TRUE(nav.setImage(p));
    // The upper-left corner is (10, 60) and the y resolution is negative, so the 200 × 100 pixels
    // span x 10 to 30 and y 60 down to 50, which are the corners every case below expects.
    EXPECT_TRUE(nav.setGeoReference(HCvSpatialDomain{10.0, 60.0, 0.1, -0.1}));
    return nav;
}

TEST(HCvNavigatorExtent, CornersInEverySpace)
{
    const HCvGeoNavigator nav = mapImage();
    // In normalised and image space y grows downward, so the lower left has the larger y. In
    // geographic space the negative resolution makes the lower left the smaller y, 50.
    const struct {
        int32_t space;
        double llx, lly, urx, ury;
    } cases[] = {
        {HCV_SPACE_NORMALIZED, 0, 1, 1, 0},
        {HCV_SPACE_IMAGE, 0, 100, 200, 0},
        {HCV_SPACE_GEO, 10, 50, 30, 60},
    };
    for (const auto& c : cases) {
        const HCvPoint ll = nav.getLowerLeft(c.space);
        const HCvPoint ur = nav.getUpperRight(c.space);
        EXPECT_NEAR(ll.x, c.llx, 1e-9) << c.space;
        EXPECT_NEAR(ll.y, c.lly, 1e-9) << c.space;
        EXPECT_NEAR(ur.x, c.urx, 1e-9) << c.space;
        EXPECT_NEAR(ur.y, c.ury, 1e-9) << c.space;
    }
    // The geographic rectangle starts at the upper-left corner (10, 60), and its width and height
    // are positive magnitudes: 20 and 10.
    const HCvRect geo = nav.viewRect(HCV_SPACE_GEO, false);
    EXPECT_NEAR(geo.x, 10, 1e-9);
    EXPECT_NEAR(geo.y, 60, 1e-9);
    EXPECT_NEAR(geo.width, 20, 1e-9);
    EXPECT_NEAR(geo.height, 10, 1e-9);
}

TEST(HCvNavigatorExtent, ExtendViewGrowsToCover)
{
    // Heights run downward from y because the y resolution is negative. So "south" reaches 45 - 5
    // = 40, "north west" lifts the top to 70 and moves the left edge to 0, and "all round" spans y
    // 100 down to 0.
    const struct {
        const char* what;
        HCvRect rect; // in space 4: origin upper left, far corner by the resolution's sign
        bool changed;
        double llx, lly, urx, ury;
    } cases[] = {
        {"inside", {12, 58, 5, 5}, false, 10, 50, 30, 60},
        {"the same", {10, 60, 20, 10}, false, 10, 50, 30, 60},
        {"east", {30, 60, 10, 10}, true, 10, 50, 40, 60},
        {"north west", {0, 70, 5, 5}, true, 0, 50, 30, 70},
        {"south", {15, 45, 1, 5}, true, 10, 40, 30, 60},
        {"all round", {0, 100, 100, 100}, true, 0, 0, 100, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HCvGeoNavigator nav = mapImage();
        // Each case starts from a fresh navigator, so extensions never build up. extendView
        // returns whether the extent grew; a rectangle inside or equal to the extent leaves it as
        // it was.
        EXPECT_EQ(nav.extendView(c.rect, HCV_SPACE_GEO), c.changed);
        const HCvPoint ll = nav.getLowerLeft(HCV_SPACE_GEO);
        const HCvPoint ur = nav.getUpperRight(HCV_SPACE_GEO);
        EXPECT_NEAR(ll.x, c.llx, 1e-9);
        EXPECT_NEAR(ll.y, c.lly, 1e-9);
        EXPECT_NEAR(ur.x, c.urx, 1e-9);
        EXPECT_NEAR(ur.y, c.ury, 1e-9);
    }
}

} // namespace
