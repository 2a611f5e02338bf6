/*
 * A raster dataset backed by a QRV file whose first line is an image URL. On first use, init hands
 * that URL to the rendering engine to get a content object, sets its transport format, initialises
 * it and reads its raster properties. The georeference comes from a sibling world file with the
 * "qvw" extension when that file holds six usable numbers, otherwise from the content's
 * IHCGeoSpatialInfo; it yields the domain, the rotation terms and the envelope extent. search
 * takes a snapshot of that state under m_mutex, turns the query's pixel window and spatial filter
 * into a view with HCvGeoNavigator, and makes a QRVRaster over the shared content object. A failed
 * start is tried again on the next search.
 */
#include "qrv_dataset.h"

#include "qrv_raster.h"
#include "qrv_trace.h"

#include "hc_filespec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Halcyra {

namespace {

// kMaxUrl bounds the QRV URL; only the first kWorldFileBytes of a world file are read, and the
// rest is ignored.
constexpr size_t kMaxUrl = 1022;
constexpr size_t kWorldFileBytes = 600;

// One "%lf": blanks, an optional sign, a number in the C locale. A number
// beyond a double's range (either way) reads as NaN.
const char* readNumber(const char* p, double& value)
{
    // from_chars accepts neither leading blanks nor a '+', so both are skipped here. On an
    // out-of-range number it leaves value unchanged but still moves past the text, hence the
    // explicit NaN.
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '+')
        ++p;
    const auto r = std::from_chars(p, p + std::strlen(p), value);
    if (r.ec == std::errc::result_out_of_range)
        value = std::nan("");
    return r.ec == std::errc() || r.ec == std::errc::result_out_of_range ? r.ptr : nullptr;
}

// Opens path for reading when it is a regular file; else null with the
// errno in error. Anything that is not a regular file (a FIFO, which would
// block open() until a writer comes, a device, a directory) is refused with
// its name in the trace log and error 0.
FILE* openRegularFile(const char* path, int& error)
{
    error = EILSEQ; // no UTF-8 path
    if (!path)
        return nullptr;
    // O_NONBLOCK only guards the open itself; it is cleared below once fstat shows a regular file,
    // so reads then block as usual. O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        error = 0;
        ::close(fd);
        traceString("not a regular file", path);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // When clearing the flag or fdopen fails, no FILE owns the descriptor, so it is closed here
    // and error keeps that errno.
    FILE* file = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "r") : nullptr;
    error = file ? 0 : errno;
    if (!file)
        ::close(fd);
    return file;
}

// The map box between (x0, y0) and (x1, y1) as a view rectangle in
// geographic space: its origin on the corner that comes first in the
// image's rows and columns (the west edge when x grows with the columns,
// else the east; the north edge when y falls with the rows, else the
// south), its size positive.
HCvRect viewOfBox(const HCvSpatialDomain& domain, double x0, double y0, double x1, double y1)
{
    const double west = std::fmin(x0, x1), east = std::fmax(x0, x1);
    const double south = std::fmin(y0, y1), north = std::fmax(y0, y1);
    // Example: with xres 2 and yres -2, the box (10, 50)-(0, 40) gives origin (0, 50) and a size
    // of 10 by 10.
    return HCvRect{domain.xres > 0 ? west : east, domain.yres < 0 ? north : south, east - west, north - south};
}

} // namespace

// Reads six numbers in order. A missing or unreadable number makes the text unusable. A NaN or
// infinity, including an out-of-range number, gives kNotFinite, but only once all six have read. A
// zero first or fourth value makes the text unusable. Text after the sixth number is ignored.
WorldFileText parseWorldFile(const char* text, double values[6])
{
    const char* p = text;
    bool finite = true;
    for (int i = 0; i < 6; ++i) {
        p = p ? readNumber(p, values[i]) : nullptr;
        if (!p)
            return WorldFileText::kUnusable;
        finite = finite && std::isfinite(values[i]);
    }
    if (!finite)
        return WorldFileText::kNotFinite;
    return values[0] != 0 && values[3] != 0 ? WorldFileText::kUsable : WorldFileText::kUnusable;
}

