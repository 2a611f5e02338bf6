/*
 * Maps names to EPSG codes through one ordered map per dictionary, with case and separators
 * folded, and maps unit codes back to their names, kinds and factors. The first call to any lookup
 * builds all maps at once from the static name tables below and from kEPSGUnits; later calls only
 * read them. Parameter names are resolved in two steps: first the alias dictionary chosen by the
 * projection method, then the general parameter dictionary. Matching a unit by name and factor
 * combines the name dictionary, the code-keyed unit map and a linear scan of kEPSGUnits.
 */
#include "hc_epsgDictionary.h"

#include "hc_immortal.h"

#include <cmath>
#include <map>
#include <mutex>
#include <string>

namespace Halcyra {

namespace {

bool isSeparator(unsigned char c)
{
    // Tab, line feed, vertical tab, form feed and carriage return are the bytes '\t' to '\r';
    // together with '_', '-' and the blank they are the only separators.
    return c == '_' || c == '-' || c == ' ' || (c >= '\t' && c <= '\r');
}

// Every separator sorts as a blank; ASCII letters as lower case; nothing
// else is folded, so the order does not depend on the locale.
unsigned char sortKey(unsigned char c)
{
    if (isSeparator(c)) {
        return ' ';
    }
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Orders map keys by compareEPSGNames, so two spellings that compare equal, such as "WGS 84" and
// "wgs_84", are one key and find() succeeds for either.
struct NameLess {
    bool operator()(const std::string& a, const std::string& b) const
    {
        return compareEPSGNames(a.c_str(), b.c_str()) < 0;
    }
};

using Dictionary = std::map<std::string, int32_t, NameLess>;

// One name and its code; several entries may share a code to give aliases.
struct Entry {
    int32_t code;
    const char* name;
};

// Each table below feeds one dictionary through fill; rows need not be sorted, since the map
// orders them.
const Entry kCRSs[] = {{4326, "WGS 84"}, {4326, "WGS 1984"}};

const Entry kDatums[] = {{6326, "WGS 84"}, {6326, "WGS 1984"}, {6326, "World Geodetic System 1984"}};

const Entry kEllipsoids[] = {
    {7001, "Airy 1830"}, {7002, "Airy Modified 1849"}, {7003, "Australian National Spheroid"},
    {7004, "Bessel 1841"}, {7005, "Bessel Modified"}, {7006, "Bessel Namibia"}, {7007, "Clarke 1858"},
    {7008, "Clarke 1866"}, {7009, "Clarke 1866 Michigan"}, {7010, "Clarke 1880 (Benoit)"},
    {7011, "Clarke 1880 (IGN)"}, {7012, "Clarke 1880 (RGS)"}, {7013, "Clarke 1880 (Arc)"},
    {7014, "Clarke 1880 (SGA 1922)"}, {7015, "Everest 1830 (1937 Adjustment)"},
    {7016, "Everest 1830 (1967 Definition)"}, {7018, "Everest 1830 Modified"}, {7019, "GRS 1980"},
    {7020, "Helmert 1906"}, {7021, "Indonesian National Spheroid"}, {7022, "International 1924"},
    {7024, "Krassowsky 1940"}, {7025, "NWL 9D"}, {7027, "Plessis 1817"}, {7028, "Struve 1860"},
    {7029, "War Office"}, {7030, "WGS 84"}, {7030, "WGS 1984"}, {7030, "World Geodetic System 1984"},
    {7031, "GEM 10C"}, {7032, "OSU86F"}, {7033, "OSU91A"}, {7034, "Clarke 1880"}, {7035, "Sphere"},
    {7036, "GRS 1967"}, {7041, "Average Terrestrial System 1977"}, {7042, "Everest (1830 Definition)"},
    {7043, "WGS 72"}, {7043, "WGS 1972"}, {7043, "World Geodetic System 1972"},
    {7044, "Everest 1830 (1962 Definition)"}, {7045, "Everest 1830 (1975 Definition)"},
    {7046, "Bessel Namibia (GLM)"}, {7048, "GRS 1980 Authalic Sphere"}, {7049, "Xian 1980"},
    {7050, "GRS 1967 (SAD69)"}, {7051, "Danish 1876"}, {7052, "Clarke 1866 Authalic Sphere"},
    {7053, "Hough 1960"}, {7054, "PZ-90"},
};

// Names the EPSG dataset does not give (every EPSG name is in kEPSGUnits).
const Entry kUnitAliases[] = {
    {9001, "metres"}, {9001, "meter"}, {9001, "meters"}, {9002, "feett"},
};

const Entry kPrimeMeridians[] = {
    {8901, "Greenwich"}, {8902, "Lisbon"}, {8903, "Paris"}, {8904, "Bogota"}, {8905, "Madrid"},
    {8906, "Rome"}, {8907, "Bern"}, {8908, "Jakarta"}, {8909, "Ferro"}, {8910, "Brussels"},
    {8911, "Stockholm"}, {8912, "Athens"}, {8913, "Oslo"},
};

const Entry kMethods[] = {
    {9801, "Lambert Conic Conformal (1SP)"}, {9801, "Lambert Conic Conformal 1SP"},
    {9801, "Lambert Conformal Conic 1SP"}, {9802, "Lambert Conic Conformal (2SP)"},
    {9802, "Lambert Conic Conformal 2SP"}, {9802, "Lambert Conformal Conic 2SP"},
    {9803, "Lambert Conic Conformal (2SP Belgium)"}, {9803, "Lambert Conic Conformal 2SP Belgium"},
    {9803, "Lambert Conformal Conic 2SP Belgium"}, {9804, "Mercator (1SP)"}, {9804, "Mercator 1SP"},
    {9805, "Mercator (2SP)"}, {9805, "Mercator 2SP"}, {9806, "Cassini-Soldner"},
    {9806, "Cassini Soldner"}, {9807, "Transverse Mercator"},
    {9808, "Transverse Mercator (South Orientated)"}, {9809, "Oblique Stereographic"},
    {9810, "Polar Stereographic (variant A)"}, {9811, "New Zealand Map Grid"},
    {9812, "Hotine Oblique Mercator"}, {9813, "Laborde Oblique Mercator"},
    {9814, "Swiss Oblique Cylindrical"}, {9815, "Oblique Mercator"},
    {9815, "Hotine Oblique Mercator Azimuth Center"}, {9816, "Tunisia Mining Grid"},
    {9817, "Lambert Conic Near-Conformal"}, {9818, "American Polyconic"},
    {9819, "Krovak Oblique Conic Conformal"}, {9820, "Lambert Azimuthal Equal Area"},
    {9821, "Lambert Azimuthal Equal Area (Spherical)"}, {9822, "Albers Equal Area"},
    {9822, "Albers Conic Equal Area"}, {9823, "Equidistant Cylindrical"},
    {9824, "Transverse Mercator Zoned Grid System"}, {9825, "Pseudo Plate Carree"},
    {9826, "Lambert Conic Conformal (West Orientated)"}, {9827, "Bonne"},
    {9828, "Bonne (South Orientated)"}, {9829, "Polar Stereographic (variant B)"},
    {9830, "Polar Stereographic (variant C)"}, {9831, "Guam Projection"},
    {9832, "Modified Azimuthal Equidistant"},
};

const Entry kParameters[] = {
    {8801, "latitude_of_origin"}, {8802, "longitude_of_origin"}, {8802, "central_meridian"},
    {8805, "scale_factor"}, {8806, "false_easting"}, {8807, "false_northing"},
    {8811, "latitude_of_center"}, {8812, "longitude_of_Center"}, {8813, "azimuth"},
    {8814, "rectified_grid_angle"}, {8815, "Scale factor on initial line"},
    {8816, "Easting at projection centre"}, {8817, "Northing at projection centre"},
    {8818, "Latitude of pseudo standard parallel"}, {8819, "Scale factor on pseudo standard parallel"},
    {8821, "Latitude of false origin"}, {8822, "Longitude of false origin"},
    {8823, "Latitude of 1st standard parallel"}, {8823, "standard_parallel_1"},
    {8824, "Latitude of 2nd standard parallel"}, {8824, "standard_parallel_2"},
    {8826, "Easting at false origin"}, {8827, "Northing at false origin"},
    {8828, "Spherical latitude of origin"}, {8829, "Spherical longitude of origin"},
    {8830, "Initial longitude"}, {8831, "Zone width"}, {8832, "Latitude of standard parallel"},
    {8833, "Longitude of origin"},
};

// The per-method tables map the names a method's parameters go by, including general names, to
// that method's EPSG parameter codes, and aliasesOf picks which table applies. A name may map to a
// different code here than in kParameters: latitude_of_center is 8801 here but 8811 there.
const Entry kNaturalOriginAliases[] = {
    {8801, "latitude_of_origin"}, {8801, "latitude_of_center"}, {8802, "longitude_of_origin"},
    {8802, "central_meridian"}, {8802, "longitude_of_Center"}, {8805, "scale_factor"},
    {8806, "false_easting"}, {8807, "false_northing"},
};

const Entry kTwoParallelAliases[] = {
    {8823, "Latitude of 1st standard parallel"}, {8823, "standard_parallel_1"},
    {8824, "Latitude of 2nd standard parallel"}, {8824, "standard_parallel_2"},
    {8821, "Latitude of false origin"}, {8821, "latitude_of_center"}, {8821, "latitude_of_origin"},
    {8822, "Longitude of false origin"}, {8822, "longitude_of_Center"}, {8822, "longitude_of_origin"},
    {8822, "central_meridian"}, {8826, "Easting at false origin"}, {8826, "false_easting"},
    {8827, "Northing at false origin"}, {8827, "false_northing"},
};

const Entry kObliqueAliases[] = {
    {8811, "latitude_of_center"}, {8812, "longitude_of_Center"}, {8813, "azimuth"},
    {8814, "rectified_grid_angle"}, {8815, "Scale factor on initial line"}, {8815, "scale_factor"},
    {8806, "false_easting"}, {8807, "false_northing"}, {8816, "Easting at projection centre"},
    {8817, "Northing at projection centre"},
};

// Oblique Mercator (9815): GDAL's false easting and northing are those of
// the projection centre.
const Entry kObliqueCentreAliases[] = {
    {8811, "latitude_of_center"}, {8812, "longitude_of_Center"}, {8813, "azimuth"},
    {8814, "rectified_grid_angle"}, {8815, "Scale factor on initial line"}, {8815, "scale_factor"},
    {8816, "false_easting"}, {8817, "false_northing"}, {8816, "Easting at projection centre"},
    {8817, "Northing at projection centre"},
};

const Entry kKrovakAliases[] = {
    {8811, "latitude_of_center"}, {8812, "longitude_of_Center"}, {8813, "azimuth"},
    {8818, "Latitude of pseudo standard parallel"}, {8819, "Scale factor on pseudo standard parallel"},
    {8816, "Easting at projection centre"}, {8817, "Northing at projection centre"},
};

const Entry kSphericalAzimuthalAliases[] = {
    {8828, "Spherical latitude of origin"}, {8829, "Spherical longitude of origin"},
    {8806, "false_easting"}, {8807, "false_northing"},
};

const Entry kPolarBAliases[] = {
    {8832, "Latitude of standard parallel"}, {8832, "latitude_of_origin"},
    {8832, "standard_parallel_1"}, {8833, "Longitude of origin"}, {8833, "central_meridian"},
    {8833, "longitude_of_origin"}, {8806, "false_easting"}, {8807, "false_northing"},
};

// Holds everything lookups read: one name dictionary per HCEPSGDictionary value, indexed by that
// value, and the units keyed by code, each pointing at its element of kEPSGUnits.
struct Tables {
    Dictionary dictionaries[HC_EPSG_DICTIONARY_COUNT];
    std::map<int32_t, const HCEPSGUnit*> units;
};

template <size_t N>
void fill(Dictionary& dictionary, const Entry (&entries)[N])
{
    // Uses operator[], so a name equivalent to one already present keeps the spelling first stored
    // as its key and overwrites only the code.
    for (const Entry& e : entries) {
        dictionary[e.name] = e.code; // a name given twice keeps the last code
    }
}

// Filled once, on first use, whichever thread comes first; never freed, so
// lookups stay valid during process exit.
const Tables& tables()
{
    static Tables* instance = nullptr;
    static std::once_flag once;
    // call_once runs the lambda on exactly one thread and makes the others wait until it returns,
    // so every caller sees instance set and the maps complete.
    std::call_once(once, [] {
        auto* t = immortal(new Tables);
        fill(t->dictionaries[HC_EPSG_CRS], kCRSs);
        fill(t->dictionaries[HC_EPSG_DATUM], kDatums);
        fill(t->dictionaries[HC_EPSG_ELLIPSOID], kEllipsoids);
        // The EPSG unit names go in before kUnitAliases, so an alias equivalent to an EPSG name
        // would replace that name's code; the units map gets one pointer per code.
        for (int i = 0; i < kEPSGUnitCount; ++i) {
            t->dictionaries[HC_EPSG_UNIT][kEPSGUnits[i].name] = kEPSGUnits[i].code;
            t->units[kEPSGUnits[i].code] = &kEPSGUnits[i];
        }
        fill(t->dictionaries[HC_EPSG_UNIT], kUnitAliases);
        fill(t->dictionaries[HC_EPSG_PRIME_MERIDIAN], kPrimeMeridians);
        fill(t->dictionaries[HC_EPSG_METHOD], kMethods);
        fill(t->dictionaries[HC_EPSG_PARAMETER], kParameters);
        fill(t->dictionaries[HC_EPSG_NATURAL_ORIGIN_ALIASES], kNaturalOriginAliases);
        fill(t->dictionaries[HC_EPSG_TWO_PARALLEL_ALIASES], kTwoParallelAliases);
        fill(t->dictionaries[HC_EPSG_OBLIQUE_ALIASES], kObliqueAliases);
        fill(t->dictionaries[HC_EPSG_OBLIQUE_CENTRE_ALIASES], kObliqueCentreAliases);
        fill(t->dictionaries[HC_EPSG_KROVAK_ALIASES], kKrovakAliases);
        fill(t->dictionaries[HC_EPSG_SPHERICAL_AZIMUTHAL_ALIASES], kSphericalAzimuthalAliases);
        fill(t->dictionaries[HC_EPSG_POLAR_B_ALIASES], kPolarBAliases);
        // Published only after every map is filled; the completion of call_once orders this store
        // before any other caller's read of instance.
        instance = t;
    });
    return *instance;
}

// Picks the alias dictionary for a method and is called only for 9801 to 9822 and 9829. Methods
// not listed, such as 9807 Transverse Mercator, use the natural-origin aliases.
HCEPSGDictionary aliasesOf(int32_t methodCode)
{
    switch (methodCode) {
    case 9802: case 9803: case 9816: case 9822: return HC_EPSG_TWO_PARALLEL_ALIASES;
    case 9812: case 9813: case 9814: return HC_EPSG_OBLIQUE_ALIASES;
    case 9815: return HC_EPSG_OBLIQUE_CENTRE_ALIASES;
    case 9819: return HC_EPSG_KROVAK_ALIASES;
    case 9821: return HC_EPSG_SPHERICAL_AZIMUTHAL_ALIASES;
    case 9829: return HC_EPSG_POLAR_B_ALIASES;
    default: return HC_EPSG_NATURAL_ORIGIN_ALIASES;
    }
}

} // namespace

// Walks both strings byte by byte through sortKey, treating the terminator as key 0 so that a
// string which ends first sorts first: "ab" against "abc" compares 0 with 'c' and gives -1.
// Returns at the first differing key, or 0 when both end together. Neither pointer may be null.
int compareEPSGNames(const char* a, const char* b)
{
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        const unsigned char kx = *x ? sortKey(*x) : 0;
        const unsigned char ky = *y ? sortKey(*y) : 0;
        if (kx != ky) {
            return kx < ky ? -1 : 1;
        }
        if (kx == 0) {
            return 0;
        }
    }
}

// A null name, or an index outside 0 to HC_EPSG_DICTIONARY_COUNT - 1, yields 0 without building
// the tables; otherwise a single map find decides.
int32_t lookupEPSGCode(const char* name, HCEPSGDictionary dictionary)
{
    if (!name || dictionary < 0 || dictionary >= HC_EPSG_DICTIONARY_COUNT) {
        return 0;
    }
    const Dictionary& d = tables().dictionaries[dictionary];
    const auto it = d.find(name);
    return it == d.end() ? 0 : it->second;
}

int32_t epsgCRSCode(const char* name)
{
    return lookupEPSGCode(name, HC_EPSG_CRS);
}

int32_t epsgDatumCode(const char* name)
{
    return lookupEPSGCode(name, HC_EPSG_DATUM);
}

int32_t epsgEllipsoidCode(const char* name)
{
    return lookupEPSGCode(name, HC_EPSG_ELLIPSOID);
}

int32_t epsgUnitCode(const char* name)
{
    return lookupEPSGCode(name, HC_EPSG_UNIT);
}

int32_t epsgPrimeMeridianCode(const char* name)
{
    return lookupEPSGCode(name, HC_EPSG_PRIME_MERIDIAN);
}

// Tries the method's alias dictionary first for 9801 to 9822 and 9829; a miss there, or any other
// method, falls through to the general dictionary. Example: 9822 with latitude_of_center finds
// 8821 in the two-parallel aliases, while 9823 skips the aliases and gets 8811. A null name misses
// both and gives 0.
int32_t epsgParameterCode(int32_t methodCode, const char* name)
{
    if ((methodCode >= 9801 && methodCode <= 9822) || methodCode == 9829) {
        const int32_t code = lookupEPSGCode(name, aliasesOf(methodCode));
        if (code != 0) {
            return code;
        }
    }
    return lookupEPSGCode(name, HC_EPSG_PARAMETER);
}

// Shared by the three code lookups below; nullptr means the code is not in kEPSGUnits.
static const HCEPSGUnit* findUnit(int32_t code)
{
    const auto& units = tables().units;
    const auto it = units.find(code);
    return it == units.end() ? nullptr : it->second;
}

const char* epsgUnitName(int32_t code)
{
    const HCEPSGUnit* unit = findUnit(code);
    return unit ? unit->name : nullptr;
}

double epsgUnitFactor(int32_t code)
{
    const HCEPSGUnit* unit = findUnit(code);
    return unit ? unit->factor : 0.0;
}

HCEPSGUnitKind epsgUnitKind(int32_t code)
{
    const HCEPSGUnit* unit = findUnit(code);
    return unit ? unit->kind : HC_EPSG_UNIT_NONE;
}

// Trusts the name first: if it names a unit of the requested kind whose factor agrees, that code
// wins. Otherwise, for lengths and angles only, it scans kEPSGUnits in table order and returns the
// first unit of that kind whose factor agrees; scale units are matched by name alone. Example:
// "metre" with factor 1.0 and kind angle fails the name step, since metre is a length, and the
// scan returns 9101.
int32_t epsgUnitCodeOf(const char* name, double factor, HCEPSGUnitKind kind)
{
    // Written as !(factor > 0.0) so that NaN is rejected too; zero, negative and infinite factors
    // all give 0.
    if (!(factor > 0.0) || !std::isfinite(factor)) {
        return 0;
    }
    const auto agrees = [factor](const HCEPSGUnit& unit) {
        // The tolerance is relative to the table factor: for the US survey foot, 0.304800609601219
        // differs from 0.3048006096012192 by about 2e-16, well inside 1e-12 × 0.3048 ≈ 3e-13.
        // Table units with factor 0 never agree.
        return unit.factor > 0.0 && std::fabs(unit.factor - factor) <= 1e-12 * unit.factor;
    };
    // epsgUnitCode folds case and separators, so "Meter" finds metre through kUnitAliases.
    const HCEPSGUnit* named = findUnit(epsgUnitCode(name));
    if (named && named->kind == kind && agrees(*named)) {
        return named->code;
    }
    if (kind != HC_EPSG_UNIT_LENGTH && kind != HC_EPSG_UNIT_ANGLE) {
        return 0;
    }
    for (int i = 0; i < kEPSGUnitCount; ++i) {
        if (kEPSGUnits[i].kind == kind && agrees(kEPSGUnits[i])) {
            return kEPSGUnits[i].code;
        }
    }
    return 0;
}

} // namespace Halcyra
