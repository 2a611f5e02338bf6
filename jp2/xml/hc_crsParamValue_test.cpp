/*
 * Tests HCCRSConversionParamValue and the map helpers against GML parsed by the hcgml builder,
 * hand-built OGR_SRSNode trees, and a UTM zone that GDAL builds from EPSG. A global environment
 * starts the XML platform before any test runs and stops it after all of them, so parsing and
 * transcoding always run with it started. Most tests are tables of cases, with SCOPED_TRACE naming
 * the row that failed. Expected texts that may be null are compared through show.
 */
#include "hc_crsParamValue.h"

#include "hc_log_testing.h"
#include "hc_xmlPlatform.h"
#include "hcgml_document.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <clocale>
#include <fstream>
#include <sstream>
#include <string>

using namespace Halcyra;
using Halcyra::testing::RecordingLogWriter;

#if defined(__SANITIZE_ADDRESS__)
// newlocale keeps the LOCPATH search list that commaLocale makes it build.
extern "C" const char* __lsan_default_suppressions()
{
    // Each line of the returned text is one suppression; this one hides leak reports whose stack
    // holds __argz_add_sep.
    return "leak:__argz_add_sep\n";
}
#endif

namespace {

// The XML platform is up for the whole program.
class PlatformEnvironment : public ::testing::Environment {
public:
    // A non-zero start status fails the environment's setup rather than letting tests run without
    // the platform.
    void SetUp() override { ASSERT_EQ(startXMLPlatform(nullptr), 0); }
    void TearDown() override { stopXMLPlatform(nullptr); }
};
// The namespace-scope initializer registers the environment before main runs; GoogleTest owns the
// object, and the pointer is kept only so that the initializer runs.
const ::testing::Environment* const kPlatform =
    ::testing::AddGlobalTestEnvironment(new PlatformEnvironment);

std::string fixture(const char* name)
{
    // A fixture that cannot be opened gives an empty string rather than an error.
    std::ifstream in(std::string(HC_SOURCE_DIR) + "/../../platform/gml/testdata/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string show(const char* text)
{
    // Maps null to "null" so that optional texts can be compared with EXPECT_EQ.
    return text ? text : "null";
}

// Reads every gml:usesValue of the first gml:Conversion in the document.
HCCRSParamMap readConversion(hcgml::GMLDocument& doc, int* failures)
{
    HCCRSParamMap parameters;
    hcgml::GMLObjectNode* root = doc.getRootObject();
    std::vector<hcgml::GMLObjectNode*> pending{root};
    // This is a depth-first walk with an explicit stack. It reads the usesValue properties of
    // every Conversion it reaches, not just the first. The order does not matter because the map
    // sorts by key.
    while (!pending.empty()) {
        hcgml::GMLObjectNode* node = pending.back();
        pending.pop_back();
        for (hcgml::GMLPropertyNode* p : node->getProperties()) {
            if (node->getLocalName() == u"Conversion" && p->getLocalName() == u"usesValue") {
                auto value = std::make_unique<HCCRSConversionParamValue>();
                // When initFromGML fails, the store is skipped and the value is destroyed. A value
                // that reads but stays unknown is counted through the refused store.
                if (value->initFromGML(*p, nullptr) != 0 || !storeParamValue(parameters, std::move(value))) {
                    ++*failures;
                }
            }
            // Object values of every property are pushed, so Conversions nested anywhere below the
            // root are reached.
            for (const auto& v : p->getValues()) {
                if (v->isObjectNode()) {
                    pending.push_back(static_cast<hcgml::GMLObjectNode*>(v.get()));
                }
            }
        }
    }
    return parameters;
}

// Reads a PARAMETER[name, value] node for the method and stores it.
int32_t addOGRParameter(HCCRSParamMap& parameters, int32_t method, const char* name, const char* text)
{
    // The node lives on the stack; the children made with new are handed over to it by AddChild.
    OGR_SRSNode node("PARAMETER");
    node.AddChild(new OGR_SRSNode(name));
    node.AddChild(new OGR_SRSNode(text));
    auto value = std::make_unique<HCCRSConversionParamValue>();
    const int32_t status = value->initFromOGR(method, node, nullptr);
    // The store result is ignored, because the returned status already tells whether the name had
    // a code.
    storeParamValue(parameters, std::move(value));
    return status;
}

} // namespace

TEST(ConversionParamValue, ReadsGDALsCustomTransverseMercator)
{
    const std::string xml = fixture("custom_tm_CRSDictionary.gml.xml");
    hcgml::GMLDocumentBuilderImpl builder;
    hcgml::GMLDocument* doc = builder.build(xml.data(), xml.size());
    ASSERT_NE(doc, nullptr);
    int failures = 0;
    HCCRSParamMap parameters = readConversion(*doc, &failures);
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(parameters.size(), 5u);

    // The values the fixture script gave GDAL.
    struct Case {
        int32_t code;
        double value;
        const char* unit;
    };
    const Case cases[] = {
        {8801, 10, "9102"}, {8802, -100, "9102"}, {8805, 0.9995, "9001"}, {8806, 200000, "9001"},
        {8807, 50000, "9001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        bool present = false;
        EXPECT_NEAR(getParamValue(parameters, c.code, &present), c.value, 1e-12);
        EXPECT_TRUE(present);
        const auto& stored = parameters.at(std::to_string(c.code));
        ASSERT_NE(stored->getUnit(), nullptr);
        EXPECT_STREQ(stored->getUnit()->getCode(), c.unit);
        EXPECT_STREQ(stored->getParameter()->getObjectType(), "parameter");
    }
    // Iteration runs in byte order of the code texts.
    EXPECT_EQ(parameters.begin()->first, "8801");
}

TEST(ConversionParamValue, AbsentParameterIsToldFromZero)
{
    HCCRSParamMap parameters;
    // Under method 9807 the name false_northing gets code 8807, as the lookups below rely on.
    ASSERT_EQ(addOGRParameter(parameters, 9807, "false_northing", "0"), 0);

    bool present = false;
    // A stored "0" reads as 0.0 with present true, while the missing 8805 also gives 0.0 but with
    // present false.
    EXPECT_EQ(getParamValue(parameters, 8807, &present), 0.0);
    EXPECT_TRUE(present);
    EXPECT_EQ(getParamValue(parameters, 8805, &present), 0.0); // scale factor missing
    EXPECT_FALSE(present);
    EXPECT_STREQ(getParamValueText(parameters, 8807), "0");
    EXPECT_STREQ(getParamValueText(parameters, "8807"), "0");
    EXPECT_EQ(getParamValueText(parameters, 8805), nullptr);
    // The cast picks the text overload explicitly.
    EXPECT_EQ(getParamValueText(parameters, static_cast<const char*>(nullptr)), nullptr);
}

TEST(ConversionParamValue, NumbersReadTheSameUnderADecimalCommaLocale)
{
    locale_t comma = hcos::testing::commaLocale();
    if (!comma) {
        GTEST_SKIP() << "no decimal-comma locale on this machine";
    }
    HCCRSParamMap parameters;
    // The leading blank checks that whitespace before the number is skipped.
    ASSERT_EQ(addOGRParameter(parameters, 9807, "scale_factor", " 0.9996"), 0);
    // uselocale changes only this thread's locale. It is restored before freeLocale, so a locale
    // still in use is never freed.
    locale_t previous = uselocale(comma);
    bool present = false;
    const double read = getParamValue(parameters, 8805, &present);
    uselocale(previous);
    freelocale(comma);
    EXPECT_TRUE(present);
    // The exact comparison is the real check: a locale-bound parse stops at '.', still reads "0"
    // and reports present, but gives 0.0.
    EXPECT_EQ(read, 0.9996);
}

TEST(ConversionParamValue, GMLReferencesWithoutACodeAreUnknown)
{
    struct Case {
        const char* what;
        const char* usesValue; // the inside of a gml:usesValue
        int32_t status;
        const char* value;
        const char* unitCode;
        const char* name;
    };
    const Case cases[] = {
        {"complete",
         "<gml:value uom=\"urn:ogc:def:uom:EPSG::9001\">500000</gml:value>"
         "<gml:valueOfParameter xlink:href=\"urn:ogc:def:parameter:EPSG::8806\" xlink:title=\"false_easting\"/>",
         0, "500000", "9001", "false_easting"},
        {"no unit", "<gml:value>1</gml:value><gml:valueOfParameter xlink:href=\"urn:ogc:def:parameter:EPSG::8805\"/>",
         0, "1", nullptr, nullptr},
        {"reference without code",
         "<gml:value>1</gml:value><gml:valueOfParameter xlink:href=\"urn:ogc:def:parameter:EPSG::\"/>", 1, "1",
         nullptr, nullptr},
        {"reference that is no URN",
         "<gml:value>1</gml:value><gml:valueOfParameter xlink:href=\"#p1\"/>", 1, "1", nullptr, nullptr},
        {"href outside the XLink namespace",
         "<gml:value>1</gml:value><gml:valueOfParameter href=\"urn:ogc:def:parameter:EPSG::8805\"/>", 1, "1",
         nullptr, nullptr},
        {"no valueOfParameter", "<gml:value>1</gml:value>", 1, nullptr, nullptr, nullptr},
        {"no value", "<gml:valueOfParameter xlink:href=\"urn:ogc:def:parameter:EPSG::8805\"/>", 1, nullptr,
         nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case text is wrapped in a Conversion that declares the gml and xlink prefixes, so
        // prefixed attributes resolve to their namespaces.
        const std::string xml = std::string("<gml:Conversion xmlns:gml=\"http://www.opengis.net/gml\" "
                                            "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><gml:usesValue>") +
                                c.usesValue + "</gml:usesValue></gml:Conversion>";
        hcgml::GMLDocumentBuilderImpl builder;
        hcgml::GMLDocument* doc = builder.build(xml.data(), xml.size());
        ASSERT_NE(doc, nullptr);
        auto value = std::make_unique<HCCRSConversionParamValue>();
        // The Conversion's only property, index 0, is the usesValue.
        EXPECT_EQ(value->initFromGML(*doc->getRootObject()->getProperties()[0], nullptr), c.status);
        // In the "no value" and "no valueOfParameter" rows nothing is read, because initFromGML
        // returns before touching any member.
        EXPECT_EQ(show(value->getValue()), show(c.value));
        EXPECT_EQ(show(value->getUnit() ? value->getUnit()->getCode() : nullptr), show(c.unitCode));
        EXPECT_EQ(show(value->getName()), show(c.name));
        HCCRSParamMap parameters;
        EXPECT_EQ(storeParamValue(parameters, std::move(value)), c.status == 0);
        // Even a refused value must not leave an empty key behind.
        EXPECT_EQ(parameters.count(""), 0u); // never a key without a code
    }
}

TEST(ConversionParamValue, ReadsOGRParameterNodes)
{
    struct Case {
        int32_t method;
        const char* name;
        const char* value;
        int32_t status;
        const char* urn;
    };
    const Case cases[] = {
        {9822, "latitude_of_center", "45", 0, "urn:ogc:def:parameter:EPSG::8821"},
        {9807, "latitude_of_center", "45", 0, "urn:ogc:def:parameter:EPSG::8801"},
        {9823, "latitude_of_center", "45", 0, "urn:ogc:def:parameter:EPSG::8811"},
        {9807, "Zone width", "6", 0, "urn:ogc:def:parameter:EPSG::8831"},
        {9807, "no_such_parameter", "1", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OGR_SRSNode node("PARAMETER");
        node.AddChild(new OGR_SRSNode(c.name));
        node.AddChild(new OGR_SRSNode(c.value));
        HCCRSConversionParamValue value;
        EXPECT_EQ(value.initFromOGR(c.method, node, nullptr), c.status);
        EXPECT_STREQ(value.getValue(), c.value);
        EXPECT_STREQ(value.getName(), c.name);
        EXPECT_EQ(show(value.getParameter() ? value.getParameter()->getText() : nullptr), show(c.urn));
    }

    RecordingLogWriter log;
    OGR_SRSNode lonely("PARAMETER");
    lonely.AddChild(new OGR_SRSNode("false_easting"));
    HCCRSConversionParamValue value;
    // The logged text is the two strings joined as "%s (%s)", so the condition ends up inside
    // double parentheses.
    EXPECT_EQ(value.initFromOGR(9807, lonely, &log), 1);
    EXPECT_TRUE(log.has(HC_LOG_ERROR,
                        "HCCRSConversionParamValue: malformed PARAM ((paramNode->GetChildCount()==2))"));
    // The child-count check fails before any member is set.
    EXPECT_EQ(value.getValue(), nullptr);
}

TEST(ConversionParamValue, ReadsEveryParameterOfGDALsUTMZone)
{
    OGRSpatialReference srs;
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    ASSERT_EQ(srs.importFromEPSG(32610), OGRERR_NONE);
    const OGR_SRSNode* projcs = srs.GetRoot();
    ASSERT_NE(projcs, nullptr);
    HCCRSParamMap parameters;
    for (int i = 0; i < projcs->GetChildCount(); ++i) {
        const OGR_SRSNode* child = projcs->GetChild(i);
        // Only PARAMETER children are read; the other children of the projected CRS node are
        // skipped.
        if (std::string(child->GetValue()) != "PARAMETER") {
            continue;
        }
        auto value = std::make_unique<HCCRSConversionParamValue>();
        // Method 9807 is passed for every parameter of this zone.
        EXPECT_EQ(value->initFromOGR(9807, *child, nullptr), 0) << child->GetChild(0)->GetValue();
        storeParamValue(parameters, std::move(value));
    }
    ASSERT_EQ(parameters.size(), 5u);
    EXPECT_EQ(getParamValue(parameters, 8801), 0.0);
    // The texts come from GDAL's WKT, so this checks both the name-to-code mapping and the parsing
    // of its number formats.
    EXPECT_EQ(getParamValue(parameters, 8802), -123.0);
    EXPECT_EQ(getParamValue(parameters, 8805), 0.9996);
    EXPECT_EQ(getParamValue(parameters, 8806), 500000.0);
    EXPECT_EQ(getParamValue(parameters, 8807), 0.0);
}
