// The calls into libgeotiff, kept in their own source file: libgeotiff's
// private header, needed for its tag-access methods, clashes with GDAL's
// headers. Internal to the GeoTIFF code; the caller holds the geo mutex
// around every function here except hciGtifFree.
#pragma once

#include <cstdint>
#include <string>

struct gtiff;

namespace Halcyra {

class HCIGeoTiffDirectory;

// A handle whose tag methods read and write the directory, its messages
// going to the geo log. Null when libgeotiff refuses.
gtiff* hciGtifNew(HCIGeoTiffDirectory& directory);
void hciGtifFree(gtiff* handle);

// GTIFGetDefn then GDAL's GTIFGetOGISDefn: GDAL's text (free it with
// hciGdalFree), or null when either fails.
char* hciGtifGetOGISDefn(gtiff* handle);
// GDAL's GTIFSetFromOGISDefn then GTIFWriteKeys; true when both succeed.
bool hciGtifSetFromOGISDefn(gtiff* handle, const char* wkt);

// GeographicTypeGeoKey's value; 0 without one.
int hciGtifGeographicType(gtiff* handle);
// Makes the keys' geographic CRS user-defined: GeographicTypeGeoKey
// KvUserDefined, the datum, ellipsoid and prime meridian by EPSG code (0:
// user-defined; the ellipsoid then by its semi-major axis and inverse
// flattening, the meridian by its longitude in degrees), then
// GTIFWriteKeys. True when every step succeeds.
bool hciGtifSetUserGeographic(gtiff* handle, int datum, int ellipsoid, double semiMajor, double inverseFlattening,
                              int primeMeridian, double meridianLongitude);

// libgeotiff's names of a key and of a key's value, copied out of its
// static buffer.
std::string hciGeoKeyName(uint16_t key);
std::string hciGeoValueName(uint16_t key, int value);

// Frees a text GDAL allocated (defined with the GDAL-side code).
void hciGdalFree(void* text);

} // namespace Halcyra
