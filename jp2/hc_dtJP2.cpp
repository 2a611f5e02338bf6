/*
 * Implements the JPEG 2000 decoder content object. Init takes the data source and keeps its URL,
 * then opens the image from a stream source, a file source or a scene renderer, tried in that
 * order. If the URL holds a band query, the image is reopened with a band list and, when needed, a
 * band-select filter. Opened images are chained source, reader manager, image stage, and the base
 * class decodes from that stage; scene renderers instead render a region to a file that is read
 * back as JPEG and then deleted. Each failure logs its most specific reason and becomes an HRESULT
 * through refusal or statusResult. releaseImage drops the shared members in dependency order, and
 * Init and GetFileIdentity run under the object's mutex.
 */
#include "hc_dtJP2.h"

#include "hc_dtBandQuery.h"
#include "hc_dtPipeline.h"
#include "hc_filespec.h"
#include "hc_j2kStatus.h"
#include "hc_jpegImageReader.h"
#include "GMLJP2ReaderManager.h"
#include "Jpeg2000ReaderSource.h"
#include "hc_log.h"
#include "hci_filter.h"
#include "hci_geocoord.h"
#include "hcv_navigator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace Halcyra {

namespace {

// Logged with __LINE__ in every logResult message of this file.
constexpr char kSourceFile[] = "hc_dtJP2.cpp";

// The returned std::string copies the text before the local buffer goes out of scope.
std::string errnoText(int error)
{
    char text[256];
    // The GNU strerror_r gives a pointer to the text (maybe not in text).
    return strerror_r(error, text, sizeof text);
}

// The path text of a path object handed out by the source (released here);
// empty when there is none.
std::string takePath(IHCPathObject* file)
{
    std::string path;
    if (file) {
        const char* text = file->GetPath(0);
        // A null path text yields an empty string, which openFile and externalDecode both treat as
        // failure.
        path = text ? text : "";
        file->Release();
    }
    return path;
}

// The pointer is cleared before Release runs, so code reached from Release never finds the
// released object still stored in p.
template <class T>
void releaseAndClear(T*& p)
{
    T* old = p;
    p = nullptr;
    if (old)
        old->Release();
}

// Deletes a file when it goes out of scope (a rendered scene is the
// decoder's to delete, whatever happens to its decode).
class FileRemover {
public:
    explicit FileRemover(std::string path) : m_path(std::move(path)) {}
    ~FileRemover()
    {
        // An empty path deletes nothing, and a failed remove is ignored.
        if (!m_path.empty())
            std::remove(m_path.c_str());
    }
    FileRemover(const FileRemover&) = delete;
    FileRemover& operator=(const FileRemover&) = delete;

private:
    std::string m_path;
};

} // namespace

HCDtJPEG2000Reader::HCDtJPEG2000Reader() : HCDtImageStageBase(true) {}

HCDtJPEG2000Reader::~HCDtJPEG2000Reader()
{
    // The same dependency-ordered release that Init uses before reopening.
    releaseImage();
}

void HCDtJPEG2000Reader::releaseImage()
{
    // Readers hold the manager, the manager reads the source, the source
    // reads the stream: they go in that order.
    releaseAndClear(m_sceneRenderer);
    m_stage.reset();
    m_manager.reset();
    m_source.reset();
    releaseAndClear(m_streamObject);
    // With this cleared, Decode and DecodeBands stop routing to the scene renderer.
    m_externalRender = false;
}

