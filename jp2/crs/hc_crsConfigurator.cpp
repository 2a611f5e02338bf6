/*
 * Turns the CRS model two ways: into a GML dictionary tree and into an OGRSpatialReference. The
 * GML path runs from crsToGMLDictionaryDoc through crsToGMLDictionary and crsToGML down to one
 * writer per part. Each writer builds a fresh node, numbers it through setGMLID from the shared
 * m_nextId counter, and hangs its children on it through attachPart or appendID. The OGR path runs
 * crsToOGR under a global lock: projectedToOGR fills the base with geographicToOGR, checks the
 * linear unit, calls setProjection and sets axes and authority. dropCodesOfOtherCRSs then removes
 * EPSG codes that do not fit the result.
 */
#include "hc_crsConfigurator.h"

#include "hc_crsSupport.h"
#include "hc_epsgDictionary.h"
#include "hc_mutex.h"
#include "hc_ogcURN.h"
#include "hc_status.h"
#include "hc_utils.h"
#include "hci_geoutils.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstdlib>
#include <new>

namespace Halcyra {

using namespace crsdetail;

const char16_t CRS_ID[] = u"crs1";
const char CRS_DICTIONARY_NAME[] = "crsdictionary.gml";

namespace {

const char kCfgFile[] = "hc_crsConfigurator";
// The factor passed to OGR for degree units; it is kept as text and parsed by stringToDouble where
// it is used.
const char kDegreeFactorText[] = "0.0174532925199433";

std::unique_ptr<hcgml::GMLObjectNode> newObject(const char16_t* name)
{
    return hcgml::GMLObjectNode::create(name, hcgml::kGMLNamespace);
}

std::unique_ptr<hcgml::GMLPropertyNode> newProperty(const char16_t* name)
{
    return hcgml::GMLPropertyNode::create(name, hcgml::kGMLNamespace);
}

hcgml::XMLText wide(const char* text)
{
    // A null string becomes empty text, so callers can pass getters that may return null.
    return hcgml::fromUTF8(text ? text : "");
}

// A property holding one object.
void addObjectProperty(hcgml::GMLObjectNode& owner, const char16_t* name,
                       std::unique_ptr<hcgml::GMLObjectNode> value)
{
    auto property = newProperty(name);
    property->addValue(std::move(value));
    owner.addProperty(std::move(property));
}

// Writes a part through write(node), logs its status with the call's text
// and, when it succeeded, attaches it to owner as the named property.
template <class Write>
int32_t attachPart(HCIOLogger& logger, hcgml::GMLObjectNode& owner, const char16_t* name, const char* call,
                   Write write)
{
    std::unique_ptr<hcgml::GMLObjectNode> part;
    // The part is attached only on HC_OK; on failure owner is left unchanged and the status is
    // passed back.
    const int32_t status = write(part);
    HC_CRS_STATUS(logger, status, call, kCfgFile);
    if (status != HC_OK)
        return status;
    addObjectProperty(owner, name, std::move(part));
    return HC_OK;
}
// Units by EPSG code.
bool isSexagesimal(long code)
{
    // These codes are refused by the OGR path because they have no conversion factor.
    return code == 9107 || code == 9108 || code == 9110 || code == 9111 || (code >= 9115 && code <= 9121);
}
HCEPSGUnitKind unitKind(long code)
{
    // Codes at or below zero, or above INT32_MAX, give HC_EPSG_UNIT_NONE without a lookup, so a 0
    // from epsgCodeOf never reaches the dictionary.
    return code > 0 && code <= INT32_MAX ? epsgUnitKind(static_cast<int32_t>(code)) : HC_EPSG_UNIT_NONE;
}
double unitFactor(long code)
{
    // Same range check as unitKind; a code out of range has factor 0, which callers treat as
    // unknown.
    return code > 0 && code <= INT32_MAX ? epsgUnitFactor(static_cast<int32_t>(code)) : 0.0;
}

// An axis direction of GML (any case) as OGR names it; false for one
// other than north, south, east and west.
bool orientationOf(const char* direction, OGRAxisOrientation& orientation)
{
    static const struct {
        const char* name;
        OGRAxisOrientation orientation;
    } kDirections[] = {{"north", OAO_North}, {"south", OAO_South}, {"east", OAO_East}, {"west", OAO_West}};
    for (const auto& d : kDirections) {
        // A null direction matches no entry, so the function returns false and leaves orientation
        // unchanged.
        if (direction && HCStringUtils::compare_no_case(direction, d.name) == 0) {
            orientation = d.orientation;
            return true;
        }
    }
    return false;
}

long epsgCodeOf(const char* authority, const char* code)
{
    // 0 stands for "no EPSG code": a missing authority or code, or an authority other than EPSG,
    // case ignored.
    if (!authority || !code || HCStringUtils::compare_no_case(authority, "EPSG") != 0) {
        return 0;
    }
    return stringToLong(code);
}

enum class Quantity { Angle, Length, Other };

// A value given in the unit (authority, code) in degrees (angles) or metres
// (lengths); unchanged without a unit, with another authority's or with a
// unit of another quantity. False for an EPSG code that is no unit known
// here, and for a sexagesimal unit, which has no factor.
bool toBaseUnit(double& value, const char* authority, const char* code, Quantity quantity)
{
    const long unit = epsgCodeOf(authority, code);
    // Returns early, with value unchanged, only when there is no EPSG code and the authority is
    // not EPSG. An EPSG authority with a code that parses to 0 falls through, finds no unit kind
    // and gives false.
    if (unit == 0 && !(authority && HCStringUtils::compare_no_case(authority, "EPSG") == 0)) {
        return true;
    }
    const HCEPSGUnitKind kind = unitKind(unit);
    const double factor = unitFactor(unit);
    if (kind == HC_EPSG_UNIT_NONE || factor <= 0.0) {
        return false;
    }
    if (quantity == Quantity::Angle && kind == HC_EPSG_UNIT_ANGLE) {
        // Angles are scaled to the unit of code 9102. With unit factor f and that unit's factor d,
        // a value v becomes v·f/d.
        value = value * factor / epsgUnitFactor(9102);
    } else if (quantity == Quantity::Length && kind == HC_EPSG_UNIT_LENGTH) {
        // Lengths are multiplied by the unit's factor: 1000 in a unit of factor 0.3048 becomes
        // 304.8 metres. A unit of the other quantity leaves the value as it is and still returns
        // true.
        value *= factor;
    }
    return true;
}

// The unit of an axis for a log line: its URN, or "none".
std::string unitText(const HCCRSIdentifier* unit)
{
    if (!unit) {
        return "none";
    }
    return HCOGCURN("uom", unit->getAuthority(), nullptr, unit->getCode()).getText();
}

bool measureIn(const HCCRSMeasure* measure, Quantity quantity, double& value)
{
    // The value is set before the unit check, so a missing measure yields 0 and a measure without
    // a unit yields its raw value, both with true.
    value = measure ? measure->getValue() : 0.0;
    if (!measure || !measure->getUnit()) {
        return true;
    }
    // Only the measure's unit decides the conversion; false comes only from an EPSG code that is
    // unknown, has no factor or is sexagesimal.
    return toBaseUnit(value, measure->getUnit()->getAuthority(), measure->getUnit()->getCode(), quantity);
}

// Reads projection parameters with their units.
class ParameterReader {
public:
    // A factor of zero or less is replaced by 1, so the division in operator() never divides by
    // zero.
    ParameterReader(const HCCRSParamMap& parameters, double linearUnitFactor)
        : m_parameters(parameters), m_linearFactor(linearUnitFactor > 0.0 ? linearUnitFactor : 1.0)
    {
    }
    // Asks getParamValue only for its present flag; the value is thrown away.
    bool has(int32_t code) const
    {
        bool present = false;
        getParamValue(m_parameters, code, &present);
        return present;
    }
    // Angles in degrees, lengths in the Cartesian unit; a missing scale
    // factor is 1.
    double operator()(int32_t code)
    {
        bool present = false;
        double value = getParamValue(m_parameters, code, &present);
        if (!present) {
            // A missing scale factor is 1 and any other missing parameter is 0. missingParameter
            // has already made sure the ones the method needs are present.
            return isScaleParameter(code) ? 1.0 : 0.0;
        }
        if (!std::isfinite(value)) {
            // Failures are only recorded here; setProjection reads failed() after the OGR setter
            // has run, so one bad value fails the whole projection.
            m_failed = true;
            return 0.0;
        }
        // The entry is found again by the code's decimal text to reach the parameter's unit, which
        // getParamValue does not return.
        const auto it = m_parameters.find(std::to_string(code));
        const HCOGCURN* unit = it->second->getUnit();
        if (!unit) {
            return value;
        }
        if (isLengthParameter(code)) {
            const long unitCode = epsgCodeOf(unit->getAuthority(), unit->getCode());
            const double factor = unitFactor(unitCode);
            // A code that is not 0 but is unknown or has no factor marks a failure. A non-EPSG
            // unit, code 0, leaves the value unchanged.
            if (unitCode != 0 && (unitKind(unitCode) == HC_EPSG_UNIT_NONE || factor <= 0.0)) {
                m_failed = true;
            } else if (unitKind(unitCode) == HC_EPSG_UNIT_LENGTH) {
                // Length parameters are brought into the Cartesian unit and not into metres. With
                // CS factor 0.3048, 1000 given in a unit of factor 1 becomes 1000 / 0.3048 ≈
                // 3280.84.
                value = value * factor / m_linearFactor;
            }
        } else if (!isScaleParameter(code) &&
                   !toBaseUnit(value, unit->getAuthority(), unit->getCode(), Quantity::Angle)) {
            m_failed = true;
        }
        return value;
    }
    bool failed() const { return m_failed; }

private:
    static bool isScaleParameter(int32_t code) { return code == 8805 || code == 8815 || code == 8819; }
    static bool isLengthParameter(int32_t code)
    {
        return code == 8806 || code == 8807 || code == 8816 || code == 8817 || code == 8826 || code == 8827;
    }
    const HCCRSParamMap& m_parameters;
    double m_linearFactor;
    bool m_failed = false;
};

// Renames the PROJECTION of ogr by a round trip through its WKT, dropping
// a parameter the renamed projection does not take (may be null).
bool renameProjection(OGRSpatialReference& ogr, const char* name, const char* dropParameter)
{
    // The projection name is edited in a detached node tree: export to WKT, parse, rename child 0
    // of PROJECTION, export again and import into a fresh object that then replaces ogr. Each
    // OGR-allocated string is freed with CPLFree on every path.
    char* wkt = nullptr;
    if (ogr.exportToWkt(&wkt) != OGRERR_NONE || !wkt) {
        CPLFree(wkt);
        return false;
    }
    OGR_SRSNode root;
    const char* cursor = wkt;
    const bool parsed = root.importFromWkt(&cursor) == OGRERR_NONE;
    CPLFree(wkt);
    if (!parsed) {
        return false;
    }
    OGR_SRSNode* projection = root.GetNode("PROJECTION");
    if (!projection || projection->GetChildCount() < 1) {
        return false;
    }
    projection->GetChild(0)->SetValue(name);
    OGR_SRSNode* projcs = root.GetNode("PROJCS");
    // Walks the children from last to first so that DestroyChild does not shift the indices still
    // to be visited. A null dropParameter skips the loop.
    for (int i = projcs ? projcs->GetChildCount() - 1 : -1; dropParameter && i >= 0; --i) {
        const OGR_SRSNode* child = projcs->GetChild(i);
        if (HCStringUtils::compare_no_case(child->GetValue(), "PARAMETER") == 0 && child->GetChildCount() > 0 &&
            HCStringUtils::compare_no_case(child->GetChild(0)->GetValue(), dropParameter) == 0) {
            projcs->DestroyChild(i);
        }
    }
    char* renamed = nullptr;
    if (root.exportToWkt(&renamed) != OGRERR_NONE || !renamed) {
        CPLFree(renamed);
        return false;
    }
    OGRSpatialReference result;
    const bool imported = result.importFromWkt(renamed) == OGRERR_NONE;
    CPLFree(renamed);
    if (!imported) {
        return false;
    }
    ogr = result;
    // The fresh object carries its own axis mapping into ogr, so the traditional GIS order that
    // crsToOGR set is set again.
    ogr.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    const char* projName = ogr.GetAttrValue("PROJECTION");
    // Succeeds only if the imported CRS still has the new projection name.
    return projName && HCStringUtils::cmp(projName, name) == 0;
}

// Drops the EPSG code of the CRS and of its geographic base where EPSG's
// CRS of that code is not this one, units included (a dictionary's srsID
// may name another). False when OGR refuses the CRS without it.
bool dropCodesOfOtherCRSs(OGRSpatialReference& ogr, HCIOLogWriterInf* logWriter)
{
    char* wkt = nullptr;
    if (ogr.exportToWkt(&wkt) != OGRERR_NONE || !wkt) {
        CPLFree(wkt);
        // When the CRS cannot be exported or parsed here, nothing is dropped and ogr stays as it
        // was.
        return true; // nothing to check
    }
    OGR_SRSNode root;
    const char* cursor = wkt;
    const bool parsed = root.importFromWkt(&cursor) == OGRERR_NONE;
    CPLFree(wkt);
    if (!parsed) {
        return true;
    }
    bool changed = false;
    OGR_SRSNode* geogcs = root.GetNode("GEOGCS");
    // Checks the root and its GEOGCS. When the root is itself the GEOGCS, GetNode returns the
    // root, so the second entry is null to avoid checking it twice.
    for (OGR_SRSNode* node : {&root, geogcs == &root ? nullptr : geogcs}) {
        const int index = node ? node->FindChild("AUTHORITY") : -1;
        if (index < 0) {
            continue;
        }
        const OGR_SRSNode* authority = node->GetChild(index);
        const char* name = childValue(*authority, 0);
        const char* code = childValue(*authority, 1);
        if (!name || !code || HCStringUtils::compare_no_case(name, "EPSG") != 0) {
            continue;
        }
        // isEPSGCodeOf compares EPSG's CRS of that code with this node, units included. Only the
        // AUTHORITY child is removed; the rest of the node stays.
        if (!isEPSGCodeOf(*node, stringToLong(code))) {
            HCIOLogger(logWriter).logLevel4("EPSG %s is not the CRS %s: its code is dropped", code,
                                            childValue(*node, 0) ? childValue(*node, 0) : "");
            node->DestroyChild(index);
            changed = true;
        }
    }
    // With nothing dropped, ogr is not rebuilt.
    if (!changed) {
        return true;
    }
    char* kept = nullptr;
    if (root.exportToWkt(&kept) != OGRERR_NONE || !kept) {
        CPLFree(kept);
        return false;
    }
    OGRSpatialReference result;
    const bool imported = result.importFromWkt(kept) == OGRERR_NONE;
    CPLFree(kept);
    // A CRS that OGR will not import without the dropped code makes the function return false,
    // which crsToOGR turns into a failure.
    if (!imported) {
        return false;
    }
    ogr = result;
    ogr.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return true;
}

} // namespace

void HCCRSConfigurator::setGMLID(hcgml::GMLObjectNode& node)
{
    // Ids run "id" + m_nextId, counted up on each call, so every node numbered by one configurator
    // gets a different id in the order it was built.
    const std::string id = "id" + std::to_string(m_nextId++);
    node.setAttribute(u"gml:id", hcgml::kGMLNamespace, hcgml::fromUTF8(id));
}

int32_t HCCRSConfigurator::appendID(hcgml::GMLObjectNode& owner, const HCCRSIdentifier* id, const char* objectType,
                                    const char16_t* propertyName, const char* call)
{
    // A missing identifier adds nothing and is not an error, which is why callers can pass
    // optional ids straight through.
    if (!id) {
        return HC_OK;
    }
    std::unique_ptr<hcgml::GMLPropertyNode> idNode;
    // The call text is only used in the status log line. The property is added only when it was
    // built.
    const int32_t status = idToGML(*id, objectType, propertyName, idNode);
    HC_CRS_STATUS(HCIOLogger(m_logWriter), status, call, kCfgFile);
    if (status == HC_OK) {
        owner.addProperty(std::move(idNode));
    }
    return status;
}

int32_t HCCRSConfigurator::idToGML(const HCCRSIdentifier& id, const char* objectType, const char16_t* propertyName,
                                   std::unique_ptr<hcgml::GMLPropertyNode>& node)
{
    try {
        auto name = newObject(HCCRSConstants::gml_name);
        // The identifier becomes a gml:name whose codeSpace is the OGC URN for objectType and the
        // id's authority and whose text is the id's code.
        const HCOGCURN space(objectType, id.getAuthority(), nullptr, nullptr);
        name->setAttribute(u"codeSpace", wide(space.getText()));
        name->setText(wide(id.getCode()));
        node = newProperty(propertyName);
        node->addValue(std::move(name));
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

// The property form carries the value as literal text on the property itself; ellipsoidToGML uses
// it for the semi-major axis.
int32_t HCCRSConfigurator::measureToGML(const HCCRSMeasure& measure, const char16_t* propertyName,
                                        std::unique_ptr<hcgml::GMLPropertyNode>& node)
{
    try {
        node = newProperty(propertyName);
        node->setLiteralText(wide(measure.getValueText()));
        if (const HCCRSIdentifier* unit = measure.getUnit()) {
            const HCOGCURN urn("uom", unit->getAuthority(), nullptr, unit->getCode());
            node->setAttribute(u"uom", wide(urn.getText()));
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

// The element form wraps the value in its own named object; it is used where a property holds an
// object, as for the prime meridian's angle and the second defining parameters.
int32_t HCCRSConfigurator::measureToGML(const HCCRSMeasure& measure, const char16_t* elementName,
                                        std::unique_ptr<hcgml::GMLObjectNode>& node)
{
    try {
        node = newObject(elementName);
        node->setText(wide(measure.getValueText()));
        if (const HCCRSIdentifier* unit = measure.getUnit()) {
            const HCOGCURN urn("uom", unit->getAuthority(), nullptr, unit->getCode());
            node->setAttribute(u"uom", wide(urn.getText()));
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

int32_t HCCRSConfigurator::conversionToGML(const HCCRSConversion& conversion,
                                           std::unique_ptr<hcgml::GMLObjectNode>& node)
{
    HCIOLogger logger(m_logWriter);
    try {
        node = newObject(HCCRSConstants::gml_Conversion);
        setGMLID(*node);
        if (conversion.getName()) {
            // The name is optional here, unlike in the axis and CS writers, which write empty text
            // for a missing one.
            addTextProperty(*node, HCCRSConstants::gml_coordinateOperationName, conversion.getName());
        }
        if (const HCCRSIdentifier* method = conversion.getMethodID()) {
            // The method is written only as an xlink:href to its OGC method URN, not as an inline
            // object.
            const HCOGCURN urn("method", method->getAuthority(), nullptr, method->getCode());
            auto uses = newProperty(HCCRSConstants::gml_usesMethod);
            uses->setAttribute(u"xlink:href", hcgml::kXLinkNamespace, wide(urn.getText()));
            node->addProperty(std::move(uses));
        }
        // Each parameter becomes one usesValue property holding two objects: the value, with a uom
        // attribute that is empty when the parameter has no unit, and a reference to the
        // parameter's URN, titled with its name when it has one. They are written in the map's
        // iteration order.
        for (const auto& entry : conversion.getParameters()) {
            const HCCRSConversionParamValue& param = *entry.second;
            auto value = newObject(HCCRSConstants::gml_value);
            value->setText(wide(param.getValue()));
            value->setAttribute(u"uom", wide(param.getUnit() ? param.getUnit()->getText() : ""));
            auto reference = newObject(HCCRSConstants::gml_valueOfParameter);
            reference->setAttribute(u"xlink:href", hcgml::kXLinkNamespace, wide(param.getParameter()->getText()));
            if (param.getName()) {
                reference->setAttribute(u"xlink:title", hcgml::kXLinkNamespace, wide(param.getName()));
            }
            auto uses = newProperty(HCCRSConstants::gml_usesValue);
            uses->addValue(std::move(value));
            uses->addValue(std::move(reference));
            node->addProperty(std::move(uses));
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        HC_CRS_NULL(logger, "valNode", kCfgFile);
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCCRSConfigurator::axisToGML(const HCCoordinateSystemAxis& axis, std::unique_ptr<hcgml::GMLObjectNode>& node)
{
    HCIOLogger logger(m_logWriter);
    try {
        node = newObject(HCCRSConstants::gml_CoordinateSystemAxis);
        setGMLID(*node);
        // Children go in a fixed order: name, axis id, abbreviation, direction. A missing string
        // is written as empty text so the element is never left out.
        addTextProperty(*node, HCCRSConstants::gml_name, axis.getName() ? axis.getName() : "");
        if (const int32_t status = appendID(*node, axis.getAxisID(), "axis", HCCRSConstants::gml_axisID,
                                                  "idToGML( *axis.getAxisID(), \"axis\", HCCRSConstants::gml_axisID, axisIDPropNode )")) {
            return status;
        }
        addTextProperty(*node, HCCRSConstants::gml_axisAbbrev, axis.getAbbreviation() ? axis.getAbbreviation() : "");
        addTextProperty(*node, HCCRSConstants::gml_axisDirection, axis.getDirection() ? axis.getDirection() : "");
        // The unit goes on the axis object as a uom attribute holding its OGC URN.
        if (const HCCRSIdentifier* unit = axis.getUnit()) {
            const HCOGCURN urn("uom", unit->getAuthority(), nullptr, unit->getCode());
            node->setAttribute(HCCRSConstants::gml_uom, hcgml::kGMLNamespace, wide(urn.getText()));
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        HC_CRS_NULL(logger, "axisNode", kCfgFile);
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCCRSConfigurator::csToGML(const HCCoordinateSystem& cs, const char16_t* elementName,
                                   std::unique_ptr<hcgml::GMLObjectNode>& node)
{
    HCIOLogger logger(m_logWriter);
    try {
        node = newObject(elementName);
        setGMLID(*node);
        addTextProperty(*node, HCCRSConstants::gml_csName, cs.getName() ? cs.getName() : "");
        if (const int32_t status = appendID(*node, cs.getCSID(), "crs", HCCRSConstants::gml_csID,
                                                  "idToGML( *csID, \"crs\", HCCRSConstants::gml_csID, csIDNode )")) {
            return status;
        }
        // A null axis at any index fails the whole CS. Axes already attached stay on the partly
        // built node, which the caller drops on failure.
        for (int32_t i = 0; i < cs.getNumAxes(); ++i) {
            const HCCoordinateSystemAxis* axis = cs.getAxis(static_cast<uint32_t>(i));
            if (!axis) {
                HC_CRS_NULL(logger, "axis", kCfgFile);
                return HC_FAILURE;
            }
            if (const int32_t status = attachPart(logger, *node, HCCRSConstants::gml_usesAxis,
                                                  "axisToGML( *axis, axisNode )",
                                                  [&](std::unique_ptr<hcgml::GMLObjectNode>& part) {
                                                      return axisToGML(*axis, part);
                                                  })) {
                return status;
            }
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        HC_CRS_NULL(logger, "csNode", kCfgFile);
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCCRSConfigurator::ellipsoidalCSToGML(const HCEllipsoidalCS& cs, std::unique_ptr<hcgml::GMLObjectNode>& node)
{
    // The ellipsoidal and Cartesian writers differ only in the element name passed to csToGML.
    return csToGML(cs, HCCRSConstants::gml_EllipsoidalCS, node);
}

int32_t HCCRSConfigurator::cartesianCSToGML(const HCCartesianCS& cs, std::unique_ptr<hcgml::GMLObjectNode>& node)
{
    return csToGML(cs, HCCRSConstants::gml_CartesianCS, node);
}

int32_t HCCRSConfigurator::primeMeridianToGML(const HCPrimeMeridian& pm, std::unique_ptr<hcgml::GMLObjectNode>& node)
{
    HCIOLogger logger(m_logWriter);
    try {
        node = newObject(HCCRSConstants::gml_PrimeMeridian);
        setGMLID(*node);
        addTextProperty(*node, HCCRSConstants::gml_meridianName, pm.getName() ? pm.getName() : "");
        if (const int32_t status = appendID(*node, pm.getMeridianID(), "meridian", HCCRSConstants::gml_meridianID,
                                                  "idToGML( *obj.getMeridianID(), \"meridian\", HCCRSConstants::gml_meridianID, idNode )")) {
            return status;
        }
        // The angle is optional; when present it is wrapped in a greenwichLongitude property.
        if (const HCCRSMeasure* angle = pm.getAngle()) {
            std::unique_ptr<hcgml::GMLObjectNode> angleNode;
            const int32_t status = measureToGML(*angle, HCCRSConstants::gml_angle, angleNode);
            HC_CRS_STATUS(logger, status, "measureToGML( *obj.getAngle(), HCCRSConstants::gml_angle, angleNode )",
                          kCfgFile);
            if (status != HC_OK) {
                return status;
            }
            addObjectProperty(*node, HCCRSConstants::gml_greenwichLongitude, std::move(angleNode));
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        HC_CRS_NULL(logger, "node", kCfgFile);
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCCRSConfigurator::ellipsoidToGML(const HCEllipsoid& ellipsoid, std::unique_ptr<hcgml::GMLObjectNode>& node)
{
    HCIOLogger logger(m_logWriter);
    try {
        node = newObject(HCCRSConstants::gml_Ellipsoid);
        setGMLID(*node);
        addTextProperty(*node, HCCRSConstants::gml_ellipsoidName, ellipsoid.getName() ? ellipsoid.getName() : "");
        if (const int32_t status = appendID(*node, ellipsoid.getEllipsoidID(), "ellipsoid", HCCRSConstants::gml_ellipsoidID,
                                                  "idToGML( *obj.getEllipsoidID(), \"ellipsoid\", HCCRSConstants::gml_ellipsoidID, idNode )")) {
            return status;
        }
        // The semi-major axis goes in as a property, while the inverse flattening and the
        // semi-minor axis below each go in as an object under secondDefiningParameter.
        if (const HCCRSMeasure* major = ellipsoid.getSemiMajorAxis()) {
            std::unique_ptr<hcgml::GMLPropertyNode> propNode;
            const int32_t status = measureToGML(*major, HCCRSConstants::gml_semiMajorAxis, propNode);
            HC_CRS_STATUS(logger, status,
                          "measureToGML( *obj.getSemiMajorAxis(), HCCRSConstants::gml_semiMajorAxis, propNode )",
                          kCfgFile);
            if (status != HC_OK) {
                return status;
            }
            node->addProperty(std::move(propNode));
        }
        const struct {
            const HCCRSMeasure* measure;
            const char16_t* name;
            const char* call;
        } second[] = {
            {ellipsoid.getInverseFlattening(), HCCRSConstants::gml_inverseFlattening,
             "measureToGML( *obj.getInverseFlattening(), HCCRSConstants::gml_inverseFlattening, invFlatValNode )"},
            {ellipsoid.getSemiMinorAxis(), HCCRSConstants::gml_semiMinorAxis,
             "measureToGML( *obj.getSemiMinorAxis(), HCCRSConstants::gml_semiMinorAxis, semMinAxisValNode )"},
        };
        // Each second parameter that is set adds its own property, inverse flattening first; if
        // both are set the ellipsoid gets two secondDefiningParameter properties.
        for (const auto& s : second) {
            if (!s.measure) {
                continue;
            }
            std::unique_ptr<hcgml::GMLObjectNode> valNode;
            const int32_t status = measureToGML(*s.measure, s.name, valNode);
            HC_CRS_STATUS(logger, status, s.call, kCfgFile);
            if (status != HC_OK) {
                return status;
            }
            addObjectProperty(*node, HCCRSConstants::gml_secondDefiningParameter, std::move(valNode));
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        HC_CRS_NULL(logger, "node", kCfgFile);
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCCRSConfigurator::geodeticDatumToGML(const HCGeodeticDatum& datum,
                                              std::unique_ptr<hcgml::GMLObjectNode>& node)
{
    HCIOLogger logger(m_logWriter);
    try {
        node = newObject(HCCRSConstants::gml_GeodeticDatum);
        setGMLID(*node);
        addTextProperty(*node, HCCRSConstants::gml_datumName, datum.getName() ? datum.getName() : "");
        if (const int32_t status = appendID(*node, datum.getDatumID(), "datum", HCCRSConstants::gml_datumID,
                                                  "idToGML( *datum.getDatumID(), \"datum\", HCCRSConstants::gml_datumID, idNode )")) {
            return status;
        }
        // Prime meridian and ellipsoid are each optional and are attached in that order.
        if (const HCPrimeMeridian* pm = datum.getPrimeMeridian()) {
            if (const int32_t status = attachPart(logger, *node, HCCRSConstants::gml_usesPrimeMeridian,
                                                  "primeMeridianToGML( *datum.getPrimeMeridian(), pmNode )",
                                                  [&](std::unique_ptr<hcgml::GMLObjectNode>& part) {
                                                      return primeMeridianToGML(*pm, part);
                                                  })) {
                return status;
            }
        }
        if (const HCEllipsoid* ellipsoid = datum.getEllipsoid()) {
            if (const int32_t status = attachPart(logger, *node, HCCRSConstants::gml_usesEllipsoid,
                                                  "ellipsoidToGML( *datum.getEllipsoid(), ellipsoidNode )",
                                                  [&](std::unique_ptr<hcgml::GMLObjectNode>& part) {
                                                      return ellipsoidToGML(*ellipsoid, part);
                                                  })) {
                return status;
            }
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        HC_CRS_NULL(logger, "datumNode", kCfgFile);
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCCRSConfigurator::geographicToGML(const HCGeographicCRS& crs, std::unique_ptr<hcgml::GMLObjectNode>& node,
                                           const char16_t* gmlid)
{
    HCIOLogger logger(m_logWriter);
    try {
        node = newObject(HCCRSConstants::gml_GeographicCRS);
        // Here the name is optional, while the CS and datum are required and fail with HC_FAILURE
        // after a log line.
        if (crs.getSRSName()) {
            addTextProperty(*node, HCCRSConstants::gml_srsName, crs.getSRSName());
        }
        if (const int32_t status = appendID(*node, crs.getSRSID(), "crs", HCCRSConstants::gml_srsID,
                                                  "idToGML( *crs.getSRSID(), \"crs\", HCCRSConstants::gml_srsID, srsIDNode )")) {
            return status;
        }
        if (!crs.getEllipsoidalCS()) {
            HC_CRS_NULL(logger, "crs.getEllipsoidalCS()", kCfgFile);
            return HC_FAILURE;
        }
        if (const int32_t status = attachPart(logger, *node, HCCRSConstants::gml_usesEllipsoidalCS,
                                              "ellipsoidalCSToGML( *crs.getEllipsoidalCS(), ecsNode )",
                                              [&](std::unique_ptr<hcgml::GMLObjectNode>& part) {
                                                  return ellipsoidalCSToGML(*crs.getEllipsoidalCS(), part);
                                              })) {
            return status;
        }
        if (!crs.getGeodeticDatum()) {
            HC_CRS_NULL(logger, "crs.getGeodeticDatum()", kCfgFile);
            return HC_FAILURE;
        }
        if (const int32_t status = attachPart(logger, *node, HCCRSConstants::gml_usesGeodeticDatum,
                                              "geodeticDatumToGML( *crs.getGeodeticDatum(), datumNode )",
                                              [&](std::unique_ptr<hcgml::GMLObjectNode>& part) {
                                                  return geodeticDatumToGML(*crs.getGeodeticDatum(), part);
                                              })) {
            return status;
        }
        // The CRS's own id is set last, so nested parts get lower numbers. On a fresh counter at n
        // with two axes, the ellipsoidal CS gets n, its axes n+1 and n+2, the datum n+3, the prime
        // meridian n+4, the ellipsoid n+5 and the CRS n+6. An explicit gmlid takes no number.
        if (gmlid) {
            node->setAttribute(u"gml:id", hcgml::kGMLNamespace, gmlid);
        } else {
            setGMLID(*node);
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        HC_CRS_NULL(logger, "crsNode", kCfgFile);
        return HC_FAILURE;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCCRSConfigurator::projectedToGML(const HCProjectedCRS& crs, std::unique_ptr<hcgml::GMLObjectNode>& node,
                                          const char16_t* gmlid)
{
    HCIOLogger logger(m_logWriter);
    // Name and base CRS are checked before any node is made and fail with 3, while a missing
    // conversion or CS, found later, fails with HC_FAILURE.
    if (!crs.getSRSName()) {
        HC_CRS_NULL(logger, "projCRS.getSRSName()", kCfgFile);
        return 3;
    }
    if (!crs.getBaseCRS()) {
        HC_CRS_NULL(logger, "projCRS.getBaseCRS()", kCfgFile);
        return 3;
    }
    try {
        node = newObject(HCCRSConstants::gml_ProjectedCRS);
        addTextProperty(*node, HCCRSConstants::gml_srsName, crs.getSRSName());
        if (const int32_t status = appendID(*node, crs.getSRSID(), "crs", HCCRSConstants::gml_srsID,
                                                  "idToGML( *projCRS.getSRSID(), \"crs\", HCCRSConstants::gml_srsID, srsIDNode )")) {
            return status;
        }
        if (const int32_t status = attachPart(logger, *node, HCCRSConstants::gml_baseCRS,
                                              "crsToGML( *projCRS.getBaseCRS(), baseCRSPropValNode, NULL )",
                                              [&](std::unique_ptr<hcgml::GMLObjectNode>& part) {
                                                  // The base CRS goes back through crsToGML with no
                                                  // gmlid, so it is numbered from the counter like any
                                                  // nested part.
                                                  return crsToGML(*crs.getBaseCRS(), part, nullptr);
                                              })) {
            return status;
        }
        if (!crs.getConversion()) {
            HC_CRS_NULL(logger, "projCRS.getConversion()", kCfgFile);
            return HC_FAILURE;
        }
        if (const int32_t status = attachPart(logger, *node, HCCRSConstants::gml_definedByConversion,
                                              "conversionToGML( *(projCRS.getConversion()), conversionNode )",
                                              [&](std::unique_ptr<hcgml::GMLObjectNode>& part) {
                                                  return conversionToGML(*crs.getConversion(), part);
                                              })) {
            return status;
        }
        if (!crs.getCartesianCS()) {
            HC_CRS_NULL(logger, "projCRS.getCartesianCS()", kCfgFile);
            return HC_FAILURE;
        }
        if (const int32_t status = attachPart(logger, *node, HCCRSConstants::gml_usesCartesianCS,
                                              "cartesianCSToGML( *projCRS.getCartesianCS(), csNode )",
                                              [&](std::unique_ptr<hcgml::GMLObjectNode>& part) {
                                                  return cartesianCSToGML(*crs.getCartesianCS(), part);
                                              })) {
            return status;
        }
        if (gmlid) {
            node->setAttribute(u"gml:id", hcgml::kGMLNamespace, gmlid);
        } else {
            setGMLID(*node);
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCCRSConfigurator::crsToGML(const HCCoordinateReferenceSystem& crs,
                                    std::unique_ptr<hcgml::GMLObjectNode>& crsNode, const char16_t* gmlid)
{
    // A projected CRS wins when both members are set.
    if (const HCProjectedCRS* projected = crs.getProjectedCRS()) {
        return projectedToGML(*projected, crsNode, gmlid);
    }
    if (const HCGeographicCRS* geographic = crs.getGeographicCRS()) {
        return geographicToGML(*geographic, crsNode, gmlid);
    }
    return HC_FAILURE;
}

int32_t HCCRSConfigurator::crsToGMLDictionary(const HCCoordinateReferenceSystem& crs,
                                              std::unique_ptr<hcgml::GMLObjectNode>& dictNode,
                                              const char16_t* gmlid)
{
    HCIOLogger logger(m_logWriter);
    std::unique_ptr<hcgml::GMLObjectNode> crsNode;
    // The CRS is built first and so numbered before the dictionary, whose id therefore comes after
    // every id inside it.
    const int32_t status = crsToGML(crs, crsNode, gmlid);
    HC_CRS_STATUS(logger, status, "crsToGML( crs, crsNode, gmlid )", kCfgFile);
    if (status != HC_OK) {
        return status;
    }
    try {
        dictNode = newObject(HCCRSConstants::gml_Dictionary);
        setGMLID(*dictNode);
        addTextProperty(*dictNode, HCCRSConstants::gml_name, "crs dictionary");
        addObjectProperty(*dictNode, HCCRSConstants::gml_dictionaryEntry, std::move(crsNode));
        return HC_OK;
    } catch (const std::bad_alloc&) {
        HC_CRS_NULL(logger, "dictionaryNode", kCfgFile);
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCCRSConfigurator::crsToGMLDictionaryDoc(const HCCoordinateReferenceSystem& crs,
                                                 std::unique_ptr<hcgml::GMLDocument>& doc, const char16_t* gmlid)
{
    HCIOLogger logger(m_logWriter);
    std::unique_ptr<hcgml::GMLObjectNode> dictNode;
    const int32_t status = crsToGMLDictionary(crs, dictNode, gmlid);
    HC_CRS_STATUS(logger, status, "crsToGMLDictionary( crs, dictNode, gmlid )", kCfgFile);
    if (status != HC_OK) {
        return status;
    }
    try {
        doc = std::make_unique<hcgml::GMLDocument>();
        // The GMLJP2 root attributes go on the dictionary element, which becomes the document's
        // root.
        addGMLJP2RootAttributes(*dictNode);
        doc->setRootObject(std::move(dictNode));
        return HC_OK;
    } catch (const std::bad_alloc&) {
        HC_CRS_NULL(logger, "doc", kCfgFile);
        return HC_OUT_OF_MEMORY;
    }
}

int32_t HCCRSConfigurator::crsToOGR(const HCCoordinateReferenceSystem& crs, OGRSpatialReference& ogr)
{
    // The global lock serializes this call with other users of the shared geo utilities for the
    // whole build, including the final code check.
    HCWinMutexLock lock(&HCIGeoUtils::getGlobalMutex());
    // GDAL's and PROJ's messages go to our log, never to standard error.
    HCIGeoLogScope logScope(m_logWriter);
    HCIGdalMessageScope messageScope;
    // The traditional GIS order is set before any setter runs, and is set again by the helpers
    // that replace ogr with a fresh import.
    ogr.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // Stays HC_FAILURE when the CRS is neither projected nor geographic.
    int32_t status = HC_FAILURE;
    if (const HCProjectedCRS* projected = crs.getProjectedCRS()) {
        status = projectedToOGR(*projected, ogr);
    } else if (const HCGeographicCRS* geographic = crs.getGeographicCRS()) {
        status = geographicToOGR(*geographic, ogr);
    }
    // Codes are checked only after a successful build; a failed build returns its own status
    // unchanged.
    if (status == HC_OK && !dropCodesOfOtherCRSs(ogr, m_logWriter)) {
        HCIOLogger(m_logWriter).logError("HCCRSConfigurator::crsToOGR - OGR refused %s without its EPSG code",
                                         ogr.GetName() ? ogr.GetName() : "");
        return HC_FAILURE;
    }
    return status;
}

int32_t HCCRSConfigurator::projectedToOGR(const HCProjectedCRS& crs, OGRSpatialReference& ogr)
{
    HCIOLogger logger(m_logWriter);
    if (!crs.getSRSName()) {
        HC_CRS_NULL(logger, "projCRS.getSRSName()", kCfgFile);
        return 3;
    }
    if (!crs.getBaseCRS()) {
        HC_CRS_NULL(logger, "projCRS.getBaseCRS()", kCfgFile);
        return 3;
    }
    if (!crs.getConversion()) {
        HC_CRS_NULL(logger, "projCRS.getConversion()", kCfgFile);
        return HC_FAILURE;
    }
    // SetProjCS comes first, so the geographic base written next lands under PROJCS, and
    // setGeographicAuthorities then picks the "PROJCS|GEOGCS" paths because IsProjected is true.
    if (ogr.SetProjCS(crs.getSRSName()) != OGRERR_NONE) {
        logger.logError("failed setting projected CS (%s)", crs.getSRSName());
        return HC_FAILURE;
    }
    const HCGeographicCRS* base = crs.getBaseCRS()->getGeographicCRS();
    // The base must be geographic; a projected base, or none, fails here.
    int32_t status = base ? geographicToOGR(*base, ogr) : HC_FAILURE;
    if (status != HC_OK) {
        return status;
    }
    // The linear unit (metres without one); one the dictionaries do not know
    // as a length with a factor refuses the CRS.
    const HCCRSIdentifier* unit = crs.getCartesianCS() ? crs.getCartesianCS()->getFirstAxisUnit() : nullptr;
    // A unit without an EPSG authority gives code 0. Any unit present must then be a known length
    // with a positive factor, or the CRS is refused. With no unit at all, the factor 1 is used and
    // no linear unit is set.
    const long unitCode = unit ? epsgCodeOf(unit->getAuthority(), unit->getCode()) : 0;
    const char* unitName = unitKind(unitCode) ? epsgUnitName(static_cast<int32_t>(unitCode)) : nullptr;
    const double linearFactor = unitFactor(unitCode);
    const bool linearUnit = unitKind(unitCode) == HC_EPSG_UNIT_LENGTH && linearFactor > 0.0;
    if (unit && !linearUnit) {
        logger.logError("HCCRSConfigurator::crsToOGR - %s: the axes' unit %s (%s) is no length unit known here",
                        crs.getSRSName(), unitText(unit).c_str(), unitName ? unitName : "unknown");
        return HC_FAILURE;
    }

    // The linear factor lets ParameterReader convert length parameters into the CS's unit, which
    // is the unit SetLinearUnits then declares.
    status = setProjection(*crs.getConversion(), ogr, linearUnit ? linearFactor : 1.0);
    HC_CRS_STATUS(logger, status, "setProjection( *(projCRS.getConversion()), ogr )", kCfgFile);
    if (status != HC_OK) {
        return status;
    }
    if (linearUnit) {
        // Set after the projection, with the unit's EPSG authority set alongside it.
        ogr.SetLinearUnits(unitName, linearFactor);
        ogr.SetAuthority("PROJCS|UNIT", "EPSG", static_cast<int>(unitCode));
    }
    // The axes in the order and directions the coordinate system gives them
    // (both south about a pole, northing first...); east and north are
    // OGR's own.
    const HCCartesianCS* cs = crs.getCartesianCS();
    const HCCoordinateSystemAxis* first = cs ? cs->getAxis(0) : nullptr;
    const HCCoordinateSystemAxis* second = cs ? cs->getAxis(1) : nullptr;
    OGRAxisOrientation firstDirection = OAO_Other;
    OGRAxisOrientation secondDirection = OAO_Other;
    // Axes are set only when both directions are north, south, east or west and the pair is not
    // east then north, which OGR already gives. For north then east, northFirst is true and
    // unnamed axes are called Northing and Easting.
    if (first && second && orientationOf(first->getDirection(), firstDirection) &&
        orientationOf(second->getDirection(), secondDirection) &&
        (firstDirection != OAO_East || secondDirection != OAO_North)) {
        const bool northFirst = firstDirection == OAO_North || firstDirection == OAO_South;
        const char* firstName = first->getName() ? first->getName() : northFirst ? "Northing" : "Easting";
        const char* secondName = second->getName() ? second->getName() : northFirst ? "Easting" : "Northing";
        if (ogr.SetAxes("PROJCS", firstName, firstDirection, secondName, secondDirection) != OGRERR_NONE) {
            logger.logError("failed setting the axes of %s", crs.getSRSName());
            return HC_FAILURE;
        }
    }
    // A projection setter erases an authority set on the PROJCS before it.
    const HCCRSIdentifier* id = crs.getSRSID();
    if (id && id->isEPSG()) {
        const long code = id->getCodeNumber();
        if (ogr.SetAuthority("PROJCS", "EPSG", static_cast<int>(code)) != OGRERR_NONE) {
            // A failed authority is only logged at level 4; the CRS is still returned with HC_OK.
            logger.logLevel4("HCCRSConfigurator::crsToOGR - failed to set projection authority %s, %d", "EPSG",
                             static_cast<int>(code));
        }
    }
    return HC_OK;
}

int32_t HCCRSConfigurator::geographicToOGR(const HCGeographicCRS& crs, OGRSpatialReference& ogr)
{
    HCIOLogger logger(m_logWriter);
    const HCGeodeticDatum* datum = crs.getGeodeticDatum();
    // CS, datum, ellipsoid and prime meridian are all required; their absence fails without a log
    // line.
    if (!crs.getEllipsoidalCS() || !datum || !datum->getEllipsoid() || !datum->getPrimeMeridian()) {
        return HC_FAILURE;
    }
    // The angular unit.
    const HCCRSIdentifier* unit = crs.getEllipsoidalCS()->getFirstAxisUnit();
    const long unitCode = unit ? unit->getCodeNumber() : 0;
    const char* unitName = nullptr;
    double angularFactor = 0.0;
    // The degree code and 9122 both give "degree" with the factor from text, and radian gives
    // factor 1. Other angular units known with a factor use the dictionary's name and factor. With
    // no unit at all, unitName stays null and the factor 0 is passed on.
    if (unitCode == epsgUnitCode("degree") || unitCode == 9122) {
        unitName = "degree";
        angularFactor = stringToDouble(kDegreeFactorText);
    } else if (unitCode == epsgUnitCode("radian")) {
        unitName = "radian";
        angularFactor = 1.0;
    } else if (unitCode > 0 && isSexagesimal(unitCode)) {
        logger.logError("HCCRSConfigurator::crsToOGR - sexagesimal unit %ld has no factor", unitCode);
        return HC_FAILURE;
    } else if (unitKind(unitCode) == HC_EPSG_UNIT_ANGLE && epsgUnitFactor(static_cast<int32_t>(unitCode)) > 0.0) {
        unitName = epsgUnitName(static_cast<int32_t>(unitCode));
        angularFactor = epsgUnitFactor(static_cast<int32_t>(unitCode));
    } else if (unit) {
        // Never degrees in place of a unit the dictionaries do not know.
        logger.logError("HCCRSConfigurator::crsToOGR - %s: the axes' unit %s (%s) is no angular unit known here",
                        crs.getSRSName() ? crs.getSRSName() : "", unitText(unit).c_str(),
                        unitCode > 0 && epsgUnitName(static_cast<int32_t>(unitCode))
                            ? epsgUnitName(static_cast<int32_t>(unitCode))
                            : "unknown");
        return HC_FAILURE;
    }
    // The ellipsoid in metres; the inverse flattening from the semi-axes
    // when the ellipsoid is given by its semi-minor axis (a sphere gives 0).
    const HCEllipsoid& ellipsoid = *datum->getEllipsoid();
    double semiMajor = 0.0;
    double inverseFlattening = 0.0;
    double pmOffset = 0.0;
    bool unitsOK = measureIn(ellipsoid.getSemiMajorAxis(), Quantity::Length, semiMajor);
    if (ellipsoid.getInverseFlattening()) {
        // The inverse flattening is taken as given, with no unit conversion.
        inverseFlattening = ellipsoid.getInverseFlattening()->getValue();
    } else if (ellipsoid.getSemiMinorAxis()) {
        double semiMinor = 0.0;
        // measureIn is called before the && so that it always runs and fills semiMinor, even after
        // an earlier unit failed.
        unitsOK = measureIn(ellipsoid.getSemiMinorAxis(), Quantity::Length, semiMinor) && unitsOK;
        // From the semi-axes, f⁻¹ = a / (a − b). a = 6378137 and b = 6356752.314 give about
        // 298.26, and equal axes give 0, for a sphere.
        inverseFlattening = semiMajor == semiMinor ? 0.0 : semiMajor / (semiMajor - semiMinor);
    }
    // The prime meridian offset is brought to degrees; a missing angle gives 0.
    unitsOK = measureIn(datum->getPrimeMeridian()->getAngle(), Quantity::Angle, pmOffset) && unitsOK;
    if (!unitsOK) {
        logger.logError("HCCRSConfigurator::crsToOGR - a sexagesimal unit has no factor");
        return HC_FAILURE;
    }
    // A semi-major axis that is zero, negative or not finite, a negative or non-finite inverse
    // flattening, or a non-finite offset is refused before OGR sees it.
    if (!std::isfinite(semiMajor) || semiMajor <= 0.0 || !std::isfinite(inverseFlattening) ||
        inverseFlattening < 0.0 || !std::isfinite(pmOffset)) {
        logger.logError("HCCRSConfigurator::crsToOGR - ellipsoid or prime meridian out of range (%s)",
                        ellipsoid.getName() ? ellipsoid.getName() : "");
        return HC_FAILURE;
    }
    if (ogr.SetGeogCS(crs.getSRSName(), datum->getName(), ellipsoid.getName(), semiMajor, inverseFlattening,
                      datum->getPrimeMeridian()->getName(), pmOffset, unitName, angularFactor) != OGRERR_NONE) {
        if (m_logWriter) {
            m_logWriter->write(HC_LOG_ERROR, "failed setting geocentric coordinate system");
        }
        return HC_FAILURE;
    }
    // Authorities are set after SetGeogCS, which builds the nodes they attach to.
    setGeographicAuthorities(crs, ogr, unitCode);
    return HC_OK;
}

void HCCRSConfigurator::setGeographicAuthorities(const HCGeographicCRS& crs, OGRSpatialReference& ogr,
                                                 long unitCode)
{
    HCIOLogger logger(m_logWriter);
    HCIOLogWriterInf* direct = m_logWriter;
    // The node paths depend on whether ogr already holds a PROJCS, so the same code serves a
    // standalone GEOGCS and the base of a projected CRS.
    const std::string prefix = ogr.IsProjected() ? "PROJCS|GEOGCS" : "GEOGCS";
    // Dereferences the datum, ellipsoid and prime meridian without checks; geographicToOGR has
    // already required all three.
    const HCGeodeticDatum& datum = *crs.getGeodeticDatum();
    const auto set = [&](const HCCRSIdentifier* id, const char* path, const char* failure, const char* absent,
                         uint32_t absentLevel) {
        // An id needs both authority and code. A missing one is reported straight to the writer at
        // the given level: a warning for the CRS, progress for the others.
        if (id && id->getAuthority() && id->getCode()) {
            const std::string node = prefix + path;
            // The numeric code is narrowed to int for SetAuthority.
            const int code = static_cast<int>(id->getCodeNumber());
            if (ogr.SetAuthority(node.c_str(), id->getAuthority(), code) != OGRERR_NONE) {
                logger.logLevel4(failure, id->getAuthority(), code);
            }
        } else if (direct) {
            direct->write(absentLevel, absent);
        }
    };
    set(crs.getSRSID(), "", "couldn't set geographic crs authority (%s) and code (%d)",
        "no authority on geographic crs", HC_LOG_WARNING);
    set(datum.getEllipsoid()->getEllipsoidID(), "|DATUM|SPHEROID", "couldn't set ellipsoid authority (%s) and code (%d)",
        "no authority on ellipsoid", HC_LOG_PROGRESS);
    set(datum.getDatumID(), "|DATUM", "couldn't set datum authority (%s) and code (%d)", "no authority on datum",
        HC_LOG_PROGRESS);
    set(datum.getPrimeMeridian()->getMeridianID(), "|PRIMEM", "couldn't set meridian authority (%s) and code (%d)",
        "no authority on prime meridian", HC_LOG_PROGRESS);
    // The unit authority is always EPSG, and only for a positive code from the ellipsoidal CS.
    if (unitCode > 0) {
        const std::string node = prefix + "|UNIT";
        if (ogr.SetAuthority(node.c_str(), "EPSG", static_cast<int>(unitCode)) != OGRERR_NONE) {
            logger.logLevel4("couldn't set unit authority (%s) and code (%d)", "EPSG", static_cast<int>(unitCode));
        }
    } else if (direct) {
        direct->write(HC_LOG_PROGRESS, "no authority on unit");
    }
}

namespace {

// The first EPSG parameter that method code needs and the conversion does
// not give, or 0. Krovak takes its false origin under either pair of codes.
int32_t missingParameter(long code, const ParameterReader& p)
{
    // Each method lists the EPSG parameters it needs in the order they are checked. Unused slots
    // of the eight stay 0 and are skipped.
    static const struct {
        long method;
        int32_t parameters[8];
    } kNeeded[] = {
        {9801, {8801, 8802, 8805, 8806, 8807}},
        {9817, {8801, 8802, 8805, 8806, 8807}},
        {9802, {8821, 8822, 8823, 8824, 8826, 8827}},
        {9803, {8821, 8822, 8823, 8824, 8826, 8827}},
        {9804, {8802, 8805, 8806, 8807}}, // GDAL writes no latitude of origin (always 0)
        {9805, {8823, 8802, 8806, 8807}},
        {9806, {8801, 8802, 8806, 8807}},
        {9807, {8801, 8802, 8805, 8806, 8807}},
        {9808, {8801, 8802, 8805, 8806, 8807}},
        {9809, {8801, 8802, 8805, 8806, 8807}},
        {9810, {8801, 8802, 8805, 8806, 8807}},
        {9829, {8832, 8833, 8806, 8807}},
        {9811, {8801, 8802, 8806, 8807}},
        {9812, {8811, 8812, 8813, 8814, 8815, 8806, 8807}},
        {9813, {8811, 8812, 8813, 8815, 8806, 8807}},
        {9814, {8811, 8812, 8806, 8807}},
        {9815, {8811, 8812, 8813, 8814, 8815, 8816, 8817}},
        {9816, {8821, 8822, 8826, 8827}},
        {9818, {8801, 8802, 8806, 8807}},
        {9819, {8811, 8812, 8813, 8818, 8819}},
        {9820, {8801, 8802, 8806, 8807}},
        {9821, {8828, 8829, 8806, 8807}},
        {9822, {8821, 8822, 8823, 8824, 8826, 8827}},
    };
    for (const auto& entry : kNeeded) {
        if (entry.method != code) {
            continue;
        }
        // Returns the first missing one in table order; a method not in the table needs nothing
        // here and is refused later by setProjection's switch.
        for (const int32_t parameter : entry.parameters) {
            if (parameter != 0 && !p.has(parameter)) {
                return parameter;
            }
        }
    }
    // For 9819 a false origin counts as given when either code of each pair is present: 8816 or
    // 8806, then 8817 or 8807.
    if (code == 9819) {
        if (!p.has(8816) && !p.has(8806)) {
            return 8816;
        }
        if (!p.has(8817) && !p.has(8807)) {
            return 8817;
        }
    }
    return 0;
}

} // namespace

int32_t HCCRSConfigurator::setProjection(const HCCRSConversion& conversion, OGRSpatialReference& ogr,
                                         double linearUnitFactor)
{
    HCIOLogger logger(m_logWriter);
    const HCCRSIdentifier* method = conversion.getMethodID();
    if (!method) {
        return HC_FAILURE;
    }
    if (!method->getAuthority()) {
        HC_CRS_NULL(logger, "auth", kCfgFile);
        return HC_FAILURE;
    }
    // An authority other than EPSG is logged, but the code number is still matched against the
    // EPSG method codes below.
    if (HCStringUtils::cmp(method->getAuthority(), "EPSG") != 0) {
        logger.logError("unsupported authority: %s", method->getAuthority());
    }
    const long code = method->getCodeNumber();
    ParameterReader p(conversion.getParameters(), linearUnitFactor);
    // Required parameters are checked before any setter runs, so a missing one leaves ogr
    // untouched.
    if (const int32_t missing = missingParameter(code, p)) {
        logger.logError("HCCRSConfigurator::setProjection - the conversion of method %d has no parameter %d",
                        static_cast<int>(code), static_cast<int>(missing));
        return HC_FAILURE;
    }
    switch (code) {
    case 9801:
    case 9817:
        // Each p(...) converts one parameter as it is read. Unit or value failures are only noted,
        // and checked after the switch, so ogr may already hold the projection when the call
        // fails.
        ogr.SetLCC1SP(p(8801), p(8802), p(8805), p(8806), p(8807));
        break;
    case 9802:
        ogr.SetLCC(p(8823), p(8824), p(8821), p(8822), p(8826), p(8827));
        break;
    case 9803:
        ogr.SetLCCB(p(8823), p(8824), p(8821), p(8822), p(8826), p(8827));
        break;
    case 9804:
        ogr.SetMercator(p(8801), p(8802), p(8805), p(8806), p(8807));
        break;
    case 9805:
        ogr.SetMercator2SP(p(8823), p(8801), p(8802), p(8806), p(8807));
        break;
    case 9806:
        ogr.SetCS(p(8801), p(8802), p(8806), p(8807));
        break;
    case 9807:
        ogr.SetTM(p(8801), p(8802), p(8805), p(8806), p(8807));
        break;
    case 9808:
        ogr.SetTMSO(p(8801), p(8802), p(8805), p(8806), p(8807));
        break;
    case 9809:
        ogr.SetOS(p(8801), p(8802), p(8805), p(8806), p(8807));
        break;
    case 9810:
        ogr.SetPS(p(8801), p(8802), p(8805), p(8806), p(8807));
        break;
    case 9829:
        // Method 9829 has no scale parameter, so the scale passed to SetPS is fixed at 1.
        ogr.SetPS(p(8832), p(8833), 1.0, p(8806), p(8807));
        break;
    case 9811:
        ogr.SetNZMG(p(8801), p(8802), p(8806), p(8807));
        break;
    case 9812:
        ogr.SetHOM(p(8811), p(8812), p(8813), p(8814), p(8815), p(8806), p(8807));
        break;
    case 9813:
        ogr.SetHOM(p(8811), p(8812), p(8813), p(8814), p(8815), p(8806), p(8807));
        // 9813 is built as a Hotine oblique Mercator and then renamed, without the rectified grid
        // angle parameter. The rename is skipped when a parameter has already failed, since the
        // call will fail anyway.
        if (!p.failed() && !renameProjection(ogr, "Laborde_Oblique_Mercator", SRS_PP_RECTIFIED_GRID_ANGLE)) {
            logger.logError("HCCRSConfigurator::setProjection - OGR refused %s", "Laborde_Oblique_Mercator");
            return HC_FAILURE;
        }
        break;
    case 9814:
        ogr.SetSOC(p(8811), p(8812), p(8806), p(8807));
        break;
    case 9815:
        ogr.SetHOMAC(p(8811), p(8812), p(8813), p(8814), p(8815), p(8816), p(8817));
        break;
    case 9816:
        ogr.SetTMG(p(8821), p(8822), p(8826), p(8827));
        break;
    case 9818:
        ogr.SetPolyconic(p(8801), p(8802), p(8806), p(8807));
        break;
    case 9819:
        // Each false origin value prefers the first code of its pair, 8816 or 8817, and falls back
        // to 8806 or 8807.
        ogr.SetKrovak(p(8811), p(8812), p(8813), p(8818), p(8819), p.has(8816) ? p(8816) : p(8806),
                      p.has(8817) ? p(8817) : p(8807));
        break;
    case 9820:
        ogr.SetLAEA(p(8801), p(8802), p(8806), p(8807));
        break;
    case 9821:
        ogr.SetLAEA(p(8828), p(8829), p(8806), p(8807));
        break;
    case 9822:
        ogr.SetACEA(p(8823), p(8824), p(8821), p(8822), p(8826), p(8827));
        break;
    default:
        // Every method in the missingParameter table has a case here, so only methods outside it
        // reach this branch.
        logger.logError("No support for projection method %d.", static_cast<int>(code));
        return HC_FAILURE;
    }
    // A single non-finite value or bad unit in any parameter fails the projection after the setter
    // has already run.
    if (p.failed()) {
        logger.logError("HCCRSConfigurator::setProjection - a parameter is not a finite number or has a "
                        "sexagesimal unit (method %d)",
                        static_cast<int>(code));
        return HC_FAILURE;
    }
    return HC_OK;
}

} // namespace Halcyra