// A domain needs finite corners and finite, non-zero pixel sizes.
bool usableDomain(const HCvSpatialDomain& d)
{
    return std::isfinite(d.ulx) && std::isfinite(d.uly) && std::isfinite(d.xres) && std::isfinite(d.yres) &&
           d.xres != 0 && d.yres != 0;
}

// Reads the first line only, up to LF or CRLF; a CR followed by anything else stays in the URL. A
// NUL byte, more than kMaxUrl characters, a read error or an empty line refuses the file, with the
// reason in why.
bool readQrvUrl(FILE* file, std::string& url, const char** why)
{
    url.clear();
    const char* refused = nullptr;
    int c;
    // The loop stops at the first refusal, so why names the first problem found.
    while (!refused && (c = std::fgetc(file)) != EOF && c != '\n') {
        if (c == '\r') {
            // A CR that ends the line is not part of the URL.
            const int next = std::fgetc(file);
            if (next == EOF || next == '\n')
                break;
            std::ungetc(next, file);
        }
        if (c == '\0')
            refused = "QRV file holds a NUL byte";
        else if (url.size() >= kMaxUrl)
            refused = "QRV URL longer than 1022 characters";
        else
            url += static_cast<char>(c);
    }
    // A read error is told apart from end of file only here, after the loop.
    if (!refused && std::ferror(file))
        refused = "QRV file cannot be read";
    if (!refused && url.empty())
        refused = "QRV file holds no URL";
    if (why)
        *why = refused;
    return !refused;
}

// The dataset holds its own reference on the engine, released in the destructor.
QRVRasterDataset::QRVRasterDataset(const ImsUString& directory, const ImsUString& fileName,
                                   IHCRenderingEngine* engine)
    : m_directory(directory), m_fileName(fileName), m_reng(engine)
{
    if (m_reng)
        m_reng->AddRef();
}

QRVRasterDataset::~QRVRasterDataset()
{
    if (m_extent)
        m_extent->release();
    if (m_coordSys)
        m_coordSys->release();
    if (m_reng)
        m_reng->Release();
    if (m_imp)
        m_imp->Release();
}

// The copy shares the engine, the content object and the extent, each with an added reference, and
// copies the georeference while holding the lock. If anything throws, the half-built copy is
// released and null is returned.
IImsObject* QRVRasterDataset::clone()
{
    TraceScope scope("QRVRasterDataset::clone");
    QRVRasterDataset* copy = nullptr;
    try {
        HCWinMutexLock lock(&m_mutex);
        copy = new QRVRasterDataset(m_directory, m_fileName, m_reng);
        copy->m_props = m_props;
        copy->m_rotationB = m_rotationB;
        copy->m_rotationD = m_rotationD;
        copy->m_domain = m_domain;
        copy->m_georeferenced = m_georeferenced;
        copy->m_imp = m_imp;
        if (m_imp)
            m_imp->AddRef();
        copy->m_extent = m_extent;
        if (m_extent)
            m_extent->addRef();
    } catch (...) {
        if (copy)
            copy->release();
        copy = nullptr;
    }
    traceReturnPointer(copy);
    return copy;
}

void QRVRasterDataset::addDataListener(IImsObject*) {}

void QRVRasterDataset::removeDataListener(IImsObject*) {}

const ImsUString& QRVRasterDataset::getName()
{
    return m_fileName;
}

IImsObject* QRVRasterDataset::getRasterBands()
{
    return nullptr;
}

IImsCoordSys* QRVRasterDataset::getCoordSys()
{
    return m_coordSys;
}

IImsObject* QRVRasterDataset::getFootPrint()
{
    return nullptr;
}

IImsEnvelope* QRVRasterDataset::getExtent()
{
    TraceScope scope("QRVRasterDataset::getExtent");
    HCWinMutexLock lock(&m_mutex);
    // Each call gives the caller a reference of its own.
    if (m_extent)
        m_extent->addRef();
    traceReturnPointer(m_extent);
    return m_extent;
}

