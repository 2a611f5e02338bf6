/*
 * Runs the XML library under a process-wide start count and converts texts between UTF-8 and
 * UTF-16 with one shared transcoder. The first start calls initializeXerces and the last stop
 * calls uninitializeXerces, both under xmlPlatformMutex. These set or clear currentTranscoder and
 * currentManager, which the conversions read without the lock and treat as "not started" when
 * null. The GML helpers look properties up in the GML namespace first, then in the object's own.
 */
#include "hc_xmlPlatform.h"

#include "hc_immortal.h"
#include "hc_mutex.h"
#include "hc_status.h"

#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUTF8Transcoder.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace Halcyra {

using hcgml::GMLObjectNode;
using hcgml::GMLPropertyNode;
using hcgml::XMLText;

const char kGMLJP2ProfileSchema[] =
    "http://schemas.opengis.net/gml/3.1.1/profiles/gmlJP2Profile/1.0.0/gmlJP2Profile.xsd";

namespace {

// The memory manager outlives every user of the XML library in the process
// (GDAL may keep using the library after our last stop), so it is made once
// and never destroyed.
HCNEWXercesMemoryManager* processMemoryManager()
{
    // This is a function-local static, so the first call's result, null included, is kept for the
    // process. immortal keeps the leak checker from reporting it.
    static HCNEWXercesMemoryManager* const manager = immortal(new (std::nothrow) HCNEWXercesMemoryManager);
    return manager;
}

HCWinMutex& xmlPlatformMutex()
{
    static HCWinMutex* const mutex = immortal(new HCWinMutex);
    return *mutex;
}

// Guarded by xmlPlatformMutex.
int32_t startCount = 0;
// Read by the conversions from any thread.
std::atomic<HCNEWXercesMemoryManager*> currentManager{nullptr};
std::atomic<xercesc::XMLUTF8Transcoder*> currentTranscoder{nullptr};
std::atomic<bool> startRefused{false};

void logMissingProperty(HCIOLogWriterInf* logWriter, const XMLText& name)
{
    HCIOLogger(logWriter).logError("missing or malformed property %s", hcgml::toUTF8(name).c_str());
}

void writeLine(HCIOLogWriterInf* logWriter, const char* text)
{
    if (logWriter) {
        logWriter->write(HC_LOG_ERROR, text);
    }
}

// The property of that local name in the GML namespace, else in the
// object's own namespace; null when it is missing or holds nothing (logged).
const GMLPropertyNode* findProperty(const GMLObjectNode& object, const char16_t* localName,
                                    HCIOLogWriterInf* logWriter)
{
    // A null local name is searched as the empty name.
    const XMLText name = localName ? localName : u"";
    const GMLPropertyNode* property = object.getProperty(name, hcgml::kGMLNamespace);
    if (!property) {
        property = object.getProperty(name, object.getNamespaceURI());
    }
    // An empty value list counts as missing, so callers can take front() of any property returned.
    if (!property || property->getValues().empty()) {
        logMissingProperty(logWriter, name);
        return nullptr;
    }
    return property;
}

} // namespace

void* HCNEWXercesMemoryManager::allocate(XMLSize_t size)
{
    void* p = std::malloc(size);
    if (!p) {
        throw xercesc::OutOfMemoryException();
    }
    return p;
}

void HCNEWXercesMemoryManager::deallocate(void* p)
{
    if (p) {
        std::free(p);
    }
}

int32_t initializeXerces(HCIOLogWriterInf* logWriter)
{
    HCWinMutexLock lock(&xmlPlatformMutex());
    HCNEWXercesMemoryManager* manager = processMemoryManager();
    if (!manager) {
        return HC_OUT_OF_MEMORY;
    }
    // The manager is set before Initialize and stays set if a later step fails. The null
    // transcoder in that case still keeps the conversions off.
    currentManager = manager;
    try {
        xercesc::XMLPlatformUtils::Initialize("en_US", nullptr, nullptr, manager);
    } catch (const xercesc::XMLException&) {
        writeLine(logWriter, "Error during Xerces initialization");
        return HC_FAILURE;
    }
    // This is checked after Initialize succeeded, so the library is up. startXMLPlatform still
    // counts the start, and the matching stop terminates the library.
    if (startRefused) {
        writeLine(logWriter, "Error during Xerces initialization");
        return HC_FAILURE;
    }
    try {
        // The transcoder is allocated from the library's memory manager with a block size of 64.
        // Any exception leaves it null, and the status becomes HC_OUT_OF_MEMORY.
        currentTranscoder = new (xercesc::XMLPlatformUtils::fgMemoryManager)
            xercesc::XMLUTF8Transcoder(u"UTF-8", 64, xercesc::XMLPlatformUtils::fgMemoryManager);
    } catch (...) {
        currentTranscoder = nullptr;
    }
    return currentTranscoder ? HC_OK : HC_OUT_OF_MEMORY;
}

