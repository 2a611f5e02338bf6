/*
 * Picks the projected or geographic CRS class for a GML element or WKT node, forwards the node to
 * it and stores the object in the matching member. Callers then read whichever getter is non-null.
 */
#include "hc_crs.h"

#include "hc_crsSupport.h"
#include "hc_status.h"
#include "hc_utils.h"

#include <ogr_spatialref.h>

#include <new>

namespace Halcyra {

using namespace crsdetail;

namespace {
const char kCrsFile[] = "hc_crs";
} // namespace

HCCoordinateReferenceSystem::~HCCoordinateReferenceSystem() = default;

int32_t HCCoordinateReferenceSystem::initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    try {
        const std::optional<std::string> nodeName = localName(node);
        if (!nodeName) {
            HC_CRS_NULL(logger, "nodeName", kCrsFile);
            return HC_FAILURE;
        }
        if (*nodeName == "ProjectedCRS") {
            m_projected = std::make_unique<HCProjectedCRS>();
            // The sub-CRS's status is returned as it is. The member stays set even when that
            // initialize fails.
            return m_projected->initialize(node, logWriter);
        }
        if (*nodeName == "GeographicCRS") {
            m_geographic = std::make_unique<HCGeographicCRS>();
            return m_geographic->initialize(node, logWriter);
        }
        // Any other CRS element is logged and refused with HC_FAILURE.
        logger.logError("unsupported crs node: %s", nodeName->c_str());
        return HC_FAILURE;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCCoordinateReferenceSystem::initialize(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    if (!node) {
        HC_CRS_NULL(logger, "srsNode", kCrsFile);
        return HC_NULL_ARGUMENT;
    }
    // A node without a value cannot be matched, so it counts as a null argument, like a null node.
    if (!node->GetValue()) {
        HC_CRS_NULL(logger, "nodeVal", kCrsFile);
        return HC_NULL_ARGUMENT;
    }
    try {
        if (HCStringUtils::cmp(node->GetValue(), "PROJCS") == 0) {
            m_projected = std::make_unique<HCProjectedCRS>();
            return m_projected->initialize(node, logWriter);
        }
        if (HCStringUtils::cmp(node->GetValue(), "GEOGCS") == 0) {
            m_geographic = std::make_unique<HCGeographicCRS>();
            return m_geographic->initialize(node, logWriter);
        }
        // Any other WKT root fails without a log line.
        return HC_FAILURE;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

} // namespace Halcyra
