// End to end: the coordinate system of an image through `hchost info`,
// `hchost decode --geo` and two generations of `hchost export`, with the
// georeference in the GMLJP2 box alone or in the GeoTIFF box alone
// (testdata/crslayouts, made by its script), read back by GDAL. Every
// generation must put the image's corners where GDAL puts the source's and
// name the CRS GDAL reads.
#include "hchost_decode.h"
#include "hchost_export.h"
#include "hchost_testing.h"
#include "hcos_testing.h"
#include "jp2_gdal_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using hcos::testing::parsePnm;
using hcos::testing::readFile;

const std::string kData = std::string(HC_SOURCE_DIR) + "/testdata/crslayouts/";

// The CRS GDAL builds from text such as "EPSG:32632+5941", as WKT.
std::string wktOf(const std::string& definition)
{
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    char* wkt = nullptr;
    std::string text;
    if (OSRSetFromUserInput(srs, definition.c_str()) == OGRERR_NONE && OSRExportToWkt(srs, &wkt) == OGRERR_NONE)
        text = wkt;
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    return text;
}

// What `hchost info` prints of the georeference.
struct Info {
    bool georeferenced = false;
    double gt[6] = {};
    std::string srs; // the "srs:" line's value, "" for none
    std::string wkt; // the "wkt:" line's value, "" for none
};

// The value of the line "name: value" of text, "" for none.
std::string field(const std::string& text, const std::string& name)
{
    const std::string key = name + ": ";
    size_t at = text.rfind("\n" + key);
    at = at == std::string::npos ? (text.compare(0, key.size(), key) == 0 ? 0 : at) : at + 1;
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    return text.substr(start, text.find('\n', start) - start);
}

Info parseInfo(const std::string& out)
{
    Info info;
    const std::string gt = field(out, "geotransform");
    info.georeferenced = std::sscanf(gt.c_str(), "%lf, %lf, %lf, %lf, %lf, %lf", &info.gt[0], &info.gt[1],
                                     &info.gt[2], &info.gt[3], &info.gt[4], &info.gt[5]) == 6;
    info.srs = field(out, "srs");
    info.wkt = field(out, "wkt");
    return info;
}

// The map positions of the four outer corners of a width x height grid.
std::vector<double> corners(const double* gt, int width, int height)
{
    std::vector<double> xy;
    for (const auto& c : {std::pair<int, int>{0, 0}, {width, 0}, {0, height}, {width, height}}) {
        xy.push_back(gt[0] + c.first * gt[1] + c.second * gt[2]);
        xy.push_back(gt[3] + c.first * gt[4] + c.second * gt[5]);
    }
    return xy;
}

