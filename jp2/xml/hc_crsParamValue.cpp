/*
 * Fills one map-projection parameter value from either a GML usesValue property or a two-child OGR
 * PARAMETER node, and keeps a conversion's values in a map keyed by the text of their EPSG
 * parameter code. Both readers store whatever they find before judging success, so a value can
 * hold its text and name and still not be known. storeParamValue refuses such values, so the map
 * never gains a key without a code. The lookups all go through getParamValueText, and
 * getParamValue turns the found text into a number.
 */
#include "hc_crsParamValue.h"

#include "hc_epsgDictionary.h"
#include "hc_status.h"
#include "hc_utils.h"
#include "hc_xmlPlatform.h"

#include <ogr_spatialref.h>

#include <cstring>
#include <new>

namespace Halcyra {

namespace {

// A UTF-16 text of the tree as UTF-8 (through the platform's transcoder).
std::optional<std::string> narrow(const hcgml::XMLText* text)
{
    // An absent attribute gives nullopt, so callers leave the matching member untouched.
    if (!text) {
        return std::nullopt;
    }
    // The unique_ptr<char[]> takes the converted buffer; a null result is treated like an absent
    // text.
    std::unique_ptr<char[]> converted(transcodeToUTF8(text->c_str()));
    if (!converted) {
        return std::nullopt;
    }
    return std::string(converted.get());
}

} // namespace

bool HCCRSConversionParamValue::isKnown() const
{
    // The code must be non-null and non-empty: "urn:ogc:def:parameter:EPSG::" parses but has an
    // empty code, so it stays unknown.
    return m_parameter && m_parameter->getCode() && *m_parameter->getCode();
}

int32_t HCCRSConversionParamValue::initFromGML(const hcgml::GMLPropertyNode& parameterValue,
                                               HCIOLogWriterInf* /*logWriter*/)
{
    try {
        const hcgml::GMLObjectNode* value = findValueObject(parameterValue, u"value");
        const hcgml::GMLObjectNode* reference = findValueObject(parameterValue, u"valueOfParameter");
        // Nothing is read here, so the result only reflects what an earlier call left: a value
        // that is already known still returns HC_OK.
        if (!value || !reference) {
            return isKnown() ? HC_OK : HC_FAILURE;
        }
        // A missing uom keeps any unit set before rather than clearing it.
        if (std::optional<std::string> uom = narrow(value->getAttribute(u"uom"))) {
            m_unit = std::make_unique<HCOGCURN>(uom->c_str());
        }
        const hcgml::XMLText text = value->getText();
        m_value = narrow(&text);
        // Only an href in the XLink namespace counts; a bare href attribute leaves the parameter
        // unset.
        if (std::optional<std::string> href = narrow(reference->getAttribute(u"href", hcgml::kXLinkNamespace))) {
            m_parameter = std::make_unique<HCOGCURN>(href->c_str());
        }
        if (std::optional<std::string> title =
                narrow(reference->getAttribute(u"title", hcgml::kXLinkNamespace))) {
            m_name = std::move(title);
        }
    } catch (const std::bad_alloc&) {
        // Members assigned before the failing allocation keep their new contents.
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
    return isKnown() ? HC_OK : HC_FAILURE;
}

int32_t HCCRSConversionParamValue::initFromOGR(int32_t methodCode, const OGR_SRSNode& paramNode,
                                               HCIOLogWriterInf* logWriter)
{
    // Returning before the try leaves value and name null as well.
    if (paramNode.GetChildCount() != 2) {
        HCIOLogger(logWriter).logError("%s (%s)", "HCCRSConversionParamValue: malformed PARAM",
                                       "(paramNode->GetChildCount()==2)");
        return HC_FAILURE;
    }
    try {
        const char* name = paramNode.GetChild(0)->GetValue();
        // Value and name are set before the code lookup, so both survive a name with no EPSG code.
        m_value = paramNode.GetChild(1)->GetValue();
        m_name = name;
        // The code depends on the method as well as the name: under 9822 latitude_of_center gives
        // 8821, under 9807 it gives 8801; 0 means no match.
        const int32_t code = epsgParameterCode(methodCode, name);
        if (code != 0) {
            const std::string codeText = std::to_string(code);
            m_parameter = std::make_unique<HCOGCURN>("parameter", "EPSG", nullptr, codeText.c_str());
        }
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
    return isKnown() ? HC_OK : HC_FAILURE;
}

void HCCRSConversionParamValue::setUnit(const char* unitURN)
{
    m_unit = unitURN ? std::make_unique<HCOGCURN>(unitURN) : nullptr;
}

bool storeParamValue(HCCRSParamMap& parameters, std::unique_ptr<HCCRSConversionParamValue> value)
{
    if (!value || !value->isKnown()) {
        return false;
    }
    std::string key = value->getParameter()->getCode();
    // A second value with the same code replaces the first, which is destroyed.
    parameters[std::move(key)] = std::move(value);
    return true;
}

const char* getParamValueText(const HCCRSParamMap& parameters, const char* codeText)
{
    if (!codeText) {
        return nullptr;
    }
    const auto it = parameters.find(codeText);
    // A key whose stored pointer is null also reads as absent.
    return it == parameters.end() || !it->second ? nullptr : it->second->getValue();
}

const char* getParamValueText(const HCCRSParamMap& parameters, int32_t code)
{
    return getParamValueText(parameters, std::to_string(code).c_str());
}

double getParamValue(const HCCRSParamMap& parameters, int32_t code, bool* present)
{
    const char* text = getParamValueText(parameters, code);
    double value = 0.0;
    bool found = false;
    if (text) {
        char* end = nullptr;
        // As with strtod, end left at text means no number was read, so text such as "abc" reports
        // not present and 0.0.
        value = stringToDouble(text, &end);
        found = end != text;
    }
    if (present) {
        *present = found;
    }
    return value;
}

} // namespace Halcyra
