// Coordinate systems and their axes.
#pragma once

#include "hc_crsIdentifier.h"

#include <vector>

namespace Halcyra {

class HCCoordinateSystemAxis {
public:
    HCCoordinateSystemAxis() = default;
    virtual ~HCCoordinateSystemAxis();
    HCCoordinateSystemAxis(const HCCoordinateSystemAxis&) = delete;
    HCCoordinateSystemAxis& operator=(const HCCoordinateSystemAxis&) = delete;

    // From values (any may be null); the unit is copied, EPSG 9001 when
    // null. The status of the axis id's initialisation, or 8.
    int32_t initialize(const char* name, const char* abbreviation, const char* code, const char* authority,
                       const char* direction, const HCCRSIdentifier* unit);
    // From a gml:CoordinateSystemAxis element. 0, 1 or 8.
    int32_t initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter);

    const char* getName() const { return m_name ? m_name->c_str() : nullptr; }
    const char* getAbbreviation() const { return m_abbreviation ? m_abbreviation->c_str() : nullptr; }
    const HCCRSIdentifier* getAxisID() const { return m_axisID.get(); }
    const char* getDirection() const { return m_direction ? m_direction->c_str() : nullptr; }
    const HCCRSIdentifier* getUnit() const { return m_unit.get(); }

private:
    std::optional<std::string> m_name;
    std::optional<std::string> m_abbreviation;
    std::unique_ptr<HCCRSIdentifier> m_axisID;
    std::optional<std::string> m_direction;
    std::unique_ptr<HCCRSIdentifier> m_unit;
};

class HCCoordinateSystem {
public:
    HCCoordinateSystem() = default;
    virtual ~HCCoordinateSystem();
    HCCoordinateSystem(const HCCoordinateSystem&) = delete;
    HCCoordinateSystem& operator=(const HCCoordinateSystem&) = delete;

    // The axis at index, or null when index is not below the count.
    virtual const HCCoordinateSystemAxis* getAxis(uint32_t index) const;
    // Reads either kind of GML coordinate system, without a name check.
    virtual int32_t initialize(const hcgml::GMLObjectNode& node, HCIOLogWriterInf* logWriter);

    int32_t getNumAxes() const { return static_cast<int32_t>(m_axes.size()); }
    const char* getKind() const { return m_kind ? m_kind->c_str() : nullptr; }
    const char* getName() const { return m_name ? m_name->c_str() : nullptr; }
    const HCCRSIdentifier* getCSID() const { return m_csID.get(); }
    // The unit of the first axis, or null.
    const HCCRSIdentifier* getFirstAxisUnit() const;
    // Whether the first axis points north and the second east (a
    // northing/easting or latitude/longitude order).
    bool isNorthFirst() const;

    // An EPSG default axis: name, abbreviation, code, authority, direction.
    using AxisDefault = const char* const[5];

protected:
    // From a WKT GEOGCS or PROJCS: kind and name, two axes from the AXIS
    // children (createAxis) or the defaults.
    int32_t initFromWKT(const OGR_SRSNode& node, const char* kind, const HCCRSIdentifier& unit,
                        const AxisDefault (&defaults)[2]);
    virtual std::unique_ptr<HCCoordinateSystemAxis> createAxis(const OGR_SRSNode* axisNode,
                                                               const HCCRSIdentifier& unit, int position) = 0;

    std::optional<std::string> m_kind;
    std::optional<std::string> m_name;
    std::unique_ptr<HCCRSIdentifier> m_csID;
    std::vector<std::unique_ptr<HCCoordinateSystemAxis>> m_axes;
};

} // namespace Halcyra
