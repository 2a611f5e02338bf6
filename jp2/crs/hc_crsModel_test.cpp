// Reading the CRS model from OGR's WKT tree and from GML.
#include "hc_crs.h"
#include "hc_crsConfigurator.h"
#include "hc_xmlPlatform.h"

#include "hc_crs_testing.h"

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>
#include <string>

using namespace Halcyra;
using Halcyra::testing::RecordingLogWriter;
using Halcyra::testing::logged;

namespace {

// Registered during static initialisation, so gtest sets up the CRS platform before any test here
// runs.
const ::testing::Environment* const kPlatform =
    ::testing::AddGlobalTestEnvironment(new Halcyra::testing::CRSPlatformEnvironment);

// A WKT node tree parsed as it stands (no PROJ rebuild).
std::unique_ptr<OGR_SRSNode> tree(const std::string& wkt)
{
    // Builds only the node tree with importFromWkt, so the model sees the WKT exactly as written;
    // a parse failure is reported, but the node is still returned.
    auto node = std::make_unique<OGR_SRSNode>();
    const char* cursor = wkt.c_str();
    EXPECT_EQ(node->importFromWkt(&cursor), OGRERR_NONE) << wkt;
    return node;
}

// WGS 84 datum and Greenwich meridian, shared by every GEOGCS the helpers build.
const char kSpheroid[] = "DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]]";
const char kGreenwich[] = "PRIMEM[\"Greenwich\",0]";

std::string geogcs(const std::string& axes, const char* unit = "UNIT[\"degree\",0.0174532925199433]",
                   const char* name = "WGS 84")
{
    // The unit becomes the fourth child and the axes text is appended after it, so an axes string
    // must begin with a comma; passing an AUTHORITY in the unit's place yields a GEOGCS with no
    // UNIT.
    return std::string("GEOGCS[\"") + name + "\"," + kSpheroid + "," + kGreenwich + "," + unit + axes + "]";
}

std::string show(const char* text)
{
    // Maps null to "(null)" so EXPECT_EQ can compare and print C strings that may be null.
    return text ? text : "(null)";
}

// GDAL 3 writes AXIS nodes in every GEOGCS; names starting with lat/lon are
// recognised, anything else takes the EPSG axis of its place. No entry is
// ever null.
TEST(CRSModelAxes, EllipsoidalAxesFromWKT)
{
    // Each case gives the AXIS text and the abbreviation and direction expected per axis; an axis
    // not named lat/lon, or a missing one, shows the defaults Lat/Lon and north/east.
    struct {
        std::string axes;
        const char* abbreviation[2];
        const char* direction[2];
    } cases[] = {
        {"", {"Lat", "Lon"}, {"north", "east"}},
        {",AXIS[\"Latitude\",NORTH],AXIS[\"Longitude\",EAST]", {"Latitude", "Longitude"}, {"NORTH", "EAST"}},
        {",AXIS[\"LAT\",NORTH],AXIS[\"long\",EAST]", {"LAT", "long"}, {"NORTH", "EAST"}},
        {",AXIS[\"Longitude\",EAST],AXIS[\"Latitude\",NORTH]", {"Longitude", "Latitude"}, {"EAST", "NORTH"}},
        {",AXIS[\"Geodetic X\",NORTH],AXIS[\"Geodetic Y\",EAST]", {"Lat", "Lon"}, {"north", "east"}},
        {",AXIS[\"Latitude\",NORTH]", {"Latitude", "Lon"}, {"NORTH", "east"}},
    };
    for (const auto& c : cases) {
        const auto node = tree(geogcs(c.axes));
        HCCoordinateReferenceSystem crs;
        ASSERT_EQ(crs.initialize(node.get(), nullptr), 0) << c.axes;
        const HCEllipsoidalCS* cs = crs.getGeographicCRS()->getEllipsoidalCS();
        ASSERT_EQ(cs->getNumAxes(), 2) << c.axes;
        // Index 2 is past the two axes and must come back null.
        EXPECT_EQ(cs->getAxis(2), nullptr);
        for (uint32_t i = 0; i < 2; ++i) {
            const HCCoordinateSystemAxis* axis = cs->getAxis(i);
            ASSERT_NE(axis, nullptr) << c.axes << " axis " << i;
            // Decides from the expected abbreviation which axis is latitude: an uppercase L
            // followed by a or A, so "Lat" and "LAT" count, while "Lon" and lowercase "long" do
            // not.
            const bool latitude = std::string(c.abbreviation[i]).rfind("L", 0) == 0 &&
                                  (c.abbreviation[i][1] == 'a' || c.abbreviation[i][1] == 'A');
            EXPECT_STREQ(axis->getAxisID()->getCode(), latitude ? "9901" : "9902") << c.axes;
            EXPECT_STREQ(axis->getName(), latitude ? "Geodetic latitude" : "Geodetic longitude") << c.axes;
            EXPECT_STREQ(axis->getAbbreviation(), c.abbreviation[i]) << c.axes;
            EXPECT_STREQ(axis->getDirection(), c.direction[i]) << c.axes;
            EXPECT_STREQ(axis->getUnit()->getCode(), "9102") << c.axes;
        }
    }
}

TEST(CRSModelAxes, UnitsOfTheCoordinateSystems)
{
    // A GEOGCS whose fourth child is no UNIT is in degrees.
    {
        // AUTHORITY stands where UNIT would, so the GEOGCS has no UNIT and the axes fall back to
        // 9102.
        const auto node = tree(geogcs("", "AUTHORITY[\"EPSG\",\"4326\"]"));
        HCCoordinateReferenceSystem crs;
        ASSERT_EQ(crs.initialize(node.get(), nullptr), 0);
        EXPECT_STREQ(crs.getGeographicCRS()->getEllipsoidalCS()->getAxis(1)->getUnit()->getCode(), "9102");
    }
    // A unit by its AUTHORITY either way round, else by name and factor.
    const struct {
        const char* unit;
        const char* code;
    } known[] = {
        {"UNIT[\"grad\",0.0157079632679489,AUTHORITY[\"EPSG\",\"9105\"]]", "9105"},
        {"UNIT[\"grad\",0.0157079632679489,AUTHORITY[\"9105\",\"EPSG\"]]", "9105"},
        {"UNIT[\"Grad\",0.0157079632679489]", "9105"},
        {"UNIT[\"milliarc-second\",4.84813681109536e-09]", "1031"},
        {"UNIT[\"Degree\",0.0174532925199433]", "9102"},
    };
    // Both orders of the AUTHORITY pair, and dictionary matches by name and factor in any case of
    // the name, must each give an EPSG code.
    for (const auto& k : known) {
        const auto node = tree(geogcs("", k.unit));
        HCCoordinateReferenceSystem crs;
        ASSERT_EQ(crs.initialize(node.get(), nullptr), 0) << k.unit;
        EXPECT_STREQ(crs.getGeographicCRS()->getEllipsoidalCS()->getAxis(0)->getUnit()->getCode(), k.code) << k.unit;
        EXPECT_STREQ(crs.getGeographicCRS()->getEllipsoidalCS()->getAxis(0)->getUnit()->getAuthority(), "EPSG");
    }
    // A unit nobody knows refuses the CRS, naming it: never degrees.
    RecordingLogWriter log;
    const auto node = tree(geogcs("", "UNIT[\"furlong per fortnight\",0.3]"));
    HCCoordinateReferenceSystem crs;
    // An unknown angular unit makes the whole CRS fail with 1 instead of defaulting to degrees.
    EXPECT_EQ(crs.initialize(node.get(), &log), 1);
    EXPECT_TRUE(log.has(3, "HCCRSIdentifier::initFromUNITSNode - unable to get units EPSG code for furlong per fortnight"));
}

std::string projcs(const std::string& body, const char* unit = "UNIT[\"metre\",1]")
{
    // A Transverse Mercator PROJCS with five PARAMETERs; the unit and body are appended after
    // them, so the body can add AXIS or extra PARAMETER nodes.
    return "PROJCS[\"test\"," + geogcs("") +
           ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
           "PARAMETER[\"central_meridian\",9],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
           "PARAMETER[\"false_northing\",0]," +
           unit + body + "]";
}

TEST(CRSModelAxes, CartesianAxesFromWKT)
{
    // Each case lists the expected name, axis code, abbreviation and direction per axis; an axis
    // named Up keeps its own name and gets no code.
    struct {
        std::string axes;
        const char* name[2];
        const char* code[2];
        const char* abbreviation[2];
        const char* direction[2];
    } cases[] = {
        {"", {"Easting", "Northing"}, {"9906", "9907"}, {"E", "N"}, {"east", "north"}},
        {",AXIS[\"X\",EAST],AXIS[\"Y\",NORTH]", {"Easting", "Northing"}, {"9906", "9907"}, {"X", "Y"}, {"EAST", "NORTH"}},
        {",AXIS[\"Easting\",NORTH],AXIS[\"Northing\",NORTH]", {"Easting", "Northing"}, {"9906", "9907"},
         {"Easting", "Northing"}, {"NORTH", "NORTH"}},
        {",AXIS[\"Up\",UP],AXIS[\"Northing\",NORTH]", {"Up", "Northing"}, {nullptr, "9907"}, {"Up", "Northing"},
         {"UP", "NORTH"}},
        {",AXIS[\"Easting\",EAST]", {"Easting", "Northing"}, {"9906", "9907"}, {"Easting", "N"}, {"EAST", "north"}},
    };
    for (const auto& c : cases) {
        // Every case uses US survey foot, so each axis unit must read 9003.
        const auto node = tree(projcs(c.axes, "UNIT[\"US survey foot\",0.304800609601219]"));
        HCCoordinateReferenceSystem crs;
        ASSERT_EQ(crs.initialize(node.get(), nullptr), 0) << c.axes;
        const HCCartesianCS* cs = crs.getProjectedCRS()->getCartesianCS();
        for (uint32_t i = 0; i < 2; ++i) {
            const HCCoordinateSystemAxis* axis = cs->getAxis(i);
            ASSERT_NE(axis, nullptr) << c.axes;
            EXPECT_STREQ(axis->getName(), c.name[i]) << c.axes;
            // Compared through show because the Up axis has a null code.
            EXPECT_EQ(show(axis->getAxisID()->getCode()), show(c.code[i])) << c.axes;
            EXPECT_STREQ(axis->getAbbreviation(), c.abbreviation[i]) << c.axes;
            EXPECT_STREQ(axis->getDirection(), c.direction[i]) << c.axes;
            EXPECT_STREQ(axis->getUnit()->getCode(), "9003") << c.axes; // US survey foot
        }
    }
    // A linear unit neither dictionary nor AUTHORITY knows fails the CRS.
    RecordingLogWriter log;
    // An unknown linear unit fails the whole CRS with 1 and a line naming it.
    const auto node = tree(projcs("", "UNIT[\"cubit\",0.45]"));
    HCCoordinateReferenceSystem crs;
    EXPECT_EQ(crs.initialize(node.get(), &log), 1);
    EXPECT_TRUE(log.has(3, "HCCRSIdentifier::initFromUNITSNode - unable to get units EPSG code for cubit"));
}

// Polar stereographic with a latitude of origin other than a pole is
// variant B, with the standard parallel and the longitude of origin.
TEST(CRSModelConversion, PolarStereographicVariants)
{
    // Latitudes -71 and 70 expect variant B (9829), with the latitude and longitude under 8832 and
    // 8833; the poles expect variant A (9810), with 8801 and 8802.
    struct {
        const char* latitude;
        const char* method;
        const char* latitudeCode;
        const char* longitudeCode;
    } cases[] = {
        {"-71", "9829", "8832", "8833"},
        {"70", "9829", "8832", "8833"},
        {"90", "9810", "8801", "8802"},
        {"-90", "9810", "8801", "8802"},
    };
    for (const auto& c : cases) {
        const std::string wkt = "PROJCS[\"ps\"," + geogcs("") + ",PROJECTION[\"Polar_Stereographic\"],"
                                "PARAMETER[\"latitude_of_origin\"," + c.latitude + "],PARAMETER[\"central_meridian\",-45],"
                                "PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",0],"
                                "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
        const auto node = tree(wkt);
        HCCoordinateReferenceSystem crs;
        ASSERT_EQ(crs.initialize(node.get(), nullptr), 0) << c.latitude;
        const HCCRSConversion* conversion = crs.getProjectedCRS()->getConversion();
        EXPECT_STREQ(conversion->getMethodID()->getCode(), c.method) << c.latitude;
        EXPECT_STREQ(getParamValueText(conversion->getParameters(), c.latitudeCode), c.latitude) << c.latitude;
        // The central_meridian of -45 must land on the longitude code of whichever variant was
        // chosen.
        EXPECT_STREQ(getParamValueText(conversion->getParameters(), c.longitudeCode), "-45") << c.latitude;
    }
}

