/*
 * Builds the projection part of a projected CRS from either a gml:Conversion element or a WKT
 * PROJECTION node plus its PROJCS parent, filling a method identifier, a name and a map of
 * parameter values. Each initialize first empties the method and the parameters, then settles the
 * method before reading any parameter, because the WKT path passes the method's code to every
 * parameter it reads. The two helpers in the anonymous namespace serve only the WKT path: one
 * turns Polar Stereographic variant A into variant B, and the other finds a non-degree angular
 * unit to put on angular parameters afterwards. Allocation failure maps to HC_OUT_OF_MEMORY, and
 * utility exceptions map to their own code.
 */
#include "hc_crsConversion.h"

#include "hc_crsSupport.h"
#include "hc_epsgDictionary.h"
#include "hc_status.h"
#include "hc_utils.h"

#include <ogr_spatialref.h>

#include <cmath>
#include <new>

namespace Halcyra {

using namespace crsdetail;

namespace {
const char kConvFile[] = "hc_crsConversion";
// EPSG method codes of the two Polar Stereographic variants; the WKT reader replaces A with B when
// isPolarVariantB holds.
constexpr int32_t kPolarStereographicA = 9810;
constexpr int32_t kPolarStereographicB = 9829;

// True when the PROJCS holds a latitude of origin (under variant A's names)
// that is not a pole: then the projection is variant B.
bool isPolarVariantB(const OGR_SRSNode& projcs)
{
    // Scans every child rather than using FindChild, because the latitude may sit in any
    // PARAMETER; non-PARAMETER children and PARAMETERs without exactly a name and a value are
    // skipped.
    for (int i = 0; i < projcs.GetChildCount(); ++i) {
        const OGR_SRSNode* child = projcs.GetChild(i);
        if (!child->GetValue() || HCStringUtils::compare_no_case(child->GetValue(), "PARAMETER") != 0 ||
            child->GetChildCount() != 2) {
            continue;
        }
        // Names are resolved against variant A's method, so only the PARAMETER that maps to 8801
        // there is tested, and the first such match decides.
        if (epsgParameterCode(kPolarStereographicA, child->GetChild(0)->GetValue()) == 8801) {
            // Compares |latitude| with 90 within 1e-9: -71 gives |71 - 90| = 19, so true (variant
            // B), while 90 and -90 both give 0, so false (variant A).
            return std::fabs(std::fabs(stringToDouble(child->GetChild(1)->GetValue())) - 90.0) > 1e-9;
        }
    }
    // With no matching PARAMETER the projection stays variant A.
    return false;
}
// The OGC URN of the PROJCS's angular unit when it is not the degree (WKT
// gives angular parameters in that unit), else nullopt.
std::optional<std::string> angularUnitURN(const OGR_SRSNode& projcs)
{
    // FindChild returns a negative index when the child is absent, so a missing GEOGCS or a GEOGCS
    // without UNIT both leave unitIndex at -1 and end in nullopt.
    const int geogcs = projcs.FindChild("GEOGCS");
    const int unitIndex = geogcs < 0 ? -1 : projcs.GetChild(geogcs)->FindChild("UNIT");
    if (unitIndex < 0) {
        return std::nullopt;
    }
    HCCRSIdentifier unit;
    // The UNIT is resolved as an angular unit with no log writer; a unit that cannot be
    // identified, or whose authority is not EPSG, yields nullopt rather than an error, so the
    // parameters keep the unit initFromOGR gave them.
    if (unit.initFromUNITSNode(projcs.GetChild(geogcs)->GetChild(unitIndex), nullptr, HC_EPSG_UNIT_ANGLE) !=
            HC_OK ||
        !unit.isEPSG()) {
        return std::nullopt;
    }
    const long code = unit.getCodeNumber();
    // Rejects the two excluded codes, codes that the dictionary does not list as angular, and
    // codes without a positive factor.
    if (code == 9102 || code == 9122 || epsgUnitKind(static_cast<int32_t>(code)) != HC_EPSG_UNIT_ANGLE ||
        epsgUnitFactor(static_cast<int32_t>(code)) <= 0.0) {
        return std::nullopt;
    }
    return std::string(HCOGCURN("uom", "EPSG", nullptr, unit.getCode()).getText());
}
} // namespace

HCCRSConversion::~HCCRSConversion() = default;

// Takes the method from the first source present, in this order: a methodID name element, a
// usesMethod xlink:href URN, or a dictionary lookup of coordinateOperationName. Because the chain
// is else-if, a usesMethod whose href is not a URN ends the search and the name is never looked
// up.
int32_t HCCRSConversion::initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    try {
        const std::optional<std::string> nodeName = localName(node);
        if (!nodeName) {
            HC_CRS_NULL(logger, "nodeName", kConvFile);
            return HC_FAILURE;
        }
        if (*nodeName != "Conversion") {
            logger.logError("%s (%s)", "invalid argument", "!HCStringUtils::cmp( nodeName8, \"Conversion\" )");
            return HC_FAILURE;
        }
        // Clearing here keeps a second call on the same object from mixing in results of the
        // earlier one.
        m_methodID.reset();
        m_parameters.clear();
        m_name = narrow(getPropertyText(node, u"coordinateOperationName", nullptr));

        if (const hcgml::GMLObjectNode* idNode = getPropertyObject(node, u"methodID", nullptr)) {
            m_methodID = std::make_unique<HCCRSIdentifier>();
            m_methodID->initialize(*idNode, logWriter);
        } else if (const hcgml::GMLPropertyNode* uses = node.getProperty(u"usesMethod", hcgml::kGMLNamespace)) {
            const std::optional<std::string> href = narrow(uses->getAttribute(u"href", hcgml::kXLinkNamespace));
            // Only hrefs starting with "urn" are parsed; an http link leaves no method, and the
            // call returns 1.
            if (href && href->compare(0, 3, "urn") == 0) {
                const HCOGCURN urn(href->c_str());
                std::optional<std::string> code;
                // A URN whose code part is empty, such as one ending in "EPSG::", takes the code
                // from the element's literal text instead, e.g. 9807.
                if (urn.getCode()) {
                    code = urn.getCode();
                } else {
                    code = narrow(uses->getLiteralText());
                }
                if (urn.getAuthority() && code) {
                    m_methodID = std::make_unique<HCCRSIdentifier>();
                    // An identifier that fails to initialize is dropped, so the check below
                    // reports the method as undiscerned.
                    if (m_methodID->initialize(urn.getAuthority(), code->c_str()) != HC_OK) {
                        m_methodID.reset();
                    }
                }
            }
        } else if (m_name) {
            // The lookup gives 0 for an unknown name: "Transverse Mercator" yields 9807, while
            // "Mystery" leaves no method.
            const int32_t code = lookupEPSGCode(m_name->c_str(), HC_EPSG_METHOD);
            if (code > 0) {
                m_methodID = std::make_unique<HCCRSIdentifier>();
                if (m_methodID->initialize("EPSG", code) != HC_OK) {
                    m_methodID.reset();
                }
            }
        }
        // Every path that found no method ends here with 1, before any parameter is read.
        if (!m_methodID) {
            logger.logError("%s (%s)", "HCCRSConversion: unable to discern conversion method", "m_methodID");
            return HC_FAILURE;
        }

        hcgml::PropertyIterator iter = node.getPropertyIterator();
        // Only usesValue properties, matched in any case, become parameters; the first value that
        // fails aborts with its status and leaves the values already stored in m_parameters.
        while (hcgml::GMLPropertyNode* property = iter.next()) {
            const std::optional<std::string> name = narrow(property->getLocalName().c_str());
            if (!name || HCStringUtils::compare_no_case(name->c_str(), "usesValue") != 0) {
                continue;
            }
            auto value = std::make_unique<HCCRSConversionParamValue>();
            const int32_t status = value->initFromGML(*property, logWriter);
            HC_CRS_STATUS(logger, status, "paramVal->initialize( propNode, logWriter )", kConvFile);
            if (status != HC_OK) {
                return status;
            }
            storeParamValue(m_parameters, std::move(value));
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

// Returns 3 on a null node, a PROJECTION without a value or name, or a node not named PROJECTION,
// and logs which check failed.
int32_t HCCRSConversion::initialize(const OGR_SRSNode* projectionNode, const OGR_SRSNode* projcsNode,
                                    HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    if (!projectionNode) {
        HC_CRS_NULL(logger, "projNode", kConvFile);
        return 3;
    }
    if (!projcsNode) {
        HC_CRS_NULL(logger, "paramsParentNode", kConvFile);
        return 3;
    }
    if (!projectionNode->GetValue()) {
        HC_CRS_NULL(logger, "nodeName", kConvFile);
        return 3;
    }
    if (HCStringUtils::compare_no_case(projectionNode->GetValue(), "PROJECTION") != 0) {
        logger.logError("%s (%s)", "HCCRSConversion: invalid node name",
                        "!HCStringUtils::compare_no_case(nodeName, \"PROJECTION\")");
        return 3;
    }
    // The method's name is the PROJECTION's first child and is stored as m_name whatever the
    // method lookup finds.
    const char* name = childValue(*projectionNode, 0);
    if (!name) {
        HC_CRS_NULL(logger, "nameNode", kConvFile);
        return 3;
    }
    try {
        m_methodID.reset();
        m_parameters.clear();
        m_name = name;
        // A second child is read as an AUTHORITY naming the method directly, with no dictionary
        // lookup.
        if (projectionNode->GetChildCount() > 1) {
            m_methodID = std::make_unique<HCCRSIdentifier>();
            const int32_t status = m_methodID->initialize(projectionNode->GetChild(1), logWriter);
            HC_CRS_STATUS(logger, status, "m_methodID->initialize( authNode)", kConvFile);
            if (status != HC_OK) {
                return status;
            }
        } else {
            int32_t code = lookupEPSGCode(name, HC_EPSG_METHOD);
            // Polar_Stereographic is matched case-sensitively and mapped to variant A, which the
            // check below may turn into B.
            if (code == 0 && HCStringUtils::cmp(name, "Polar_Stereographic") == 0) {
                code = lookupEPSGCode("Polar Stereographic (variant A)", HC_EPSG_METHOD);
            }
            if (code == 0) {
                logger.logError("HCCRSConversion no method id for %s", name);
                return HC_FAILURE;
            }
            if (code == kPolarStereographicA && isPolarVariantB(*projcsNode)) {
                code = kPolarStereographicB;
            }
            m_methodID = std::make_unique<HCCRSIdentifier>();
            const int32_t status = m_methodID->initialize("EPSG", code);
            HC_CRS_STATUS(logger, status, "m_methodID->initialize( \"EPSG\", buf )", kConvFile);
            if (status != HC_OK) {
                return status;
            }
        }
        if (!m_methodID) {
            logger.logError("HCCRSConversion unable to discern conversion method");
            return HC_FAILURE;
        }
        const int32_t methodCode = static_cast<int32_t>(m_methodID->getCodeNumber());
        // Starts at the first PARAMETER; with none, the start equals the child count and the loop
        // does not run. Later children such as UNIT or AXIS fail the name check and are skipped.
        const int first = projcsNode->FindChild("PARAMETER");
        for (int i = first < 0 ? projcsNode->GetChildCount() : first; i < projcsNode->GetChildCount(); ++i) {
            const OGR_SRSNode* paramNode = projcsNode->GetChild(i);
            if (!paramNode->GetValue() ||
                HCStringUtils::compare_no_case(paramNode->GetValue(), "PARAMETER") != 0) {
                continue;
            }
            // A PARAMETER without exactly a name and a value is logged and skipped, and the
            // remaining parameters are still read.
            if (paramNode->GetChildCount() != 2) {
                logger.logError("%s (%s)", "HCCRSConversion: malformed PARAM", "(paramNode->GetChildCount()==2)");
                continue;
            }
            auto value = std::make_unique<HCCRSConversionParamValue>();
            // Each value is resolved against the method code, since a parameter name maps to an
            // EPSG parameter code per method.
            const int32_t status = value->initFromOGR(methodCode, *paramNode, logWriter);
            HC_CRS_STATUS(logger, status, "paramVal->initialize( methodCode, paramNode, logWriter )", kConvFile);
            if (status != HC_OK) {
                return status;
            }
            storeParamValue(m_parameters, std::move(value));
        }
        // When the GEOGCS unit is an EPSG angular unit other than the excluded ones, every
        // parameter whose key parses to an angular parameter code gets that unit; other parameters
        // keep theirs.
        if (const std::optional<std::string> unit = angularUnitURN(*projcsNode)) {
            for (auto& entry : m_parameters) {
                if (isAngularParameter(static_cast<int32_t>(stringToLong(entry.first)))) {
                    entry.second->setUnit(unit->c_str());
                }
            }
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

} // namespace Halcyra