int32_t uninitializeXerces(HCIOLogWriterInf* logWriter)
{
    // exchange clears the shared pointer before the delete, so a conversion that loads it
    // afterwards returns null. The delete comes before Terminate because the transcoder's memory
    // came from the library's manager.
    delete currentTranscoder.exchange(nullptr);
    try {
        xercesc::XMLPlatformUtils::Terminate();
    } catch (const xercesc::XMLException&) {
        writeLine(logWriter, "Error during Xerces uninitialization");
        return HC_FAILURE;
    }
    // The manager is cleared only when Terminate succeeded.
    currentManager = nullptr;
    return HC_OK;
}

int32_t startXMLPlatform(HCIOLogWriterInf* logWriter)
{
    HCWinMutexLock lock(&xmlPlatformMutex());
    const int32_t status = startCount == 0 ? initializeXerces(logWriter) : HC_OK;
    // The start is counted even when initialisation failed, so the caller's matching stop keeps
    // the count balanced.
    ++startCount;
    return status;
}

int32_t stopXMLPlatform(HCIOLogWriterInf* logWriter)
{
    HCWinMutexLock lock(&xmlPlatformMutex());
    if (startCount <= 0) {
        HCIOLogger(logWriter).logLevel4("XML platform stopped more often than started; ignored");
        return HC_OK;
    }
    --startCount;
    return startCount == 0 ? uninitializeXerces(logWriter) : HC_OK;
}

int32_t xmlPlatformStartCount()
{
    HCWinMutexLock lock(&xmlPlatformMutex());
    return startCount;
}

char16_t* transcodeToXMLCh(const char* text)
{
    // The pointer is loaded once so the check and the use see the same transcoder.
    xercesc::XMLUTF8Transcoder* transcoder = currentTranscoder;
    if (!currentManager || !transcoder || !text) {
        return nullptr;
    }
    const size_t n = std::strlen(text);
    // Each UTF-8 byte yields at most one UTF-16 unit (a 4-byte sequence gives a 2-unit pair), so n
    // units plus the terminator always fit. For example, "é" is 2 bytes and becomes 1 unit in a
    // 3-unit buffer.
    std::unique_ptr<char16_t[]> result(new (std::nothrow) char16_t[n + 1]);
    std::unique_ptr<unsigned char[]> sizes(new (std::nothrow) unsigned char[n + 1]);
    if (!result || !sizes) {
        throwOutOfMemory();
    }
    XMLSize_t produced = 0;
    XMLSize_t eaten = 0;
    // The empty text skips the transcoder and gives the terminator alone.
    if (n > 0) {
        try {
            produced = transcoder->transcodeFrom(reinterpret_cast<const XMLByte*>(text), n, result.get(),
                                                 n, eaten, sizes.get());
        } catch (const xercesc::OutOfMemoryException&) {
            throwOutOfMemory();
        } catch (const xercesc::XMLException&) {
            throw HCUtilException(HC_FAILURE);
        }
        // A character cut off at the end is as malformed as a bad one.
        if (eaten != n) {
            throw HCUtilException(HC_FAILURE);
        }
    }
    result[produced] = 0;
    return result.release();
}

