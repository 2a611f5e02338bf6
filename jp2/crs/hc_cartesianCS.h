// The Cartesian coordinate system of a projected CRS.
#pragma once

#include "hc_cs.h"

namespace Halcyra {

class HCCartesianCS : public HCCoordinateSystem {
public:
    using HCCoordinateSystem::initialize;
    // From a gml:CartesianCS element. 0, 1 or 8.
    int32_t initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter) override;
    // From a WKT PROJCS node: its UNIT (metres when missing; an unknown unit
    // fails) and its AXIS children or the EPSG easting and northing axes.
    int32_t initialize(const OGR_SRSNode* projcs, HCIOLogWriterInf* logWriter);

protected:
    // By the first letter of the axis name: e/x easting, n/y northing, any
    // other keeps the name without a code; a missing node takes the EPSG
    // axis of its position.
    std::unique_ptr<HCCoordinateSystemAxis> createAxis(const OGR_SRSNode* axisNode, const HCCRSIdentifier& unit,
                                                       int position) override;
};

} // namespace Halcyra
