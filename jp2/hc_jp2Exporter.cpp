#include "hc_jp2Exporter.h"

#include "GMLJP2WriterManager.h"
#include "hc_dtInterfaces.h"
#include "hc_filespec.h"
#include "hc_log.h"
#include "hc_stream.h"
#include "hci_contentreaders.h"
#include "hci_viewerfilter.h"
#include "hcv_rasterProxy.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Halcyra {

namespace {

const char kSource[] = "hc_jp2Exporter";

HRESULT toResult(int32_t status)
{
    return status == HC_OK ? S_OK : static_cast<HRESULT>(statusToHResult(status));
}

// fn's result; an exception that escapes it becomes its status (out of
// memory: E_OUTOFMEMORY).
template <class Fn>
HRESULT guarded(const Fn& fn)
{
    try {
        return fn();
    } catch (const HCUtilException& e) {
        return toResult(e.code() ? e.code() : HC_FAILURE);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return toResult(HC_FAILURE);
    }
}

// Where a file export goes: the file the path names (a symbolic link
// followed), whether it exists and its permission bits. False for a target
// that must not be replaced: not a regular file, or not writable.
bool resolveTarget(const std::string& path, std::string& real, bool& exists, mode_t& mode)
{
    real = path;
    exists = false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) {
        // A dangling or looping link is refused.
        if (!followLinks(path, real) || ::stat(real.c_str(), &st) != 0)
            return false;
    }
    if (!S_ISREG(st.st_mode) || ::access(real.c_str(), W_OK) != 0)
        return false;
    exists = true;
    mode = st.st_mode & 07777;
    return true;
}

// A file stream that keeps the system error of the first write, seek (a
// seek writes out the buffered bytes) or close that failed.
class ExportFileStream : public HCIOFileStream {
public:
    uint32_t write(const void* buffer, uint32_t count) override
    {
        errno = 0;
        const uint32_t put = HCIOFileStream::write(buffer, count);
        if (put < count)
            keep();
        return put;
    }
    int32_t seek(int64_t offset, int32_t origin) override
    {
        errno = 0;
        const int32_t status = HCIOFileStream::seek(offset, origin);
        if (status != HC_OK)
            keep();
        return status;
    }
    int32_t close() override
    {
        errno = 0;
        const int32_t status = HCIOFileStream::close();
        if (status != HC_OK)
            keep();
        return status;
    }
    // 0 when no call failed with a system error.
    int systemError() const { return m_error; }

private:
    void keep()
    {
        if (!m_error)
            m_error = errno;
    }
    int m_error = 0;
};

// True when the image below source has a rotated grid of its own that the
// spatial domain it reports drops. The domain counts as the image's own
// when its steps are the image's and its origin the image's up to rounding
// (a data source may give the decoder a georeference of its own instead).
bool dropsRotation(IHCContentImp* source)
{
    void* found = nullptr;
    if (!source || FAILED(source->FindInterface(IID_IHCGeoTransform, &found)) || !found)
        return false;
    auto* transform = static_cast<IHCGeoTransform*>(found);
    double gt[6] = {};
    bool rotated = SUCCEEDED(transform->GetGeoTransform(gt)) && (gt[2] != 0.0 || gt[4] != 0.0);
    void* info = nullptr;
    if (rotated && SUCCEEDED(transform->QueryInterface(IID_IHCGeoSpatialInfo, &info)) && info) {
        HCvSpatialDomain domain{};
        if (SUCCEEDED(static_cast<IHCGeoSpatialInfo*>(info)->GetSpatialDomain(&domain))) {
            // Both name the upper-left corner.
            const auto same = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::fabs(b); };
            rotated = domain.xres == gt[1] && domain.yres == gt[5] && same(domain.ulx, gt[0]) && same(domain.uly, gt[3]);
        }
        static_cast<IHCGeoSpatialInfo*>(info)->Release();
    }
    transform->Release();
    return rotated;
}

} // namespace

JP2Exporter::JP2Exporter() = default;

JP2Exporter::~JP2Exporter()
{
    if (m_logger)
        m_logger->Release();
}

HRESULT JP2Exporter::NDQueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    if (iid == IID_IHCExportPlugin || iid == IID_IHCExportPlugin2)
        return handOut(static_cast<IHCExportPlugin2*>(this), out);
    if (iid == IID_IHCLoggable || iid == IID_IHCLoggable2)
        return handOut(static_cast<IHCLoggable2*>(this), out);
    return HCComUnknown::NDQueryInterface(iid, out);
}

HRESULT JP2Exporter::SetLogger(HCvLogger* logger)
{
    if (logger)
        logger->AddRef();
    if (m_logger)
        m_logger->Release();
    m_logger = logger;
    return S_OK;
}

