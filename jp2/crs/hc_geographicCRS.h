// A geographic CRS: an ellipsoidal coordinate system on a geodetic datum.
#pragma once

#include "hc_abstractCRS.h"
#include "hc_ellipsoidalCS.h"
#include "hc_geodeticDatum.h"

namespace Halcyra {

class HCGeographicCRS : public HCAbstractCRS {
public:
    using HCAbstractCRS::initialize;
    // From a gml:GeographicCRS element. 0, 1 or 8.
    int32_t initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter);
    // From a WKT GEOGCS node. 0, 1, 3 or 8; 1 for a GEOGCS with an
    // EXTENSION node, which the model cannot hold.
    int32_t initialize(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter);

    const HCEllipsoidalCS* getEllipsoidalCS() const { return m_ellipsoidalCS.get(); }
    const HCGeodeticDatum* getGeodeticDatum() const { return m_datum.get(); }

private:
    std::unique_ptr<HCEllipsoidalCS> m_ellipsoidalCS;
    std::unique_ptr<HCGeodeticDatum> m_datum;
};

} // namespace Halcyra
