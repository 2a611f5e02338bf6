// Scene geometry of one image: a view that converts points and rectangles
// between five coordinate spaces and applies the image's magnification
// rules (HCvNavigator), with a georeference (HCvGeoNavigator).
#pragma once

#include "hcv_decodeBuffer.h"
#include "hcv_rasterProps.h"

#include <cstdint>

namespace Halcyra {

// Coordinate spaces.
constexpr int32_t HCV_SPACE_IMAGE = 0;      // full-resolution pixels
constexpr int32_t HCV_SPACE_NORMALIZED = 1; // the image is (0, 0) to (1, 1)
constexpr int32_t HCV_SPACE_MAG = 2;        // pixels at the current magnification
constexpr int32_t HCV_SPACE_VIEW = 3;       // those, from the view's upper-left corner
constexpr int32_t HCV_SPACE_GEO = 4;        // image pixels x geo resolution + geo origin

struct HCvPoint {
    double x;
    double y;
};

struct HCvRect {
    double x;
    double y;
    double width;
    double height;
};

// -ln(mag) / ln 2 (the octave level).
double magToLevel(double mag);
// 2 to the power -level.
double levelToMag(int32_t level);
// x to the power n by repeated squaring; a negative n gives the reciprocal.
double ipow(double x, int32_t n);
// Rounds with floor(v + 0.5), keeping the far edges: mode 0 rounds x and y
// and gives width = round(x + width - rounded x) (height alike); mode 1
// rounds width and height and gives x = round(x + width - rounded width)
// (y alike). Other modes leave the rectangle.
HCvRect roundRect(const HCvRect& rect, int32_t mode);

// A value owned by its user; one thread at a time. The image size, the
// magnification and the geo resolution are never zero: setters that would
// make them so (or not finite) are refused, return false and leave the
// navigator as it was.
class HCvNavigator {
public:
    // A 1 x 1 image, magnification range 1 to 1, no flags; view (0, 0, 1, 1);
    // magnification 1; geo resolution (1, 1); geo origin (0, 0).
    HCvNavigator();
    virtual ~HCvNavigator();

    // Copies the properties, view (0, 0, 1, 1), magnification 1, then
    // setMagnification (minimum magnification, space 1, 0.5). Refuses an
    // image of zero width or height. May throw HCUtilException 8 (copying
    // the properties' pixels).
    virtual bool setImage(const HCvRasterProps& props);
    // Only with flag 0x1: the view's size becomes (width, height) given in
    // space (converted as a rectangle at (0, 0)); the origin stays; clipped
    // to the image unless flag 0x20.
    virtual void setViewSize(double width, double height, int32_t space);
    // The view in space: its two corners converted, as the first corner and
    // the absolute differences; with round and space 0, 2 or 3 rounded with
    // roundRect mode 1.
    virtual HCvRect getView(int32_t space, bool round) const;
    // The buffer's scene becomes getView (space, round), its magnification
    // the current one.
    virtual void getScene(HCvDecodeBuffer& buf, int32_t space, bool round) const;

    // Snaps or clamps mag by the properties' flags (octaves 0x2, range 0x4;
    // neither: nothing changes) and moves the view: anchor space 3 keeps the
    // view's centre and its size in view pixels, any other space keeps the
    // view's rectangle in that space. Refused: mag not positive and finite,
    // or a result that is not.
    bool setMagnification(double mag, int32_t anchorSpace, double threshold);
    double getMagnification() const { return m_mag; }

    // Only with flag 0x1: the view becomes the rectangle (in normalised
    // units), clipped to the image unless flag 0x20.
    void setView(const HCvRect& rect, int32_t space);
    // Intersects the view with the rectangle; an empty intersection gives
    // (0, 0, 0, 0).
    void clipView(const HCvRect& rect, int32_t space);

