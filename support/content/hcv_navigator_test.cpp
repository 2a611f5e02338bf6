/*
 * Tests HCvNavigator and HCvGeoNavigator. The cases cover snapping or clamping the magnification
 * according to the image's capability flags, setting, clipping, panning and resizing the view,
 * converting between the five coordinate spaces, zoom-to-fit, the rounding and power helpers,
 * refusing degenerate input, and copying with assign. Each test builds a navigator, calls setImage
 * first with props, and only then sets the magnification, view or geographic reference, since
 * setImage resets the magnification to the image's minimum. Expected values follow from the image
 * size, the magnification and the geographic origin and resolution, as traced in the comments.
 */
#include "hcv_navigator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Halcyra;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds an 8-bit, three-band RGB record with the given size, capability flags and magnification
// range, so each test varies only what it checks.
HCvRasterProps props(uint32_t w, uint32_t h, uint32_t flags, double minMag, double maxMag)
{
    HCvRasterProps p;
    p.width = w;
    p.height = h;
    p.flags = flags;
    p.minMag = minMag;
    p.maxMag = maxMag;
    p.colorModel = HCV_CM_RGB;
    p.bands = 3;
    p.bitsPerSample = 8;
    return p;
}

// Compares all four fields within 1e-9, which absorbs floating-point error from converting through
// normalised units.
void expectRect(const HCvRect& r, double x, double y, double w, double h)
{
    EXPECT_NEAR(r.x, x, 1e-9);
    EXPECT_NEAR(r.y, y, 1e-9);
    EXPECT_NEAR(r.width, w, 1e-9);
    EXPECT_NEAR(r.height, h, 1e-9);
}

} // namespace

// A default navigator acts as a one-pixel image: magnification 1, unit resolution and a zero
// origin. A default HCvGeoNavigator instead reports a geographic reference of all zeros.
TEST(HCvNavigator, StartsAsOnePixelAtFullResolution)
{
    HCvNavigator nav;
    EXPECT_EQ(nav.getMagnification(), 1.0);
    expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), 0, 0, 1, 1);
    expectRect(nav.getView(HCV_SPACE_IMAGE, false), 0, 0, 1, 1);
    double rx = 0, ry = 0, ox = 5, oy = 5;
    nav.getGeoResolution(rx, ry);
    nav.getGeoOrigin(ox, oy);
    EXPECT_EQ(rx, 1.0);
    EXPECT_EQ(ry, 1.0);
    EXPECT_EQ(ox, 0.0);
    EXPECT_EQ(oy, 0.0);
    EXPECT_EQ(nav.getRasterProps().width, 1u);
    EXPECT_EQ(nav.getRasterProps().flags, 0u);

    HCvGeoNavigator geo;
    EXPECT_EQ(geo.getGeoReference().xres, 0.0);
    EXPECT_EQ(geo.getGeoReference().ulx, 0.0);
}

TEST(HCvNavigator, OctaveMagnificationsSnapToTheNearestLevelInRange)
{
    struct Case {
        double requested;
        double expected;
    };
    // Snapping works on the level -log2(mag) rounded with the threshold. For example, 0.3 gives
    // level 1.737; its fraction 0.737 is at least 0.5, so it goes up to level 2, magnification
    // 0.25. Requests outside the range land on the nearest octave inside it.
    const Case cases[] = {
        {0.3, 0.25},               // level 1.74 -> 2
        {0.36, 0.5},               // level 1.47 -> 1
        {0.05, 0.125},             // below the range: the smallest octave in it
        {4.0, 1.0},                // above the range
        {std::pow(2.0, -1.5), 0.25}, // exactly halfway goes to the higher level
        {1.0, 1.0},
        {0.125, 0.125},
    };
    for (const Case& c : cases) {
        HCvNavigator nav;
        ASSERT_TRUE(nav.setImage(props(1000, 500, HCV_CAP_OCTAVE_MAG, 0.125, 1.0)));
        // setImage starts at the range's minimum, 0.125, whatever was set before.
        EXPECT_EQ(nav.getMagnification(), 0.125); // setImage takes the minimum
        EXPECT_TRUE(nav.setMagnification(c.requested, HCV_SPACE_NORMALIZED, 0.5));
        EXPECT_EQ(nav.getMagnification(), c.expected) << c.requested;
    }

    // A range that is not itself made of octaves: 0.1 to 0.7 gives 0.125 to 0.5.
    HCvNavigator nav;
    ASSERT_TRUE(nav.setImage(props(100, 100, HCV_CAP_OCTAVE_MAG, 0.1, 0.7)));
    EXPECT_EQ(nav.getMagnification(), 0.125);
    // 0.7 is not an octave, so 0.5 is the highest level in range.
    nav.setMagnification(0.9, HCV_SPACE_NORMALIZED, 0.5);
    EXPECT_EQ(nav.getMagnification(), 0.5);
    // The threshold moves the rounding point: level 1.74 with 0.8 stays at 1.
    nav.setMagnification(0.3, HCV_SPACE_NORMALIZED, 0.8);
    // With threshold 0.8, the fraction 0.737 of level 1.737 no longer rounds up, so the level
    // stays 1 and the magnification stays 0.5.
    EXPECT_EQ(nav.getMagnification(), 0.5);
}

