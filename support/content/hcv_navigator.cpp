/*
 * Keeps one image's view as a rectangle in normalised units, where the image spans (0, 0) to (1,
 * 1), together with a magnification and a geo resolution and origin. Every conversion goes through
 * normalised units: pointToNormalized brings a point in, fromNormalized takes it out, and a
 * rectangle converts its two corners. setMagnification snaps or clamps the requested value by the
 * raster flags and then rebuilds the view, either keeping its centre and its size in view pixels
 * or re-applying its rectangle in the anchor space through getView and setView. zoomToFit,
 * panView, setView and setViewSize build on these and clip to the image unless flag 0x20 is set.
 * The image size and the geo resolution are divisors throughout, so the constructor starts from
 * non-zero values and the setters refuse zero.
 */
#include "hcv_navigator.h"

#include <cmath>
#include <cstdlib>

namespace Halcyra {

namespace {

// Computed once, on first use (safe from other objects' static set-up).
double ln2()
{
    static const double value = std::log(2.0);
    return value;
}

bool positiveFinite(double v)
{
    return std::isfinite(v) && v > 0.0;
}

bool usableResolution(double v)
{
    return std::isfinite(v) && v != 0.0;
}

double roundHalfUp(double v)
{
    return std::floor(v + 0.5);
}

// A level of a positive finite magnification lies within about +/-1075;
// the clamp only keeps the conversion to int defined.
int32_t levelToInt(double level)
{
    if (level > 2000.0)
        return 2000;
    if (level < -2000.0)
        return -2000;
    return static_cast<int32_t>(level);
}

} // namespace

double magToLevel(double mag)
{
    // Higher levels mean smaller magnifications: mag 0.25 gives -ln 0.25 / ln 2 = 2, and mag 4
    // gives -2.
    return -std::log(mag) / ln2();
}

double ipow(double x, int32_t n)
{
    // 64-bit exponent so that -INT32_MIN is defined.
    int64_t e = n;
    // Widening to 64 bits first lets e = 2^31 for INT32_MIN fit after negation.
    const bool reciprocal = e < 0;
    if (reciprocal)
        e = -e;
    double result = 1.0;
    double base = x;
    // Each bit of e that is set multiplies in the matching square of x. For x = 2 and n = 5
    // (binary 101), result becomes 2, then base squares to 4 and then 16, and the last bit gives 2
    // * 16 = 32.
    while (e > 0) {
        if (e & 1)
            result *= base;
        base *= base;
        e >>= 1;
    }
    return reciprocal ? 1.0 / result : result;
}

double levelToMag(int32_t level)
{
    // Negating INT32_MIN would overflow int32, so INT32_MAX is used in its place. Level 2 gives
    // 2^-2 = 0.25.
    return ipow(2.0, level == INT32_MIN ? INT32_MAX : -level);
}

HCvRect roundRect(const HCvRect& r, int32_t mode)
{
    HCvRect out = r;
    // Mode 0, x 1.4 and width 2.3: x rounds to 1 and width to round(3.7 - 1) = 3. Mode 1 with the
    // same values: width rounds to 2 and x to round(3.7 - 2) = 2.
    if (mode == 0) {
        out.x = roundHalfUp(r.x);
        out.y = roundHalfUp(r.y);
        out.width = roundHalfUp(r.x + r.width - out.x);
        out.height = roundHalfUp(r.y + r.height - out.y);
    } else if (mode == 1) {
        out.width = roundHalfUp(r.width);
        out.height = roundHalfUp(r.height);
        out.x = roundHalfUp(r.x + r.width - out.width);
        out.y = roundHalfUp(r.y + r.height - out.height);
    }
    return out;
}

// ---------------------------------------------------------------------------

HCvNavigator::HCvNavigator()
    : m_view{0.0, 0.0, 1.0, 1.0},
      m_mag(1.0),
      m_geoResX(1.0),
      m_geoResY(1.0),
      m_geoOriginX(0.0),
      m_geoOriginY(0.0)
{
    // A 1 x 1 image keeps every division by the width and height defined before setImage is
    // called.
    m_props.width = 1;
    m_props.height = 1;
    m_props.minMag = 1.0;
    m_props.maxMag = 1.0;
    m_props.flags = 0;
}

HCvNavigator::~HCvNavigator() = default;

bool HCvNavigator::setImage(const HCvRasterProps& props)
{
    // Every conversion divides by the image size.
    if (props.width == 0 || props.height == 0)
        return false;
    // Properties are copied before the view and magnification are reset, so a throw here leaves
    // all three as they were.
    m_props = props;
    m_view = HCvRect{0.0, 0.0, 1.0, 1.0};
    m_mag = 1.0;
    // The result is ignored. With the view at (0, 0, 1, 1), a normalised anchor re-applies that
    // same rectangle, so mostly the magnification changes. If the minimum cannot be used, the
    // magnification stays 1.
    setMagnification(m_props.minMag, HCV_SPACE_NORMALIZED, 0.5);
    return true;
}

bool HCvNavigator::setMagnification(double mag, int32_t anchorSpace, double threshold)
{
    if (!positiveFinite(mag))
        return false;
    const uint32_t flags = m_props.flags;
    // With neither magnification flag set, the call succeeds without touching the magnification or
    // the view.
    if (!(flags & (HCV_CAP_OCTAVE_MAG | HCV_CAP_CONTINUOUS_MAG)))
        return true;

    double snapped = mag;
    if (flags & HCV_CAP_CONTINUOUS_MAG) {
        // Writing the comparisons negated means a NaN bound replaces snapped, and the finite check
        // after the branch then refuses it. The minimum is applied last, so it wins when the
        // minimum exceeds the maximum.
        if (!(snapped < m_props.maxMag))
            snapped = m_props.maxMag;
        if (!(snapped > m_props.minMag))
            snapped = m_props.minMag;
    } else {
        const double level = magToLevel(mag);
        const double low = std::floor(level);
        // The lower level (the larger magnification) is kept while the fractional part of the
        // level is below threshold. With threshold 0.5, mag 0.4 has level 1.32 and gives level 1
        // (mag 0.5), while mag 0.3 has level 1.74 and gives level 2 (mag 0.25).
        const double chosen = (low + threshold > level) ? low : std::ceil(level);
        snapped = levelToMag(levelToInt(chosen));
        if (snapped < m_props.minMag) {
            if (!positiveFinite(m_props.minMag))
                return false;
            // The floor of the minimum's level gives the nearest octave at or above minMag: a
            // minimum of 0.3 (level 1.74) gives level 1, mag 0.5.
            snapped = levelToMag(levelToInt(std::floor(magToLevel(m_props.minMag))));
        }
        if (snapped > m_props.maxMag) {
            if (!positiveFinite(m_props.maxMag))
                return false;
            // The ceiling of the maximum's level gives the nearest octave at or below maxMag.
            snapped = levelToMag(levelToInt(std::ceil(magToLevel(m_props.maxMag))));
        }
    }
    if (!positiveFinite(snapped))
        return false;

    const double w = m_props.width;
    const double h = m_props.height;
    if (anchorSpace == HCV_SPACE_VIEW) {
        // This branch keeps the view's pixel size and centre, so the normalised width becomes
        // m_view.width * m_mag / snapped: width 0.5 at mag 1 snapped to 2 becomes 0.25 about the
        // same centre. It writes the view directly, without the flag checks and clipping that
        // setView applies.
        const double viewW = m_view.width * w * m_mag;
        const double viewH = m_view.height * h * m_mag;
        const double cx = m_view.x + m_view.width / 2.0;
        const double cy = m_view.y + m_view.height / 2.0;
        m_view.width = viewW / (w * snapped);
        m_view.height = viewH / (h * snapped);
        m_view.x = cx - viewW / (2.0 * w * snapped);
        m_view.y = cy - viewH / (2.0 * h * snapped);
        m_mag = snapped;
    } else {
        // The rectangle is read at the old magnification and written back at the new one. For the
        // image, normalised and geo spaces the normalised view is unchanged apart from setView's
        // flag check and clipping. For space 2 it keeps its size in magnified pixels, so the
        // normalised view shrinks as the magnification grows.
        const HCvRect anchored = getView(anchorSpace, false);
        m_mag = snapped;
        setView(anchored, anchorSpace);
    }
    return true;
}

bool HCvNavigator::zoomToFit(const HCvRect& rect, int32_t space, double threshold)
{
    if (!(rect.width > 0.0 && rect.height > 0.0))
        return false;
    const HCvRect r = rectToNormalized(rect, space);
    if (!(r.width > 0.0 && r.height > 0.0) || !std::isfinite(r.x) || !std::isfinite(r.y) ||
        !std::isfinite(r.width) || !std::isfinite(r.height))
        return false;
    if (!(m_view.width > 0.0 && m_view.height > 0.0))
        return false;
    const HCvPoint centre{r.x + 0.5 * r.width, r.y + 0.5 * r.height};
    const double current = m_mag;
    // If the view's aspect ratio is at least the rectangle's, height is the limiting side.
    // Example: view 0.5 x 0.5 at mag 1 and rect 0.25 x 0.1 give 1 < 2.5, so width limits and
    // wanted = 1 * 0.5 / 0.25 = 2.
    const double wanted = (m_view.width / m_view.height >= r.width / r.height)
                              ? current * m_view.height / r.height
                              : current * m_view.width / r.width;
    if (!setMagnification(wanted, HCV_SPACE_VIEW, threshold))
        return false;
    bool outOfReach = false;
    // Exact equality with a bound only holds when setMagnification clamped or snapped onto it; the
    // two bounds use different tolerances.
    if (m_mag == m_props.maxMag)
        outOfReach = std::fabs(wanted - m_mag) > 0.001;
    else if (m_mag == m_props.minMag)
        outOfReach = std::fabs(wanted - m_mag) > 1e-8;
    if (m_props.flags & HCV_CAP_SUBREGION) {
        const HCvPoint now = getViewCenter(HCV_SPACE_NORMALIZED);
        // The centre moves by the difference of the centres in normalised units. Clipping inside
        // panView can leave the view off the rectangle's centre.
        panView(centre.x - now.x, centre.y - now.y, HCV_SPACE_NORMALIZED);
    }
    return outOfReach;
}

bool HCvNavigator::zoomToFit(const HCvRect& rect)
{
    return zoomToFit(rect, HCV_SPACE_GEO, 0.5);
}

void HCvNavigator::panView(double dx, double dy, int32_t space)
{
    if (!(m_props.flags & HCV_CAP_SUBREGION))
        return;
    // The origin is moved in the caller's space and converted back. In space 3 the origin reads as
    // (0, 0) and converts back to m_view plus dx / (width * m_mag).
    HCvPoint origin = convertPoint(HCvPoint{m_view.x, m_view.y}, HCV_SPACE_NORMALIZED, space);
    origin.x += dx;
    origin.y += dy;
    const HCvPoint moved = pointToNormalized(origin, space);
    m_view.x = moved.x;
    m_view.y = moved.y;
    if (!(m_props.flags & HCV_CAP_OUTSIDE))
        clipView(HCvRect{0.0, 0.0, 1.0, 1.0}, HCV_SPACE_NORMALIZED);
}

HCvPoint HCvNavigator::getViewCenter(int32_t space) const
{
    const HCvPoint centre{m_view.x + m_view.width / 2.0, m_view.y + m_view.height / 2.0};
    return convertPoint(centre, HCV_SPACE_NORMALIZED, space);
}

void HCvNavigator::setView(const HCvRect& rect, int32_t space)
{
    if (!(m_props.flags & HCV_CAP_SUBREGION))
        return;
    // Clipping afterwards can shrink the rectangle that was given.
    m_view = rectToNormalized(rect, space);
    if (!(m_props.flags & HCV_CAP_OUTSIDE))
        clipView(HCvRect{0.0, 0.0, 1.0, 1.0}, HCV_SPACE_NORMALIZED);
}

void HCvNavigator::setViewSize(double width, double height, int32_t space)
{
    if (!(m_props.flags & HCV_CAP_SUBREGION))
        return;
    if (space == HCV_SPACE_NORMALIZED) {
        m_view.width = width;
        m_view.height = height;
    } else {
        // Converting a rectangle at (0, 0) keeps only the size: origin terms such as the geo
        // origin or the view offset cancel in the difference, and the absolute value keeps sizes
        // positive for a negative geo resolution.
        const HCvRect size = rectToNormalized(HCvRect{0.0, 0.0, width, height}, space);
        m_view.width = size.width;
        m_view.height = size.height;
    }
    if (!(m_props.flags & HCV_CAP_OUTSIDE))
        clipView(HCvRect{0.0, 0.0, 1.0, 1.0}, HCV_SPACE_NORMALIZED);
}

void HCvNavigator::clipView(const HCvRect& rect, int32_t space)
{
    const HCvRect r = rectToNormalized(rect, space);
    HCvRect v = m_view;
    // Each near edge is raised to the clip rectangle's and the width shrinks by the same amount,
    // keeping the far edge: a view at x -0.2 with width 0.5 becomes x 0, width 0.3.
    if (v.x < r.x) {
        v.width -= r.x - v.x;
        v.x = r.x;
    }
    if (v.y < r.y) {
        v.height -= r.y - v.y;
        v.y = r.y;
    }
    if (v.x + v.width > r.x + r.width)
        v.width = r.x + r.width - v.x;
    if (v.y + v.height > r.y + r.height)
        v.height = r.y + r.height - v.y;
    // A view with no overlap ends with a negative size and is zeroed; a view only touching the
    // edge keeps a zero size.
    if (v.width < 0.0 || v.height < 0.0)
        v = HCvRect{0.0, 0.0, 0.0, 0.0};
    m_view = v;
}

HCvRect HCvNavigator::getView(int32_t space, bool round) const
{
    // Space 1 and unknown codes fall to fromNormalized's default, so they return normalised
    // values. The absolute differences keep the size positive when a negative geo resolution flips
    // the corners.
    const HCvPoint a = fromNormalized(HCvPoint{m_view.x, m_view.y}, space);
    const HCvPoint b =
        fromNormalized(HCvPoint{m_view.x + m_view.width, m_view.y + m_view.height}, space);
    HCvRect out{a.x, a.y, std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
    if (round && (space == HCV_SPACE_IMAGE || space == HCV_SPACE_MAG || space == HCV_SPACE_VIEW))
        out = roundRect(out, 1);
    return out;
}

void HCvNavigator::getScene(HCvDecodeBuffer& buf, int32_t space, bool round) const
{
    const HCvRect view = getView(space, round);
    buf.scene.x = view.x;
    buf.scene.y = view.y;
    buf.scene.width = view.width;
    buf.scene.height = view.height;
    buf.scene.mag = m_mag;
}

HCvPoint HCvNavigator::pointToNormalized(const HCvPoint& p, int32_t space) const
{
    const double w = m_props.width;
    const double h = m_props.height;
    switch (space) {
    case HCV_SPACE_IMAGE:
        return HCvPoint{p.x / w, p.y / h};
    case HCV_SPACE_NORMALIZED:
        return p;
    case HCV_SPACE_MAG:
        return HCvPoint{p.x / (w * m_mag), p.y / (h * m_mag)};
    case HCV_SPACE_VIEW:
        // Space 3 is relative to the view's origin, so the origin is added back after scaling.
        return HCvPoint{p.x / (w * m_mag) + m_view.x, p.y / (h * m_mag) + m_view.y};
    case HCV_SPACE_GEO:
        // The geo resolution is never zero, so this division stays defined.
        return HCvPoint{(p.x - m_geoOriginX) / (w * m_geoResX),
                        (p.y - m_geoOriginY) / (h * m_geoResY)};
    default:
        // Unknown source codes map every point to the image's origin.
        return HCvPoint{0.0, 0.0};
    }
}

HCvPoint HCvNavigator::fromNormalized(const HCvPoint& n, int32_t space) const
{
    const double w = m_props.width;
    const double h = m_props.height;
    switch (space) {
    case HCV_SPACE_IMAGE:
        return HCvPoint{n.x * w, n.y * h};
    case HCV_SPACE_MAG:
        return HCvPoint{n.x * w * m_mag, n.y * h * m_mag};
    case HCV_SPACE_VIEW:
        return HCvPoint{(n.x - m_view.x) * w * m_mag, (n.y - m_view.y) * h * m_mag};
    case HCV_SPACE_GEO:
        return HCvPoint{n.x * w * m_geoResX + m_geoOriginX, n.y * h * m_geoResY + m_geoOriginY};
    default:
        // Normalised and unknown targets both return the point as given, unlike pointToNormalized,
        // which maps unknown sources to (0, 0).
        return n;
    }
}

HCvPoint HCvNavigator::pointToImagePixels(const HCvPoint& p, int32_t space) const
{
    if (space == HCV_SPACE_IMAGE)
        return p;
    // A point already in the target space returns unchanged, without a round trip through
    // normalised units.
    return fromNormalized(pointToNormalized(p, space), HCV_SPACE_IMAGE);
}

HCvPoint HCvNavigator::pointToMagPixels(const HCvPoint& p, int32_t space) const
{
    if (space == HCV_SPACE_MAG)
        return p;
    return fromNormalized(pointToNormalized(p, space), HCV_SPACE_MAG);
}

HCvPoint HCvNavigator::pointToViewPixels(const HCvPoint& p, int32_t space) const
{
    if (space == HCV_SPACE_VIEW)
        return p;
    return fromNormalized(pointToNormalized(p, space), HCV_SPACE_VIEW);
}

HCvPoint HCvNavigator::pointToGeo(const HCvPoint& p, int32_t space) const
{
    if (space == HCV_SPACE_GEO)
        return p;
    return fromNormalized(pointToNormalized(p, space), HCV_SPACE_GEO);
}

HCvPoint HCvNavigator::convertPoint(const HCvPoint& p, int32_t fromSpace, int32_t toSpace) const
{
    switch (toSpace) {
    case HCV_SPACE_IMAGE:
        return pointToImagePixels(p, fromSpace);
    case HCV_SPACE_NORMALIZED:
        return pointToNormalized(p, fromSpace);
    case HCV_SPACE_MAG:
        return pointToMagPixels(p, fromSpace);
    case HCV_SPACE_VIEW:
        return pointToViewPixels(p, fromSpace);
    case HCV_SPACE_GEO:
        return pointToGeo(p, fromSpace);
    default:
        return p;
    }
}

HCvPoint HCvNavigator::farCorner(const HCvRect& r, int32_t space) const
{
    // A rectangle given with y at its top edge and a positive height, under a negative y
    // resolution, reaches its far edge at y - height. With yres -1 and origin y 100, rect y 100
    // and height 10 ends at y 90, which normalises to 10 / height.
    if (space == HCV_SPACE_GEO)
        return HCvPoint{m_geoResX > 0.0 ? r.x + r.width : r.x - r.width,
                        m_geoResY > 0.0 ? r.y + r.height : r.y - r.height};
    return HCvPoint{r.x + r.width, r.y + r.height};
}

HCvRect HCvNavigator::rectToNormalized(const HCvRect& rect, int32_t space) const
{
    const HCvPoint a = pointToNormalized(HCvPoint{rect.x, rect.y}, space);
    const HCvPoint b = pointToNormalized(farCorner(rect, space), space);
    return HCvRect{a.x, a.y, std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
}

HCvRect HCvNavigator::rectToGeo(const HCvRect& rect, int32_t space) const
{
    const HCvPoint a = pointToGeo(HCvPoint{rect.x, rect.y}, space);
    // The far corner is found in the source space; only the final corners are converted to geo.
    const HCvPoint b = pointToGeo(farCorner(rect, space), space);
    return HCvRect{a.x, a.y, std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
}

bool HCvNavigator::setGeoResolution(double x, double y)
{
    if (!usableResolution(x) || !usableResolution(y))
        return false;
    m_geoResX = x;
    m_geoResY = y;
    return true;
}

void HCvNavigator::getGeoResolution(double& x, double& y) const
{
    x = m_geoResX;
    y = m_geoResY;
}

void HCvNavigator::setGeoOrigin(double x, double y)
{
    m_geoOriginX = x;
    m_geoOriginY = y;
}

void HCvNavigator::getGeoOrigin(double& x, double& y) const
{
    x = m_geoOriginX;
    y = m_geoOriginY;
}

void HCvNavigator::getGeoResolutionAtMag(double& x, double& y) const
{
    // The magnification is never zero. Geo resolution 10 at mag 0.5 gives 20 geo units per
    // magnified pixel.
    x = m_geoResX / m_mag;
    y = m_geoResY / m_mag;
}

// ---------------------------------------------------------------------------

HCvGeoNavigator::HCvGeoNavigator() : m_domain{0.0, 0.0, 0.0, 0.0} {}

HCvGeoNavigator::~HCvGeoNavigator() = default;

bool HCvGeoNavigator::setGeoReference(const HCvSpatialDomain& domain)
{
    // The resolution is checked first, so a refused domain leaves the stored domain and the origin
    // as they were.
    if (!setGeoResolution(domain.xres, domain.yres))
        return false;
    m_domain = domain;
    setGeoOrigin(domain.ulx, domain.uly);
    return true;
}

HCvRect HCvGeoNavigator::getGeoView(bool round) const
{
    if (!round)
        return getView(HCV_SPACE_GEO, false);
    // Rounding in magnified pixels first puts the geo view's edges on whole magnified pixels.
    return rectToGeo(getView(HCV_SPACE_MAG, true), HCV_SPACE_MAG);
}

HCvRect HCvNavigator::viewRect(int32_t space, bool round) const
{
    HCvRect rect{0.0, 0.0, 0.0, 0.0};
    rect = getView(space, round);
    return rect;
}

HCvPoint HCvNavigator::getUpperRight(int32_t space) const
{
    return convertPoint(HCvPoint{m_view.x + m_view.width, m_view.y}, HCV_SPACE_NORMALIZED, space);
}

HCvPoint HCvNavigator::getUpperLeft(int32_t space) const
{
    return convertPoint(HCvPoint{m_view.x, m_view.y}, HCV_SPACE_NORMALIZED, space);
}

void HCvNavigator::clipViewToImage()
{
    clipView(HCvRect{0.0, 0.0, 1.0, 1.0}, HCV_SPACE_NORMALIZED);
}

void HCvNavigator::assign(const HCvNavigator& other)
{
    // Without this, self-assignment would copy each member onto itself.
    if (this == &other)
        return;
    m_props = other.m_props; // the only step that can throw
    m_view = other.m_view;
    m_mag = other.m_mag;
    m_geoResX = other.m_geoResX;
    m_geoResY = other.m_geoResY;
    m_geoOriginX = other.m_geoOriginX;
    m_geoOriginY = other.m_geoOriginY;
}

void HCvGeoNavigator::assign(const HCvGeoNavigator& other)
{
    // The base part is copied first, so a throw there leaves the domain untouched as well.
    HCvNavigator::assign(other);
    m_domain = other.m_domain;
}

HCvPoint HCvNavigator::getLowerLeft(int32_t space) const
{
    return convertPoint(HCvPoint{m_view.x, m_view.y + m_view.height}, HCV_SPACE_NORMALIZED, space);
}

bool HCvNavigator::extendView(const HCvRect& rect, int32_t space)
{
    // Only grows: each edge of the view moves out to the rectangle's edge when the rectangle
    // extends past it, with no flag check and no clipping. A view at x 0.2 with width 0.3 and a
    // rect at x 0.1 gives x 0.1, width 0.4.
    const HCvRect r = rectToNormalized(rect, space);
    bool changed = false;
    if (r.x < m_view.x) {
        m_view.width += m_view.x - r.x;
        m_view.x = r.x;
        changed = true;
    }
    if (r.y < m_view.y) {
        m_view.height += m_view.y - r.y;
        m_view.y = r.y;
        changed = true;
    }
    if (r.x + r.width > m_view.x + m_view.width) {
        m_view.width = r.x + r.width - m_view.x;
        changed = true;
    }
    if (r.y + r.height > m_view.y + m_view.height) {
        m_view.height = r.y + r.height - m_view.y;
        changed = true;
    }
    // False when the rectangle already lay inside the view.
    return changed;
}

} // namespace Halcyra
