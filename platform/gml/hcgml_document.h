// GML documents: a root object, lookup by gml:id, the member features of a
// collection and UTF-8 serialisation; and the document builder, which reads
// XML through the XML library's SAX2 parser into a tree of hcgml_node.h.
//
// Parsing is safe for outside input: no DTD is loaded, external entities are
// refused (their content never reaches the tree), entity expansion and
// element nesting are bounded, and the only document read is the one the
// input-source factory hands out.
//
// The XML library must be started (XMLPlatformUtils::Initialize) before a
// document is built; building before that throws GMLException.
#pragma once

#include "hcgml_node.h"

#include <xercesc/sax/InputSource.hpp>

#include <memory>
#include <string>


namespace hcgml {

// Builder limits for outside input: element nesting, entity references
// expanded, and characters they expand to in all.
constexpr unsigned kMaxElementDepth = 512;
constexpr unsigned kMaxEntityExpansions = 1000;
constexpr size_t kMaxExpandedCharacters = size_t(1) << 20;

class GMLDocument {
public:
    GMLDocument() = default;
    GMLDocument(const GMLDocument&) = delete;
    GMLDocument& operator=(const GMLDocument&) = delete;

    GMLObjectNode* getRootObject() const { return m_root.get(); }
    // Replaces the root (the old tree is freed); returns the new root.
    GMLObjectNode* setRootObject(std::unique_ptr<GMLObjectNode> root);

    // The first object in document order whose gml:id attribute (in the GML
    // namespace) is id, or null.
    GMLObjectNode* getObjectById(const XMLText& id) const;

    // The member features of a collection: the objects of its gml:featureMember
    // properties, and, for a document built schema-aware, those of its
    // gml:featureMembers properties too, in document order.
    std::vector<GMLObjectNode*> getChildFeatures(const GMLObjectNode& collection) const;

    bool isSchemaAware() const { return m_schemaAware; }
    void setSchemaAware(bool on) { m_schemaAware = on; }
    // The system id of the source the document was built from (may be empty).
    const XMLText& getSystemId() const { return m_systemId; }
    void setSystemId(const XMLText& id) { m_systemId = id; }

    // The document as UTF-8 XML with an XML declaration. Namespace
    // declarations are written where they were declared; a prefix in use
    // that no enclosing element declares is declared where it is first used.
    // Text and attribute values are escaped. Throws GMLException when there
    // is no root, or when a text or value holds a character XML 1.0 cannot
    // hold (a control character other than tab, line feed and carriage
    // return, U+FFFE, U+FFFF or a lone surrogate, as XML 1.1 documents may).
    std::string serialize() const;

private:
    std::unique_ptr<GMLObjectNode> m_root;
    XMLText m_systemId;
    bool m_schemaAware = false;
};

// Hands the document builder its input: the base document, and documents
// named by URI relative to the current base. Sources are owned by the
// caller. A factory serves one document build at a time.
class GMLInputSourceFactory {
public:
    virtual ~GMLInputSourceFactory();
    virtual xercesc::InputSource* createInputSource(const char16_t* uri) = 0;
    virtual xercesc::InputSource* createBaseInputSource() = 0;
    virtual xercesc::InputSource* createRelativeInputSource(const char16_t* uri) = 0;
    virtual xercesc::InputSource* createInputSource(const char16_t* base,
                                                         const char16_t* uri) = 0;
    virtual xercesc::InputSource* createInputSource(const char16_t* ignored,
                                                         const char16_t* base,
                                                         const char16_t* uri) = 0;
    virtual void setBaseURI(const char16_t* base, const char16_t* relative) = 0;
    virtual void setBaseURI(const char16_t* uri) = 0;

protected:
    GMLInputSourceFactory() = default;
};

// Builder feature names.
extern const char16_t kFeatureSchemaAware[];      // "schemaaware"
extern const char16_t kFeatureSchemaValidation[]; // "schemavalidation"
extern const char16_t kFeatureGMLValidation[];    // "gmlvalidation"

// Builds documents. The builder owns every document it builds; deleting
// the builder frees them.
class GMLDocumentBuilder {
public:
    virtual ~GMLDocumentBuilder();
    // Sets one of the three features; an unknown name throws GMLException.
    virtual void setFeature(const char16_t* name, bool on) = 0;
    virtual bool getFeature(const char16_t* name) const = 0;
    // Builds the factory's base document. Null when the factory has no base
    // source; malformed or refused XML throws GMLException.
    virtual GMLDocument* build(GMLInputSourceFactory& factory) = 0;
    // Builds from one source (not adopted).
    virtual GMLDocument* build(xercesc::InputSource& source) = 0;

protected:
    GMLDocumentBuilder() = default;
};

// The builder over the XML library's SAX2 parser.
//
// Features: the GML schemas are not installed on this platform and are never
// fetched. schemaaware only widens getChildFeatures of the documents built
// (gml:featureMembers is accepted too). schemavalidation and gmlvalidation
// are stored, but a build with either on is refused: it throws GMLException
// "GML validation is not available: the GML schemas are not installed".
class GMLDocumentBuilderImpl : public GMLDocumentBuilder {
public:
    GMLDocumentBuilderImpl();
    ~GMLDocumentBuilderImpl() override;

    void setFeature(const char16_t* name, bool on) override;
    bool getFeature(const char16_t* name) const override;
    GMLDocument* build(GMLInputSourceFactory& factory) override;
    GMLDocument* build(xercesc::InputSource& source) override;

    // Builds from XML bytes held in memory; systemId names them in messages.
    // Trailing NUL bytes are ignored (GDAL ends the XML boxes it writes with
    // one).
    GMLDocument* build(const char* bytes, size_t length, const char16_t* systemId = u"");

private:
    std::vector<std::unique_ptr<GMLDocument>> m_documents;
    bool m_schemaAware = false;
    bool m_schemaValidation = false;
    bool m_gmlValidation = false;
};

} // namespace hcgml
