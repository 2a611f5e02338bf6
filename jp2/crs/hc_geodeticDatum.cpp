/*
 * Builds a geodetic datum from a gml:GeodeticDatum element or from a WKT DATUM node plus the
 * PRIMEM node of the same GEOGCS. Both paths set the name, an optional identifier, the ellipsoid
 * and then the prime meridian, in that order. A failing step returns at once, so an ellipsoid
 * failure means no meridian is built. Members set before a failure are left in place.
 */
#include "hc_geodeticDatum.h"

#include "hc_crsSupport.h"
#include "hc_epsgDictionary.h"
#include "hc_status.h"
#include "hc_utils.h"

#include <ogr_spatialref.h>

#include <new>

namespace Halcyra {

using namespace crsdetail;

namespace {
// Source tag passed to the logging macros.
const char kDatumFile[] = "hc_geodeticDatum";
} // namespace

HCGeodeticDatum::~HCGeodeticDatum() = default;

int32_t HCGeodeticDatum::initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    try {
        const std::optional<std::string> nodeName = localName(node);
        if (!nodeName) {
            HC_CRS_NULL(logger, "nodeName", kDatumFile);
            return HC_FAILURE;
        }
        if (*nodeName != "GeodeticDatum") {
            logger.logError("%s (%s)", "invalid argument", "!HCStringUtils::cmp( nodeName8, \"GeodeticDatum\" )");
            return HC_FAILURE;
        }
        // datumName is required; its text is narrowed to a std::string, and a missing property
        // fails with HC_FAILURE.
        m_name = narrow(getPropertyText(node, u"datumName", logWriter));
        if (!m_name) {
            return HC_FAILURE;
        }
        // datumID is optional, and the status of its initialize is not checked; m_datumID is kept
        // either way.
        if (const hcgml::GMLObjectNode* idNode = getPropertyObject(node, u"datumID", logWriter)) {
            m_datumID = std::make_unique<HCCRSIdentifier>();
            m_datumID->initialize(*idNode, logWriter);
        }
        // usesEllipsoid and usesPrimeMeridian are both required. Each returns HC_FAILURE when
        // absent, without an extra log entry here.
        const hcgml::GMLObjectNode* ellipsoidNode = getPropertyObject(node, u"usesEllipsoid", logWriter);
        if (!ellipsoidNode) {
            return HC_FAILURE;
        }
        m_ellipsoid = std::make_unique<HCEllipsoid>();
        int32_t status = m_ellipsoid->initialize(*ellipsoidNode, logWriter);
        if (status != HC_OK) {
            return status;
        }
        const hcgml::GMLObjectNode* pmNode = getPropertyObject(node, u"usesPrimeMeridian", logWriter);
        if (!pmNode) {
            return HC_FAILURE;
        }
        m_primeMeridian = std::make_unique<HCPrimeMeridian>();
        return m_primeMeridian->initialize(*pmNode, logWriter);
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCGeodeticDatum::initialize(const OGR_SRSNode* datumNode, const OGR_SRSNode* pmNode,
                                    HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    if (!datumNode) {
        HC_CRS_NULL(logger, "datumNode", kDatumFile);
        // Either missing node returns status 3, before any member is touched.
        return 3;
    }
    if (!pmNode) {
        HC_CRS_NULL(logger, "pmNode", kDatumFile);
        return 3;
    }
    if (!datumNode->GetValue()) {
        HC_CRS_NULL(logger, "nodeName", kDatumFile);
        return HC_FAILURE;
    }
    // Case-sensitive, so a lowercase "datum" is rejected.
    if (HCStringUtils::cmp(datumNode->GetValue(), "DATUM") != 0) {
        logger.logError("%s (%s)", "HCGeodeticDatum: invalid node", "!HCStringUtils::cmp( nodeName, \"DATUM\" )");
        return HC_FAILURE;
    }
    if (datumNode->GetChildCount() < 1) {
        HC_CRS_NULL(logger, "datumNameNode", kDatumFile);
        return HC_FAILURE;
    }
    // Child 0 of DATUM is the datum name.
    const char* name = datumNode->GetChild(0)->GetValue();
    if (!name) {
        HC_CRS_NULL(logger, "datumName", kDatumFile);
        return HC_FAILURE;
    }
    try {
        m_name = name;
        // The identifier comes from the DATUM node or from epsgDatumCode applied to the name. Not
        // finding one is only logged at level 4 and does not fail.
        m_datumID = identifierFromWKT(*datumNode, name, epsgDatumCode);
        if (!m_datumID) {
            logger.logLevel4("unable to discern datum id for %s", name);
        }
        // Child 1 must exist; it is handed to the ellipsoid as the spheroid node.
        if (datumNode->GetChildCount() < 2) {
            HC_CRS_NULL(logger, "spheroidNode", kDatumFile);
            return HC_FAILURE;
        }
        m_ellipsoid = std::make_unique<HCEllipsoid>();
        int32_t status = m_ellipsoid->initialize(datumNode->GetChild(1), logWriter);
        HC_CRS_STATUS(logger, status, "m_ellipsoid->initialize( spheroidNode, logWriter )", kDatumFile);
        if (status != HC_OK) {
            return status;
        }
        m_primeMeridian = std::make_unique<HCPrimeMeridian>();
        // The meridian's status is the result of the whole call.
        status = m_primeMeridian->initialize(pmNode, logWriter);
        HC_CRS_STATUS(logger, status, "m_primeMeridian->initialize( pmNode, logWriter )", kDatumFile);
        return status;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

} // namespace Halcyra