int32_t QRVRasterDataset::isGeoReferenced()
{
    HCWinMutexLock lock(&m_mutex);
    return m_georeferenced;
}

int32_t QRVRasterDataset::getWidth()
{
    HCWinMutexLock lock(&m_mutex);
    return static_cast<int32_t>(m_props.width);
}

int32_t QRVRasterDataset::getHeight()
{
    HCWinMutexLock lock(&m_mutex);
    return static_cast<int32_t>(m_props.height);
}

void QRVRasterDataset::getGeoReference(double* a, double* b, double* c, double* d, double* e, double* f)
{
    TraceScope scope("QRVRasterDataset::getGeoReference");
    HCWinMutexLock lock(&m_mutex);
    // Values in the order A to F: xres, m_rotationB, ulx, m_rotationD, yres, uly. ulx and uly are
    // the outer corner, not a pixel centre. A null output is skipped, but every value is traced.
    const double values[6] = {m_domain.xres, m_rotationB, m_domain.ulx, m_rotationD, m_domain.yres, m_domain.uly};
    double* out[6] = {a, b, c, d, e, f};
    static const char* const names[6] = {"A", "B", "C", "D", "E", "F"};
    for (int i = 0; i < 6; ++i) {
        if (out[i])
            *out[i] = values[i];
        traceDouble(names[i], values[i]);
    }
}

IImsObject* QRVRasterDataset::getColorMap()
{
    return nullptr;
}

// Returns 0 at once when a content object already exists. An exception yields 8 and drops any
// partly made content object. m_mutex stays held throughout, and readGeoRef, called from within,
// takes it again on the same thread.
int32_t QRVRasterDataset::init()
{
    TraceScope scope("QRVRasterDataset::init");
    HCWinMutexLock lock(&m_mutex);
    traceInt("m_ref", m_ref.load());
    if (m_imp)
        return 0;
    int32_t rv = 1;
    try {
        const HCFileSpec path(m_directory.narrow(), m_fileName.narrow(), 1);
        rv = initImp(path);
    } catch (...) {
        rv = 8;
        if (m_imp)
            m_imp->Release();
        m_imp = nullptr;
    }
    traceResult(rv, "initImp(path)");
    return rv;
}