HRESULT createJPEG2000DecoderObject(IHCContentImp** decoder)
{
    // *decoder is nulled before construction, so every failure leaves it null; any exception from
    // construction reports E_OUTOFMEMORY.
    if (!decoder)
        return E_INVALIDARG;
    *decoder = nullptr;
    try {
        *decoder = new HCDtJPEG2000Reader();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT HCDtJPEG2000Reader::NDQueryInterface(const IID& iid, void** out)
{
    // IHCFileIdentity is answered here with an AddRef; other IIDs, and a null out, go to the base
    // class.
    if (out && iid == IID_IHCFileIdentity) {
        *out = static_cast<IHCFileIdentity*>(this);
        AddRef();
        return S_OK;
    }
    return HCDtImageStageBase::NDQueryInterface(iid, out);
}

HRESULT HCDtJPEG2000Reader::GetFileIdentity(HCFileIdentity* identity)
{
    if (!identity)
        return E_INVALIDARG;
    // Taken because Init writes m_filesRead and m_haveFilesRead under this mutex.
    HCWinMutexLock guard(mutex());
    // Only openFile sets m_haveFilesRead, so stream sources and scene renderers get E_FAIL here.
    if (!isInitialized() || !m_haveFilesRead)
        return E_FAIL;
    *identity = m_filesRead.image;
    return S_OK;
}

HRESULT HCDtJPEG2000Reader::Init()
{
    // Under the object's mutex: two threads initialising one decoder, or one
    // initialising while another decodes, see one image.
    HCWinMutexLock guard(mutex());
    // A second Init after a success returns S_OK without reopening anything.
    if (isInitialized())
        return S_OK;
    try {
        return initLocked();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const HCUtilException& e) {
        // An out-of-memory status becomes E_OUTOFMEMORY; every other status is mapped by
        // statusResult.
        return e.code() == HC_OUT_OF_MEMORY ? E_OUTOFMEMORY : statusResult(e.code());
    } catch (...) {
        HCIOLogger(getLogWriter()).logLevel1("exception caught in HCDtJPEG2000Reader::Init -url %s", m_url.c_str());
        return E_FAIL;
    }
}

HRESULT HCDtJPEG2000Reader::initLocked()
{
    const HCIOLogger log(getLogWriter());
    releaseImage(); // an earlier, failed Init leaves nothing behind
    // Cleared so that this Init's first openFile records the files it reads; a second open for a
    // band query is then checked against those records and fails with the changed-file status if
    // the file was replaced.
    m_haveFilesRead = false;

    IUnknown* source = nullptr;
    // The reference obtained here is released at every exit below.
    HRESULT hr = GetDataSource(&source);
    if (FAILED(hr))
        return hr;
    void* info = nullptr;
    hr = source->QueryInterface(IID_IHCDataSourceInfo, &info);
    log.logResult(hr, "%s (file: %s line: %d)",
                  "pIDataSource->QueryInterface(IID_IHCDataSourceInfo, (void **) &pIDataSourceInfo)", kSourceFile,
                  __LINE__);
    if (FAILED(hr) || !info) {
        source->Release();
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    const char* url = static_cast<IHCDataSourceInfo*>(info)->GetURL();
    // The URL is copied into m_url before the info interface is released.
    m_url = url ? url : "";
    static_cast<IHCDataSourceInfo*>(info)->Release();

    // The first open uses all bands, which fills m_sourceBands and m_sourceColorSpace for the band
    // query's range check.
    hr = initializeInternal(source, {});
    log.logResult(hr, "%s (file: %s line: %d)", "InitializeInternal(pIDataSource, NULL, 0, logger)", kSourceFile,
                  __LINE__);
    if (SUCCEEDED(hr) && m_url.find(kBandQueryMarker) != std::string::npos) {
        std::string query;
        // The query is applied only if it can be extracted; a failure here fails Init.
        hr = extractBandQuery(m_url, query);
        if (SUCCEEDED(hr))
            hr = applyBandQuery(source, query);
    }
    source->Release();
    if (FAILED(hr))
        return hr;

    if (m_externalRender) {
        hr = m_sceneRenderer->GetRasterProps(&m_rasterProps);
        if (FAILED(hr))
            return hr;
        // These capabilities are added to whatever the renderer reports.
        m_rasterProps.flags |= HCV_CAP_SUBREGION | HCV_CAP_OUTSIDE | HCV_CAP_COLOR_MODEL | HCV_CAP_STRIDE |
                               HCV_CAP_SAMPLE_TYPE | HCV_CAP_BAND_ORDER | HCV_CAP_SAMPLE_MAP |
                               HCV_CAP_BITS_PER_SAMPLE | HCV_CAP_OCTAVE_MAG;
        completeInit();
        return hr;
    }
    // m_stage is either the manager's stage or, after a reordering band query, the band-select
    // stage.
    const int32_t status = initFromStage(m_stage.get());
    return status == HC_OK ? hr : statusResult(status);
}

HRESULT HCDtJPEG2000Reader::applyBandQuery(IUnknown* source, const std::string& query)
{
    const HCIOLogger log(getLogWriter());
    std::vector<uint32_t> order;
    std::map<uint32_t, uint32_t> map;
    uint32_t maxIndex = 0;
    HRESULT hr = parseBandList(query.c_str(), order, map, maxIndex);
    log.logResult(hr, "%s (file: %s line: %d)", "parseBandList(query.c_str(), order, map, maxIndex)", kSourceFile,
                  __LINE__);
    if (FAILED(hr))
        return hr;
    if (m_externalRender)
        return S_OK; // rendered scenes have no bands to pick
    const bool sourceHasAlpha = (m_sourceColorSpace & HCI_CS_ALPHA_FLAGS) != 0;
    // Worked: an RGBA source has 4 bands and the alpha flag, so colourBands is 3 and a query
    // naming index 3 is unusable; int64_t keeps 0 bands with alpha at -1 instead of wrapping.
    const int64_t colourBands = int64_t(m_sourceBands) - (sourceHasAlpha ? 1 : 0);
    const bool usable = int64_t(maxIndex) < colourBands;
    std::vector<uint32_t> bandList;
    if (usable)
        bandList = getBandList(map, m_sourceBands, sourceHasAlpha);
    log.logResult(S_OK, "%s (file: %s line: %d)",
                  "getBandList(order, map, bandList, numBands, numSourceBands, sourceHasAlpha)", kSourceFile,
                  __LINE__);
    // The image from the first open stays in use.
    if (!usable)
        return S_OK; // a band the image does not have: the query is ignored

    // The reopen starts from nothing; m_haveFilesRead stays set, so a file source is checked
    // against the file first opened.
    releaseImage();
    hr = initializeInternal(source, bandList);
    log.logResult(hr, "%s (file: %s line: %d)", "InitializeInternal(pIDataSource, bandList, numBands, logger)",
                  kSourceFile, __LINE__);
    // A failed reopen leaves the image released and Init fails; without reordering, the reopened
    // stage is used as it is.
    if (FAILED(hr) || !needsBandMap(order))
        return hr;

    const std::vector<uint16_t> bandMap = getBandMap(order, map, sourceHasAlpha);
    log.logResult(S_OK, "%s (file: %s line: %d)", "getBandMap(order, map, bandMap, numBands, sourceHasAlpha)",
                  kSourceFile, __LINE__);
    const size_t colours = bandMap.size() - (sourceHasAlpha ? 1 : 0);
    // Only 1 or 3 colour bands, alpha aside, can be selected; a query naming two colour bands
    // gives E_ABORT.
    if (colours != 1 && colours != 3)
        return E_ABORT;
    const int32_t status =
        selectListedBands(m_stage, bandMap.data(), uint32_t(bandMap.size()), m_sourceColorSpace);
    // The status is logged with the URL and mapped to an HRESULT.
    if (status != HC_OK) {
        log.logStatus(status, "HCDtJPEG2000Reader::Init failed initializing HCIBandSelectFilter for %s",
                      m_url.c_str());
        return statusResult(status);
    }
    return S_OK;
}

HRESULT HCDtJPEG2000Reader::initializeInternal(IUnknown* source, const std::vector<uint32_t>& bandList)
{
    if (!source)
        return E_INVALIDARG;
    void* itf = nullptr;
    HRESULT hr = source->QueryInterface(IID_IHCStreamSource, &itf);
    // A stream source is preferred, then a file source, then a scene renderer; the first interface
    // found decides.
    if (SUCCEEDED(hr) && itf) {
        hr = openStream(static_cast<IHCStreamSource*>(itf), bandList);
        static_cast<IHCStreamSource*>(itf)->Release();
        return hr;
    }
    hr = source->QueryInterface(IID_IHCFileSource, &itf);
    if (SUCCEEDED(hr) && itf) {
        hr = openFile(static_cast<IHCFileSource*>(itf), bandList);
        static_cast<IHCFileSource*>(itf)->Release();
        return hr;
    }
    hr = source->QueryInterface(IID_IHCSceneRenderer, &itf);
    if (SUCCEEDED(hr) && itf) {
        m_sceneRenderer = static_cast<IHCSceneRenderer*>(itf); // kept with the query's reference
        m_externalRender = true;
        return S_OK;
    }
    // A query that succeeded but gave a null interface still reports E_NOINTERFACE.
    return FAILED(hr) ? hr : E_NOINTERFACE;
}

HRESULT HCDtJPEG2000Reader::openStream(IHCStreamSource* streamSource, const std::vector<uint32_t>& bandList)
{
    // m_streamObject keeps this reference until releaseImage.
    HRESULT hr = streamSource->GetStream(&m_streamObject);
    if (FAILED(hr))
        return hr;
    if (!m_streamObject)
        return E_FAIL;
    int32_t status = m_streamObject->open();
    if (status != HC_OK) {
        // Every open failure except a changed file is logged as J2K_CANNOT_OPEN, while refusal
        // still receives the real status.
        logSourceRefused(status == HC_FILE_CHANGED ? status : J2K_CANNOT_OPEN);
        return refusal(status);
    }
    m_source.reset(new (std::nothrow) Jpeg2000ReaderStreamSource());
    if (!m_source)
        return E_OUTOFMEMORY;
    // The source reads from the host's stream, which must stay open as long as the source does.
    status = m_source->open(m_streamObject, nullptr);
    if (status != HC_OK) {
        logSourceRefused(status);
        return refusal(status);
    }
    return openCodestream(bandList);
}

HRESULT HCDtJPEG2000Reader::openFile(IHCFileSource* fileSource, const std::vector<uint32_t>& bandList)
{
    IHCPathObject* file = nullptr;
    HRESULT hr = fileSource->GetFile(&file);
    if (FAILED(hr))
        return hr;
    const std::string path = takePath(file);
    if (path.empty())
        return E_FAIL;
    m_source.reset(new (std::nothrow) Jpeg2000ReaderStreamSource());
    if (!m_source)
        return E_OUTOFMEMORY;
    // 50950 (no such file), 50951 (cannot be opened) and every other status
    // end here alike, but for a file that changed.
    const int32_t status = m_source->openFile(HCFileSpec(path.c_str(), HCFileSpec::kAnsi), true,
                                              m_haveFilesRead ? &m_filesRead : nullptr);
    if (status != HC_OK) {
        if (status == HCI_WORLD_FILE_UNREADABLE)
            logWorldFileRefused();
        else
            logSourceRefused(status);
        return refusal(status);
    }
    hr = openCodestream(bandList);
    // m_lastStageStatus holds the manager's open or stage status set by openCodestream.
    if (FAILED(hr) && m_lastStageStatus == HCI_WORLD_FILE_UNREADABLE)
        logWorldFileRefused();
    if (SUCCEEDED(hr) && !m_haveFilesRead)
        m_haveFilesRead = m_source->getFilesRead(m_filesRead);
    return hr;
}

HRESULT HCDtJPEG2000Reader::refusal(int32_t status)
{
    // A changed file keeps its own status; every other status becomes E_FAIL.
    return status == HC_FILE_CHANGED ? statusResult(status) : E_FAIL;
}

void HCDtJPEG2000Reader::logWorldFileRefused() const
{
    const char* path = m_source ? m_source->getWorldFilePath().c_str() : "";
    // A read error is reported first, then an open error, and only without either a content
    // problem.
    if (const int error = m_source ? m_source->getWorldFileReadError() : 0) {
        HCIOLogger(getLogWriter())
            .logLevel1("HCDtJPEG2000Reader: %s: reading the world file %s failed: %s", m_url.c_str(), path,
                       errnoText(error).c_str());
        return;
    }
    if (const int error = m_source ? m_source->getWorldFileError() : 0) {
        HCIOLogger(getLogWriter())
            .logLevel1("HCDtJPEG2000Reader: %s: the world file %s cannot be opened: %s", m_url.c_str(), path,
                       errnoText(error).c_str());
        return;
    }
    HCIOLogger(getLogWriter())
        .logLevel1("HCDtJPEG2000Reader: %s: the world file %s cannot be read: not a regular file, or not six "
                   "numbers of a usable georeference",
                   m_url.c_str(), path);
}

bool HCDtJPEG2000Reader::logReadFailure(int32_t status) const
{
    const int error = m_source ? m_source->getReadError() : 0;
    // Returns true only for a recorded system read error on a failing, unchanged-file status;
    // callers then skip their own message, so one reason is logged.
    if (!error || status == HC_OK || status == HC_FILE_CHANGED)
        return false;
    HCIOLogger(getLogWriter())
        .logLevel1("HCDtJPEG2000Reader: %s: %s", m_url.c_str(), j2k::readFailureText(error).c_str());
    return true;
}

void HCDtJPEG2000Reader::logSourceRefused(int32_t status) const
{
    // A read the system failed is no fault of the file.
    if (logReadFailure(status))
        return;

    std::string why;
    switch (status) {
    // An errno from the failed open replaces the generic text.
    case J2K_NO_SUCH_FILE: why = openError() ? openFailure() : "no such file"; break;
    case J2K_CANNOT_OPEN: why = openFailure(); break;
    case J2K_NOT_JPEG2000: {
        // A family-level error is preferred, then a box error, then the generic text.
        const j2k::FamilySource* family = m_source ? m_source->getFamily() : nullptr;
        if (family && !family->getError().empty())
            why = "the JP2 file cannot be read: " + family->getError();
        else if (family && !m_source->getBoxError().empty())
            why = "the JP2 file cannot be read: " + m_source->getBoxError();
        else
            why = "neither a JP2 file nor a JPEG 2000 codestream";
        break;
    }
    case HC_FAILURE: why = "the file holds no codestream"; break;
    case HC_FILE_CHANGED: why = changeReason(); break;
    // Statuses not listed log nothing here.
    default: return;
    }
    HCIOLogger(getLogWriter()).logLevel1("HCDtJPEG2000Reader: %s: %s", m_url.c_str(), why.c_str());
}

int HCDtJPEG2000Reader::openError() const
{
    // With a source, its own open error is used; otherwise the host stream's last error, but only
    // if that stream is closed.
    if (m_source)
        return m_source->getOpenError();
    // Before a source: the host's stream, closed after a failed open.
    return m_streamObject && !m_streamObject->isOpen() ? systemErrorOf(m_streamObject->getLastError()) : 0;
}

std::string HCDtJPEG2000Reader::openFailure() const
{
    const int error = openError();
    if (!error)
        return "the file cannot be opened, or its first bytes cannot be read";
    return "the file cannot be opened: " + errnoText(error);
}

std::string HCDtJPEG2000Reader::changeReason() const
{
    const int error = openError();
    // A zero error means the reopen worked but found different content.
    if (!error)
        return "the image changed while it was read (replaced or modified since the first opening)";
    return "the image could no longer be opened: " + errnoText(error);
}

void HCDtJPEG2000Reader::logKitRefusal()
{
    J2KErrorHandler* handler = m_manager ? m_manager->getErrorHandler() : nullptr;
    // takeLastError consumes the message, so the same kit error is not logged twice.
    const std::string reason = handler ? handler->takeLastError() : std::string();
    if (!reason.empty())
        HCIOLogger(getLogWriter()).logLevel1("HCDtJPEG2000Reader: %s: %s", m_url.c_str(), reason.c_str());
}

void HCDtJPEG2000Reader::logDepthRefused() const
{
    const Jpeg2000Codestream* codestream = m_source ? m_source->getCodestream(0) : nullptr;
    // The largest component precision; 0 when there is no codestream.
    unsigned bits = 0;
    if (codestream)
        for (const j2k::ComponentInfo& c : codestream->header.components)
            bits = std::max<unsigned>(bits, c.precision);
    HCIOLogger(getLogWriter())
        .logLevel1("HCDtJPEG2000Reader: %s: the samples are %u bits deep, more than the 16 bits the decoder delivers",
                   m_url.c_str(), bits);
}

HRESULT HCDtJPEG2000Reader::openCodestream(const std::vector<uint32_t>& bandList)
{
    // Each open builds a new manager; the old one has been released by releaseImage.
    m_manager.adopt(GMLJP2ReaderManager::create());
    if (!m_manager)
        return E_OUTOFMEMORY;
    // Kept in a member so openFile can test it for the world-file status after this returns.
    m_lastStageStatus = m_manager->open(m_source.get(), false, false);
    if (logReadFailure(m_lastStageStatus))
        return refusal(m_lastStageStatus);
    if (m_lastStageStatus == J2K_BANDS_DIFFER) {
        HCIOLogger(getLogWriter())
            .logLevel1("HCDtJPEG2000Reader: %s: components that differ in sampling step, size, depth or "
                       "signedness are not supported",
                       m_url.c_str());
        // Differing components return their own status instead of E_FAIL.
        return statusResult(m_lastStageStatus);
    }
    if (m_lastStageStatus == J2K_BIT_DEPTH_TOO_HIGH)
        logDepthRefused();
    else if (m_lastStageStatus == J2K_KIT_ERROR)
        logKitRefusal();
    else if (m_lastStageStatus == HC_FILE_CHANGED || m_lastStageStatus == J2K_CANNOT_OPEN)
        logSourceRefused(m_lastStageStatus);
    if (m_lastStageStatus != HC_OK)
        return refusal(m_lastStageStatus);
    std::vector<uint16_t> bands;
    for (uint32_t b : bandList) {
        // The manager takes 16-bit band numbers, so a band such as 70000 is rejected rather than
        // truncated.
        if (b > 0xFFFF)
            return E_INVALIDARG;
        bands.push_back(static_cast<uint16_t>(b));
    }
    // An empty band list is passed as a null pointer with a count of 0.
    if (m_manager->setDecodeParameters(0, true, -1.0f, bands.empty() ? nullptr : bands.data(),
                                       static_cast<uint16_t>(bands.size())) != HC_OK)
        return E_FAIL;
    const Jpeg2000ReaderManager::ImageInfo* info = m_manager->getImageInfo(0);
    if (!info)
        return E_FAIL;
    // Read by applyBandQuery to check a band query against the image.
    m_sourceBands = info->numBands;
    m_sourceColorSpace = info->colorSpace;
    HCIImageStage* stage = nullptr;
    // The log writer is lent to the manager only while the stage is created.
    m_manager->setLogWriter(getLogWriter());
    const int32_t status = m_manager->createImageStage(0, stage);
    m_manager->setLogWriter(nullptr);
    m_lastStageStatus = status;
    if (logReadFailure(status)) {
        // the reason logged
    } else if (status == J2K_BIT_DEPTH_TOO_HIGH) {
        logDepthRefused();
    } else if (status == J2K_KIT_ERROR) {
        logKitRefusal();
    } else if (status == HC_FILE_CHANGED || status == J2K_CANNOT_OPEN) {
        logSourceRefused(status);
    }
    // Adopted even when creation failed, so whatever was returned is released by releaseImage.
    m_stage.adopt(stage);
    if (status != HC_OK)
        return refusal(status);
    return m_stage ? S_OK : E_FAIL;
}

HRESULT HCDtJPEG2000Reader::Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress)
{
    // Init publishes the kind of source with the initialised flag.
    if (isInitialized() && m_externalRender)
        return externalDecode(buffer, quality, progress);
    // Before Init, and for opened images, the base class handles the call.
    return HCDtImageStageBase::Decode(buffer, quality, progress);
}

HRESULT HCDtJPEG2000Reader::DecodeBands(HCvDecodeBuffer* buffer, int32_t quality, const uint16_t* bandList,
                                        IHCDecodeProgress* progress)
{
    if (isInitialized() && m_externalRender)
        return externalDecode(buffer, quality, progress);
    const HRESULT hr = HCDtImageStageBase::DecodeBands(buffer, quality, bandList, progress);
    // On failure the kit's last error is taken under the mutex, since other calls on the object
    // use the same handler.
    if (FAILED(hr) && m_manager) {
        // The decoder's own reason (the file, what failed), once.
        std::string reason;
        {
            HCWinMutexLock guard(mutex());
            if (J2KErrorHandler* handler = m_manager->getErrorHandler())
                reason = handler->takeLastError();
        }
        // For a changed or unopenable file the kit's message is replaced by the source's change or
        // open reason.
        if (hr == statusResult(HC_FILE_CHANGED) || hr == statusResult(J2K_CANNOT_OPEN)) {
            HCWinMutexLock guard(mutex());
            reason = hr == statusResult(HC_FILE_CHANGED) ? changeReason() : openFailure();
        }
        if (!reason.empty())
            HCIOLogger(getLogWriter()).logLevel1("HCDtJPEG2000Reader: %s: %s", m_url.c_str(), reason.c_str());
    }
    return hr;
}

HRESULT HCDtJPEG2000Reader::externalDecode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress)
{
    // Quality 0 succeeds without rendering or touching the buffer.
    if (quality == 0)
        return S_OK;
    if (!m_sceneRenderer || !isInitialized())
        return E_FAIL;
    if (!buffer)
        return E_INVALIDARG;
    const double mag = buffer->scene.mag;
    // Zero, negative, NaN and infinite magnifications are rejected.
    if (!(mag > 0.0) || !std::isfinite(mag))
        return E_INVALIDARG;
    HCvPoint first{};
    HCvPoint last{};
    try {
        HCvNavigator navigator;
        if (!navigator.setImage(m_rasterProps))
            return E_FAIL;
        // The navigator maps the scene's corners from magnified space to image pixels.
        navigator.setMagnification(mag, HCV_SPACE_VIEW, 0.5);
        const HCvScene& s = buffer->scene;
        first = navigator.pointToImagePixels(HCvPoint{s.x, s.y}, HCV_SPACE_MAG);
        last = navigator.pointToImagePixels(HCvPoint{s.x + s.width, s.y + s.height}, HCV_SPACE_MAG);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // A fractional level rounds up, so 1.3 becomes 2.
    const int32_t level = int32_t(std::ceil(magToLevel(mag)));
    IHCPathObject* file = nullptr;
    // Absolute differences keep the size positive even if the corners map reversed.
    HRESULT hr = m_sceneRenderer->RenderScene(first.x, first.y, std::fabs(last.x - first.x),
                                              std::fabs(last.y - first.y), level, &file);
    if (FAILED(hr))
        return hr;
    const std::string path = takePath(file);
    // The rendered file goes whatever happens below.
    FileRemover remover(path);
    if (path.empty())
        return E_FAIL;
    // The buffer is the host's: it must describe memory the copy-out can
    // address.
    if (!buffer->pBits)
        return HCV_E_NO_PIXEL_MEMORY;
    // The buffer is checked after rendering, so a bad buffer still has its rendered file deleted.
    if (!HCvDecodeBufConfig::sizeFits(*buffer))
        return HCV_E_BUFFER_MISMATCH;
    if (progress)
        progress->Start();
    HCIRefPtr<JpegImageReader> reader;
    reader.adopt(JpegImageReader::create());
    if (!reader)
        return E_OUTOFMEMORY;
    // The rendered scene is read back as a JPEG file.
    const int32_t status = reader->initialize(HCFileSpec(path.c_str(), HCFileSpec::kAnsi), false);
    if (status != HC_OK)
        return statusResult(status);
    if (progress)
        progress->Fraction(0.0);
    // The rendered image is read from its origin over the scene's width and height at
    // magnification 1.0.
    hr = doDecode1(reader.get(), HCISceneRect(0.0, 0.0, buffer->scene.width, buffer->scene.height, 1.0), *buffer,
                   quality, nullptr, progress);
    // The final fraction is reported whether or not the decode succeeded.
    if (progress)
        progress->Fraction(1.0);
    return hr;
}

} // namespace Halcyra