TEST(HCvNavigator, ContinuousMagnificationsClampToTheRange)
{
    // Pairs of requested and expected values. Continuous magnifications are clamped into [0.1, 2],
    // and the bounds themselves are kept as they are.
    const double cases[][2] = {{5.0, 2.0}, {0.01, 0.1}, {0.7, 0.7}, {2.0, 2.0}, {0.1, 0.1}};
    for (const auto& c : cases) {
        HCvNavigator nav;
        ASSERT_TRUE(nav.setImage(props(1000, 500, HCV_CAP_CONTINUOUS_MAG, 0.1, 2.0)));
        EXPECT_EQ(nav.getMagnification(), 0.1);
        EXPECT_TRUE(nav.setMagnification(c[0], HCV_SPACE_NORMALIZED, 0.5));
        EXPECT_EQ(nav.getMagnification(), c[1]) << c[0];
    }
}

TEST(HCvNavigator, WithoutMagnificationFlagsNothingChanges)
{
    HCvNavigator nav;
    // Only HCV_CAP_SUBREGION is set, so setView works but setMagnification leaves 1.0 however it
    // is called.
    ASSERT_TRUE(nav.setImage(props(1000, 500, HCV_CAP_SUBREGION, 0.125, 1.0)));
    EXPECT_EQ(nav.getMagnification(), 1.0);
    nav.setView(HCvRect{0.25, 0.25, 0.5, 0.5}, HCV_SPACE_NORMALIZED);
    nav.setMagnification(0.5, HCV_SPACE_VIEW, 0.5);
    EXPECT_EQ(nav.getMagnification(), 1.0);
    expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), 0.25, 0.25, 0.5, 0.5);
}

TEST(HCvNavigator, SetViewNeedsTheSubregionFlagAndClipsUnlessOutsideIsAllowed)
{
    HCvNavigator whole;
    // Flags 0 gives no subregion capability: setView and setViewSize are ignored and the view
    // stays the whole image.
    ASSERT_TRUE(whole.setImage(props(1000, 500, 0, 1, 1)));
    whole.setView(HCvRect{100, 100, 200, 200}, HCV_SPACE_IMAGE);
    whole.setViewSize(10, 10, HCV_SPACE_IMAGE);
    expectRect(whole.getView(HCV_SPACE_NORMALIZED, false), 0, 0, 1, 1);

    HCvNavigator clipped;
    ASSERT_TRUE(clipped.setImage(props(1000, 500, HCV_CAP_SUBREGION, 1, 1)));
    // Without HCV_CAP_OUTSIDE, x -100..400 is clipped to 0..400 and y 400..600 is clipped to
    // 400..500.
    clipped.setView(HCvRect{-100, 400, 500, 200}, HCV_SPACE_IMAGE);
    expectRect(clipped.getView(HCV_SPACE_IMAGE, false), 0, 400, 400, 100);

    HCvNavigator outside;
    ASSERT_TRUE(outside.setImage(props(1000, 500, HCV_CAP_SUBREGION | HCV_CAP_OUTSIDE, 1, 1)));
    outside.setView(HCvRect{-100, 400, 500, 200}, HCV_SPACE_IMAGE);
    expectRect(outside.getView(HCV_SPACE_IMAGE, false), -100, 400, 500, 200);

    // The size in another space; the origin stays.
    outside.setViewSize(100, 50, HCV_SPACE_IMAGE);
    expectRect(outside.getView(HCV_SPACE_IMAGE, false), -100, 400, 100, 50);
    clipped.setViewSize(0.9, 0.9, HCV_SPACE_NORMALIZED);
    // The origin stays at normalised (0, 0.8), that is 400/500. A width of 0.9 fits, but a height
    // of 0.9 would pass the image's bottom edge, so it is clipped to 1 - 0.8 = 0.2.
    expectRect(clipped.getView(HCV_SPACE_NORMALIZED, false), 0, 0.8, 0.9, 0.2);
}

