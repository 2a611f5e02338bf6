// Writes a CRS model as a GML CRS dictionary and as an OGR spatial
// reference.
#pragma once

#include "hc_crs.h"
#include "hcgml_document.h"

// Only references to OGRSpatialReference appear in this header, so a forward declaration is enough
// and code that includes it need not pull in the OGR headers.
class OGRSpatialReference;

namespace Halcyra {

// Qualified GML names of the CRS elements.
struct HCCRSConstants {
    // Each name is a UTF-16 literal with the gml: prefix already attached, matching the char16_t
    // qualified names that hcgml nodes report through getQualifiedName.
    static constexpr const char16_t* gml_Dictionary = u"gml:Dictionary";
    static constexpr const char16_t* gml_dictionaryEntry = u"gml:dictionaryEntry";
    static constexpr const char16_t* gml_name = u"gml:name";
    static constexpr const char16_t* gml_ProjectedCRS = u"gml:ProjectedCRS";
    static constexpr const char16_t* gml_GeographicCRS = u"gml:GeographicCRS";
    static constexpr const char16_t* gml_srsName = u"gml:srsName";
    static constexpr const char16_t* gml_srsID = u"gml:srsID";
    static constexpr const char16_t* gml_baseCRS = u"gml:baseCRS";
    static constexpr const char16_t* gml_definedByConversion = u"gml:definedByConversion";
    static constexpr const char16_t* gml_usesCartesianCS = u"gml:usesCartesianCS";
    static constexpr const char16_t* gml_usesEllipsoidalCS = u"gml:usesEllipsoidalCS";
    static constexpr const char16_t* gml_usesGeodeticDatum = u"gml:usesGeodeticDatum";
    static constexpr const char16_t* gml_CartesianCS = u"gml:CartesianCS";
    static constexpr const char16_t* gml_EllipsoidalCS = u"gml:EllipsoidalCS";
    static constexpr const char16_t* gml_csName = u"gml:csName";
    static constexpr const char16_t* gml_csID = u"gml:csID";
    static constexpr const char16_t* gml_usesAxis = u"gml:usesAxis";
    static constexpr const char16_t* gml_CoordinateSystemAxis = u"gml:CoordinateSystemAxis";
    static constexpr const char16_t* gml_axisID = u"gml:axisID";
    static constexpr const char16_t* gml_axisAbbrev = u"gml:axisAbbrev";
    static constexpr const char16_t* gml_axisDirection = u"gml:axisDirection";
    static constexpr const char16_t* gml_uom = u"gml:uom";
    static constexpr const char16_t* gml_GeodeticDatum = u"gml:GeodeticDatum";
    static constexpr const char16_t* gml_datumName = u"gml:datumName";
    static constexpr const char16_t* gml_datumID = u"gml:datumID";
    static constexpr const char16_t* gml_usesPrimeMeridian = u"gml:usesPrimeMeridian";
    static constexpr const char16_t* gml_usesEllipsoid = u"gml:usesEllipsoid";
    static constexpr const char16_t* gml_PrimeMeridian = u"gml:PrimeMeridian";
    static constexpr const char16_t* gml_meridianName = u"gml:meridianName";
    static constexpr const char16_t* gml_meridianID = u"gml:meridianID";
    static constexpr const char16_t* gml_greenwichLongitude = u"gml:greenwichLongitude";
    static constexpr const char16_t* gml_angle = u"gml:angle";
    static constexpr const char16_t* gml_Ellipsoid = u"gml:Ellipsoid";
    static constexpr const char16_t* gml_ellipsoidName = u"gml:ellipsoidName";
    static constexpr const char16_t* gml_ellipsoidID = u"gml:ellipsoidID";
    static constexpr const char16_t* gml_semiMajorAxis = u"gml:semiMajorAxis";
    // gml:secondDefiningParameter wraps one of the two entries that follow it, an inverse
    // flattening or a semi-minor axis; the tests read both forms.
    static constexpr const char16_t* gml_secondDefiningParameter = u"gml:secondDefiningParameter";
    static constexpr const char16_t* gml_inverseFlattening = u"gml:inverseFlattening";
    static constexpr const char16_t* gml_semiMinorAxis = u"gml:semiMinorAxis";
    static constexpr const char16_t* gml_Conversion = u"gml:Conversion";
    static constexpr const char16_t* gml_coordinateOperationName = u"gml:coordinateOperationName";
    static constexpr const char16_t* gml_usesMethod = u"gml:usesMethod";
    static constexpr const char16_t* gml_usesValue = u"gml:usesValue";
    static constexpr const char16_t* gml_value = u"gml:value";
    static constexpr const char16_t* gml_valueOfParameter = u"gml:valueOfParameter";
};

// The gml id the GMLJP2 writer gives its CRS, and the dictionary's name.
extern const char16_t CRS_ID[];           // "crs1"
// A narrow char string, unlike the UTF-16 CRS_ID beside it, so the two cannot be passed in place
// of each other.
extern const char CRS_DICTIONARY_NAME[];  // "crsdictionary.gml"

// Holds no CRS of its own: each call reads the given HCCoordinateReferenceSystem model and builds
// either hcgml nodes or an OGRSpatialReference from it. Its only state is the log writer and the
// counter behind setGMLID. Generated gml:ids are therefore unique only among nodes written by the
// same configurator, and the dictionary test relies on that when it finds no duplicate in one
// document.
class HCCRSConfigurator {
public:
    // The log writer is kept as a raw pointer and may be null, since the tests pass nullptr; when
    // it is not null it must outlive the configurator.
    explicit HCCRSConfigurator(HCIOLogWriterInf* logWriter) : m_logWriter(logWriter) {}

