// Between the GML of a GMLJP2 file and image stages: finding the coverage
// of a codestream in the root instance, reading its grid as a georeference,
// turning a srsName into a spatial reference (through a URN, an OGR
// user-input text or a CRS in a GML dictionary), and building the coverage
// of an image and inserting it into a root instance.
//
// Georeference rules shared with GDAL: the grid origin is the centre of the
// upper-left pixel; under a srsName that is a URN ("urn:ogc:def:crs:EPSG:...")
// or an OGC URL ("http://www.opengis.net/def/crs/EPSG/0/n") whose CRS EPSG
// gives in latitude/longitude or northing/easting order, the two components
// of the origin and of each offset vector are swapped, unless the grid's
// axis names say east/longitude then north/latitude. The short form "EPSG:n"
// and dictionary references are read in x/y order.
//
// The log writer (optional, not owned) gets the messages; none is written
// without one. Functions run on the caller's thread; GML trees belong to it.
#pragma once

#include "hcgml_document.h"

#include <cstdint>
#include <memory>

class OGRSpatialReference;

namespace Halcyra {

class HCCoordinateReferenceSystem;
class HCIGeoCoord;
class HCIImageStage;
class HCIOLogWriterInf;

class GMLJP2Utils {
public:
    // The RectifiedGridCoverage whose range-set file name is
    // "gmljp2://codestream/<index>", or null.
    static const hcgml::GMLObjectNode* findCoverageForCodestream(const hcgml::GMLDocument* document, uint32_t index,
                                                                 bool schemaAware, HCIOLogWriterInf* logWriter);

    // The cells of a coverage's grid envelope on each axis (high - low + 1).
    // 1 for no envelope, or an extent that is not positive or does not fit
    // 64 bits.
    static int32_t gridExtent(const hcgml::GMLObjectNode* coverage, uint64_t& width, uint64_t& height,
                              HCIOLogWriterInf* logWriter);

    // Fills geoCoord from a coverage's grid. 1 for no grid envelope, an
    // extent that is not positive, no origin or fewer than two offset
    // vectors, a position or offset vector that is not two finite numbers,
    // or a grid whose offset vectors do not span the plane. A srsName that
    // gives no spatial reference leaves the WKT out.
    static int32_t coverageToGeoCoord(const hcgml::GMLObjectNode* coverage, HCIGeoCoord& geoCoord,
                                      hcgml::GMLInputSourceFactory* factory, HCIOLogWriterInf* logWriter);

    // 0 when srs was set (or the URN names nothing to set), 51704 for no
    // srsName or "crs.unknown", 1 otherwise. Texts reach OGR without file or
    // network access; GML references are built through the factory.
    static int32_t srsNameToOGR(const char16_t* srsName, OGRSpatialReference& srs,
                                hcgml::GMLInputSourceFactory* factory, HCIOLogWriterInf* logWriter);

    // The CRS a coverage's two-dimensional grid is written in: the
    // horizontal part of a compound CRS (its vertical part names heights,
    // which the grid has none of), else the WKT itself; "" for a null or
    // empty WKT. vertical (may be null) gets the name of the part left out,
    // "" when none is. Throws std::bad_alloc.
    static std::string gridCRS(const char* wkt, std::string* vertical);

    // The unit URN of srs's linear unit: its EPSG code, either way round in
    // its AUTHORITY, else the EPSG unit its name and factor give; metre for
    // a CRS without a linear unit or one no EPSG unit matches;
    // a new text the caller frees with delete[]. Throws HCUtilException 8.
    static char* linearUnitURN(const OGRSpatialReference& srs);

    // The coverage of image (codestreamIndex -1: no file name). crsOut gets
    // the CRS model when the reference is the CRS dictionary. 0 or 1.
    static int32_t wktToGML(std::unique_ptr<hcgml::GMLObjectNode>& coverageOut, const HCIImageStage& image,
                            int32_t codestreamIndex, std::unique_ptr<HCCoordinateReferenceSystem>& crsOut,
                            bool useDictionary, HCIOLogWriterInf* logWriter);

    // The coverage, nested as root FeatureCollection / featureMember /
    // FeatureCollection / featureMember / coverage. 0; 51708 when it cannot
    // be made; 1 when the document has no root, the root is not a
    // FeatureCollection, or the GML layer throws.
    static int32_t insertCoverage(hcgml::GMLDocument& document, const HCIImageStage& image, int32_t codestreamIndex,
                                  std::unique_ptr<HCCoordinateReferenceSystem>& crsOut, bool useDictionary,
                                  HCIOLogWriterInf* logWriter);

    // Whether the origin and offset vectors of a grid under srsName (which
    // gave srs) are given in EPSG's latitude/longitude or northing/easting
    // order: only a URN or an OGC URL names a CRS in its own axis order.
    // The axis names (may be null) are the grid's two; east/longitude then
    // north/latitude keeps the x/y order.
    static bool needsAxisSwap(const char* srsName, const OGRSpatialReference& srs, const char* firstAxisName,
                              const char* secondAxisName);

    // needsAxisSwap for a CRS named by its srsName alone (an EPSG URN the
    // writer chose), without grid axis names.
    static bool urnNeedsAxisSwap(const std::string& srsName);

    // The two numbers as plain decimals, blank-separated, each in the
    // shortest form that reads back as the same double; false for values
    // that are not finite.
    static bool formatPair(double a, double b, std::string& out);
};

} // namespace Halcyra
