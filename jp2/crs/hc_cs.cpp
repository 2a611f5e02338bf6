/*
 * Builds coordinate systems and their axes either from GML elements or from OGR WKT nodes. An axis
 * keeps its texts as optional strings and owns identifiers for itself and its unit. A coordinate
 * system owns its kind, name, optional id and an ordered list of axes: initialize reads each
 * usesAxis property in order, while initFromWKT yields two axes on success, taken from consecutive
 * AXIS children through the subclass's createAxis or from caller-supplied defaults. Allocation and
 * utility exceptions become status codes.
 */
#include "hc_cs.h"

#include "hc_crsSupport.h"
#include "hc_status.h"
#include "hc_utils.h"

#include <ogr_spatialref.h>

#include <new>

namespace Halcyra {

using namespace crsdetail;

namespace {
const char kCSFile[] = "hc_cs";
} // namespace

HCCoordinateSystemAxis::~HCCoordinateSystemAxis() = default;

int32_t HCCoordinateSystemAxis::initialize(const char* name, const char* abbreviation, const char* code,
                                           const char* authority, const char* direction,
                                           const HCCRSIdentifier* unit)
{
    try {
        m_name = name ? std::optional<std::string>(name) : std::nullopt;
        m_abbreviation = abbreviation ? std::optional<std::string>(abbreviation) : std::nullopt;
        m_direction = direction ? std::optional<std::string>(direction) : std::nullopt;
        m_axisID = std::make_unique<HCCRSIdentifier>();
        const int32_t status = m_axisID->initialize(authority, code);
        m_unit = std::make_unique<HCCRSIdentifier>();
        // The unit is copied from the caller's identifier so the axis owns its own; without one it
        // falls back to EPSG 9001.
        const int32_t unitStatus = unit ? m_unit->initialize(*unit) : m_unit->initialize("EPSG", 9001);
        // The axis id's status wins; the unit's status is returned only when the id initialised
        // cleanly.
        return status != HC_OK ? status : unitStatus;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

int32_t HCCoordinateSystemAxis::initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter)
{
    try {
        std::optional<std::string> name = narrow(getPropertyText(node, u"name", logWriter));
        std::optional<std::string> abbreviation = narrow(getPropertyText(node, u"axisAbbrev", logWriter));
        std::optional<std::string> direction = narrow(getPropertyText(node, u"axisDirection", logWriter));
        // All three texts are required, and this check runs before any member is touched, so a
        // failure here leaves the axis unchanged.
        if (!name || !abbreviation || !direction) {
            return HC_FAILURE;
        }
        m_unit = std::make_unique<HCCRSIdentifier>();
        if (const std::optional<std::string> uom = narrow(node.getAttribute(u"uom"))) {
            m_unit->initialize(uom->c_str());
        } else {
            m_unit->initialize("EPSG", 9001);
        }
        // Stays HC_FAILURE unless an axisID property is present, so an axis without one reports
        // failure even though its texts are stored below.
        int32_t result = HC_FAILURE;
        if (const hcgml::GMLObjectNode* idNode = getPropertyObject(node, u"axisID", logWriter)) {
            m_axisID = std::make_unique<HCCRSIdentifier>();
            result = m_axisID->initialize(*idNode, logWriter);
        }
        // The texts are moved in after the id step, so they are set whether or not that step
        // succeeded.
        m_name = std::move(name);
        m_abbreviation = std::move(abbreviation);
        m_direction = std::move(direction);
        return result;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

HCCoordinateSystem::~HCCoordinateSystem() = default;

const HCCoordinateSystemAxis* HCCoordinateSystem::getAxis(uint32_t index) const
{
    return index < m_axes.size() ? m_axes[index].get() : nullptr;
}

bool HCCoordinateSystem::isNorthFirst() const
{
    const HCCoordinateSystemAxis* first = getAxis(0);
    const HCCoordinateSystemAxis* second = getAxis(1);
    // Case-insensitive: directions "North" then "EAST" count, while "north" then "west", or a
    // system with a single axis, do not.
    return first && second && first->getDirection() && second->getDirection() &&
           HCStringUtils::compare_no_case(first->getDirection(), "north") == 0 &&
           HCStringUtils::compare_no_case(second->getDirection(), "east") == 0;
}

const HCCRSIdentifier* HCCoordinateSystem::getFirstAxisUnit() const
{
    const HCCoordinateSystemAxis* axis = getAxis(0);
    return axis ? axis->getUnit() : nullptr;
}

int32_t HCCoordinateSystem::initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    try {
        // Kind is the element's own local name, so the same reader serves either kind of GML
        // coordinate system.
        m_kind = localName(node);
        if (!m_kind) {
            HC_CRS_NULL(logger, "nodeName", kCSFile);
            return HC_FAILURE;
        }
        m_name = narrow(getPropertyText(node, u"csName", logWriter));
        if (!m_name) {
            logger.logError("%s (%s)", "missing name", "name");
            return HC_FAILURE;
        }
        // Cleared first so a re-initialisation never keeps a stale id; a csID that fails to
        // initialise is dropped rather than failing the whole system.
        m_csID.reset();
        if (const hcgml::GMLObjectNode* idNode = getPropertyObject(node, u"csID", nullptr)) {
            m_csID = std::make_unique<HCCRSIdentifier>();
            const int32_t status = m_csID->initialize(*idNode, logWriter);
            HC_CRS_STATUS(logger, status, "m_csID->initialize( csIDNode )", kCSFile);
            if (status != HC_OK) {
                m_csID.reset();
            }
        }
        // Axes are rebuilt from scratch; if a later axis fails, the earlier ones stay in m_axes
        // and kind and name are already set.
        m_axes.clear();
        hcgml::PropertyIterator iter = node.getPropertyIterator(u"usesAxis", hcgml::kGMLNamespace);
        while (const hcgml::GMLPropertyNode* property = iter.next()) {
            const hcgml::GMLObjectNode* axisNode = nullptr;
            // Only the first object value of each usesAxis property is taken; a property holding
            // no object fails the whole read.
            for (const auto& value : property->getValues()) {
                if (value->isObjectNode()) {
                    axisNode = static_cast<const hcgml::GMLObjectNode*>(value.get());
                    break;
                }
            }
            if (!axisNode) {
                return HC_FAILURE;
            }
            auto axis = std::make_unique<HCCoordinateSystemAxis>();
            const int32_t status = axis->initialize(*axisNode, logWriter);
            HC_CRS_STATUS(logger, status, "axis->initialize( axisOjectNode, logWriter )", kCSFile);
            if (status != HC_OK) {
                return status;
            }
            m_axes.push_back(std::move(axis));
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCCoordinateSystem::initFromWKT(const OGR_SRSNode& node, const char* kind, const HCCRSIdentifier& unit,
                                        const AxisDefault (&defaults)[2])
{
    try {
        m_kind = kind;
        m_name = kind;
        m_axes.clear();
        // FindChild gives the first AXIS child's index, or a negative value when there is none;
        // the two axes are read from that child and the one right after it.
        const int first = node.FindChild("AXIS");
        for (int position = 0; position < 2; ++position) {
            std::unique_ptr<HCCoordinateSystemAxis> axis;
            if (first >= 0) {
                const int index = first + position;
                const OGR_SRSNode* axisNode = index < node.GetChildCount() ? node.GetChild(index) : nullptr;
                // A child that is not an AXIS node is passed on as null, leaving its handling to
                // createAxis. For children [name, DATUM, PRIMEM, UNIT, AXIS, AXIS], first is 4 and
                // children 4 and 5 are read; with a single AXIS, position 1 asks for index 5,
                // which is past the end, so null is passed.
                if (axisNode && (!axisNode->GetValue() || HCStringUtils::cmp(axisNode->GetValue(), "AXIS") != 0)) {
                    axisNode = nullptr;
                }
                axis = createAxis(axisNode, unit, position);
            } else {
                const auto& d = defaults[position];
                axis = std::make_unique<HCCoordinateSystemAxis>();
                const int32_t status = axis->initialize(d[0], d[1], d[2], d[3], d[4], &unit);
                if (status != HC_OK) {
                    return status;
                }
            }
            // A null axis from createAxis is reported as out of memory.
            if (!axis) {
                return HC_OUT_OF_MEMORY;
            }
            m_axes.push_back(std::move(axis));
        }
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

} // namespace Halcyra
