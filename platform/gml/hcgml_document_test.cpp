/*
 * Tests for the GML tree builder, the writer and the node API. Each test parses XML from memory or
 * from fixtures through GMLDocumentBuilderImpl and inspects the resulting tree. In that tree,
 * object nodes own property children, and property nodes own values that are literals or objects.
 * Many tests then serialize the tree and parse it again to compare. The tests rely on a document
 * returned by build staying usable while its builder lives, so one builder may parse several
 * documents in turn. Other tests cover builder features, refusal of hostile input, entity limits,
 * characters XML 1.0 cannot hold, and builders used at once on separate threads.
 */
#include "hcgml_document.h"
#include "hcgml_testing.h"

#include <gtest/gtest.h>
#include <xercesc/framework/MemBufInputSource.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <string>

using namespace hcgml;
using hcgml::testing::expectSameTree;
using hcgml::testing::readFixture;

namespace {

// Registering the environment during static initialization makes gtest set Xerces up before the
// first test and tear it down after the last; the pointer itself is never read.
const ::testing::Environment* const kXerces =
    ::testing::AddGlobalTestEnvironment(new hcgml::testing::XercesEnvironment);

// Namespace declaration text spliced into the root tags of test documents so that the gml prefix
// resolves to the GML namespace.
const char kGml[] = "xmlns:gml=\"http://www.opengis.net/gml\"";

// Hands the bytes to the builder under the system id "test"; the document is not freed here, and
// callers use it only while the builder is alive.
GMLDocument* parse(GMLDocumentBuilderImpl& builder, const std::string& xml)
{
    return builder.build(xml.data(), xml.size(), u"test");
}

// Short helper so expectations compare UTF-8 std::string values, which gtest prints readably on
// failure.
std::string u8(const XMLText& t)
{
    return toUTF8(t);
}

// Parses, writes, parses again: both trees are the same and writing is a
// fixed point from the first write on.
void expectRoundTrip(const std::string& xml)
{
    // One builder serves both parses, so the test also relies on the first document staying usable
    // after the second build.
    GMLDocumentBuilderImpl builder;
    GMLDocument* first = parse(builder, xml);
    ASSERT_NE(first, nullptr);
    // The first write may differ from the input in layout and quoting; only the writes after it
    // must match each other.
    const std::string written = first->serialize();
    GMLDocument* second = parse(builder, written);
    ASSERT_NE(second, nullptr);
    expectSameTree(*first->getRootObject(), *second->getRootObject());
    EXPECT_EQ(second->serialize(), written);
}

} // namespace

