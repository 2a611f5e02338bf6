/*
 * Holds the two leaf types of the CRS model and the ways to fill them. HCCRSIdentifier keeps an
 * optional authority and code as text, and each initialize overload starts by clearing both; most
 * end in initialize(authority, code), whether the pair comes from plain strings, an OGC URN,
 * another identifier, a GML name element, a WKT AUTHORITY node or a WKT UNIT node. HCCRSMeasure
 * keeps its value as text and builds its unit identifier from a URN through setUnit. Numbers are
 * produced only on demand, by getCodeNumber and getValue.
 */
#include "hc_crsIdentifier.h"

#include "hc_crsSupport.h"
#include "hc_epsgDictionary.h"
#include "hc_ogcURN.h"
#include "hc_status.h"
#include "hc_utils.h"

#include <ogr_spatialref.h>

#include <new>

namespace Halcyra {

using namespace crsdetail;

namespace {
const char kIdFile[] = "hc_crsIdentifier";
} // namespace

void HCCRSIdentifier::clear()
{
    m_code.reset();
    m_authority.reset();
}

long HCCRSIdentifier::getCodeNumber() const
{
    // Parses the code text, so "9001" gives 9001; no code gives 0, which isEPSG treats as not
    // EPSG.
    return m_code ? stringToLong(*m_code) : 0;
}

bool HCCRSIdentifier::isEPSG() const
{
    // The authority is matched in any case, so "epsg" counts; a code of 0 or a non-numeric code
    // fails.
    return m_authority && HCStringUtils::compare_no_case(m_authority->c_str(), "EPSG") == 0 &&
           getCodeNumber() > 0;
}

int32_t HCCRSIdentifier::initialize(const char* authority, const char* code)
{
    // Clearing first means a null argument leaves that field empty rather than keeping an earlier
    // value.
    clear();
    try {
        if (authority) {
            m_authority = authority;
        }
        if (code) {
            m_code = code;
        }
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

int32_t HCCRSIdentifier::initialize(const char* authority, int32_t code)
{
    // Formats the number as decimal text, so 9807 is stored as "9807".
    return initialize(authority, std::to_string(code).c_str());
}

int32_t HCCRSIdentifier::initialize(const char* urn)
{
    clear();
    try {
        const HCOGCURN parsed(urn);
        // A URN lacking either part fails with 1: "urn:ogc:def:uom:EPSG::9001" gives EPSG and
        // 9001, while "EPSG:9001" is refused.
        if (!parsed.getAuthority() || !parsed.getCode()) {
            return HC_FAILURE;
        }
        return initialize(parsed.getAuthority(), parsed.getCode());
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCCRSIdentifier::initialize(const HCCRSIdentifier& other)
{
    // Without this guard, the clear() inside the delegated call would empty the source before its
    // texts were copied.
    if (&other == this) {
        return HC_OK;
    }
    return initialize(other.getAuthority(), other.getCode());
}

int32_t HCCRSIdentifier::initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter)
{
    clear();
    HCIOLogger logger(logWriter);
    try {
        const hcgml::XMLText text = node.getText();
        if (text.empty()) {
            HC_CRS_NULL(logger, "id", kIdFile);
            return HC_FAILURE;
        }
        // The code is stored before the codeSpace is checked, so a failure below still leaves the
        // code set with no authority.
        m_code = narrow(text.c_str());
        // The codeSpace is looked up unqualified first, then in the GML namespace.
        const hcgml::XMLText* space = node.getAttribute(u"codeSpace");
        if (!space) {
            space = node.getAttribute(u"codeSpace", hcgml::kGMLNamespace);
        }
        if (!space) {
            HC_CRS_NULL(logger, "codeSpace", kIdFile);
            return HC_FAILURE;
        }
        const std::optional<std::string> codeSpace = narrow(space);
        const HCOGCURN urn(cstr(codeSpace));
        // The authority comes only from a codeSpace that parses as a URN:
        // "urn:ogc:def:crs:EPSG:6.3:" gives EPSG, while a bare "EPSG" fails with 1.
        if (urn.getAuthority()) {
            m_authority = urn.getAuthority();
            return HC_OK;
        }
        logger.logError("HCCRSIdentifier::initialize - unable to discern authority from codespace %s",
                        codeSpace ? codeSpace->c_str() : "");
        return HC_FAILURE;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCCRSIdentifier::initialize(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter)
{
    clear();
    HCIOLogger logger(logWriter);
    if (!node) {
        HC_CRS_NULL(logger, "srsNode", kIdFile);
        return HC_FAILURE;
    }
    const OGR_SRSNode* authority = nullptr;
    // Prefers an AUTHORITY child; otherwise the node may itself be the AUTHORITY, as when a
    // PROJECTION's second child is passed in.
    const int index = node->FindChild("AUTHORITY");
    if (index > 0) {
        authority = node->GetChild(index);
    } else if (node->GetValue() && HCStringUtils::compare_no_case(node->GetValue(), "AUTHORITY") == 0) {
        authority = node;
    } else {
        logger.logError("HCCRSIdentifier::initialize - could not discern authority from %s node",
                        node->GetValue() ? node->GetValue() : "");
        return HC_FAILURE;
    }
    // The name is the first child and the code the second; either missing fails with 1.
    const char* name = childValue(*authority, 0);
    const char* code = childValue(*authority, 1);
    if (!name || !code) {
        logger.logError("HCCRSIdentifier::initialize - node %s is/has malformed AUTHORITY",
                        node->GetValue() ? node->GetValue() : "");
        return HC_FAILURE;
    }
    return initialize(name, code);
}

int32_t HCCRSIdentifier::initFromUNITSNode(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter, int32_t kind)
{
    clear();
    HCIOLogger logger(logWriter);
    if (!node) {
        HC_CRS_NULL(logger, "unitNode", kIdFile);
        return HC_FAILURE;
    }
    const char* name = childValue(*node, 0);
    if (!name) {
        HC_CRS_NULL(logger, "name", kIdFile);
        return HC_FAILURE;
    }
    // GDAL's WKT of some GeoTIFF keys gives a unit's pair the wrong way
    // round: AUTHORITY["9002","EPSG"].
    const int index = node->FindChild("AUTHORITY");
    // Without an AUTHORITY, both texts stay null and the dictionary fallback below decides.
    const OGR_SRSNode* authority = index > 0 ? node->GetChild(index) : nullptr;
    const char* first = authority ? childValue(*authority, 0) : nullptr;
    const char* second = authority ? childValue(*authority, 1) : nullptr;
    // The EPSG text is matched in any case and the other text must parse to a positive number;
    // AUTHORITY["9105","EPSG"] fails this test but passes the next and gives 9105.
    if (first && second && HCStringUtils::compare_no_case(first, "EPSG") == 0 && stringToLong(second) > 0) {
        return initialize("EPSG", second);
    }
    if (first && second && HCStringUtils::compare_no_case(second, "EPSG") == 0 && stringToLong(first) > 0) {
        return initialize("EPSG", first);
    }
    const char* factorText = childValue(*node, 1);
    // Looks the unit up by name, factor and kind, passing 0.0 when the factor is missing; an
    // unknown unit such as "cubit" fails with 1 and a logged line.
    const int32_t code = epsgUnitCodeOf(name, factorText ? stringToDouble(factorText) : 0.0,
                                        static_cast<HCEPSGUnitKind>(kind));
    if (code > 0) {
        return initialize("EPSG", code);
    }
    logger.logError("HCCRSIdentifier::initFromUNITSNode - unable to get units EPSG code for %s", name);
    return HC_FAILURE;
}

int32_t HCCRSMeasure::setUnit(const std::optional<std::string>& urn)
{
    // A missing URN fails with 1 and leaves no unit, although callers have already stored the
    // value.
    if (!urn) {
        return HC_FAILURE;
    }
    try {
        m_unit = std::make_unique<HCCRSIdentifier>();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    // The identifier is allocated before parsing, so a URN that does not parse leaves a unit with
    // neither authority nor code.
    return m_unit->initialize(urn->c_str());
}

int32_t HCCRSMeasure::initialize(const hcgml::GMLPropertyNode& property)
{
    m_unit.reset();
    try {
        // A property without a literal fails before anything is stored.
        const hcgml::XMLText* text = property.getLiteralText();
        if (!text) {
            return HC_FAILURE;
        }
        m_value = narrow(text);
        // The uom is looked up unqualified, then in the GML namespace; a missing uom returns 1
        // with the value already kept.
        const hcgml::XMLText* uom = property.getAttribute(u"uom");
        if (!uom) {
            uom = property.getAttribute(u"uom", hcgml::kGMLNamespace);
        }
        return setUnit(narrow(uom));
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCCRSMeasure::initialize(const hcgml::GMLObjectNode& object)
{
    m_unit.reset();
    try {
        const hcgml::XMLText text = object.getText();
        if (text.empty()) {
            return HC_FAILURE;
        }
        m_value = narrow(text.c_str());
        const hcgml::XMLText* uom = object.getAttribute(u"uom");
        if (!uom) {
            uom = object.getAttribute(u"uom", hcgml::kGMLNamespace);
        }
        return setUnit(narrow(uom));
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCCRSMeasure::initialize(const OGR_SRSNode* node, const char* unitURN)
{
    m_unit.reset();
    if (!node || !node->GetValue()) {
        return HC_FAILURE;
    }
    // Delegates with the node's own value text.
    return initialize(node->GetValue(), unitURN);
}

int32_t HCCRSMeasure::initialize(const char* value, const char* unitURN)
{
    m_unit.reset();
    if (!value) {
        return HC_FAILURE;
    }
    try {
        m_value = value;
        // A null unitURN becomes nullopt, so setUnit returns 1.
        return setUnit(unitURN ? std::optional<std::string>(unitURN) : std::nullopt);
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

double HCCRSMeasure::getValue() const
{
    // Parsed on each call; with no value the result is 0.0.
    return m_value ? stringToDouble(*m_value) : 0.0;
}

} // namespace Halcyra