TEST(CRSModelConversion, WKTShapes)
{
    {
        // PROJECTION after its UNIT: read from the real node, with a level-4 line.
        const std::string wkt = "PROJCS[\"m\"," + geogcs("") +
                                ",UNIT[\"metre\",1],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"scale_factor\",1]]";
        RecordingLogWriter log;
        const auto node = tree(wkt);
        HCCoordinateReferenceSystem crs;
        // UNIT comes before PROJECTION here, yet the CRS still reads with status 0, logs a level-4
        // line and resolves method 9807.
        EXPECT_EQ(crs.initialize(node.get(), &log), 0);
        EXPECT_TRUE(log.has(4, "HCProjectedCRS::initialize - PROJECTION node is misplaced in WKT"));
        EXPECT_STREQ(crs.getProjectedCRS()->getConversion()->getMethodID()->getCode(), "9807");
    }
    {
        // Two children only.
        RecordingLogWriter log;
        // A PROJCS with only a name and a GEOGCS has no PROJECTION, so the projected CRS reports a
        // null projectionNode and returns 1.
        const auto node = tree("PROJCS[\"m\"," + geogcs("") + "]");
        HCCoordinateReferenceSystem crs;
        EXPECT_EQ(crs.initialize(node.get(), &log), 1);
        EXPECT_TRUE(logged(log, "null pointer projectionNode in file hc_projectedCRS"));
    }
    {
        // A PARAMETER with one child is skipped; the others are read.
        RecordingLogWriter log;
        // The one-child PARAMETER follows the UNIT and is logged and skipped, so the five
        // PARAMETERs from projcs remain.
        const auto node = tree(projcs(",PARAMETER[\"odd\"]"));
        HCCoordinateReferenceSystem crs;
        ASSERT_EQ(crs.initialize(node.get(), &log), 0);
        EXPECT_TRUE(log.has(3, "HCCRSConversion: malformed PARAM ((paramNode->GetChildCount()==2))"));
        EXPECT_EQ(crs.getProjectedCRS()->getConversion()->getParameters().size(), 5u);
    }
    {
        // GEOCCS and COMPD_CS roots: 1 and no line.
        for (const char* wkt : {"GEOCCS[\"g\",DATUM[\"d\",SPHEROID[\"s\",6378137,298.257223563]],PRIMEM[\"G\",0]]",
                                "COMPD_CS[\"c\",VERT_CS[\"v\",VERT_DATUM[\"d\",2005]]]"}) {
            RecordingLogWriter log;
            const auto node = tree(wkt);
            HCCoordinateReferenceSystem crs;
            // Both roots are refused with 1, and nothing is logged.
            EXPECT_EQ(crs.initialize(node.get(), &log), 1) << wkt;
            EXPECT_TRUE(log.lines().empty()) << wkt;
        }
    }
    {
        // A GEOGCS with an EXTENSION cannot be held by the model.
        const auto node = tree(geogcs(",EXTENSION[\"PROJ4\",\"+proj=longlat +a=1\"]"));
        // A GEOGCS carrying an EXTENSION makes initialize return 1.
        HCCoordinateReferenceSystem crs;
        EXPECT_EQ(crs.initialize(node.get(), nullptr), 1);
    }
}