    // Sets the magnification at which the rectangle (in space) fills the
    // view along its limiting side (setMagnification anchored in view
    // pixels), then, with flag 0x1, centres the view on the rectangle. True
    // when the wanted magnification lay beyond the raster's range (clamped
    // to the maximum by more than 0.001 or to the minimum by more than
    // 1e-8). A rectangle that is empty or not finite, or a view without
    // area, changes nothing and gives false.
    bool zoomToFit(const HCvRect& rect, int32_t space, double threshold);
    // The same in space 4 with threshold 0.5.
    bool zoomToFit(const HCvRect& rect);
    // Only with flag 0x1: moves the view's origin by (dx, dy) in space, then
    // clips the view to the image unless flag 0x20.
    void panView(double dx, double dy, int32_t space);
    // The view's centre in space.
    HCvPoint getViewCenter(int32_t space) const;

    // Point conversions from space to the named one; a point already in the
    // target space is copied. Space codes outside 0 to 4 read as (0, 0).
    HCvPoint pointToNormalized(const HCvPoint& p, int32_t space) const;
    HCvPoint pointToImagePixels(const HCvPoint& p, int32_t space) const;
    HCvPoint pointToMagPixels(const HCvPoint& p, int32_t space) const;
    HCvPoint pointToViewPixels(const HCvPoint& p, int32_t space) const;
    HCvPoint pointToGeo(const HCvPoint& p, int32_t space) const;
    // Dispatches on the target; a target outside 0 to 4 copies the point.
    HCvPoint convertPoint(const HCvPoint& p, int32_t fromSpace, int32_t toSpace) const;

    // Both corners converted; the first corner and the absolute differences.
    // A rectangle in space 4 has its far corner at x + width when the x
    // resolution is positive, else at x - width (y alike).
    HCvRect rectToNormalized(const HCvRect& rect, int32_t space) const;
    HCvRect rectToGeo(const HCvRect& rect, int32_t space) const;

    // Refused when either resolution is zero or not finite.
    bool setGeoResolution(double x, double y);
    void getGeoResolution(double& x, double& y) const;
    void setGeoOrigin(double x, double y);
    void getGeoOrigin(double& x, double& y) const;
    // The geo resolution divided by the current magnification.
    void getGeoResolutionAtMag(double& x, double& y) const;

    // The view in space (getView, zeroed first).
    HCvRect viewRect(int32_t space, bool round) const;
    // The view's corners (x + width, y) and (x, y + height) in normalised
    // units, converted to space: with a negative y resolution the upper
    // right and lower left in geographic space.
    HCvPoint getUpperRight(int32_t space) const;
    HCvPoint getLowerLeft(int32_t space) const;
    // Grows the view to cover the rectangle given in space; true when the
    // view changed.
    bool extendView(const HCvRect& rect, int32_t space);
    // The view's origin converted to space.
    HCvPoint getUpperLeft(int32_t space) const;
    // clipView with the whole image (0, 0, 1, 1) in normalised units.
    void clipViewToImage();
    // Copies the other's properties, view, magnification, geo resolution
    // and origin. May throw HCUtilException 8 (copying the properties'
    // pixels); a throw leaves this navigator unchanged.
    void assign(const HCvNavigator& other);

    const HCvRasterProps& getRasterProps() const { return m_props; }

protected:
    HCvPoint fromNormalized(const HCvPoint& n, int32_t space) const;
    HCvPoint farCorner(const HCvRect& rect, int32_t space) const;

    HCvRasterProps m_props;
    HCvRect m_view; // normalised units
    double m_mag;
    double m_geoResX;
    double m_geoResY;
    double m_geoOriginX;
    double m_geoOriginY;
};

// A navigator with a georeference, so views can be given in map
// coordinates.
class HCvGeoNavigator : public HCvNavigator {
public:
    // Also zeroes the georeference.
    HCvGeoNavigator();
    ~HCvGeoNavigator() override;

    // Keeps a copy; geo origin (ulx, uly), geo resolution (xres, yres).
    // Refused when either resolution is zero or not finite.
    bool setGeoReference(const HCvSpatialDomain& domain);
    const HCvSpatialDomain& getGeoReference() const { return m_domain; }
    // HCvNavigator::assign, then the spatial domain.
    void assign(const HCvGeoNavigator& other);
    // Without round, getView in space 4; with it, the view in space 2
    // rounded, converted with rectToGeo.
    HCvRect getGeoView(bool round) const;

private:
    HCvSpatialDomain m_domain;
};

} // namespace Halcyra