TEST(HCvNavigator, ClipViewIntersects)
{
    HCvNavigator nav;
    ASSERT_TRUE(nav.setImage(props(100, 100, HCV_CAP_SUBREGION | HCV_CAP_OUTSIDE, 1, 1)));
    nav.setView(HCvRect{-0.1, 0.2, 0.5, 0.5}, HCV_SPACE_NORMALIZED);
    // The intersection with the unit square drops the part left of 0: x -0.1..0.4 becomes 0..0.4.
    nav.clipView(HCvRect{0, 0, 1, 1}, HCV_SPACE_NORMALIZED);
    expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), 0, 0.2, 0.4, 0.5);

    // Right and bottom edges come in; a clip given in image pixels.
    nav.setView(HCvRect{0.5, 0.5, 1.0, 1.0}, HCV_SPACE_NORMALIZED);
    // On 100 × 100 pixels, the clip (0, 0, 80, 90) is normalised (0, 0, 0.8, 0.9), so the far
    // edges come in to 0.8 and 0.9.
    nav.clipView(HCvRect{0, 0, 80, 90}, HCV_SPACE_IMAGE);
    expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), 0.5, 0.5, 0.3, 0.4);

    // No overlap: an empty view.
    nav.clipView(HCvRect{0, 0, 0.2, 0.2}, HCV_SPACE_NORMALIZED);
    expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), 0, 0, 0, 0);
}

TEST(HCvNavigator, ConvertsBetweenSpaces)
{
    HCvNavigator nav;
    ASSERT_TRUE(nav.setImage(props(1000, 500, HCV_CAP_SUBREGION | HCV_CAP_CONTINUOUS_MAG, 0.1, 2)));
    ASSERT_TRUE(nav.setMagnification(0.5, HCV_SPACE_NORMALIZED, 0.5));
    nav.setView(HCvRect{0.25, 0.5, 0.5, 0.5}, HCV_SPACE_NORMALIZED);

    // At magnification 0.5, image pixels (250, 250, 500, 250) halve. In view space the origin is
    // always (0, 0) and the size is measured in magnified pixels.
    expectRect(nav.getView(HCV_SPACE_MAG, false), 125, 125, 250, 125);
    expectRect(nav.getView(HCV_SPACE_IMAGE, false), 250, 250, 500, 250);
    expectRect(nav.getView(HCV_SPACE_VIEW, false), 0, 0, 250, 125);
    // View (10, 20) plus the view origin (125, 125) gives magnified pixel (135, 145), which is
    // image (270, 290), or 270/1000 and 290/500 normalised.
    const HCvPoint n = nav.pointToNormalized(HCvPoint{10, 20}, HCV_SPACE_VIEW);
    EXPECT_NEAR(n.x, 0.27, 1e-12);
    EXPECT_NEAR(n.y, 0.58, 1e-12);

    ASSERT_TRUE(nav.setGeoResolution(2.0, -3.0));
    nav.setGeoOrigin(5000.0, 9000.0);
    // The same point in each space; every conversion between two of them.
    const HCvPoint inSpace[5] = {
        {270, 290},              // image pixels
        {0.27, 0.58},            // normalised
        {135, 145},              // pixels at 0.5
        {10, 20},                // view pixels
        {5000 + 270 * 2.0, 9000 - 290 * 3.0}, // geographic
    };
    // Every pair of spaces is checked, including a space converted to itself, so each direction of
    // each conversion must agree with the others.
    for (int32_t from = 0; from < 5; ++from) {
        for (int32_t to = 0; to < 5; ++to) {
            const HCvPoint p = nav.convertPoint(inSpace[from], from, to);
            EXPECT_NEAR(p.x, inSpace[to].x, 1e-9) << from << "->" << to;
            EXPECT_NEAR(p.y, inSpace[to].y, 1e-9) << from << "->" << to;
        }
    }
    // Unknown spaces: a target outside 0 to 4 copies, a source reads as 0.
    const HCvPoint copied = nav.convertPoint(HCvPoint{7, 8}, HCV_SPACE_IMAGE, 9);
    EXPECT_EQ(copied.x, 7.0);
    EXPECT_EQ(copied.y, 8.0);
    const HCvPoint zero = nav.pointToNormalized(HCvPoint{7, 8}, -1);
    EXPECT_EQ(zero.x, 0.0);
    EXPECT_EQ(zero.y, 0.0);

    double gx = 0, gy = 0;
    nav.getGeoResolutionAtMag(gx, gy);
    // The resolution at a magnification is the base resolution divided by the magnification: 2 /
    // 0.5 = 4 and -3 / 0.5 = -6.
    EXPECT_EQ(gx, 4.0);
    EXPECT_EQ(gy, -6.0);

    // A view size is converted as the size of a rectangle at the origin:
    // the view's position does not enter, nor the sign of a resolution.
    nav.setViewSize(100, 50, HCV_SPACE_VIEW);
    // 100 × 50 view pixels at 0.5 are 200 × 100 image pixels, which is 0.2 × 0.2 of 1000 × 500.
    expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), 0.25, 0.5, 0.2, 0.2);
    nav.setViewSize(40, 60, HCV_SPACE_GEO);
    // 40 / 2 = 20 and 60 / |-3| = 20 image pixels, which is 20/1000 = 0.02 and 20/500 = 0.04
    // normalised.
    expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), 0.25, 0.5, 0.02, 0.04);
}

