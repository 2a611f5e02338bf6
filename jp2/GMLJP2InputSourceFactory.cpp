/*
 * Supplies the input sources the GML document builder asks for. URIInputSourceFactory keeps a base
 * URI and resolves relative references against it. It opens local files or URLs only when outside
 * access is allowed, and otherwise logs a refusal and returns null. GMLJPXInputSourceFactory
 * starts its base at the root-instance URI and sends every create call through its own
 * resolveInputSource. There, gmljp2 URIs are served from memory over the XML box of the matching
 * member of the manager's "gml.data" association, and every other URI goes to the base class with
 * its outside-access check. URIs are redacted before they are logged.
 */
#include "GMLJP2InputSourceFactory.h"

#include "GMLJP2Constants.h"
#include "GMLJP2URL.h"
#include "JPXBox.h"
#include "Jpeg2000ReaderManager.h"
#include "hc_log.h"
#include "hc_ogcURN.h"

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/URLInputSource.hpp>
#include <xercesc/util/XMLURL.hpp>

#include <cstring>
#include <memory>

namespace Halcyra {

namespace {

const char16_t kFileScheme[] = u"file:///";
const char16_t kGMLJP2Scheme[] = u"gmljp2://";

bool startsWith(const std::u16string& text, const char16_t* prefix)
{
    // A text shorter than the prefix compares unequal, so it never matches.
    return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

std::string loggable(const std::u16string& uri)
{
    return GMLJP2URL::redact(hcgml::toUTF8(uri));
}

} // namespace

// ------------------------------------------------------------ URI factory

URIInputSourceFactory::URIInputSourceFactory(HCIOLogWriterInf* logWriter, bool allowExternal)
    : m_logWriter(logWriter), m_allowExternal(allowExternal)
{
}

URIInputSourceFactory::~URIInputSourceFactory() = default;

void URIInputSourceFactory::storeBaseURI(const char16_t* uri)
{
    // m_hasBase keeps a null base apart from an empty one; createBaseInputSource turns down both.
    m_hasBase = uri != nullptr;
    m_baseURI = uri ? uri : u"";
}

xercesc::InputSource* URIInputSourceFactory::refuse(const std::u16string& uri) const
{
    HCIOLogger(m_logWriter).logError("outside reference refused: %s", loggable(uri).c_str());
    return nullptr;
}

xercesc::InputSource* URIInputSourceFactory::createInputSource(const char16_t* uri)
{
    return resolveInputSource(uri);
}

xercesc::InputSource* URIInputSourceFactory::createBaseInputSource()
{
    // With no base, null comes back before the outside-access check, so nothing is logged as
    // refused.
    if (!m_hasBase || m_baseURI.empty())
        return nullptr;
    if (!m_allowExternal)
        return refuse(m_baseURI);
    try {
        if (startsWith(m_baseURI, kFileScheme)) {
            // The path keeps its leading '/'.
            const std::u16string path = m_baseURI.substr(std::char_traits<char16_t>::length(kFileScheme) - 1);
            return new xercesc::LocalFileInputSource(path.c_str());
        }
        // Parse errors and open errors are both caught below and give null.
        xercesc::XMLURL url(m_baseURI.c_str());
        return new xercesc::URLInputSource(url);
    } catch (...) {
        return nullptr;
    }
}

xercesc::InputSource* URIInputSourceFactory::createRelativeInputSource(const char16_t* uri)
{
    // A MalformedURLException from parsing is not caught here. The resolved text still passes
    // through resolveInputSource's outside-access check.
    GMLJP2URL url(uri);
    if (url.isRelative())
        url.makeRelativeTo(m_baseURI.c_str());
    return createInputSource(url.getURLText().c_str());
}

xercesc::InputSource* URIInputSourceFactory::createInputSource(const char16_t* base, const char16_t* uri)
{
    GMLJP2URL url(base, uri);
    return createInputSource(url.getURLText().c_str());
}

// The first argument is dropped.
xercesc::InputSource* URIInputSourceFactory::createInputSource(const char16_t* /*ignored*/, const char16_t* base,
                                                               const char16_t* uri)
{
    return createInputSource(base, uri);
}

void URIInputSourceFactory::setBaseURI(const char16_t* base, const char16_t* relative)
{
    try {
        // A null base falls back to the current base. The combined text goes back through the
        // one-argument setBaseURI, which stores it.
        GMLJP2URL url(base ? base : m_baseURI.c_str(), relative);
        setBaseURI(url.getURLText().c_str());
    } catch (const MalformedURLException&) {
        // When the pair cannot be combined, relative is stored as it stands; a null relative
        // clears the base.
        storeBaseURI(relative);
    }
}

void URIInputSourceFactory::setBaseURI(const char16_t* uri)
{
    try {
        GMLJP2URL url(uri);
        bool baseAbsolute = false;
        // Only a relative uri, with a base already stored, is resolved.
        if (url.isRelative() && m_hasBase) {
            try {
                // An unparsable stored base counts as not absolute, so uri is stored unchanged.
                baseAbsolute = !GMLJP2URL(m_baseURI.c_str()).isRelative();
            } catch (const MalformedURLException&) {
            }
        }
        if (baseAbsolute) {
            // This call is virtual, so a subclass's two-argument setBaseURI is the one that runs
            // here.
            setBaseURI(nullptr, uri);
            return;
        }
    } catch (const MalformedURLException&) {
    }
    // Reached for an absolute uri, for a relative uri without an absolute base, and for unparsable
    // text.
    storeBaseURI(uri);
}

xercesc::InputSource* URIInputSourceFactory::resolveInputSource(const char16_t* uri)
{
    if (!uri) {
        HCIOLogger(m_logWriter).logLevel2("null pointer %s in file %s at line %d", "uri", "URIInputSourceFactory",
                                          __LINE__);
        return nullptr;
    }
    xercesc::XMLURL url(uri);
    // The uri is made absolute before the access check, so the refusal logs the full target.
    if (url.isRelative())
        url.makeRelativeTo(m_baseURI.c_str());
    const std::u16string text = url.getURLText();
    if (!m_allowExternal)
        return refuse(text);
    HCIOLogger(m_logWriter).logLevel7("URIInputSourceFactory - using xerces to get %s", loggable(text).c_str());
    try {
        // A throwing construction gives null instead of an exception.
        return new xercesc::URLInputSource(url);
    } catch (...) {
        return nullptr;
    }
}

// ------------------------------------------------------------ JPX factory

GMLJPXInputSourceFactory::GMLJPXInputSourceFactory(const Jpeg2000ReaderManager* manager, HCIOLogWriterInf* logWriter,
                                                   bool allowExternal)
    : URIInputSourceFactory(logWriter, allowExternal), m_manager(manager)
{
    // The base is converted to UTF-16. Until setBaseURI is called, createBaseInputSource serves
    // the root-instance member.
    storeBaseURI(hcgml::fromUTF8(GMLJP2Constants::ROOT_INSTANCE_URI).c_str());
}

GMLJPXInputSourceFactory::~GMLJPXInputSourceFactory() = default;

xercesc::InputSource* GMLJPXInputSourceFactory::createBaseInputSource()
{
    if (!hasBaseURI())
        return nullptr;
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    // A missing box and an empty box both give null.
    if (!locateXMLBox(hcgml::toUTF8(getBaseURI()).c_str(), data, length) || !data || length == 0)
        return nullptr;
    try {
        // With adoption off, the buffer stays owned by the box. The system id is the base, so
        // relative references inside the document resolve against it.
        return new xercesc::MemBufInputSource(data, length, getBaseURI().c_str(), false);
    } catch (...) {
        return nullptr;
    }
}

xercesc::InputSource* GMLJPXInputSourceFactory::createRelativeInputSource(const char16_t* uri)
{
    // The uri is not resolved against the base here; resolveInputSource decides how a relative uri
    // is read.
    return resolveInputSource(uri);
}

xercesc::InputSource* GMLJPXInputSourceFactory::createInputSource(const char16_t* base, const char16_t* uri)
{
    // A MalformedURLException from combining is not caught here.
    GMLJP2URL url(base, uri);
    return resolveInputSource(url.getURLText().c_str());
}

xercesc::InputSource* GMLJPXInputSourceFactory::createInputSource(const char16_t* /*ignored*/, const char16_t* base,
                                                                  const char16_t* uri)
{
    // If uri cannot be parsed, its raw text is used.
    std::u16string text = uri ? uri : u"";
    try {
        GMLJP2URL url(uri);
        if (url.isRelative())
            url.makeRelativeTo(base);
        text = url.getURLText();
    } catch (const MalformedURLException&) {
    }
    // A null uri stays null, so resolveInputSource returns null.
    return resolveInputSource(uri ? text.c_str() : nullptr);
}

void GMLJPXInputSourceFactory::setBaseURI(const char16_t* base, const char16_t* relative)
{
    const std::u16string from = base ? base : getBaseURI();
    const size_t slash = from.rfind(u'/');
    const std::u16string text =
        (slash == std::u16string::npos ? std::u16string() : from.substr(0, slash + 1)) + (relative ? relative : u"");
    // Resolving again could only repeat this step.
    storeBaseURI(text.c_str());
}

void GMLJPXInputSourceFactory::setBaseURI(const char16_t* uri)
{
    // The base version's relative case reaches this class's two-argument setBaseURI, which splices
    // text instead of parsing URLs.
    URIInputSourceFactory::setBaseURI(uri);
}

xercesc::InputSource* GMLJPXInputSourceFactory::resolveInputSource(const char16_t* uri)
{
    if (!uri)
        return nullptr;
    std::u16string candidate = uri;
    try {
        GMLJP2URL url(uri);
        if (url.isRelative() && startsWith(getBaseURI(), kGMLJP2Scheme))
            candidate = hcgml::fromUTF8(GMLJP2Constants::XML_URI) + u"/" + uri;
    } catch (const MalformedURLException&) {
    }
    // Other candidates are reparsed and handed to the base class, whose outside-access check
    // applies. A parse failure here is not caught.
    if (!startsWith(candidate, kGMLJP2Scheme)) {
        GMLJP2URL url(candidate.c_str());
        return URIInputSourceFactory::resolveInputSource(url.getURLText().c_str());
    }
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    // The fragment is still on candidate; locateXMLBox strips it before the label lookup.
    if (!locateXMLBox(hcgml::toUTF8(candidate).c_str(), data, length) || !data || length == 0)
        return nullptr;
    try {
        // The system id keeps the fragment, so the builder sees the full reference.
        return new xercesc::MemBufInputSource(data, length, candidate.c_str(), false);
    } catch (...) {
        return nullptr;
    }
}

bool GMLJPXInputSourceFactory::hasGMLData() const
{
    return findGMLDataBox() != nullptr;
}

const JPXBoxAssoc* GMLJPXInputSourceFactory::findGMLDataBox() const
{
    // With no manager, no data is ever found.
    return m_manager ? Halcyra::findGMLDataBox(*m_manager) : nullptr;
}

const JPXBoxAssoc* GMLJPXInputSourceFactory::findLabelledAssociation(const JPXBoxAssoc& dataBox,
                                                                     const char* label) const
{
    HCIOLogger logger(getLogWriter());
    // The first matching child wins. A null child ends the scan with an error instead of skipping
    // it.
    for (uint32_t i = 0; i < dataBox.getNumChildren(); ++i) {
        const JPXBox* child = dataBox.getChild(i);
        if (!child) {
            logger.logError("missing box");
            return nullptr;
        }
        if (isLabelledAssociation(child, label))
            return static_cast<const JPXBoxAssoc*>(child);
    }
    logger.logError("could not locate labeled ASOC box(%s)", label);
    return nullptr;
}

bool GMLJPXInputSourceFactory::locateXMLBox(const char* uri, const uint8_t*& data, uint64_t& length) const
{
    // The outputs are cleared first, so every false return leaves null and 0.
    data = nullptr;
    length = 0;
    HCIOLogger logger(getLogWriter());
    if (!uri)
        return false;
    const std::string prefix = gmljp2XMLURI("");
    HCStringTokenizer tokens(uri);
    // The token is owned through unique_ptr<char[]>, so it is freed with delete[].
    std::unique_ptr<char[]> token(tokens.nextNonEmptyToken(prefix.c_str()));
    if (!token) {
        logger.logError("invalid URI: %s", GMLJP2URL::redact(uri).c_str());
        return false;
    }
    std::string label = token.get();
    const size_t hash = label.find('#');
    // The "#id" part is dropped, so "crsdictionary.gml#crs1" looks up the label
    // "crsdictionary.gml".
    if (hash != std::string::npos)
        label.erase(hash);
    const JPXBoxAssoc* dataBox = findGMLDataBox();
    if (!dataBox) {
        logger.logError("could not locate GML data box (%s)", GMLJP2Constants::GML_DATA_LABEL);
        return false;
    }
    const JPXBoxAssoc* member = findLabelledAssociation(*dataBox, label.c_str());
    if (!member)
        return false;
    // Child 0 is the box after the label, because the label is the first box and not a child.
    const JPXBox* box = member->getNumChildren() > 0 ? member->getChild(0) : nullptr;
    if (!box) {
        logger.logError("Missing XML box of ASOC box with label %s", label.c_str());
        return false;
    }
    if (box->getType() != JPXBox::kXML) {
        logger.logError("Second box of ASOC box with label %s is not XML box", label.c_str());
        return false;
    }
    getXMLText(*static_cast<const JPXBoxXML*>(box), data, length);
    // The cap is 2 MiB, 2097152 bytes, so a 3 MiB box is turned down. A null data pointer means
    // the content was not read. Both cases clear the outputs.
    if (length > kMaxGMLXMLBoxSize || !data) {
        logger.logError("XML box of ASOC box with label %s is too large", label.c_str());
        data = nullptr;
        length = 0;
        return false;
    }
    return true;
}

} // namespace Halcyra
