/*
 * Tests the EPSG dictionaries with GoogleTest: concurrent first use, name folding and order,
 * parameter lookup by method, unit names, kinds and factors, and unit matching by name and factor.
 * One test checks the unit table against the EPSG units in PROJ's database, so its results depend
 * on the PROJ build that is linked. The first test relies on running before any other lookup in
 * the process, since only then do the threads race to build the tables.
 */
#include "hc_epsgDictionary.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Halcyra;

// Runs first in this program: the very first lookups come from many threads
// at once and must see the filled dictionaries.
TEST(EPSGDictionary, FirstLookupsFromManyThreadsAgree)
{
    std::atomic<int> wrong{0};
    // Each thread spins until go is set, so all sixteen reach their first lookup as close together
    // as possible, which is what exercises the one-time build.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&] {
            while (!go) {
            }
            // Touches a method alias dictionary, a name dictionary and the code-keyed unit map.
            // The factor is compared exactly, so the table must hold the same double as the
            // literal 0.3048.
            if (epsgParameterCode(9822, "latitude_of_center") != 8821 ||
                epsgEllipsoidCode("WGS 84") != 7030 || epsgUnitFactor(9002) != 0.3048 ||
                std::string(epsgUnitName(9003) ? epsgUnitName(9003) : "") != "US survey foot") {
                ++wrong;
            }
        });
    }
    go = true;
    for (std::thread& t : threads) {
        t.join();
    }
    // wrong counts the threads that saw any wrong result, so one number covers all sixteen.
    EXPECT_EQ(wrong.load(), 0);
}

TEST(EPSGDictionary, NamesCompareFoldingCaseAndSeparators)
{
    struct Case {
        HCEPSGDictionary dictionary;
        const char* name;
        int32_t code;
    };
    // A name matches only when every position folds to the same key, so doubled blanks, leading
    // blanks and prefixes all miss; "WGS 72" has an ellipsoid code but no CRS entry.
    const Case cases[] = {
        {HC_EPSG_ELLIPSOID, "WGS 84", 7030},
        {HC_EPSG_ELLIPSOID, "wgs_84", 7030},
        {HC_EPSG_ELLIPSOID, "WGS-84", 7030},
        {HC_EPSG_ELLIPSOID, "WGS\t84", 7030},
        {HC_EPSG_ELLIPSOID, "World  Geodetic System 1984", 0}, // two blanks
        {HC_EPSG_ELLIPSOID, "World Geodetic System 1984", 7030},
        {HC_EPSG_ELLIPSOID, " WGS 84", 0},                      // no trimming
        {HC_EPSG_ELLIPSOID, "WGS 8", 0},                        // a prefix is another name
        {HC_EPSG_ELLIPSOID, "GRS 1980 Authalic Sphere", 7048},
        {HC_EPSG_ELLIPSOID, "pz_90", 7054},
        {HC_EPSG_ELLIPSOID, "WGS 72", 7043},
        {HC_EPSG_CRS, "WGS 1984", 4326},
        {HC_EPSG_CRS, "WGS 72", 0},
        {HC_EPSG_DATUM, "world_geodetic_system_1984", 6326},
        {HC_EPSG_PRIME_MERIDIAN, "greenwich", 8901},
        {HC_EPSG_PRIME_MERIDIAN, "OSLO", 8913},
        {HC_EPSG_UNIT, "Meters", 9001},
        {HC_EPSG_UNIT, "feett", 9002},
        {HC_EPSG_UNIT, "US_survey_foot", 9003},
        {HC_EPSG_UNIT, "arc minute", 9103},
        {HC_EPSG_UNIT, "mil 6400", 9114},
        {HC_EPSG_METHOD, "Cassini-Soldner", 9806},
        {HC_EPSG_METHOD, "cassini soldner", 9806},
        {HC_EPSG_METHOD, "Transverse_Mercator", 9807},
        {HC_EPSG_METHOD, "Albers Conic Equal Area", 9822},
        {HC_EPSG_METHOD, "Lambert Conformal Conic 2SP", 9802},
        {HC_EPSG_METHOD, "Polar_Stereographic", 0},
        {HC_EPSG_METHOD, "Hotine_Oblique_Mercator", 9812},
        {HC_EPSG_METHOD, "Hotine_Oblique_Mercator_Azimuth_Center", 9815},
        {HC_EPSG_PARAMETER, "Longitude_of_center", 8812},
        {HC_EPSG_KROVAK_ALIASES, "azimuth", 8813},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lookupEPSGCode(c.name, c.dictionary), c.code);
    }
    EXPECT_EQ(epsgCRSCode("wgs 84"), 4326);
    EXPECT_EQ(epsgDatumCode("WGS_84"), 6326);
    EXPECT_EQ(epsgEllipsoidCode("Clarke 1866"), 7008);
    EXPECT_EQ(epsgUnitCode("degree"), 9102);
    EXPECT_EQ(epsgPrimeMeridianCode("Paris"), 8903);
    EXPECT_EQ(lookupEPSGCode(nullptr, HC_EPSG_UNIT), 0);
    // The dictionary index is checked against the count before any map is touched.
    EXPECT_EQ(lookupEPSGCode("metre", HC_EPSG_DICTIONARY_COUNT), 0);

    // Only ASCII letters fold: bytes above 0x7F compare as they are.
    EXPECT_NE(compareEPSGNames("\xC9", "\xE9"), 0);
    // The first bytes match; 0x89 and 0xA9 differ by 0x20, the same gap as an ASCII case pair, yet
    // they compare unequal.
    EXPECT_NE(compareEPSGNames("\xC3\x89", "\xC3\xA9"), 0);
    // The order agrees with equality: separators sort as a blank.
    EXPECT_EQ(compareEPSGNames("a_b", "A-B"), 0);
    // A blank is 0x20 and '!' is 0x21, so a separator sorts just before '!'.
    EXPECT_LT(compareEPSGNames("a b", "a!b"), 0);
    // The shorter string's terminator, key 0, sorts before 'c'.
    EXPECT_LT(compareEPSGNames("ab", "abc"), 0);
    // 'A' folds to 'a', which sorts before 'b'.
    EXPECT_GT(compareEPSGNames("b", "A"), 0);
}