int32_t JP2Exporter::logged(int32_t status, const char* call, int line) const
{
    HCIOLogger(m_logger).logStatus(status, "%s (file: %s line: %d)", call, kSource, line);
    return status;
}

int32_t JP2Exporter::makeImage(HCvDecodeBuffer* buffer, IHCContentImp* source, bool withBuffer, bool memory,
                               HCIRefPtr<HCIImageStage>& image)
{
    if (dropsRotation(source)) {
        HCIOLogger(m_logger).logError("the image's grid is rotated and the spatial domain its source gives has no "
                                      "rotation terms: nothing is exported (file: %s line: %d)",
                                      kSource, __LINE__);
        return JP2_EXPORT_ROTATED_GRID;
    }
    HCIRefPtr<HCIImageStage> reader;
    int32_t status = HC_OK;
    if (withBuffer) {
        HCIRefPtr<HCvDecodeBufferReader> r;
        r.adopt(HCvDecodeBufferReader::create());
        if (!r)
            return HC_OUT_OF_MEMORY;
        status = memory ? logged(r->initialize(buffer, source), "pImage->initialize(pBuffer, pISource)", __LINE__)
                        : logged(r->initialize(buffer, source), "reader->initialize(pBuffer,pISource)", __LINE__);
        reader = r.get();
    } else {
        HCIRefPtr<HCvContentImpImageReader> r;
        r.adopt(HCvContentImpImageReader::create());
        if (!r)
            return HC_OUT_OF_MEMORY;
        status = logged(r->initialize(source), "reader->initialize(pISource)", __LINE__);
        reader = r.get();
    }
    if (status != HC_OK)
        return status;
    const HCIPixel* pixel = reader->getPixelProps();
    if (pixel && pixel->hasAlpha() && pixel->getNumBandsWithoutAlpha() == 0) {
        HCIOLogger(m_logger).logLevel1("the image has no colour band, only its opacity, and an export writes no "
                                       "opacity: nothing is written");
        return JP2_EXPORT_NO_COLOUR_BAND;
    }
    HCIRefPtr<HCIViewerImageFilter> filter;
    filter.adopt(HCIViewerImageFilter::create());
    if (!filter)
        return HC_OUT_OF_MEMORY;
    status = logged(filter->initialize(reader.get(), false, false), "filter->initialize(pImage, false, false)",
                    __LINE__);
    if (status != HC_OK)
        return status;
    image = filter.get();
    return HC_OK;
}

int32_t JP2Exporter::writeImage(HCIOStreamInf& stream, HCIImageStage& image)
{
    std::unique_ptr<GMLJP2WriterManager> writer(new (std::nothrow) GMLJP2WriterManager(&stream, false, nullptr));
    if (!writer)
        return HC_OUT_OF_MEMORY;
    int32_t status = logged(writer->initialize(), "w.initialize()", __LINE__);
    if (status != HC_OK)
        return status;
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d.%d", 7, 0, 0);
    status = logged(writer->setEncodingApplication("", version, nullptr),
                    "w.setEncodingApplication(HC_VERSION_PRODUCT_NAME, verStr)", __LINE__);
    if (status != HC_OK)
        return status;
    writer->writeGML = true;
    writer->useCRSDictionary = true;
    writer->embedSchemas = false;
    status = logged(writer->addImageStage(0, &image), "w.addImageStage(0, filter)", __LINE__);
    if (status != HC_OK)
        return status;
    try {
        return writer->write();
    } catch (const HCUtilException& e) {
        return e.code() ? e.code() : HC_FAILURE;
    } catch (...) {
        return HC_FAILURE;
    }
}

HRESULT JP2Exporter::ExportToFile(intptr_t, const char* path, HCvDecodeBuffer* buffer, IHCContentImp* source)
{
    int fileError = 0;
    const HRESULT hr = !path || !*path || !buffer
                           ? E_INVALIDARG
                           : guarded([&] { return toResult(exportFile(path, buffer, source, fileError)); });
    // Set last: the caller finds the system's reason in errno.
    if (FAILED(hr))
        errno = fileError;
    return hr;
}