TEST(HCvNavigator, ZoomAnchoredInViewPixelsKeepsTheCentre)
{
    HCvNavigator nav;
    ASSERT_TRUE(nav.setImage(props(1000, 500, HCV_CAP_SUBREGION | HCV_CAP_CONTINUOUS_MAG, 0.1, 2)));
    ASSERT_TRUE(nav.setMagnification(1.0, HCV_SPACE_NORMALIZED, 0.5));
    nav.setView(HCvRect{0.4, 0.4, 0.2, 0.2}, HCV_SPACE_NORMALIZED);
    const HCvRect before = nav.getView(HCV_SPACE_VIEW, false);

    // Anchored in view space, the view keeps its 200 × 100 view pixels. At 0.5 these cover 400 ×
    // 200 image pixels, or 0.4 × 0.4 normalised, centred where the old view was centred: 0.5 - 0.2
    // = 0.3.
    ASSERT_TRUE(nav.setMagnification(0.5, HCV_SPACE_VIEW, 0.5));
    EXPECT_EQ(nav.getMagnification(), 0.5);
    expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), 0.3, 0.3, 0.4, 0.4);
    const HCvRect after = nav.getView(HCV_SPACE_VIEW, false);
    EXPECT_NEAR(after.width, before.width, 1e-9);
    EXPECT_NEAR(after.height, before.height, 1e-9);

    // Anchored in image pixels the view keeps its place in the image.
    ASSERT_TRUE(nav.setMagnification(2.0, HCV_SPACE_IMAGE, 0.5));
    expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), 0.3, 0.3, 0.4, 0.4);
    // Anchored in image space, the normalised view stays put, so at magnification 2 it covers 0.3
    // × 1000 × 2 = 600 and 0.3 × 500 × 2 = 300, with a size of 800 × 400.
    expectRect(nav.getView(HCV_SPACE_MAG, false), 600, 300, 800, 400);
}

TEST(HCvNavigator, ViewsAndScenesRoundToWholePixels)
{
    HCvNavigator nav;
    ASSERT_TRUE(nav.setImage(props(1000, 500, HCV_CAP_SUBREGION | HCV_CAP_CONTINUOUS_MAG, 0.1, 2)));
    ASSERT_TRUE(nav.setMagnification(0.3, HCV_SPACE_NORMALIZED, 0.5));
    nav.setView(HCvRect{0.1234, 0.2, 0.5, 0.3333}, HCV_SPACE_NORMALIZED);
    const HCvRect exact = nav.getView(HCV_SPACE_MAG, false);
    const HCvRect rounded = nav.getView(HCV_SPACE_MAG, true);
    // Rounding mode 1 gives the same result as rounding the exact magnified view with roundRect,
    // and the rounded width comes out whole.
    const HCvRect expected = roundRect(exact, 1);
    expectRect(rounded, expected.x, expected.y, expected.width, expected.height);
    EXPECT_EQ(rounded.width, std::floor(rounded.width));
    // Normalised units are never rounded.
    expectRect(nav.getView(HCV_SPACE_NORMALIZED, true), 0.1234, 0.2, 0.5, 0.3333);

    HCvDecodeBuffer buf{};
    // The scene takes the rounded view in magnified pixels together with the current
    // magnification.
    nav.getScene(buf, HCV_SPACE_MAG, true);
    EXPECT_EQ(buf.scene.x, rounded.x);
    EXPECT_EQ(buf.scene.y, rounded.y);
    EXPECT_EQ(buf.scene.width, rounded.width);
    EXPECT_EQ(buf.scene.height, rounded.height);
    EXPECT_EQ(buf.scene.mag, 0.3);
}

