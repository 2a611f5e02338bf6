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
// The EPSG name of a unit code ("metre", "foot", "US survey foot"...); null
// when the code is no EPSG length, angle or scale unit. The text lives for
// the process.
const char* epsgUnitName(int32_t code);
// Metres, radians or 1 per unit; 0.0 for a code without a factor (the
// sexagesimal units, and codes that are no unit).
double epsgUnitFactor(int32_t code);

enum HCEPSGUnitKind : int32_t { HC_EPSG_UNIT_NONE, HC_EPSG_UNIT_LENGTH, HC_EPSG_UNIT_ANGLE, HC_EPSG_UNIT_SCALE };
// What a unit code measures; HC_EPSG_UNIT_NONE for a code that is no EPSG
// length, angle or scale unit.
HCEPSGUnitKind epsgUnitKind(int32_t code);
// A unit as WKT gives it, by name and factor (metres, radians or 1 per
// unit): the code of that name and kind when its factor agrees to 1e-12 of
// itself, else, for a length or an angle, the first code in rising order of
// that kind whose factor agrees; 0 when none does (a sexagesimal unit has
// no factor, so it is never found here).
int32_t epsgUnitCodeOf(const char* name, double factor, HCEPSGUnitKind kind);

// Every EPSG length, angle and scale unit in rising code order.
struct HCEPSGUnit {
    int32_t code;
    HCEPSGUnitKind kind;
    double factor;
    const char* name;
};
extern const HCEPSGUnit kEPSGUnits[];
extern const int kEPSGUnitCount;

} // namespace Halcyra