TEST(GMLTree, ShapeFollowsDepthAndKeepsNamesTextAndNamespaces)
{
    // The document mixes prefixed and default-namespace elements, an attribute in urn:x-a and one
    // in no namespace, an escaped ampersand, mixed content, two objects sharing gml:id "t1" and an
    // empty object inside mixed text.
    const std::string xml = std::string("<?xml version=\"1.0\"?>\n<gml:FeatureCollection ") + kGml +
                            " xmlns=\"urn:x-default\" xmlns:a=\"urn:x-a\" a:k=\"v\" plain=\"p\">\n"
                            "  <gml:description>one &amp; two</gml:description>\n"
                            "  <gml:featureMember>\n"
                            "    <Thing gml:id=\"t1\">lead<a:prop> </a:prop>tail</Thing>\n"
                            "    <Thing gml:id=\"t1\"><gml:name>second</gml:name></Thing>\n"
                            "  </gml:featureMember>\n"
                            "  <gml:mixed>before<gml:Point gml:id=\"p\"/>after</gml:mixed>\n"
                            "</gml:FeatureCollection>\n";
    GMLDocumentBuilderImpl builder;
    GMLDocument* doc = parse(builder, xml);
    ASSERT_NE(doc, nullptr);
    GMLObjectNode* root = doc->getRootObject();
    EXPECT_EQ(u8(root->getQualifiedName()), "gml:FeatureCollection");
    EXPECT_EQ(u8(root->getLocalName()), "FeatureCollection");
    EXPECT_EQ(u8(root->getNamespaceURI()), "http://www.opengis.net/gml");
    // The three declarations gml, the default one and a are kept in document order, so index 1 is
    // the default one with an empty prefix.
    ASSERT_EQ(root->getNamespaceDeclarations().size(), 3u);
    EXPECT_EQ(u8(root->getNamespaceDeclarations()[1].prefix), "");
    EXPECT_EQ(u8(root->getNamespaceDeclarations()[1].uri), "urn:x-default");
    ASSERT_NE(root->getAttribute(u"k", u"urn:x-a"), nullptr);
    // The one-argument lookup matches the local name in any namespace and so finds a:k, while
    // asking for k with an empty namespace finds nothing.
    EXPECT_EQ(u8(*root->getAttribute(u"k")), "v");
    EXPECT_EQ(u8(*root->getAttribute(u"plain", u"")), "p");
    EXPECT_EQ(root->getAttribute(u"k", u""), nullptr);

    // White space between elements is gone: the root holds three properties.
    ASSERT_EQ(root->getChildren().size(), 3u);
    GMLPropertyNode* description = root->getProperty(u"description", kGMLNamespace);
    ASSERT_NE(description, nullptr);
    ASSERT_TRUE(description->hasOneLiteral());
    // The &amp; reference comes back decoded as a plain ampersand.
    EXPECT_EQ(u8(*description->getLiteralText()), "one & two");

    GMLPropertyNode* member = root->getProperty(u"featureMember", kGMLNamespace);
    ASSERT_EQ(member->getValues().size(), 2u);
    // featureMember holds both Thing objects as its values; the cast of the first one is confirmed
    // by the isObjectNode check that follows.
    auto* thing = static_cast<GMLObjectNode*>(member->getValues()[0].get());
    ASSERT_TRUE(thing->isObjectNode());
    // Thing has no prefix, so it takes the default namespace declared on the root.
    EXPECT_EQ(u8(thing->getNamespaceURI()), "urn:x-default");
    // Parent links run both ways: the object points to its property, and the property points to
    // its owning object.
    EXPECT_EQ(thing->getParentProperty(), member);
    EXPECT_EQ(member->getOwner(), root);
    // Mixed text around a property is kept in place; a leaf's blank is kept.
    ASSERT_EQ(thing->getChildren().size(), 3u);
    // getText joins only the direct text children "lead" and "tail", and skips the blank inside
    // the property between them.
    EXPECT_EQ(u8(thing->getText()), "leadtail");
    // Children keep source order (text, property, text), so index 1 is a:prop.
    GMLPropertyNode* prop = thing->getChildren()[1].property.get();
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(u8(prop->getPrefix()), "a");
    // Whitespace-only content of a leaf element is kept as a literal, unlike whitespace between
    // elements.
    EXPECT_EQ(u8(*prop->getLiteralText()), " ");

    GMLPropertyNode* mixed = root->getProperty(u"mixed", kGMLNamespace);
    // mixed holds three values: the text "before", the Point object and the text "after".
    ASSERT_EQ(mixed->getValues().size(), 3u);
    EXPECT_FALSE(mixed->hasOneLiteral());
    // With more than one value there is no single literal, so the text accessor returns null
    // rather than a join.
    EXPECT_EQ(mixed->getLiteralText(), nullptr);
    EXPECT_TRUE(mixed->getValues()[1]->isObjectNode());

    // A repeated gml:id resolves to the first in document order.
    EXPECT_EQ(doc->getObjectById(u"t1"), thing);
    // The empty Point is still registered under its id, even though it sits inside mixed text.
    EXPECT_EQ(doc->getObjectById(u"p"), mixed->getValues()[1].get());
    EXPECT_EQ(doc->getObjectById(u"none"), nullptr);

    int count = 0;
    // The unfiltered iterator yields every property of the root, three here, and skips text
    // children.
    for (PropertyIterator it = root->getPropertyIterator(); it.hasNext(); it.next()) {
        ++count;
    }
    EXPECT_EQ(count, 3);
    // The filtered iterator holds only featureMember; once it is used up, next returns null.
    PropertyIterator members = root->getPropertyIterator(u"featureMember", kGMLNamespace);
    EXPECT_EQ(members.next(), member);
    EXPECT_EQ(members.next(), nullptr);
}

