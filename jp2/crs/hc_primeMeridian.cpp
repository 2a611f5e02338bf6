/*
 * Builds the prime meridian of a datum from a gml:PrimeMeridian element or a WKT PRIMEM node. Each
 * path sets a name, a longitude measure and, when it can, an identifier. The identifier comes from
 * the element or node itself; when none is given, idFromDictionary looks the name up in the EPSG
 * dictionary. The two paths treat a failing identifier differently: the GML path logs it and still
 * succeeds, while the WKT path returns its status.
 */
#include "hc_primeMeridian.h"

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
// Source tag passed to the logging macros.
const char kPmFile[] = "hc_primeMeridian";
} // namespace

HCPrimeMeridian::~HCPrimeMeridian() = default;

// A code below 1 means the name has no EPSG entry. In that case m_meridianID stays null and the
// result is still HC_OK.
int32_t HCPrimeMeridian::idFromDictionary(HCIOLogWriterInf* logWriter)
{
    const int32_t code = epsgPrimeMeridianCode(cstr(m_name));
    if (code < 1) {
        return HC_OK;
    }
    m_meridianID = std::make_unique<HCCRSIdentifier>();
    const int32_t status = m_meridianID->initialize("EPSG", code);
    // A temporary logger is built here because this helper has no logger of its own.
    HC_CRS_STATUS(HCIOLogger(logWriter), status, "m_meridianID->initialize( \"EPSG\", code )", kPmFile);
    return status;
}

int32_t HCPrimeMeridian::initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    try {
        const std::optional<std::string> nodeName = localName(node);
        if (!nodeName) {
            HC_CRS_NULL(logger, "nodeName", kPmFile);
            return HC_FAILURE;
        }
        if (*nodeName != "PrimeMeridian") {
            logger.logError("%s (%s)", "invalid argument", "!HCStringUtils::cmp( nodeName8, \"PrimeMeridian\" )");
            return HC_FAILURE;
        }
        m_name = narrow(getPropertyText(node, u"meridianName", logWriter));
        if (!m_name) {
            HC_CRS_NULL(logger, "meridianName", kPmFile);
            return HC_FAILURE;
        }
        const hcgml::GMLObjectNode* angleNode = getPropertyObject(node, u"greenwichLongitude", logWriter);
        if (!angleNode) {
            HC_CRS_NULL(logger, "angleNode", kPmFile);
            return HC_FAILURE;
        }
        // Read with no default unit, unlike the WKT path, which defaults to degrees.
        m_angle = std::make_unique<HCCRSMeasure>();
        const int32_t status = m_angle->initialize(*angleNode);
        HC_CRS_STATUS(logger, status, "m_angle->initialize( angleNode )", kPmFile);
        if (status != HC_OK) {
            return status;
        }
        // A null log writer keeps a missing meridianID from being logged. A failing initialize is
        // logged, but the identifier is kept and the call still succeeds.
        if (const hcgml::GMLObjectNode* idNode = getPropertyObject(node, u"meridianID", nullptr)) {
            m_meridianID = std::make_unique<HCCRSIdentifier>();
            const int32_t idStatus = m_meridianID->initialize(*idNode, logWriter);
            HC_CRS_STATUS(logger, idStatus, "m_meridianID->initialize( idNode )", kPmFile);
        }
        // The dictionary is consulted only when there was no meridianID element. Its status is
        // ignored, so this path returns HC_OK.
        if (!m_meridianID) {
            idFromDictionary(logWriter);
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCPrimeMeridian::initialize(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    // A null node, or a value other than PRIMEM (compared case-insensitively), returns 3.
    const char* value = node ? node->GetValue() : nullptr;
    if (!value || HCStringUtils::compare_no_case(value, "PRIMEM") != 0) {
        logger.logError("HCPrimeMeridian::initialize - invalid SRS_Node %s", value ? value : "");
        return 3;
    }
    if (node->GetChildCount() < 1) {
        HC_CRS_NULL(logger, "pmNameNode", kPmFile);
        return HC_FAILURE;
    }
    const char* name = node->GetChild(0)->GetValue();
    if (!name) {
        HC_CRS_NULL(logger, "pmName", kPmFile);
        return HC_FAILURE;
    }
    try {
        // The name is stored before the longitude check, so a PRIMEM with only a name fails but
        // keeps m_name.
        m_name = name;
        if (node->GetChildCount() < 2) {
            HC_CRS_NULL(logger, "longitudeNode", kPmFile);
            return HC_FAILURE;
        }
        m_angle = std::make_unique<HCCRSMeasure>();
        int32_t status = m_angle->initialize(node->GetChild(1), HC_OGC_URN_UOM_DEGREE);
        HC_CRS_STATUS(logger, status, "m_angle->initialize( longitudeNode, HC_OGC_URN_UOM_DEGREE )", kPmFile);
        if (status != HC_OK) {
            return status;
        }
        // A third child, such as an AUTHORITY node, supplies the identifier and its status is
        // returned. The dictionary is not used in that case.
        if (node->GetChildCount() > 2) {
            m_meridianID = std::make_unique<HCCRSIdentifier>();
            status = m_meridianID->initialize(node->GetChild(2), logWriter);
            HC_CRS_STATUS(logger, status, "m_meridianID->initialize( authNode )", kPmFile);
            return status;
        }
        return idFromDictionary(logWriter);
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

} // namespace Halcyra
