// Helpers of the GMLJP2 writing tests (header-only): georeferenced stages,
// what a written file's "gml.data" box holds, the georeference the reader
// manager gives each codestream, and CRS comparison through OGR. Not for
// production code.
#pragma once

#include "GMLJP2Constants.h"
#include "GMLJP2ReaderManager.h"
#include "JPCReader.h"
#include "JPXBox.h"
#include "gmljp2_testing.h"
#include "hci_geocoord.h"
#include "jp2_write_testing.h"

#include <ogr_spatialref.h>

#include <cpl_conv.h>

#include <string>
#include <vector>

namespace Halcyra::testing::gmljp2 {

// The WKT GDAL gives for an EPSG code, or for any OGR user-input text.
inline std::string wktOf(const std::string& definition)
{
    OGRSpatialReference srs;
    if (srs.SetFromUserInput(definition.c_str()) != OGRERR_NONE)
        return std::string();
    char* text = nullptr;
    srs.exportToWkt(&text);
    std::string wkt = text ? text : "";
    CPLFree(text);
    return wkt;
}

// Both WKTs name the same CRS (axis order of geographic CRSs aside).
inline bool sameCRSAs(const char* ours, const std::string& theirs)
{
    if (!ours)
        return false;
    OGRSpatialReference a, b;
    if (a.importFromWkt(ours) != OGRERR_NONE || b.importFromWkt(theirs.c_str()) != OGRERR_NONE)
        return false;
    const char* options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                             "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
    return a.IsSame(&b, options);
}

// The members of a written file's "gml.data" box: labels and XML texts.
struct GMLData {
    bool present = false;
    std::vector<std::string> labels;
    std::vector<std::string> documents;
};

inline GMLData gmlDataOf(const Opened& opened)
{
    GMLData data;
    const JPXBoxAssoc* box = opened.manager ? findGMLDataBox(*opened.manager) : nullptr;
    if (!box)
        return data;
    data.present = true;
    for (uint32_t i = 0; i < box->getNumChildren(); ++i) {
        const JPXBox* child = box->getChild(i);
        if (!child || child->getType() != JPXBox::kAssoc)
            continue;
        const auto* member = static_cast<const JPXBoxAssoc*>(child);
        const JPXBox* first = member->getFirstBox();
        const JPXBox* xmlBox = member->getChild(0);
        if (!first || first->getType() != JPXBox::kLabel || !xmlBox || xmlBox->getType() != JPXBox::kXML)
            continue;
        data.labels.push_back(static_cast<const JPXBoxLabel*>(first)->getText());
        const uint8_t* bytes = nullptr;
        uint64_t length = 0;
        getXMLText(*static_cast<const JPXBoxXML*>(xmlBox), bytes, length);
        data.documents.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
    return data;
}

// The georeference the reader manager gives codestream index.
struct ReadGeo {
    int32_t status = -1;
    bool implicit = true;
    HCIGeoCoord geo;
};

inline ReadGeo readGeo(GMLJP2ReaderManager& manager, uint32_t index)
{
    ReadGeo g;
    JPCReader* reader = nullptr;
    g.status = manager.createReader(index, reader);
    if (reader) {
        HCIRefPtr<JPCReader> held;
        held.adopt(reader);
        g.implicit = reader->isGeoCoordImplicit();
        if (reader->getGeoCoord())
            g.geo = *reader->getGeoCoord();
    }
    return g;
}

} // namespace Halcyra::testing::gmljp2