TEST(GMLTree, HandMadeDocumentsRoundTrip)
{
    // Each case aims at part of the writer: escaping in attribute values, CDATA sections,
    // character references, two-, three- and four-byte UTF-8, CR LF and tab in text, a prefix
    // rebound on an inner element, and empty elements.
    const std::string cases[] = {
        // prefixes, default namespace, attributes in several namespaces
        std::string("<gml:Dictionary ") + kGml +
            " xmlns:xlink=\"http://www.w3.org/1999/xlink\" gml:id=\"d\"><gml:dictionaryEntry>"
            "<Unit xmlns=\"urn:x-u\" xlink:href=\"#a\" q=\"&quot;&lt;&amp;&gt;\">m</Unit>"
            "</gml:dictionaryEntry></gml:Dictionary>",
        // mixed text, CDATA, character references, non-ASCII and a surrogate pair
        std::string("<r ") + kGml + "><p>a<![CDATA[<b>]]>c&#x20AC;\xC3\xA9\xF0\x9F\x98\x80</p>"
                                    "<p>x<O>in</O>y<O/>z</p><p> </p><p>line\r\nnext\ttab</p></r>",
        // attribute values that need escaping, a redeclared prefix inside
        "<a:r xmlns:a=\"urn:1\" v=\"tab\tnl\ncr&#13;\"><a:p><a:O xmlns:a=\"urn:2\"><a:q/></a:O></a:p></a:r>",
        // empty elements at every depth
        "<r><p/><p><O/></p></r>",
    };
    for (const std::string& xml : cases) {
        // SCOPED_TRACE attaches the input text to any failure raised inside expectRoundTrip.
        SCOPED_TRACE(xml);
        expectRoundTrip(xml);
    }
}

