// The geodetic datum of a geographic CRS: an ellipsoid and a prime meridian.
#pragma once

#include "hc_ellipsoid.h"
#include "hc_primeMeridian.h"

namespace Halcyra {

class HCGeodeticDatum {
public:
    HCGeodeticDatum() = default;
    virtual ~HCGeodeticDatum();
    HCGeodeticDatum(const HCGeodeticDatum&) = delete;
    HCGeodeticDatum& operator=(const HCGeodeticDatum&) = delete;

    // From a gml:GeodeticDatum element. 0, 1 or 8.
    int32_t initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter);
    // From a WKT DATUM node and the PRIMEM node of the same GEOGCS.
    int32_t initialize(const OGR_SRSNode* datumNode, const OGR_SRSNode* pmNode, HCIOLogWriterInf* logWriter);

    const char* getName() const { return m_name ? m_name->c_str() : nullptr; }
    const HCCRSIdentifier* getDatumID() const { return m_datumID.get(); }
    const HCPrimeMeridian* getPrimeMeridian() const { return m_primeMeridian.get(); }
    const HCEllipsoid* getEllipsoid() const { return m_ellipsoid.get(); }

private:
    std::optional<std::string> m_name;
    std::unique_ptr<HCCRSIdentifier> m_datumID;
    std::unique_ptr<HCPrimeMeridian> m_primeMeridian;
    std::unique_ptr<HCEllipsoid> m_ellipsoid;
};

} // namespace Halcyra
