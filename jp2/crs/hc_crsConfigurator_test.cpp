// The configurator: projection methods and units reaching OGR, the GML it
// writes, and the lines it logs.
#include "hc_crsConfigurator.h"
#include "hc_xmlPlatform.h"

#include "hc_crs_testing.h"
#include "hcos_testing.h"

#include <cpl_conv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <memory>
#include <regex>
#include <set>
#include <string>

using namespace Halcyra;
using Halcyra::testing::RecordingLogWriter;

#if defined(__SANITIZE_ADDRESS__)
// newlocale keeps the LOCPATH search list that commaLocale makes it build.
extern "C" const char* __lsan_default_suppressions()
{
    // The returned text is a LeakSanitizer suppression list with one pattern per line. The leak:
    // prefix drops any leaked block whose allocation stack contains that function, and the block
    // is compiled only when AddressSanitizer is on.
    return "leak:__argz_add_sep\n";
}
#endif

namespace {

// Registering at static initialisation, before main runs, makes gtest set up the CRS platform for
// every test in this binary. gtest takes ownership of the environment, and the pointer itself is
// never read.
const ::testing::Environment* const kPlatform =
    ::testing::AddGlobalTestEnvironment(new Halcyra::testing::CRSPlatformEnvironment);

// Namespace declarations for the gml and xlink prefixes. Only the outermost element of each test
// document carries them, so nested copies pass declare=false.
const char kNS[] = "xmlns:gml=\"http://www.opengis.net/gml\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";

// Builds one gml:usesAxis. name doubles as the abbreviation, code goes into the axis codeSpace
// URN, and uom is an EPSG unit code turned into the gml:uom URN, so "9001" gives
// urn:ogc:def:uom:EPSG::9001. This axis unit is what LinearUnitsAreKnownOrRefused varies.
std::string axis(const char* name, const char* code, const char* direction, const char* uom)
{
    return std::string("<gml:usesAxis><gml:CoordinateSystemAxis gml:uom=\"urn:ogc:def:uom:EPSG::") + uom +
           "\"><gml:name>" + name + "</gml:name><gml:axisID><gml:name codeSpace=\"urn:ogc:def:axis:EPSG::\">" +
           code + "</gml:name></gml:axisID><gml:axisAbbrev>" + name + "</gml:axisAbbrev><gml:axisDirection>" +
           direction + "</gml:axisDirection></gml:CoordinateSystemAxis></gml:usesAxis>";
}

// The ellipsoid every default CRS uses; its inverse flattening is the figure
// IndependentOfTheLocale reads back.
const char kWGS84Ellipsoid[] =
    "<gml:Ellipsoid><gml:ellipsoidName>WGS 84</gml:ellipsoidName>"
    "<gml:semiMajorAxis uom=\"urn:ogc:def:uom:EPSG::9001\">6378137</gml:semiMajorAxis>"
    "<gml:secondDefiningParameter><gml:inverseFlattening uom=\"urn:ogc:def:uom:EPSG::9201\">298.257223563"
    "</gml:inverseFlattening></gml:secondDefiningParameter></gml:Ellipsoid>";
// Written with no identifier, yet GeographicLines finds authority code 8901 on the OGR prime
// meridian.
const char kGreenwich[] = "<gml:PrimeMeridian><gml:meridianName>Greenwich</gml:meridianName><gml:greenwichLongitude>"
                          "<gml:angle uom=\"urn:ogc:def:uom:EPSG::9102\">0</gml:angle></gml:greenwichLongitude>"
                          "</gml:PrimeMeridian>";

// The parameters let a test swap the ellipsoid, the prime meridian, or the angular unit of both
// axes. declare is false when the result is nested as a projected CRS's gml:baseCRS, which relies
// on the outer element's namespace declarations.
std::string geographicGML(const std::string& ellipsoid = kWGS84Ellipsoid, const std::string& pm = kGreenwich,
                          const char* angularUom = "9102", bool declare = true)
{
    return std::string("<gml:GeographicCRS ") + (declare ? kNS : "") +
           "><gml:srsName>test geographic</gml:srsName>"
           "<gml:usesEllipsoidalCS><gml:EllipsoidalCS><gml:csName>ellipsoidal</gml:csName>" +
           axis("Lat", "9901", "north", angularUom) + axis("Lon", "9902", "east", angularUom) +
           "</gml:EllipsoidalCS></gml:usesEllipsoidalCS><gml:usesGeodeticDatum><gml:GeodeticDatum>"
           "<gml:datumName>test datum</gml:datumName><gml:usesPrimeMeridian>" +
           pm + "</gml:usesPrimeMeridian><gml:usesEllipsoid>" + ellipsoid +
           "</gml:usesEllipsoid></gml:GeodeticDatum></gml:usesGeodeticDatum></gml:GeographicCRS>";
}

// A parameter value; an empty uom is written as uom="".
std::string param(int code, const char* value, const char* uom = "")
{
    // The parameter code becomes the xlink:href that identifies it, so param(8802, "9") refers to
    // EPSG parameter 8802 with value 9. With no uom, the value reaches OGR as stored, as the feet
    // case shows for its false northing.
    return std::string("<gml:usesValue><gml:value uom=\"") + uom + "\">" + value +
           "</gml:value><gml:valueOfParameter xlink:href=\"urn:ogc:def:parameter:EPSG::" + std::to_string(code) +
           "\"/></gml:usesValue>";
}

// method and methodAuthority form the usesMethod URN, so "ESRI" with "9807" gives
// urn:ogc:def:method:ESRI::9807. linearUom sets the unit of both Cartesian axes, and that is the
// linear unit OGR receives for the projected CRS.
std::string projectedGML(const char* method, const std::string& params, const char* linearUom = "9001",
                         const char* methodAuthority = "EPSG")
{
    return std::string("<gml:ProjectedCRS ") + kNS +
           "><gml:srsName>test projected</gml:srsName><gml:baseCRS>" +
           geographicGML(kWGS84Ellipsoid, kGreenwich, "9102", false) +
           "</gml:baseCRS><gml:definedByConversion><gml:Conversion><gml:coordinateOperationName>test"
           "</gml:coordinateOperationName><gml:usesMethod xlink:href=\"urn:ogc:def:method:" +
           methodAuthority + "::" + method + "\"/>" + params +
           "</gml:Conversion></gml:definedByConversion><gml:usesCartesianCS><gml:CartesianCS>"
           "<gml:csName>Cartesian</gml:csName>" +
           axis("Easting", "9906", "east", linearUom) + axis("Northing", "9907", "north", linearUom) +
           "</gml:CartesianCS></gml:usesCartesianCS></gml:ProjectedCRS>";
}

// A complete transverse Mercator conversion: the given parameters, then
// those of 8801, 8802, 8805, 8806 and 8807 not given.
std::string tmParams(const std::string& given)
{
    // given stays first, so a caller's value for a code is kept and the default for that code is
    // not added.
    std::string out = given;
    const std::pair<int, const char*> defaults[] = {{8801, "0"}, {8802, "9"}, {8805, "1"}, {8806, "500000"}, {8807, "0"}};
    for (const auto& d : defaults) {
        // The search includes the closing quote of the href so that only that exact code matches.
        // For given = param(8802, "3"), the text EPSG::8802" is found and the default 9 is
        // skipped, while 8801, 8805, 8806 and 8807 are appended.
        if (given.find("EPSG::" + std::to_string(d.first) + "\"") == std::string::npos) {
            out += param(d.first, d.second);
        }
    }
    return out;
}

// A status of -1 marks a step that did not run. ogrStatus stays -1 when the model refuses the GML,
// and both statuses stay -1 when the document fails to parse.
struct Converted {
    int32_t modelStatus = -1;
    int32_t ogrStatus = -1;
    OGRSpatialReference srs;
};

// Reads the GML into the model and hands it to OGR.
void convert(const std::string& xml, Converted& out, HCIOLogWriterInf* log = nullptr)
{
    hcgml::GMLDocumentBuilderImpl builder;
    hcgml::GMLDocument* doc = builder.build(xml.data(), xml.size());
    // ASSERT_NE in a void helper returns from convert only. The failure is still recorded, and the
    // caller sees both statuses at -1.
    ASSERT_NE(doc, nullptr);
    HCCoordinateReferenceSystem crs;
    // A nonzero model status skips the OGR step. This is how SemiMajorAxisAloneIsNoSphere sees
    // modelStatus 1 with no OGR result at all.
    out.modelStatus = crs.initialize(*doc->getRootObject(), log);
    if (out.modelStatus == 0) {
        // A fresh configurator is made for each conversion and shares the log writer, so lines
        // from the model and from the OGR step land in one recorder.
        HCCRSConfigurator configurator(log);
        out.ogrStatus = configurator.crsToOGR(crs, out.srs);
    }
}

// Each method reaches the OGR setter that PROJ knows it by, with the
// parameters where that setter puts them.
TEST(CRSConfiguratorProjection, MethodsReachTheirOGRSetters)
{
    // Each case holds the EPSG method code, its parameters, the PROJECTION name OGR should report,
    // and only the parameters worth checking. The other parameters of a case are there only to
    // make the conversion complete.
    struct {
        const char* method;
        std::string params;
        const char* projection;
        std::vector<std::pair<const char*, double>> expected;
    } cases[] = {
        // Mercator (2SP): the standard parallel, never a scale factor of 0.
        {"9805", param(8823, "42") + param(8802, "51") + param(8806, "1000") + param(8807, "2000"), SRS_PT_MERCATOR_2SP,
         {{SRS_PP_STANDARD_PARALLEL_1, 42}, {SRS_PP_CENTRAL_MERIDIAN, 51}, {SRS_PP_FALSE_EASTING, 1000},
          {SRS_PP_FALSE_NORTHING, 2000}}},
        {"9807", param(8801, "0") + param(8802, "9") + param(8805, "0.9996") + param(8806, "500000") + param(8807, "0"),
         SRS_PT_TRANSVERSE_MERCATOR, {{SRS_PP_SCALE_FACTOR, 0.9996}, {SRS_PP_CENTRAL_MERIDIAN, 9}}},
        // Mercator (1SP) as GDAL writes it: no latitude of origin.
        {"9804", param(8802, "100") + param(8805, "1") + param(8806, "0") + param(8807, "0"), SRS_PT_MERCATOR_1SP,
         {{SRS_PP_CENTRAL_MERIDIAN, 100}, {SRS_PP_SCALE_FACTOR, 1.0}}},
        // Hotine with the false origin at the projection centre.
        {"9815",
         param(8811, "46.95") + param(8812, "7.43") + param(8813, "90") + param(8814, "90") + param(8815, "1") +
             param(8816, "2600000") + param(8817, "1200000"),
         SRS_PT_HOTINE_OBLIQUE_MERCATOR_AZIMUTH_CENTER,
         {{SRS_PP_LATITUDE_OF_CENTER, 46.95}, {SRS_PP_FALSE_EASTING, 2600000}, {SRS_PP_FALSE_NORTHING, 1200000}}},
        // Krovak: false easting and northing from 8806/8807 without 8816/8817.
        {"9819",
         param(8811, "49.5") + param(8812, "24.8333333333333") + param(8813, "30.2881397527778") +
             param(8818, "78.5") + param(8819, "0.9999") + param(8806, "5000") + param(8807, "7000"),
         SRS_PT_KROVAK, {{SRS_PP_FALSE_EASTING, 5000}, {SRS_PP_FALSE_NORTHING, 7000}}},
        // Polar stereographic variant B: latitude of the standard parallel.
        {"9829", param(8832, "-71") + param(8833, "0") + param(8806, "0") + param(8807, "0"),
         SRS_PT_POLAR_STEREOGRAPHIC, {{SRS_PP_LATITUDE_OF_ORIGIN, -71}}},
        {"9810", param(8801, "90") + param(8802, "0") + param(8805, "0.994") + param(8806, "2000000") + param(8807, "0"),
         SRS_PT_POLAR_STEREOGRAPHIC, {{SRS_PP_LATITUDE_OF_ORIGIN, 90}, {SRS_PP_SCALE_FACTOR, 0.994}}},
    };
    for (const auto& c : cases) {
        Converted out;
        convert(projectedGML(c.method, c.params), out);
        ASSERT_EQ(out.modelStatus, 0) << c.method;
        ASSERT_EQ(out.ogrStatus, 0) << c.method;
        ASSERT_NE(out.srs.GetAttrValue("PROJECTION"), nullptr) << c.method;
        EXPECT_STREQ(out.srs.GetAttrValue("PROJECTION"), c.projection) << c.method;
        for (const auto& e : c.expected) {
            OGRErr err = OGRERR_NONE;
            // The default of -999 together with err makes a missing parameter fail twice: once as
            // a value far off and once as an error code other than OGRERR_NONE.
            EXPECT_NEAR(out.srs.GetProjParm(e.first, -999, &err), e.second, 1e-9) << c.method << " " << e.first;
            EXPECT_EQ(err, OGRERR_NONE) << c.method << " " << e.first;
        }
        // Validate confirms that OGR accepts the whole result, not only the parameters checked
        // above.
        EXPECT_EQ(out.srs.Validate(), OGRERR_NONE) << c.method;
        // Both units come from the GML: 9102 on the base CRS axes, and projectedGML's default
        // linearUom of 9001 on the Cartesian axes.
        EXPECT_STREQ(out.srs.GetAuthorityCode("PROJCS|GEOGCS|UNIT"), "9102") << c.method;
        EXPECT_STREQ(out.srs.GetAuthorityCode("PROJCS|UNIT"), "9001") << c.method;
    }
}

TEST(CRSConfiguratorProjection, LabordeUnknownMethodAndForeignAuthority)
{
    {
        RecordingLogWriter log;
        Converted out;
        // Laborde has no SRS_PT_ constant used here, so its PROJECTION name is compared as a
        // literal. Parameter 8813 comes back as the azimuth, 18.9.
        convert(projectedGML("9813", param(8811, "-18.9") + param(8812, "44.1") + param(8813, "18.9") +
                                         param(8815, "0.9995") + param(8806, "400000") + param(8807, "800000")),
                out, &log);
        ASSERT_EQ(out.modelStatus, 0);
        ASSERT_EQ(out.ogrStatus, 0);
        EXPECT_STREQ(out.srs.GetAttrValue("PROJECTION"), "Laborde_Oblique_Mercator");
        EXPECT_NEAR(out.srs.GetProjParm(SRS_PP_AZIMUTH), 18.9, 1e-12);
        EXPECT_NEAR(out.srs.GetProjParm(SRS_PP_FALSE_NORTHING), 800000, 1e-9);
        EXPECT_EQ(out.srs.Validate(), OGRERR_NONE);
    }
    {
        RecordingLogWriter log;
        Converted out;
        // ogrStatus can only become 1 after initialize returned 0. So the model accepts method
        // 9999, and the refusal with its level-3 line comes from crsToOGR.
        convert(projectedGML("9999", param(8806, "1")), out, &log);
        EXPECT_EQ(out.ogrStatus, 1);
        EXPECT_TRUE(log.has(3, "No support for projection method 9999."));
    }
    {
        RecordingLogWriter log;
        Converted out;
        // A method URN under another authority is logged at level 3 but still converted by its
        // code. The status is therefore 0 and the projection is transverse Mercator.
        convert(projectedGML("9807", tmParams(param(8802, "3")), "9001", "ESRI"), out, &log);
        EXPECT_EQ(out.ogrStatus, 0);
        EXPECT_TRUE(log.has(3, "unsupported authority: ESRI"));
        EXPECT_STREQ(out.srs.GetAttrValue("PROJECTION"), SRS_PT_TRANSVERSE_MERCATOR);
    }
}

// A conversion without a parameter its method needs gives no CRS (as
// GDAL reads none) instead of one with the parameter 0; the log says
// which parameter is missing.
TEST(CRSConfiguratorProjection, ConversionMissingAParameterGivesNoCRS)
{
    struct {
        const char* name;
        std::string conversion;
        const char* logged;
    } cases[] = {
        // What GDAL writes for a custom Lambert conformal conic: a method
        // name and no parameters.
        {"LCC named only",
         "<gml:coordinateOperationName>Lambert_Conformal_Conic_2SP</gml:coordinateOperationName>",
         "the conversion of method 9802 has no parameter 8821"},
        {"TM without scale factor",
         "<gml:usesMethod xlink:href=\"urn:ogc:def:method:EPSG::9807\"/>" + param(8801, "0") + param(8802, "9") +
             param(8806, "500000") + param(8807, "0"),
         "the conversion of method 9807 has no parameter 8805"},
        {"Albers without second parallel",
         "<gml:usesMethod xlink:href=\"urn:ogc:def:method:EPSG::9822\"/>" + param(8821, "40") + param(8822, "5") +
             param(8823, "45") + param(8826, "0") + param(8827, "0"),
         "the conversion of method 9822 has no parameter 8824"},
        {"Krovak without false northing",
         "<gml:usesMethod xlink:href=\"urn:ogc:def:method:EPSG::9819\"/>" + param(8811, "49.5") +
             param(8812, "24.8") + param(8813, "30.3") + param(8818, "78.5") + param(8819, "0.9999") +
             param(8806, "0"),
         "the conversion of method 9819 has no parameter 8817"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a full transverse Mercator projected CRS with no parameters. It then cuts
        // everything from coordinateOperationName up to the closing gml:Conversion, so each case
        // supplies the whole conversion body, method reference included.
        std::string xml = projectedGML("9807", "");
        const size_t begin = xml.find("<gml:coordinateOperationName>");
        const size_t end = xml.find("</gml:Conversion>");
        // replace(pos, count, text) swaps exactly the span between the two finds. In the LCC case
        // no usesMethod is left at all, and the log still reports method 9802, taken from the
        // operation name.
        xml.replace(begin, end - begin, c.conversion);
        RecordingLogWriter log;
        Converted out;
        convert(xml, out, &log);
        ASSERT_EQ(out.modelStatus, 0);
        // modelStatus 0 above shows the model keeps an incomplete conversion; only crsToOGR
        // refuses it, with status 1.
        EXPECT_EQ(out.ogrStatus, 1);
        // The level-3 line is prefixed with the class and method that refused the conversion.
        EXPECT_TRUE(log.has(3, std::string("HCCRSConfigurator::setProjection - ") + c.logged));
    }
}

// An ellipsoid is refused when the GML gives its semi-major axis alone;
// it is a sphere only when the GML says so.
TEST(CRSConfiguratorUnits, SemiMajorAxisAloneIsNoSphere)
{
    // Builds an ellipsoid with semi-major axis 6371000 and whatever secondDefiningParameter text
    // is passed; an empty string means none.
    const auto ellipsoid = [](const std::string& second) {
        return "<gml:Ellipsoid><gml:ellipsoidName>e</gml:ellipsoidName>"
               "<gml:semiMajorAxis uom=\"urn:ogc:def:uom:EPSG::9001\">6371000</gml:semiMajorAxis>" +
               second + "</gml:Ellipsoid>";
    };
    {
        RecordingLogWriter log;
        Converted out;
        convert(geographicGML(ellipsoid("")), out, &log);
        // Refused already by initialize, so no OGR conversion runs.
        EXPECT_EQ(out.modelStatus, 1);
        EXPECT_TRUE(log.has(3, "HCEllipsoid: ellipsoid e has a semi-major axis and no second defining parameter"));
    }
    // The isSphere text is accepted with surrounding whitespace, so " sphere\n" counts as sphere.
    for (const char* word : {"sphere", " sphere\n"}) {
        Converted out;
        convert(geographicGML(ellipsoid(std::string("<gml:secondDefiningParameter><gml:isSphere>") + word +
                                        "</gml:isSphere></gml:secondDefiningParameter>")),
                out);
        ASSERT_EQ(out.modelStatus, 0);
        ASSERT_EQ(out.ogrStatus, 0);
        // OGR records a sphere as inverse flattening 0, with the semi-major axis unchanged.
        EXPECT_EQ(out.srs.GetInvFlattening(), 0.0);
        EXPECT_EQ(out.srs.GetSemiMajor(), 6371000.0);
    }
    // Any isSphere word other than sphere is refused by the model.
    Converted other;
    convert(geographicGML(ellipsoid("<gml:secondDefiningParameter><gml:isSphere>ellipsoid</gml:isSphere>"
                                    "</gml:secondDefiningParameter>")),
            other);
    EXPECT_EQ(other.modelStatus, 1);
}

// GML from other producers: angles in grads, lengths in feet or
// kilometres come to OGR in degrees, metres and the Cartesian unit.
TEST(CRSConfiguratorUnits, KnownUnitsConvertAndSexagesimalIsRefused)
{
    const double footInMetres = 0.3048;
    {
        Converted out;
        // Each parameter uses a different unit: 8801 in 9105, 8802 in 9102, 8806 in 9002 and 8807
        // in 9036. The remaining parameters get the tmParams defaults with no unit.
        convert(projectedGML("9807", tmParams(param(8801, "50", "urn:ogc:def:uom:EPSG::9105") +
                                         param(8802, "9", "urn:ogc:def:uom:EPSG::9102") +
                                         param(8806, "1000", "urn:ogc:def:uom:EPSG::9002") +
                                         param(8807, "3", "urn:ogc:def:uom:EPSG::9036"))),
                out);
        ASSERT_EQ(out.ogrStatus, 0);
        // 50 grad × 0.9 degrees per grad = 45 degrees.
        EXPECT_NEAR(out.srs.GetProjParm(SRS_PP_LATITUDE_OF_ORIGIN), 45.0, 1e-9); // 50 grad
        EXPECT_NEAR(out.srs.GetProjParm(SRS_PP_FALSE_EASTING), 1000 * footInMetres, 1e-6);
        // With the projected axes in metres, 3 in 9036 becomes 3 × 1000 = 3000.
        EXPECT_NEAR(out.srs.GetProjParm(SRS_PP_FALSE_NORTHING), 3000.0, 1e-6);
    }
    {
        // The Cartesian axes in feet: a false easting in metres becomes feet.
        Converted out;
        // Axes in 9002 make feet the target unit, so a false easting of 304.8 m becomes 304.8 /
        // 0.3048 = 1000 ft.
        convert(projectedGML("9807", tmParams(param(8806, "304.8", "urn:ogc:def:uom:EPSG::9001") + param(8807, "12")), "9002"),
                out);
        ASSERT_EQ(out.ogrStatus, 0);
        EXPECT_NEAR(out.srs.GetProjParm(SRS_PP_FALSE_EASTING), 1000.0, 1e-6);
        EXPECT_NEAR(out.srs.GetProjParm(SRS_PP_FALSE_NORTHING), 12.0, 1e-9); // no uom: as stored
        // OGR reports linear units as metres per unit, so feet give 0.3048.
        EXPECT_NEAR(out.srs.GetLinearUnits(), footInMetres, 1e-12);
        EXPECT_STREQ(out.srs.GetAuthorityCode("PROJCS|UNIT"), "9002");
    }
    {
        // Ellipsoid in kilometres with its semi-minor axis only; prime
        // meridian in grads.
        const std::string ellipsoid =
            "<gml:Ellipsoid><gml:ellipsoidName>km</gml:ellipsoidName>"
            "<gml:semiMajorAxis uom=\"urn:ogc:def:uom:EPSG::9036\">6378.137</gml:semiMajorAxis>"
            "<gml:secondDefiningParameter><gml:semiMinorAxis uom=\"urn:ogc:def:uom:EPSG::9001\">6356752.314245"
            "</gml:semiMinorAxis></gml:secondDefiningParameter></gml:Ellipsoid>";
        const std::string pm = "<gml:PrimeMeridian><gml:meridianName>Paris</gml:meridianName><gml:greenwichLongitude>"
                               "<gml:angle uom=\"urn:ogc:def:uom:EPSG::9105\">2.5969213</gml:angle>"
                               "</gml:greenwichLongitude></gml:PrimeMeridian>";
        Converted out;
        convert(geographicGML(ellipsoid, pm), out);
        ASSERT_EQ(out.ogrStatus, 0);
        // 6378.137 km × 1000 = 6378137 m, while the semi-minor axis is already in metres.
        EXPECT_NEAR(out.srs.GetSemiMajor(), 6378137.0, 1e-6);
        // With only a semi-minor axis given, the inverse flattening is derived as a / (a − b),
        // about 298.257 here.
        EXPECT_NEAR(out.srs.GetInvFlattening(), 6378137.0 / (6378137.0 - 6356752.314245), 1e-9);
        // 2.5969213 grad × 0.9 = 2.33722917 degrees, the unit of this CRS's axes.
        EXPECT_NEAR(out.srs.GetPrimeMeridian(), 2.5969213 * 0.9, 1e-9);
    }
    {
        // A sphere given by equal semi-axes has inverse flattening 0.
        const std::string sphere =
            "<gml:Ellipsoid><gml:ellipsoidName>sphere</gml:ellipsoidName>"
            "<gml:semiMajorAxis uom=\"urn:ogc:def:uom:EPSG::9001\">6371000</gml:semiMajorAxis>"
            "<gml:secondDefiningParameter><gml:semiMinorAxis uom=\"urn:ogc:def:uom:EPSG::9001\">6371000"
            "</gml:semiMinorAxis></gml:secondDefiningParameter></gml:Ellipsoid>";
        Converted out;
        convert(geographicGML(sphere), out);
        ASSERT_EQ(out.ogrStatus, 0);
        // With a = b, a − b is zero, and the result is inverse flattening 0 rather than a division
        // by zero.
        EXPECT_EQ(out.srs.GetInvFlattening(), 0.0);
        EXPECT_NEAR(out.srs.GetSemiMinor(), 6371000.0, 1e-6);
    }
    // Sexagesimal units have no factor.
    for (const char* code : {"9107", "9108", "9110", "9111", "9115", "9118", "9121"}) {
        const std::string uom = std::string("urn:ogc:def:uom:EPSG::") + code;
        Converted out;
        convert(projectedGML("9807", tmParams(param(8801, "45.3", uom.c_str()))), out);
        EXPECT_EQ(out.ogrStatus, 1) << code;
        Converted geo;
        const std::string pm = "<gml:PrimeMeridian><gml:meridianName>x</gml:meridianName><gml:greenwichLongitude>"
                               "<gml:angle uom=\"" + uom + "\">2.2014</gml:angle></gml:greenwichLongitude>"
                               "</gml:PrimeMeridian>";
        convert(geographicGML(kWGS84Ellipsoid, pm), geo);
        EXPECT_EQ(geo.ogrStatus, 1) << code;
        Converted axes;
        convert(geographicGML(kWGS84Ellipsoid, kGreenwich, code), axes);
        EXPECT_EQ(axes.ogrStatus, 1) << code;
    }
}

// Numbers that are no finite values, and ellipsoids no one can use, are
// refused instead of reaching OGR.
TEST(CRSConfiguratorUnits, NonFiniteAndImpossibleValues)
{
    // "1e999" overflows a double to infinity, so it is refused just like the literal inf.
    for (const char* value : {"nan", "inf", "-inf", "1e999"}) {
        Converted out;
        convert(projectedGML("9807", tmParams(param(8801, value))), out);
        EXPECT_EQ(out.ogrStatus, 1) << value;
    }
    // A zero, negative, NaN or overflowing semi-major axis, each paired with an ordinary inverse
    // flattening.
    for (const char* major : {"0", "-6378137", "nan", "1e999"}) {
        const std::string ellipsoid = std::string("<gml:Ellipsoid><gml:ellipsoidName>x</gml:ellipsoidName>"
                                                  "<gml:semiMajorAxis uom=\"urn:ogc:def:uom:EPSG::9001\">") +
                                      major +
                                      "</gml:semiMajorAxis><gml:secondDefiningParameter><gml:inverseFlattening uom=\"urn:ogc:def:uom:EPSG::9201\">298"
                                      "</gml:inverseFlattening></gml:secondDefiningParameter></gml:Ellipsoid>";
        Converted out;
        convert(geographicGML(ellipsoid), out);
        // Status 1 from crsToOGR shows that the model accepted these values and the OGR step
        // refused them.
        EXPECT_EQ(out.ogrStatus, 1) << major;
    }
}

// The geographic angular unit reaches OGR with its EPSG name and factor.
TEST(CRSConfiguratorUnits, AngularUnits)
{
    // factor is OGR's angular unit in radians per unit. 9105 gives π/200, and 9122 has the same
    // factor as 9102.
    struct {
        const char* code;
        double factor;
    } cases[] = {
        {"9102", 0.0174532925199433}, {"9101", 1.0}, {"9105", M_PI / 200}, {"9122", 0.0174532925199433},
    };
    for (const auto& c : cases) {
        Converted out;
        convert(geographicGML(kWGS84Ellipsoid, kGreenwich, c.code), out);
        ASSERT_EQ(out.ogrStatus, 0) << c.code;
        EXPECT_NEAR(out.srs.GetAngularUnits(), c.factor, 1e-15) << c.code;
    }
}

// Every EPSG length unit reaches OGR with its factor; a code that is no
// length unit with a factor refuses the CRS, naming the unit: never metres.
TEST(CRSConfiguratorUnits, LinearUnitsAreKnownOrRefused)
{
    // Codes beyond the common ones, including codes whose refusal must not fall back to metres.
    const struct {
        const char* code;
        double factor; // 0: refused
    } cases[] = {
        {"9204", 100.58420116840234}, // bin width 330 US survey feet (deprecated, a length)
        {"9301", 20.116756},          // British chain (Sears 1922 truncated)
        {"9098", 0.201168},           // link
        {"1025", 0.001},              // millimetre
        {"9999", 0.0},                // no unit
        {"1026", 0.0},                // metre per second
        {"9110", 0.0},                // sexagesimal DMS
        {"9203", 0.0},                // coefficient
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Halcyra::testing::RecordingLogWriter log;
        Converted out;
        // c.code becomes the linearUom of both Cartesian axes.
        convert(projectedGML("9807", tmParams(param(8802, "3")), c.code), out, &log);
        ASSERT_EQ(out.modelStatus, 0);
        if (c.factor > 0.0) {
            ASSERT_EQ(out.ogrStatus, 0);
            // The tolerance is relative to the factor: 1e-14 × 100.58 for the bin width, 1e-14 ×
            // 0.001 for millimetres.
            EXPECT_NEAR(out.srs.GetLinearUnits(), c.factor, 1e-14 * c.factor);
            EXPECT_STREQ(out.srs.GetAuthorityCode("PROJCS|UNIT"), c.code);
        } else {
            EXPECT_EQ(out.ogrStatus, 1);
            // The log names the rejected unit by its full URN.
            EXPECT_TRUE(Halcyra::testing::logged(log, std::string("the axes' unit urn:ogc:def:uom:EPSG::") + c.code));
        }
    }
}

// The numbers of the GML side read the same under a decimal-comma locale.
TEST(CRSConfiguratorUnits, IndependentOfTheLocale)
{
    // commaLocale gives a locale with a decimal comma, or null where none is installed.
    locale_t comma = hcos::testing::commaLocale();
    if (!comma) {
        GTEST_SKIP() << "no decimal-comma locale";
    }
    // uselocale changes only this thread's locale and returns the one to restore.
    const locale_t previous = uselocale(comma);
    Converted out;
    convert(projectedGML("9807", tmParams(param(8801, "49.5") + param(8805, "0.9996012717") + param(8806, "400000.25"))), out);
    // Restored before any ASSERT, so an early return cannot leave the comma locale active for
    // later tests.
    uselocale(previous);
    freelocale(comma);
    ASSERT_EQ(out.ogrStatus, 0);
    EXPECT_NEAR(out.srs.GetProjParm(SRS_PP_LATITUDE_OF_ORIGIN), 49.5, 1e-12);
    EXPECT_NEAR(out.srs.GetProjParm(SRS_PP_SCALE_FACTOR), 0.9996012717, 1e-12);
    EXPECT_NEAR(out.srs.GetProjParm(SRS_PP_FALSE_EASTING), 400000.25, 1e-9);
    // Also covers the ellipsoid text 298.257223563 from kWGS84Ellipsoid; a parse that stopped at
    // the separator would give 298.
    EXPECT_NEAR(out.srs.GetInvFlattening(), 298.257223563, 1e-9);
}

// The dictionary written for EPSG 32610: its shape, and gml:ids that are
// unique within the document and keep the id<number> form.
TEST(CRSConfiguratorGML, DictionaryShapeAndUniqueIds)
{
    OGRSpatialReference srs;
    // Keeps longitude-first axis order, the strategy crsToOGR also sets on its output.
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    ASSERT_EQ(srs.importFromEPSG(32610), OGRERR_NONE);
    HCCoordinateReferenceSystem crs;
    // Here the model is built from an OGR tree rather than from GML, so the dictionary reflects
    // what OGR gives for EPSG 32610.
    ASSERT_EQ(crs.initialize(srs.GetRoot(), nullptr), 0);
    HCCRSConfigurator configurator(nullptr);
    std::unique_ptr<hcgml::GMLDocument> doc;
    // Passing CRS_ID makes the ProjectedCRS findable as crs1 below.
    ASSERT_EQ(configurator.crsToGMLDictionaryDoc(crs, doc, CRS_ID), 0);
    const std::string xml = doc->serialize();

    const hcgml::GMLObjectNode* root = doc->getRootObject();
    EXPECT_EQ(hcgml::toUTF8(root->getQualifiedName()), "gml:Dictionary");
    const auto properties = root->getProperties();
    // Exactly the dictionary name followed by a single entry.
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(hcgml::toUTF8(properties[0]->getQualifiedName()), "gml:name");
    EXPECT_EQ(hcgml::toUTF8(*properties[0]->getLiteralText()), "crs dictionary");
    EXPECT_EQ(hcgml::toUTF8(properties[1]->getQualifiedName()), "gml:dictionaryEntry");
    const hcgml::GMLObjectNode* projected = doc->getObjectById(u"crs1");
    ASSERT_NE(projected, nullptr);
    EXPECT_EQ(hcgml::toUTF8(projected->getQualifiedName()), "gml:ProjectedCRS");
    EXPECT_NE(xml.find("<gml:name codeSpace=\"urn:ogc:def:crs:EPSG::\">32610</gml:name>"), std::string::npos);
    // The central meridian of EPSG 32610 is written as -123 with an empty uom attribute.
    EXPECT_NE(xml.find("<gml:value uom=\"\">-123</gml:value>"), std::string::npos);
    EXPECT_NE(xml.find("xlink:title=\"central_meridian\""), std::string::npos);
    // Parameters in byte order of their codes.
    const size_t p8801 = xml.find("EPSG::8801"), p8805 = xml.find("EPSG::8805"), p8806 = xml.find("EPSG::8806");
    EXPECT_LT(p8801, p8805);
    EXPECT_LT(p8805, p8806);

    std::set<std::string> ids;
    const std::regex idPattern("gml:id=\"([^\"]*)\"");
    // crs1 is the id that was passed in; every other id must have the id<number> form that
    // setGMLID gives.
    const std::regex idForm("id[0-9]+|crs1");
    size_t count = 0;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), idPattern); it != std::sregex_iterator(); ++it) {
        ids.insert((*it)[1]);
        EXPECT_TRUE(std::regex_match((*it)[1].str(), idForm)) << (*it)[1];
        ++count;
    }
    // At least ten ids shows that nested objects received ids of their own.
    EXPECT_GE(count, 10u);
    // The set drops duplicates, so its size equals the count only when each id is unique.
    EXPECT_EQ(ids.size(), count) << xml;
}

// An identifier without a code, an ellipsoid without an identifier, and
// the lines the geographic conversion writes.
TEST(CRSConfiguratorGML, GeographicLines)
{
    RecordingLogWriter log;
    Converted out;
    convert(geographicGML(), out, &log);
    ASSERT_EQ(out.ogrStatus, 0);
    // The log levels differ: a missing authority on the CRS is logged at 4, on the ellipsoid and
    // the datum at 6.
    EXPECT_TRUE(log.has(4, "no authority on geographic crs"));
    EXPECT_TRUE(log.has(6, "no authority on ellipsoid"));
    EXPECT_TRUE(log.has(6, "no authority on datum"));
    // Greenwich has its id from the prime-meridian dictionary.
    EXPECT_STREQ(out.srs.GetAuthorityCode("GEOGCS|PRIMEM"), "8901");
    // The unit authority follows the axes' uom of 9102.
    EXPECT_STREQ(out.srs.GetAuthorityCode("GEOGCS|UNIT"), "9102");
}

} // namespace