TEST(GMLTree, RealDocumentsRoundTrip)
{
    // One row per fixture: the root name to expect, and one id with the qualified name of the
    // element that carries it.
    struct Case {
        const char* file;
        const char* rootName;
        const char* someId;     // an id the document defines
        const char* idElement;  // the element that carries it
    };
    const Case cases[] = {
        {"epsg32610_gml.root-instance.xml", "gml:FeatureCollection", "RGC0001",
         "gml:RectifiedGridCoverage"},
        {"custom_tm_gml.root-instance.xml", "gml:FeatureCollection", "P0001", "gml:Point"},
        {"custom_tm_CRSDictionary.gml.xml", "gml:Dictionary", "ogrcrs1", "gml:ProjectedCRS"},
        {"epsg32610_exportToXML.xml", "gml:ProjectedCRS", "ogrcrs2", "gml:GeographicCRS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string xml = readFixture(c.file);
        // Stops on an empty fixture text, which the builder would refuse as having no root.
        ASSERT_FALSE(xml.empty());
        if (std::string(c.file) == "epsg32610_exportToXML.xml") {
            // GDAL writes this form without namespace declarations.
            const std::string open = "<gml:ProjectedCRS";
            // Inserts the declarations right after the root tag name and before its attributes, so
            // the gml and xlink prefixes resolve; the find must succeed for this fixture.
            xml.insert(xml.find(open) + open.size(),
                       std::string(" ") + kGml + " xmlns:xlink=\"http://www.w3.org/1999/xlink\"");
        }
        GMLDocumentBuilderImpl builder;
        GMLDocument* doc = builder.build(xml.data(), xml.size(), u"fixture");
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(u8(doc->getRootObject()->getQualifiedName()), c.rootName);
        // fromUTF8 turns the ASCII id into UTF-16 for the lookup.
        GMLObjectNode* byId = doc->getObjectById(fromUTF8(c.someId));
        ASSERT_NE(byId, nullptr);
        EXPECT_EQ(u8(byId->getQualifiedName()), c.idElement);
        // expectRoundTrip builds its own documents from the same patched text.
        expectRoundTrip(xml);
    }
}

TEST(GMLTree, RootInstanceCoverageIsReachable)
{
    // This build passes no system id.
    const std::string xml = readFixture("epsg32610_gml.root-instance.xml");
    GMLDocumentBuilderImpl builder;
    GMLDocument* doc = builder.build(xml.data(), xml.size());
    // getChildFeatures steps down one feature level at a time: the root yields one feature, and
    // that feature yields the coverage.
    std::vector<GMLObjectNode*> outer = doc->getChildFeatures(*doc->getRootObject());
    ASSERT_EQ(outer.size(), 1u);
    std::vector<GMLObjectNode*> inner = doc->getChildFeatures(*outer[0]);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(u8(inner[0]->getLocalName()), "RectifiedGridCoverage");
    EXPECT_EQ(u8(*inner[0]->getAttribute(u"dimension")), "2");
    GMLPropertyNode* domain = inner[0]->getProperty(u"rectifiedGridDomain", kGMLNamespace);
    // Each step takes the first value of a property and casts it to an object without checking
    // isObjectNode, so it relies on the fixture's structure.
    auto* grid = static_cast<GMLObjectNode*>(domain->getValues()[0].get());
    GMLPropertyNode* origin = grid->getProperty(u"origin", kGMLNamespace);
    auto* point = static_cast<GMLObjectNode*>(origin->getValues()[0].get());
    EXPECT_EQ(u8(*point->getAttribute(u"srsName")), "urn:ogc:def:crs:EPSG::32610");
    EXPECT_EQ(u8(*point->getProperty(u"pos", kGMLNamespace)->getLiteralText()), "500005 4100075");
    std::vector<std::string> vectors;
    // next is called in the body rather than in the loop header because it both advances and
    // returns the property; the two vectors come back in document order.
    for (PropertyIterator it = grid->getPropertyIterator(u"offsetVector", kGMLNamespace); it.hasNext();) {
        vectors.push_back(u8(*it.next()->getLiteralText()));
    }
    EXPECT_EQ(vectors, (std::vector<std::string>{"10 0", "0 -10"}));
}

TEST(GMLTree, FeatureMembersCountOnlyWhenSchemaAware)
{
    // featureMember holds A, featureMembers holds B and C, and gml:other holds D, which is
    // expected in neither run.
    const std::string xml = std::string("<gml:FeatureCollection ") + kGml +
                            "><gml:featureMember><gml:A/></gml:featureMember>"
                            "<gml:featureMembers><gml:B/><gml:C/></gml:featureMembers>"
                            "<gml:other><gml:D/></gml:other></gml:FeatureCollection>";
    for (bool aware : {false, true}) {
        GMLDocumentBuilderImpl builder;
        // The feature is set before build, so it governs how features are found in this document.
        builder.setFeature(kFeatureSchemaAware, aware);
        EXPECT_EQ(builder.getFeature(kFeatureSchemaAware), aware);
        GMLDocument* doc = parse(builder, xml);
        std::vector<std::string> names;
        for (GMLObjectNode* f : doc->getChildFeatures(*doc->getRootObject())) {
            names.push_back(u8(f->getLocalName()));
        }
        const std::vector<std::string> expected =
            aware ? std::vector<std::string>{"A", "B", "C"} : std::vector<std::string>{"A"};
        EXPECT_EQ(names, expected);
    }
}

TEST(GMLTree, EditedDocumentKeepsEditsThroughSerialisation)
{
    const std::string xml = readFixture("epsg32610_gml.root-instance.xml");
    GMLDocumentBuilderImpl builder;
    GMLDocument* doc = builder.build(xml.data(), xml.size());
    GMLObjectNode* coverage = doc->getObjectById(u"RGC0001");
    ASSERT_NE(coverage, nullptr);
    // The two-argument form uses no namespace, so it replaces the parsed dimension value.
    coverage->setAttribute(u"dimension", u"3");
    // Matching is by namespace and local name, so this replaces the parsed gml:id instead of
    // adding a second id attribute.
    coverage->setAttribute(u"gml:id", kGMLNamespace, u"RGC0002");
    // The literal holds characters the writer must escape plus a non-ASCII letter, to check that
    // both survive a reparse.
    auto text = GMLPropertyNode::create(u"gml:description", kGMLNamespace);
    text->setLiteralText(u"edited <&> \u00e9");
    coverage->addProperty(std::move(text));
    GMLObjectNode* root = doc->getRootObject();
    std::unique_ptr<GMLPropertyNode> bounded =
        root->removeProperty(root->getProperty(u"boundedBy", kGMLNamespace));
    ASSERT_NE(bounded, nullptr);
    EXPECT_EQ(bounded->getOwner(), nullptr);

    // Parses the written text with the same builder; the old id must be gone and the new one
    // present.
    GMLDocument* again = parse(builder, doc->serialize());
    EXPECT_EQ(again->getObjectById(u"RGC0001"), nullptr);
    GMLObjectNode* edited = again->getObjectById(u"RGC0002");
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(u8(*edited->getAttribute(u"dimension")), "3");
    EXPECT_EQ(edited->getAttributes().size(), 2u); // replaced in place, not added
    EXPECT_EQ(u8(*edited->getProperty(u"description", kGMLNamespace)->getLiteralText()),
              "edited <&> \xC3\xA9");
    EXPECT_EQ(again->getRootObject()->getProperty(u"boundedBy", kGMLNamespace), nullptr);
}

TEST(GMLTree, DetachedTreeIsWrittenWithTheDeclarationsItNeeds)
{
    // Built bottom-up, as the CRS writers do, and attached last.
    auto name = GMLObjectNode::create(u"gml:name", kGMLNamespace);
    // Nodes are built detached and linked into parents by moving unique_ptrs, so each local
    // pointer is empty after its move; this attribute has no namespace and is written unprefixed.
    name->setAttribute(u"codeSpace", u"urn:ogc:def:crs:EPSG::");
    name->setText(u"32610");
    auto srsID = GMLPropertyNode::create(u"gml:srsID", kGMLNamespace);
    srsID->addValue(std::move(name));
    auto crs = GMLObjectNode::create(u"gml:ProjectedCRS", kGMLNamespace);
    crs->addProperty(std::move(srsID));
    // The id is set after the property was added, yet it is still written on the ProjectedCRS
    // start tag.
    crs->setAttribute(u"gml:id", kGMLNamespace, u"crs1");
    auto method = GMLPropertyNode::create(u"gml:usesMethod", kGMLNamespace);
    // xlink is declared nowhere above, so the writer puts its declaration on usesMethod, the
    // element that uses it.
    method->setAttribute(u"xlink:href", kXLinkNamespace, u"urn:ogc:def:method:EPSG::9807");
    crs->addProperty(std::move(method));
    auto entry = GMLPropertyNode::create(u"gml:dictionaryEntry", kGMLNamespace);
    entry->addValue(std::move(crs));
    auto dictionary = GMLObjectNode::create(u"gml:Dictionary", kGMLNamespace);
    // This declaration is written once, on the root, and covers every gml prefix below it.
    dictionary->declareNamespace(u"gml", kGMLNamespace);
    dictionary->addProperty(std::move(entry));
    GMLDocument doc;
    doc.setRootObject(std::move(dictionary));

    // Expected text: an XML declaration with UTF-8 encoding, two spaces of indent per depth, and a
    // property with no values written as a start and end tag pair.
    EXPECT_EQ(doc.serialize(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<gml:Dictionary xmlns:gml=\"http://www.opengis.net/gml\">\n"
              "  <gml:dictionaryEntry>\n"
              "    <gml:ProjectedCRS gml:id=\"crs1\">\n"
              "      <gml:srsID>\n"
              "        <gml:name codeSpace=\"urn:ogc:def:crs:EPSG::\">32610</gml:name>\n"
              "      </gml:srsID>\n"
              "      <gml:usesMethod xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
              "xlink:href=\"urn:ogc:def:method:EPSG::9807\"></gml:usesMethod>\n"
              "    </gml:ProjectedCRS>\n"
              "  </gml:dictionaryEntry>\n"
              "</gml:Dictionary>\n");

    // Without any declaration the writer declares what is used.
    auto lone = GMLObjectNode::create(u"gml:Point", kGMLNamespace);
    // An unprefixed attribute name in the GML namespace; finding it by id after the reparse shows
    // the writer bound a prefix for it.
    lone->setAttribute(u"id", kGMLNamespace, u"p1");
    GMLDocument other;
    other.setRootObject(std::move(lone));
    GMLDocumentBuilderImpl builder;
    // The writer declared the namespace itself, so the root comes back in the GML namespace.
    GMLDocument* back = parse(builder, other.serialize());
    EXPECT_EQ(u8(back->getRootObject()->getNamespaceURI()), u8(kGMLNamespace));
    EXPECT_EQ(back->getObjectById(u"p1"), back->getRootObject());
}

TEST(GMLTree, NamespacedAttributeWithoutPrefixGetsAFreshOne)
{
    // The root is in no namespace and declares ns1 for urn:taken; attribute a matches that
    // declaration, while b's namespace has no prefix at all.
    auto root = GMLObjectNode::create(u"r", u"");
    root->declareNamespace(u"ns1", u"urn:taken");
    root->setAttribute(u"a", u"urn:taken", u"1");
    root->setAttribute(u"b", u"urn:other", u"2");
    GMLDocument doc;
    doc.setRootObject(std::move(root));
    GMLDocumentBuilderImpl builder;
    GMLDocument* back = parse(builder, doc.serialize());
    // The written text is printed if the parse fails, since an unbound prefix would make it
    // malformed.
    ASSERT_NE(back, nullptr) << doc.serialize();
    // Both attributes keep their namespaces after the round trip, whatever prefixes the writer
    // chose.
    EXPECT_EQ(u8(*back->getRootObject()->getAttribute(u"a", u"urn:taken")), "1");
    EXPECT_EQ(u8(*back->getRootObject()->getAttribute(u"b", u"urn:other")), "2");
}

TEST(GMLTree, BadNamesAndFeaturesThrow)
{
    // Names must be qualified names: a leading digit, a second colon ("b:c" is not an NCName) and
    // an empty name each fail the constructor's check.
    EXPECT_THROW(GMLObjectNode::create(u"1bad", kGMLNamespace), GMLException);
    EXPECT_THROW(GMLPropertyNode::create(u"a:b:c", kGMLNamespace), GMLException);
    EXPECT_THROW(GMLObjectNode::create(u"", u""), GMLException);
    auto ok = GMLObjectNode::create(u"gml:Point", kGMLNamespace);
    // A space is not allowed in a name, and a prefix may not contain a colon.
    EXPECT_THROW(ok->setAttribute(u"a b", u"v"), GMLException);
    EXPECT_THROW(ok->declareNamespace(u"x:y", u"urn:x"), GMLException);

    GMLDocumentBuilderImpl builder;
    // Unknown feature names throw on both set and get.
    EXPECT_THROW(builder.setFeature(u"validation", true), GMLException);
    EXPECT_THROW(builder.getFeature(u"nonsense"), GMLException);
    GMLDocument empty;
    // A document with no root object cannot be written.
    EXPECT_THROW(empty.serialize(), GMLException);
}

TEST(GMLTree, ValidationIsRefusedWithItsReason)
{
    // Either validation feature can be switched on and reads back true, but building then fails
    // with the same message about the schemas.
    for (const char16_t* feature : {kFeatureSchemaValidation, kFeatureGMLValidation}) {
        GMLDocumentBuilderImpl builder;
        builder.setFeature(feature, true);
        EXPECT_TRUE(builder.getFeature(feature));
        try {
            parse(builder, "<r/>");
            ADD_FAILURE() << "validation was not refused";
        } catch (const GMLException& e) {
            EXPECT_STREQ(e.what(), "GML validation is not available: the GML schemas are not installed");
        }
        // Switching the feature off again lets the same builder parse normally.
        builder.setFeature(feature, false);
        EXPECT_NE(parse(builder, "<r/>"), nullptr);
    }
}

namespace {

// A factory that serves one base document from memory and counts calls.
class MemoryFactory : public GMLInputSourceFactory {
public:
    // Holds the document text; an empty string makes the factory offer no base document.
    explicit MemoryFactory(std::string xml) : m_xml(std::move(xml)) {}
    // Every lookup except the base one returns null, so any attempt to resolve another resource
    // gets nothing.
    xercesc::InputSource* createInputSource(const char16_t*) override { return nullptr; }
    xercesc::InputSource* createBaseInputSource() override
    {
        // Counted before the empty check, so a request that returns null is counted too.
        ++baseCalls;
        if (m_xml.empty()) {
            return nullptr;
        }
        // The input source reads from m_xml, so the factory must outlive the parse; the system id
        // given here becomes the document's system id.
        return new xercesc::MemBufInputSource(reinterpret_cast<const XMLByte*>(m_xml.data()),
                                              m_xml.size(), u"gmljp2://xml/gml.root-instance");
    }
    xercesc::InputSource* createRelativeInputSource(const char16_t*) override { return nullptr; }
    xercesc::InputSource* createInputSource(const char16_t*, const char16_t*) override { return nullptr; }
    xercesc::InputSource* createInputSource(const char16_t*, const char16_t*, const char16_t*) override
    {
        return nullptr;
    }
    // Base URI updates are ignored.
    void setBaseURI(const char16_t*, const char16_t*) override {}
    void setBaseURI(const char16_t*) override {}

    // Number of createBaseInputSource calls, read by the test.
    int baseCalls = 0;

private:
    std::string m_xml;
};

} // namespace

TEST(GMLBuilder, BuildsTheFactoryBaseDocumentAndOwnsIt)
{
    GMLDocumentBuilderImpl builder;
    // Only the first 1936 bytes of the fixture are served; the test expects that prefix to build
    // into a FeatureCollection.
    MemoryFactory factory(readFixture("custom_tm_gml.root-instance.xml").substr(0, 1936));
    GMLDocument* doc = builder.build(factory);
    ASSERT_NE(doc, nullptr);
    // build asks the factory for its base document exactly once.
    EXPECT_EQ(factory.baseCalls, 1);
    EXPECT_EQ(u8(doc->getSystemId()), "gmljp2://xml/gml.root-instance");
    EXPECT_EQ(u8(doc->getRootObject()->getLocalName()), "FeatureCollection");

    MemoryFactory none("");
    // When there is no base input source, build returns null instead of throwing.
    EXPECT_EQ(builder.build(none), nullptr);
}

namespace {

// A TCP listener on the loopback interface that tells whether anyone
// connected.
class LoopbackListener {
public:
    LoopbackListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        // The zero port in the value-initialized address asks the kernel for any free port;
        // getsockname then reads back the one it chose.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // The backlog lets a connection attempt wait unaccepted, so connected can still see it
        // later.
        listen(m_fd, 4);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener() { close(m_fd); }
    int port() const { return m_port; }
    // Nothing ever accepts, so a pending connection leaves the listening socket readable; poll
    // waits up to 100 ms for that.
    bool connected() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, 100) > 0;
    }

private:
    int m_fd;
    int m_port = 0;
};

} // namespace

