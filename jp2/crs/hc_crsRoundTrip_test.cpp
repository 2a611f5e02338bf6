// A CRS goes from GDAL's definition through the model, the GML dictionary
// and back to OGR, and GDAL's own GML reader and writer agree with ours.
#include "hc_crs.h"
#include "hc_crsConfigurator.h"
#include "hc_epsgDictionary.h"
#include "hci_geoutils.h"
#include "hc_xmlPlatform.h"

#include "hc_crs_testing.h"

#include <cpl_conv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Halcyra;

namespace {

const ::testing::Environment* const kPlatform =
    ::testing::AddGlobalTestEnvironment(new Halcyra::testing::CRSPlatformEnvironment);

const char kCustomTM[] = "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=500000 +y_0=0 +ellps=intl +units=m";
const char kCustomHotineB[] = "+proj=omerc +lat_0=4 +lonc=115 +alpha=53.31582047222222 +gamma=53.13010236111111 "
                              "+k=0.99984 +x_0=590476.87 +y_0=442857.65 +ellps=evrst69 +units=m";
const char kCustomHotineA[] = "+proj=omerc +no_uoff +lat_0=4 +lonc=115 +alpha=53.31582047222222 "
                              "+gamma=53.13010236111111 +k=0.99984 +x_0=2000 +y_0=1000 +ellps=evrst69 +units=m";

OGRSpatialReference gdalDefinition(const char* text)
{
    OGRSpatialReference srs;
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    EXPECT_EQ(srs.SetFromUserInput(text, OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get()), OGRERR_NONE)
        << text;
    return srs;
}

bool sameAsGdal(const OGRSpatialReference& ours, const OGRSpatialReference& gdal)
{
    const char* const options[] = {"CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS",
                                   "IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", nullptr};
    return ours.IsSame(&gdal, options) != 0;
}

// GDAL's GML states geographic angles in degrees whatever the CRS's own
// angular unit, so a CRS that passed through it is compared with GDAL's
// definition by what PROJ makes of both (datum, prime meridian, projection
// and parameters, all in degrees and metres) and must be in degrees. The
// datum shift PROJ's database adds has no place in GML and is left out.
bool sameExceptAngularUnit(const OGRSpatialReference& ours, const OGRSpatialReference& gdal)
{
    CPLConfigOptionSetter noShift("OSR_ADD_TOWGS84_ON_EXPORT_TO_PROJ4", "NO", false);
    char* a = nullptr;
    char* b = nullptr;
    ours.exportToProj4(&a);
    gdal.exportToProj4(&b);
    const bool same = a && b && std::string(a) == b && std::fabs(ours.GetAngularUnits() - 0.0174532925199433) < 1e-15;
    EXPECT_TRUE(same) << (a ? a : "null") << "\n" << (b ? b : "null");
    CPLFree(a);
    CPLFree(b);
    return same;
}

std::string wkt(const OGRSpatialReference& srs)
{
    char* text = nullptr;
    srs.exportToWkt(&text);
    std::string result = text ? text : "";
    CPLFree(text);
    return result;
}

// The model of GDAL's WKT tree.
std::unique_ptr<HCCoordinateReferenceSystem> modelOf(const OGRSpatialReference& srs, int32_t* status,
                                                     HCIOLogWriterInf* log = nullptr)
{
    auto crs = std::make_unique<HCCoordinateReferenceSystem>();
    *status = crs->initialize(srs.GetRoot(), log);
    return crs;
}

// Writes the model as a CRS dictionary, serialises it, parses it again and
// reads the CRS the dictionary holds under "crs1".
std::unique_ptr<HCCoordinateReferenceSystem> throughGML(const HCCoordinateReferenceSystem& crs, std::string* xml)
{
    HCCRSConfigurator configurator(nullptr);
    std::unique_ptr<hcgml::GMLDocument> doc;
    EXPECT_EQ(configurator.crsToGMLDictionaryDoc(crs, doc, CRS_ID), 0);
    if (!doc) {
        return nullptr;
    }
    *xml = doc->serialize();
    hcgml::GMLDocumentBuilderImpl builder;
    hcgml::GMLDocument* parsed = builder.build(xml->data(), xml->size());
    const hcgml::GMLObjectNode* node = parsed ? parsed->getObjectById(u"crs1") : nullptr;
    EXPECT_NE(node, nullptr);
    if (!node) {
        return nullptr;
    }
    auto back = std::make_unique<HCCoordinateReferenceSystem>();
    EXPECT_EQ(back->initialize(*node, nullptr), 0);
    return back;
}

// crs through the GML dictionary and back to OGR; xml gets the dictionary.
::testing::AssertionResult throughGMLToOGR(const HCCoordinateReferenceSystem& crs, OGRSpatialReference& ours,
                                           std::string& xml)
{
    std::unique_ptr<HCCoordinateReferenceSystem> back = throughGML(crs, &xml);
    if (!back)
        return ::testing::AssertionFailure() << "the dictionary did not read back";
    HCCRSConfigurator configurator(nullptr);
    if (configurator.crsToOGR(*back, ours) != 0)
        return ::testing::AssertionFailure() << "crsToOGR refused " << xml;
    return ::testing::AssertionSuccess();
}

// Only the CRS element, with its namespaces declared, as GDAL's
// importFromXML takes it.
std::string crsElementXML(const HCCoordinateReferenceSystem& crs)
{
    HCCRSConfigurator configurator(nullptr);
    std::unique_ptr<hcgml::GMLObjectNode> node;
    EXPECT_EQ(configurator.crsToGML(crs, node, CRS_ID), 0);
    if (!node) {
        return "";
    }
    addGMLJP2RootAttributes(*node);
    hcgml::GMLDocument doc;
    doc.setRootObject(std::move(node));
    return doc.serialize();
}

struct Case {
    const char* name;
    const char* definition;
    bool gdalReadsOurGML; // GDAL's GML reader knows the projection
    bool gdalWritesGML;   // GDAL's GML writer knows the projection
    bool inDegrees;       // the geographic angular unit is the degree
};

const Case kCases[] = {
    {"WGS 84", "EPSG:4326", true, true, true},
    {"UTM 10N", "EPSG:32610", true, true, true},
    {"British National Grid", "EPSG:27700", true, true, true},
    {"Lambert 93", "EPSG:2154", false, false, true},
    {"Antarctic polar stereographic", "EPSG:3031", false, false, true},
    {"NTF Paris (grads)", "EPSG:4807", true, true, false},
    {"Lambert zone II (Paris, grads)", "EPSG:27572", false, true, false},
    {"custom transverse Mercator", kCustomTM, true, true, true},
    // Hotine oblique Mercator: variant B takes its false origin at the
    // projection centre (8816/8817), variant A at the natural origin.
    {"custom Hotine oblique Mercator B", kCustomHotineB, false, false, true},
    {"custom Hotine oblique Mercator A", kCustomHotineA, false, false, true},
    {"UPS North (polar stereographic A)", "EPSG:32661", false, false, true},
    {"World Mercator", "EPSG:3395", false, false, true},
    {"Belge Lambert 72", "EPSG:31370", false, false, true},
    {"NAD83 California III (US feet)", "EPSG:2227", false, false, true},
    {"Amersfoort RD New (oblique stereographic)", "EPSG:28992", false, false, true},
    // Northing first; GDAL's GML reader and writer give every projected CRS
    // easting first.
    {"LAEA Europe (northing first)", "EPSG:3035", false, false, true},
    {"Poland CS92 (northing first)", "EPSG:2180", false, false, true},
    {"SWEREF99 TM (northing first)", "EPSG:3006", false, false, true},
    {"Gauss-Krueger zone 3 (northing first)", "EPSG:31467", false, false, true},
    {"NZTM (northing first)", "EPSG:2193", false, false, true},
};

class CRSRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(CRSRoundTrip, ComesBackAsGdalDefinesIt)
{
    const Case& c = GetParam();
    const OGRSpatialReference gdal = gdalDefinition(c.definition);
    int32_t status = -1;
    std::unique_ptr<HCCoordinateReferenceSystem> model = modelOf(gdal, &status);
    ASSERT_EQ(status, 0) << wkt(gdal);

