#include "hv_output.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <cpl_error.h>
#include <cpl_vsi.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

namespace Halcyra {

std::string formatFixed(double value, int decimals)
{
    char text[1200];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return std::string();
    return std::string(text, r.ptr);
}

std::string formatExact(double value)
{
    for (int decimals = 6; decimals <= 1100; ++decimals) {
        std::string text = formatFixed(value, decimals);
        double back = 0.0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
        if (r.ec == std::errc() && back == value)
            return text;
    }
    return formatFixed(value, 6);
}

std::string xmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// A reader that leaves a FIFO gives EPIPE, not a SIGPIPE that would end
// the program: the signal is blocked in this thread while a FIFO or device
// is written, and one raised then is taken away.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        m_blocked = ::pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0;
    }
    ~SigpipeBlock()
    {
        if (!m_blocked)
            return;
        const int saved = errno;
        const timespec now{0, 0};
        if (!m_wasPending)
            while (::sigtimedwait(&m_pipe, nullptr, &now) == SIGPIPE) {
            }
        ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
        errno = saved;
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
    bool m_blocked = false;
};

// A FIFO or a device is written as it is, never replaced or removed; no
// wait on a FIFO that nobody reads. -1: the path is a regular file by now.
int writeInPlace(const char* path, const std::string& text)
{
    const SigpipeBlock noSigpipe;
    const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno ? errno : EIO;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int error = writeAllTo(fd, text.data(), text.size());
    if (::close(fd) != 0 && !error)
        error = errno ? errno : EIO;
    return error;
}

// Writes a new file beside path and renames it over path once it is whole
// and closed, with the permission bits of the file it replaces: a failed
// write leaves an earlier file as it was. The rename never follows a link
// that stands at path by then. No fsync: a full disk or a size limit shows
// in write or close, and a sync per file would cost an import of many
// small files some milliseconds each.
int writeBeside(const char* path, const std::string& text, const struct stat* earlier)
{
    return replaceFileBeside(path, text.data(), text.size(), earlier ? int(earlier->st_mode & 07777) : -1, false);
}

} // namespace

int32_t writeTextFile(const HCFileSpec& path, const std::string& text, HCIOLogWriterInf* log, const std::string& folder)
{
    const char* target = path.utf8Path();
    int error = 0;
    struct stat st;
    if (!target || !*target) {
        error = ENOENT;
    } else if (::lstat(target, &st) != 0) {
        error = writeBeside(target, text, nullptr);
    } else if (S_ISREG(st.st_mode)) {
        // A file the user may not write is not replaced either.
        error = ::access(target, W_OK) != 0 ? (errno ? errno : EACCES) : writeBeside(target, text, &st);
    } else if (S_ISLNK(st.st_mode)) {
        // No write through a symbolic link: it may lead out of the chosen
        // directory.
        error = ELOOP;
    } else if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
    } else {
        error = writeInPlace(target, text);
        if (error == -1)
            error = writeBeside(target, text, nullptr);
    }
    if (error) {
        std::string shown = path.ansiPath() ? path.ansiPath() : "";
        if (!folder.empty() && shown.compare(0, 1, "/") != 0)
            shown = folder + "/" + shown;
        errno = error;
        logSystemError(HCIOLogger(log), "error writing to %s", shown.c_str());
    }
    return error;
}

int32_t writeQrvFile(const HCFileSpec& path, const char* serverText, const char* catalog, const char* itemPath,
                     HCIOLogWriterInf* log, const std::string& folder)
{
    const std::string url = std::string("http://") + (serverText ? serverText : "") +
                            "/halcyra/pixd/getimage?cat=" + (catalog ? catalog : "") + "&item=" +
                            (itemPath ? itemPath : "");
    const int32_t written = writeTextFile(path, url, log, folder);
    if (written == 0 && url.size() > kQrvReadableUrl)
        HCIOLogger(log).logLevel4("QRV file %s: its URL of %zu characters is longer than qrvsource reads (%zu)",
                                  path.ansiPath() ? path.ansiPath() : "", url.size(), kQrvReadableUrl);
    return written;
}

std::string worldFileText(const HCvSpatialDomain& d)
{
    std::string text;
    // The domain names the upper-left corner, a world file the centre of
    // the upper-left pixel.
    for (double v : {d.xres, 0.0, 0.0, d.yres, d.ulx + d.xres / 2, d.uly + d.yres / 2})
        text += formatExact(v) + "\r\n";
    return text;
}

int32_t writeWorldFile(const HCFileSpec& path, const HCvSpatialDomain& domain, HCIOLogWriterInf* log,
                       const std::string& folder)
{
    return writeTextFile(path, worldFileText(domain), log, folder);
}

