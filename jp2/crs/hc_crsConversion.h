// The map projection of a projected CRS: an operation method, a name and
// parameter values keyed by EPSG parameter code.
#pragma once

#include "hc_crsIdentifier.h"
#include "hc_crsParamValue.h"

namespace Halcyra {

class HCCRSConversion {
public:
    HCCRSConversion() = default;
    virtual ~HCCRSConversion();
    HCCRSConversion(const HCCRSConversion&) = delete;
    HCCRSConversion& operator=(const HCCRSConversion&) = delete;

    // From a gml:Conversion element. 0, 1 or 8.
    int32_t initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter);
    // From a WKT PROJECTION node and the PROJCS node holding the PARAMETER
    // nodes. 0, 1, 3 or 8. A Polar_Stereographic whose latitude of origin
    // is not a pole is read as variant B (EPSG 9829).
    int32_t initialize(const OGR_SRSNode* projectionNode, const OGR_SRSNode* projcsNode,
                       HCIOLogWriterInf* logWriter);

    const HCCRSIdentifier* getMethodID() const { return m_methodID.get(); }
    const char* getName() const { return m_name ? m_name->c_str() : nullptr; }
    const HCCRSParamMap& getParameters() const { return m_parameters; }

private:
    std::unique_ptr<HCCRSIdentifier> m_methodID;
    std::optional<std::string> m_name;
    HCCRSParamMap m_parameters;
};

} // namespace Halcyra
