// EPSG codes by name: coordinate reference systems, datums, ellipsoids,
// units, prime meridians, operation methods, projection parameters and the
// per-method parameter aliases; unit names and conversion factors by code.
//
// The dictionaries are process-wide, filled once on first use (safe when
// the first lookups come from several threads) and never changed after;
// every function here is safe from any thread. A code of 0 means unknown.
//
// Names compare position by position, ASCII letters without regard to case,
// and '_', '-' and ASCII white space all count as one separator: "WGS 84",
// "wgs_84" and "WGS-84" are one name, "WGS  84" (two blanks) is another.
#pragma once

#include <cstdint>

namespace Halcyra {

enum HCEPSGDictionary : int {
    HC_EPSG_CRS,
    HC_EPSG_DATUM,
    HC_EPSG_ELLIPSOID,
    HC_EPSG_UNIT,
    HC_EPSG_PRIME_MERIDIAN,
    HC_EPSG_METHOD,
    HC_EPSG_PARAMETER,
    // Parameter aliases by kind of projection method.
    HC_EPSG_NATURAL_ORIGIN_ALIASES,
    HC_EPSG_TWO_PARALLEL_ALIASES,
    HC_EPSG_OBLIQUE_ALIASES,
    HC_EPSG_OBLIQUE_CENTRE_ALIASES, // Oblique Mercator (9815)
    HC_EPSG_KROVAK_ALIASES,
    HC_EPSG_SPHERICAL_AZIMUTHAL_ALIASES,
    HC_EPSG_POLAR_B_ALIASES, // Polar Stereographic (variant B)
    HC_EPSG_DICTIONARY_COUNT
};

// Negative, zero or positive as a sorts before, with or after b.
int compareEPSGNames(const char* a, const char* b);

// The code of name in the dictionary; 0 when absent (or name is null).
int32_t lookupEPSGCode(const char* name, HCEPSGDictionary dictionary);
int32_t epsgCRSCode(const char* name);
int32_t epsgDatumCode(const char* name);
int32_t epsgEllipsoidCode(const char* name);
int32_t epsgUnitCode(const char* name);
int32_t epsgPrimeMeridianCode(const char* name);
// The parameter code of name for the projection method: for methods 9801 to
// 9822 and 9829 the method's alias dictionary first, then the general one.
int32_t epsgParameterCode(int32_t methodCode, const char* name);
// 9001 "metre", 9002 "foot", else the first name in dictionary order with
// that code; null when none. The text lives for the process.
const char* epsgUnitName(int32_t code);
// Metres, radians or 1 per unit; 0.0 for a code without a factor.
double epsgUnitFactor(int32_t code);

// The unit codes that have a factor and their factors, in rising code order.
struct HCEPSGUnitFactor {
    int32_t code;
    double factor;
};
extern const HCEPSGUnitFactor kEPSGUnitFactors[];
extern const int kEPSGUnitFactorCount;

} // namespace Halcyra
