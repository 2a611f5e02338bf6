// What projected and geographic CRSs share: a name and an identifier.
#pragma once

#include "hc_crsIdentifier.h"

namespace Halcyra {

class HCAbstractCRS {
public:
    HCAbstractCRS() = default;
    virtual ~HCAbstractCRS();
    HCAbstractCRS(const HCAbstractCRS&) = delete;
    HCAbstractCRS& operator=(const HCAbstractCRS&) = delete;

    // The name from gml:srsName (required) and the identifier from the
    // first gml:srsID (optional). 0, 1 or 8.
    int32_t initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter);
    // The name from the node's first child, the identifier from its
    // AUTHORITY or the CRS dictionary (may stay null). 0, 3 or 8.
    int32_t initialize(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter);

    const char* getSRSName() const { return m_name ? m_name->c_str() : nullptr; }
    const HCCRSIdentifier* getSRSID() const { return m_srsID.get(); }

private:
    std::optional<std::string> m_name;
    std::unique_ptr<HCCRSIdentifier> m_srsID;
};

} // namespace Halcyra
