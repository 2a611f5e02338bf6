// A coordinate reference system of the model: projected or geographic.
#pragma once

#include "hc_geographicCRS.h"
#include "hc_projectedCRS.h"

namespace Halcyra {

class HCCoordinateReferenceSystem {
public:
    HCCoordinateReferenceSystem() = default;
    virtual ~HCCoordinateReferenceSystem();
    HCCoordinateReferenceSystem(const HCCoordinateReferenceSystem&) = delete;
    HCCoordinateReferenceSystem& operator=(const HCCoordinateReferenceSystem&) = delete;

    // From a gml:ProjectedCRS or gml:GeographicCRS element; any other CRS
    // element gives 1.
    int32_t initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter);
    // From a WKT PROJCS or GEOGCS node; 7 for a null node or value, 1 for
    // any other node.
    int32_t initialize(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter);

    const HCProjectedCRS* getProjectedCRS() const { return m_projected.get(); }
    const HCGeographicCRS* getGeographicCRS() const { return m_geographic.get(); }

private:
    std::unique_ptr<HCProjectedCRS> m_projected;
    std::unique_ptr<HCGeographicCRS> m_geographic;
};

} // namespace Halcyra