TEST(GMLBuilder, HostileDocumentsAreRefused)
{
    // A real local file whose content must never appear in an error message.
    const std::string secretPath = std::string(::testing::TempDir()) + "hcgml_secret.txt";
    {
        std::ofstream secret(secretPath);
        secret << "SECRET-CONTENT-42";
    }
    LoopbackListener listener;
    // A URL that points at the listener, so any fetch of the external DTD would show up as a
    // connection.
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/evil.dtd";

    // Each entity from l1 to l10 refers ten times to the one before it, so l10 would expand to
    // 10^10 copies of "ha".
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY l0 \"ha\">";
    for (int i = 1; i <= 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) {
            laughs += "&l" + std::to_string(i - 1) + ";";
        }
        laughs += "\">";
    }
    laughs += "]><r><p>&l10;</p></r>";
    // 10,000 nested e elements, far past the depth of 512 named in the expected message.
    std::string deep;
    for (int i = 0; i < 10000; ++i) {
        deep += "<e>";
    }
    for (int i = 0; i < 10000; ++i) {
        deep += "</e>";
    }

    struct Case {
        const char* what;
        std::string xml;
        const char* message; // part of the error
    };
    // Each row pairs an input with a fragment that its error message must contain; the file and
    // URL rows also check that nothing external is read.
    const Case cases[] = {
        {"billion laughs", laughs, "entity expansions"},
        {"SYSTEM entity naming a local file",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secretPath + "\">]><r><p>&x;</p></r>",
         "external entity refused"},
        {"parameter entity naming a local file",
         "<!DOCTYPE r [<!ENTITY % x SYSTEM \"file://" + secretPath + "\"> %x;]><r/>",
         "external entity refused"},
        {"DOCTYPE naming a loopback URL", "<!DOCTYPE r SYSTEM \"" + url + "\"><r><p>ok</p></r>",
         "external DTD refused: http://127.0.0.1:"},
        {"DOCTYPE with a public id", "<!DOCTYPE r PUBLIC \"-//X//Y//EN\" \"" + url + "\"><r/>",
         "external DTD refused"},
        {"10,000-deep nesting", deep, "nested deeper than 512"},
        {"not well-formed", "<r><p></r>", "malformed XML at line 1"},
        {"malformed UTF-8", "<r><p>\xC3\x28</p></r>", "invalid byte"},
        {"no root", "", "XML"},
        {"two roots", "<r/><r/>", "malformed XML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GMLDocumentBuilderImpl builder;
        try {
            // Building any of these documents counts as a failure; only a GMLException passes.
            parse(builder, c.xml);
            ADD_FAILURE() << "accepted";
        } catch (const GMLException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // The file's content must not leak into the error text.
            EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
        }
    }
    // Checked after all cases, so a connection made by any of them fails the test.
    EXPECT_FALSE(listener.connected());
    std::remove(secretPath.c_str());
}