int32_t JP2Exporter::exportFile(const std::string& path, HCvDecodeBuffer* buffer, IHCContentImp* source,
                                int& fileError)
{
    HCIRefPtr<HCIImageStage> image;
    int32_t status = makeImage(buffer, source, buffer->pBits != nullptr, false, image);
    if (status != HC_OK)
        return status;

    std::string target;
    std::string temp;
    bool exists = false;
    mode_t mode = 0;
    int fd = -1;
    if (!resolveTarget(path, target, exists, mode)) {
        HCIOLogger(m_logger).logLevel1("%s is not a regular file that may be written: it is not replaced",
                                       path.c_str());
        return HC_FAILURE;
    }
    // The new file has the bits of the file it replaces from the start:
    // nobody reads it while it is written who could not read the old one.
    if (!createSiblingFile(target, temp, fd, exists ? mode : 0666)) {
        fileError = errno ? errno : EIO;
        HCIOLogger(m_logger).logLevel1("%s", cannotMakeBeside(target, fileError).c_str());
        return HC_FAILURE;
    }
    // The first system error of a step on the new file.
    const auto failed = [&fileError] {
        if (!fileError)
            fileError = errno ? errno : EIO;
        return HC_FAILURE;
    };
    // Written, and its bits set, only through the descriptor that made it:
    // whatever is put under its name meanwhile is never touched.
    ExportFileStream stream;
    const HCFileSpec spec(temp.c_str(), HCFileSpec::kUtf8);
    status = stream.attach(fd, spec);
    if (status != HC_OK)
        failed();
    logged(status, "stream.initialize(fileSpec, \"wb\")", __LINE__);
    if (status == HC_OK)
        status = writeImage(stream, *image);
    struct stat made {};
    if (status == HC_OK && ::fstat(stream.descriptor(), &made) != 0)
        status = failed();
    if (status == HC_OK && exists && ::fchmod(stream.descriptor(), mode) != 0)
        status = failed();
    // Buffered bytes reach the disk at close: a full disk shows here.
    const int32_t closed = stream.close();
    if (status == HC_OK)
        status = closed;
    // A write the system refused (a full disk, a size limit) fails the
    // export as such, whatever the writer made of it.
    if (!fileError)
        fileError = stream.systemError();
    // Only the rename goes by name: the name must still be the file written.
    struct stat named {};
    if (status == HC_OK && (::lstat(temp.c_str(), &named) != 0 || named.st_dev != made.st_dev ||
                            named.st_ino != made.st_ino)) {
        HCIOLogger(m_logger).logLevel1("the new file %s was replaced while it was written: %s is left as it was",
                                       temp.c_str(), path.c_str());
        status = HC_FAILURE;
    }
    if (status == HC_OK && ::rename(temp.c_str(), target.c_str()) != 0)
        status = failed();
    if (fileError) {
        HCIOLogger(m_logger).logLevel1("%s", writeFailed(path, fileError).c_str());
        status = HC_FAILURE;
    }
    if (status != HC_OK)
        ::unlink(temp.c_str());
    return status;
}

HRESULT JP2Exporter::ExportToMemory(intptr_t, IHCMemoryObject** result, HCvDecodeBuffer* buffer,
                                    IHCContentImp* source)
{
    if (!result)
        return E_INVALIDARG;
    *result = nullptr;
    if (!buffer || !buffer->pBits)
        return E_INVALIDARG;
    return guarded([&] {
        HRESULT hr = S_OK;
        const int32_t status = exportMemory(result, buffer, source, hr);
        return status == HC_OK ? hr : toResult(status);
    });
}

int32_t JP2Exporter::exportMemory(IHCMemoryObject** result, HCvDecodeBuffer* buffer, IHCContentImp* source,
                                  HRESULT& hr)
{
    HCIRefPtr<HCIImageStage> image;
    int32_t status = makeImage(buffer, source, true, true, image);
    if (status != HC_OK)
        return status;
    HCIODynamicMemStream stream;
    status = logged(stream.initialize(4096, 2.0f), "stream.initialize()", __LINE__);
    if (status == HC_OK)
        status = logged(stream.open(), "stream.open()", __LINE__);
    if (status == HC_OK)
        status = writeImage(stream, *image);
    if (status != HC_OK)
        return status;

    const uint32_t size = stream.dataSize();
    void* block = nullptr;
    stream.detachBuffer(block);
    HCvMallocMemoryObject* object = new (std::nothrow) HCvMallocMemoryObject(true);
    if (!object) {
        HCIOLogger(m_logger).logLevel2("Allocation error: %s (file: %s line: %d)", "HCvMallocMemoryObject", kSource,
                                       __LINE__);
        std::free(block);
        hr = E_OUTOFMEMORY;
        return HC_OK;
    }
    object->setBuffer(block, size);
    void* itf = nullptr;
    hr = object->QueryInterface(IID_IHCMemoryObject, &itf);
    object->Release(); // the caller's reference is the only one left
    if (SUCCEEDED(hr))
        *result = static_cast<IHCMemoryObject*>(itf);
    return HC_OK;
}

} // namespace Halcyra
