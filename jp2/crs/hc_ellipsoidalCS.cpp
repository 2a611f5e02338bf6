/*
 * Builds the ellipsoidal coordinate system of a geographic CRS from a gml:EllipsoidalCS element or
 * a WKT GEOGCS node. The GML path only checks the element name and then hands the node to the base
 * HCCoordinateSystem. The WKT path picks the angular unit and calls the base initFromWKT with the
 * EPSG latitude/longitude defaults in kLatLon. createAxis overrides a base-class virtual and turns
 * one WKT AXIS node, or none, into an axis, filling gaps from kLatLon.
 */
#include "hc_ellipsoidalCS.h"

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
const char kEcsFile[] = "hc_ellipsoidalCS";
// Row 0 is latitude and row 1 is longitude. createAxis passes fields 0 to 4 to the axis in order,
// and a matched WKT name or direction replaces field 1 or field 4.
const HCCoordinateSystem::AxisDefault kLatLon[2] = {
    {"Geodetic latitude", "Lat", "9901", "EPSG", "north"},
    {"Geodetic longitude", "Lon", "9902", "EPSG", "east"},
};

// Each text character is lowered by OR-ing 0x20, so the prefix must be lowercase. For example,
// "LATITUDE" matches "lat" because 'L'|0x20 is 'l'. Text shorter than the prefix fails at its
// terminator.
bool startsWithNoCase(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix) {
        if (!*text || (*text | 0x20) != *prefix) {
            return false;
        }
    }
    return true;
}
} // namespace

int32_t HCEllipsoidalCS::initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    const std::optional<std::string> nodeName = localName(node);
    if (!nodeName) {
        HC_CRS_NULL(logger, "nodeName", kEcsFile);
        return HC_FAILURE;
    }
    // Exact, case-sensitive match on the local name.
    if (*nodeName != "EllipsoidalCS") {
        logger.logError("%s (%s)", "invalid argument", "!HCStringUtils::cmp( nodeName8, \"EllipsoidalCS\" )");
        return HC_FAILURE;
    }
    return HCCoordinateSystem::initialize(node, logWriter);
}

int32_t HCEllipsoidalCS::initialize(const OGR_SRSNode* geogcs, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    if (!geogcs) {
        HC_CRS_NULL(logger, "srsNode", kEcsFile);
        return HC_NULL_ARGUMENT;
    }
    try {
        // The fourth child, when it is a UNIT; degrees without one. A unit
        // that cannot be known refuses the CRS.
        HCCRSIdentifier unit;
        // In a GEOGCS the UNIT is looked for only at index 3. With fewer than four children, or a
        // fourth child that is not UNIT (compared case-insensitively), the unit falls back to the
        // EPSG degree.
        const OGR_SRSNode* unitNode = geogcs->GetChildCount() < 4 ? nullptr : geogcs->GetChild(3);
        if (unitNode && HCStringUtils::compare_no_case(unitNode->GetValue(), "UNIT") == 0) {
            const int32_t status = unit.initFromUNITSNode(unitNode, logWriter, HC_EPSG_UNIT_ANGLE);
            HC_CRS_STATUS(logger, status, "unit.initFromUNITSNode( angularUnitNode, logWriter )", kEcsFile);
            if (status != HC_OK) {
                return status;
            }
        } else {
            unit.initialize("EPSG", epsgUnitCode("degree"));
        }
        return initFromWKT(*geogcs, "ellipsoidal", unit, kLatLon);
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

std::unique_ptr<HCCoordinateSystemAxis> HCEllipsoidalCS::createAxis(const OGR_SRSNode* axisNode,
                                                                    const HCCRSIdentifier& unit, int position)
{
    // Child 0 of an AXIS node is its name and child 1 its direction. A null axisNode leaves both
    // null.
    const char* wktName = axisNode ? childValue(*axisNode, 0) : nullptr;
    const char* direction = axisNode ? childValue(*axisNode, 1) : nullptr;
    // When the name matches neither prefix, position indexes kLatLon directly, so it must be 0 or
    // 1. For example, AXIS["Easting",EAST] at position 0 drops its name and direction and becomes
    // "Lat" with "north".
    int which = position;
    // A matched name wins over position: AXIS["Lat",NORTH] at position 1 still takes row 0,
    // keeping its own name and direction.
    if (wktName && startsWithNoCase(wktName, "lat")) {
        which = 0;
    } else if (wktName && startsWithNoCase(wktName, "lon")) {
        which = 1;
    } else {
        wktName = nullptr;
        direction = nullptr;
    }
    const auto& d = kLatLon[which];
    auto axis = std::make_unique<HCCoordinateSystemAxis>();
    if (axis->initialize(d[0], wktName ? wktName : d[1], d[2], d[3], direction ? direction : d[4], &unit) !=
        HC_OK) {
        // Axis initialization failure yields null without logging here.
        return nullptr;
    }
    return axis;
}

} // namespace Halcyra
