/*
 * Builds a geographic CRS from a gml:GeographicCRS element or a WKT GEOGCS node. Each path first
 * runs the base HCAbstractCRS initialize, then builds the ellipsoidal coordinate system, then the
 * geodetic datum. The WKT path refuses any GEOGCS with an EXTENSION child and takes the datum and
 * prime meridian from children 1 and 2. On the GML path a failing CS or datum initialize resets
 * what was built; a missing property does not.
 */
#include "hc_geographicCRS.h"

#include "hc_crsSupport.h"
#include "hc_status.h"

#include <ogr_spatialref.h>

#include <new>

namespace Halcyra {

using namespace crsdetail;

namespace {
// Source tag passed to the logging macros.
const char kGeoFile[] = "hc_geographicCRS";
} // namespace

int32_t HCGeographicCRS::initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    try {
        const std::optional<std::string> nodeName = localName(node);
        if (!nodeName) {
            HC_CRS_NULL(logger, "nodeName", kGeoFile);
            return HC_FAILURE;
        }
        if (*nodeName != "GeographicCRS") {
            logger.logError("%s (%s)", "invalid argument", "!HCStringUtils::cmp( nodeName8, \"GeographicCRS\" )");
            return HC_FAILURE;
        }
        int32_t status = HCAbstractCRS::initialize(node, logWriter);
        if (status != HC_OK) {
            return status;
        }
        const hcgml::GMLObjectNode* csNode = getPropertyObject(node, u"usesEllipsoidalCS", logWriter);
        if (!csNode) {
            return HC_FAILURE;
        }
        m_ellipsoidalCS = std::make_unique<HCEllipsoidalCS>();
        status = m_ellipsoidalCS->initialize(*csNode, logWriter);
        if (status != HC_OK) {
            // Reset so getEllipsoidalCS returns null after a CS failure; a datum failure below
            // resets both members.
            m_ellipsoidalCS.reset();
            return status;
        }
        const hcgml::GMLObjectNode* datumNode = getPropertyObject(node, u"usesGeodeticDatum", logWriter);
        if (!datumNode) {
            return HC_FAILURE;
        }
        m_datum = std::make_unique<HCGeodeticDatum>();
        status = m_datum->initialize(*datumNode, logWriter);
        if (status != HC_OK) {
            m_datum.reset();
            m_ellipsoidalCS.reset();
            return status;
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCGeographicCRS::initialize(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    if (!node) {
        HC_CRS_NULL(logger, "srsNode", kGeoFile);
        return HC_NULL_ARGUMENT;
    }
    // FindChild returns a child index or a negative value, so an EXTENSION anywhere among the
    // children refuses the CRS. The log names child 0, or uses an empty string.
    if (node->FindChild("EXTENSION") >= 0) {
        logger.logError("HCGeographicCRS::initialize - %s carries an EXTENSION the model cannot express",
                        node->GetChildCount() > 0 && node->GetChild(0)->GetValue() ? node->GetChild(0)->GetValue()
                                                                                    : "");
        return HC_FAILURE;
    }
    // Called outside the try block, so an allocation failure inside the base initialize is not
    // turned into HC_OUT_OF_MEMORY here.
    int32_t status = HCAbstractCRS::initialize(node, logWriter);
    if (status != HC_OK) {
        return status;
    }
    try {
        m_ellipsoidalCS = std::make_unique<HCEllipsoidalCS>();
        // The CS reads the whole GEOGCS node, using its UNIT at index 3 and its AXIS children.
        status = m_ellipsoidalCS->initialize(node, logWriter);
        HC_CRS_STATUS(logger, status, "m_ellipsoidalCS->initialize( srsNode, logWriter )", kGeoFile);
        if (status != HC_OK) {
            return status;
        }
        // These counts are checked only after the CS is built, so m_ellipsoidalCS stays set when
        // they fail. For example, GEOGCS["x",DATUM[...]] has two children and returns 3 for the
        // missing PRIMEM.
        if (node->GetChildCount() < 2) {
            HC_CRS_NULL(logger, "datumNode", kGeoFile);
            return 3;
        }
        if (node->GetChildCount() < 3) {
            HC_CRS_NULL(logger, "pmNode", kGeoFile);
            return 3;
        }
        m_datum = std::make_unique<HCGeodeticDatum>();
        // Positions only: the datum initialize checks that child 1 is DATUM, and the meridian
        // initialize checks that child 2 is PRIMEM.
        return m_datum->initialize(node->GetChild(1), node->GetChild(2), logWriter);
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

} // namespace Halcyra