TEST(EPSGDictionary, ParameterCodesTakeMethodAliasesFirst)
{
    struct Case {
        int32_t method;
        const char* name;
        int32_t code;
    };
    // The cases trace both steps of epsgParameterCode. 9820 uses the natural-origin aliases, where
    // latitude_of_center is 8801. "false northing" matches false_northing because blank and
    // underscore fold alike. Method 0 lies outside the alias range and reads the general
    // dictionary.
    const Case cases[] = {
        {9822, "latitude_of_center", 8821},  // two standard parallels
        {9807, "latitude_of_center", 8801},  // natural origin
        {9823, "latitude_of_center", 8811},  // outside 9801-9822: general
        {9807, "Zone width", 8831},          // not an alias: general
        {9802, "central_meridian", 8822},
        {9803, "false_easting", 8826},
        {9816, "standard_parallel_2", 8824},
        {9812, "scale_factor", 8815},        // oblique
        {9815, "rectified_grid_angle", 8814},
        // Oblique Mercator: false origin at the projection centre; the
        // Hotine variant keeps the natural origin's.
        {9815, "false_easting", 8816},
        {9815, "false_northing", 8817},
        {9815, "Easting at projection centre", 8816},
        {9812, "false_easting", 8806},
        {9812, "false_northing", 8807},
        {9819, "Scale factor on pseudo standard parallel", 8819}, // Krovak
        {9819, "scale_factor", 8805},        // Krovak has none: general
        {9821, "Spherical latitude of origin", 8828}, // spherical azimuthal
        {9821, "latitude_of_origin", 8801},  // general
        {9801, "longitude_of_Center", 8802},
        {9820, "latitude_of_center", 8801},
        {9808, "false northing", 8807},
        {0, "false_easting", 8806},
        {9807, "no such parameter", 0},
        {9807, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + " " + (c.name ? c.name : "null"));
        EXPECT_EQ(epsgParameterCode(c.method, c.name), c.code);
    }
}