std::string axlText(const HCvPoint& lowerLeft, const HCvPoint& upperRight, const std::vector<HCFileSpec>& qrvFiles,
                    uint32_t epsg, const std::string& workspaceDirectory)
{
    const std::string code = std::to_string(epsg);
    std::string t;
    t += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    t += "\r\n";
    t += "<ARCXML version=\"1.1\">\r\n";
    t += "   <CONFIG>\r\n";
    t += "      <ENVIRONMENT>\r\n";
    t += "         <LOCALE country=\"US\" language=\"en\" variant=\"\" />\r\n";
    t += "         <UIFONT color=\"0,0,0\" name=\"dialog\" size=\"12\" style=\"regular\" />\r\n";
    t += "         <SCREEN dpi=\"96\" />\r\n";
    t += "      </ENVIRONMENT>\r\n";
    t += "      <MAP>\r\n";
    t += "         <PROPERTIES>\r\n";
    t += "            <ENVELOPE minx=\"" + formatFixed(std::fmin(lowerLeft.x, upperRight.x)) + "\" miny=\"" +
         formatFixed(std::fmin(lowerLeft.y, upperRight.y)) + "\" maxx=\"" +
         formatFixed(std::fmax(lowerLeft.x, upperRight.x)) + "\" maxy=\"" +
         formatFixed(std::fmax(lowerLeft.y, upperRight.y)) + "\" name=\"Initial_Extent\" />\r\n";
    t += "            <MAPUNITS units=\"decimal_degrees\" />\r\n";
    if (epsg != 0) {
        t += "            <FILTERCOORDSYS id=\"" + code + "\" />\r\n";
        t += "            <FEATURECOORDSYS id=\"" + code + "\" />\r\n";
    }
    t += "         </PROPERTIES>\r\n";
    t += "         <WORKSPACES>\r\n";
    t += "            <QRVWORKSPACE directory=\"" + xmlEscape(workspaceDirectory) + "\" name=\"jai_ws-0\" />\r\n";
    t += "         </WORKSPACES>\r\n";
    for (size_t i = 0; i < qrvFiles.size(); ++i) {
        const std::string name = xmlEscape(qrvFiles[i].utf8Path() ? qrvFiles[i].utf8Path() : "");
        t += "         <LAYER type=\"image\" name=\"" + name + "\" visible=\"true\" id=\"" + std::to_string(i) +
             "\">\r\n";
        t += "            <DATASET name=\"" + name + "\" type=\"image\" workspace=\"jai_ws-0\" />\r\n";
        if (epsg != 0)
            t += "            <COORDSYS id=\"" + code + "\" />\r\n";
        t += "         </LAYER>\r\n";
    }
    t += "      </MAP>\r\n";
    t += "   </CONFIG>\r\n";
    t += "</ARCXML>\r\n";
    t += "\r\n";
    return t;
}

int32_t makeAXL(const HCFileSpec& path, const HCvPoint& lowerLeft, const HCvPoint& upperRight,
                const std::vector<HCFileSpec>& qrvFiles, uint32_t epsg, HCIOLogWriterInf* log)
{
    if (qrvFiles.empty())
        return 0;
    const HCFileSpec here = HCFileSpec::currentDirectory();
    return makeAXL(path, lowerLeft, upperRight, qrvFiles, epsg, here.utf8Path() ? here.utf8Path() : "", log);
}

int32_t makeAXL(const HCFileSpec& path, const HCvPoint& lowerLeft, const HCvPoint& upperRight,
                const std::vector<HCFileSpec>& qrvFiles, uint32_t epsg, const std::string& workspaceDirectory,
                HCIOLogWriterInf* log)
{
    if (qrvFiles.empty())
        return 0;
    return writeTextFile(path, axlText(lowerLeft, upperRight, qrvFiles, epsg, workspaceDirectory), log,
                         workspaceDirectory);
}

