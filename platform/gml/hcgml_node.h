// The GML object model: a tree of elements in strict alternation by depth.
// The root of a document is an object; the children of an object are its
// properties (and any mixed text); the values of a property are objects or
// literal text. Names, prefixes, namespace declarations and attributes are
// kept as they were read or set, so a tree written out and read back is the
// same tree.
//
// Ownership: every node owns its children. Nodes are made detached (create)
// and handed to a parent or a document by unique_ptr; a detached subtree can
// be built first and attached later. The raw pointers that accessors return
// stay valid while the node is in the tree and is not replaced.
//
// Threading: a tree belongs to one thread at a time; const accessors of an
// unchanging tree may run from several threads at once.
//
// Texts are UTF-16 (XMLCh is char16_t in the XML library).
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace hcgml {

using XMLText = std::u16string;

// Namespace URIs the GML layer knows by name.
extern const char16_t kGMLNamespace[];   // OGC GML 3.1.1
extern const char16_t kXLinkNamespace[]; // W3C XLink
extern const char16_t kXSINamespace[];   // W3C XML Schema instance
extern const char16_t kXMLNSNamespace[]; // namespace declarations themselves
extern const char16_t kXMLNamespace[];   // the "xml" prefix

// The exception of the GML layer: bad names, malformed or refused XML,
// validation asked for. Carries a UTF-8 message.
class GMLException : public std::exception {
public:
    explicit GMLException(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& getMessage() const { return m_message; }

private:
    std::string m_message;
};

// UTF-8 forms of UTF-16 text and back; ill-formed input becomes U+FFFD.
std::string toUTF8(const XMLText& text);
XMLText fromUTF8(const std::string& text);

// True when text is an XML qualified name (NCName, or NCName:NCName).
bool isQualifiedName(const XMLText& text);

// A qualified element or attribute name with its namespace.
struct GMLName {
    XMLText qualifiedName;
    XMLText namespaceURI; // empty: no namespace

    XMLText prefix() const;    // empty when unprefixed
    XMLText localName() const; // the part after the ':'
};

struct GMLAttribute {
    GMLName name;
    XMLText value;
};

// A namespace declaration carried by an element (xmlns or xmlns:prefix).
struct GMLNamespaceDeclaration {
    XMLText prefix; // empty: the default namespace
    XMLText uri;
};

class GMLObjectNode;
class GMLPropertyNode;

// What object and property nodes share: name, attributes and namespace
// declarations.
class GMLElement {
public:
    virtual ~GMLElement();
    GMLElement(const GMLElement&) = delete;
    GMLElement& operator=(const GMLElement&) = delete;

    const XMLText& getQualifiedName() const { return m_name.qualifiedName; }
    const XMLText& getNamespaceURI() const { return m_name.namespaceURI; }
    XMLText getLocalName() const { return m_name.localName(); }
    XMLText getPrefix() const { return m_name.prefix(); }

    // Attributes in the order they were set. Setting an attribute that is
    // already there (same local name and namespace) replaces its value and
    // keeps its place. A qualified name that is not an XML name throws
    // GMLException.
    const std::vector<GMLAttribute>& getAttributes() const { return m_attributes; }
    void setAttribute(const XMLText& qualifiedName, const XMLText& namespaceURI,
                      const XMLText& value);
    void setAttribute(const XMLText& name, const XMLText& value); // no namespace
    // The value of the first attribute with that local name in any namespace,
    // or null.
    const XMLText* getAttribute(const XMLText& localName) const;
    // The value of the attribute with that local name and namespace, or null.
    const XMLText* getAttribute(const XMLText& localName, const XMLText& namespaceURI) const;
    // True when an attribute was removed.
    bool removeAttribute(const XMLText& localName, const XMLText& namespaceURI);

    // Declares prefix (empty: the default namespace) for uri on this element;
    // a second declaration of the same prefix replaces the first.
    void declareNamespace(const XMLText& prefix, const XMLText& uri);
    const std::vector<GMLNamespaceDeclaration>& getNamespaceDeclarations() const
    {
        return m_namespaces;
    }

protected:
    GMLElement(const XMLText& qualifiedName, const XMLText& namespaceURI);

private:
    GMLName m_name;
    std::vector<GMLAttribute> m_attributes;
    std::vector<GMLNamespaceDeclaration> m_namespaces;
};

// A value of a property: an object node or a literal.
class GMLValueNode {
public:
    virtual ~GMLValueNode();
    GMLValueNode(const GMLValueNode&) = delete;
    GMLValueNode& operator=(const GMLValueNode&) = delete;

    virtual bool isObjectNode() const = 0;
    // A literal's text; an object's own text (its literal children joined).
    virtual XMLText getText() const = 0;

protected:
    GMLValueNode() = default;
};

// Text content.
class GMLLiteral : public GMLValueNode {
public:
    static std::unique_ptr<GMLLiteral> create(const XMLText& text);

    bool isObjectNode() const override { return false; }
    XMLText getText() const override { return m_text; }
    const XMLText& text() const { return m_text; }
    void setText(const XMLText& text) { m_text = text; }

private:
    explicit GMLLiteral(const XMLText& text) : m_text(text) {}
    XMLText m_text;
};

// One child of an object in document order: a property, or mixed text.
struct GMLObjectChild {
    std::unique_ptr<GMLPropertyNode> property; // set for a property
    std::unique_ptr<GMLLiteral> text;          // set for text
};

// Walks the properties of an object in document order, all of them or
// those with a given local name and namespace. The object must outlive the
// iterator and must not change while it is used.
class PropertyIterator {
public:
    bool hasNext() const { return m_next < m_matches.size(); }
    // The next property, or null when none is left.
    GMLPropertyNode* next();

private:
    friend class GMLObjectNode;
    explicit PropertyIterator(std::vector<GMLPropertyNode*> matches)
        : m_matches(std::move(matches))
    {
    }
    std::vector<GMLPropertyNode*> m_matches;
    size_t m_next = 0;
};

// A GML object (a feature, a geometry, a CRS...).
class GMLObjectNode : public GMLElement, public GMLValueNode {
public:
    // A new detached object. Throws GMLException when the name is not an
    // XML qualified name.
    static std::unique_ptr<GMLObjectNode> create(const XMLText& qualifiedName,
                                                 const XMLText& namespaceURI);

    bool isObjectNode() const override { return true; }
    XMLText getText() const override;
    // Replaces the object's text (its literal children) with one literal
    // placed before its properties; the empty text removes it.
    void setText(const XMLText& text);

    // Appends a property; returns it.
    GMLPropertyNode* addProperty(std::unique_ptr<GMLPropertyNode> property);
    // Appends mixed text (kept when read; written back in place).
    void addText(const XMLText& text);
    // Removes and returns a property of this object (null when it is not one).
    std::unique_ptr<GMLPropertyNode> removeProperty(const GMLPropertyNode* property);

    // The first property with that local name and namespace, or null.
    GMLPropertyNode* getProperty(const XMLText& localName, const XMLText& namespaceURI) const;
    std::vector<GMLPropertyNode*> getProperties() const;
    PropertyIterator getPropertyIterator() const;
    PropertyIterator getPropertyIterator(const XMLText& localName,
                                         const XMLText& namespaceURI) const;

    // Properties and text in document order.
    const std::vector<GMLObjectChild>& getChildren() const { return m_children; }

    // The object holding this one through a property; null for a root or a
    // detached object.
    GMLPropertyNode* getParentProperty() const { return m_parent; }

private:
    friend class GMLPropertyNode;
    GMLObjectNode(const XMLText& qualifiedName, const XMLText& namespaceURI)
        : GMLElement(qualifiedName, namespaceURI)
    {
    }
    std::vector<GMLObjectChild> m_children;
    GMLPropertyNode* m_parent = nullptr;
};

// A property of an object: holds objects or literal text.
class GMLPropertyNode : public GMLElement {
public:
    // A new detached property. Throws GMLException when the name is not an
    // XML qualified name.
    static std::unique_ptr<GMLPropertyNode> create(const XMLText& qualifiedName,
                                                   const XMLText& namespaceURI);
    ~GMLPropertyNode() override;

    const std::vector<std::unique_ptr<GMLValueNode>>& getValues() const { return m_values; }
    // True when the property holds exactly one value and it is a literal.
    bool hasOneLiteral() const;
    // The literal text when the property holds exactly one literal, else null.
    const XMLText* getLiteralText() const;
    // The property's values become one literal with the text.
    void setLiteralText(const XMLText& text);
    // Appends a value; returns it.
    GMLValueNode* addValue(std::unique_ptr<GMLValueNode> value);
    // Drops every value and holds the one given (none when null).
    GMLValueNode* replaceValues(std::unique_ptr<GMLValueNode> value);

    // The object that holds this property; null while detached.
    GMLObjectNode* getOwner() const { return m_owner; }

private:
    friend class GMLObjectNode;
    GMLPropertyNode(const XMLText& qualifiedName, const XMLText& namespaceURI)
        : GMLElement(qualifiedName, namespaceURI)
    {
    }
    std::vector<std::unique_ptr<GMLValueNode>> m_values;
    GMLObjectNode* m_owner = nullptr;
};

} // namespace hcgml