int32_t QRVRasterDataset::initImp(const HCFileSpec& path)
{
    TraceScope scope("QRVRasterDataset::initImp");
    // The UTF-8 path is what the file functions take (null when it is not
    // valid UTF-8).
    int error = 0;
    FILE* file = openRegularFile(path.widePath() ? path.utf8Path() : nullptr, error);
    if (!file) {
        traceUString(withReason("QRV file cannot be opened", error).append(", dataset refused").c_str(), m_fileName);
        return 1;
    }
    std::string url;
    const char* why = nullptr;
    bool read = readQrvUrl(file, url, &why);
    // errno is read before fclose can change it. A close failure only turns a good read into a
    // refusal, so an earlier reason is kept.
    error = std::ferror(file) ? errno : 0;
    if (std::fclose(file) != 0 && read) {
        read = false;
        why = "QRV file cannot be read";
        error = errno;
    }
    if (!read) {
        traceUString(withReason(why, error).append(", dataset refused").c_str(), m_fileName);
        return 1;
    }
    traceString("url", url.c_str());
    // Without an engine the dataset is refused with 1, after the URL has been read and traced.
    if (!m_reng)
        return 1;

    IHCContentImp* imp = nullptr;
    HRESULT hr = m_reng->CreateContentSource(url.c_str(), nullptr, &imp);
    traceResult(hr, "m_reng->CreateContentSource( url, NULL, &m_imp )");
    // S_OK with null content is a refusal with status 1. A failure code becomes a dataset status
    // through statusFromResult.
    if (FAILED(hr) || !imp) {
        if (imp)
            imp->Release();
        return FAILED(hr) ? statusFromResult(hr) : 1;
    }
    m_imp = imp;
    // Once m_imp is set, every failure drops it, so a later search starts over from scratch.
    auto fail = [this](HRESULT result) {
        m_imp->Release();
        m_imp = nullptr;
        return statusFromResult(result);
    };

    void* found = nullptr;
    hr = m_imp->FindInterface(IID_IHCTransportFormat, &found);
    traceResult(hr, "m_imp->FindInterface( IID_IHCTransportFormat, (void**)&pTransportFormat )");
    // The transport interface is optional. The configured format is tried first, with "jpg" as the
    // fallback, and neither outcome stops the start.
    if (SUCCEEDED(hr) && found) {
        auto* transport = static_cast<IHCTransportFormat*>(found);
        hr = transport->SetTransportFormat(qrvTransportFormat());
        traceResult(hr, "pTransportFormat->SetTransportFormat( gTransportFormat )");
        if (FAILED(hr)) {
            hr = transport->SetTransportFormat(HCV_TRANSPORT_FMT_JPG);
            traceResult(hr, "pTransportFormat->SetTransportFormat( HCV_TRANSPORT_FMT_JPG )");
        }
        transport->Release();
    }

    // Init runs only after the transport format is settled.
    hr = m_imp->Init();
    traceResult(hr, "m_imp->Init()");
    if (FAILED(hr))
        return fail(hr);
    HCvRasterProps props;
    hr = m_imp->GetRasterProps(&props);
    traceResult(hr, "m_imp->GetRasterProps( &m_props )");
    if (FAILED(hr))
        return fail(hr);
    // A refused georeference drops the content object; kNone keeps it, so an image without a
    // georeference still opens. m_props is set only on full success, which is why readGeoRef takes
    // props as a parameter.
    if (readGeoRef(props) == GeoRef::kRefused) {
        m_imp->Release();
        m_imp = nullptr;
        return 1;
    }
    m_props = props;
    return 0;
}

