/*
 * Implements the out-of-line record setters. setGeoCoord, setDefaultGeoCoord, setPixelProps and
 * setDynamicRange build their heap copies first and move them into the owning unique_ptr fields
 * only after every allocation has succeeded. So a thrown HCUtilException (its code is returned) or
 * bad_alloc (HC_OUT_OF_MEMORY) leaves the previous values in place. The georeference setters also
 * keep geoCoordImplicit matched to how the held georeference was made.
 */
#include "hci_override.h"

namespace Halcyra {

int32_t HCIOverrideMetadataData::initMetadata(const HCIMetadataDatabase* database)
{
    // The database already held: emptying it first would lose it all.
    if (database && database == metadata.get())
        return HC_OK;
    try {
        // A database that is already held is reused in place: its entries are cleared first, and
        // merge's status is returned. A failed merge therefore leaves it emptied or partly filled.
        if (metadata) {
            metadata->removeAll();
            return database ? metadata->merge(*database) : HC_OK;
        }
        // Without a held database, a new one is built, and metadata stays null if building it
        // throws.
        std::unique_ptr<HCIMetadataDatabase> made(database ? new HCIMetadataDatabase(*database)
                                                           : new HCIMetadataDatabase);
        metadata = std::move(made);
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

int32_t HCIOverrideGeoCoordData::setGeoCoord(const HCIGeoCoord& value)
{
    const int32_t status = detail::copyInto(geoCoord, &value);
    // The flag clears only on success, so a failed copy keeps both the old georeference and its
    // old flag.
    if (status == HC_OK)
        geoCoordImplicit = false;
    return status;
}

int32_t HCIOverrideGeoCoordData::setDefaultGeoCoord(const HCIImage& image)
{
    try {
        std::unique_ptr<HCIGeoCoord> made(new HCIGeoCoord(HCIGeoCoord::makeImplicit(image.getHeight())));
        geoCoord = std::move(made);
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    // Set after the try block, so a failure keeps the old flag together with the old georeference.
    geoCoordImplicit = true;
    return HC_OK;
}

int32_t HCIOverridePixelPropsData::setPixelProps(const HCIPixel& pixel)
{
    try {
        std::unique_ptr<HCIPixel> props(new HCIPixel(pixel));
        std::unique_ptr<HCIPixel> minimum(new HCIPixel(pixel));
        std::unique_ptr<HCIPixel> maximum(new HCIPixel(pixel));
        // minimum and maximum start as copies of pixel so they share its bands and data types, and
        // are then pushed to their types' extremes. All three are moved in together, so the
        // properties and their range never mismatch after a failure.
        minimum->setToMinimum();
        maximum->setToMaximum();
        pixelProps = std::move(props);
        minDynamicRange = std::move(minimum);
        maxDynamicRange = std::move(maximum);
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

int32_t HCIOverridePixelPropsData::setDynamicRange(const HCIPixel& minimum, const HCIPixel& maximum)
{
    try {
        std::unique_ptr<HCIPixel> low(new HCIPixel(minimum));
        std::unique_ptr<HCIPixel> high(new HCIPixel(maximum));
        minDynamicRange = std::move(low);
        maxDynamicRange = std::move(high);
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

int32_t HCIOverridePixelPropsData::setPrecision(uint8_t bits)
{
    // Without pixel properties there are no bands to change, so this also reports HC_OK.
    if (bits == 0 || !pixelProps)
        return HC_OK;
    for (uint16_t b = 0; b < pixelProps->getNumBands(); ++b)
        pixelProps->getSample(b)->setPrecision(bits);
    return HC_OK;
}

} // namespace Halcyra
