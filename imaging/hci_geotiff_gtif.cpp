// Only libgeotiff's and PROJ's headers here: never GDAL's (see the header).
#include "hci_geotiff_gtif.h"

#include "hc_log.h"
#include "hci_geotiff.h"
#include "hci_geoutils.h"

#include <geo_normalize.h>
#include <geo_tiffp.h>
#include <geotiffio.h>
#include <proj.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

// Exported by GDAL's library but declared in none of its installed headers.
extern "C" {
// Declared here with C linkage, so the linker matches these by name alone; the signatures must
// agree with GDAL's definitions because no header checks them.
char* GTIFGetOGISDefn(GTIF* handle, GTIFDefn* definition);
int GTIFSetFromOGISDefn(GTIF* handle, const char* wkt);
}

namespace Halcyra {

namespace {

// The tiff_t pointer libgeotiff passes to the tag methods is the directory hciGtifNew handed to
// GTIFNewWithMethodsEx, so this cast only undoes that one.
HCIGeoTiffDirectory* directoryOf(tiff_t* tif)
{
    return reinterpret_cast<HCIGeoTiffDirectory*>(tif);
}

// The directory's entry of the tag, as a copy in libgeotiff's allocator
// (which libgeotiff frees). A zero byte follows the values, so a text is
// always terminated.
int getTag(tiff_t* tif, pinfo_t tag, int* count, void* value)
{
    const HCIGeoTiffEntry* entry = directoryOf(tif)->findEntry(tag);
    // A missing tag reads as absent. A count beyond the int range libgeotiff uses is refused
    // rather than truncated.
    if (!entry || entry->getCount() > 0x7FFFFFFF)
        return 0;
    // One byte more than the values: calloc zeroes it, which terminates ASCII params, and a
    // zero-count entry still gets a non-null 1-byte copy.
    void* copy = _GTIFcalloc(gsize_t(entry->getByteSize() + 1));
    if (!copy)
        return 0;
    if (entry->getByteSize())
        std::memcpy(copy, entry->getValues(), size_t(entry->getByteSize()));
    *count = int(entry->getCount());
    *static_cast<void**>(value) = copy;
    return 1;
}

// Only the six GeoTIFF tags are stored, each with the one type read() accepts for it, so keys
// libgeotiff writes read back through the same directory. Returning 0 tells libgeotiff the write
// failed.
int setTag(tiff_t* tif, pinfo_t tag, int count, void* value)
{
    uint16_t type = 0;
    uint64_t n = count < 0 ? 0 : uint64_t(count);
    switch (tag) {
    case HCI_TAG_MODEL_PIXEL_SCALE:
    case HCI_TAG_MODEL_TIEPOINT:
    case HCI_TAG_MODEL_TRANSFORMATION:
    case HCI_TAG_GEO_DOUBLE_PARAMS:
        type = HCI_TIFF_DOUBLE;
        break;
    case HCI_TAG_GEO_KEY_DIRECTORY:
        type = HCI_TIFF_SHORT;
        break;
    case HCI_TAG_GEO_ASCII_PARAMS:
        type = HCI_TIFF_ASCII;
        // libgeotiff's count is not used for text: "WGS 84|" gives a count of 8.
        n = std::strlen(static_cast<const char*>(value)) + 1; // the text and its 0
        break;
    default:
        return 0;
    }
    // The entry constructor throws when memory runs out. The exception must not unwind through
    // libgeotiff's C frames, so it becomes a failed write; addEntry replaces any earlier entry of
    // the tag.
    try {
        directoryOf(tif)->addEntry(std::make_unique<HCIGeoTiffEntry>(tag, type, n, value));
        return 1;
    } catch (...) {
        return 0;
    }
}

// Must give the same type per tag as setTag, or libgeotiff would read a key tag in one type and
// write it in another.
tagtype_t tagType(tiff_t*, pinfo_t tag)
{
    switch (tag) {
    case HCI_TAG_MODEL_PIXEL_SCALE:
    case HCI_TAG_MODEL_TIEPOINT:
    case HCI_TAG_MODEL_TRANSFORMATION:
    case HCI_TAG_GEO_DOUBLE_PARAMS:
        return TYPE_DOUBLE;
    case HCI_TAG_GEO_KEY_DIRECTORY:
        return TYPE_SHORT;
    case HCI_TAG_GEO_ASCII_PARAMS:
        return TYPE_ASCII;
    default:
        return TYPE_UNKNOWN;
    }
}

void logGeotiffMessage(GTIF*, int level, const char* format, ...)
{
    // vsnprintf cuts longer messages at 1023 characters and always terminates the text.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Only libgeotiff's error level stays an error; every other level is logged as a warning.
    HCIGeoUtils::logMessage(level == LIBGEOTIFF_ERROR ? HC_LOG_ERROR : HC_LOG_WARNING, "libgeotiff", text);
}

void logProjMessage(void*, int level, const char* text)
{
    // PROJ's levels other than error are logged at debug.
    HCIGeoUtils::logMessage(level == PJ_LOG_ERROR ? HC_LOG_ERROR : HC_LOG_DEBUG, "PROJ", text);
}

} // namespace

gtiff* hciGtifNew(HCIGeoTiffDirectory& directory)
{
    // The handle keeps the directory's address as its tiff pointer, so it must be freed before the
    // directory is destroyed.
    TIFFMethod methods;
    methods.get = getTag;
    methods.set = setTag;
    methods.type = tagType;
    return GTIFNewWithMethodsEx(&directory, &methods, logGeotiffMessage, nullptr);
}

void hciGtifFree(gtiff* handle)
{
    if (handle)
        GTIFFree(handle);
}

char* hciGtifGetOGISDefn(gtiff* handle)
{
    // libgeotiff's own PROJ context would print to standard error: lend it
    // one that logs to us for this call.
    PJ_CONTEXT* context = proj_context_create();
    if (!context)
        return nullptr;
    proj_log_func(context, nullptr, logProjMessage);
    // The context is attached only for this call and detached before it is destroyed, so the
    // handle never keeps a pointer to a destroyed context.
    GTIFAttachPROJContext(handle, context);
    char* text = nullptr;
    // GTIFGetDefn reads the keys through getTag; if it fails, the text stays null.
    GTIFDefn* definition = GTIFAllocDefn(); // cleared
    if (definition && GTIFGetDefn(handle, definition))
        text = GTIFGetOGISDefn(handle, definition);
    if (definition)
        GTIFFreeDefn(definition);
    GTIFAttachPROJContext(handle, nullptr);
    proj_context_destroy(context);
    return text;
}

bool hciGtifSetFromOGISDefn(gtiff* handle, const char* wkt)
{
    // Short-circuit: keys reach the directory, through setTag, only when GDAL accepted the WKT.
    return GTIFSetFromOGISDefn(handle, wkt) && GTIFWriteKeys(handle);
}

int hciGtifGeographicType(gtiff* handle)
{
    unsigned short code = 0;
    // GTIFKeyGet returns the number of values it read; anything other than exactly one value gives
    // 0.
    return GTIFKeyGet(handle, GeographicTypeGeoKey, &code, 0, 1) == 1 ? code : 0;
}

bool hciGtifSetUserGeographic(gtiff* handle, int datum, int ellipsoid, double semiMajor, double inverseFlattening,
                              int primeMeridian, double meridianLongitude)
{
    // Codes outside 1..32766 become user-defined: a datum of 6326 stays 6326, while 0 or -5
    // becomes KvUserDefined (32767).
    const auto code = [](int value) { return value > 0 && value < KvUserDefined ? value : KvUserDefined; };
    bool ok = GTIFKeySet(handle, GeographicTypeGeoKey, TYPE_SHORT, 1, KvUserDefined) &&
              GTIFKeySet(handle, GeogGeodeticDatumGeoKey, TYPE_SHORT, 1, code(datum)) &&
              GTIFKeySet(handle, GeogEllipsoidGeoKey, TYPE_SHORT, 1, code(ellipsoid)) &&
              GTIFKeySet(handle, GeogPrimeMeridianGeoKey, TYPE_SHORT, 1, code(primeMeridian));
    // The axis and flattening keys are written only when the ellipsoid has no usable code; the
    // meridian's longitude below follows the same rule.
    if (ok && code(ellipsoid) == KvUserDefined) {
        ok = GTIFKeySet(handle, GeogSemiMajorAxisGeoKey, TYPE_DOUBLE, 1, semiMajor) &&
             GTIFKeySet(handle, GeogInvFlatteningGeoKey, TYPE_DOUBLE, 1, inverseFlattening);
    }
    if (ok && code(primeMeridian) == KvUserDefined) {
        ok = GTIFKeySet(handle, GeogPrimeMeridianLongGeoKey, TYPE_DOUBLE, 1, meridianLongitude);
    }
    return ok && GTIFWriteKeys(handle);
}

std::string hciGeoKeyName(uint16_t key)
{
    // For an id it does not know, libgeotiff formats the name in one static buffer. Copying it
    // into the string before returning keeps the name from being overwritten by the next call, and
    // the geo mutex serializes those calls.
    const char* name = GTIFKeyName(geokey_t(key));
    return name ? name : "";
}

std::string hciGeoValueName(uint16_t key, int value)
{
    const char* name = GTIFValueName(geokey_t(key), value);
    return name ? name : "";
}

} // namespace Halcyra
