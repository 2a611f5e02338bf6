/*
 * Reads XML through a SAX2 parser into a tree in which elements alternate: objects at even depth
 * and properties at odd depth. It also writes such a tree back as UTF-8. parse sets up a reader
 * with validation, schema loading and external DTDs off. It registers one TreeHandler in every
 * handler role and turns each parser or handler exception into GMLException. TreeHandler keeps a
 * stack of frames, holds text back until a child element or the end tag decides whether to keep
 * it, and attaches each finished frame to its parent. Writer recurses over the tree and keeps a
 * stack of the namespace bindings in scope, so it declares only prefixes that are not already
 * bound.
 */
#include "hcgml_document.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cstdio>
#include <string>
#include <utility>

namespace hcgml {

// Matched exactly, and case-sensitively, by setFeature and getFeature.
const char16_t kFeatureSchemaAware[] = u"schemaaware";
const char16_t kFeatureSchemaValidation[] = u"schemavalidation";
const char16_t kFeatureGMLValidation[] = u"gmlvalidation";

namespace {

// An attribute named exactly "xmlns" declares the default namespace; bindIfNeeded never declares
// either reserved prefix.
const char16_t kXMLNSPrefix[] = u"xmlns";
const char16_t kXMLPrefix[] = u"xml";

// ---------------------------------------------------------------------------
// Walking the tree

template <class Visit>
bool visitObjects(GMLObjectNode* object, Visit& visit)
{
    // Pre-order: an object is tested before its descendants. A true result stops the whole walk
    // and is passed back up through every level.
    if (visit(object)) {
        return true;
    }
    // Only property children can hold objects; text children are skipped.
    for (const GMLObjectChild& c : object->getChildren()) {
        if (!c.property) {
            continue;
        }
        for (const auto& v : c.property->getValues()) {
            if (v->isObjectNode() && visitObjects(static_cast<GMLObjectNode*>(v.get()), visit)) {
                return true;
            }
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Serialisation

// Whether the unit at i is (part of) a character XML 1.0 can hold: tab,
// line feed, carriage return, U+0020 to U+FFFD without the surrogates, or
// a whole surrogate pair.
bool isXML10Char(const XMLText& text, size_t i)
{
    // Example: the pair D83D DE00 is accepted at either index, but a lone DC00 at index 0 is
    // rejected.
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
        return i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) {
        return i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF;
    }
    return c == u'\t' || c == u'\n' || c == u'\r' || (c >= 0x20 && c <= 0xFFFD);
}

// Appends to the caller's string. m_scope is the stack of namespace bindings in effect, innermost
// last. m_generated numbers the ns<N> prefixes it invents.
class Writer {
public:
    explicit Writer(std::string& out) : m_out(out) {}

    void element(const GMLElement& e, unsigned depth)
    {
        // Both marks are restored at the end tag, so the bindings and numbers made inside this
        // element do not leak to its siblings.
        const size_t scopeMark = m_scope.size();
        const size_t generatedMark = m_generated;
        indent(depth);
        m_out += '<';
        m_out += toUTF8(e.getQualifiedName());
        for (const GMLNamespaceDeclaration& d : e.getNamespaceDeclarations()) {
            writeDeclaration(d.prefix, d.uri);
        }
        // The element's own prefix is checked after the declarations copied from the tree, so a
        // binding the tree already declares is not written twice.
        bindIfNeeded(e.getPrefix(), e.getNamespaceURI(), false);
        for (const GMLAttribute& a : e.getAttributes()) {
            XMLText prefix = a.name.prefix();
            // Invents ns1, ns2 and so on, skipping any prefix already in scope. Example: if an
            // ancestor bound ns1, the next counter value ns2 is used and declared on this element.
            if (!a.name.namespaceURI.empty() && prefix.empty()) {
                // A namespaced attribute needs a prefix.
                do {
                    prefix = u"ns" + fromUTF8(std::to_string(++m_generated));
                } while (lookup(prefix));
                writeDeclaration(prefix, a.name.namespaceURI);
                m_out += ' ';
                m_out += toUTF8(prefix + u":" + a.name.localName());
            } else {
                bindIfNeeded(prefix, a.name.namespaceURI, true);
                m_out += ' ';
                m_out += toUTF8(a.name.qualifiedName);
            }
            m_out += "=\"";
            escape(a.value, true);
            m_out += '"';
        }
        // Writes '>' and the children. Every element gets an explicit end tag, even an empty one.
        content(e, depth);
        m_out += "</";
        m_out += toUTF8(e.getQualifiedName());
        m_out += '>';
        m_scope.resize(scopeMark);
        m_generated = generatedMark;
    }

private:
    void content(const GMLElement& e, unsigned depth)
    {
        // Children are indented only where the element holds no text, so
        // that reading the output back drops exactly the added white space.
        const auto* object = dynamic_cast<const GMLObjectNode*>(&e);
        // An element that is not an object is handled as a property.
        const auto* property = dynamic_cast<const GMLPropertyNode*>(&e);
        bool hasText = false;
        bool hasElements = false;
        if (object) {
            for (const GMLObjectChild& c : object->getChildren()) {
                (c.text ? hasText : hasElements) = true;
            }
        } else {
            for (const auto& v : property->getValues()) {
                (v->isObjectNode() ? hasElements : hasText) = true;
            }
        }
        m_out += '>';
        // Example: an element holding only objects puts each child on its own line at depth+1.
        // With any text mixed in, children get kNoIndent, so no white space is added next to the
        // text.
        const bool pretty = hasElements && !hasText;
        const unsigned childDepth = pretty ? depth + 1 : kNoIndent;
        if (object) {
            for (const GMLObjectChild& c : object->getChildren()) {
                if (c.text) {
                    escape(c.text->text(), false);
                } else {
                    element(*c.property, childDepth);
                }
            }
        } else {
            for (const auto& v : property->getValues()) {
                if (v->isObjectNode()) {
                    element(*static_cast<const GMLObjectNode*>(v.get()), childDepth);
                } else {
                    escape(static_cast<const GMLLiteral*>(v.get())->text(), false);
                }
            }
        }
        // Puts the end tag on its own line at the element's depth.
        if (pretty) {
            indent(depth);
        }
    }

    // Depth sentinel meaning "add no line break".
    static constexpr unsigned kNoIndent = ~0u;

    void indent(unsigned depth)
    {
        // Adds no break at the start of the output or right after one: the root follows the
        // declaration's "\n" directly. Depth 2 gives a line break and four spaces.
        if (depth == kNoIndent || m_out.empty() || m_out.back() == '\n') {
            return;
        }
        m_out += '\n';
        m_out.append(2 * static_cast<size_t>(depth), ' ');
    }

    const XMLText* lookup(const XMLText& prefix) const
    {
        // Searches newest first, so the innermost binding of a prefix wins.
        for (auto it = m_scope.rbegin(); it != m_scope.rend(); ++it) {
            if (it->prefix == prefix) {
                return &it->uri;
            }
        }
        return nullptr;
    }

    void writeDeclaration(const XMLText& prefix, const XMLText& uri)
    {
        m_out += ' ';
        // An empty prefix declares the default namespace.
        m_out += prefix.empty() ? std::string("xmlns") : "xmlns:" + toUTF8(prefix);
        m_out += "=\"";
        escape(uri, true);
        m_out += '"';
        // Recorded so later lookups see it; element() pops it at its end tag.
        m_scope.push_back(GMLNamespaceDeclaration{prefix, uri});
    }

    // Declares prefix for uri unless it is bound to it already. An
    // unprefixed attribute is in no namespace whatever the default is.
    void bindIfNeeded(const XMLText& prefix, const XMLText& uri, bool attribute)
    {
        // The reserved prefixes are bound by XML itself, and unprefixed attributes take no
        // namespace from a default.
        if (prefix == kXMLPrefix || prefix == kXMLNSPrefix || (attribute && prefix.empty())) {
            return;
        }
        const XMLText* bound = lookup(prefix);
        // Nothing is written when the prefix is already bound to uri, or when it is unbound and
        // uri is empty. Example: an unprefixed element in no namespace, inside an element that
        // bound the default to another uri, gets xmlns="".
        if (bound ? *bound == uri : uri.empty()) {
            return;
        }
        writeDeclaration(prefix, uri);
    }

    void escape(const XMLText& text, bool attribute)
    {
        // Collects the escaped UTF-16 text and converts it to UTF-8 once at the end.
        XMLText out;
        out.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            // Throws on the first unit that cannot be written, for example "U+0001 cannot be
            // written in XML 1.0".
            if (!isXML10Char(text, i)) {
                char code[8];
                std::snprintf(code, sizeof code, "%04X", unsigned(c));
                throw GMLException(std::string("U+") + code + " cannot be written in XML 1.0");
            }
            switch (c) {
            case u'&': out += u"&amp;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            // In attribute values, quote, tab and line feed become references, because reading
            // normalises raw tab and line feed there to spaces. Carriage return is escaped
            // everywhere, because line-end handling would turn it into a line feed.
            case u'"': out += attribute ? u"&quot;" : u"\""; break;
            case u'\r': out += u"&#13;"; break;
            case u'\t': out += attribute ? u"&#9;" : u"\t"; break;
            case u'\n': out += attribute ? u"&#10;" : u"\n"; break;
            default: out += c; break;
            }
        }
        m_out += toUTF8(out);
    }

    std::string& m_out;
    std::vector<GMLNamespaceDeclaration> m_scope;
    unsigned m_generated = 0;
};

// ---------------------------------------------------------------------------
// Building

bool isXMLSpace(const XMLText& text)
{
    // Empty text also counts as white space.
    for (char16_t c : text) {
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') {
            return false;
        }
    }
    return true;
}

// One element being read: an object at even depth, a property at odd.
struct Frame {
    // Exactly one of object and property is set, chosen by depth parity. pendingText collects
    // characters since the start tag or the last child. hadChildElements decides how the text
    // before the end tag is judged.
    std::unique_ptr<GMLObjectNode> object;
    std::unique_ptr<GMLPropertyNode> property;
    XMLText pendingText;
    bool hadChildElements = false;
};

class TreeHandler : public xercesc::DefaultHandler {
public:
    void startElement(const XMLCh* uri, const XMLCh* /*localname*/, const XMLCh* qname,
                      const xercesc::Attributes& attrs) override
    {
        // The size is the number of open ancestors, so the element that would sit below 512 open
        // ancestors is refused.
        if (m_frames.size() >= kMaxElementDepth) {
            fail("elements nested deeper than " + std::to_string(kMaxElementDepth));
        }
        if (!m_frames.empty()) {
            Frame& parent = m_frames.back();
            // Text before a child element counts as between elements, so it is dropped when it is
            // only white space.
            flushText(parent, true);
            parent.hadChildElements = true;
        }
        Frame frame;
        try {
            GMLElement* element;
            // Parity of the open ancestors: the root, with none, is always an object.
            if (m_frames.size() % 2 == 0) {
                frame.object = GMLObjectNode::create(qname, uri);
                element = frame.object.get();
            } else {
                frame.property = GMLPropertyNode::create(qname, uri);
                element = frame.property.get();
            }
            for (XMLSize_t i = 0; i < attrs.getLength(); ++i) {
                const XMLText name = attrs.getQName(i);
                // Namespace declarations reach this handler as attributes because prefix reporting
                // is switched on in parse. They are recorded as declarations, not as attributes.
                if (name == kXMLNSPrefix) {
                    element->declareNamespace(XMLText(), attrs.getValue(i));
                } else if (name.compare(0, 6, u"xmlns:") == 0) {
                    element->declareNamespace(name.substr(6), attrs.getValue(i));
                } else {
                    // Every other attribute is stored with its URI, xml: attributes included.
                    element->setAttribute(name, attrs.getURI(i), attrs.getValue(i));
                }
            }
        } catch (const GMLException& e) {
            // Only the parser's own exceptions cross it.
            fail(std::string(e.what()) + ": " + toUTF8(qname));
        }
        // A frame is pushed only after the element and all its attributes were accepted.
        m_frames.push_back(std::move(frame));
    }