char* transcodeToUTF8(const char16_t* text)
{
    xercesc::XMLUTF8Transcoder* transcoder = currentTranscoder;
    if (!currentManager || !transcoder) {
        return nullptr;
    }
    const size_t m = text ? std::char_traits<char16_t>::length(text) : 0;
    // Each UTF-16 unit needs at most 3 UTF-8 bytes, the replacement for a lone surrogate included,
    // so the third size, 4(m+1), always fits. For example, two CJK characters (m=2, 6 bytes)
    // overflow capacity 3 and fit the second try's 6.
    size_t capacity = m + 1;
    for (int attempt = 0; attempt < 4; ++attempt, capacity *= 2) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity + 1]);
        if (!buffer) {
            throwOutOfMemory();
        }
        // The extra zeroed byte past capacity keeps the output terminated, since transcodeTo
        // writes at most capacity bytes.
        std::memset(buffer.get(), 0, capacity + 1);
        if (m == 0) {
            return buffer.release();
        }
        XMLSize_t eaten = 0;
        try {
            transcoder->transcodeTo(text, m, reinterpret_cast<XMLByte*>(buffer.get()), capacity, eaten,
                                    xercesc::XMLTranscoder::UnRep_RepChar);
        } catch (const xercesc::OutOfMemoryException&) {
            throwOutOfMemory();
        } catch (const xercesc::XMLException&) {
            throw HCUtilException(HC_FAILURE);
        }
        // A short count means the buffer filled first, so the loop retries with twice the
        // capacity.
        if (eaten == m) {
            return buffer.release();
        }
    }
    return nullptr;
}

void addGMLJP2RootAttributes(GMLObjectNode& object)
{
    object.declareNamespace(u"gml", hcgml::kGMLNamespace);
    object.declareNamespace(u"xsi", hcgml::kXSINamespace);
    object.declareNamespace(u"xlink", hcgml::kXLinkNamespace);
    object.setAttribute(u"xsi:schemaLocation", hcgml::kXSINamespace,
                        XMLText(hcgml::kGMLNamespace) + u" " + hcgml::fromUTF8(kGMLJP2ProfileSchema));
}

void setNodeText(GMLPropertyNode& property, const char* text)
{
    // A null result here can only mean the platform is down, because a null input was already
    // turned into the empty text.
    std::unique_ptr<char16_t[]> converted(transcodeToXMLCh(text ? text : ""));
    if (!converted) {
        throw HCUtilException(HC_NOT_INITIALIZED);
    }
    property.setLiteralText(converted.get());
}

GMLPropertyNode* addTextProperty(GMLObjectNode& object, const char16_t* qualifiedName, const char* text)
{
    std::unique_ptr<GMLPropertyNode> property =
        GMLPropertyNode::create(qualifiedName ? qualifiedName : u"", hcgml::kGMLNamespace);
    // The text is set before the property is added, so a throwing conversion frees the property
    // and leaves the object unchanged.
    setNodeText(*property, text);
    return object.addProperty(std::move(property));
}

GMLObjectNode* getPropertyObject(const GMLObjectNode& object, const char16_t* localName,
                                 HCIOLogWriterInf* logWriter)
{
    const GMLPropertyNode* property = findProperty(object, localName, logWriter);
    if (!property) {
        return nullptr;
    }
    // findProperty returns only properties that have values, so front() exists. A literal first
    // value is rejected and logged like a missing property.
    if (!property->getValues().front()->isObjectNode()) {
        logMissingProperty(logWriter, localName);
        return nullptr;
    }
    return static_cast<GMLObjectNode*>(property->getValues().front().get());
}

const char16_t* getPropertyText(const GMLObjectNode& object, const char16_t* localName,
                                HCIOLogWriterInf* logWriter)
{
    const GMLPropertyNode* property = findProperty(object, localName, logWriter);
    if (!property) {
        return nullptr;
    }
    const hcgml::GMLValueNode* first = property->getValues().front().get();
    if (!first->isObjectNode()) {
        // A literal gives its own text. For an object, the first child that carries text is used.
        return static_cast<const hcgml::GMLLiteral*>(first)->text().c_str();
    }
    for (const hcgml::GMLObjectChild& c : static_cast<const GMLObjectNode*>(first)->getChildren()) {
        if (c.text) {
            return c.text->text().c_str();
        }
    }
    // An object with no text child gives a static empty text, not one owned by the tree.
    return u"";
}

GMLObjectNode* findValueObject(const GMLPropertyNode& property, const char16_t* localName)
{
    const XMLText name = localName ? localName : u"";
    for (const auto& v : property.getValues()) {
        if (v->isObjectNode() && static_cast<GMLObjectNode*>(v.get())->getLocalName() == name) {
            return static_cast<GMLObjectNode*>(v.get());
        }
    }
    return nullptr;
}

namespace testhooks {
void setXercesStartRefused(bool refused)
{
    // initializeXerces reads this flag after the library has started.
    startRefused = refused;
}
} // namespace testhooks

} // namespace Halcyra
