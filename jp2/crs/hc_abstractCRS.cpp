/*
 * Fills an HCAbstractCRS's name and optional identifier from either a GML CRS element or a WKT
 * node. Both paths clear the previous values first, so a call that fails early leaves the object
 * with no name.
 */
#include "hc_abstractCRS.h"

#include "hc_crsSupport.h"
#include "hc_epsgDictionary.h"
#include "hc_status.h"

#include <ogr_spatialref.h>

#include <new>

namespace Halcyra {

using namespace crsdetail;

namespace {
const char kAbsFile[] = "hc_abstractCRS";
} // namespace

HCAbstractCRS::~HCAbstractCRS() = default;

int32_t HCAbstractCRS::initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    m_name.reset();
    m_srsID.reset();
    try {
        m_name = narrow(getPropertyText(node, u"srsName", logWriter));
        // srsName is the only required property; without it the call fails before any srsID is
        // looked at.
        if (!m_name) {
            HC_CRS_NULL(logger, "name", kAbsFile);
            return HC_FAILURE;
        }
        if (const hcgml::GMLObjectNode* idNode = getPropertyObject(node, u"srsID", nullptr)) {
            m_srsID = std::make_unique<HCCRSIdentifier>();
            // Only the first srsID is read, and its status becomes the call's result, so a bad
            // identifier fails the CRS even though the name is already stored.
            return m_srsID->initialize(*idNode, logWriter);
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCAbstractCRS::initialize(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    m_name.reset();
    m_srsID.reset();
    if (!node || node->GetChildCount() < 1) {
        HC_CRS_NULL(logger, "nameNode", kAbsFile);
        return 3;
    }
    // Child 0 of the node holds the CRS name; a null value fails with 3, as does a node with no
    // children.
    const char* name = node->GetChild(0)->GetValue();
    if (!name) {
        HC_CRS_NULL(logger, "name", kAbsFile);
        return 3;
    }
    try {
        m_name = name;
        // The identifier comes from the node's AUTHORITY or, failing that, from looking the name
        // up through epsgCRSCode.
        m_srsID = identifierFromWKT(*node, name, epsgCRSCode);
        if (!m_srsID) {
            // A CRS with no identifier still initializes with HC_OK.
            logger.logLevel4("unable to discern srsID from OGR %s", name);
        } else if (m_srsID->isEPSG() && !isEPSGCodeOf(*node, m_srsID->getCodeNumber())) {
            // A code by AUTHORITY or by name names this CRS only where
            // EPSG's CRS of that code is the same, units included.
            logger.logLevel4("EPSG %ld is not the CRS %s", m_srsID->getCodeNumber(), name);
            // Only the mismatched code is dropped; the name stays and the call still returns
            // HC_OK.
            m_srsID.reset();
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

} // namespace Halcyra
