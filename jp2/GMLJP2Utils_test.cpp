// Coverages read from and written to GML, srsNames turned into spatial
// references, and the root instance the writer starts from.
#include "GMLJP2Constants.h"
#include "GMLJP2Utils.h"
#include "hc_crs.h"
#include "hc_crs_testing.h"
#include "hc_log_testing.h"
#include "hc_xmlPlatform.h"
#include "hci_geocoord.h"
#include "gmljp2_testing.h"
#include "hci_testing.h"

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace Halcyra {
namespace {

using testing::logged;
using testing::RecordingLogWriter;

class GMLJP2UtilsTest : public testing::gmljp2::PlatformTest {
protected:
    const hcgml::GMLDocument* parse(const std::string& xml)
    {
        return m_builder.build(xml.data(), xml.size());
    }

private:
    hcgml::GMLDocumentBuilderImpl m_builder;
};

struct Grid {
    std::string srsName = "urn:ogc:def:crs:EPSG::32610";
    std::string origin = "<gml:pos>100 200</gml:pos>";
    std::string offset1 = "10 0";
    std::string offset2 = "0 -10";
    std::string axes = "<gml:axisName>x</gml:axisName><gml:axisName>y</gml:axisName>";
    std::string low = "0 0";
    std::string high = "7 5";
    std::string fileName = "gmljp2://codestream/0";
};

std::string coverageXML(const Grid& g)
{
    return "<gml:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\"><gml:featureMember>"
           "<gml:FeatureCollection><gml:featureMember><gml:RectifiedGridCoverage>"
           "<gml:rectifiedGridDomain><gml:RectifiedGrid dimension=\"2\"><gml:limits><gml:GridEnvelope>"
           "<gml:low>" +
           g.low + "</gml:low><gml:high>" + g.high + "</gml:high></gml:GridEnvelope></gml:limits>" + g.axes +
           "<gml:origin><gml:Point srsName=\"" + g.srsName + "\">" + g.origin +
           "</gml:Point></gml:origin>"
           "<gml:offsetVector>" +
           g.offset1 + "</gml:offsetVector><gml:offsetVector>" + g.offset2 +
           "</gml:offsetVector></gml:RectifiedGrid></gml:rectifiedGridDomain><gml:rangeSet><gml:File>"
           "<gml:fileName>" +
           g.fileName +
           "</gml:fileName></gml:File></gml:rangeSet></gml:RectifiedGridCoverage></gml:featureMember>"
           "</gml:FeatureCollection></gml:featureMember></gml:FeatureCollection>";
}

TEST_F(GMLJP2UtilsTest, GridsBecomeGeoreferences)
{
    struct Case {
        const char* name;
        Grid grid;
        int32_t status;
        double x = 0, y = 0, xRes = 0, yRes = 0, xRot = 0, yRot = 0;
    };
    auto grid = [](auto change) {
        Grid g;
        change(g);
        return g;
    };
    const Case cases[] = {
        {"north-up", Grid(), 0, 100, 200, 10, -10, 0, 0},
        {"rotated", grid([](Grid& g) { g.offset1 = "10 2"; g.offset2 = "3 -10"; }), 0, 100, 200, 10, -10, 3, 2},
        {"coordinates", grid([](Grid& g) { g.origin = "<gml:coordinates>100,200</gml:coordinates>"; }), 0, 100, 200,
         10, -10, 0, 0},
        {"runs of white space", grid([](Grid& g) { g.origin = "<gml:pos>\n 100 \t 200 </gml:pos>"; }), 0, 100, 200,
         10, -10, 0, 0},
        {"EPSG 4326 URN swaps", grid([](Grid& g) { g.srsName = "urn:ogc:def:crs:EPSG::4326"; g.offset1 = "0 0.5"; g.offset2 = "-0.25 0"; }),
         0, 200, 100, 0.5, -0.25, 0, 0},
        {"EPSG:4326 keeps the order", grid([](Grid& g) { g.srsName = "EPSG:4326"; g.offset1 = "0.5 0"; g.offset2 = "0 -0.25"; }),
         0, 100, 200, 0.5, -0.25, 0, 0},
        {"EPSG:3035 keeps the order", grid([](Grid& g) { g.srsName = "EPSG:3035"; }), 0, 100, 200, 10, -10, 0, 0},
        {"turned grid", grid([](Grid& g) { g.offset1 = "0 -10"; g.offset2 = "-10 0"; }), 0, 100, 200, 0, 0, -10, -10},
        {"EPSG URL swaps",
         grid([](Grid& g) { g.srsName = "http://www.opengis.net/def/crs/EPSG/0/4326"; g.offset1 = "0 0.5"; g.offset2 = "-0.25 0"; }),
         0, 200, 100, 0.5, -0.25, 0, 0},
        {"versioned URN swaps",
         grid([](Grid& g) { g.srsName = "urn:ogc:def:crs:EPSG:6.6:4326"; g.offset1 = "0 0.5"; g.offset2 = "-0.25 0"; }), 0,
         200, 100, 0.5, -0.25, 0, 0},
        // A URN is read without regard to case: in capitals too it names
        // EPSG 4326, whose positions come latitude first.
        {"EPSG 4326 URN in capitals swaps",
         grid([](Grid& g) { g.srsName = "URN:OGC:DEF:CRS:EPSG::4326"; g.offset1 = "0 0.5"; g.offset2 = "-0.25 0"; }),
         0, 200, 100, 0.5, -0.25, 0, 0},
        {"northing/easting CRS swaps",
         grid([](Grid& g) { g.srsName = "urn:ogc:def:crs:EPSG::2044"; g.offset1 = "0 0.5"; g.offset2 = "-0.25 0"; }), 0,
         200, 100, 0.5, -0.25, 0, 0},
        {"east/north axis names keep the order",
         grid([](Grid& g) {
             g.srsName = "urn:ogc:def:crs:EPSG::4326";
             g.axes = "<gml:axisName>Long</gml:axisName><gml:axisName>Lat</gml:axisName>";
         }),
         0, 100, 200, 10, -10, 0, 0},
        {"dictionary references keep the order", grid([](Grid& g) { g.srsName = "crsdictionary.gml#crs1"; }), 0, 100,
         200, 10, -10, 0, 0},
        {"pos abc def", grid([](Grid& g) { g.origin = "<gml:pos>abc def</gml:pos>"; }), 1},
        {"pos 1", grid([](Grid& g) { g.origin = "<gml:pos>1</gml:pos>"; }), 1},
        {"pos 1e999 0", grid([](Grid& g) { g.origin = "<gml:pos>1e999 0</gml:pos>"; }), 1},
        {"coordinates 1,2,3", grid([](Grid& g) { g.origin = "<gml:coordinates>1,2,3</gml:coordinates>"; }), 1},
        {"no origin", grid([](Grid& g) { g.origin = ""; }), 1},
        {"offset nan", grid([](Grid& g) { g.offset1 = "nan 0"; }), 1},
        {"offset 0 0", grid([](Grid& g) { g.offset2 = "0 0"; }), 1},
        {"offset with three numbers", grid([](Grid& g) { g.offset2 = "0 -10 1"; }), 1},
        {"width 0", grid([](Grid& g) { g.high = "-1 10"; }), 1},
        {"high not numbers", grid([](Grid& g) { g.high = "a b"; }), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const hcgml::GMLDocument* document = parse(coverageXML(c.grid));
        const hcgml::GMLObjectNode* coverage = GMLJP2Utils::findCoverageForCodestream(document, 0, false, nullptr);
        ASSERT_NE(coverage, nullptr);
        HCIGeoCoord geo;
        ASSERT_EQ(GMLJP2Utils::coverageToGeoCoord(coverage, geo, nullptr, nullptr), c.status);
        if (c.status != 0)
            continue;
        EXPECT_DOUBLE_EQ(geo.getX(), c.x);
        EXPECT_DOUBLE_EQ(geo.getY(), c.y);
        EXPECT_DOUBLE_EQ(geo.getXRes(), c.xRes);
        EXPECT_DOUBLE_EQ(geo.getYRes(), c.yRes);
        EXPECT_DOUBLE_EQ(geo.getXRot(), c.xRot);
        EXPECT_DOUBLE_EQ(geo.getYRot(), c.yRot);
    }
}

// Grid extents over the whole 64-bit range are counted without overflow;
// only an extent of 2^64 cells, or one that is not positive, is refused.
TEST_F(GMLJP2UtilsTest, GridExtentWithoutOverflow)
{
    const struct {
        const char* low;
        const char* high;
        int32_t status;
        uint64_t width;
    } cases[] = {
        {"0 0", "7 5", 0, 8},
        {"1 1", "8 6", 0, 8},
        {"0 0", "9223372036854775807 5", 0, uint64_t(1) << 63},
        {"-9223372036854775808 0", "0 5", 0, (uint64_t(1) << 63) + 1},
        {"-9223372036854775808 0", "9223372036854775806 5", 0, UINT64_MAX},
        {"-9223372036854775808 0", "9223372036854775807 5", 1, 0},
        {"9223372036854775807 0", "-9223372036854775808 5", 1, 0},
        {"0 0", "9223372036854775808 5", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.low) + " / " + c.high);
        Grid g;
        g.low = c.low;
        g.high = c.high;
        const hcgml::GMLDocument* document = parse(coverageXML(g));
        const hcgml::GMLObjectNode* coverage = GMLJP2Utils::findCoverageForCodestream(document, 0, false, nullptr);
        ASSERT_NE(coverage, nullptr);
        uint64_t width = 0;
        uint64_t height = 0;
        EXPECT_EQ(GMLJP2Utils::gridExtent(coverage, width, height, nullptr), c.status);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.status == 0 ? 6u : 0u);
    }
}

TEST_F(GMLJP2UtilsTest, InvalidDimensionsAreLogged)
{
    Grid g;
    g.high = "-1 10";
    RecordingLogWriter log;
    HCIGeoCoord geo;
    const auto* coverage = GMLJP2Utils::findCoverageForCodestream(parse(coverageXML(g)), 0, false, nullptr);
    EXPECT_EQ(GMLJP2Utils::coverageToGeoCoord(coverage, geo, nullptr, &log), 1);
    EXPECT_TRUE(logged(log, "invalid dimensions"));
    EXPECT_EQ(GMLJP2Utils::coverageToGeoCoord(nullptr, geo, nullptr, &log), 1);
    EXPECT_TRUE(logged(log, "null pointer rgCoverage"));
}

TEST_F(GMLJP2UtilsTest, CredentialsStayOutOfTheLog)
{
    for (const char* name : {"http://user:secret@127.0.0.1:9/d.gml#crs1", "ftp://user:secret@h/x"}) {
        Grid g;
        g.srsName = name;
        g.fileName = std::string("http://user:secret@h/") + name;
        RecordingLogWriter log;
        log.setLevel(10);
        const auto* document = parse(coverageXML(g));
        EXPECT_EQ(GMLJP2Utils::findCoverageForCodestream(document, 0, false, &log), nullptr);
        g.fileName = "gmljp2://codestream/0";
        HCIGeoCoord geo;
        EXPECT_EQ(GMLJP2Utils::coverageToGeoCoord(GMLJP2Utils::findCoverageForCodestream(parse(coverageXML(g)), 0,
                                                                                         false, nullptr),
                                                  geo, nullptr, &log),
                  0);
        EXPECT_EQ(geo.getWKT(), nullptr);
        EXPECT_TRUE(logged(log, "unrecognised SRS"));
        for (const auto& line : log.lines())
            EXPECT_EQ(line.second.find("secret"), std::string::npos) << line.second;
    }
}

TEST_F(GMLJP2UtilsTest, CoverageOfACodestream)
{
    struct Case {
        const char* fileName;
        uint32_t index;
        bool found;
        const char* message;
    } cases[] = {
        {"gmljp2://codestream/1", 1, true, nullptr},
        {"gmljp2://codestream/1", 0, false, nullptr},
        {"gmljp2://codestream/", 0, false, nullptr},
        {"gmljp2://codestream/x", 0, false, "invalid codestream uri gmljp2://codestream/x"},
        {"gmljp2://codestream/-0", 0, false, "invalid codestream uri"},
        {"gmljp2://codestream/ 0", 0, false, "invalid codestream uri"},
        {"file:///etc/passwd", 0, false, "Malformed gml:fileName element [file:///etc/passwd]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        Grid g;
        g.fileName = c.fileName;
        RecordingLogWriter log;
        log.setLevel(10);
        const auto* coverage = GMLJP2Utils::findCoverageForCodestream(parse(coverageXML(g)), c.index, false, &log);
        EXPECT_EQ(coverage != nullptr, c.found);
        if (c.message) {
            EXPECT_TRUE(logged(log, c.message));
        }
    }
    RecordingLogWriter log;
    EXPECT_EQ(GMLJP2Utils::findCoverageForCodestream(nullptr, 0, false, &log), nullptr);
    EXPECT_TRUE(logged(log, "no root found"));
}

TEST_F(GMLJP2UtilsTest, SRSNames)
{
    struct Case {
        const char16_t* srsName;
        int32_t status;
        int epsg; // 0: srs stays empty or has no EPSG code; -1: local
    } cases[] = {
        {u"urn:ogc:def:crs:EPSG::32610", 0, 32610},
        {u"EPSG:2154", 0, 2154},
        {u"http://www.opengis.net/def/crs/EPSG/0/4326", 0, 4326},
        {u"urn:ogc:def:derivedCRSType:OGC:1.0:image", 0, -1},
        {u"urn:ogc:def:uom:EPSG::9001", 0, 0},
        {u"urn:ogc:def:crs:EPSG::99999999", 1, 0},
        {u"urn:ogc:def:crs:EPSG::", 1, 0},
        {nullptr, 51704, 0},
        {u"", 51704, 0},
        {u"crs.unknown", 51704, 0},
        {u"crsdictionary.gml#crs1", 1, 0},
        {u"/etc/passwd", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.srsName ? hcgml::toUTF8(c.srsName) : "null");
        OGRSpatialReference srs;
        EXPECT_EQ(GMLJP2Utils::srsNameToOGR(c.srsName, srs, nullptr, nullptr), c.status);
        if (c.epsg > 0) {
            ASSERT_NE(srs.GetAuthorityCode(nullptr), nullptr);
            EXPECT_EQ(std::stoi(srs.GetAuthorityCode(nullptr)), c.epsg);
        } else if (c.epsg < 0) {
            EXPECT_TRUE(srs.IsLocal());
        } else if (c.status == 0) {
            EXPECT_TRUE(srs.IsEmpty());
        }
    }
}

TEST_F(GMLJP2UtilsTest, LinearUnitURN)
{
    struct Case {
        const char* srs;
        const char* urn;
    } cases[] = {
        {"EPSG:32610", "urn:ogc:def:uom:EPSG::9001"},
        {"EPSG:2227", "urn:ogc:def:uom:EPSG::9003"}, // US survey foot
        {"EPSG:4326", "urn:ogc:def:uom:EPSG::9001"}, // no linear unit: metre
        {"EPSG:3167", "urn:ogc:def:uom:EPSG::9301"}, // British chain (Sears 1922 truncated)
        {"EPSG:3140", "urn:ogc:def:uom:EPSG::9098"}, // link
        // The pair the wrong way round, as GDAL reads some GeoTIFF keys.
        {"PROJCS[\"UTM 33N ft\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
         "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
         "PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_factor\",0.9996],"
         "PARAMETER[\"false_easting\",1640419.94750656],UNIT[\"foot\",0.3048,AUTHORITY[\"9002\",\"EPSG\"]]]",
         "urn:ogc:def:uom:EPSG::9002"},
        // No AUTHORITY: by name and factor, or by factor.
        {"PROJCS[\"TM\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
         "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
         "UNIT[\"Foot_US\",0.304800609601219]]",
         "urn:ogc:def:uom:EPSG::9003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.srs);
        OGRSpatialReference srs;
        ASSERT_EQ(srs.SetFromUserInput(c.srs), OGRERR_NONE);
        std::unique_ptr<char[]> urn(GMLJP2Utils::linearUnitURN(srs));
        EXPECT_STREQ(urn.get(), c.urn);
    }
}

std::string wktOf(const char* text)
{
    OGRSpatialReference srs;
    srs.SetFromUserInput(text);
    char* wkt = nullptr;
    srs.exportToWkt(&wkt);
    std::string out = wkt;
    CPLFree(wkt);
    return out;
}

HCIRefPtr<testing::RampStage> stageWith(const HCIGeoCoord& geo)
{
    HCIRefPtr<testing::RampStage> stage;
    stage.adopt(testing::RampStage::create(testing::makePixel(HCI_SAMPLE_UINT8, 1), 8, 6));
    stage->setGeoCoord(geo);
    return stage;
}

std::string serialized(std::unique_ptr<hcgml::GMLObjectNode> coverage)
{
    hcgml::GMLDocument document;
    document.setRootObject(std::move(coverage));
    return document.serialize();
}

// Written coverages read back to the same georeference and name the CRS as
// the layout says.
TEST_F(GMLJP2UtilsTest, WrittenCoveragesReadBack)
{
    const std::string utm = wktOf("EPSG:32610");
    struct Case {
        const char* name;
        std::string wkt;
        bool useDictionary;
        const char* srsName;
        const char* unit;
        bool crs;
    } cases[] = {
        {"EPSG code", utm, false, "srsName=\"urn:ogc:def:crs:EPSG::32610\"", "urn:ogc:def:uom:EPSG::9001", false},
        {"dictionary", utm, true, "srsName=\"crsdictionary.gml#crs1\"", "urn:ogc:def:uom:EPSG::9001", true},
        {"no WKT", "", true, "srsName=\"urn:ogc:def:derivedCRSType:OGC:1.0:image\"", "uom=\"unknown\"", false},
        {"local CS", "LOCAL_CS[\"here\",UNIT[\"metre\",1]]", true,
         "srsName=\"urn:ogc:def:derivedCRSType:OGC:1.0:image\"", "urn:ogc:def:uom:EPSG::9001", false},
        {"custom CRS without EPSG code",
         wktOf("+proj=tmerc +lat_0=10 +lon_0=-3.5 +k=0.9996 +x_0=200000 +y_0=100000 +ellps=GRS80 +units=m"), false,
         "srsName=\"crsdictionary.gml#crs1\"", "urn:ogc:def:uom:EPSG::9001", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HCIGeoCoord geo(500000.5, 4199999.5, 30, -30, 2, 3, c.wkt.empty() ? nullptr : c.wkt.c_str());
        auto stage = stageWith(geo);
        std::unique_ptr<hcgml::GMLObjectNode> coverage;
        std::unique_ptr<HCCoordinateReferenceSystem> crs;
        ASSERT_EQ(GMLJP2Utils::wktToGML(coverage, *stage, 0, crs, c.useDictionary, nullptr), 0);
        EXPECT_EQ(crs != nullptr, c.crs);
        ASSERT_TRUE(coverage);

        hcgml::GMLDocument document;
        auto root = hcgml::GMLObjectNode::create(u"gml:FeatureCollection", hcgml::kGMLNamespace);
        document.setRootObject(std::move(root));
        // Read back through the same route the reader takes.
        const std::string text = serialized(std::move(coverage));
        EXPECT_NE(text.find(c.srsName), std::string::npos) << text;
        EXPECT_NE(text.find(c.unit), std::string::npos) << text;
        EXPECT_NE(text.find("<gml:pos>500000.5 4199999.5</gml:pos>"), std::string::npos);
        EXPECT_NE(text.find("<gml:high>7 5</gml:high>"), std::string::npos);
        EXPECT_NE(text.find("<gml:fileName>gmljp2://codestream/0</gml:fileName>"), std::string::npos);
        EXPECT_NE(text.find("<gml:fileStructure>Record Interleaved</gml:fileStructure>"), std::string::npos);

        const hcgml::GMLDocument* parsed = parse(text);
        HCIGeoCoord back;
        ASSERT_EQ(GMLJP2Utils::coverageToGeoCoord(parsed->getRootObject(), back, nullptr, nullptr), 0);
        EXPECT_DOUBLE_EQ(back.getX(), 500000.5);
        EXPECT_DOUBLE_EQ(back.getY(), 4199999.5);
        EXPECT_DOUBLE_EQ(back.getXRes(), 30);
        EXPECT_DOUBLE_EQ(back.getYRes(), -30);
        EXPECT_DOUBLE_EQ(back.getXRot(), 2);
        EXPECT_DOUBLE_EQ(back.getYRot(), 3);
    }
}

// A two-dimensional grid is written in the horizontal part of a compound
// CRS, projected or geographic, under its EPSG URN or in a dictionary;
// other CRSs and texts that are no CRS pass unchanged.
TEST_F(GMLJP2UtilsTest, CompoundCRSsAreWrittenInTheirHorizontalPart)
{
    const struct {
        const char* crs;        // "": none
        const char* horizontal; // "": the text itself
        const char* vertical;
        const char* srsName;    // written without a dictionary
    } cases[] = {
        {"EPSG:32632+5941", "EPSG:32632", "NN2000 height", "urn:ogc:def:crs:EPSG::32632"},
        {"EPSG:5972", "EPSG:25832", "NN2000 height", "urn:ogc:def:crs:EPSG::25832"},
        {"EPSG:4326+5773", "EPSG:4326", "EGM96 height", "urn:ogc:def:crs:EPSG::4326"},
        {"EPSG:32632", "", "", "urn:ogc:def:crs:EPSG::32632"},
        {"", "", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.crs);
        const std::string wkt = *c.crs ? wktOf(c.crs) : std::string();
        std::string vertical = "left over";
        const std::string grid = GMLJP2Utils::gridCRS(wkt.c_str(), &vertical);
        EXPECT_EQ(vertical, c.vertical);
        if (*c.horizontal) {
            OGRSpatialReference ours, theirs;
            ASSERT_EQ(ours.importFromWkt(grid.c_str()), OGRERR_NONE) << grid;
            ASSERT_EQ(theirs.SetFromUserInput(c.horizontal), OGRERR_NONE);
            EXPECT_TRUE(ours.IsSame(&theirs)) << grid;
        } else {
            EXPECT_EQ(grid, wkt);
        }
        if (!c.srsName)
            continue;
        for (const bool dictionary : {false, true}) {
            SCOPED_TRACE(dictionary ? "dictionary" : "EPSG code");
            auto stage = stageWith(HCIGeoCoord(500000.5, 4199999.5, 30, -30, 0, 0, wkt.c_str()));
            std::unique_ptr<hcgml::GMLObjectNode> coverage;
            std::unique_ptr<HCCoordinateReferenceSystem> crs;
            ASSERT_EQ(GMLJP2Utils::wktToGML(coverage, *stage, 0, crs, dictionary, nullptr), 0);
            const std::string text = serialized(std::move(coverage));
            EXPECT_NE(text.find(std::string("srsName=\"") + (dictionary ? "crsdictionary.gml#crs1" : c.srsName) +
                                "\""),
                      std::string::npos)
                << text;
            EXPECT_EQ(crs != nullptr, dictionary);
        }
    }
    EXPECT_EQ(GMLJP2Utils::gridCRS(nullptr, nullptr), "");
    EXPECT_EQ(GMLJP2Utils::gridCRS("not a CRS", nullptr), "not a CRS");
}

TEST_F(GMLJP2UtilsTest, UnwritableCoveragesAreRefused)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::unique_ptr<hcgml::GMLObjectNode> coverage;
    std::unique_ptr<HCCoordinateReferenceSystem> crs;
    RecordingLogWriter log;
    auto stage = stageWith(HCIGeoCoord(inf, 0, 1, -1, 0, 0));
    EXPECT_EQ(GMLJP2Utils::wktToGML(coverage, *stage, 0, crs, true, &log), 1);
    EXPECT_FALSE(coverage);
    // Values far beyond any fixed buffer are written in full, and the steps
    // survive an origin far from 0.
    auto huge = stageWith(HCIGeoCoord(1e300, -1e300, 1, -1, 0, 0));
    ASSERT_EQ(GMLJP2Utils::wktToGML(coverage, *huge, 0, crs, true, &log), 0);
    const std::string text = serialized(std::move(coverage));
    const size_t pos = text.find("<gml:pos>");
    EXPECT_GT(text.find("</gml:pos>") - pos, 600u);
    HCIGeoCoord back;
    ASSERT_EQ(GMLJP2Utils::coverageToGeoCoord(parse(text)->getRootObject(), back, nullptr, nullptr), 0);
    EXPECT_EQ(back.getX(), 1e300);
    EXPECT_EQ(back.getY(), -1e300);

    hcgml::GMLDocument empty;
    EXPECT_EQ(GMLJP2Utils::insertCoverage(empty, *huge, 0, crs, false, &log), 1);
    EXPECT_TRUE(logged(log, "no root found"));
}

TEST_F(GMLJP2UtilsTest, InsertedCoveragesAreFoundAgain)
{
    std::unique_ptr<hcgml::GMLDocument> document = createGMLJP2RootInstance();
    std::unique_ptr<HCCoordinateReferenceSystem> crs;
    const std::string utm = wktOf("EPSG:32610");
    auto a = stageWith(HCIGeoCoord(1, 2, 3, -3, 0, 0, utm.c_str()));
    auto b = stageWith(HCIGeoCoord(10, 20, 5, -5, 0, 0, utm.c_str()));
    ASSERT_EQ(GMLJP2Utils::insertCoverage(*document, *a, 0, crs, false, nullptr), 0);
    ASSERT_EQ(GMLJP2Utils::insertCoverage(*document, *b, 1, crs, false, nullptr), 0);
    const std::string text = document->serialize();
    EXPECT_NE(text.find(GMLJP2Constants::DESCRIPTION), std::string::npos);
    EXPECT_NE(text.find("<gml:Null>withheld</gml:Null>"), std::string::npos);
    EXPECT_NE(text.find("gmlJP2Profile.xsd"), std::string::npos);
    const hcgml::GMLDocument* parsed = parse(text);
    for (uint32_t index : {0u, 1u}) {
        HCIGeoCoord geo;
        ASSERT_EQ(GMLJP2Utils::coverageToGeoCoord(GMLJP2Utils::findCoverageForCodestream(parsed, index, false, nullptr),
                                                  geo, nullptr, nullptr),
                  0);
        EXPECT_DOUBLE_EQ(geo.getX(), index == 0 ? 1 : 10);
    }

    hcgml::GMLDocument other;
    other.setRootObject(hcgml::GMLObjectNode::create(u"gml:Dictionary", hcgml::kGMLNamespace));
    RecordingLogWriter log;
    EXPECT_EQ(GMLJP2Utils::insertCoverage(other, *a, 0, crs, false, &log), 1);
    EXPECT_TRUE(logged(log, "root object must be a FeatureCollection!"));
}

} // namespace
} // namespace Halcyra