TEST(GMLBuilder, BuildersOnSeveralThreadsAtOnce)
{
    const std::string xml = readFixture("custom_tm_CRSDictionary.gml.xml");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Eight threads each build twenty documents with their own builders; the lambda captures the
    // counter by reference, and the counter is atomic so concurrent increments are not lost.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                GMLDocumentBuilderImpl builder;
                GMLDocument* doc = builder.build(xml.data(), xml.size());
                // A failure is a null build, a missing id, or a reparse of the written text that
                // loses the id.
                if (!doc || !doc->getObjectById(u"ogrcrs1") ||
                    parse(builder, doc->serialize())->getObjectById(u"ogrcrs1") == nullptr) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // All threads are joined before this read, so every thread's count is included.
    EXPECT_EQ(wrong.load(), 0);
}

TEST(GMLBuilder, ModestInternalEntitiesStillWork)
{
    GMLDocumentBuilderImpl builder;
    // A small internal entity used twice stays within the expansion limits and expands in place,
    // next to a predefined reference.
    GMLDocument* doc =
        parse(builder, "<!DOCTYPE r [<!ENTITY n \"metre\">]><r><p>&n; &amp; &n;</p></r>");
    EXPECT_EQ(u8(*doc->getRootObject()->getProperty(u"p", u"")->getLiteralText()), "metre & metre");
}

