// The override chain: class templates that each add one stored property to
// an image stage and answer the operations that concern it. A link derives
// from the class it is given and from its record (the property's data and
// its setters); whatever a link does not answer falls through to its base.
//
// Records own the pixels, lookup tables, georeferences and metadata they
// hold (copies made on the way in); delegates are not owned. Record setters
// return 0, or 8 when a copy cannot be allocated (the old value stays).
// Not guarded: one thread at a time, like every stage.
#pragma once

#include "hc_pixel.h"
#include "hci_geocoord.h"
#include "hci_lookuptable.h"
#include "hci_metadata.h"
#include "hci_stage.h"

#include <cstdint>
#include <memory>
#include <new>

namespace Halcyra {

namespace detail {

// A heap copy of value; 8 (out unchanged) when memory runs out.
template <class T>
int32_t copyInto(std::unique_ptr<T>& out, const T* value)
{
    if (!value) {
        out.reset();
        return 0;
    }
    try {
        std::unique_ptr<T> copy(new T(*value));
        out = std::move(copy);
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return 0;
}

} // namespace detail

// ------------------------------------------------------------------ records

struct HCIOverrideMetadataData {
    std::unique_ptr<HCIMetadataDatabase> metadata;

    // With a database held: empties it, then merges copies of database's
    // entries (when given). Without: a copy of database, or an empty one.
    // The database already held is kept as it is.
    int32_t initMetadata(const HCIMetadataDatabase* database);
};

struct HCIOverridePixelLookupTablesData {
    std::unique_ptr<HCIPixelLookupTable> lookupTable;

    int32_t setPixelLookupTable(const HCIPixelLookupTable* table)
    {
        return detail::copyInto(lookupTable, table);
    }
};

struct HCIOverrideDelegatesData {
    HCIProgressDelegate* progressDelegate = nullptr;
    HCIInterruptDelegate* interruptDelegate = nullptr;
};

struct HCIOverrideStripHeightData {
    uint32_t stripHeight = 16;
};

struct HCIOverrideIsSelectiveData {
    bool selective = true;

    void setIsSelective(bool flag) { selective = flag; }
};

struct HCIOverrideMagnificationData {
    double minMagnification = 1.0;
    double maxMagnification = 1.0;

    int32_t setMagnification(double minimum, double maximum)
    {
        minMagnification = minimum;
        maxMagnification = maximum;
        return 0;
    }
};

struct HCIOverrideGeoCoordData {
    std::unique_ptr<HCIGeoCoord> geoCoord;
    bool geoCoordImplicit = false;

    // Keeps a copy; the georeference is then explicit.
    int32_t setGeoCoord(const HCIGeoCoord& value);
    // The implicit georeference for the image's height.
    int32_t setDefaultGeoCoord(const HCIImage& image);
};

struct HCIOverrideBackgroundPixelData {
    std::unique_ptr<HCIPixel> backgroundPixel;
    std::unique_ptr<HCIPixel> noDataPixel;

    int32_t setBackgroundPixel(const HCIPixel* pixel) { return detail::copyInto(backgroundPixel, pixel); }
    int32_t setNoDataPixel(const HCIPixel* pixel) { return detail::copyInto(noDataPixel, pixel); }
};

struct HCIOverridePixelPropsData {
    std::unique_ptr<HCIPixel> pixelProps;
    std::unique_ptr<HCIPixel> minDynamicRange;
    std::unique_ptr<HCIPixel> maxDynamicRange;

    // Keeps a copy and resets the dynamic range to the data types' full range.
    int32_t setPixelProps(const HCIPixel& pixel);
    int32_t setDynamicRange(const HCIPixel& minimum, const HCIPixel& maximum);
    // Every band's precision (clamped by the sample); 0 changes nothing.
    int32_t setPrecision(uint8_t bits);
};

struct HCIOverrideDimensionsData {
    uint32_t width = 0;
    uint32_t height = 0;

