/*
 * Tests a reference-counted start and stop of the Xerces platform, and the helpers that depend on
 * it: UTF-8/UTF-16 transcoding and GML property lookups and setters. Every test expects the start
 * count to be zero when it begins, so each start is paired with a stop, mostly through
 * PlatformRef. While the count is zero, transcoding returns null and setting node text throws
 * HC_NOT_INITIALIZED. Documents are built with GMLDocumentBuilderImpl, either from XML written in
 * the test or from a fixture file that GDAL wrote.
 */
#include "hc_xmlPlatform.h"

#include "hc_log_testing.h"
#include "hc_status.h"
#include "hcgml_document.h"

#include <gtest/gtest.h>
#include <xercesc/util/PlatformUtils.hpp>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using namespace Halcyra;
using hcgml::GMLObjectNode;
using hcgml::GMLPropertyNode;
using hcgml::kGMLNamespace;
using Halcyra::testing::RecordingLogWriter;

namespace {

// Takes ownership of the buffer that transcodeToXMLCh returns, so it is released with delete[]. A
// null result stays null, and the tests compare it against nullptr to see whether the platform is
// up.
std::unique_ptr<char16_t[]> toXMLCh(const char* text)
{
    return std::unique_ptr<char16_t[]>(transcodeToXMLCh(text));
}

std::unique_ptr<char[]> toUTF8(const char16_t* text)
{
    return std::unique_ptr<char[]>(transcodeToUTF8(text));
}

// Holds one start for a test.
class PlatformRef {
public:
    // status keeps startXMLPlatform's result for tests that want it. The writer pointer is stored
    // so that the stop at scope end reports to the same log as the start.
    explicit PlatformRef(HCIOLogWriterInf* log = nullptr) : m_log(log) { status = startXMLPlatform(log); }
    ~PlatformRef() { stopXMLPlatform(m_log); }
    int32_t status;

private:
    HCIOLogWriterInf* m_log;
};

// The path is built from HC_SOURCE_DIR. If the file cannot be opened, nothing is streamed and the
// result is an empty string rather than an error.
std::string fixture(const char* name)
{
    std::ifstream in(std::string(HC_SOURCE_DIR) + "/../../platform/gml/testdata/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Traces the count through each step. Two starts give a count of 2. The first stop leaves it at 1
// with transcoding still working. Only the second stop clears Xerces' global memory manager and
// makes transcoding return null again.
TEST(XMLPlatform, StartsOnceAndStopsAtTheLastStop)
{
    ASSERT_EQ(xmlPlatformStartCount(), 0);
    EXPECT_EQ(toXMLCh("x"), nullptr);
    EXPECT_EQ(toUTF8(u"x"), nullptr);

    EXPECT_EQ(startXMLPlatform(nullptr), 0);
    EXPECT_NE(xercesc::XMLPlatformUtils::fgMemoryManager, nullptr);
    EXPECT_EQ(startXMLPlatform(nullptr), 0);
    EXPECT_EQ(xmlPlatformStartCount(), 2);
    EXPECT_NE(toXMLCh("x"), nullptr);

    EXPECT_EQ(stopXMLPlatform(nullptr), 0);
    EXPECT_NE(toXMLCh("x"), nullptr); // still up
    EXPECT_EQ(stopXMLPlatform(nullptr), 0);
    EXPECT_EQ(xmlPlatformStartCount(), 0);
    EXPECT_EQ(xercesc::XMLPlatformUtils::fgMemoryManager, nullptr);
    EXPECT_EQ(toXMLCh("x"), nullptr);
}

// Both extra stops return 0. The one given a writer logs the warning. The PlatformRef that follows
// shows the count was held at zero, because a single start brings it to exactly 1.
TEST(XMLPlatform, StopWithoutStartIsIgnoredAndLogged)
{
    RecordingLogWriter log;
    EXPECT_EQ(stopXMLPlatform(&log), 0);
    EXPECT_EQ(stopXMLPlatform(nullptr), 0);
    EXPECT_EQ(xmlPlatformStartCount(), 0);
    EXPECT_TRUE(log.has(HC_LOG_WARNING, "XML platform stopped more often than started; ignored"));
    // The count did not go below zero: one start still starts.
    {
        PlatformRef ref;
        EXPECT_EQ(xmlPlatformStartCount(), 1);
        EXPECT_NE(toXMLCh("x"), nullptr);
    }
    EXPECT_EQ(xmlPlatformStartCount(), 0);
}

// The hook makes Xerces initialization fail. That first start returns 1 and logs an error, yet it
// still counts, so the next start returns 0 without initializing again. Two stops are then needed
// to reach zero. The hook is reset right after the refused start so later starts are not affected.
TEST(XMLPlatform, RefusedStartCountsAndItsStopTerminates)
{
    RecordingLogWriter log;
    testhooks::setXercesStartRefused(true);
    EXPECT_EQ(startXMLPlatform(&log), 1);
    testhooks::setXercesStartRefused(false);
    EXPECT_TRUE(log.has(HC_LOG_ERROR, "Error during Xerces initialization"));
    EXPECT_EQ(xmlPlatformStartCount(), 1);
    EXPECT_EQ(toXMLCh("x"), nullptr); // no transcoder
    EXPECT_EQ(startXMLPlatform(nullptr), 0); // not the first start
    EXPECT_EQ(stopXMLPlatform(nullptr), 0);
    EXPECT_EQ(stopXMLPlatform(&log), 0);
    EXPECT_EQ(xmlPlatformStartCount(), 0);
    EXPECT_EQ(xercesc::XMLPlatformUtils::fgMemoryManager, nullptr);
}

// ours is allocated on the heap so that its stop can run after an outside Initialize call. Xerces
// then stays up for that other user while our count is zero, and the builder must still parse. The
// closing Terminate balances the outside Initialize.
TEST(XMLPlatform, AnotherUserOfTheLibraryOutlivesOurStop)
{
    // GDAL starts the same library in the same process; it keeps working
    // with the memory manager we handed over after our last stop.
    PlatformRef* ours = new PlatformRef;
    xercesc::XMLPlatformUtils::Initialize();
    delete ours;
    EXPECT_EQ(xmlPlatformStartCount(), 0);
    {
        hcgml::GMLDocumentBuilderImpl builder;
        const std::string xml = "<r><p>still here</p></r>";
        hcgml::GMLDocument* doc = builder.build(xml.data(), xml.size());
        ASSERT_NE(doc, nullptr);
        EXPECT_NE(doc->getRootObject()->getProperty(u"p", u""), nullptr);
    }
    xercesc::XMLPlatformUtils::Terminate();
}

// Eight threads each run 100 rounds of start, transcode and stop. A round fails if a start or stop
// returns nonzero, or if "café" does not have é at index 3 (c, a, f, é). A failed transcode would
// show that another thread's stop tore the transcoder down mid-use. The counter is atomic because
// every thread adds to it.
TEST(XMLPlatform, StartsAndStopsFromManyThreads)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&failures] {
            for (int i = 0; i < 100; ++i) {
                if (startXMLPlatform(nullptr) != 0) {
                    ++failures;
                }
                std::unique_ptr<char16_t[]> text(transcodeToXMLCh("caf\xC3\xA9"));
                if (!text || text[3] != u'\u00e9') {
                    ++failures;
                }
                if (stopXMLPlatform(nullptr) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(xmlPlatformStartCount(), 0);
}

TEST(XMLPlatformText, ConvertsBothWays)
{
    PlatformRef ref;
    struct Case {
        const char* utf8;
        std::u16string utf16;
    };
    // Each case goes UTF-8 to UTF-16 and back, and must reproduce the original bytes. For the
    // four-byte character, 4 bytes become a surrogate pair of 2 units, so byte and unit counts
    // differ.
    const Case cases[] = {
        {"", u""},
        {"metre", u"metre"},
        {"\xC3\xA9", u"\u00e9"},                 // two bytes, one unit
        {"\xE2\x82\xAC", u"\u20ac"},             // three bytes, one unit
        {"\xF0\x9F\x98\x80", u"\U0001F600"},     // four bytes, two units
        {"a\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", u"a\u20ac\u20ac\u20ac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::unique_ptr<char16_t[]> wide = toXMLCh(c.utf8);
        ASSERT_NE(wide, nullptr); // the empty text too
        EXPECT_EQ(std::u16string(wide.get()), c.utf16);
        std::unique_ptr<char[]> narrow = toUTF8(c.utf16.c_str());
        ASSERT_NE(narrow, nullptr);
        EXPECT_STREQ(narrow.get(), c.utf8);
    }
    // A null UTF-16 input gives an allocated empty string, not null.
    std::unique_ptr<char[]> none = toUTF8(nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none.get(), "");

    // A long text of three-byte characters needs the growing buffer.
    std::u16string euros(5000, u'\u20ac');
    // 5000 euro signs at 3 bytes each give 15000 bytes. Checking with strlen also requires the
    // result to be terminated.
    std::unique_ptr<char[]> long8 = toUTF8(euros.c_str());
    ASSERT_NE(long8, nullptr);
    EXPECT_EQ(std::strlen(long8.get()), 15000u);
    // A lone surrogate is replaced, not refused.
    std::unique_ptr<char[]> lone = toUTF8(u"a\xD800z");
    // Only the leading 'a' is checked; what the surrogate turns into is left open.
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(lone[0], 'a');
}

// Each input must throw HCUtilException with code 1 instead of returning. If one is accepted,
// delete[] releases its buffer and ADD_FAILURE records it.
TEST(XMLPlatformText, MalformedUTF8GivesStatusOne)
{
    PlatformRef ref;
    const char* cases[] = {
        "\xC3\x28",         // bad continuation
        "ab\xC3",           // cut off at the end
        "\xFF",             // never valid
        "\xE2\x82",         // cut off three-byte character
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        try {
            delete[] transcodeToXMLCh(text);
            ADD_FAILURE() << "accepted";
        } catch (const HCUtilException& e) {
            EXPECT_EQ(e.code(), 1);
        }
    }
}

// The declarations are compared by index, so GDAL's fixture must declare gml and xsi first, in
// that order. xlink's URI is checked against the literal instead of the fixture.
TEST(GMLNodeHelpers, RootAttributesMatchWhatGDALWrites)
{
    PlatformRef ref;
    auto root = GMLObjectNode::create(u"gml:FeatureCollection", kGMLNamespace);
    addGMLJP2RootAttributes(*root);
    ASSERT_EQ(root->getNamespaceDeclarations().size(), 3u);
    EXPECT_EQ(root->getNamespaceDeclarations()[0].prefix, u"gml");
    EXPECT_EQ(root->getNamespaceDeclarations()[1].prefix, u"xsi");
    EXPECT_EQ(root->getNamespaceDeclarations()[2].prefix, u"xlink");

    // GDAL's root instance of a GMLJP2 file is the oracle for the URIs.
    const std::string xml = fixture("epsg32610_gml.root-instance.xml");
    hcgml::GMLDocumentBuilderImpl builder;
    hcgml::GMLDocument* gdal = builder.build(xml.data(), xml.size());
    ASSERT_NE(gdal, nullptr);
    const GMLObjectNode* gdalRoot = gdal->getRootObject();
    EXPECT_EQ(gdalRoot->getNamespaceDeclarations()[0].uri, root->getNamespaceDeclarations()[0].uri);
    EXPECT_EQ(gdalRoot->getNamespaceDeclarations()[1].uri, root->getNamespaceDeclarations()[1].uri);
    const std::u16string* ours = root->getAttribute(u"schemaLocation", hcgml::kXSINamespace);
    const std::u16string* theirs = gdalRoot->getAttribute(u"schemaLocation", hcgml::kXSINamespace);
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(*ours, *theirs);
    EXPECT_EQ(hcgml::toUTF8(hcgml::kXLinkNamespace), "http://www.w3.org/1999/xlink");
}

TEST(GMLNodeHelpers, TextPropertiesAndLookups)
{
    PlatformRef ref;
    RecordingLogWriter log;
    const std::string xml =
        "<gml:Ellipsoid xmlns:gml=\"http://www.opengis.net/gml\" xmlns:x=\"urn:x\">"
        "<gml:ellipsoidName>WGS 84</gml:ellipsoidName>"
        "<gml:empty/>"
        "<gml:textFirst>t<gml:O/></gml:textFirst>"
        "<gml:held><gml:name codeSpace=\"urn:ogc:def:ellipsoid:EPSG::\">7030</gml:name></gml:held>"
        "<x:foreign><x:O/></x:foreign>"
        "<gml:usesValue><gml:value uom=\"u\">1</gml:value><gml:valueOfParameter/><gml:value/></gml:usesValue>"
        "</gml:Ellipsoid>";
    hcgml::GMLDocumentBuilderImpl builder;
    hcgml::GMLDocument* doc = builder.build(xml.data(), xml.size());
    ASSERT_NE(doc, nullptr);
    GMLObjectNode& e = *doc->getRootObject();

    // held contains a gml:name object, not text, yet getPropertyText still gives that object's
    // text, 7030.
    EXPECT_EQ(std::u16string(getPropertyText(e, u"ellipsoidName", &log)), u"WGS 84");
    EXPECT_EQ(std::u16string(getPropertyText(e, u"held", &log)), u"7030");
    GMLObjectNode* name = getPropertyObject(e, u"held", &log);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->getLocalName(), u"name");
    EXPECT_TRUE(log.lines().empty());

    struct Missing {
        const char16_t* property;
        bool object; // asked for the object (else the text)
    };
    // Each case must return null and also log "missing or malformed property" with its name.
    // textFirst fails when the object is asked for, because text comes before the gml:O child.
    const Missing missing[] = {
        {u"empty", true}, {u"empty", false}, {u"textFirst", true}, {u"absent", true}, {u"absent", false},
        // another namespace than GML or the element's own is not looked in
        {u"foreign", true},
    };
    for (const Missing& m : missing) {
        const std::string local = hcgml::toUTF8(m.property);
        SCOPED_TRACE(local);
        RecordingLogWriter lines;
        if (m.object) {
            EXPECT_EQ(getPropertyObject(e, m.property, &lines), nullptr);
        } else {
            EXPECT_EQ(getPropertyText(e, m.property, &lines), nullptr);
        }
        EXPECT_TRUE(lines.has(HC_LOG_ERROR, "missing or malformed property " + local));
    }
    // A null writer is accepted; the lookup still returns null.
    EXPECT_EQ(getPropertyObject(e, u"absent", nullptr), nullptr);

    GMLPropertyNode* usesValue = e.getProperty(u"usesValue", kGMLNamespace);
    // findValueObject returns the first child with that local name. That is the value with
    // uom="u", not the empty one after valueOfParameter.
    GMLObjectNode* value = findValueObject(*usesValue, u"value");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value->getAttribute(u"uom"), u"u"); // the first of two
    EXPECT_NE(findValueObject(*usesValue, u"valueOfParameter"), nullptr);
    EXPECT_EQ(findValueObject(*usesValue, u"Value"), nullptr); // case counts

    // The gml prefix resolves to the GML namespace, and the UTF-8 "café" is stored as UTF-16.
    // Setting "" afterwards leaves an empty text, not a missing one.
    GMLPropertyNode* added = addTextProperty(e, u"gml:remarks", "caf\xC3\xA9");
    EXPECT_EQ(added->getNamespaceURI(), kGMLNamespace);
    EXPECT_EQ(*added->getLiteralText(), u"caf\u00e9");
    setNodeText(*added, "");
    EXPECT_EQ(*added->getLiteralText(), u"");
    EXPECT_EQ(e.getProperty(u"remarks", kGMLNamespace), added);
}

TEST(GMLNodeHelpers, PropertiesInTheObjectsOwnNamespace)
{
    PlatformRef ref;
    const std::string xml = "<x:Thing xmlns:x=\"urn:x\" xmlns:gml=\"http://www.opengis.net/gml\">"
                            "<x:part><x:Piece>in x</x:Piece></x:part><x:label>own</x:label>"
                            "<gml:label>gml first</gml:label></x:Thing>";
    hcgml::GMLDocumentBuilderImpl builder;
    hcgml::GMLDocument* doc = builder.build(xml.data(), xml.size());
    ASSERT_NE(doc, nullptr);
    // The root has no gml:part, so the lookup falls back to the root's own namespace, urn:x, and
    // finds x:Piece.
    GMLObjectNode* piece = getPropertyObject(*doc->getRootObject(), u"part", nullptr);
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->getText(), u"in x");
    // The GML namespace is looked in first.
    EXPECT_EQ(std::u16string(getPropertyText(*doc->getRootObject(), u"label", nullptr)), u"gml first");
}

TEST(GMLNodeHelpers, SettingTextNeedsTheStartedPlatform)
{
    // Creating the node needs no started platform; only setNodeText does, and with the count at
    // zero it must throw HC_NOT_INITIALIZED.
    auto property = GMLPropertyNode::create(u"gml:name", kGMLNamespace);
    try {
        setNodeText(*property, "x");
        ADD_FAILURE() << "accepted";
    } catch (const HCUtilException& e) {
        EXPECT_EQ(e.code(), HC_NOT_INITIALIZED);
    }
}