QRVRasterDataset::GeoRef QRVRasterDataset::readGeoRef(const HCvRasterProps& props)
{
    TraceScope scope("QRVRasterDataset::readGeoRef");
    HCWinMutexLock lock(&m_mutex);
    // The last three characters of the joined path become "qvw", so "a.xyz" gives "a.qvw". A path
    // shorter than three characters is used as it is.
    std::u16string world = ImsPathJoin(m_directory, m_fileName).text();
    if (world.size() >= 3)
        world.replace(world.size() - 3, 3, u"qvw");
    const ImsUString worldPath(world);
    traceUString("tempPath", worldPath);

    // Kept only once the extent proves finite.
    bool georeferenced = false;
    HCvSpatialDomain domain{};
    double rotationB = 0;
    double rotationD = 0;
    auto refuse = [&](const char* what, int error) {
        const std::string line = withReason("world file " + std::string(worldPath.narrow()) + what, error);
        traceUString((line + ", dataset refused").c_str(), m_fileName);
        return GeoRef::kRefused;
    };
    int error = 0;
    // openRegularFile gives error 0 for a name that is not a regular file, so a directory or FIFO
    // there is treated like a missing world file.
    FILE* file = openRegularFile(worldPath.narrow(), error);
    // Only a world file that is not there leaves the georeference to the
    // content.
    if (!file && error != 0 && error != ENOENT)
        return refuse(" cannot be opened", error);
    if (file) {
        traceLine("file open ok");
        char text[kWorldFileBytes + 1];
        // The buffer has one spare byte for the terminator. An empty file counts as unusable,
        // leaving the georeference to the content object.
        const size_t n = ImsFileRead(text, 1, kWorldFileBytes, file);
        error = std::ferror(file) ? errno : 0;
        if (ImsFileClose(file) != 0 && error == 0)
            error = errno;
        if (error != 0)
            return refuse(" cannot be read", error);
        text[n] = '\0';
        double v[6];
        const WorldFileText parsed = n > 0 ? parseWorldFile(text, v) : WorldFileText::kUnusable;
        if (parsed == WorldFileText::kNotFinite) {
            traceUString("world file number not finite, dataset refused", m_fileName);
            return GeoRef::kRefused;
        }
        if (parsed == WorldFileText::kUsable) {
            // A world file names the centre of the upper-left pixel, the
            // domain that pixel's outer corner.
            domain = HCvSpatialDomain{v[4] - v[0] / 2 - v[2] / 2, v[5] - v[1] / 2 - v[3] / 2, v[0], v[3]};
            rotationD = v[1];
            rotationB = v[2];
            georeferenced = true;
        }
    }
    // The content object is asked only when no world file gave a georeference. An unusable domain
    // from it is ignored rather than refused.
    if (!georeferenced && m_imp) {
        traceLine("Getting IHCGeoSpatialInfo interface...");
        void* found = nullptr;
        if (SUCCEEDED(m_imp->FindInterface(IID_IHCGeoSpatialInfo, &found)) && found) {
            auto* geo = static_cast<IHCGeoSpatialInfo*>(found);
            traceLine("calling pGeoInf->GetSpatialDomain(&m_domain)...");
            HCvSpatialDomain given{};
            if (SUCCEEDED(geo->GetSpatialDomain(&given)) && usableDomain(given)) {
                traceLine("got it!");
                domain = given;
                georeferenced = true;
            }
            geo->Release();
        }
    }
    HCvGeoNavigator navigator;
    // If the navigator rejects the props or the domain, the result is kNone and the dataset's
    // earlier state is left unchanged.
    if (!georeferenced || !navigator.setImage(props) || !navigator.setGeoReference(domain)) {
        traceLine("No geo info");
        return GeoRef::kNone;
    }
    const HCvPoint lowerLeft = navigator.getLowerLeft(HCV_SPACE_GEO);
    const HCvPoint upperRight = navigator.getUpperRight(HCV_SPACE_GEO);
    // Large finite values can still yield infinite corners; such a dataset is refused.
    if (!std::isfinite(lowerLeft.x) || !std::isfinite(lowerLeft.y) || !std::isfinite(upperRight.x) ||
        !std::isfinite(upperRight.y)) {
        traceUString("extent not finite, dataset refused", m_fileName);
        return GeoRef::kRefused;
    }
    // The dataset's georeference changes only here, after every check has passed.
    m_domain = domain;
    m_rotationB = rotationB;
    m_rotationD = rotationD;
    // Ordered whichever way the image faces.
    IImsEnvelope* extent = ImsCreateEnvelope();
    // Sorting the corners keeps min at or below max even when xres is negative or yres positive.
    extent->setCoords(std::fmin(lowerLeft.x, upperRight.x), std::fmin(lowerLeft.y, upperRight.y),
                      std::fmax(lowerLeft.x, upperRight.x), std::fmax(lowerLeft.y, upperRight.y));
    if (m_extent)
        m_extent->release();
    m_extent = extent;
    m_georeferenced = 1;
    traceDouble("m_domain.ulx", m_domain.ulx);
    traceDouble("m_domain.uly", m_domain.uly);
    traceDouble("m_domain.xres", m_domain.xres);
    traceDouble("m_domain.yres", m_domain.yres);
    return GeoRef::kGeoreferenced;
}

