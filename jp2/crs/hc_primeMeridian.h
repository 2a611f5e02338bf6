// The prime meridian of a geodetic datum.
#pragma once

#include "hc_crsIdentifier.h"

namespace Halcyra {

class HCPrimeMeridian {
public:
    HCPrimeMeridian() = default;
    virtual ~HCPrimeMeridian();
    HCPrimeMeridian(const HCPrimeMeridian&) = delete;
    HCPrimeMeridian& operator=(const HCPrimeMeridian&) = delete;

    // From a gml:PrimeMeridian element. 0, 1 or 8.
    int32_t initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter);
    // From a WKT PRIMEM node (the longitude in degrees). 0, 1, 3 or 8.
    int32_t initialize(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter);

    const char* getName() const { return m_name ? m_name->c_str() : nullptr; }
    const HCCRSMeasure* getAngle() const { return m_angle.get(); }
    const HCCRSIdentifier* getMeridianID() const { return m_meridianID.get(); }

private:
    int32_t idFromDictionary(HCIOLogWriterInf* logWriter);
    std::optional<std::string> m_name;
    std::unique_ptr<HCCRSMeasure> m_angle;
    std::unique_ptr<HCCRSIdentifier> m_meridianID;
};

} // namespace Halcyra
