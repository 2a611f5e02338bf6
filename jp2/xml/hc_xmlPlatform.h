// Start and stop of the XML library for the GML code, the conversions
// between the UTF-8 texts the system keeps and the UTF-16 texts of the GML
// object model, and small helpers over GML object and property nodes.
//
// The XML library counts its own starts and stops and is shared with GDAL
// in the same process, so the memory manager handed to it lives for the
// whole process. startXMLPlatform and stopXMLPlatform run under one
// process-wide mutex together with the start count; any thread may call
// them. The conversions may run from any thread while the platform is up.
#pragma once

#include "hc_log.h"
#include "hcgml_document.h"

#include <xercesc/framework/MemoryManager.hpp>

#include <cstdint>

namespace Halcyra {

// Allocates for the XML library from the C run time.
class HCNEWXercesMemoryManager : public xercesc::MemoryManager {
public:
    // Throws the XML library's OutOfMemoryException when malloc fails.
    void* allocate(XMLSize_t size) override;
    void deallocate(void* p) override;
    xercesc::MemoryManager* getExceptionMemoryManager() override { return this; }
};

// Counted start and stop. The first start initialises the XML library
// (status of initializeXerces); the stop that brings the count back to 0
// terminates it (status of uninitializeXerces); others return 0. Every
// start, failed or not, is matched by one stop. A stop without a start is
// ignored (logged at level 4 when a writer is given) and returns 0.
int32_t startXMLPlatform(HCIOLogWriterInf* logWriter);
int32_t stopXMLPlatform(HCIOLogWriterInf* logWriter);

// 0; 8 when the transcoder cannot be made; 1 when the XML library refused
// to start ("Error during Xerces initialization" at level 3).
int32_t initializeXerces(HCIOLogWriterInf* logWriter);
// 0; 1 when the XML library refused to stop ("Error during Xerces
// uninitialization" at level 3).
int32_t uninitializeXerces(HCIOLogWriterInf* logWriter);

// The current start count (for diagnostics and tests).
int32_t xmlPlatformStartCount();

// UTF-8 to a new UTF-16 text (free with delete[]). Null while the platform
// is not started. The empty text gives an allocated empty text. Malformed or
// truncated UTF-8 throws HCUtilException 1; out of memory HCUtilException 8.
char16_t* transcodeToXMLCh(const char* text);
// UTF-16 to a new UTF-8 text (free with delete[]). Null while the platform
// is not started; a null or empty text gives an allocated empty text.
// Characters UTF-8 cannot carry (lone surrogates) are replaced. Out of
// memory throws HCUtilException 8.
char* transcodeToUTF8(const char16_t* text);

// The OGC GMLJP2 profile schema the root instance names.
extern const char kGMLJP2ProfileSchema[];

// Declares the gml, xsi and xlink prefixes on the object and sets
// xsi:schemaLocation to the GML namespace, a blank and the profile schema.
void addGMLJP2RootAttributes(hcgml::GMLObjectNode& object);
// The property's values become one literal holding the UTF-8 text. Throws
// HCUtilException 2 when the platform is not started.
void setNodeText(hcgml::GMLPropertyNode& property, const char* text);
// Appends a property of that qualified name in the GML namespace holding
// the text; returns it.
hcgml::GMLPropertyNode* addTextProperty(hcgml::GMLObjectNode& object, const char16_t* qualifiedName,
                                        const char* text);
// The object held by the property of that local name, in the GML namespace
// or else in the object's own namespace; null (and "missing or malformed
// property %s" at level 3) when there is none, or it holds no value or
// text first.
hcgml::GMLObjectNode* getPropertyObject(const hcgml::GMLObjectNode& object, const char16_t* localName,
                                        HCIOLogWriterInf* logWriter);
// The text of the property found the same way: its literal when it holds
// exactly one, else the text of its first value (for an object, its first
// run of text); null (and the same line) when there is no such property or
// it holds nothing. Owned by the tree.
const char16_t* getPropertyText(const hcgml::GMLObjectNode& object, const char16_t* localName,
                                HCIOLogWriterInf* logWriter);
// The first object among the property's values with that local name
// (exact comparison), or null.
hcgml::GMLObjectNode* findValueObject(const hcgml::GMLPropertyNode& property, const char16_t* localName);

namespace testhooks {
// While set, the next initialisations start the XML library and then report
// that it refused (status 1), as when its initialisation throws.
void setXercesStartRefused(bool refused);
} // namespace testhooks

} // namespace Halcyra