    std::string xml;
    std::unique_ptr<HCCoordinateReferenceSystem> back = throughGML(*model, &xml);
    ASSERT_NE(back, nullptr) << xml;

    OGRSpatialReference ours;
    HCCRSConfigurator configurator(nullptr);
    ASSERT_EQ(configurator.crsToOGR(*back, ours), 0) << xml;
    EXPECT_EQ(ours.GetAxisMappingStrategy(), OAMS_TRADITIONAL_GIS_ORDER);
    // The authorities survive the projection and unit setters.
    for (const char* node : {"PROJCS", "GEOGCS", "GEOGCS|DATUM", "GEOGCS|DATUM|SPHEROID", "GEOGCS|PRIMEM"}) {
        const std::string path = std::string(gdal.IsProjected() && std::string(node) != "PROJCS" ? "PROJCS|" : "") + node;
        const char* expected = gdal.GetAuthorityCode(path.c_str());
        if (expected) {
            EXPECT_STREQ(ours.GetAuthorityCode(path.c_str()), expected) << path;
        }
    }
    EXPECT_TRUE(sameAsGdal(ours, gdal)) << "ours: " << wkt(ours) << "\ngdal: " << wkt(gdal) << "\n" << xml;
}

TEST_P(CRSRoundTrip, GdalReadsOurGML)
{
    const Case& c = GetParam();
    if (!c.gdalReadsOurGML) {
        GTEST_SKIP() << "GDAL's GML reader knows only transverse Mercator and geographic CRSs, easting first";
    }
    const OGRSpatialReference gdal = gdalDefinition(c.definition);
    int32_t status = -1;
    std::unique_ptr<HCCoordinateReferenceSystem> model = modelOf(gdal, &status);
    ASSERT_EQ(status, 0);
    const std::string xml = crsElementXML(*model);
    OGRSpatialReference read;
    read.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    ASSERT_EQ(read.importFromXML(xml.c_str()), OGRERR_NONE) << xml;
    EXPECT_TRUE(c.inDegrees ? sameAsGdal(read, gdal) : sameExceptAngularUnit(read, gdal)) << "read: " << wkt(read) << "\ngdal: " << wkt(gdal) << "\n" << xml;
}

TEST_P(CRSRoundTrip, GdalsGMLReadsIntoTheModel)
{
    const Case& c = GetParam();
    if (!c.gdalWritesGML) {
        GTEST_SKIP() << "GDAL's GML writer knows only transverse Mercator and geographic CRSs, easting first";
    }
    const OGRSpatialReference gdal = gdalDefinition(c.definition);
    char* exported = nullptr;
    ASSERT_EQ(gdal.exportToXML(&exported), OGRERR_NONE);
    const std::string xml = std::string("<gml:Dictionary xmlns:gml=\"http://www.opengis.net/gml\" "
                                        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" gml:id=\"d\">"
                                        "<gml:dictionaryEntry>") +
                            exported + "</gml:dictionaryEntry></gml:Dictionary>";
    CPLFree(exported);
    hcgml::GMLDocumentBuilderImpl builder;
    hcgml::GMLDocument* doc = builder.build(xml.data(), xml.size());
    ASSERT_NE(doc, nullptr);
    const hcgml::GMLPropertyNode* entry = doc->getRootObject()->getProperties().at(0);
    ASSERT_FALSE(entry->getValues().empty());
    ASSERT_TRUE(entry->getValues()[0]->isObjectNode());
    const auto& crsNode = static_cast<const hcgml::GMLObjectNode&>(*entry->getValues()[0]);

    Halcyra::testing::RecordingLogWriter log;
    HCCoordinateReferenceSystem model;
    ASSERT_EQ(model.initialize(crsNode, &log), 0) << xml;
    OGRSpatialReference ours;
    HCCRSConfigurator configurator(nullptr);
    ASSERT_EQ(configurator.crsToOGR(model, ours), 0) << xml;
    EXPECT_TRUE(c.inDegrees ? sameAsGdal(ours, gdal) : sameExceptAngularUnit(ours, gdal)) << "ours: " << wkt(ours) << "\ngdal: " << wkt(gdal) << "\n" << xml;
}

INSTANTIATE_TEST_SUITE_P(Table, CRSRoundTrip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// GDAL's pseudo-Mercator is spherical Mercator on the WGS 84 ellipsoid,
// which only its EXTENSION says; Krovak East North has no method the
// dictionary knows. Neither may come out as some other CRS.
TEST(CRSRefused, ExtensionAndUnknownMethod)
{
    struct {
        const char* definition;
        const char* line;
    } cases[] = {
        {"EPSG:3857", "carries an EXTENSION"},
        {"EPSG:5514", "HCCRSConversion no method id for Krovak"},
    };
    for (const auto& c : cases) {
        const OGRSpatialReference gdal = gdalDefinition(c.definition);
        Halcyra::testing::RecordingLogWriter log;
        int32_t status = -1;
        modelOf(gdal, &status, &log);
        EXPECT_EQ(status, 1) << c.definition;
        bool found = false;
        for (const auto& line : log.lines()) {
            found = found || line.second.find(c.line) != std::string::npos;
        }
        EXPECT_TRUE(found) << c.definition;
    }
}

// Model of a WKT text (empty status 0 on success).
std::unique_ptr<HCCoordinateReferenceSystem> modelOfWkt(const std::string& text, int32_t* status,
                                                        HCIOLogWriterInf* log = nullptr)
{
    OGR_SRSNode root;
    const char* cursor = text.c_str();
    if (root.importFromWkt(&cursor) != OGRERR_NONE) {
        *status = -1;
        return nullptr;
    }
    auto crs = std::make_unique<HCCoordinateReferenceSystem>();
    *status = crs->initialize(&root, log);
    return crs;
}

// EPSG CRSs through the model and the dictionary keep their code, their
// unit and their axes: units the table once lacked (British chain, Sears
// 1922 truncated; link), both axes south about the North Pole, and a
// spherical method WKT 1 cannot name (9311), beside plain ones.
TEST(CRSRoundTripCodes, CodesUnitsAndAxesSurviveTheDictionary)
{
    for (const int code : {3167, 3140, 3571, 3572, 3573, 3574, 3575, 3576, 9311, 3413, 4326, 32633, 2227, 4807}) {
        SCOPED_TRACE(code);
        const OGRSpatialReference gdal = gdalDefinition(("EPSG:" + std::to_string(code)).c_str());
        int32_t status = -1;
        std::unique_ptr<HCCoordinateReferenceSystem> model = modelOf(gdal, &status);
        ASSERT_EQ(status, 0) << wkt(gdal);
        std::string xml;
        OGRSpatialReference ours;
        ASSERT_TRUE(throughGMLToOGR(*model, ours, xml));
        int32_t found = 0;
        ASSERT_EQ(HCIGeoUtils::getEpsgCode(wkt(ours).c_str(), found), 0);
        EXPECT_EQ(found, code) << wkt(ours) << "\n" << xml;
        const char* name = nullptr;
        const char* gdalName = nullptr;
        // Factors as WKT 1 gives them: 15 significant digits.
        if (gdal.IsProjected()) {
            EXPECT_NEAR(ours.GetLinearUnits(&name), gdal.GetLinearUnits(&gdalName), 1e-14 * gdal.GetLinearUnits());
        } else {
            EXPECT_NEAR(ours.GetAngularUnits(&name), gdal.GetAngularUnits(&gdalName), 1e-14 * gdal.GetAngularUnits());
        }
        EXPECT_STREQ(name, gdalName);
        for (int axis = 0; axis < 2; ++axis) {
            OGRAxisOrientation mine = OAO_Other;
            OGRAxisOrientation theirs = OAO_Other;
            ours.GetAxis(nullptr, axis, &mine);
            gdal.GetAxis(nullptr, axis, &theirs);
            EXPECT_EQ(mine, theirs) << "axis " << axis << ": " << wkt(ours);
        }
    }
}

// Every EPSG length and angle unit with a factor goes through the model and
// the dictionary and comes back with its name, factor and code; a unit the
// dictionary names by a code that is no length or angle unit, or by a
// sexagesimal one, refuses the CRS, naming it: never metres or degrees.
TEST(CRSRoundTripUnits, EveryEPSGUnitSurvivesTheDictionary)
{
    const std::string geogcs = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                               "PRIMEM[\"Greenwich\",0],";
    int checked = 0;
    for (int i = 0; i < kEPSGUnitCount; ++i) {
        const HCEPSGUnit& unit = kEPSGUnits[i];
        if (unit.factor <= 0.0 || unit.kind == HC_EPSG_UNIT_SCALE) {
            continue;
        }
        SCOPED_TRACE(std::to_string(unit.code) + " " + unit.name);
        char factor[32];
        std::snprintf(factor, sizeof factor, "%.17g", unit.factor);
        const std::string unitWkt = std::string("UNIT[\"") + unit.name + "\"," + factor + ",AUTHORITY[\"EPSG\",\"" +
                                    std::to_string(unit.code) + "\"]]";
        const std::string text =
            unit.kind == HC_EPSG_UNIT_LENGTH
                ? "PROJCS[\"tm\"," + geogcs + "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
                  "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_factor\",1],"
                  "PARAMETER[\"false_easting\",1000],PARAMETER[\"false_northing\",0]," + unitWkt + "]"
                : geogcs + unitWkt + "]";
        int32_t status = -1;
        std::unique_ptr<HCCoordinateReferenceSystem> model = modelOfWkt(text, &status);
        ASSERT_EQ(status, 0) << text;
        std::string xml;
        OGRSpatialReference ours;
        ASSERT_TRUE(throughGMLToOGR(*model, ours, xml));
        const char* name = nullptr;
        const double read = unit.kind == HC_EPSG_UNIT_LENGTH ? ours.GetLinearUnits(&name) : ours.GetAngularUnits(&name);
        EXPECT_NEAR(read, unit.factor, 1e-14 * unit.factor) << wkt(ours); // WKT 1 gives 15 digits
        const std::string node = unit.kind == HC_EPSG_UNIT_LENGTH ? "PROJCS|UNIT" : "GEOGCS|UNIT";
        EXPECT_STREQ(ours.GetAuthorityCode(node.c_str()), std::to_string(unit.code).c_str()) << wkt(ours);
        if (unit.code != 9102 && unit.code != 9122) { // both are written "degree"
            EXPECT_STREQ(name, unit.name);
        }
        // The false easting is 1000 of the unit.
        if (unit.kind == HC_EPSG_UNIT_LENGTH) {
            EXPECT_NEAR(ours.GetNormProjParm(SRS_PP_FALSE_EASTING), 1000.0 * unit.factor, 1e-9 * unit.factor)
                << wkt(ours);
        }
        ++checked;
    }
    EXPECT_GE(checked, 60); // 67 in PROJ 9.1

    // A unit no table knows, in a dictionary: refused with its name.
    const struct {
        const char* uom;
        bool linear;
    } unknown[] = {
        {"urn:ogc:def:uom:EPSG::1026", true},  // metre per second
        {"urn:ogc:def:uom:EPSG::9999", true},  // no unit
        {"urn:ogc:def:uom:EPSG::9105", true},  // an angle for a length
        {"urn:ogc:def:uom:EPSG::9001", false}, // a length for an angle
        {"urn:ogc:def:uom:EPSG::1043", false}, // arc-seconds per year
    };
    for (const auto& u : unknown) {
        SCOPED_TRACE(u.uom);
        const std::string text =
            u.linear ? "PROJCS[\"tm\"," + geogcs + "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
                       "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",15],"
                       "PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0],"
                       "UNIT[\"metre\",1]]"
                     : geogcs + "UNIT[\"degree\",0.0174532925199433]]";
        int32_t status = -1;
        std::unique_ptr<HCCoordinateReferenceSystem> model = modelOfWkt(text, &status);
        ASSERT_EQ(status, 0);
        HCCRSConfigurator configurator(nullptr);
        std::unique_ptr<hcgml::GMLDocument> doc;
        ASSERT_EQ(configurator.crsToGMLDictionaryDoc(*model, doc, CRS_ID), 0);
        std::string xml = doc->serialize();
        const std::string from = u.linear ? "urn:ogc:def:uom:EPSG::9001\"" : "urn:ogc:def:uom:EPSG::9102\"";
        size_t at = 0;
        int replaced = 0;
        const std::string axis = "CoordinateSystemAxis";
        while ((at = xml.find(from, at)) != std::string::npos) {
            if (xml.rfind(axis, at) != std::string::npos && xml.rfind(axis, at) > xml.rfind('>', at)) {
                xml.replace(at, from.size() - 1, u.uom);
                ++replaced;
            }
            ++at;
        }
        ASSERT_EQ(replaced, 2) << xml;
        hcgml::GMLDocumentBuilderImpl builder;
        hcgml::GMLDocument* parsed = builder.build(xml.data(), xml.size());
        ASSERT_NE(parsed, nullptr);
        HCCoordinateReferenceSystem back;
        ASSERT_EQ(back.initialize(*parsed->getObjectById(u"crs1"), nullptr), 0);
        Halcyra::testing::RecordingLogWriter log;
        OGRSpatialReference ours;
        EXPECT_EQ(HCCRSConfigurator(&log).crsToOGR(back, ours), 1);
        EXPECT_TRUE(Halcyra::testing::logged(log, std::string("the axes' unit ") + u.uom)) << u.uom;
    }
}

// A code found by name or by AUTHORITY, or read from a dictionary's srsID,
// names the CRS only where EPSG's CRS of that code is the same, units
// included: "WGS 84" in grads is no EPSG 4326, neither as a CRS nor as the
// base of a projected one.
TEST(CRSCodes, ACodeOnlyForItsOwnCRS)
{
    const std::string degrees = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                                "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]";
    const std::string grads = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                              "PRIMEM[\"Greenwich\",0],UNIT[\"grad\",0.015707963267949,AUTHORITY[\"EPSG\",\"9105\"]]";
    const auto projected = [](const std::string& base, const char* authority) {
        return "PROJCS[\"WGS 84 / UTM zone 33N\"," + base +
               "],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
               "PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_factor\",0.9996],"
               "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]" +
               authority + "]";
    };
    const struct {
        std::string text;
        const char* crsCode;  // the model's srsID; "" for none
        const char* baseCode; // its geographic base's, for a projected CRS
    } cases[] = {
        {degrees + "]", "4326", nullptr},
        {grads + "]", "", nullptr},
        {grads + ",AUTHORITY[\"EPSG\",\"4326\"]]", "", nullptr},
        {projected(degrees, ",AUTHORITY[\"EPSG\",\"32633\"]"), "32633", "4326"},
        {projected(grads, ""), "", ""},
        {projected(grads, ",AUTHORITY[\"EPSG\",\"32633\"]"), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t status = -1;
        std::unique_ptr<HCCoordinateReferenceSystem> model = modelOfWkt(c.text, &status);
        ASSERT_EQ(status, 0);
        const HCCRSIdentifier* id = model->getProjectedCRS() ? model->getProjectedCRS()->getSRSID()
                                                              : model->getGeographicCRS()->getSRSID();
        EXPECT_STREQ(id ? id->getCode() : "", c.crsCode);
        if (c.baseCode) {
            const HCCRSIdentifier* base = model->getProjectedCRS()->getBaseCRS()->getGeographicCRS()->getSRSID();
            EXPECT_STREQ(base ? base->getCode() : "", c.baseCode);
        }
    }

    // A dictionary whose srsID names 4326 for WGS 84 in grads: read without
    // it; in degrees, with it.
    for (const std::string& base : {grads, degrees}) {
        SCOPED_TRACE(base);
        const bool inGrads = base == grads;
        int32_t status = -1;
        std::unique_ptr<HCCoordinateReferenceSystem> model = modelOfWkt(base + "]", &status);
        ASSERT_EQ(status, 0);
        HCCRSConfigurator configurator(nullptr);
        std::unique_ptr<hcgml::GMLDocument> doc;
        ASSERT_EQ(configurator.crsToGMLDictionaryDoc(*model, doc, CRS_ID), 0);
        std::string xml = doc->serialize();
        const std::string name = "<gml:srsName>WGS 84</gml:srsName>";
        const size_t at = xml.find(name);
        ASSERT_NE(at, std::string::npos) << xml;
        if (xml.find("<gml:srsID>", at) == std::string::npos || xml.find("<gml:srsID>", at) > xml.find("<gml:usesEllipsoidalCS", at)) {
            xml.insert(at + name.size(),
                       "<gml:srsID><gml:name codeSpace=\"urn:ogc:def:crs:EPSG::\">4326</gml:name></gml:srsID>");
        }
        hcgml::GMLDocumentBuilderImpl builder;
        hcgml::GMLDocument* parsed = builder.build(xml.data(), xml.size());
        ASSERT_NE(parsed, nullptr);
        HCCoordinateReferenceSystem back;
        ASSERT_EQ(back.initialize(*parsed->getObjectById(u"crs1"), nullptr), 0);
        ASSERT_STREQ(back.getGeographicCRS()->getSRSID()->getCode(), "4326");
        OGRSpatialReference ours;
        ASSERT_EQ(configurator.crsToOGR(back, ours), 0);
        EXPECT_EQ(ours.GetAuthorityCode(nullptr) != nullptr, !inGrads) << wkt(ours);
        EXPECT_NEAR(ours.GetAngularUnits(), inGrads ? 0.015707963267949 : 0.0174532925199433, 1e-15) << wkt(ours);
    }
}

} // namespace
