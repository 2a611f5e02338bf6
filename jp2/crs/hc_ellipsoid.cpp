/*
 * Reads an ellipsoid from either a GML Ellipsoid element or an OGR WKT SPHEROID node into a name,
 * an optional identifier and owned measures for the semi-major axis plus the inverse flattening,
 * the semi-minor axis or both. Both readers first check the node's name and return a status code;
 * the GML reader turns allocation and utility exceptions into codes. Fields filled before a
 * failing step stay set.
 */
#include "hc_ellipsoid.h"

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
const char kEllFile[] = "hc_ellipsoid";
} // namespace

HCEllipsoid::~HCEllipsoid() = default;

int32_t HCEllipsoid::initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    try {
        const std::optional<std::string> nodeName = localName(node);
        if (!nodeName) {
            HC_CRS_NULL(logger, "nodeName", kEllFile);
            return HC_FAILURE;
        }
        // The comparison is exact and case-sensitive on the UTF-8 local name.
        if (*nodeName != "Ellipsoid") {
            logger.logError("%s (%s)", "invalid argument", "!HCStringUtils::cmp( nodeName8, \"Ellipsoid\" )");
            return HC_FAILURE;
        }
        m_name = narrow(getPropertyText(node, u"ellipsoidName", logWriter));
        // A missing name becomes an empty string, so the error message at the end can always
        // dereference m_name.
        if (!m_name) {
            m_name = std::string();
        }
        // The id is optional, and its initialisation status does not affect the result.
        if (const hcgml::GMLObjectNode* idNode = getPropertyObject(node, u"ellipsoidID", logWriter)) {
            m_ellipsoidID = std::make_unique<HCCRSIdentifier>();
            m_ellipsoidID->initialize(*idNode, logWriter);
        }
        const hcgml::GMLPropertyNode* major = node.getProperty(u"semiMajorAxis", hcgml::kGMLNamespace);
        if (!major) {
            HC_CRS_NULL(logger, "semiMajorAxis", kEllFile);
            return HC_FAILURE;
        }
        m_semiMajorAxis = std::make_unique<HCCRSMeasure>();
        int32_t status = m_semiMajorAxis->initialize(*major);
        HC_CRS_STATUS(logger, status, "m_semiMajorAxis->initialize( node )", kEllFile);
        if (status != HC_OK) {
            return status;
        }
        bool sphere = false;
        hcgml::PropertyIterator iter =
            node.getPropertyIterator(u"secondDefiningParameter", hcgml::kGMLNamespace);
        while (const hcgml::GMLPropertyNode* property = iter.next()) {
            // Literal values, empty properties and properties whose first value is not an object
            // are skipped, not treated as errors.
            if (property->hasOneLiteral() || property->getValues().empty() ||
                !property->getValues().front()->isObjectNode()) {
                continue;
            }
            const auto& value = static_cast<const hcgml::GMLObjectNode&>(*property->getValues().front());
            const hcgml::XMLText kind = value.getLocalName();
            // An unrecognised kind leaves status at HC_OK from the semi-major step, because any
            // earlier non-OK status has already returned.
            if (kind == u"inverseFlattening") {
                m_inverseFlattening = std::make_unique<HCCRSMeasure>();
                status = m_inverseFlattening->initialize(value);
                HC_CRS_STATUS(logger, status, "m_inverseFlattening->initialize( valNode )", kEllFile);
            } else if (kind == u"semiMinorAxis") {
                m_semiMinorAxis = std::make_unique<HCCRSMeasure>();
                status = m_semiMinorAxis->initialize(value);
                HC_CRS_STATUS(logger, status, "m_semiMinorAxis->initialize( valNode )", kEllFile);
            } else if (kind == u"isSphere") {
                const hcgml::XMLText text = value.getText();
                std::string word = narrow(text.c_str()).value_or(std::string());
                // Surrounding whitespace is trimmed, so " sphere\n" becomes "sphere";
                // all-whitespace text becomes empty, because find_first_not_of gives npos and the
                // trailing erase then starts at npos + 1 = 0.
                word.erase(0, word.find_first_not_of(" \t\r\n"));
                word.erase(word.find_last_not_of(" \t\r\n") + 1);
                // Exact lowercase match; a later isSphere property overwrites the flag set by an
                // earlier one.
                sphere = word == "sphere";
            }
            if (status != HC_OK) {
                return status;
            }
        }
        // A semi-major axis alone is a sphere only when the GML says so.
        if (!m_inverseFlattening && !m_semiMinorAxis && !sphere) {
            logger.logError("HCEllipsoid: ellipsoid %s has a semi-major axis and no second defining parameter",
                            m_name->c_str());
            return HC_FAILURE;
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCEllipsoid::initialize(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    if (!node || !node->GetValue()) {
        HC_CRS_NULL(logger, "nodeName", kEllFile);
        return HC_FAILURE;
    }
    if (HCStringUtils::cmp(node->GetValue(), "SPHEROID") != 0) {
        logger.logError("%s (%s)", "HCEllipsoid: invalid node", "!HCStringUtils::cmp( nodeName, \"SPHEROID\" )");
        return HC_FAILURE;
    }
    if (node->GetChildCount() < 1) {
        HC_CRS_NULL(logger, "ellipsoidNameNode", kEllFile);
        return HC_FAILURE;
    }
    // Child 0 exists because of the count check above; a node such as
    // SPHEROID["name",6378137,298.25] has its name at 0, semi-major axis at 1 and inverse
    // flattening at 2.
    const char* name = node->GetChild(0)->GetValue();
    if (!name) {
        HC_CRS_NULL(logger, "ellipsoidName", kEllFile);
        return HC_FAILURE;
    }
    try {
        // The name is stored before the count checks below, so it stays set if a later child is
        // missing.
        m_name = name;
        m_ellipsoidID = identifierFromWKT(*node, name, epsgEllipsoidCode);
        // An unresolved id is only logged at level 4; the ellipsoid can still initialise without
        // it.
        if (!m_ellipsoidID) {
            logger.logLevel4("unable to discern ellipsoid id for %s", name);
        }
        if (node->GetChildCount() < 2) {
            HC_CRS_NULL(logger, "semiMajorAxisNode", kEllFile);
            return HC_FAILURE;
        }
        m_semiMajorAxis = std::make_unique<HCCRSMeasure>();
        // WKT gives bare numbers, so each measure is given its unit URN here.
        int32_t status = m_semiMajorAxis->initialize(node->GetChild(1), HC_OGC_URN_UOM_METER);
        HC_CRS_STATUS(logger, status, "m_semiMajorAxis->initialize( semiMajorAxisNode, HC_OGC_URN_UOM_METER )",
                      kEllFile);
        if (status != HC_OK) {
            return status;
        }
        if (node->GetChildCount() < 3) {
            HC_CRS_NULL(logger, "inverseFlatteningNode", kEllFile);
            return HC_FAILURE;
        }
        m_inverseFlattening = std::make_unique<HCCRSMeasure>();
        status = m_inverseFlattening->initialize(node->GetChild(2), HC_OGC_URN_UOM_UNITY);
        HC_CRS_STATUS(logger, status,
                      "m_inverseFlattening->initialize( inverseFlatteningNode, HC_OGC_URN_UOM_UNITY )", kEllFile);
        // The flattening status is the method's result; children past index 2 are not read here.
        return status;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

} // namespace Halcyra