TEST(HCvNavigator, RoundRectKeepsTheFarEdges)
{
    // The far edges round: 10.4 + 99.7 = 110.1 becomes 110 and 20.6 + 50.2 = 70.8 becomes 71. The
    // width and height are the distances from the rounded origin, so here modes 0 and 1 agree.
    expectRect(roundRect(HCvRect{10.4, 20.6, 99.7, 50.2}, 1), 10, 21, 100, 50);
    expectRect(roundRect(HCvRect{10.4, 20.6, 99.7, 50.2}, 0), 10, 21, 100, 50);
    // At halves, modes 0 and 1 round differently. A mode of 7 leaves the rectangle as it is.
    expectRect(roundRect(HCvRect{0.5, 1.5, 2.4, 2.6}, 0), 1, 2, 2, 2);
    expectRect(roundRect(HCvRect{0.5, 1.5, 2.4, 2.6}, 1), 1, 1, 2, 3);
    expectRect(roundRect(HCvRect{0.5, 1.5, 2.4, 2.6}, 7), 0.5, 1.5, 2.4, 2.6);
}

TEST(HCvNavigator, LevelsAndPowers)
{
    // levelToMag(n) is 2^-n and magToLevel is its inverse. ipow takes negative exponents as
    // reciprocals, and for INT32_MIN it gives 0 and an infinite magnification.
    EXPECT_EQ(levelToMag(0), 1.0);
    EXPECT_EQ(levelToMag(3), 0.125);
    EXPECT_EQ(levelToMag(-2), 4.0);
    EXPECT_EQ(magToLevel(0.25), 2.0);
    EXPECT_EQ(magToLevel(std::pow(2.0, -1.5)), 1.5);
    EXPECT_EQ(ipow(3.0, 4), 81.0);
    EXPECT_EQ(ipow(3.0, 0), 1.0);
    EXPECT_DOUBLE_EQ(ipow(3.0, -2), 1.0 / 9.0);
    EXPECT_EQ(ipow(2.0, INT32_MIN), 0.0);
    EXPECT_EQ(levelToMag(INT32_MIN), kInf);
}

TEST(HCvGeoNavigator, GeoViewFollowsTheResolutionSigns)
{
    HCvGeoNavigator nav;
    ASSERT_TRUE(nav.setImage(props(100, 50, HCV_CAP_SUBREGION | HCV_CAP_OCTAVE_MAG, 0.25, 1)));
    ASSERT_TRUE(nav.setGeoReference(HCvSpatialDomain{1000.0, 5000.0, 2.0, -2.0}));
    EXPECT_EQ(nav.getGeoReference().uly, 5000.0);

    // 100 × 50 pixels at a resolution of 2 give 200 × 100 geographic units from (1000, 5000).
    expectRect(nav.getGeoView(false), 1000, 5000, 200, 100);
    // A geographic rectangle grows downward in the image for a negative y
    // resolution: its far corner lies at y - height.
    expectRect(nav.rectToNormalized(HCvRect{1000, 5000, 200, 100}, HCV_SPACE_GEO), 0, 0, 1, 1);
    nav.setView(HCvRect{1050, 4980, 100, 40}, HCV_SPACE_GEO);
    // (1050 - 1000) / 2 = 25 and (5000 - 4980) / 2 = 10, with a size of 100/2 × 40/2.
    expectRect(nav.getView(HCV_SPACE_IMAGE, false), 25, 10, 50, 20);
    expectRect(nav.getGeoView(false), 1050, 4980, 100, 40);
    expectRect(nav.rectToGeo(HCvRect{25, 10, 50, 20}, HCV_SPACE_IMAGE), 1050, 4980, 100, 40);

    // Rounded: the view in pixels at the magnification, rounded, then
    // converted. At 0.25 the view (6.25, 2.5, 12.5, 5) rounds to
    // (6, 3, 13, 5).
    ASSERT_TRUE(nav.setMagnification(0.25, HCV_SPACE_NORMALIZED, 0.5));
    expectRect(nav.getView(HCV_SPACE_MAG, false), 6.25, 2.5, 12.5, 5);
    // At 0.25 each magnified pixel is 2 / 0.25 = 8 geographic units, so the rounded (6, 3, 13, 5)
    // maps to x 1000 + 48, y 5000 - 24 and a size of 104 × 40.
    expectRect(nav.getGeoView(true), 1000 + 6 * 8.0, 5000 - 3 * 8.0, 13 * 8.0, 5 * 8.0);
}

