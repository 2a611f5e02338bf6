// End to end: an image's coordinate system through two generations of
// `hchost export` (the source exported, then the export exported), each
// read back by `hchost info` and by GDAL (testdata/crskept, made by its
// script): the CRS, its unit, its EPSG code where it has one, and the
// image's corners on the ground.
#include "hchost_testing.h"
#include "jp2_gdal_testing.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using hcos::testing::readFile;

const std::string kData = std::string(HC_SOURCE_DIR) + "/testdata/crskept/";

struct Reading {
    double gt[6] = {};
    std::string wkt;
    std::string srs; // "" without an srs: line
};

struct Corner {
    double lon, lat;
};

// The corners of a w x h image (the outer corners of its corner pixels) in
// longitude and latitude on the CRS's own datum; empty when OGR cannot
// transform them.
std::vector<Corner> groundCorners(const double* gt, const std::string& wkt, int w, int h)
{
    std::vector<Corner> corners;
    OGRSpatialReferenceH crs = OSRNewSpatialReference(nullptr);
    char* text = const_cast<char*>(wkt.c_str());
    if (OSRImportFromWkt(crs, &text) != OGRERR_NONE) {
        OSRDestroySpatialReference(crs);
        return corners;
    }
    OSRSetAxisMappingStrategy(crs, OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReferenceH geographic = OSRCloneGeogCS(crs);
    // Degrees, longitude first, whatever the CRS's angular unit.
    OSRSetAngularUnits(geographic, SRS_UA_DEGREE, CPLAtof(SRS_UA_DEGREE_CONV));
    OSRSetAxisMappingStrategy(geographic, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH transform = OCTNewCoordinateTransformation(crs, geographic);
    for (const auto& c : {std::pair<int, int>{0, 0}, {w, 0}, {0, h}, {w, h}}) {
        double x = gt[0] + c.first * gt[1] + c.second * gt[2];
        double y = gt[3] + c.first * gt[4] + c.second * gt[5];
        if (!transform || !OCTTransform(transform, 1, &x, &y, nullptr)) {
            corners.clear();
            break;
        }
        corners.push_back({x, y});
    }
    if (transform)
        OCTDestroyCoordinateTransformation(transform);
    OSRDestroySpatialReference(geographic);
    OSRDestroySpatialReference(crs);
    return corners;
}

// The corners agree to 1e-9 degrees.
::testing::AssertionResult sameGround(const std::vector<Corner>& a, const std::vector<Corner>& b)
{
    if (a.size() != 4 || b.size() != 4)
        return ::testing::AssertionFailure() << "corners not transformed";
    for (int i = 0; i < 4; ++i) {
        if (std::fabs(a[i].lon - b[i].lon) > 1e-9 || std::fabs(a[i].lat - b[i].lat) > 1e-9) {
            char text[160];
            std::snprintf(text, sizeof text, "corner %d at (%.9f, %.9f), not (%.9f, %.9f)", i, a[i].lon, a[i].lat,
                          b[i].lon, b[i].lat);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

// GDAL calls a WKT the same CRS as a reference once the reference is said
// in WKT 1, as `hchost info` says it (WKT 1 names no spherical method).
bool sameCRS(const std::string& wkt, const std::string& reference)
{
    OGRSpatialReferenceH crs = OSRNewSpatialReference(nullptr);
    char* text = const_cast<char*>(reference.c_str());
    char* wkt1 = nullptr;
    const bool exported = OSRImportFromWkt(crs, &text) == OGRERR_NONE && OSRExportToWkt(crs, &wkt1) == OGRERR_NONE;
    const bool same = exported && gdaltest::gdalIsSame(wkt, wkt1);
    CPLFree(wkt1);
    OSRDestroySpatialReference(crs);
    return same;
}

// The uom attributes of the CRS dictionary's axes in a file's bytes: the
// code of each "urn:ogc:def:uom:EPSG::code", or the whole text of any other.
std::vector<std::string> uomsOf(const std::string& bytes)
{
    std::vector<std::string> units;
    const std::string attribute = "CoordinateSystemAxis gml:id=\"";
    const std::string uom = "gml:uom=\"";
    const std::string epsg = "urn:ogc:def:uom:EPSG::";
    for (size_t at = bytes.find(attribute); at != std::string::npos; at = bytes.find(attribute, at + 1)) {
        const size_t end = bytes.find('>', at);
        const size_t start = bytes.find(uom, at);
        if (start == std::string::npos || start > end)
            continue;
        const size_t value = start + uom.size();
        std::string text = bytes.substr(value, bytes.find('"', value) - value);
        units.push_back(text.rfind(epsg, 0) == 0 ? text.substr(epsg.size()) : text);
    }
    return units;
}

// The EPSG code the CRS dictionary in a file's bytes gives the image's CRS
// (base false) or its geographic base (base true); "" for none, "-" for no
// dictionary.
std::string dictionaryCode(const std::string& bytes, bool base)
{
    const size_t dictionary = bytes.find("<gml:Dictionary");
    if (dictionary == std::string::npos)
        return "-";
    size_t from = dictionary;
    size_t to = std::string::npos;
    const size_t projected = bytes.find("<gml:ProjectedCRS", dictionary);
    if (projected != std::string::npos) {
        const size_t baseCRS = bytes.find("<gml:baseCRS", projected);
        from = base ? baseCRS : projected;
        to = base ? bytes.find("<gml:usesEllipsoidalCS", baseCRS) : baseCRS;
    } else {
        if (base)
            return "";
        from = bytes.find("<gml:GeographicCRS", dictionary);
        to = bytes.find("<gml:usesEllipsoidalCS", from);
    }
    const std::string part = bytes.substr(from, to == std::string::npos ? std::string::npos : to - from);
    const std::string id = "codeSpace=\"urn:ogc:def:crs:EPSG::\">";
    const size_t at = part.find(id);
    if (at == std::string::npos)
        return "";
    return part.substr(at + id.size(), part.find('<', at) - at - id.size());
}

class HostExportCRS : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.empty());
        char real[PATH_MAX];
        ASSERT_NE(nullptr, realpath(HC_J2K_CARTRIDGE, real));
        m_cartridge = std::string(" --cartridge '") + real + "'";
        ASSERT_EQ(0, mkdir((m_dir + "/out").c_str(), 0700));
    }
    hchost::testing::HostRun run(const std::string& args)
    {
        return hchost::testing::runHchost(args + m_cartridge, m_dir + "/registry.reg", m_dir + "/stderr.txt", 120);
    }
    // What `hchost info` prints of a file's georeference.
    ::testing::AssertionResult info(const std::string& path, Reading& reading)
    {
        const auto r = run("info '" + path + "'");
        if (r.code != 0)
            return ::testing::AssertionFailure() << "info failed: " << r.err;
        std::istringstream lines(r.out);
        std::string line;
        bool georeferenced = false;
        while (std::getline(lines, line)) {
            if (line.rfind("geotransform: ", 0) == 0) {
                georeferenced = std::sscanf(line.c_str() + 14, "%lf, %lf, %lf, %lf, %lf, %lf", &reading.gt[0],
                                            &reading.gt[1], &reading.gt[2], &reading.gt[3], &reading.gt[4],
                                            &reading.gt[5]) == 6;
            } else if (line.rfind("wkt: ", 0) == 0) {
                reading.wkt = line.substr(5);
            } else if (line.rfind("srs: ", 0) == 0) {
                reading.srs = line.substr(5);
            }
        }
        if (!georeferenced || reading.wkt.empty())
            return ::testing::AssertionFailure() << "no georeference in\n" << r.out;
        return ::testing::AssertionSuccess();
    }
    hcos::testing::TempDir m_temp{"/tmp", "hchost_exportcrs"};
    const std::string& m_dir = m_temp.path();
    std::string m_cartridge;
};

// What GDAL reads from each source (expected.txt, written by the script):
// its geotransform and WKT.
std::map<std::string, Reading> gdalReadings()
{
    std::map<std::string, Reading> readings;
    std::ifstream in(kData + "expected.txt");
    std::string name, line;
    while (in >> name && std::getline(in, line)) {
        std::istringstream fields(line);
        Reading& r = readings[name];
        for (double& term : r.gt)
            fields >> term;
        std::getline(fields, r.wkt);
    }
    return readings;
}

// Sources whose CRS an export lost or changed while reporting success: a
// GeoTIFF box whose ProjLinearUnitsGeoKey (foot) overrides the unit of its
// ProjectedCSTypeGeoKey (UTM 33N), units the unit table lacked (British
// chain, Sears 1922 truncated; link), a geographic CRS named "WGS 84" in
// grads without an identifier, and EPSG codes dropped where they are right
// (Lambert azimuthal equal-area about the North Pole with both axes south;
// 9311, whose spherical method WKT 1 cannot name). Each is exported, and
// its export exported again: `hchost info` of both reads the source's CRS,
// its unit and the image's corners on the ground, with the code only where
// EPSG's CRS of that code is the source's, and GDAL places both exports'
// corners there too.
TEST_F(HostExportCRS, TwoGenerationsOfExportKeepTheCoordinateSystem)
{
    const struct {
        const char* name;
        const char* code;     // "": none
        const char* unit;     // the WKT's UNIT of the axes
        const char* axisUnit; // the uom of the dictionary's axes; null: named by URN, no dictionary
    } cases[] = {
        {"utm33_ft", "", "UNIT[\"foot\",0.3048,AUTHORITY[\"EPSG\",\"9002\"]]", "9002"},
        {"epsg_3167", "3167", "UNIT[\"British chain (Sears 1922 truncated)\",20.116756,AUTHORITY[\"EPSG\",\"9301\"]]",
         "9301"},
        {"epsg_3140", "3140", "UNIT[\"link\",0.201168,AUTHORITY[\"EPSG\",\"9098\"]]", nullptr}, // northing first
        {"grad_wgs84", "", "UNIT[\"grad\",0.015707963267949,AUTHORITY[\"EPSG\",\"9105\"]]", "9105"},
        {"epsg_3571", "3571", "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]", "9001"},
        {"epsg_3572", "3572", "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]", "9001"},
        {"epsg_3573", "3573", "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]", "9001"},
        {"epsg_3574", "3574", "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]", "9001"},
        {"epsg_3575", "3575", "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]", "9001"},
        {"epsg_3576", "3576", "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]", "9001"},
        {"epsg_9311", "9311", "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]", "9001"},
    };
    const std::map<std::string, Reading> gdal = gdalReadings();
    ASSERT_EQ(gdal.size(), std::size(cases));
    const int w = 7, h = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = kData + c.name + ".jp2";
        Reading first;
        ASSERT_TRUE(info(source, first));
        // The reference: GDAL's reading of the source. GDAL reads a GML
        // dictionary's geographic CRS in degrees whatever its unit, so the
        // grads source is taken as `hchost info` reads it.
        Reading reference = gdal.at(c.name);
        if (std::string(c.name) == "grad_wgs84") {
            ASSERT_NE(first.wkt.find(c.unit), std::string::npos) << first.wkt;
            reference = first;
        }
        EXPECT_TRUE(sameCRS(first.wkt, reference.wkt)) << first.wkt;
        const std::vector<Corner> ground = groundCorners(reference.gt, reference.wkt, w, h);
        ASSERT_EQ(ground.size(), 4u);

        std::string from = source;
        for (const char* generation : {"first", "second"}) {
            SCOPED_TRACE(std::string(generation) + " export");
            const std::string target = m_dir + "/out/" + c.name + "_" + generation + ".jp2";
            const auto r = run("export '" + from + "' '" + target + "'");
            ASSERT_EQ(0, r.code) << r.err;
            // The dictionary names every unit by its EPSG URN (never the
            // pair the wrong way round), the image's axes by theirs: the
            // GeoTIFF box must not be what keeps the CRS.
            const std::string file = readFile(target);
            const std::vector<std::string> units = uomsOf(file);
            EXPECT_EQ(std::count(units.begin(), units.end(), c.axisUnit ? c.axisUnit : "-"), c.axisUnit ? 2 : 0);
            for (const std::string& unit : units) {
                EXPECT_TRUE(!unit.empty() && unit.find_first_not_of("0123456789") == std::string::npos) << unit;
            }
            // The dictionary's own identifiers: the CRS's and its base's
            // EPSG codes, where they are those CRSs (GDAL's reading of the
            // source names them).
            if (c.axisUnit) {
                EXPECT_EQ(dictionaryCode(file, false), c.code);
                OGRSpatialReference referenceCRS;
                ASSERT_EQ(referenceCRS.importFromWkt(reference.wkt.c_str()), OGRERR_NONE);
                const char* baseCode = referenceCRS.IsProjected() ? referenceCRS.GetAuthorityCode("GEOGCS") : nullptr;
                EXPECT_EQ(dictionaryCode(file, true), baseCode ? baseCode : "");
            }
            Reading back;
            ASSERT_TRUE(info(target, back));
            EXPECT_TRUE(sameCRS(back.wkt, reference.wkt)) << back.wkt;
            EXPECT_NE(back.wkt.find(c.unit), std::string::npos) << back.wkt;
            EXPECT_TRUE(sameGround(groundCorners(back.gt, back.wkt, w, h), ground));
            // The root's code closes the WKT where it has one; no code of
            // another CRS anywhere at the root.
            const std::string tail = std::string("AUTHORITY[\"EPSG\",\"") + c.code + "\"]]";
            if (*c.code) {
                EXPECT_EQ(back.srs, std::string("EPSG:") + c.code);
                EXPECT_EQ(back.wkt.compare(back.wkt.size() - std::min(back.wkt.size(), tail.size()), tail.size(),
                                           tail),
                          0)
                    << back.wkt;
            } else {
                EXPECT_EQ(back.srs, "");
                // The last axis closes it: AXIS[...,NORTH]], not AUTHORITY[...,"4326"]].
                EXPECT_NE(back.wkt.compare(back.wkt.size() - 3, 3, "\"]]"), 0) << back.wkt;
            }
            // GDAL's reading of the export, through its own choice of boxes.
            const gdaltest::GdalView view = gdaltest::readWithGdal(target, nullptr);
            ASSERT_TRUE(view.georeferenced);
            EXPECT_TRUE(sameGround(groundCorners(view.gt, view.wkt, w, h), ground)) << view.wkt;
            from = target;
        }
    }
}

} // namespace
