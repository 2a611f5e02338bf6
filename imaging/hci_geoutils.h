// Coordinate-system texts through GDAL/OGR: WKT from any text GDAL takes as
// user input, EPSG codes from WKT, the data-directory check, the process-wide
// geo mutex and the thread's numeric-locale guard these run under, and the
// routing of GDAL's, PROJ's and libgeotiff's messages to our log.
//
// Thread safety: every call into OGR's spatial-reference functions and
// libgeotiff's coordinate-system functions holds the geo mutex; the locale
// guard changes the calling thread's locale only. Messages raised on a
// thread go to the writer of that thread's HCIGeoLogScope, never to
// standard error.
#pragma once

#include <clocale>
#include <cstdint>

namespace Halcyra {

class HCIOLogWriterInf;
class HCWinMutex;

// Status codes of GeoTIFF and spatial-reference work.
constexpr int32_t HCI_GEO_NO_WKT = 51304;         // no WKT could be made from a text
constexpr int32_t HCI_GEO_NO_GDAL_DATA = 51306;   // GDAL's data directory not configured
constexpr int32_t HCI_GEO_BAD_CRS_TEXT = 51312;   // no bracket, long root name, or unparsable
constexpr int32_t HCI_LOCALE_REFUSED = 3100;      // the C library refused the locale

class HCIGeoUtils {
public:
    // 0 when GDAL's data directory is known and is a directory: the
    // configuration option or environment variable "GDAL_DATA" when set,
    // else the directory GDAL finds by itself. 51306 otherwise (a
    // "GDAL_DATA" that names no directory included).
    static int32_t checkGdalData();

    // The process-wide recursive geo mutex.
    static HCWinMutex& getGlobalMutex();

    // The EPSG code of a coordinate-system text: established only when the
    // root node (the name before the first "[" or "{") carries the EPSG
    // authority and the EPSG definition of that code is the same coordinate
    // system (isEpsgCrs). code is -1 otherwise. 0; 7 for a null text; 51312 for a text
    // without a bracket, a root name over 30 characters or a text OGR
    // cannot parse; 3100 or 8 from the locale guard.
    static int32_t getEpsgCode(const char* text, int32_t& code);

    // Whether the coordinate system of a WKT text is the one EPSG defines
    // under code: the same CRS, units included, axis order aside, compared
    // as WKT 1 gives both (what WKT 1 cannot say counts for neither). false
    // for a code EPSG does not define. 0; 7 for a null text; 51312 for a
    // text OGR cannot parse; 3100 or 8 from the locale guard.
    static int32_t isEpsgCrs(const char* text, int32_t code, bool& same);

    // The WKT of any text GDAL takes as user input (WKT, "EPSG:n", PROJ
    // strings...), read without file or network access. wkt is a new text
    // the caller frees with delete[], or null. 0; 51306 (the data check
    // fails, nothing else is done); 51304 when no WKT could be made; 3100 or
    // 8 from the locale guard, 8 when the copy fails.
    static int32_t getWkt(const char* text, char*& wkt);

    // The writer of this thread's innermost HCIGeoLogScope, or null.
    static HCIOLogWriterInf* getLogWriter();
    // Writes one message of a library to this thread's writer (dropped
    // without one). level is an HCLogLevel.
    static void logMessage(uint32_t level, const char* source, const char* text);
};

// Sends the geo libraries' messages raised on this thread to a writer (not
// owned; null drops them) for the life of the scope. Scopes nest.
class HCIGeoLogScope {
public:
    explicit HCIGeoLogScope(HCIOLogWriterInf* writer);
    ~HCIGeoLogScope();
    HCIGeoLogScope(const HCIGeoLogScope&) = delete;
    HCIGeoLogScope& operator=(const HCIGeoLogScope&) = delete;

private:
    HCIOLogWriterInf* m_previous;
};

// While alive, GDAL's error handler on this thread forwards to the geo log
// (GDAL would otherwise print to standard error). Scopes nest.
class HCIGdalMessageScope {
public:
    HCIGdalMessageScope();
    ~HCIGdalMessageScope();
    HCIGdalMessageScope(const HCIGdalMessageScope&) = delete;
    HCIGdalMessageScope& operator=(const HCIGdalMessageScope&) = delete;
};

// Sets one locale category of the calling thread (uselocale; the process's
// locale is never touched) and restores the thread's previous locale when
// destroyed, whatever the construction's status.
class HCIScopedCLocale {
public:
    // category is LC_NUMERIC, LC_ALL or another LC_* value. status: 0; 3100
    // when the C library refuses the locale or the category; 8 when the
    // current locale cannot be copied.
    HCIScopedCLocale(int category, const char* localeName, int32_t& status);
    ~HCIScopedCLocale();
    HCIScopedCLocale(const HCIScopedCLocale&) = delete;
    HCIScopedCLocale& operator=(const HCIScopedCLocale&) = delete;

    int getCategory() const { return m_category; }

private:
    int m_category;
    void* m_previous = nullptr; // the thread's locale before (locale_t)
    void* m_own = nullptr;      // the locale this guard made (locale_t)
};

} // namespace Halcyra
