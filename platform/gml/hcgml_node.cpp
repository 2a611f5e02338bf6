/*
 * Implements the node layer of the GML tree: UTF-8 and UTF-16 conversion, qualified-name checks,
 * and element, object and property nodes. Elements keep their name, attributes and namespace
 * declarations in vectors, and attributes are matched by namespace URI plus local name, never by
 * prefix. An object node owns an ordered list of children, each holding either a text literal or a
 * property. A property owns an ordered list of values that are literals or objects. addProperty
 * and addValue set back links (property owner, object parent), and removeProperty clears the owner
 * link, so the tree can be walked in both directions.
 */
#include "hcgml_node.h"

#include "hc_text.h"

#include <xercesc/util/XMLChar.hpp>

#include <algorithm>

namespace hcgml {

// Standard namespace URIs for GML, XLink, XML Schema instance, xmlns declarations and the xml
// prefix.
const char16_t kGMLNamespace[] = u"http://www.opengis.net/gml";
const char16_t kXLinkNamespace[] = u"http://www.w3.org/1999/xlink";
const char16_t kXSINamespace[] = u"http://www.w3.org/2001/XMLSchema-instance";
const char16_t kXMLNSNamespace[] = u"http://www.w3.org/2000/xmlns/";
const char16_t kXMLNamespace[] = u"http://www.w3.org/XML/1998/namespace";

namespace {

bool isNCName(const char16_t* text, size_t length)
{
    // Empty input is refused before Xerces is asked, and Xerces then applies the XML 1.0 NCName
    // rules.
    return length > 0 && xercesc::XMLChar1_0::isValidNCName(text, length);
}

void checkName(const XMLText& qualifiedName)
{
    if (!isQualifiedName(qualifiedName)) {
        throw GMLException("not an XML qualified name");
    }
}

} // namespace

std::string toUTF8(const XMLText& text)
{
    // One UTF-16 unit never needs more than three UTF-8 bytes.
    std::string out(text.size() * 3, '\0');
    const char16_t* source = text.data();
    char* target = &out[0];
    // Worked sizes: "é" is one unit and needs two bytes; a surrogate pair is two units with six
    // bytes reserved, of which four are used.
    Halcyra::convertUtf16ToUtf8(&source, source + text.size(), &target, target + out.size(),
                                Halcyra::lenientConversion);
    // The conversion moves target past the last byte written, so the string is cut to the bytes
    // actually produced.
    out.resize(static_cast<size_t>(target - out.data()));
    return out;
}

XMLText fromUTF8(const std::string& text)
{
    // Each UTF-16 unit takes at least one UTF-8 byte, so the byte count bounds the unit count; for
    // example, "é" is 2 bytes and becomes 1 unit.
    XMLText out(text.size(), u'\0');
    const char* source = text.data();
    char16_t* target = &out[0];
    Halcyra::convertUtf8ToUtf16(&source, source + text.size(), &target, target + out.size(),
                                Halcyra::lenientConversion);
    out.resize(static_cast<size_t>(target - out.data()));
    return out;
}

bool isQualifiedName(const XMLText& text)
{
    // Splits at the first colon, and both parts must be non-empty NCNames: "a:b:c" fails on "b:c",
    // and ":x" or "x:" fail on the empty part.
    const size_t colon = text.find(u':');
    if (colon == XMLText::npos) {
        return isNCName(text.c_str(), text.size());
    }
    return isNCName(text.c_str(), colon) &&
           isNCName(text.c_str() + colon + 1, text.size() - colon - 1);
}

XMLText GMLName::prefix() const
{
    const size_t colon = qualifiedName.find(u':');
    // With no colon there is no prefix, and the whole name is the local name.
    return colon == XMLText::npos ? XMLText() : qualifiedName.substr(0, colon);
}

XMLText GMLName::localName() const
{
    const size_t colon = qualifiedName.find(u':');
    return colon == XMLText::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

GMLElement::GMLElement(const XMLText& qualifiedName, const XMLText& namespaceURI)
    : m_name{qualifiedName, namespaceURI}
{
    // A name that fails the check throws here, after the members are set, so create never returns
    // a node with a bad name.
    checkName(qualifiedName);
}

GMLElement::~GMLElement() = default;

void GMLElement::setAttribute(const XMLText& qualifiedName, const XMLText& namespaceURI,
                              const XMLText& value)
{
    checkName(qualifiedName);
    GMLName name{qualifiedName, namespaceURI};
    const XMLText local = name.localName();
    for (GMLAttribute& a : m_attributes) {
        // The prefix plays no part in matching: setting "x:id" in a namespace that already holds
        // "gml:id" replaces that attribute in its position and takes the new prefix.
        if (a.name.namespaceURI == namespaceURI && a.name.localName() == local) {
            a.name = std::move(name);
            a.value = value;
            return;
        }
    }
    m_attributes.push_back(GMLAttribute{std::move(name), value});
}

void GMLElement::setAttribute(const XMLText& name, const XMLText& value)
{
    // An empty namespace URI stands for no namespace.
    setAttribute(name, XMLText(), value);
}

const XMLText* GMLElement::getAttribute(const XMLText& localName) const
{
    // The namespace is ignored here, so when the same local name appears in two namespaces, the
    // first attribute in order wins.
    for (const GMLAttribute& a : m_attributes) {
        if (a.name.localName() == localName) {
            return &a.value;
        }
    }
    return nullptr;
}

const XMLText* GMLElement::getAttribute(const XMLText& localName,
                                        const XMLText& namespaceURI) const
{
    for (const GMLAttribute& a : m_attributes) {
        if (a.name.namespaceURI == namespaceURI && a.name.localName() == localName) {
            return &a.value;
        }
    }
    return nullptr;
}

bool GMLElement::removeAttribute(const XMLText& localName, const XMLText& namespaceURI)
{
    // Uses the same namespace plus local name match as setAttribute, so the prefix does not
    // matter.
    const auto it = std::find_if(m_attributes.begin(), m_attributes.end(), [&](const GMLAttribute& a) {
        return a.name.namespaceURI == namespaceURI && a.name.localName() == localName;
    });
    if (it == m_attributes.end()) {
        return false;
    }
    m_attributes.erase(it);
    return true;
}

void GMLElement::declareNamespace(const XMLText& prefix, const XMLText& uri)
{
    // An empty prefix is allowed and declares the default namespace.
    if (!prefix.empty() && !isNCName(prefix.c_str(), prefix.size())) {
        throw GMLException("not an XML namespace prefix");
    }
    for (GMLNamespaceDeclaration& d : m_namespaces) {
        // Redeclaring a prefix on the same element replaces its URI in place and keeps the
        // declaration order.
        if (d.prefix == prefix) {
            d.uri = uri;
            return;
        }
    }
    m_namespaces.push_back(GMLNamespaceDeclaration{prefix, uri});
}

GMLValueNode::~GMLValueNode() = default;

std::unique_ptr<GMLLiteral> GMLLiteral::create(const XMLText& text)
{
    return std::unique_ptr<GMLLiteral>(new GMLLiteral(text));
}

GMLPropertyNode* PropertyIterator::next()
{
    // Returns null once every match has been used, so callers may test the result instead of
    // calling hasNext.
    return hasNext() ? m_matches[m_next++] : nullptr;
}

std::unique_ptr<GMLObjectNode> GMLObjectNode::create(const XMLText& qualifiedName,
                                                     const XMLText& namespaceURI)
{
    return std::unique_ptr<GMLObjectNode>(new GMLObjectNode(qualifiedName, namespaceURI));
}

XMLText GMLObjectNode::getText() const
{
    XMLText text;
    // Only direct text children count; text held inside properties is not included.
    for (const GMLObjectChild& c : m_children) {
        if (c.text) {
            text += c.text->text();
        }
    }
    return text;
}

void GMLObjectNode::setText(const XMLText& text)
{
    // Drops every text child and then puts the new text first, so [lead, prop, tail] becomes [x,
    // prop] after setText("x"); empty text leaves no text child at all.
    m_children.erase(std::remove_if(m_children.begin(), m_children.end(),
                                    [](const GMLObjectChild& c) { return c.text != nullptr; }),
                     m_children.end());
    if (!text.empty()) {
        GMLObjectChild child;
        child.text = GMLLiteral::create(text);
        m_children.insert(m_children.begin(), std::move(child));
    }
}

GMLPropertyNode* GMLObjectNode::addProperty(std::unique_ptr<GMLPropertyNode> property)
{
    // A null property adds nothing, and null is returned.
    if (!property) {
        return nullptr;
    }
    // Sets the back link that getOwner reads and removeProperty clears.
    property->m_owner = this;
    GMLObjectChild child;
    child.property = std::move(property);
    m_children.push_back(std::move(child));
    // Returns the stored pointer, because the argument has been moved from.
    return m_children.back().property.get();
}

void GMLObjectNode::addText(const XMLText& text)
{
    // Unlike setText, there is no empty check, so an empty literal child can be added.
    GMLObjectChild child;
    child.text = GMLLiteral::create(text);
    m_children.push_back(std::move(child));
}

std::unique_ptr<GMLPropertyNode> GMLObjectNode::removeProperty(const GMLPropertyNode* property)
{
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        // Compares addresses, so only a property held by this object matches; any other pointer
        // gives null.
        if (it->property && it->property.get() == property) {
            std::unique_ptr<GMLPropertyNode> removed = std::move(it->property);
            // Erasing invalidates the iterator, which is why the loop returns at once.
            m_children.erase(it);
            removed->m_owner = nullptr;
            return removed;
        }
    }
    return nullptr;
}

GMLPropertyNode* GMLObjectNode::getProperty(const XMLText& localName,
                                            const XMLText& namespaceURI) const
{
    for (const GMLObjectChild& c : m_children) {
        if (c.property && c.property->getNamespaceURI() == namespaceURI &&
            c.property->getLocalName() == localName) {
            return c.property.get();
        }
    }
    return nullptr;
}

std::vector<GMLPropertyNode*> GMLObjectNode::getProperties() const
{
    std::vector<GMLPropertyNode*> all;
    for (const GMLObjectChild& c : m_children) {
        if (c.property) {
            all.push_back(c.property.get());
        }
    }
    return all;
}

PropertyIterator GMLObjectNode::getPropertyIterator() const
{
    // The iterator holds a snapshot of the pointers taken at this call, so properties added later
    // are not seen.
    return PropertyIterator(getProperties());
}

PropertyIterator GMLObjectNode::getPropertyIterator(const XMLText& localName,
                                                    const XMLText& namespaceURI) const
{
    std::vector<GMLPropertyNode*> matches;
    for (const GMLObjectChild& c : m_children) {
        if (c.property && c.property->getNamespaceURI() == namespaceURI &&
            c.property->getLocalName() == localName) {
            matches.push_back(c.property.get());
        }
    }
    return PropertyIterator(std::move(matches));
}

std::unique_ptr<GMLPropertyNode> GMLPropertyNode::create(const XMLText& qualifiedName,
                                                         const XMLText& namespaceURI)
{
    return std::unique_ptr<GMLPropertyNode>(new GMLPropertyNode(qualifiedName, namespaceURI));
}

GMLPropertyNode::~GMLPropertyNode() = default;

bool GMLPropertyNode::hasOneLiteral() const
{
    // True only for exactly one value that is not an object; zero values or several values give
    // false.
    return m_values.size() == 1 && !m_values.front()->isObjectNode();
}

const XMLText* GMLPropertyNode::getLiteralText() const
{
    // Treats the single non-object value as a GMLLiteral to reach its text; the pointer refers
    // into the tree and lives only as long as that value.
    return hasOneLiteral() ? &static_cast<const GMLLiteral*>(m_values.front().get())->text() : nullptr;
}

void GMLPropertyNode::setLiteralText(const XMLText& text)
{
    // Replaces all existing values, objects included, with one literal.
    replaceValues(GMLLiteral::create(text));
}

GMLValueNode* GMLPropertyNode::addValue(std::unique_ptr<GMLValueNode> value)
{
    if (!value) {
        return nullptr;
    }
    // Only objects get a parent link; literals carry none.
    if (value->isObjectNode()) {
        static_cast<GMLObjectNode*>(value.get())->m_parent = this;
    }
    m_values.push_back(std::move(value));
    return m_values.back().get();
}

GMLValueNode* GMLPropertyNode::replaceValues(std::unique_ptr<GMLValueNode> value)
{
    // Clears first, so a null value leaves the property with no values and returns null.
    m_values.clear();
    return addValue(std::move(value));
}

} // namespace hcgml