// Identifiers from the dictionaries when WKT carries no AUTHORITY.
TEST(CRSModelIdentifiers, FromDictionaries)
{
    {
        // With no AUTHORITY nodes, every identifier must come from dictionary lookups of the WGS
        // 84 names, including 9001 and 9201 as the units of the semi-major axis and inverse
        // flattening.
        const auto node = tree(geogcs(""));
        HCCoordinateReferenceSystem crs;
        ASSERT_EQ(crs.initialize(node.get(), nullptr), 0);
        const HCGeographicCRS* geo = crs.getGeographicCRS();
        EXPECT_STREQ(geo->getSRSID()->getCode(), "4326");
        EXPECT_STREQ(geo->getGeodeticDatum()->getDatumID()->getCode(), "6326");
        EXPECT_STREQ(geo->getGeodeticDatum()->getEllipsoid()->getEllipsoidID()->getCode(), "7030");
        EXPECT_STREQ(geo->getGeodeticDatum()->getPrimeMeridian()->getMeridianID()->getCode(), "8901");
        EXPECT_STREQ(geo->getGeodeticDatum()->getEllipsoid()->getSemiMajorAxis()->getUnit()->getCode(), "9001");
        EXPECT_STREQ(geo->getGeodeticDatum()->getEllipsoid()->getInverseFlattening()->getUnit()->getCode(), "9201");
    }
    {
        RecordingLogWriter log;
        // Names no dictionary knows leave the srsID null, but the CRS still initializes with 0 and
        // logs one level-4 line for each identifier it could not find.
        const auto node = tree("GEOGCS[\"nowhere\",DATUM[\"nodatum\",SPHEROID[\"noellipsoid\",6000000,300]],"
                               "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]");
        HCCoordinateReferenceSystem crs;
        ASSERT_EQ(crs.initialize(node.get(), &log), 0);
        EXPECT_EQ(crs.getGeographicCRS()->getSRSID(), nullptr);
        EXPECT_TRUE(log.has(4, "unable to discern srsID from OGR nowhere"));
        EXPECT_TRUE(log.has(4, "unable to discern datum id for nodatum"));
        EXPECT_TRUE(log.has(4, "unable to discern ellipsoid id for noellipsoid"));
    }
}

