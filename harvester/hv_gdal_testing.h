// GDAL as the tests' oracle for AUX files.
#pragma once

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <string>
#include <vector>

namespace hvtest {

// What GDAL reads from an AUX file.
struct AuxContent {
    bool opened = false;
    int width = 0, height = 0, bands = 0;
    GDALDataType type = GDT_Unknown;
    std::vector<double> transform;
    std::string epsg; // empty when no projection is found
};

// Opens path read-only through GDAL and copies the size, band count, first band's sample type,
// geotransform and EPSG code. A file GDAL cannot open gives opened false with every other field at
// its default.
inline AuxContent readAux(const std::string& path)
{
    GDALAllRegister();
    AuxContent out;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds)
        return out;
    out.opened = true;
    out.width = ds->GetRasterXSize();
    out.height = ds->GetRasterYSize();
    out.bands = ds->GetRasterCount();
    if (out.bands > 0)
        out.type = ds->GetRasterBand(1)->GetRasterDataType();
    double t[6];
    if (ds->GetGeoTransform(t) == CE_None)
        out.transform.assign(t, t + 6);
    // The code is the authority code found by AutoIdentifyEPSG on a copy of the dataset's
    // reference. Failing that, it is the first of FindMatches' candidates. Both arrays FindMatches
    // returns are freed here.
    if (const OGRSpatialReference* srs = ds->GetSpatialRef()) {
        OGRSpatialReference copy(*srs);
        copy.AutoIdentifyEPSG();
        if (const char* code = copy.GetAuthorityCode(nullptr)) {
            out.epsg = code;
        } else {
            int count = 0;
            int* confidence = nullptr;
            OGRSpatialReferenceH* matches = copy.FindMatches(nullptr, &count, &confidence);
            if (count > 0) {
                const char* found = OGRSpatialReference::FromHandle(matches[0])->GetAuthorityCode(nullptr);
                out.epsg = found ? found : "";
            }
            OSRFreeSRSArray(matches);
            CPLFree(confidence);
        }
    }
    GDALClose(ds);
    return out;
}

} // namespace hvtest
