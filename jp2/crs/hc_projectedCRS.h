// A projected CRS: a base CRS, a map projection and a Cartesian
// coordinate system.
#pragma once

#include "hc_abstractCRS.h"
#include "hc_cartesianCS.h"
#include "hc_crsConversion.h"

namespace Halcyra {

class HCCoordinateReferenceSystem;

class HCProjectedCRS : public HCAbstractCRS {
public:
    HCProjectedCRS();
    ~HCProjectedCRS() override;
    using HCAbstractCRS::initialize;
    // From a gml:ProjectedCRS element. 0, 1 or 8.
    int32_t initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter);
    // From a WKT PROJCS node. 0, 1, 3, 7 or 8; 1 for a PROJCS with an
    // EXTENSION node, which the model cannot hold.
    int32_t initialize(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter);

    const HCCRSConversion* getConversion() const { return m_conversion.get(); }
    const HCCoordinateReferenceSystem* getBaseCRS() const { return m_baseCRS.get(); }
    const HCCartesianCS* getCartesianCS() const { return m_cartesianCS.get(); }

private:
    std::unique_ptr<HCCRSConversion> m_conversion;
    std::unique_ptr<HCCoordinateReferenceSystem> m_baseCRS;
    std::unique_ptr<HCCartesianCS> m_cartesianCS;
};

} // namespace Halcyra