std::unique_ptr<HCCoordinateReferenceSystem> fromGML(const std::string& body, int32_t* status,
                                                     RecordingLogWriter* log)
{
    // Wraps the body in a gml:Dictionary, so the object under test is the first value of the
    // root's first property.
    const std::string xml = "<gml:Dictionary xmlns:gml=\"http://www.opengis.net/gml\" "
                            "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><gml:dictionaryEntry>" +
                            body + "</gml:dictionaryEntry></gml:Dictionary>";
    hcgml::GMLDocumentBuilderImpl builder;
    hcgml::GMLDocument* doc = builder.build(xml.data(), xml.size());
    EXPECT_NE(doc, nullptr);
    auto crs = std::make_unique<HCCoordinateReferenceSystem>();
    const auto& entry = *doc->getRootObject()->getProperties().at(0);
    *status = crs->initialize(static_cast<const hcgml::GMLObjectNode&>(*entry.getValues().at(0)), log);
    // The CRS is returned even when initialize failed, so callers can inspect what was built; the
    // status goes out through the pointer.
    return crs;
}

TEST(CRSModelGML, RefusedShapes)
{
    // Each refused shape expects status 1 and a line naming the reason: an unsupported CRS type, a
    // ProjectedCRS without baseCRS, or a GeographicCRS without a name.
    struct {
        const char* body;
        int32_t status;
        const char* line;
    } cases[] = {
        {"<gml:VerticalCRS><gml:srsName>v</gml:srsName></gml:VerticalCRS>", 1, "unsupported crs node: VerticalCRS"},
        {"<gml:ProjectedCRS><gml:srsName>p</gml:srsName></gml:ProjectedCRS>", 1,
         "missing or malformed property baseCRS"},
        {"<gml:GeographicCRS><gml:usesEllipsoidalCS/></gml:GeographicCRS>", 1, "null pointer name in file hc_abstractCRS"},
    };
    for (const auto& c : cases) {
        RecordingLogWriter log;
        int32_t status = -1;
        fromGML(c.body, &status, &log);
        EXPECT_EQ(status, c.status) << c.body;
        EXPECT_TRUE(logged(log, c.line)) << c.body;
    }
}