TEST(HCvNavigator, RefusesZeroSizeMagnificationAndResolution)
{
    HCvGeoNavigator nav;
    ASSERT_TRUE(nav.setImage(props(1000, 500, HCV_CAP_SUBREGION | HCV_CAP_CONTINUOUS_MAG, 0.1, 2)));
    ASSERT_TRUE(nav.setMagnification(0.5, HCV_SPACE_NORMALIZED, 0.5));
    nav.setView(HCvRect{0.25, 0.25, 0.5, 0.5}, HCV_SPACE_NORMALIZED);
    ASSERT_TRUE(nav.setGeoReference(HCvSpatialDomain{10, 20, 3, -3}));

    // Checks every part of the state set above, so each refused call can be shown to leave the
    // size, magnification, view and georeference alone.
    auto expectUnchanged = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(nav.getRasterProps().width, 1000u);
        EXPECT_EQ(nav.getMagnification(), 0.5);
        expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), 0.25, 0.25, 0.5, 0.5);
        double rx = 0, ry = 0;
        nav.getGeoResolution(rx, ry);
        EXPECT_EQ(rx, 3.0);
        EXPECT_EQ(ry, -3.0);
        EXPECT_EQ(nav.getGeoReference().ulx, 10.0);
    };

    EXPECT_FALSE(nav.setImage(props(0, 500, HCV_CAP_SUBREGION, 1, 1)));
    expectUnchanged("zero width");
    EXPECT_FALSE(nav.setImage(props(1000, 0, HCV_CAP_SUBREGION, 1, 1)));
    expectUnchanged("zero height");
    // Zero, negative, NaN and infinite magnifications are all refused before any snapping or
    // clamping takes place.
    for (double mag : {0.0, -0.5, kNaN, kInf, -kInf}) {
        EXPECT_FALSE(nav.setMagnification(mag, HCV_SPACE_VIEW, 0.5)) << mag;
        expectUnchanged("magnification");
    }
    EXPECT_FALSE(nav.setGeoResolution(0.0, 1.0));
    EXPECT_FALSE(nav.setGeoResolution(1.0, 0.0));
    EXPECT_FALSE(nav.setGeoResolution(kNaN, 1.0));
    expectUnchanged("resolution");
    EXPECT_FALSE(nav.setGeoReference(HCvSpatialDomain{99, 99, 0, -3}));
    EXPECT_FALSE(nav.setGeoReference(HCvSpatialDomain{99, 99, 3, 0}));
    expectUnchanged("georeference");
}

TEST(HCvNavigator, MagnificationRangesOfZeroAreNotFollowed)
{
    // Default-made properties carry a range of 0 to 0. With the octave flag
    // a snap toward such a bound is refused instead of computing a level of
    // infinity; setImage keeps magnification 1.
    HCvNavigator octave;
    // With the octave flag and a range of 0..0, the level of 0 would be infinite. setImage keeps 1
    // and setMagnification returns false.
    ASSERT_TRUE(octave.setImage(props(100, 100, HCV_CAP_OCTAVE_MAG, 0.0, 0.0)));
    EXPECT_EQ(octave.getMagnification(), 1.0);
    EXPECT_FALSE(octave.setMagnification(0.5, HCV_SPACE_VIEW, 0.5));
    EXPECT_EQ(octave.getMagnification(), 1.0);

    HCvNavigator continuous;
    ASSERT_TRUE(continuous.setImage(props(100, 100, HCV_CAP_CONTINUOUS_MAG, 0.0, 0.0)));
    // A continuous range of 0..0 is refused too, rather than clamping everything to 0, and the
    // view stays the whole image.
    EXPECT_FALSE(continuous.setMagnification(0.5, HCV_SPACE_VIEW, 0.5));
    EXPECT_EQ(continuous.getMagnification(), 1.0);
    expectRect(continuous.getView(HCV_SPACE_NORMALIZED, false), 0, 0, 1, 1);
}

TEST(HCvNavigatorZoomToFit, FitsTheLimitingSideAndCentres)
{
    HCvNavigator nav;
    ASSERT_TRUE(nav.setImage(props(1000, 500, HCV_CAP_SUBREGION | HCV_CAP_CONTINUOUS_MAG, 0.01, 1.0)));
    ASSERT_DOUBLE_EQ(nav.getMagnification(), 0.01);
    // 200 x 100 pixels: normalised 0.2 x 0.2 against a view of 1 x 1.
    EXPECT_FALSE(nav.zoomToFit(HCvRect{100, 100, 200, 100}, HCV_SPACE_IMAGE, 0.5));
    EXPECT_NEAR(nav.getMagnification(), 0.05, 1e-12);
    expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), 0.1, 0.2, 0.2, 0.2);
    const HCvPoint centre = nav.getViewCenter(HCV_SPACE_IMAGE);
    EXPECT_NEAR(centre.x, 200, 1e-9);
    // The view is centred on the rectangle's centre: (100 + 200/2, 100 + 100/2).
    EXPECT_NEAR(centre.y, 150, 1e-9);

    // One pixel wants magnification 5: clamped to 1, out of reach; the view
    // keeps its size in view pixels, is centred on the pixel and clipped.
    EXPECT_TRUE(nav.zoomToFit(HCvRect{0, 0, 1, 1}, HCV_SPACE_IMAGE, 0.5));
    EXPECT_DOUBLE_EQ(nav.getMagnification(), 1.0);
    expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), 0, 0, 0.0055, 0.006);

    // Far more than the image wants less than the minimum.
    EXPECT_TRUE(nav.zoomToFit(HCvRect{0, 0, 100000, 50000}, HCV_SPACE_IMAGE, 0.5));
    EXPECT_DOUBLE_EQ(nav.getMagnification(), 0.01);
}