    void endElement(const XMLCh*, const XMLCh*, const XMLCh*) override
    {
        Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        // Example: in <p> </p> the space is kept as a literal, but in <p><o/> </p> it is dropped.
        flushText(frame, frame.hadChildElements);
        // The outermost frame is at even depth, so its object becomes the root.
        if (m_frames.empty()) {
            m_root = std::move(frame.object);
            return;
        }
        Frame& parent = m_frames.back();
        // An object parent takes the property; a property parent takes the object as a value.
        if (parent.object) {
            parent.object->addProperty(std::move(frame.property));
        } else {
            parent.property->addValue(std::move(frame.object));
        }
    }

    void characters(const XMLCh* chars, const XMLSize_t length) override
    {
        // Only characters delivered inside an entity are counted, summed over the whole document.
        if (m_entityDepth > 0) {
            m_expanded += length;
            if (m_expanded > kMaxExpandedCharacters) {
                fail("entity expansions longer than " + std::to_string(kMaxExpandedCharacters) + " characters");
            }
        }
        if (!m_frames.empty()) {
            // Characters outside any element are ignored.
            m_frames.back().pendingText.append(chars, length);
        }
    }

    // A document type that names an outside DTD is refused before anything
    // could fetch it.
    void startDTD(const XMLCh* const /*name*/, const XMLCh* const publicId,
                  const XMLCh* const systemId) override
    {
        // Only an internal subset is allowed; any public or system id fails the parse.
        if ((systemId && *systemId) || (publicId && *publicId)) {
            fail("external DTD refused: " + toUTF8(systemId ? systemId : publicId));
        }
    }

