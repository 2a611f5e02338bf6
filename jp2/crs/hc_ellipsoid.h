// The ellipsoid of a geodetic datum.
#pragma once

#include "hc_crsIdentifier.h"

namespace Halcyra {

// Non-copyable holder of an ellipsoid's name, identifier and three measures. Each getter returns a
// pointer owned by this object, or null when initialize has not set that member.
class HCEllipsoid {
public:
    HCEllipsoid() = default;
    virtual ~HCEllipsoid();
    HCEllipsoid(const HCEllipsoid&) = delete;
    HCEllipsoid& operator=(const HCEllipsoid&) = delete;

    // From a gml:Ellipsoid element. 0, 1 or 8.
    int32_t initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter);
    // From a WKT SPHEROID node. 0, 1 or 8.
    int32_t initialize(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter);

    // Null when no name is set. Otherwise the pointer lives only as long as this object and as
    // long as m_name is not reassigned.
    const char* getName() const { return m_name ? m_name->c_str() : nullptr; }
    const HCCRSIdentifier* getEllipsoidID() const { return m_ellipsoidID.get(); }
    const HCCRSMeasure* getSemiMajorAxis() const { return m_semiMajorAxis.get(); }
    const HCCRSMeasure* getInverseFlattening() const { return m_inverseFlattening.get(); }
    const HCCRSMeasure* getSemiMinorAxis() const { return m_semiMinorAxis.get(); }

private:
    std::optional<std::string> m_name;
    std::unique_ptr<HCCRSIdentifier> m_ellipsoidID;
    std::unique_ptr<HCCRSMeasure> m_semiMajorAxis;
    std::unique_ptr<HCCRSMeasure> m_inverseFlattening;
    std::unique_ptr<HCCRSMeasure> m_semiMinorAxis;
};

} // namespace Halcyra