    int32_t setDimensions(uint32_t w, uint32_t h)
    {
        width = w;
        height = h;
        return 0;
    }
};

// -------------------------------------------------------------------- links

template <class Base>
class HCIOverrideMetadata : public Base, public HCIOverrideMetadataData {
public:
    using Base::Base;
    const HCIMetadataDatabase* getMetadata() const override { return metadata.get(); }
    int32_t initMetadata(const HCIMetadataDatabase* database) override
    {
        return HCIOverrideMetadataData::initMetadata(database);
    }
};

template <class Base>
class HCIOverridePixelLookupTables : public Base, public HCIOverridePixelLookupTablesData {
public:
    using Base::Base;
    const HCIPixelLookupTable* getPixelLookupTable() const override { return lookupTable.get(); }
    int32_t setPixelLookupTable(const HCIPixelLookupTable* table) override
    {
        return HCIOverridePixelLookupTablesData::setPixelLookupTable(table);
    }
};

template <class Base>
class HCIOverrideDelegates : public Base, public HCIOverrideDelegatesData {
public:
    using Base::Base;
    void setProgressDelegate(HCIProgressDelegate* delegate) override { progressDelegate = delegate; }
    HCIProgressDelegate* getProgressDelegate() const override { return progressDelegate; }
    void setInterruptDelegate(HCIInterruptDelegate* delegate) override { interruptDelegate = delegate; }
    HCIInterruptDelegate* getInterruptDelegate() const override { return interruptDelegate; }
};

template <class Base>
class HCIOverrideStripHeight : public Base, public HCIOverrideStripHeightData {
public:
    using Base::Base;
    uint32_t getStripHeight() const override { return stripHeight; }
    // A strip height of 0 would leave the strip count undefined: 50030.
    int32_t setStripHeight(uint32_t rows) override
    {
        if (rows == 0)
            return HCI_BAD_STRIP_HEIGHT;
        stripHeight = rows;
        return 0;
    }
};

template <class Base>
class HCIOverrideIsSelective : public Base, public HCIOverrideIsSelectiveData {
public:
    using Base::Base;
    bool isSelective() const override { return selective; }
};

template <class Base>
class HCIOverrideMagnification : public Base, public HCIOverrideMagnificationData {
public:
    using Base::Base;
    double getMinMagnification() const override { return minMagnification; }
    double getMaxMagnification() const override { return maxMagnification; }
};

template <class Base>
class HCIOverrideGeoCoord : public Base, public HCIOverrideGeoCoordData {
public:
    using Base::Base;
    const HCIGeoCoord* getGeoCoord() const override { return geoCoord.get(); }
    bool isGeoCoordImplicit() const override { return geoCoordImplicit; }
    int32_t setGeoCoord(const HCIGeoCoord& value) override { return HCIOverrideGeoCoordData::setGeoCoord(value); }
};

template <class Base>
class HCIOverrideBackgroundPixel : public Base, public HCIOverrideBackgroundPixelData {
public:
    using Base::Base;
    const HCIPixel* getBackgroundPixel() const override { return backgroundPixel.get(); }
    const HCIPixel* getNoDataPixel() const override { return noDataPixel.get(); }
    int32_t setBackgroundPixel(const HCIPixel* pixel) override
    {
        return HCIOverrideBackgroundPixelData::setBackgroundPixel(pixel);
    }
    int32_t setNoDataPixel(const HCIPixel* pixel) override
    {
        return HCIOverrideBackgroundPixelData::setNoDataPixel(pixel);
    }
};

template <class Base>
class HCIOverridePixelProps : public Base, public HCIOverridePixelPropsData {
public:
    using Base::Base;
    const HCIPixel* getPixelProps() const override { return pixelProps.get(); }
    const HCIPixel* getMinDynamicRange() const override { return minDynamicRange.get(); }
    const HCIPixel* getMaxDynamicRange() const override { return maxDynamicRange.get(); }
    int32_t setDynamicRange(const HCIPixel& minimum, const HCIPixel& maximum) override
    {
        return HCIOverridePixelPropsData::setDynamicRange(minimum, maximum);
    }
    int32_t setPrecision(uint8_t bits) override { return HCIOverridePixelPropsData::setPrecision(bits); }
};

template <class Base>
class HCIOverrideDimensions : public Base, public HCIOverrideDimensionsData {
public:
    using Base::Base;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
};

} // namespace Halcyra