    // Entity references are counted and what they expand to is measured,
    // so that neither many small ones nor large ones cost without bound.
    void startEntity(const XMLCh* const /*name*/) override
    {
        // Every start counts, nested ones too, over the whole document.
        if (++m_expansions > kMaxEntityExpansions) {
            fail("more than " + std::to_string(kMaxEntityExpansions) + " entity expansions");
        }
        ++m_entityDepth;
    }

    void endEntity(const XMLCh* const /*name*/) override
    {
        if (m_entityDepth > 0) {
            --m_entityDepth;
        }
    }

    // Errors are thrown back as parse exceptions, so parse can report their line and column.
    void fatalError(const xercesc::SAXParseException& e) override { throw e; }
    void error(const xercesc::SAXParseException& e) override { throw e; }

    // Every external entity is refused: an empty source stands in for it and
    // the build fails afterwards.
    xercesc::InputSource* resolveEntity(const XMLCh* const /*publicId*/, const XMLCh* const system) override
    {
        // Only the first refusal is kept; parse throws it after a parse that otherwise succeeded.
        if (m_refused.empty()) {
            m_refused = "external entity refused: " + toUTF8(system ? system : u"");
        }
        static const XMLByte kNothing[1] = {0};
        // A new empty source, which the parser takes over and deletes.
        return new xercesc::MemBufInputSource(kNothing, 0, u"refused");
    }

