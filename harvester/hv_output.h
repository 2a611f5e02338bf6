// The files an import writes: QRV reference files, world files, AXL map
// files and AUX side-car files (the last made by GDAL's HFA driver in memory).
//
// Text files end their lines in CR LF, written as such (the QRV file has no
// line end); numbers are written in the C locale whatever the process's
// locale. A regular file is written beside its path and renamed over it
// once whole and closed, so a failed write leaves an earlier file
// as it was. Every write and close is checked: a failure logs "error
// writing to <path>" at level 3 with errno as the code and the system's
// reason after it, removes the partial file and returns errno. A relative
// path is named below the folder given for it, where there is one.
#pragma once

#include "hc_filespec.h"
#include "hc_log.h"
#include "hcv_navigator.h"
#include "hcv_rasterProps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Halcyra {

// printf's "%.*f" in the C locale.
std::string formatFixed(double value, int decimals = 6);
// "%f" when that reads back as the same double, else with as many more
// decimals as it takes. Finite values only.
std::string formatExact(double value);
// & < > " ' as entities.
std::string xmlEscape(const std::string& text);

// Writes text to a new file at path (replacing it once whole). 0 or errno
// as above; a symbolic link is not followed (ELOOP), a directory is not
// replaced (EISDIR); a FIFO or a device is written as it is, and a FIFO
// without a reader is not waited for (ENXIO). folder: where a relative
// path lies, for the log line.
int32_t writeTextFile(const HCFileSpec& path, const std::string& text, HCIOLogWriterInf* log,
                      const std::string& folder = std::string());

// The longest URL that qrvsource reads from a QRV file.
constexpr size_t kQrvReadableUrl = 1022;

// "http://" server "/halcyra/pixd/getimage?cat=" catalog "&item=" item, no
// line end. 0 or errno. A file written whose URL is longer than qrvsource
// reads is named in the log at level 4.
int32_t writeQrvFile(const HCFileSpec& path, const char* serverText, const char* catalog, const char* itemPath,
                     HCIOLogWriterInf* log, const std::string& folder = std::string());
// The six lines xres, 0, 0, yres and the centre of the upper-left pixel
// (ulx + xres / 2, uly + yres / 2). 0 or errno.
std::string worldFileText(const HCvSpatialDomain& domain);
int32_t writeWorldFile(const HCFileSpec& path, const HCvSpatialDomain& domain, HCIOLogWriterInf* log,
                       const std::string& folder = std::string());

// The AXL text for the QRV files (relative names), the corners, the EPSG
// code (0: no coordinate-system elements) and the workspace directory.
std::string axlText(const HCvPoint& lowerLeft, const HCvPoint& upperRight, const std::vector<HCFileSpec>& qrvFiles,
                    uint32_t epsg, const std::string& workspaceDirectory);
// An empty list writes nothing and gives 0; else the AXL file with the
// current directory as workspace. 0 or errno.
int32_t makeAXL(const HCFileSpec& path, const HCvPoint& lowerLeft, const HCvPoint& upperRight,
                const std::vector<HCFileSpec>& qrvFiles, uint32_t epsg, HCIOLogWriterInf* log);
// The same with the workspace directory given; a relative path is named in
// the log below it (the AXL file lies in its workspace).
int32_t makeAXL(const HCFileSpec& path, const HCvPoint& lowerLeft, const HCvPoint& upperRight,
                const std::vector<HCFileSpec>& qrvFiles, uint32_t epsg, const std::string& workspaceDirectory,
                HCIOLogWriterInf* log);

// Sample type codes of makeAUX.
enum HvSampleType : int32_t {
    HV_SAMPLE_U8 = 1, HV_SAMPLE_S8 = 2, HV_SAMPLE_U16 = 3, HV_SAMPLE_S16 = 4,
    HV_SAMPLE_U32 = 5, HV_SAMPLE_S32 = 6, HV_SAMPLE_F32 = 7, HV_SAMPLE_F64 = 8,
};
// The bytes of an auxiliary-only HFA file named name (its last component
// is recorded) with the size, bands, type, geotransform and the projection
// of the WKT (or else the EPSG code) in ESRI's form, made in memory. 0 made,
// 1 failed, 7 no geotransform.
int32_t makeAuxBytes(const double* geoTransform, int32_t width, int32_t height, int32_t bands, int32_t sampleType,
                     const char* wkt, uint32_t epsg, const char* name, std::string& bytes);
// makeAuxBytes written to path as writeTextFile writes (a failed write is
// logged and an earlier file kept). 0 written, 1 failed, 7 no geotransform.
int32_t makeAUX(const double* geoTransform, int32_t width, int32_t height, int32_t bands, int32_t sampleType,
                const char* wkt, uint32_t epsg, const HCFileSpec& path, HCIOLogWriterInf* log = nullptr);

} // namespace Halcyra
