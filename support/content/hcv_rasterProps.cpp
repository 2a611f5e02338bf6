/*
 * Maps colour models to colour-space codes in both directions through one table, and gives
 * HCvRasterProps its construction and copy rules. The record owns optional background and no-data
 * pixels through unique_ptr, and both copy paths deep-copy them. The copy paths throw on
 * out-of-memory, while the two setters report it as a status code. Assignment allocates the new
 * pixels before it overwrites any field.
 */
#include "hcv_rasterProps.h"

#include "hc_status.h"

#include <new>

namespace Halcyra {

namespace {

struct ModelSpace {
    HCvColorModel model;
    HCIColorSpaceCode space;
};

// Both lookups scan this table in order and take the first match. A colour space matches only as
// the exact combined code, so the alpha variants need both bits. Anything not listed maps to the
// NONE value.
constexpr ModelSpace kModelSpaces[] = {
    {HCV_CM_RGB, HCI_CS_RGB},
    {HCV_CM_RGB_ALPHA, HCI_CS_RGB | HCI_CS_ALPHA},
    {HCV_CM_CMYK, HCI_CS_CMYK},
    {HCV_CM_GREY, HCI_CS_GREY},
    {HCV_CM_GREY_ALPHA, HCI_CS_GREY | HCI_CS_ALPHA},
    {HCV_CM_RGBK, HCI_CS_RGBK},
    {HCV_CM_YIQ, HCI_CS_YIQ},
    {HCV_CM_YIQK, HCI_CS_YIQK},
    {HCV_CM_MULTIBAND, HCI_CS_MULTISPECTRAL},
    {HCV_CM_MULTIBAND_ALPHA, HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA},
};

// A copy of pixel, or null for null; null too when memory runs out (then
// ok is false).
std::unique_ptr<HCIPixel> copyPixel(const HCIPixel* pixel, bool& ok)
{
    // ok starts true, so copying a null pixel counts as success and returns null.
    ok = true;
    if (!pixel)
        return nullptr;
    try {
        // With the nothrow form of new, a failed allocation gives null instead of throwing. An
        // HCUtilException thrown by the pixel's copy constructor is also turned into failure.
        std::unique_ptr<HCIPixel> copy(new (std::nothrow) HCIPixel(*pixel));
        ok = copy != nullptr;
        return copy;
    } catch (const HCUtilException&) {
        ok = false;
        return nullptr;
    }
}

// Throwing form for copies of whole records.
std::unique_ptr<HCIPixel> copyPixelOrThrow(const HCIPixel* pixel)
{
    bool ok = true;
    std::unique_ptr<HCIPixel> copy = copyPixel(pixel, ok);
    // The throwing form lets constructors and assignment fail as a whole instead of returning a
    // status code.
    if (!ok)
        throwOutOfMemory();
    return copy;
}

} // namespace

HCIColorSpaceCode colorModelToColorSpace(HCvColorModel model)
{
    for (const ModelSpace& entry : kModelSpaces)
        if (entry.model == model)
            return entry.space;
    return HCI_CS_NONE;
}

HCvColorModel colorSpaceToColorModel(HCIColorSpaceCode colorSpace)
{
    for (const ModelSpace& entry : kModelSpaces)
        if (entry.space == colorSpace)
            return entry.model;
    return HCV_CM_NONE;
}

// The magnification range defaults to 0..0 and the colour model to NONE. The three pixel members
// start as 8-bit three-band RGB, and the owned background and no-data pixels start null.
HCvRasterProps::HCvRasterProps()
    : size(kRecordSize),
      flags(0),
      width(0),
      height(0),
      colorModel(HCV_CM_NONE),
      bands(0),
      bitsPerSample(0),
      reserved(0),
      maxMag(0.0),
      minMag(0.0),
      pixel(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8),
      dynRangeMin(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8),
      dynRangeMax(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8)
{
}

// A copy that cannot allocate its owned pixels throws from the constructor, so no half-built copy
// survives.
HCvRasterProps::HCvRasterProps(const HCvRasterProps& other)
    : size(other.size),
      flags(other.flags),
      width(other.width),
      height(other.height),
      colorModel(other.colorModel),
      bands(other.bands),
      bitsPerSample(other.bitsPerSample),
      reserved(other.reserved),
      maxMag(other.maxMag),
      minMag(other.minMag),
      pixel(other.pixel),
      dynRangeMin(other.dynRangeMin),
      dynRangeMax(other.dynRangeMax),
      m_background(copyPixelOrThrow(other.m_background.get())),
      m_noData(copyPixelOrThrow(other.m_noData.get()))
{
}

HCvRasterProps& HCvRasterProps::operator=(const HCvRasterProps& other)
{
    // Self-assignment returns at once.
    if (this == &other)
        return *this;
    // Everything that allocates first: a throw leaves the numbers as they
    // were (the pixels may be partly copied).
    std::unique_ptr<HCIPixel> background = copyPixelOrThrow(other.m_background.get());
    std::unique_ptr<HCIPixel> noData = copyPixelOrThrow(other.m_noData.get());
    pixel = other.pixel;
    dynRangeMin = other.dynRangeMin;
    dynRangeMax = other.dynRangeMax;

    size = other.size;
    flags = other.flags;
    width = other.width;
    height = other.height;
    colorModel = other.colorModel;
    bands = other.bands;
    bitsPerSample = other.bitsPerSample;
    reserved = other.reserved;
    maxMag = other.maxMag;
    minMag = other.minMag;
    // The owned pixels are swapped in only after both copies have succeeded; the old pixels are
    // freed here.
    m_background = std::move(background);
    m_noData = std::move(noData);
    return *this;
}

HCvRasterProps::~HCvRasterProps() = default;

int32_t HCvRasterProps::setBackgroundPixel(const HCIPixel* p)
{
    // The old pixel is released first. If the copy fails, the field is left null and
    // HC_OUT_OF_MEMORY is returned. A null argument clears the pixel and returns HC_OK.
    m_background.reset();
    bool ok = true;
    m_background = copyPixel(p, ok);
    return ok ? HC_OK : HC_OUT_OF_MEMORY;
}

int32_t HCvRasterProps::setNoDataPixel(const HCIPixel* p)
{
    // The same rules as setBackgroundPixel apply: null clears the pixel, and a failed copy leaves
    // it null.
    m_noData.reset();
    bool ok = true;
    m_noData = copyPixel(p, ok);
    return ok ? HC_OK : HC_OUT_OF_MEMORY;
}

} // namespace Halcyra
