// What a content object delivers (HCvRasterProps), the codes it is described
// with, and the simple georeference content objects report
// (HCvSpatialDomain).
#pragma once

#include "hc_pixel.h"
#include "hc_types.h"

#include <cstdint>
#include <memory>

namespace Halcyra {

// Colour model of raster properties and decode buffers.
using HCvColorModel = uint32_t;
constexpr HCvColorModel HCV_CM_NONE = 0;
constexpr HCvColorModel HCV_CM_RGB = 1;
constexpr HCvColorModel HCV_CM_RGB_ALPHA = 2;
constexpr HCvColorModel HCV_CM_CMYK = 3;
constexpr HCvColorModel HCV_CM_GREY = 4;
constexpr HCvColorModel HCV_CM_GREY_ALPHA = 5;
constexpr HCvColorModel HCV_CM_RGBK = 6;
constexpr HCvColorModel HCV_CM_YIQ = 7;
constexpr HCvColorModel HCV_CM_YIQK = 8;
constexpr HCvColorModel HCV_CM_MULTIBAND = 9;
constexpr HCvColorModel HCV_CM_MULTIBAND_ALPHA = 10;

// Capability flags of raster properties. Each lets a request differ from
// the image in one respect; the buffer check's reason bits use the same
// values (a set flag waives its reason).
constexpr uint32_t HCV_CAP_SUBREGION = 0x1;        // a scene that is only part of the image
constexpr uint32_t HCV_CAP_OCTAVE_MAG = 0x2;       // powers of two other than 1
constexpr uint32_t HCV_CAP_CONTINUOUS_MAG = 0x4;   // any magnification in range
constexpr uint32_t HCV_CAP_OUTSIDE = 0x20;         // a scene reaching outside the image
constexpr uint32_t HCV_CAP_COLOR_MODEL = 0x100;    // another buffer colour model
constexpr uint32_t HCV_CAP_STRIDE = 0x200;         // another pixel stride
constexpr uint32_t HCV_CAP_SAMPLE_TYPE = 0x400;    // another buffer sample type
constexpr uint32_t HCV_CAP_BAND_ORDER = 0x800;     // another band order
constexpr uint32_t HCV_CAP_SAMPLE_MAP = 0x4000;    // another sample map
constexpr uint32_t HCV_CAP_BITS_PER_SAMPLE = 0x8000; // other bits per sample

// Colour model -> colour-space code: 1 RGB 0x301, 2 0x10301, 3 CMYK 0x402,
// 4 grey 0x101, 5 0x10101, 6 RGBK 0x401, 7 YIQ 0x303, 8 YIQK 0x403,
// 9 multiband 0xFF01, 10 0x1FF01; any other code gives 0.
HCIColorSpaceCode colorModelToColorSpace(HCvColorModel model);
// The inverse (decoders): a colour-space code of the table above gives its
// model; any other code (premultiplied alpha included) gives 0.
HCvColorModel colorSpaceToColorModel(HCIColorSpaceCode colorSpace);

// Raster properties: a record owned by whoever made it, filled by the
// content object that describes itself. Copies are deep (the optional pixels
// are copied too). Copying and construction throw HCUtilException 8 when a
// pixel cannot be allocated. One thread at a time per object.
class HCvRasterProps {
public:
    // Record size the host and content agree on.
    static constexpr uint32_t kRecordSize = 104;

    // size 104; flags, dimensions, colour model, bands, bits and
    // magnifications 0; the three pixels RGB with 3 unsigned 8-bit bands;
    // no background or no-data pixel.
    HCvRasterProps();
    HCvRasterProps(const HCvRasterProps& other);
    // Copies every field, the three pixels and copies of the optional
    // pixels. A throw leaves the numbers and optional pixels unchanged.
    HCvRasterProps& operator=(const HCvRasterProps& other);
    ~HCvRasterProps();

    // Replace the optional pixel by a copy of pixel (null clears it).
    // 0, or 8 when the copy cannot be allocated (the pixel is then null).
    int32_t setBackgroundPixel(const HCIPixel* pixel);
    int32_t setNoDataPixel(const HCIPixel* pixel);
    // The optional pixels; null when absent. Owned by this record.
    const HCIPixel* getBackgroundPixel() const { return m_background.get(); }
    const HCIPixel* getNoDataPixel() const { return m_noData.get(); }

    uint32_t size;          // always 104
    uint32_t flags;         // HCV_CAP_* bits
    uint32_t width;         // pixels at magnification 1
    uint32_t height;
    HCvColorModel colorModel;
    uint32_t bands;
    uint32_t bitsPerSample; // precision of the pixel description's first band
    uint32_t reserved;      // unused, 0
    double maxMag;
    double minMag;
    HCIPixel pixel;         // colour space, data type and band roles
    HCIPixel dynRangeMin;   // minimum of the dynamic range
    HCIPixel dynRangeMax;   // maximum of the dynamic range

private:
    std::unique_ptr<HCIPixel> m_background; // may be null
    std::unique_ptr<HCIPixel> m_noData;     // may be null
};

// A georeference: map coordinates of the upper-left corner of the image
// (the outer corner of its upper-left pixel, where GDAL's geotransform
// starts; a world file names that pixel's centre, half a pixel in) and map
// units per pixel in x and y.
struct HCvSpatialDomain {
    double ulx;
    double uly;
    double xres;
    double yres;
};

} // namespace Halcyra
