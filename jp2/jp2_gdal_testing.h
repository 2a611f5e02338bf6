// GDAL as the tests' reference reader of JPEG 2000 files.
#pragma once

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gdaltest {

// What GDAL reads from a file.
struct GdalView {
    bool opened = false;
    bool georeferenced = false; // a geotransform was read
    int width = 0, height = 0, bands = 0;
    double gt[6] = {};
    std::string wkt;             // "" for none
    std::vector<uint8_t> pixels; // 8-bit, band-interleaved by pixel
};

// sources: GDAL's georeference sources ("GMLJP2", "GEOJP2"; null: its
// default); side files are not read.
inline GdalView readWithGdal(const std::string& path, const char* sources)
{
    GDALAllRegister();
    CPLSetThreadLocalConfigOption("GDAL_GEOREF_SOURCES", sources);
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    GdalView v;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    CPLSetThreadLocalConfigOption("GDAL_GEOREF_SOURCES", nullptr);
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
    if (!ds)
        return v;
    v.opened = true;
    v.width = GDALGetRasterXSize(ds);
    v.height = GDALGetRasterYSize(ds);
    v.bands = GDALGetRasterCount(ds);
    v.georeferenced = GDALGetGeoTransform(ds, v.gt) == CE_None;
    const char* wkt = GDALGetProjectionRef(ds);
    v.wkt = wkt ? wkt : "";
    v.pixels.resize(size_t(v.width) * v.height * v.bands);
    if (GDALDatasetRasterIO(ds, GF_Read, 0, 0, v.width, v.height, v.pixels.data(), v.width, v.height, GDT_Byte,
                            v.bands, nullptr, v.bands, v.bands * v.width, 1) != CE_None)
        v.pixels.clear();
    GDALClose(ds);
    return v;
}

// Two WKTs that GDAL calls the same CRS.
inline bool gdalIsSame(const std::string& a, const std::string& b)
{
    OGRSpatialReferenceH first = OSRNewSpatialReference(nullptr);
    OGRSpatialReferenceH second = OSRNewSpatialReference(nullptr);
    char* textA = const_cast<char*>(a.c_str());
    char* textB = const_cast<char*>(b.c_str());
    const bool same = OSRImportFromWkt(first, &textA) == OGRERR_NONE &&
                      OSRImportFromWkt(second, &textB) == OGRERR_NONE && OSRIsSame(first, second);
    OSRDestroySpatialReference(first);
    OSRDestroySpatialReference(second);
    return same;
}

} // namespace gdaltest
