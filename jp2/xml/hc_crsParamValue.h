// One parameter value of a map projection, read from GML (a gml:usesValue
// property holding gml:value and gml:valueOfParameter) or from a WKT
// PARAMETER node of OGR, and the lookups of a conversion's parameter values
// by EPSG parameter code.
#pragma once

#include "hc_log.h"
#include "hc_ogcURN.h"
#include "hcgml_node.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

class OGR_SRSNode;

namespace Halcyra {

class HCCRSConversionParamValue {
public:
    HCCRSConversionParamValue() = default;
    HCCRSConversionParamValue(const HCCRSConversionParamValue&) = delete;
    HCCRSConversionParamValue& operator=(const HCCRSConversionParamValue&) = delete;

    // Reads the gml:value (text and uom attribute) and gml:valueOfParameter
    // (xlink:href and xlink:title) objects of the property. Returns 0 when
    // the parameter is known afterwards: its reference is an OGC URN with a
    // code; 1 otherwise (also when either object is missing); 8 out of memory.
    int32_t initFromGML(const hcgml::GMLPropertyNode& parameterValue, HCIOLogWriterInf* logWriter);
    // Reads a PARAMETER node (name and value as its two children) of a
    // projection whose EPSG method code is methodCode. Returns 0 when the
    // name has an EPSG parameter code, 1 when not or when the node does not
    // have exactly two children (logged at level 3), 8 out of memory.
    int32_t initFromOGR(int32_t methodCode, const OGR_SRSNode& paramNode, HCIOLogWriterInf* logWriter);

    // Labels the value with a unit (an OGC URN text; null drops the unit).
    void setUnit(const char* unitURN);

    // Each null when absent.
    const char* getValue() const { return m_value ? m_value->c_str() : nullptr; }
    const HCOGCURN* getParameter() const { return m_parameter.get(); }
    const HCOGCURN* getUnit() const { return m_unit.get(); }
    const char* getName() const { return m_name ? m_name->c_str() : nullptr; }

    // True when the parameter is an OGC URN with a non-empty code.
    bool isKnown() const;

private:
    std::optional<std::string> m_value;
    std::unique_ptr<HCOGCURN> m_parameter;
    std::unique_ptr<HCOGCURN> m_unit;
    std::optional<std::string> m_name;
};

// A conversion's parameter values keyed by the decimal text of their EPSG
// parameter code ("8806"), in byte order.
using HCCRSParamMap = std::map<std::string, std::unique_ptr<HCCRSConversionParamValue>>;

// Stores value under its parameter code. False (nothing stored) when the
// value's parameter is not known.
bool storeParamValue(HCCRSParamMap& parameters, std::unique_ptr<HCCRSConversionParamValue> value);
// The value text stored under the code, or null.
const char* getParamValueText(const HCCRSParamMap& parameters, const char* codeText);
const char* getParamValueText(const HCCRSParamMap& parameters, int32_t code);
// The value stored under the code as a number, read as strtod reads it in
// the C locale (leading blanks skipped, trailing text ignored). 0.0 when
// the parameter is absent; present (when given) tells the two apart and is
// false too when the text holds no number.
double getParamValue(const HCCRSParamMap& parameters, int32_t code, bool* present = nullptr);

} // namespace Halcyra
