// The leaves of the CRS model: an identifier (authority and code) and a
// measure (a number kept as the text it was read as, with its unit).
#pragma once

#include "hc_log.h"
#include "hcgml_node.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class OGR_SRSNode;

namespace Halcyra {

class HCCRSIdentifier {
public:
    HCCRSIdentifier() = default;
    HCCRSIdentifier(const HCCRSIdentifier&) = delete;
    HCCRSIdentifier& operator=(const HCCRSIdentifier&) = delete;

    // Copies both texts (null stays null). 0, or 8 out of memory.
    int32_t initialize(const char* authority, const char* code);
    int32_t initialize(const char* authority, int32_t code);
    // From an OGC URN with an authority and a code; 1 otherwise.
    int32_t initialize(const char* urn);
    int32_t initialize(const HCCRSIdentifier& other);
    // From a GML name element: the code as its text, the authority from its
    // codeSpace URN. 0, 1 or 8.
    int32_t initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter);
    // From a WKT node's AUTHORITY child, or an AUTHORITY node itself. 0 or 1.
    int32_t initialize(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter);
    // From a WKT UNIT node: its EPSG AUTHORITY, whichever way round the pair
    // stands ("EPSG","9002" or "9002","EPSG"), else the EPSG unit of that
    // kind its name and factor give (epsgUnitCodeOf). 0, 1 (logged with the
    // unit's name) or 8.
    int32_t initFromUNITSNode(const OGR_SRSNode* node, HCIOLogWriterInf* logWriter, int32_t kind);

    const char* getCode() const { return m_code ? m_code->c_str() : nullptr; }
    const char* getAuthority() const { return m_authority ? m_authority->c_str() : nullptr; }
    // The code as atol reads it (0 without one).
    long getCodeNumber() const;
    // True for an EPSG identifier (any case) with a positive code.
    bool isEPSG() const;

private:
    void clear();
    std::optional<std::string> m_code;
    std::optional<std::string> m_authority;
};

class HCCRSMeasure {
public:
    HCCRSMeasure() = default;
    HCCRSMeasure(const HCCRSMeasure&) = delete;
    HCCRSMeasure& operator=(const HCCRSMeasure&) = delete;

    // The property's single literal and its uom attribute. 0, 1 or 8.
    int32_t initialize(const hcgml::GMLPropertyNode& property);
    // The object's text and its uom attribute.
    int32_t initialize(const hcgml::GMLObjectNode& object);
    // The node's value, with the unit from the URN text.
    int32_t initialize(const OGR_SRSNode* node, const char* unitURN);
    // The value and the unit URN given.
    int32_t initialize(const char* value, const char* unitURN);

    // The value read in the C locale whatever the process's locale.
    double getValue() const;
    const char* getValueText() const { return m_value ? m_value->c_str() : nullptr; }
    const HCCRSIdentifier* getUnit() const { return m_unit.get(); }

private:
    int32_t setUnit(const std::optional<std::string>& urn);
    std::optional<std::string> m_value;
    std::unique_ptr<HCCRSIdentifier> m_unit;
};

} // namespace Halcyra