    // The CRS dictionary as a document of its own (the caller owns it).
    int32_t crsToGMLDictionaryDoc(const HCCoordinateReferenceSystem& crs, std::unique_ptr<hcgml::GMLDocument>& doc,
                                  const char16_t* gmlid);
    // The node form of the dictionary that crsToGMLDictionaryDoc returns as a document. There the
    // root is gml:Dictionary with gml:name "crs dictionary" and one gml:dictionaryEntry, and the
    // CRS inside carries gmlid.
    int32_t crsToGMLDictionary(const HCCoordinateReferenceSystem& crs,
                               std::unique_ptr<hcgml::GMLObjectNode>& dictNode, const char16_t* gmlid);
    // Writes only the CRS element. For the EPSG 32610 test this is a gml:ProjectedCRS that can be
    // found by id crs1 when CRS_ID is passed, and its nested objects take ids of the form
    // id<number>.
    int32_t crsToGML(const HCCoordinateReferenceSystem& crs, std::unique_ptr<hcgml::GMLObjectNode>& crsNode,
                     const char16_t* gmlid);
    // Fills ogr (OAMS_TRADITIONAL_GIS_ORDER is set on it). 0; 1 a missing
    // member, a refused step or a unit or method OGR cannot be given; 3 a
    // projected CRS without name or base.
    int32_t crsToOGR(const HCCoordinateReferenceSystem& crs, OGRSpatialReference& ogr);
    // The map projection. Linear parameters given with a unit are expressed
    // in the unit whose factor (metres per unit) is linearUnitFactor.
    int32_t setProjection(const HCCRSConversion& conversion, OGRSpatialReference& ogr,
                          double linearUnitFactor = 1.0);

    // Element writers.
    int32_t conversionToGML(const HCCRSConversion& conversion, std::unique_ptr<hcgml::GMLObjectNode>& node);
    // Each element writer hands the element it builds back through node and returns a status, with
    // 0 for success as in crsToGMLDictionaryDoc.
    int32_t ellipsoidalCSToGML(const HCEllipsoidalCS& cs, std::unique_ptr<hcgml::GMLObjectNode>& node);
    int32_t cartesianCSToGML(const HCCartesianCS& cs, std::unique_ptr<hcgml::GMLObjectNode>& node);
    // Takes the element name as a parameter, for example HCCRSConstants::gml_CartesianCS or
    // gml_EllipsoidalCS, so that a coordinate system given through its base type can be written
    // under either name.
    int32_t csToGML(const HCCoordinateSystem& cs, const char16_t* elementName,
                    std::unique_ptr<hcgml::GMLObjectNode>& node);
    int32_t axisToGML(const HCCoordinateSystemAxis& axis, std::unique_ptr<hcgml::GMLObjectNode>& node);
    int32_t geodeticDatumToGML(const HCGeodeticDatum& datum, std::unique_ptr<hcgml::GMLObjectNode>& node);
    int32_t primeMeridianToGML(const HCPrimeMeridian& pm, std::unique_ptr<hcgml::GMLObjectNode>& node);
    int32_t ellipsoidToGML(const HCEllipsoid& ellipsoid, std::unique_ptr<hcgml::GMLObjectNode>& node);
    // The identifier becomes a property named propertyName. In the EPSG 32610 dictionary the CRS
    // code comes out as a gml:name with codeSpace urn:ogc:def:crs:EPSG:: and text 32610.
    int32_t idToGML(const HCCRSIdentifier& id, const char* objectType, const char16_t* propertyName,
                    std::unique_ptr<hcgml::GMLPropertyNode>& node);
    // This overload yields a property node named propertyName, and the one below yields an object
    // node named elementName. Which overload runs follows from the unique_ptr type the caller
    // passes.
    int32_t measureToGML(const HCCRSMeasure& measure, const char16_t* propertyName,
                         std::unique_ptr<hcgml::GMLPropertyNode>& node);
    int32_t measureToGML(const HCCRSMeasure& measure, const char16_t* elementName,
                         std::unique_ptr<hcgml::GMLObjectNode>& node);

    // Sets gml:id to "id%d", a number this configurator has not given yet.
    void setGMLID(hcgml::GMLObjectNode& node);

private:
    // Appends the identifier (when there is one) as a property; logs the
    // status with the call text.
    int32_t appendID(hcgml::GMLObjectNode& owner, const HCCRSIdentifier* id, const char* objectType,
                     const char16_t* propertyName, const char* call);
    int32_t projectedToGML(const HCProjectedCRS& crs, std::unique_ptr<hcgml::GMLObjectNode>& node,
                           const char16_t* gmlid);
    int32_t geographicToGML(const HCGeographicCRS& crs, std::unique_ptr<hcgml::GMLObjectNode>& node,
                            const char16_t* gmlid);
    int32_t geographicToOGR(const HCGeographicCRS& crs, OGRSpatialReference& ogr);
    // Takes the angular unit's code separately. The geographic test sees GEOGCS|UNIT 9102 and
    // GEOGCS|PRIMEM 8901 on the result, although its GML gives the prime meridian no identifier.
    void setGeographicAuthorities(const HCGeographicCRS& crs, OGRSpatialReference& ogr, long unitCode);
    int32_t projectedToOGR(const HCProjectedCRS& crs, OGRSpatialReference& ogr);

    // Receives the lines the tests check, such as level 3 for an unsupported projection method or
    // a missing conversion parameter.
    HCIOLogWriterInf* m_logWriter;
    // Starts at 1. Ids are counted per configurator, not per document.
    int m_nextId = 1;
};

} // namespace Halcyra
