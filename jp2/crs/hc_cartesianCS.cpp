/*
 * Builds a Cartesian coordinate system either from a gml:CartesianCS element, after checking its
 * local name, or from a WKT PROJCS node. For the WKT path it takes the linear unit and passes the
 * node to HCCoordinateSystem::initFromWKT, which calls createAxis back for each axis. The two EPSG
 * axes in kEastNorth serve as the defaults passed to initFromWKT and also as the fallback for an
 * axis node without a name.
 */
#include "hc_cartesianCS.h"

#include "hc_crsSupport.h"
#include "hc_epsgDictionary.h"
#include "hc_status.h"
#include "hc_utils.h"

#include <ogr_spatialref.h>

#include <cctype>
#include <new>

namespace Halcyra {

using namespace crsdetail;

namespace {
const char kCcsFile[] = "hc_cartesianCS";
const HCCoordinateSystem::AxisDefault kEastNorth[2] = {
    {"Easting", "E", "9906", "EPSG", "east"},
    {"Northing", "N", "9907", "EPSG", "north"},
};
} // namespace

int32_t HCCartesianCS::initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    const std::optional<std::string> nodeName = localName(node);
    if (!nodeName) {
        HC_CRS_NULL(logger, "nodeName", kCcsFile);
        return HC_FAILURE;
    }
    if (*nodeName != "CartesianCS") {
        logger.logError("%s (%s)", "invalid argument", "!HCStringUtils::cmp( nodeName8, \"CartesianCS\" )");
        return HC_FAILURE;
    }
    return HCCoordinateSystem::initialize(node, logWriter);
}

int32_t HCCartesianCS::initialize(const OGR_SRSNode* projcs, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    if (!projcs) {
        HC_CRS_NULL(logger, "srsNode", kCcsFile);
        return HC_NULL_ARGUMENT;
    }
    try {
        HCCRSIdentifier unit;
        const int index = projcs->FindChild("UNIT");
        if (index >= 0) {
            // The UNIT node is read as a length unit. Any status other than HC_OK, as for a unit
            // the dictionary does not know, ends the call with that status.
            const int32_t status = unit.initFromUNITSNode(projcs->GetChild(index), logWriter, HC_EPSG_UNIT_LENGTH);
            HC_CRS_STATUS(logger, status, "uom->initFromUNITSNode( linearUnitNode, logWriter )", kCcsFile);
            if (status != HC_OK) {
                return status;
            }
        } else {
            // Without a UNIT child the axes are in metres.
            unit.initialize("EPSG", epsgUnitCode("metre"));
        }
        return initFromWKT(*projcs, "Cartesian", unit, kEastNorth);
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

std::unique_ptr<HCCoordinateSystemAxis> HCCartesianCS::createAxis(const OGR_SRSNode* axisNode,
                                                                  const HCCRSIdentifier& unit, int position)
{
    const char* wktName = axisNode ? childValue(*axisNode, 0) : nullptr;
    const char* direction = axisNode ? childValue(*axisNode, 1) : nullptr;
    auto axis = std::make_unique<HCCoordinateSystemAxis>();
    int32_t status = HC_OK;
    if (!wktName) {
        // position indexes the two-entry kEastNorth, so it must be 0 or 1. A direction found on
        // the node still replaces the default one.
        const auto& d = kEastNorth[position];
        status = axis->initialize(d[0], d[1], d[2], d[3], direction ? direction : d[4], &unit);
    } else {
        // Casting to unsigned char first keeps tolower defined for bytes above 127. An axis named
        // "X" becomes Easting with code 9906; one named "Lat" keeps its own name and gets no code.
        const int first = std::tolower(static_cast<unsigned char>(wktName[0]));
        const char* name = wktName;
        const char* code = nullptr;
        if (first == 'e' || first == 'x') {
            name = "Easting";
            code = "9906";
        } else if (first == 'n' || first == 'y') {
            name = "Northing";
            code = "9907";
        }
        // The WKT name goes in as the second argument, the abbreviation, where the default path
        // passes "E" or "N".
        status = axis->initialize(name, wktName, code, "EPSG", direction, &unit);
    }
    // Any initialize failure returns null and not a half-built axis.
    return status == HC_OK ? std::move(axis) : nullptr;
}

} // namespace Halcyra