TEST(CRSModelGML, IdentifiersAndMeasures)
{
    struct {
        const char* codeSpace;
        int32_t status;
        const char* authority;
    } ids[] = {
        {"urn:ogc:def:ellipsoid:EPSG::", 0, "EPSG"},
        {"urn:ogc:def:crs:EPSG:6.3:", 0, "EPSG"},
        {"EPSG", 1, nullptr},
    };
    for (const auto& c : ids) {
        // A gml:name element with text 7030 and the case's codeSpace.
        auto node = hcgml::GMLObjectNode::create(u"gml:name", hcgml::kGMLNamespace);
        node->setAttribute(u"codeSpace", hcgml::fromUTF8(c.codeSpace));
        node->setText(u"7030");
        RecordingLogWriter log;
        HCCRSIdentifier id;
        EXPECT_EQ(id.initialize(*node, &log), c.status) << c.codeSpace;
        EXPECT_EQ(show(id.getAuthority()), show(c.authority)) << c.codeSpace;
        // The code is kept even when the authority cannot be found.
        EXPECT_STREQ(id.getCode(), "7030");
        if (c.status != 0) {
            EXPECT_TRUE(log.has(3, std::string("HCCRSIdentifier::initialize - unable to discern authority from "
                                               "codespace ") + c.codeSpace));
        }
    }
    HCCRSIdentifier id;
    EXPECT_EQ(id.initialize("urn:ogc:def:uom:EPSG::9001"), 0);
    EXPECT_STREQ(id.getCode(), "9001");
    // Text that is not an OGC URN fails with 1.
    EXPECT_EQ(id.initialize("EPSG:9001"), 1);

    HCCRSMeasure measure;
    // HC_OGC_URN_UOM_UNITY must resolve to code 9201.
    EXPECT_EQ(measure.initialize("298.257223563", HC_OGC_URN_UOM_UNITY), 0);
    EXPECT_DOUBLE_EQ(measure.getValue(), 298.257223563);
    EXPECT_STREQ(measure.getUnit()->getCode(), "9201");
    // A unit text that is not a URN fails with 1, although the value is stored.
    EXPECT_EQ(measure.initialize("1", "not a urn"), 1);
}

