/*
 * Helpers used by the CRS readers to turn the XML tree's UTF-16 text into owned UTF-8 strings,
 * read values and identifiers off OGR WKT nodes, and test a WKT node against an EPSG code. Each
 * returns an empty result (nullopt, null or false) rather than failing when its input is missing.
 */
#include "hc_crsSupport.h"

#include "hc_crsIdentifier.h"
#include "hc_status.h"
#include "hci_geoutils.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <cstdint>

namespace Halcyra::crsdetail {

std::optional<std::string> narrow(const char16_t* text)
{
    if (!text) {
        return std::nullopt;
    }
    // The transcoded buffer is held as an array, so it is released with delete[] on every return
    // path.
    std::unique_ptr<char[]> converted(transcodeToUTF8(text));
    if (!converted) {
        return std::nullopt;
    }
    return std::string(converted.get());
}

bool isEPSGCodeOf(const OGR_SRSNode& node, long code)
{
    char* text = nullptr;
    bool same = false;
    // The range check runs before the cast, so a code above INT32_MAX cannot wrap into a different
    // int32_t code.
    if (code > 0 && code <= INT32_MAX && node.exportToWkt(&text) == OGRERR_NONE && text) {
        HCIGeoUtils::isEpsgCrs(text, static_cast<int32_t>(code), same);
    }
    CPLFree(text);
    return same;
}

const char* childValue(const OGR_SRSNode& node, int index)
{
    if (index < 0 || index >= node.GetChildCount()) {
        return nullptr;
    }
    const OGR_SRSNode* child = node.GetChild(index);
    return child ? child->GetValue() : nullptr;
}

std::unique_ptr<HCCRSIdentifier> identifierFromWKT(const OGR_SRSNode& node, const char* name,
                                                   int32_t (*lookup)(const char*))
{
    auto id = std::make_unique<HCCRSIdentifier>();
    if (id->initialize(&node, nullptr) == HC_OK) {
        return id;
    }
    // A looked-up code of zero or below counts as no match.
    const int32_t code = lookup(name);
    if (code > 0 && id->initialize("EPSG", code) == HC_OK) {
        return id;
    }
    return nullptr;
}

bool isAngularParameter(int32_t code)
{
    switch (code) {
    case 8801: case 8802: case 8811: case 8812: case 8813: case 8814: case 8818: case 8821:
    case 8822: case 8823: case 8824: case 8828: case 8829: case 8832: case 8833:
        return true;
    default:
        return false;
    }
}

std::optional<std::string> localName(const hcgml::GMLObjectNode& node)
{
    const hcgml::XMLText name = node.getLocalName();
    if (name.empty()) {
        return std::nullopt;
    }
    return narrow(name.c_str());
}

} // namespace Halcyra::crsdetail
