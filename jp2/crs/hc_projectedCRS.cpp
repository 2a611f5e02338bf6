/*
 * Builds a projected CRS from a gml:ProjectedCRS element or a WKT PROJCS node. After the base
 * HCAbstractCRS initialize, it builds the base CRS, the Cartesian coordinate system and the
 * conversion, in that order, stopping at the first failing status. Members built before a failure
 * stay set, except a failed WKT conversion, which is discarded. The WKT path takes the base CRS
 * from child 1 and the projection from child 2. If the projection fails and no PROJECTION node
 * sits at index 2, it retries with the PROJECTION child wherever it is.
 */
#include "hc_projectedCRS.h"

#include "hc_crs.h"
#include "hc_crsSupport.h"
#include "hc_status.h"
#include "hc_utils.h"

#include <ogr_spatialref.h>

#include <new>

namespace Halcyra {

using namespace crsdetail;

namespace {
// Source tag passed to the logging macros.
const char kProjFile[] = "hc_projectedCRS";
} // namespace

// Both are defined here, where hc_crs.h makes HCCoordinateReferenceSystem complete, because the
// unique_ptr deleter of m_baseCRS needs the complete type.
HCProjectedCRS::HCProjectedCRS() = default;
HCProjectedCRS::~HCProjectedCRS() = default;

int32_t HCProjectedCRS::initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    try {
        const std::optional<std::string> nodeName = localName(node);
        if (!nodeName) {
            HC_CRS_NULL(logger, "nodeName", kProjFile);
            return HC_FAILURE;
        }
        if (*nodeName != "ProjectedCRS") {
            logger.logError("%s (%s)", "invalid argument", "!HCStringUtils::cmp( nodeName8, \"ProjectedCRS\" )");
            return HC_FAILURE;
        }
        int32_t status = HCAbstractCRS::initialize(node, logWriter);
        if (status != HC_OK) {
            return status;
        }
        const hcgml::GMLObjectNode* baseNode = getPropertyObject(node, u"baseCRS", logWriter);
        if (!baseNode) {
            return HC_FAILURE;
        }
        // The base CRS is a general HCCoordinateReferenceSystem, not necessarily geographic.
        m_baseCRS = std::make_unique<HCCoordinateReferenceSystem>();
        status = m_baseCRS->initialize(*baseNode, logWriter);
        HC_CRS_STATUS(logger, status, "m_baseCRS->initialize( baseCRSNode, logWriter )", kProjFile);
        if (status != HC_OK) {
            return status;
        }
        const hcgml::GMLObjectNode* csNode = getPropertyObject(node, u"usesCartesianCS", logWriter);
        if (!csNode) {
            return HC_FAILURE;
        }
        m_cartesianCS = std::make_unique<HCCartesianCS>();
        status = m_cartesianCS->initialize(*csNode, logWriter);
        HC_CRS_STATUS(logger, status, "m_cartesianCS->initialize( cartesianCSNode, logWriter )", kProjFile);
        if (status != HC_OK) {
            return status;
        }
        const hcgml::GMLObjectNode* convNode = getPropertyObject(node, u"definedByConversion", logWriter);
        if (!convNode) {
            return HC_FAILURE;
        }
        m_conversion = std::make_unique<HCCRSConversion>();
        status = m_conversion->initialize(*convNode, logWriter);
        HC_CRS_STATUS(logger, status, "m_conversion->initialize( conversionNode, logWriter )", kProjFile);
        // The conversion's status is the result of the call.
        return status;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCProjectedCRS::initialize(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    if (!node) {
        HC_CRS_NULL(logger, "srsNode", kProjFile);
        return HC_NULL_ARGUMENT;
    }
    // A null value or any value other than "PROJCS" (case-sensitive) returns 3.
    if (!node->GetValue() || HCStringUtils::cmp(node->GetValue(), "PROJCS") != 0) {
        logger.logError("%s (%s)", "HCProjectedCRS::initialize: invalid srsNode value",
                        "nodeVal && !HCStringUtils::cmp( nodeVal, \"PROJCS\" )");
        return 3;
    }
    // An EXTENSION child anywhere is refused, and the log names child 0.
    if (node->FindChild("EXTENSION") >= 0) {
        logger.logError("HCProjectedCRS::initialize - %s carries an EXTENSION the model cannot express",
                        childValue(*node, 0) ? childValue(*node, 0) : "");
        return HC_FAILURE;
    }
    // Called outside the try block, so an allocation failure in the base initialize is not caught
    // here.
    int32_t status = HCAbstractCRS::initialize(node, logWriter);
    if (status != HC_OK) {
        return status;
    }
    try {
        m_baseCRS = std::make_unique<HCCoordinateReferenceSystem>();
        // With no second child, nullptr is passed, and the error status comes from that
        // initialize.
        status = m_baseCRS->initialize(node->GetChildCount() > 1 ? node->GetChild(1) : nullptr, logWriter);
        HC_CRS_STATUS(logger, status, "m_baseCRS->initialize( geographicCSNode, logWriter )", kProjFile);
        if (status != HC_OK) {
            return status;
        }
        m_cartesianCS = std::make_unique<HCCartesianCS>();
        // The Cartesian CS reads the whole PROJCS node, not one child.
        status = m_cartesianCS->initialize(node, logWriter);
        HC_CRS_STATUS(logger, status, "m_cartesianCS->initialize( srsNode, logWriter )", kProjFile);
        if (status != HC_OK) {
            return status;
        }
        if (node->GetChildCount() < 3) {
            HC_CRS_NULL(logger, "projectionNode", kProjFile);
            return HC_FAILURE;
        }
        m_conversion = std::make_unique<HCCRSConversion>();
        // The whole node is passed too, along with child 2, so the conversion can reach the other
        // children of PROJCS.
        status = m_conversion->initialize(node->GetChild(2), node, logWriter);
        if (status == HC_OK) {
            return HC_OK;
        }
        // Example: in PROJCS["n",GEOGCS[...],UNIT[...],PROJECTION[...]], child 2 is UNIT, so the
        // first attempt fails. FindChild then gives 3, and the retry uses child 3. If index is 2,
        // the real PROJECTION failed and its status stands.
        m_conversion.reset();
        const int index = node->FindChild("PROJECTION");
        if (index == 2) {
            return status;
        }
        // The warning goes straight to the writer and is written even when no PROJECTION exists
        // (index negative). The retry then receives nullptr.
        if (logWriter) {
            logWriter->write(HC_LOG_WARNING, "HCProjectedCRS::initialize - PROJECTION node is misplaced in WKT");
        }
        m_conversion = std::make_unique<HCCRSConversion>();
        return m_conversion->initialize(index >= 0 ? node->GetChild(index) : nullptr, node, logWriter);
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

} // namespace Halcyra