TEST(CRSModelGML, EllipsoidSecondParameters)
{
    // An ellipsoid with three secondDefiningParameter properties: inverse flattening, semi-minor
    // axis, and an empty SecondDefiningParameter.
    const std::string both =
        "<gml:Ellipsoid xmlns:gml=\"http://www.opengis.net/gml\"><gml:ellipsoidName>e</gml:ellipsoidName>"
        "<gml:semiMajorAxis uom=\"urn:ogc:def:uom:EPSG::9001\">6378137</gml:semiMajorAxis>"
        "<gml:secondDefiningParameter><gml:inverseFlattening uom=\"urn:ogc:def:uom:EPSG::9201\">298.25"
        "</gml:inverseFlattening></gml:secondDefiningParameter>"
        "<gml:secondDefiningParameter><gml:semiMinorAxis uom=\"urn:ogc:def:uom:EPSG::9001\">6356752.3"
        "</gml:semiMinorAxis></gml:secondDefiningParameter>"
        "<gml:secondDefiningParameter><gml:SecondDefiningParameter/></gml:secondDefiningParameter></gml:Ellipsoid>";
    hcgml::GMLDocumentBuilderImpl builder;
    hcgml::GMLDocument* doc = builder.build(both.data(), both.size());
    ASSERT_NE(doc, nullptr);
    HCEllipsoid ellipsoid;
    // The empty third property does not fail initialization, and both defined parameters are kept.
    ASSERT_EQ(ellipsoid.initialize(*doc->getRootObject(), nullptr), 0);
    ASSERT_NE(ellipsoid.getInverseFlattening(), nullptr);
    ASSERT_NE(ellipsoid.getSemiMinorAxis(), nullptr);
    EXPECT_STREQ(ellipsoid.getSemiMinorAxis()->getValueText(), "6356752.3");
}

} // namespace