TEST(HCvNavigatorZoomToFit, GeographicRectangleAndWidthLimit)
{
    HCvNavigator nav;
    ASSERT_TRUE(nav.setImage(props(1000, 500, HCV_CAP_SUBREGION | HCV_CAP_CONTINUOUS_MAG, 0.01, 1.0)));
    ASSERT_TRUE(nav.setGeoResolution(2, -2));
    nav.setGeoOrigin(1000, 5000);
    // Pixels (100, 100) to (300, 200); the far corner lies below (y - height).
    EXPECT_FALSE(nav.zoomToFit(HCvRect{1200, 4800, 400, 200}));
    EXPECT_NEAR(nav.getMagnification(), 0.05, 1e-12);
    expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), 0.1, 0.2, 0.2, 0.2);
    // A wide rectangle (0.4 x 0.1 normalised) is limited by its width.
    EXPECT_FALSE(nav.zoomToFit(HCvRect{200, 100, 400, 50}, HCV_SPACE_IMAGE, 0.5));
    EXPECT_NEAR(nav.getMagnification(), 0.025, 1e-12);
    expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), 0.2, 0.05, 0.4, 0.4);
}

TEST(HCvNavigatorZoomToFit, CurrentViewAtAnOctaveChangesNothing)
{
    HCvNavigator nav;
    ASSERT_TRUE(nav.setImage(props(1024, 1024, HCV_CAP_SUBREGION | HCV_CAP_OCTAVE_MAG, 0.125, 1.0)));
    nav.setView(HCvRect{0.25, 0.25, 0.5, 0.5}, HCV_SPACE_NORMALIZED);
    ASSERT_TRUE(nav.setMagnification(0.5, HCV_SPACE_NORMALIZED, 0.5));
    const HCvRect before = nav.getView(HCV_SPACE_NORMALIZED, false);
    // Fitting the view that is already shown gives the same octave, so nothing moves and zoomToFit
    // returns false.
    EXPECT_FALSE(nav.zoomToFit(before, HCV_SPACE_NORMALIZED, 0.5));
    EXPECT_DOUBLE_EQ(nav.getMagnification(), 0.5);
    expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), before.x, before.y, before.width, before.height);
}

TEST(HCvNavigatorZoomToFit, EmptyOrNonFiniteRectanglesChangeNothing)
{
    // A zero or negative size, or any NaN or infinity in the rectangle, is rejected before any
    // magnification is computed.
    const HCvRect rects[] = {
        {10, 10, 0, 10}, {10, 10, 10, 0}, {10, 10, -5, 10}, {kNaN, 0, 10, 10},
        {0, 0, kNaN, 10}, {0, 0, 10, kInf}, {kInf, 0, 10, 10},
    };
    for (const HCvRect& r : rects) {
        HCvNavigator nav;
        ASSERT_TRUE(nav.setImage(props(1000, 500, HCV_CAP_SUBREGION | HCV_CAP_CONTINUOUS_MAG, 0.01, 1.0)));
        nav.setView(HCvRect{0.25, 0.25, 0.5, 0.5}, HCV_SPACE_NORMALIZED);
        EXPECT_FALSE(nav.zoomToFit(r, HCV_SPACE_IMAGE, 0.5)) << r.x << " " << r.width;
        EXPECT_DOUBLE_EQ(nav.getMagnification(), 0.01);
        expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), 0.25, 0.25, 0.5, 0.5);
    }
}