    // Null unless a root element was closed.
    std::unique_ptr<GMLObjectNode> takeRoot() { return std::move(m_root); }
    const std::string& refused() const { return m_refused; }
    const std::string& failure() const { return m_failure; }

private:
    [[noreturn]] void fail(const std::string& message)
    {
        // The stored message replaces the exception's own text when parse translates it.
        m_failure = message;
        throw xercesc::SAXException(u"refused");
    }

    // White space between elements is dropped; other text is kept.
    void flushText(Frame& frame, bool betweenElements)
    {
        if (frame.pendingText.empty()) {
            return;
        }
        // Text that is all white space is dropped only between elements; any other text becomes a
        // text child of an object or a literal value of a property.
        if (!(betweenElements && isXMLSpace(frame.pendingText))) {
            if (frame.object) {
                frame.object->addText(frame.pendingText);
            } else {
                frame.property->addValue(GMLLiteral::create(frame.pendingText));
            }
        }
        frame.pendingText.clear();
    }

    std::vector<Frame> m_frames;
    unsigned m_expansions = 0;
    unsigned m_entityDepth = 0;
    size_t m_expanded = 0; // characters delivered from inside entities
    std::unique_ptr<GMLObjectNode> m_root;
    std::string m_refused;
    std::string m_failure;
};

// Lets unique_ptr delete the reader created by the factory.
struct ReaderDeleter {
    void operator()(xercesc::SAX2XMLReader* r) const { delete r; }
};

std::string messageOf(const XMLCh* text)
{
    return text ? toUTF8(text) : std::string();
}

std::unique_ptr<GMLObjectNode> parse(xercesc::InputSource& source)
{
    using xercesc::XMLUni;
    // Namespace processing with prefix reporting is on; validation, schema loading and external
    // DTD loading are off. Default entity resolution is disabled, so resolveEntity supplies every
    // external entity. The security manager bounds expansions inside the parser as well.
    std::unique_ptr<xercesc::SAX2XMLReader, ReaderDeleter> reader(
        xercesc::XMLReaderFactory::createXMLReader());
    reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
    reader->setFeature(XMLUni::fgSAX2CoreNameSpacePrefixes, true);
    reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
    reader->setFeature(XMLUni::fgXercesSchema, false);
    reader->setFeature(XMLUni::fgXercesLoadSchema, false);
    reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    reader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    xercesc::SecurityManager security;
    security.setEntityExpansionLimit(kMaxEntityExpansions);
    reader->setProperty(XMLUni::fgXercesSecurityManager, &security);

    TreeHandler handler;
    // One handler fills all four roles, so all the counters and messages live in one place.
    reader->setContentHandler(&handler);
    reader->setErrorHandler(&handler);
    reader->setEntityResolver(&handler);
    reader->setLexicalHandler(&handler);

    try {
        reader->parse(source);
    } catch (const xercesc::SAXParseException& e) {
        throw GMLException("malformed XML at line " + std::to_string(e.getLineNumber()) +
                           ", column " + std::to_string(e.getColumnNumber()) + ": " +
                           messageOf(e.getMessage()));
    } catch (const xercesc::SAXException& e) {
        throw GMLException(handler.failure().empty() ? messageOf(e.getMessage()) : handler.failure());
    } catch (const xercesc::OutOfMemoryException&) {
        throw GMLException("out of memory while reading XML");
    } catch (const xercesc::XMLException& e) {
        throw GMLException("unreadable XML: " + messageOf(e.getMessage()));
    }
    // A refused external entity fails the build even though parsing itself succeeded.
    if (!handler.refused().empty()) {
        throw GMLException(handler.refused());
    }
    std::unique_ptr<GMLObjectNode> root = handler.takeRoot();
    if (!root) {
        throw GMLException("no root element");
    }
    return root;
}

} // namespace

// ---------------------------------------------------------------------------

GMLObjectNode* GMLDocument::setRootObject(std::unique_ptr<GMLObjectNode> root)
{
    m_root = std::move(root);
    return m_root.get();
}

GMLObjectNode* GMLDocument::getObjectById(const XMLText& id) const
{
    if (!m_root) {
        return nullptr;
    }
    GMLObjectNode* found = nullptr;
    // Compares the id attribute in the GML namespace; returning true stops the walk at the first
    // match.
    auto match = [&](GMLObjectNode* o) {
        const XMLText* value = o->getAttribute(u"id", kGMLNamespace);
        if (value && *value == id) {
            found = o;
            return true;
        }
        return false;
    };
    visitObjects(m_root.get(), match);
    return found;
}

std::vector<GMLObjectNode*> GMLDocument::getChildFeatures(const GMLObjectNode& collection) const
{
    std::vector<GMLObjectNode*> features;
    // Only GML-namespace properties named featureMember, or featureMembers when the document is
    // schema-aware, are read. Their literal values are skipped.
    for (GMLPropertyNode* p : collection.getProperties()) {
        if (p->getNamespaceURI() != kGMLNamespace) {
            continue;
        }
        const XMLText name = p->getLocalName();
        if (name != u"featureMember" && !(m_schemaAware && name == u"featureMembers")) {
            continue;
        }
        for (const auto& v : p->getValues()) {
            if (v->isObjectNode()) {
                features.push_back(static_cast<GMLObjectNode*>(v.get()));
            }
        }
    }
    return features;
}

std::string GMLDocument::serialize() const
{
    if (!m_root) {
        throw GMLException("the document has no root");
    }
    // The declaration ends in '\n', so indent() adds no break before the root.
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    Writer writer(out);
    writer.element(*m_root, 0);
    out += '\n';
    return out;
}

GMLInputSourceFactory::~GMLInputSourceFactory() = default;
GMLDocumentBuilder::~GMLDocumentBuilder() = default;

GMLDocumentBuilderImpl::GMLDocumentBuilderImpl() = default;
GMLDocumentBuilderImpl::~GMLDocumentBuilderImpl() = default;

void GMLDocumentBuilderImpl::setFeature(const char16_t* name, bool on)
{
    // A null name is compared as empty, so it fails as an unknown feature.
    const XMLText feature = name ? name : u"";
    if (feature == kFeatureSchemaAware) {
        m_schemaAware = on;
    } else if (feature == kFeatureSchemaValidation) {
        m_schemaValidation = on;
    } else if (feature == kFeatureGMLValidation) {
        m_gmlValidation = on;
    } else {
        throw GMLException("unknown builder feature " + toUTF8(feature));
    }
}

bool GMLDocumentBuilderImpl::getFeature(const char16_t* name) const
{
    const XMLText feature = name ? name : u"";
    if (feature == kFeatureSchemaAware) {
        return m_schemaAware;
    }
    if (feature == kFeatureSchemaValidation) {
        return m_schemaValidation;
    }
    if (feature == kFeatureGMLValidation) {
        return m_gmlValidation;
    }
    throw GMLException("unknown builder feature " + toUTF8(feature));
}

GMLDocument* GMLDocumentBuilderImpl::build(GMLInputSourceFactory& factory)
{
    // The source is owned here and deleted once the build returns or throws.
    std::unique_ptr<xercesc::InputSource> source(factory.createBaseInputSource());
    if (!source) {
        return nullptr;
    }
    return build(*source);
}

GMLDocument* GMLDocumentBuilderImpl::build(xercesc::InputSource& source)
{
    // Refused before the input is read.
    if (m_schemaValidation || m_gmlValidation) {
        throw GMLException("GML validation is not available: the GML schemas are not installed");
    }
    // The memory manager stays null until the platform is initialised.
    if (xercesc::XMLPlatformUtils::fgMemoryManager == nullptr) {
        throw GMLException("the XML platform is not started");
    }
    auto document = std::make_unique<GMLDocument>();
    document->setRootObject(parse(source));
    document->setSchemaAware(m_schemaAware);
    if (source.getSystemId()) {
        document->setSystemId(source.getSystemId());
    }
    // The builder keeps the document; the returned pointer lives as long as the builder.
    m_documents.push_back(std::move(document));
    return m_documents.back().get();
}

GMLDocument* GMLDocumentBuilderImpl::build(const char* bytes, size_t length, const char16_t* systemId)
{
    // Example: 10 bytes whose last byte is NUL are parsed as 9.
    while (length > 0 && bytes[length - 1] == '\0') {
        --length;
    }
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes), length,
                                      systemId ? systemId : u"");
    return build(source);
}

} // namespace hcgml