// Copies the content object, with a reference of its own, and the georeference under the lock,
// then works unlocked while it reads the query and drives the navigator.
IImsRaster* QRVRasterDataset::search(IImsRasterQuery* query, int32_t* /*status*/)
{
    TraceScope scope("QRVRasterDataset::search");
    if (!query) {
        traceReturnPointer(nullptr);
        return nullptr;
    }
    IHCContentImp* imp = nullptr;
    IImsRaster* raster = nullptr;
    try {
        HCvRasterProps props;
        HCvSpatialDomain domain{};
        int32_t georeferenced = 0;
        {
            HCWinMutexLock lock(&m_mutex);
            // init takes m_mutex again on this thread.
            if (!m_imp)
                init(); // a start that failed is tried again
            imp = m_imp;
            if (imp)
                imp->AddRef();
            props = m_props;
            domain = m_domain;
            georeferenced = m_georeferenced;
        }
        int32_t column = 0, row = 0, width = 0, height = 0;
        query->getPixelWindow(&column, &row, &width, &height);
        // The window must be non-empty and start inside the image; a negative column or row
        // becomes a large unsigned value and fails here.
        if (width > 0 && height > 0 && static_cast<uint32_t>(column) < props.width &&
            static_cast<uint32_t>(row) < props.height && imp) {
            // Stays all zero unless a geographic query on a georeferenced dataset carries a
            // spatial filter with an envelope. A later filter overwrites an earlier one.
            HCvRect requested{0, 0, 0, 0};
            if (query->getKind() == IMS_QUERY_GEOGRAPHIC && georeferenced) {
                if (IImsSpatialFilterEnum* filters = query->getSpatialFilters()) {
                    int32_t kind = 0;
                    // Every entry is released, whether it is spatial or not.
                    for (IImsObject* entry = filters->first(&kind); entry; entry = filters->next(&kind)) {
                        if (kind == IMS_FILTER_ENTRY_SPATIAL) {
                            auto* filter = static_cast<IImsSpatialFilter*>(entry);
                            IImsGeometry* geometry = filter->getGeometry();
                            IImsEnvelope* envelope = geometry ? geometry->getEnvelope() : nullptr;
                            if (envelope) {
                                const double x = envelope->getMinX();
                                const double y = envelope->getMinY();
                                // Mode 1 uses only the envelope's minimum corner and spans one
                                // pixel from it; any other mode uses the whole envelope.
                                requested = filter->getMode() == 1
                                                ? viewOfBox(domain, x, y, x + domain.xres, y + domain.yres)
                                                : viewOfBox(domain, x, y, envelope->getMaxX(), envelope->getMaxY());
                                envelope->release();
                            }
                            if (geometry)
                                geometry->release();
                        }
                        entry->release();
                    }
                    filters->release();
                }
            }
            int32_t tw = 0, th = 0;
            query->getOutputSize(&tw, &th);
            // A missing or non-positive output size falls back to 400 by 400.
            if (tw <= 0 || th <= 0)
                tw = th = 400;

            // The view is clipped to the image, then the clipped view is fitted to the output size
            // at the quality threshold and set again, so the scene follows the fit.
            HCvGeoNavigator navigator;
            navigator.setImage(props);
            navigator.setGeoReference(domain);
            navigator.setView(requested, HCV_SPACE_GEO);
            navigator.clipViewToImage();
            const HCvRect view = navigator.viewRect(HCV_SPACE_GEO, false);
            navigator.setViewSize(tw, th, HCV_SPACE_MAG);
            navigator.zoomToFit(view, HCV_SPACE_GEO, qrvQualityThreshold());
            navigator.setView(view, HCV_SPACE_GEO);
            HCvDecodeBuffer scene{};
            navigator.getScene(scene, HCV_SPACE_MAG, true);
            traceInt("tw", tw);
            traceInt("th", th);
            traceDouble("scene.width", scene.scene.width);
            traceDouble("scene.height", scene.scene.height);
            // The negated tests also catch NaN sizes.
            if (!(scene.scene.width > 0) || !(scene.scene.height > 0)) {
                traceLine("Invalid scene");
            } else {
                HCvDecodeBuffer normalized{};
                navigator.getScene(normalized, HCV_SPACE_NORMALIZED, false);
                const HCvScene& n = normalized.scene;
                // The raster is made only when the normalized scene overlaps the range 0 to 1 on
                // both axes.
                if (n.x < 1 && n.x + n.width > 0 && n.y < 1 && n.y + n.height > 0)
                    raster = QRVRaster::create(imp, navigator);
                else
                    traceLine("Scene out of bounds");
            }
        }
    } catch (...) {
        raster = nullptr;
    }
    // The reference taken under the lock is dropped on every path, including after an exception.
    if (imp)
        imp->Release();
    traceReturnPointer(raster);
    return raster;
}

} // namespace Halcyra
