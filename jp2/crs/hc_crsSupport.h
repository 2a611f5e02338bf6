// Small helpers shared by the CRS model's readers and writers.
#pragma once

#include "hc_log.h"
#include "hc_xmlPlatform.h"
#include "hcgml_node.h"

#include <memory>
#include <optional>
#include <string>

class OGR_SRSNode;

namespace Halcyra {
class HCCRSIdentifier;
}

namespace Halcyra::crsdetail {

// The identifier of a WKT node: its AUTHORITY, else "EPSG" with the code
// lookup gives for name; null when neither gives one.
std::unique_ptr<HCCRSIdentifier> identifierFromWKT(const OGR_SRSNode& node, const char* name,
                                                   int32_t (*lookup)(const char*));

// "null pointer %s in file %s at line %d" at level 2.
#define HC_CRS_NULL(logger, item, file) \
    (logger).logLevel2("null pointer %s in file %s at line %d", (item), (file), __LINE__)
// A delegated step's status with its call text.
#define HC_CRS_STATUS(logger, status, call, file) \
    (logger).logStatus((status), "%s (file: %s line: %d)", (call), (file), __LINE__)

// UTF-16 text of the tree as UTF-8; nullopt for null.
std::optional<std::string> narrow(const char16_t* text);
inline std::optional<std::string> narrow(const hcgml::XMLText* text)
{
    return text ? narrow(text->c_str()) : std::nullopt;
}
// The owned text's C form, or null.
inline const char* cstr(const std::optional<std::string>& text)
{
    return text ? text->c_str() : nullptr;
}
// The value of a WKT node's child, or null when the child or its value is
// missing.
const char* childValue(const OGR_SRSNode& node, int index);
// Whether the CRS of a WKT node is EPSG's CRS of that code, units
// included, axis order aside (HCIGeoUtils::isEpsgCrs); false for a code
// outside 1 to INT32_MAX.
bool isEPSGCodeOf(const OGR_SRSNode& node, long code);
// True for the EPSG projection parameters that are angles.
bool isAngularParameter(int32_t code);

// The object's local name in UTF-8 (nullopt when it has none).
std::optional<std::string> localName(const hcgml::GMLObjectNode& node);

} // namespace Halcyra::crsdetail