TEST(HCvNavigatorPan, MovesInAnySpaceAndClipsUnlessOutsideIsAllowed)
{
    struct Case {
        uint32_t flags;
        double dx, dy;
        int32_t space;
        HCvRect expected;
    };
    // 100 image pixels of 1000 make 0.1 normalised. Panning -0.5 without HCV_CAP_OUTSIDE clips the
    // left edge to 0, halving the width; with it, the view moves intact. With flags 0 the view
    // stays the whole image.
    const Case cases[] = {
        {HCV_CAP_SUBREGION, 0.1, 0.05, HCV_SPACE_NORMALIZED, {0.35, 0.3, 0.5, 0.5}},
        {HCV_CAP_SUBREGION, 100, -50, HCV_SPACE_IMAGE, {0.35, 0.2, 0.5, 0.5}},
        {HCV_CAP_SUBREGION, -0.5, 0, HCV_SPACE_NORMALIZED, {0, 0.25, 0.25, 0.5}},
        {HCV_CAP_SUBREGION | HCV_CAP_OUTSIDE, -0.5, 0, HCV_SPACE_NORMALIZED, {-0.25, 0.25, 0.5, 0.5}},
        {0, 0.1, 0.1, HCV_SPACE_NORMALIZED, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        HCvNavigator nav;
        ASSERT_TRUE(nav.setImage(props(1000, 1000, c.flags, 1.0, 1.0)));
        nav.setView(HCvRect{0.25, 0.25, 0.5, 0.5}, HCV_SPACE_NORMALIZED);
        nav.panView(c.dx, c.dy, c.space);
        expectRect(nav.getView(HCV_SPACE_NORMALIZED, false), c.expected.x, c.expected.y, c.expected.width,
                   c.expected.height);
    }
}

// The members a raster delivery keeps: a copy that later changes of the
// original do not move, the view clipped to the image, its upper-left
// corner.
TEST(HCvNavigatorCopy, AssignCopiesEverythingAndStaysApart)
{
    HCvGeoNavigator original;
    ASSERT_TRUE(original.setImage(props(100, 50, 0x27, 0.25, 1.0)));
    ASSERT_TRUE(original.setGeoReference(HCvSpatialDomain{1000, 2000, 2, -2}));
    original.setMagnification(0.5, HCV_SPACE_NORMALIZED, 0.5);
    original.setView(HCvRect{0.25, 0.5, 0.5, 0.25}, HCV_SPACE_NORMALIZED);

    HCvGeoNavigator copy;
    // assign copies the image properties, magnification, view and georeference into an independent
    // navigator.
    copy.assign(original);
    EXPECT_EQ(copy.getRasterProps().width, 100u);
    EXPECT_EQ(copy.getMagnification(), 0.5);
    expectRect(copy.getView(HCV_SPACE_NORMALIZED, false), 0.25, 0.5, 0.5, 0.25);
    EXPECT_EQ(copy.getGeoReference().ulx, 1000);
    // Pixel (25, 25) of 100 x 50: x 1000 + 25 x 2, y 2000 - 25 x 2.
    const HCvPoint corner = copy.getUpperLeft(HCV_SPACE_GEO);
    EXPECT_DOUBLE_EQ(corner.x, 1050);
    EXPECT_DOUBLE_EQ(corner.y, 1950);

    // The original changes afterwards, but the copy's view and magnification are unaffected.
    original.setView(HCvRect{0, 0, 1, 1}, HCV_SPACE_NORMALIZED);
    original.setMagnification(1.0, HCV_SPACE_NORMALIZED, 0.5);
    expectRect(copy.getView(HCV_SPACE_NORMALIZED, false), 0.25, 0.5, 0.5, 0.25);
    EXPECT_EQ(copy.getMagnification(), 0.5);
}

TEST(HCvNavigatorCopy, ClipViewToImage)
{
    const struct {
        HCvRect view; // normalised, set with scenes outside allowed
        HCvRect clipped;
    } cases[] = {
        {{-0.5, 0.25, 1.0, 0.5}, {0, 0.25, 0.5, 0.5}},  // half left of the image
        {{-2.0, 0.0, 1.0, 1.0}, {0, 0, 0, 0}},          // wholly left: empty
        {{0.5, 0.5, 1.0, 1.0}, {0.5, 0.5, 0.5, 0.5}},   // beyond the lower right
        {{0.1, 0.2, 0.3, 0.4}, {0.1, 0.2, 0.3, 0.4}},   // inside: unchanged
    };
    for (const auto& c : cases) {
        HCvNavigator n;
        ASSERT_TRUE(n.setImage(props(100, 100, 0x21, 1.0, 1.0)));
        n.setView(c.view, HCV_SPACE_NORMALIZED);
        // clipViewToImage intersects the view with the unit square. A view wholly outside the
        // image becomes the empty rectangle at (0, 0).
        n.clipViewToImage();
        const HCvRect r = n.getView(HCV_SPACE_NORMALIZED, false);
        SCOPED_TRACE(c.view.x);
        EXPECT_DOUBLE_EQ(r.x, c.clipped.x);
        EXPECT_DOUBLE_EQ(r.y, c.clipped.y);
        EXPECT_DOUBLE_EQ(r.width, c.clipped.width);
        EXPECT_DOUBLE_EQ(r.height, c.clipped.height);
    }
}