// The corners of two grids of the same size lie within 1e-12 of the
// coordinates' scale of each other.
::testing::AssertionResult sameCorners(const double* a, const double* b, int width, int height)
{
    const std::vector<double> first = corners(a, width, height), second = corners(b, width, height);
    for (size_t i = 0; i < first.size(); ++i) {
        const double scale = std::max({std::fabs(first[i]), std::fabs(second[i]), 1.0});
        if (!(std::fabs(first[i] - second[i]) <= 1e-12 * scale)) {
            char text[160];
            std::snprintf(text, sizeof text, "corner %zu, %s: %.17g and %.17g", i / 2, i % 2 ? "y" : "x", first[i],
                          second[i]);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

class HostCrsLayouts : public hchost::testing::CartridgeTest {
protected:
    HostCrsLayouts() : CartridgeTest("hchost_crslayouts") {}

    int info(const std::string& path, Info& parsed, std::string& err)
    {
        std::ostringstream out, errors;
        const int code = hchost::runInfo({path, "--cartridge", m_j2k}, out, errors);
        parsed = parseInfo(out.str());
        err = errors.str();
        return code;
    }
    int exportTo(const std::string& source, const std::string& target, std::string& out, std::string& err)
    {
        std::ostringstream o, e;
        const int code = hchost::runExport({source, target, "--cartridge", m_j2k, "--pixelchain", m_pixelchain}, o, e);
        out = o.str();
        err = e.str();
        return code;
    }

    // `hchost info` of path and GDAL's reading of it (GMLJP2 boxes alone:
    // what the export wrote) name the CRS of crs and put the corners where
    // gt does.
    void expectGeneration(const std::string& path, const std::string& crs, const char* epsg, const double* gt)
    {
        Info read;
        std::string err;
        ASSERT_EQ(0, info(path, read, err)) << err;
        ASSERT_TRUE(read.georeferenced);
        EXPECT_TRUE(sameCorners(read.gt, gt, 37, 23));
        EXPECT_EQ(std::string("EPSG:") + epsg, read.srs);
        EXPECT_TRUE(gdaltest::gdalIsSame(read.wkt, crs)) << read.wkt;
        const gdaltest::GdalView gdal = gdaltest::readWithGdal(path, "GMLJP2");
        ASSERT_TRUE(gdal.georeferenced);
        EXPECT_TRUE(sameCorners(gdal.gt, gt, 37, 23));
        EXPECT_TRUE(gdaltest::gdalIsSame(gdal.wkt, crs)) << gdal.wkt;
    }

};

// A world file beside an image gives the grid; the CRS stays the image's
// own, from the GMLJP2 coverage as from the GeoTIFF box, as GDAL reads it
// with GEOREF_SOURCES=WORLDFILE,INTERNAL. So a geographic rectangle in the
// world file's map units decodes the image, and two generations of export
// keep both the world file's corners and the CRS.
TEST_F(HostCrsLayouts, WorldFileGivesTheGridAndTheImageKeepsItsCRS)
{
    const struct {
        const char* name;
        const char* epsg;
    } cases[] = {{"utm33_gml", "32633"}, {"utm33_geo", "32633"}, {"wgs84_gml", "4326"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = kData + c.name + ".jp2";
        const std::string crs = wktOf(std::string("EPSG:") + c.epsg);
        const gdaltest::GdalView gdal = gdaltest::readWithGdal(source, "WORLDFILE,INTERNAL");
        ASSERT_TRUE(gdal.georeferenced);
        ASSERT_TRUE(gdaltest::gdalIsSame(gdal.wkt, crs)) << gdal.wkt;
        const gdaltest::GdalView own = gdaltest::readWithGdal(source, "INTERNAL");
        ASSERT_FALSE(sameCorners(gdal.gt, own.gt, 37, 23)) << "the world file moves the grid";

        Info read;
        std::string out, err;
        ASSERT_EQ(0, info(source, read, err)) << err;
        ASSERT_TRUE(read.georeferenced);
        EXPECT_TRUE(sameCorners(read.gt, gdal.gt, 37, 23));
        EXPECT_EQ(std::string("EPSG:") + c.epsg, read.srs);
        EXPECT_TRUE(gdaltest::gdalIsSame(read.wkt, crs)) << read.wkt;

        // The whole image as a map rectangle, in the world file's units.
        char rect[200];
        std::snprintf(rect, sizeof rect, "%.17g,%.17g,%.17g,%.17g", gdal.gt[0], gdal.gt[3], 37 * gdal.gt[1],
                      -23 * gdal.gt[5]);
        std::ostringstream decodeOut, decodeErr;
        const std::string pgm = m_dir + "/" + c.name + ".pgm";
        ASSERT_EQ(0, hchost::runDecode({source, "--cartridge", m_j2k, "--pixelchain", m_pixelchain, "--out", pgm,
                                        "--cache", m_dir + "/tiles", "--geo", rect, "--size", "37,23"},
                                       decodeOut, decodeErr))
            << decodeErr.str();
        const hcos::testing::Pnm decoded = parsePnm(readFile(pgm));
        EXPECT_EQ(std::vector<uint8_t>(decoded.samples.begin(), decoded.samples.end()), gdal.pixels);

        const std::string first = m_dir + "/" + c.name + "_1.jp2", second = m_dir + "/" + c.name + "_2.jp2";
        ASSERT_EQ(0, exportTo(source, first, out, err)) << err;
        expectGeneration(first, crs, c.epsg, gdal.gt);
        ASSERT_EQ(0, exportTo(first, second, out, err)) << err;
        expectGeneration(second, crs, c.epsg, gdal.gt);
    }
}

// What the README says of these CRSs, in both layouts: EPSG 3857 and 5514,
// which the CRS dictionary cannot hold, are written as their EPSG URNs; a
// compound CRS is written as its horizontal part, from the GeoTIFF box (the
// export says so) as from GMLJP2 (where GDAL wrote the horizontal part
// alone); the same projections without an EPSG code are refused with
// nothing written.
TEST_F(HostCrsLayouts, ReadmeCRSClaimsHoldInBothLayouts)
{
    const struct {
        const char* name;
        const char* epsg; // the exports' CRS; null: refused
        const char* urn;  // the srsName the export must carry; null: not checked
        bool vertical;    // the source's CRS is compound
    } cases[] = {
        {"epsg3857_gml", "3857", "urn:ogc:def:crs:EPSG::3857", false},
        {"epsg3857_geo", "3857", "urn:ogc:def:crs:EPSG::3857", false},
        {"epsg5514_gml", "5514", "urn:ogc:def:crs:EPSG::5514", false},
        {"epsg5514_geo", "5514", "urn:ogc:def:crs:EPSG::5514", false},
        {"epsg32632_5941_gml", "32632", nullptr, false},
        {"epsg32632_5941_geo", "32632", nullptr, true},
        {"webmerc_geo", nullptr, nullptr, false},
        {"krovak_geo", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = kData + c.name + ".jp2";
        const gdaltest::GdalView gdal = gdaltest::readWithGdal(source, nullptr);
        ASSERT_TRUE(gdal.georeferenced);
        if (c.vertical) {
            EXPECT_TRUE(gdaltest::gdalIsSame(gdal.wkt, wktOf("EPSG:32632+5941"))) << gdal.wkt;
        }
        const std::string first = m_dir + "/" + c.name + "_1.jp2", second = m_dir + "/" + c.name + "_2.jp2";
        std::string out, err;
        const int code = exportTo(source, first, out, err);
        struct stat st;
        if (!c.epsg) {
            EXPECT_EQ(1, code);
            EXPECT_NE(std::string::npos, err.find("status 51708")) << err;
            EXPECT_NE(0, ::stat(first.c_str(), &st));
            continue;
        }
        ASSERT_EQ(0, code) << err;
        const std::string note = "its vertical part (NN2000 height) has no place in a two-dimensional grid";
        EXPECT_EQ(c.vertical, out.find(note) != std::string::npos) << out;
        if (c.urn) {
            EXPECT_NE(std::string::npos, readFile(first).find(std::string("srsName=\"") + c.urn + "\""));
        }
        const std::string crs = wktOf(std::string("EPSG:") + c.epsg);
        expectGeneration(first, crs, c.epsg, gdal.gt);
        ASSERT_EQ(0, exportTo(first, second, out, err)) << err;
        EXPECT_EQ(std::string::npos, out.find(note)) << out;
        expectGeneration(second, crs, c.epsg, gdal.gt);
    }
}

} // namespace