// XML 1.1 lets a document hold characters that XML 1.0 cannot; writing one
// (always as XML 1.0) is refused with the character named, in text and in
// attribute values alike.
TEST(GMLTree, CharactersXML10CannotHoldAreNotWritten)
{
    // The 1.1 declaration lets the parser accept character references to control characters.
    const std::string head = "<?xml version=\"1.1\"?>";
    const struct {
        std::string xml;
        const char* code;
    } cases[] = {
        {head + "<r><p>a&#x1;b</p></r>", "U+0001"},
        {head + "<r a=\"&#x1F;\"><p>x</p></r>", "U+001F"},
        {head + "<r>&#x7;<p>x</p></r>", "U+0007"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        GMLDocumentBuilderImpl builder;
        // Parsing succeeds and only the write fails; the rows place the character in a property's
        // text, in an attribute value and in text directly under the root.
        GMLDocument* doc = parse(builder, c.xml);
        ASSERT_NE(doc, nullptr);
        try {
            const std::string written = doc->serialize();
            ADD_FAILURE() << "written: " << written;
        } catch (const GMLException& e) {
            // The message names the code point in U+ form with four hex digits.
            EXPECT_NE(std::string(e.what()).find(std::string(c.code) + " cannot be written in XML 1.0"),
                      std::string::npos)
                << e.what();
        }
    }

    // Lone surrogates are refused; a pair and the characters XML 1.0 allows
    // are written.
    auto root = GMLObjectNode::create(u"r", u"");
    // A high surrogate with no low surrogate after it.
    root->setText(XMLText(u"x") + char16_t(0xD800));
    GMLDocument lone;
    lone.setRootObject(std::move(root));
    EXPECT_THROW(lone.serialize(), GMLException);
    root = GMLObjectNode::create(u"r", u"");
    // Tab, e with acute, U+FFFD and an emoji given as a surrogate pair; the expected bytes are
    // their UTF-8 forms, with four bytes for the emoji.
    root->setText(u"\t\u00E9\uFFFD\U0001F600");
    GMLDocument fine;
    fine.setRootObject(std::move(root));
    EXPECT_NE(fine.serialize().find("\t\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80"), std::string::npos);
}

// Entity references cost a bounded amount: many references to a small
// entity, or fewer to a large one whose text would grow quadratically with
// the document, are refused once the count or the expanded size is passed.
TEST(GMLBuilder, EntityExpansionIsBounded)
{
    // Builds a document that declares entity e and refers to it the given number of times inside
    // one p element.
    auto document = [](const std::string& entity, int references) {
        std::string xml = "<!DOCTYPE r [<!ENTITY e \"" + entity + "\">]><r><p>";
        for (int i = 0; i < references; ++i) {
            xml += "&e;";
        }
        return xml + "</p></r>";
    };
    const struct {
        const char* what;
        std::string xml;
        const char* message;
    } cases[] = {
        {"100,000 references to one character", document("x", 100000), "1000' entity expansions"},
        {"96,000 references to 10,000 characters", document(std::string(10000, 'x'), 96000),
         "entity expansions longer than 1048576 characters"},
    };
    // In the second row the expanded text would be 96,000 × 10,000 = 960,000,000 characters, far
    // above the 1,048,576 in the expected message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GMLDocumentBuilderImpl builder;
        try {
            parse(builder, c.xml);
            ADD_FAILURE() << "accepted";
        } catch (const GMLException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Within both limits, entities expand as written.
    GMLDocumentBuilderImpl builder;
    // 1,000 references to a 1,000-character entity give 1,000,000 characters, which is under
    // 1,048,576, and that many references is accepted.
    GMLDocument* doc = parse(builder, document(std::string(1000, 'y'), 1000));
    ASSERT_NE(doc, nullptr);
    // The whole expansion lands in a single literal of exactly that size.
    EXPECT_EQ(doc->getRootObject()->getProperty(u"p", u"")->getLiteralText()->size(), 1000000u);
}