TEST(EPSGDictionary, UnitNamesAndFactors)
{
    EXPECT_STREQ(epsgUnitName(9001), "metre");
    EXPECT_STREQ(epsgUnitName(9002), "foot");
    EXPECT_STREQ(epsgUnitName(9003), "US survey foot");
    EXPECT_STREQ(epsgUnitName(9122), "degree (supplier to define representation)");
    EXPECT_STREQ(epsgUnitName(9301), "British chain (Sears 1922 truncated)");
    EXPECT_STREQ(epsgUnitName(9098), "link");
    EXPECT_EQ(epsgUnitName(1234), nullptr);
    EXPECT_EQ(epsgUnitName(1026), nullptr); // metre per second
    EXPECT_EQ(epsgUnitKind(9301), HC_EPSG_UNIT_LENGTH);
    EXPECT_EQ(epsgUnitKind(9204), HC_EPSG_UNIT_LENGTH); // bin widths are lengths
    EXPECT_EQ(epsgUnitKind(9105), HC_EPSG_UNIT_ANGLE);
    EXPECT_EQ(epsgUnitKind(9203), HC_EPSG_UNIT_SCALE);
    EXPECT_EQ(epsgUnitKind(1234), HC_EPSG_UNIT_NONE);

    // The values the component fixes.
    struct Factor {
        int32_t code;
        double factor;
    };
    // Compared with EXPECT_EQ, so each value must be the exact double in the table; 9003 appears
    // twice, so 1200.0 / 3937.0 and the 16-digit literal must round to the same double.
    const Factor fixed[] = {
        {9001, 1.0}, {9002, 0.3048}, {9003, 1200.0 / 3937.0}, {9003, 0.3048006096012192}, {9005, 0.3047972654},
        {9014, 1.8288}, {9030, 1852.0}, {9031, 1.0000135965}, {9036, 1000.0},
        {9038, 20.1166195164}, {9081, 0.30479841}, {9093, 1609.344}, {9094, 0.3047997101815088},
        {9095, 0.3048007491}, {9101, 1.0}, {9201, 1.0}, {9203, 1.0}, {9207, 37.5}, {9208, 25.0},
        {9209, 12.5}, {9210, 6.25}, {9211, 3.125}, {9301, 20.116756}, {9098, 0.201168}, {9099, 0.914398},
        {1025, 0.001},
        // codes of the unit dictionary without a factor, and unknown codes
        {9107, 0.0}, {9108, 0.0}, {9110, 0.0}, {9111, 0.0}, {9115, 0.0}, {9121, 0.0}, {1, 0.0},
        {0, 0.0},
    };
    for (const Factor& f : fixed) {
        SCOPED_TRACE(f.code);
        EXPECT_EQ(epsgUnitFactor(f.code), f.factor);
    }
}

// Every EPSG length, angle and scale unit PROJ's database knows is in the
// table with its kind, name and factor (the sexagesimal units without one),
// and the table holds nothing else.
TEST(EPSGDictionary, EveryEPSGUnitOfPROJIsKnown)
{
    // Codes whose table factor may differ from PROJ's by a relative 1e-15; every other code with a
    // factor must match PROJ exactly.
    const std::set<int32_t> fixedHere = {9001, 9002, 9003, 9005, 9014, 9030, 9031, 9036, 9038, 9081, 9093,
                                         9094, 9095, 9101, 9201, 9203, 9207, 9208, 9209, 9210, 9211};
    // Angle units expected to have no factor in the table, hence 0.0.
    const std::set<int32_t> sexagesimal = {9107, 9108, 9110, 9111, 9115, 9116, 9117, 9118, 9119, 9120, 9121};
    PJ_CONTEXT* context = proj_context_create();
    int count = 0;
    // Asks for every EPSG unit of any category, deprecated ones included, so the table must cover
    // deprecated units as well.
    PROJ_UNIT_INFO** units = proj_get_units_from_database(context, "EPSG", nullptr, 1, &count);
    ASSERT_NE(units, nullptr);
    std::set<int32_t> inPROJ;
    for (int i = 0; i < count; ++i) {
        const PROJ_UNIT_INFO& unit = *units[i];
        const std::string category = unit.category;
        const HCEPSGUnitKind kind = category == "linear"    ? HC_EPSG_UNIT_LENGTH
                                    : category == "angular" ? HC_EPSG_UNIT_ANGLE
                                    : category == "scale"   ? HC_EPSG_UNIT_SCALE
                                                            : HC_EPSG_UNIT_NONE;
        // PROJ returns codes as text; atoi turns them into the table's integers.
        const int32_t code = std::atoi(unit.code);
        SCOPED_TRACE(std::to_string(code) + " " + unit.name);
        if (kind == HC_EPSG_UNIT_NONE) { // rates and times
            EXPECT_EQ(epsgUnitKind(code), HC_EPSG_UNIT_NONE);
            EXPECT_EQ(epsgUnitName(code), nullptr);
            continue;
        }
        inPROJ.insert(code);
        EXPECT_EQ(epsgUnitKind(code), kind);
        EXPECT_STREQ(epsgUnitName(code), unit.name);
        // Checks the reverse direction too: each EPSG name must look up its own code in the unit
        // dictionary, so no alias may take over an EPSG name.
        EXPECT_EQ(epsgUnitCode(unit.name), code);
        if (sexagesimal.count(code)) {
            EXPECT_EQ(epsgUnitFactor(code), 0.0);
            continue;
        }
        double factor = 0;
        // Only the conversion factor is requested; the name and category outputs are passed null.
        ASSERT_TRUE(proj_uom_get_info_from_database(context, "EPSG", unit.code, nullptr, &factor, nullptr));
        if (fixedHere.count(code)) {
            EXPECT_NEAR(epsgUnitFactor(code), factor, 1e-15 * factor);
        } else {
            EXPECT_EQ(epsgUnitFactor(code), factor);
        }
    }
    proj_unit_list_destroy(units);
    proj_context_destroy(context);
    std::set<int32_t> inTable;
    for (int i = 0; i < kEPSGUnitCount; ++i) {
        // The table must have unique codes in strictly rising order, which the scan in
        // epsgUnitCodeOf relies on to return the lowest agreeing code.
        EXPECT_TRUE(inTable.insert(kEPSGUnits[i].code).second) << kEPSGUnits[i].code << " repeated";
        EXPECT_TRUE(i == 0 || kEPSGUnits[i - 1].code < kEPSGUnits[i].code) << kEPSGUnits[i].code;
    }
    // Set equality checks both directions: nothing in PROJ is missing from the table, and the
    // table holds nothing extra.
    EXPECT_EQ(inTable, inPROJ);
}