namespace {

// Damaged GML: an axis without axisID fails its coordinate system; a
// property that only refers with xlink:href counts as missing; neither
// crashes nor leaves a half CRS reported as good.
TEST(CRSModelGML, DamagedInput)
{
    const char* geographicHead = "<gml:GeographicCRS><gml:srsName>g</gml:srsName>";
    // A complete geodetic datum shared by every case except the last, which uses one without a
    // meridian or an ellipsoid.
    const std::string datum =
        "<gml:usesGeodeticDatum><gml:GeodeticDatum><gml:datumName>d</gml:datumName><gml:usesPrimeMeridian>"
        "<gml:PrimeMeridian><gml:meridianName>Greenwich</gml:meridianName><gml:greenwichLongitude>"
        "<gml:angle uom=\"urn:ogc:def:uom:EPSG::9102\">0</gml:angle></gml:greenwichLongitude></gml:PrimeMeridian>"
        "</gml:usesPrimeMeridian><gml:usesEllipsoid><gml:Ellipsoid><gml:ellipsoidName>e</gml:ellipsoidName>"
        "<gml:semiMajorAxis uom=\"urn:ogc:def:uom:EPSG::9001\">6378137</gml:semiMajorAxis>"
        "<gml:secondDefiningParameter><gml:inverseFlattening uom=\"urn:ogc:def:uom:EPSG::9201\">298.257223563</gml:inverseFlattening>"
        "</gml:secondDefiningParameter></gml:Ellipsoid></gml:usesEllipsoid></gml:GeodeticDatum>"
        "</gml:usesGeodeticDatum>";
    // An axis with an axisID; noAxisID below is the same kind of axis without one.
    const std::string goodAxis =
        "<gml:usesAxis><gml:CoordinateSystemAxis gml:uom=\"urn:ogc:def:uom:EPSG::9102\"><gml:name>Lat</gml:name>"
        "<gml:axisID><gml:name codeSpace=\"urn:ogc:def:axis:EPSG::\">9901</gml:name></gml:axisID>"
        "<gml:axisAbbrev>Lat</gml:axisAbbrev><gml:axisDirection>north</gml:axisDirection>"
        "</gml:CoordinateSystemAxis></gml:usesAxis>";
    const std::string noAxisID =
        "<gml:usesAxis><gml:CoordinateSystemAxis><gml:name>Lon</gml:name><gml:axisAbbrev>Lon</gml:axisAbbrev>"
        "<gml:axisDirection>east</gml:axisDirection></gml:CoordinateSystemAxis></gml:usesAxis>";
    const std::string cs = "<gml:usesEllipsoidalCS><gml:EllipsoidalCS><gml:csName>e</gml:csName>";
    // The cases are a complete CRS (0), a second axis without an axisID, an empty usesAxis, a
    // coordinate system given only by xlink:href, and a datum without a meridian or an ellipsoid;
    // all but the first expect 1.
    struct {
        std::string body;
        int32_t status;
    } cases[] = {
        {std::string(geographicHead) + cs + goodAxis + "</gml:EllipsoidalCS></gml:usesEllipsoidalCS>" + datum +
             "</gml:GeographicCRS>",
         0},
        {std::string(geographicHead) + cs + goodAxis + noAxisID + "</gml:EllipsoidalCS></gml:usesEllipsoidalCS>" +
             datum + "</gml:GeographicCRS>",
         1},
        {std::string(geographicHead) + cs + "<gml:usesAxis/></gml:EllipsoidalCS></gml:usesEllipsoidalCS>" + datum +
             "</gml:GeographicCRS>",
         1},
        {std::string(geographicHead) + "<gml:usesEllipsoidalCS xlink:href=\"#cs\"/>" + datum + "</gml:GeographicCRS>",
         1},
        {std::string(geographicHead) + cs + goodAxis + "</gml:EllipsoidalCS></gml:usesEllipsoidalCS>" +
             "<gml:usesGeodeticDatum><gml:GeodeticDatum><gml:datumName>d</gml:datumName></gml:GeodeticDatum>"
             "</gml:usesGeodeticDatum></gml:GeographicCRS>",
         1},
    };
    for (const auto& c : cases) {
        int32_t status = -1;
        auto crs = fromGML(c.body, &status, nullptr);
        EXPECT_EQ(status, c.status) << c.body;
        // A failing GeographicCRS may still exist, but it must hold no datum.
        if (c.status != 0 && crs->getGeographicCRS()) {
            // A datum that fails leaves neither datum nor coordinate system.
            const HCGeographicCRS* geo = crs->getGeographicCRS();
            EXPECT_EQ(geo->getGeodeticDatum() == nullptr, true) << c.body;
        }
    }
}

// Several threads read and convert CRSs at once.
TEST(CRSModelThreads, ConcurrentReadingAndConversion)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Six threads run five rounds each, and (t + round) % 6 rotates the EPSG codes so that threads
    // work on different CRSs at the same moment.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&failures, t] {
            const int codes[] = {4326, 32610, 27700, 2154, 3031, 27572};
            for (int round = 0; round < 5; ++round) {
                OGRSpatialReference srs;
                // Traditional GIS order keeps longitude first on both sides of the round trip.
                srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
                if (srs.importFromEPSG(codes[(t + round) % 6]) != OGRERR_NONE) {
                    ++failures;
                    continue;
                }
                HCCoordinateReferenceSystem crs;
                OGRSpatialReference out;
                HCCRSConfigurator configurator(nullptr);
                // Compares while ignoring geographic axis order and the data-axis mapping, so only
                // a difference in the CRS itself counts.
                const char* const options[] = {"CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS",
                                               "IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", nullptr};
                // Builds the model from the OGR root, converts it back to OGR through the
                // configurator, then compares the result with the source; the first failing step
                // counts once for the round.
                if (crs.initialize(srs.GetRoot(), nullptr) != 0 || configurator.crsToOGR(crs, out) != 0 ||
                    !out.IsSame(&srs, options)) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

} // namespace

namespace {

// Where a conversion's method comes from, in GML and in WKT.
TEST(CRSModelConversion, MethodDiscovery)
{
    // GML cases: methodID wins over usesMethod, a URN with an empty code takes the element text, a
    // non-URN href gives 1, a known name is looked up, and an unknown name gives 1.
    struct {
        const char* inner;
        int32_t status;
        const char* code;
    } gml[] = {
        {"<gml:methodID><gml:name codeSpace=\"urn:ogc:def:method:EPSG::\">9801</gml:name></gml:methodID>"
         "<gml:usesMethod xlink:href=\"urn:ogc:def:method:EPSG::9807\"/>",
         0, "9801"},
        {"<gml:usesMethod xlink:href=\"urn:ogc:def:method:EPSG::\">9807</gml:usesMethod>", 0, "9807"},
        {"<gml:usesMethod xlink:href=\"http://example.com/9807\"/>", 1, nullptr},
        {"<gml:coordinateOperationName>Transverse Mercator</gml:coordinateOperationName>", 0, "9807"},
        {"<gml:coordinateOperationName>Mystery</gml:coordinateOperationName>", 1, nullptr},
    };
    for (const auto& c : gml) {
        const std::string xml = std::string("<gml:Conversion xmlns:gml=\"http://www.opengis.net/gml\" "
                                            "xmlns:xlink=\"http://www.w3.org/1999/xlink\">") +
                                c.inner + "</gml:Conversion>";
        hcgml::GMLDocumentBuilderImpl builder;
        hcgml::GMLDocument* doc = builder.build(xml.data(), xml.size());
        ASSERT_NE(doc, nullptr);
        HCCRSConversion conversion;
        EXPECT_EQ(conversion.initialize(*doc->getRootObject(), nullptr), c.status) << c.inner;
        EXPECT_EQ(show(conversion.getMethodID() ? conversion.getMethodID()->getCode() : nullptr), show(c.code))
            << c.inner;
    }
    // A WKT PROJECTION with its own AUTHORITY needs no dictionary.
    const auto node = tree("PROJCS[\"p\"," + geogcs("") +
                           ",PROJECTION[\"Whatever\",AUTHORITY[\"EPSG\",\"9807\"]],PARAMETER[\"scale_factor\",1],"
                           "UNIT[\"metre\",1]]");
    HCCoordinateReferenceSystem crs;
    ASSERT_EQ(crs.initialize(node.get(), nullptr), 0);
    // The PROJECTION's AUTHORITY gives 9807 even though "Whatever" is in no dictionary.
    EXPECT_STREQ(crs.getProjectedCRS()->getConversion()->getMethodID()->getCode(), "9807");
    // The metre unit resolves to 9001.
    EXPECT_STREQ(crs.getProjectedCRS()->getCartesianCS()->getAxis(0)->getUnit()->getCode(), "9001");

    // A PRIMEM where a DATUM belongs.
    RecordingLogWriter log;
    // A PRIMEM passed as both datum nodes makes the datum refuse with 1 and log an invalid node.
    const auto pm = tree("PRIMEM[\"Greenwich\",0]");
    HCGeodeticDatum datum;
    EXPECT_EQ(datum.initialize(pm.get(), pm.get(), &log), 1);
    EXPECT_TRUE(logged(log, "HCGeodeticDatum: invalid node"));
}

} // namespace
