// Helpers shared by the GeoTIFF and spatial-reference tests (header-only):
// a log writer that keeps what it is given, a scoped environment variable,
// and GDAL as the oracle for coordinate systems. Not for production code.
#pragma once

#include "hc_log.h"
#include "hcos_testing.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace Halcyra {
namespace testing {

class RecordingLogWriter : public HCIOLogWriterInf {
public:
    void setLevel(uint32_t level) override { m_level = level; }
    uint32_t getLevel() const override { return m_level; }
    void write(uint32_t level, const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lines.push_back(std::to_string(level) + " " + text);
    }
    std::string all() const
    {
        std::string joined;
        for (const std::string& line : lines)
            joined += line + "\n";
        return joined;
    }
    std::vector<std::string> lines;

private:
    std::mutex m_mutex;
    uint32_t m_level = 100;
};

using hcos::testing::ScopedEnv;

// GDAL's own reading of a coordinate-system text (WKT, "EPSG:n"), x/y order.
inline OGRSpatialReference gdalSrs(const char* text)
{
    OGRSpatialReference srs;
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    srs.SetFromUserInput(text);
    return srs;
}

// The WKT GDAL exports for a text.
inline std::string gdalWkt(const char* text)
{
    char* wkt = nullptr;
    gdalSrs(text).exportToWkt(&wkt);
    std::string result = wkt ? wkt : "";
    CPLFree(wkt);
    return result;
}

// Whether GDAL takes two texts for the same coordinate system.
inline bool gdalSame(const char* a, const char* b)
{
    const OGRSpatialReference sa = gdalSrs(a);
    const OGRSpatialReference sb = gdalSrs(b);
    return !sa.IsEmpty() && !sb.IsEmpty() && sa.IsSame(&sb);
}

} // namespace testing
} // namespace Halcyra
