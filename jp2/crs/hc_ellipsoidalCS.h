// The ellipsoidal coordinate system of a geographic CRS.
#pragma once

#include "hc_cs.h"

namespace Halcyra {

class HCEllipsoidalCS : public HCCoordinateSystem {
public:
    using HCCoordinateSystem::initialize;
    // From a gml:EllipsoidalCS element. 0, 1 or 8.
    int32_t initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter) override;
    // From a WKT GEOGCS node: its UNIT (degrees when missing or unknown) and
    // its AXIS children or the EPSG latitude and longitude axes.
    int32_t initialize(const OGR_SRSNode* geogcs, HCIOLogWriterInf* logWriter);

protected:
    // An axis named Lat... or Lon... (any case) is latitude or longitude;
    // any other name, or a missing node, takes the EPSG axis of its position.
    std::unique_ptr<HCCoordinateSystemAxis> createAxis(const OGR_SRSNode* axisNode, const HCCRSIdentifier& unit,
                                                       int position) override;
};

} // namespace Halcyra