namespace {

struct DatasetCloser {
    void operator()(GDALDataset* d) const { GDALClose(d); }
};

// An auxiliary-only file holds no pixels: a few kilobytes whatever the
// image's size.
constexpr vsi_l_offset kMaxAuxBytes = 64u * 1024u * 1024u;

struct MemoryFileRemover {
    std::string path;
    ~MemoryFileRemover() { VSIUnlink(path.c_str()); }
};

// GDAL's messages go nowhere while an AUX file is made.
struct QuietGdal {
    QuietGdal() { CPLPushErrorHandler(CPLQuietErrorHandler); }
    ~QuietGdal() { CPLPopErrorHandler(); }
};

// Whether GDAL reads the HFA file at path with the centres of the first
// and last pixel of the first row and column where the transform puts
// them. Its reader takes the x step always as positive, so an image whose
// x step is negative would read mirrored.
bool readsBackInPlace(const std::string& path, const double* t, int32_t width, int32_t height)
{
    std::unique_ptr<GDALDataset, DatasetCloser> back(static_cast<GDALDataset*>(
        GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
    double r[6];
    if (!back || back->GetGeoTransform(r) != CE_None)
        return false;
    const double step = std::fabs(t[1]) + std::fabs(t[2]) + std::fabs(t[4]) + std::fabs(t[5]);
    const double centres[3][2] = {{0.5, 0.5}, {width - 0.5, 0.5}, {0.5, height - 0.5}};
    for (const auto& c : centres) {
        const double x = t[0] + c[0] * t[1] + c[1] * t[2], y = t[3] + c[0] * t[4] + c[1] * t[5];
        const double rx = r[0] + c[0] * r[1] + c[1] * r[2], ry = r[3] + c[0] * r[4] + c[1] * r[5];
        const double tolerance =
            1e-3 * step + 64 * DBL_EPSILON * std::max({std::fabs(x), std::fabs(y), std::fabs(rx), std::fabs(ry)});
        if (!(std::fabs(x - rx) <= tolerance && std::fabs(y - ry) <= tolerance))
            return false;
    }
    return true;
}

} // namespace

int32_t makeAuxBytes(const double* geoTransform, int32_t width, int32_t height, int32_t bands, int32_t sampleType,
                     const char* wkt, uint32_t epsg, const char* name, std::string& bytes)
{
    bytes.clear();
    if (!geoTransform)
        return 7;
    try {
        static std::once_flag registered;
        std::call_once(registered, [] { GDALAllRegister(); });
        QuietGdal quiet;
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("HFA");
        if (!driver || !CSLFetchBoolean(driver->GetMetadata(), GDAL_DCAP_CREATE, FALSE))
            return 1;
        GDALDataType type;
        switch (sampleType) {
        case HV_SAMPLE_U8:
        case HV_SAMPLE_S8: type = GDT_Byte; break;
        case HV_SAMPLE_U16: type = GDT_UInt16; break;
        case HV_SAMPLE_S16: type = GDT_Int16; break;
        case HV_SAMPLE_U32: type = GDT_UInt32; break;
        case HV_SAMPLE_S32: type = GDT_Int32; break;
        case HV_SAMPLE_F32: type = GDT_Float32; break;
        case HV_SAMPLE_F64: type = GDT_Float64; break;
        default: return 1;
        }
        if (!name || width <= 0 || height <= 0 || bands <= 0)
            return 1;
        // The file is made in memory under its own name (the driver records
        // it); GDAL's failures show in its error state when it closes.
        static std::atomic<uint64_t> serial{0};
        const std::string fileName = name;
        const std::string memoryPath = "/vsimem/harvester-aux/" + std::to_string(::getpid()) + "-" +
                                       std::to_string(++serial) + "/" +
                                       fileName.substr(fileName.find_last_of('/') + 1);
        char** options = nullptr;
        options = CSLSetNameValue(options, "AUX", "YES");
        options = CSLSetNameValue(options, "FORCETOPESTRING", "YES");
        const MemoryFileRemover remover{memoryPath};
        std::unique_ptr<GDALDataset, DatasetCloser> dataset(
            driver->Create(memoryPath.c_str(), width, height, bands, type, options));
        CSLDestroy(options);
        if (!dataset)
            return 1;
        double transform[6];
        std::copy(geoTransform, geoTransform + 6, transform);
        if (dataset->SetGeoTransform(transform) != CE_None)
            return 1;
        OGRSpatialReference reference;
        reference.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        OGRErr made = OGRERR_FAILURE;
        if (wkt)
            made = reference.importFromWkt(wkt);
        else if (epsg != 0 && epsg <= 0x7FFFFFFFu)
            made = reference.importFromEPSG(static_cast<int>(epsg));
        if (made == OGRERR_NONE && reference.Validate() == OGRERR_NONE) {
            reference.morphToESRI();
            char* text = nullptr;
            if (reference.exportToWkt(&text) == OGRERR_NONE && text) {
                const CPLErr set = dataset->SetProjection(text);
                CPLFree(text);
                if (set != CE_None)
                    return 1;
            } else {
                CPLFree(text);
            }
        }
        CPLErrorReset();
        dataset.reset(); // writes the memory file
        if (CPLGetLastErrorType() >= CE_Failure)
            return 1;
        if (!readsBackInPlace(memoryPath, transform, width, height))
            return 1;
        vsi_l_offset length = 0;
        const GByte* data = VSIGetMemFileBuffer(memoryPath.c_str(), &length, FALSE);
        if (!data || length == 0 || length > kMaxAuxBytes)
            return 1;
        bytes.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        return 0;
    } catch (...) {
        bytes.clear();
        return 1;
    }
}

int32_t makeAUX(const double* geoTransform, int32_t width, int32_t height, int32_t bands, int32_t sampleType,
                const char* wkt, uint32_t epsg, const HCFileSpec& path, HCIOLogWriterInf* log)
{
    std::string bytes;
    const int32_t made = makeAuxBytes(geoTransform, width, height, bands, sampleType, wkt, epsg, path.utf8Path(), bytes);
    if (made != 0)
        return made;
    return writeTextFile(path, bytes, log) == 0 ? 0 : 1;
}

} // namespace Halcyra