// Units as WKT names them: by name where the factor agrees, else by factor
// within the kind; never across kinds, nor for a factor no unit has.
TEST(EPSGDictionary, UnitsByNameAndFactor)
{
    // Traced cases: "foot" with the survey-foot factor fails the name step, since 9002's factor
    // disagrees, and the scan finds 9003. For "sexagesimal DMS", no unit without a factor can
    // agree by name, so the scan gives 9102, the first angle code whose factor agrees. A null name
    // goes straight to the scan and gets 9001. "whatever" as a scale unit gets 0 because scale
    // kinds are never scanned.
    const struct {
        const char* name;
        double factor;
        HCEPSGUnitKind kind;
        int32_t code;
    } cases[] = {
        {"metre", 1.0, HC_EPSG_UNIT_LENGTH, 9001},
        {"Meter", 1.0, HC_EPSG_UNIT_LENGTH, 9001},
        {"foot", 0.3048, HC_EPSG_UNIT_LENGTH, 9002},
        {"US survey foot", 0.304800609601219, HC_EPSG_UNIT_LENGTH, 9003}, // 15 digits, as WKT prints it
        {"Foot_US", 0.3048006096012192, HC_EPSG_UNIT_LENGTH, 9003},         // by factor
        {"British chain (Sears 1922 truncated)", 20.116756, HC_EPSG_UNIT_LENGTH, 9301},
        {"link", 0.201168, HC_EPSG_UNIT_LENGTH, 9098},
        {"British foot (Benoit 1895 B)", 0.30479973476327077, HC_EPSG_UNIT_LENGTH, 9061},
        {"British foot (Benoit 1895 A)", 0.30479973333333332, HC_EPSG_UNIT_LENGTH, 9051},
        {"degree", 0.0174532925199433, HC_EPSG_UNIT_ANGLE, 9102},
        {"degree (supplier to define representation)", 0.0174532925199433, HC_EPSG_UNIT_ANGLE, 9122},
        {"grad", 0.015707963267949, HC_EPSG_UNIT_ANGLE, 9105},
        {"gon", 0.015707963267949, HC_EPSG_UNIT_ANGLE, 9106},
        {"Grade", 0.015707963267949, HC_EPSG_UNIT_ANGLE, 9105},
        {"foot", 0.3048006096012192, HC_EPSG_UNIT_LENGTH, 9003}, // the name's factor disagrees
        {"metre", 1.0, HC_EPSG_UNIT_ANGLE, 9101},                // a radian by its factor
        {"foot", 0.3048, HC_EPSG_UNIT_ANGLE, 0},
        {"furlong", 201.168, HC_EPSG_UNIT_LENGTH, 0},
        {"sexagesimal DMS", 0.0174532925199433, HC_EPSG_UNIT_ANGLE, 9102},
        {"unity", 1.0, HC_EPSG_UNIT_SCALE, 9201},
        {"whatever", 1.0, HC_EPSG_UNIT_SCALE, 0},
        {"metre", 0.0, HC_EPSG_UNIT_LENGTH, 0},
        {"metre", -1.0, HC_EPSG_UNIT_LENGTH, 0},
        {nullptr, 1.0, HC_EPSG_UNIT_LENGTH, 9001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " " + std::to_string(c.factor));
        EXPECT_EQ(epsgUnitCodeOf(c.name, c.factor, c.kind), c.code);
    }
}
