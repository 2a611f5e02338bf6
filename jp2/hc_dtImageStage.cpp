/*
 * Presents an HCIImageStage through the decoder datatype's COM interfaces: raster properties,
 * decoding, georeference, metadata records, dimensions, and background and no-data colours.
 * initFromStage must succeed first. It fills m_rasterProps, and its completeInit computes the
 * whole-image layout and sets the initialized flag that the queries check. A decode runs Decode,
 * then DecodeBands (exceptions to HRESULTs), decodeBandsImp (buffer and scene checks), doDecode1
 * (optional band selection) and doDecode2 (wrapping, reading into a scene buffer, copying out).
 * Georeference queries ask the data source's IHCGeoSpatialInfo first and fall back to the stage's
 * own georeference; the metadata methods share one record cursor, m_cursor.
 */
#include "hc_dtImageStage.h"

#include "hc_dtPipeline.h"
#include "hc_log.h"
#include "hc_stream.h"
#include "hci_bandbuffer.h"
#include "hci_geocoord.h"
#include "hci_metadata.h"
#include "hci_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Halcyra {

namespace {

// The data source's own georeference answer, asked through ask; the query's
// failure when the source has none.
template <class Ask>
HRESULT askSourceGeo(IUnknown* source, Ask ask)
{
    if (!source)
        return E_NOINTERFACE;
    void* info = nullptr;
    HRESULT hr = source->QueryInterface(IID_IHCGeoSpatialInfo, &info);
    // A query that succeeds but hands back a null pointer counts as no interface.
    if (FAILED(hr) || !info)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    hr = ask(*static_cast<IHCGeoSpatialInfo*>(info));
    // The reference that QueryInterface took is released whatever ask answered.
    static_cast<IHCGeoSpatialInfo*>(info)->Release();
    return hr;
}

// Metadata data type -> value record type code.
int32_t metaTypeCode(HCIMetadataDataType type)
{
    switch (type) {
    case HCI_MD_UINT8: return HCV_META_UINT8;
    case HCI_MD_INT8: return HCV_META_INT8;
    case HCI_MD_UINT16: return HCV_META_UINT16;
    case HCI_MD_INT16: return HCV_META_INT16;
    case HCI_MD_UINT32: return HCV_META_UINT32;
    case HCI_MD_INT32: return HCV_META_INT32;
    case HCI_MD_FLOAT32: return HCV_META_FLOAT32;
    case HCI_MD_FLOAT64: return HCV_META_FLOAT64;
    case HCI_MD_ASCII: return HCV_META_TEXT;
    // Any other type becomes HCV_META_OTHER, which GetValueAt refuses to copy.
    default: return HCV_META_OTHER;
    }
}

// The first and second dimension sizes of an entry.
void entryDims(const HCIMetadataEntry& entry, uint32_t& first, uint32_t& second)
{
    uint32_t numDims = 0;
    const uint32_t* dims = nullptr;
    entry.getArrayData(numDims, dims);
    // A missing dimension counts as 1: a scalar entry is 1 by 1, and a 5-element vector is 5 by 1.
    first = (numDims > 0 && dims) ? dims[0] : 1;
    second = (numDims > 1 && dims) ? dims[1] : 1;
}

// Scene corners beyond +-2^40 pixels (beyond any image at any
// magnification) would overflow the pipeline's 64-bit pixel arithmetic.
bool sceneFitsPipeline(const HCvScene& s)
{
    constexpr double limit = 1099511627776.0;
    // The negated test also refuses NaN, because every comparison with NaN is false.
    for (const double v : {s.x, s.y, s.x + s.width, s.y + s.height})
        if (!(v >= -limit && v <= limit))
            return false;
    return true;
}

// The scene of a buffer as the stage sees it.
HCISceneRect sceneOf(const HCvDecodeBuffer& buffer)
{
    return HCISceneRect(buffer.scene.x, buffer.scene.y, buffer.scene.width, buffer.scene.height, buffer.scene.mag);
}

// The colour space a buffer of the model holds from a stage: the model's,
// with the stage's premultiplied alpha kept premultiplied (the buffer gets
// the samples as they are; what composites them reads the flag).
HCIColorSpaceCode bufferColorSpace(HCvColorModel model, const HCIImageStage& stage)
{
    const HCIColorSpaceCode space = colorModelToColorSpace(model);
    // Premultiplication is kept only when the model itself carries alpha; a model without alpha
    // gets the plain space.
    if ((space & HCI_CS_ALPHA) && (stage.getColorSpace() & HCI_CS_PREMULTIPLIED_ALPHA))
        return space | HCI_CS_PREMULTIPLIED_ALPHA;
    return space;
}

} // namespace

uint32_t decodeStripHeight(int64_t rows)
{
    // Rows are clamped to 512–2048 and then doubled: 100 rows give 1024, 1500 give 3000, and 10000
    // give 4096.
    return static_cast<uint32_t>(2 * std::clamp<int64_t>(rows, 512, 2048));
}

HCDtImageStageBase::HCDtImageStageBase(bool withMutex)
{
    // The layout stays zeroed until completeInit fills it.
    std::memset(&m_imageLayout, 0, sizeof m_imageLayout);
    if (withMutex) {
        m_mutex.reset(new (std::nothrow) HCWinMutex());
        // A failed mutex allocation is thrown rather than leaving a stage without the mutex that
        // was asked for.
        if (!m_mutex)
            throwOutOfMemory();
    }
}

HCDtImageStageBase::~HCDtImageStageBase() = default;

HRESULT HCDtImageStageBase::NDQueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (iid == IID_IHCGeoSpatialInfo)
        return handOut(static_cast<IHCGeoSpatialInfo*>(this), out);
    if (iid == IID_IHCOG2MetaData)
        return handOut(static_cast<IHCOG2MetaData*>(this), out);
    if (iid == IID_IHCMultibandDecoder)
        return handOut(static_cast<IHCMultibandDecoder*>(this), out);
    if (iid == IID_IHCDimsAtMag)
        return handOut(static_cast<IHCDimsAtMag*>(this), out);
    if (iid == IID_IHCGeoTransform)
        return handOut(static_cast<IHCGeoTransform*>(this), out);
    if (iid == IID_IHCBackgroundColor)
        return handOut(static_cast<IHCBackgroundColor*>(this), out);
    return HCvDatatypeBase::NDQueryInterface(iid, out);
}

int32_t HCDtImageStageBase::initFromStage(HCIImageStage* stage)
{
    if (!stage || !stage->getPixelProps())
        return HC_NOT_INITIALIZED;
    // m_stage is kept even if a later step fails; the stage stays uninitialized until completeInit
    // runs.
    m_stage = stage;
    const HCIPixel& pixel = *stage->getPixelProps();
    HCvRasterProps& p = m_rasterProps;
    try {
        p.width = stage->getWidth();
        p.height = stage->getHeight();
        p.bands = pixel.getNumBands();
        // The bit depth is taken from the first sample only, and is 0 for a pixel with no bands.
        p.bitsPerSample = pixel.getNumBands() > 0 ? pixel.getSample(0)->getPrecision() : 0;
        // A premultiplied alpha is an alpha band all the same; the colours
        // of a space that no model names with alpha (CMYK, YIQ, ...) are
        // bands of a multiband image with alpha.
        const HCIColorSpaceCode space = pixel.getColorSpace();
        const bool alpha = (space & HCI_CS_ALPHA_FLAGS) != 0;
        p.colorModel = colorSpaceToColorModel(alpha ? (space & ~HCI_CS_ALPHA_FLAGS) | HCI_CS_ALPHA : space);
        if (alpha && p.colorModel == HCV_CM_NONE)
            p.colorModel = HCV_CM_MULTIBAND_ALPHA;
        // The background pixel is set before the no-data pixel, and the first failing status is
        // returned.
        int32_t status = p.setBackgroundPixel(stage->getBackgroundPixel());
        if (status == HC_OK)
            status = p.setNoDataPixel(stage->getNoDataPixel());
        if (status != HC_OK)
            return status;
        p.pixel = pixel;
        // A stage without a dynamic range gets its own pixel as both bounds.
        p.dynRangeMin = stage->getMinDynamicRange() ? *stage->getMinDynamicRange() : pixel;
        p.dynRangeMax = stage->getMaxDynamicRange() ? *stage->getMaxDynamicRange() : pixel;
    } catch (const HCUtilException& e) {
        // Exceptions thrown while copying the stage's pixels become status codes instead of
        // leaving the call.
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    p.size = HCvRasterProps::kRecordSize;
    p.flags = HCV_CAP_SUBREGION | HCV_CAP_OUTSIDE | HCV_CAP_COLOR_MODEL | HCV_CAP_STRIDE | HCV_CAP_SAMPLE_TYPE |
              HCV_CAP_BAND_ORDER | HCV_CAP_SAMPLE_MAP | HCV_CAP_BITS_PER_SAMPLE; // 0xCF21
    p.minMag = stage->getMinMagnification();
    // Magnification is capped at 64, whatever the stage allows.
    p.maxMag = std::min(stage->getMaxMagnification(), 64.0);
    p.flags |= HCV_CAP_OCTAVE_MAG;
    // Reached only when everything above succeeded, so the initialized flag is never set on a
    // partial record.
    completeInit();
    return HC_OK;
}

void HCDtImageStageBase::completeInit()
{
    HCvDecodeBuffer layout{};
    // The layout describes the whole image at magnification 1, with the raster properties just
    // filled; decodeBandsImp checks buffers against it.
    HCvDecodeBufConfig::init(layout, HCvScene{0.0, 0.0, double(m_rasterProps.width), double(m_rasterProps.height), 1.0},
                             m_rasterProps, false);
    m_imageLayout = layout.layout;
    // The flag is stored with release order after m_imageLayout is written, so a thread that loads
    // it with acquire order also sees the layout.
    m_initialized.store(true, std::memory_order_release);
}

HRESULT HCDtImageStageBase::GetRasterProps(HCvRasterProps* props)
{
    if (!props)
        return E_INVALIDARG;
    if (!isInitialized())
        return E_FAIL;
    try {
        *props = m_rasterProps;
    } catch (...) {
        // Any exception from copying the record, whose pixels may allocate, is reported as out of
        // memory.
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// ------------------------------------------------------------ decoding

HRESULT HCDtImageStageBase::Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress)
{
    const char* url = getDataSourceURL();
    const HCIOLogger log(getLogWriter());
    if (!buffer)
        return E_INVALIDARG;
    // The scene is copied before decoding so the log shows the request as the caller made it.
    const HCvScene s = buffer->scene;
    HRESULT hr = E_FAIL;
    try {
        // A null band list decodes every band of the buffer's layout.
        hr = DecodeBands(buffer, quality, nullptr, progress);
    } catch (...) {
        log.logLevel1("exception caught in HCDtImageStageBase::Decode -ul %f,%f -wh %f,%f -mag %f -url %s", s.x, s.y,
                      s.width, s.height, s.mag, url);
        return E_FAIL;
    }
    if (FAILED(hr))
        log.logResult(hr, "HCDtImageStageBase::Decode -ul %f,%f -wh %f,%f -mag %f -url %s", s.x, s.y, s.width,
                      s.height, s.mag, url);
    else
        log.logLevel7("HCDtImageStageBase::Decode -ul %f,%f -wh %f,%f -mag %f -url %s", s.x, s.y, s.width, s.height,
                      s.mag, url);
    return hr;
}

HRESULT HCDtImageStageBase::DecodeBands(HCvDecodeBuffer* buffer, int32_t quality, const uint16_t* bandList,
                                        IHCDecodeProgress* progress)
{
    // Nothing may cross the COM boundary: a caller of the band decode (a
    // band selector above) gets a failure like Decode's callers; running out
    // of memory stays out of memory.
    const HCIOLogger log(getLogWriter());
    try {
        return decodeBandsImp(buffer, quality, bandList, progress);
    } catch (const std::bad_alloc&) {
        log.logLevel1("out of memory in HCDtImageStageBase::DecodeBands %s", getDataSourceURL());
        return E_OUTOFMEMORY;
    } catch (const HCUtilException& e) {
        // An HCUtilException with any other code falls through to the generic failure below.
        if (e.code() == HC_OUT_OF_MEMORY) {
            log.logLevel1("out of memory in HCDtImageStageBase::DecodeBands %s", getDataSourceURL());
            return E_OUTOFMEMORY;
        }
    } catch (...) {
    }
    // Guards the log against a null buffer.
    const HCvScene s = buffer ? buffer->scene : HCvScene{};
    log.logLevel1("exception caught in HCDtImageStageBase::DecodeBands -ul %f,%f -wh %f,%f -mag %f -url %s", s.x, s.y,
                  s.width, s.height, s.mag, getDataSourceURL());
    return E_FAIL;
}

HRESULT HCDtImageStageBase::decodeBandsImp(HCvDecodeBuffer* buffer, int32_t quality, const uint16_t* bandList,
                                           IHCDecodeProgress* progress)
{
    if (!buffer)
        return E_INVALIDARG;
    if (!isInitialized() || !m_stage)
        return E_FAIL;
    // Quality 0 only checks the buffer against the image layout; doDecode1 then returns without
    // reading pixels.
    if (quality == 0) {
        if (HCvDecodeBufConfig::check(*buffer, m_imageLayout, m_rasterProps, getLogWriter()) != 0)
            return HCV_E_BUFFER_MISMATCH;
    } else {
        const HRESULT hr = validate(*buffer, m_imageLayout, m_rasterProps);
        if (FAILED(hr))
            return hr;
        const HCIOLogger log(getLogWriter());
        const HCvScene& s = buffer->scene;
        // No level of the image to read (octave magnifications are exact).
        if (!(s.mag >= m_rasterProps.minMag * (1.0 - 1e-9) && s.mag <= m_rasterProps.maxMag * (1.0 + 1e-9))) {
            // The relative tolerance of 1e-9 admits rounding: with maxMag 64, a scene
            // magnification of 64.00000005 passes, while 64.1 is refused.
            log.logLevel1("HCDtImageStageBase: the magnification %g is outside the image's range %g to %g %s", s.mag,
                          m_rasterProps.minMag, m_rasterProps.maxMag, getDataSourceURL());
            return HCV_E_BUFFER_MISMATCH;
        }
        if (!sceneFitsPipeline(s)) {
            log.logLevel1("HCDtImageStageBase: the scene %g,%g %gx%g lies beyond +-2^40 pixels %s", s.x, s.y, s.width,
                          s.height, getDataSourceURL());
            return E_INVALIDARG;
        }
    }
    // Start and Finish bracket the decode, and Finish(1) is called whatever the result.
    if (progress)
        progress->Start();
    const HRESULT hr = doDecode1(m_stage.get(), sceneOf(*buffer), *buffer, quality, bandList, progress);
    if (progress)
        progress->Finish(1);
    return hr;
}

HRESULT HCDtImageStageBase::doDecode1(HCIImageStage* stage, const HCISceneRect& scene, HCvDecodeBuffer& buffer,
                                      int32_t quality, const uint16_t* bandList, IHCDecodeProgress* progress)
{
    // Quality of zero or below succeeds without touching the buffer.
    if (quality <= 0)
        return S_OK;
    if (!stage)
        return E_FAIL;
    // The band-list filter is built over the shared stage (it sets the
    // stage's strip height), so it is built under the mutex too.
    HCWinMutexLock guard(m_mutex.get());
    // top holds its own reference to the stage; selectListedBands may replace it with a filter
    // over that stage.
    HCIRefPtr<HCIImageStage> top(stage);

    const HCvColorModel model = buffer.layout.colorModel;
    if (bandList) {
        // Whatever the buffer's colour model: output sample i takes the
        // listed band i as it is, in the buffer's colour space, so no alpha
        // mask or colour conversion follows; the buffer's sample map then
        // places the samples as it says (step 4 of the pipeline).
        const uint32_t count = buffer.layout.samplesPerPixel;
        // bandList is read for samplesPerPixel entries, so it must hold at least that many.
        const int32_t status = selectListedBands(top, bandList, count, bufferColorSpace(model, *top));
        if (status != HC_OK) {
            HCIOLogger(getLogWriter())
                .logStatus(status, "HCDtImageStageBase::doDecode1 failed initializing HCIBandSelectFilter %s",
                           getDataSourceURL());
            return statusResult(status);
        }
    }
    const HRESULT hr = doDecode2(top.get(), scene, buffer, progress, true);
    if (SUCCEEDED(hr)) {
        buffer.reserved1 = 3;
        buffer.reserved2 = 1;
    }
    return hr;
}

// lock is false only from convertPixel, whose reader is private to the call rather than the shared
// stage.
HRESULT HCDtImageStageBase::doDecode2(HCIImageStage* stage, const HCISceneRect& scene, const HCvDecodeBuffer& buffer,
                                      IHCDecodeProgress*, bool lock)
{
    HCWinMutexLock guard(lock ? m_mutex.get() : nullptr);
    const HCIOLogger log(getLogWriter());
    const char* url = getDataSourceURL();
    if (!stage)
        return E_FAIL;
    if (!buffer.pBits)
        return HCV_E_NO_PIXEL_MEMORY;

    HCIRefPtr<HCIImageStage> top(stage);
    // The sample count is capped at 0xFFFF to fit the pixel's 16-bit band count.
    const HCIPixel target(bufferColorSpace(buffer.layout.colorModel, *top),
                          static_cast<uint16_t>(std::min<uint32_t>(buffer.layout.samplesPerPixel, 0xFFFF)),
                          bufferTypeToDataType(buffer.layout.sampleType));

    // Each step names what failed; a step that logged its own reason
    // leaves the name null.
    const char* failed = nullptr;
    // The steps run in order, each only if the previous one succeeded, and each may put a wrapper
    // on top.
    int32_t status = wrapForTarget(top, target, failed);
    if (status == HC_OK)
        status = arrangeForLayout(top, buffer, log, failed);
    // embedIfOutside may change the scene to read, so it works on a copy.
    HCISceneRect readScene = scene;
    if (status == HC_OK)
        status = embedIfOutside(top, readScene, failed);
    if (status != HC_OK) {
        if (failed)
            log.logStatus(status, "HCDtImageStageBase::doDecode2 failed initializing %s %s", failed, url);
        return statusResult(status);
    }

    const int64_t columns = readScene.getNumColumns();
    const int64_t rows = readScene.getNumRows();
    // The scene buffer takes 32-bit dimensions, so an empty or larger read is refused.
    if (columns <= 0 || rows <= 0 || columns > UINT32_MAX || rows > UINT32_MAX)
        return E_FAIL;
    const HCIPixel* pixel = top->getPixelProps();
    if (!pixel)
        return statusResult(HC_NOT_INITIALIZED);
    // The scene's own buffer, the largest allocation of a decode.
    std::unique_ptr<HCIBandBuffer> sceneBuffer;
    try {
        // Running out of memory in either form leaves sceneBuffer null; any other HCUtilException
        // goes up to DecodeBands.
        sceneBuffer.reset(new HCIBandBuffer(*pixel, uint32_t(columns), uint32_t(rows)));
    } catch (const HCUtilException& e) {
        if (e.code() != HC_OUT_OF_MEMORY)
            throw;
    } catch (const std::bad_alloc&) {
    }
    if (!sceneBuffer) {
        // The logged size is columns × rows × bytes per pixel: a 4000 by 3000 scene at 3 bytes
        // gives 36000000.
        log.logLevel1("out of memory allocating %llu bytes for the decoder's scene of %lld x %lld pixels %s",
                      static_cast<unsigned long long>(uint64_t(columns) * uint64_t(rows) * pixel->getNumBytes()),
                      static_cast<long long>(columns), static_cast<long long>(rows), url);
        return E_OUTOFMEMORY;
    }

    // The strip height follows the requested scene's rows, not those of the possibly embedded read
    // scene.
    status = top->setStripHeight(decodeStripHeight(scene.getNumRows()));
    if (status != HC_OK)
        return statusResult(status);

    status = top->read(readScene, *sceneBuffer);
    if (status != HC_OK) {
        log.logStatus(status, "HCDtImageStageBase::doDecode2 failed calling filter->read() %s", url);
        return statusResult(status);
    }
    // copyToBuffer moves the scene's samples into the caller's memory as the buffer's layout
    // places them.
    return statusResult(copyToBuffer(*sceneBuffer, buffer, log));
}

// ------------------------------------------------------------ georeference

HRESULT HCDtImageStageBase::GetSpatialDomain(HCvSpatialDomain* domain)
{
    if (!domain)
        return E_INVALIDARG;
    if (!isInitialized())
        return E_FAIL;
    const HRESULT hr = askSourceGeo(dataSource(), [&](IHCGeoSpatialInfo& info) {
        return info.GetSpatialDomain(domain);
    });
    // The data source's answer wins whenever it succeeds.
    if (SUCCEEDED(hr))
        return hr;
    const HCIGeoCoord* geo = m_stage ? m_stage->getGeoCoord() : nullptr;
    // The fallback needs an explicit georeference with both resolutions nonzero.
    if (geo && !m_stage->isGeoCoordImplicit() && geo->getXRes() != 0.0 && geo->getYRes() != 0.0) {
        // From the centre of the upper-left pixel to its outer corner.
        domain->ulx = geo->getX() - geo->getXRes() / 2 - geo->getXRot() / 2;
        domain->uly = geo->getY() - geo->getYRot() / 2 - geo->getYRes() / 2;
        domain->xres = geo->getXRes();
        domain->yres = geo->getYRes();
        return S_OK;
    }
    // Without a fallback, the data source's failure is returned.
    return hr;
}

HRESULT HCDtImageStageBase::GetGeoTransform(double* geoTransform)
{
    if (!geoTransform)
        return E_INVALIDARG;
    if (!isInitialized())
        return E_FAIL;
    const HCIGeoCoord* geo = m_stage ? m_stage->getGeoCoord() : nullptr;
    // Unlike GetSpatialDomain, only the stage is asked, never the data source.
    if (!geo || m_stage->isGeoCoordImplicit())
        return E_FAIL;
    // From the centre of the upper-left pixel to its outer corner.
    geoTransform[0] = geo->getX() - geo->getXRes() / 2 - geo->getXRot() / 2;
    geoTransform[1] = geo->getXRes();
    geoTransform[2] = geo->getXRot();
    geoTransform[3] = geo->getY() - geo->getYRot() / 2 - geo->getYRes() / 2;
    geoTransform[4] = geo->getYRot();
    geoTransform[5] = geo->getYRes();
    return S_OK;
}

HRESULT HCDtImageStageBase::GetSpatialReference(IHCGeoSpatialReference** reference)
{
    if (!reference)
        return E_INVALIDARG;
    *reference = nullptr;
    if (!isInitialized())
        return E_FAIL;
    const HRESULT hr = askSourceGeo(dataSource(), [&](IHCGeoSpatialInfo& info) {
        const HRESULT answer = info.GetSpatialReference(reference);
        // A failed answer must not leave a pointer the caller could release.
        if (FAILED(answer))
            *reference = nullptr;
        return answer;
    });
    if (SUCCEEDED(hr))
        return hr;
    const HCIGeoCoord* geo = m_stage ? m_stage->getGeoCoord() : nullptr;
    // The fallback builds a reference from the stage's WKT, and only for an explicit georeference.
    if (geo && !m_stage->isGeoCoordImplicit() && geo->getWKT())
        return makeSpatialReference(geo->getWKT(), reference);
    return hr;
}

// ------------------------------------------------------------ metadata

const HCIMetadataEntry* HCDtImageStageBase::currentRecord(int32_t* status) const
{
    const HCIMetadataDatabase* db = m_stage ? m_stage->getMetadata() : nullptr;
    const HCIMetadataEntry* entry = nullptr;
    // Without a database the status is HC_NOT_INITIALIZED; the entry is returned only on HC_OK.
    const int32_t s = db ? db->getEntryByIndex(m_cursor, entry) : HC_NOT_INITIALIZED;
    if (status)
        *status = s;
    return s == HC_OK ? entry : nullptr;
}

HRESULT HCDtImageStageBase::GetNumRecords(uint32_t* count)
{
    if (!isInitialized() || !m_stage || !m_stage->getMetadata())
        return E_FAIL;
    if (!count)
        return E_INVALIDARG;
    *count = m_stage->getMetadata()->getNumEntries();
    return S_OK;
}

HRESULT HCDtImageStageBase::FirstRecord()
{
    if (!isInitialized() || !m_stage || !m_stage->getMetadata())
        return E_FAIL;
    // The cursor resets even when there are no entries; GetRecordInfo then fails on the empty
    // database.
    m_cursor = 0;
    return S_OK;
}

HRESULT HCDtImageStageBase::NextRecord()
{
    if (!isInitialized() || !m_stage || !m_stage->getMetadata())
        return E_FAIL;
    const uint32_t count = m_stage->getMetadata()->getNumEntries();
    // The cursor stops at count, so repeated calls keep failing without running past it. With 3
    // entries: 0→1 S_OK, 1→2 S_OK, 2→3 E_FAIL.
    if (m_cursor < count)
        ++m_cursor;
    return m_cursor < count ? S_OK : E_FAIL;
}

HRESULT HCDtImageStageBase::FindRecord(const char* tag)
{
    if (!isInitialized() || !m_stage || !m_stage->getMetadata())
        return E_FAIL;
    if (!tag)
        return E_INVALIDARG;
    const HCIMetadataDatabase& db = *m_stage->getMetadata();
    // The first entry with the key wins; the cursor is left unchanged when none matches.
    for (uint32_t i = 0; i < db.getNumEntries(); ++i) {
        const HCIMetadataEntry* entry = nullptr;
        if (db.getEntryByIndex(i, entry) == HC_OK && entry && std::strcmp(entry->getKey(), tag) == 0) {
            m_cursor = i;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT HCDtImageStageBase::GetRecordInfo(const char** tag, uint32_t* tagLength, uint32_t* firstDim,
                                          uint32_t* secondDim, int32_t* type)
{
    if (!isInitialized() || !m_stage || !m_stage->getMetadata())
        return E_FAIL;
    if (!tag || !tagLength || !firstDim || !secondDim || !type)
        return E_INVALIDARG;
    const HCIMetadataEntry* entry = currentRecord(nullptr);
    if (!entry)
        return E_FAIL;
    *tag = entry->getKey();
    *tagLength = static_cast<uint32_t>(std::strlen(entry->getKey()) + 1);
    entryDims(*entry, *firstDim, *secondDim);
    *type = metaTypeCode(entry->getDataType());
    return S_OK;
}

HRESULT HCDtImageStageBase::GetValueAt(HCvMetaValue* value, int32_t i, int32_t j)
{
    if (!isInitialized() || !m_stage || !m_stage->getMetadata())
        return E_FAIL;
    if (!value)
        return E_INVALIDARG;
    int32_t status = HC_OK;
    const HCIMetadataEntry* entry = currentRecord(&status);
    if (!entry)
        return statusResult(status == HC_OK ? HC_FAILURE : status);
    uint32_t first = 1;
    uint32_t second = 1;
    entryDims(*entry, first, second);
    // j runs over the first dimension and i over the second.
    if (j < 0 || uint32_t(j) >= first || i < 0 || uint32_t(i) >= second)
        return E_INVALIDARG;
    uint32_t numDims = 0;
    const uint32_t* dims = nullptr;
    const void* data = entry->getArrayData(numDims, dims);
    // Elements are stored with the first dimension varying fastest: with first = 3, i = 1 and j =
    // 2 give index 5.
    const uint64_t index = uint64_t(j) + uint64_t(i) * first;
    if (!data || index >= entry->getNumElements())
        return E_FAIL;
    // Zeroing first leaves the unused upper bytes zero when a value is narrower than 8 bytes.
    value->value.bits = 0;
    value->type = metaTypeCode(entry->getDataType());
    if (entry->getDataType() == HCI_MD_ASCII) {
        if (i != 0 && j != 0)
            return E_FAIL;
        // The entry's text pointer itself is stored; the characters are not copied.
        value->value.text = static_cast<const char* const*>(data)[index];
        return S_OK;
    }
    const uint32_t size = HCIMetadataEntry::getElementSize(entry->getDataType());
    // At most 8 bytes are copied into the value.
    if (value->type == HCV_META_OTHER || size == 0 || size > 8)
        return E_FAIL;
    // The bytes are copied raw; type tells the caller how to read them.
    std::memcpy(&value->value, static_cast<const uint8_t*>(data) + index * size, size);
    return S_OK;
}

HRESULT HCDtImageStageBase::GetValueAtIndex(HCvMetaValue* value, int32_t j)
{
    // The index runs over the first dimension, with the second fixed at 0.
    return GetValueAt(value, 0, j);
}

HRESULT HCDtImageStageBase::GetValue(HCvMetaValue* value)
{
    return GetValueAt(value, 0, 0);
}

// ------------------------------------------------------------ dimensions, colours

HRESULT HCDtImageStageBase::GetDimsAtMag(double magnification, uint32_t* width, uint32_t* height)
{
    if (!isInitialized() || !m_stage)
        return E_FAIL;
    if (!width || !height)
        return E_INVALIDARG;
    return statusResult(m_stage->getDimsAtMag(magnification, *width, *height));
}

HRESULT HCDtImageStageBase::GetBackgroundColor(int32_t* present, HCvDecodeBuffer* buffer)
{
    if (!present || !buffer)
        return E_INVALIDARG;
    if (!isInitialized() || !m_stage)
        return E_FAIL;
    // Both colour queries share convertPixel, which decodes the single pixel into the caller's
    // buffer.
    return convertPixel(m_stage->getBackgroundPixel(), present, buffer);
}

HRESULT HCDtImageStageBase::GetNoDataColor(int32_t* present, HCvDecodeBuffer* buffer)
{
    if (!present || !buffer)
        return E_INVALIDARG;
    if (!isInitialized() || !m_stage)
        return E_FAIL;
    return convertPixel(m_stage->getNoDataPixel(), present, buffer);
}

HRESULT HCDtImageStageBase::convertPixel(const HCIPixel* pixel, int32_t* present, HCvDecodeBuffer* buffer)
{
    *present = 0;
    if (!pixel)
        return S_OK;
    *present = 1;
    // The caller's buffer is outside input: it must describe memory we can
    // write one pixel into.
    if (!buffer->pBits)
        return HCV_E_NO_PIXEL_MEMORY;
    if (!HCvDecodeBufConfig::sizeFits(*buffer) || !(buffer->scene.width >= 0.5) || !(buffer->scene.height >= 0.5))
        return E_INVALIDARG;
    try {
        HCIODynamicMemStream stream;
        // The stream starts with at least one byte, even for a pixel with no bands.
        int32_t status = stream.initialize(std::max<uint32_t>(pixel->getNumBytes(), 1), 2.0f);
        if (status == HC_OK)
            status = stream.open();
        // The samples are written one band after another, which is the band-interleaved layout the
        // reader is set to below.
        for (uint16_t b = 0; status == HC_OK && b < pixel->getNumBands(); ++b) {
            const uint32_t bytes = pixel->getSample(b)->getBytesPerSample();
            // A short write reports the stream's last error, or HC_FAILURE when it recorded none.
            if (stream.write(pixel->getSampleValueBytes(b), bytes) != bytes)
                status = stream.getLastError() ? stream.getLastError() : HC_FAILURE;
        }
        if (status == HC_OK)
            status = stream.seek(0, HC_SEEK_SET);
        if (status != HC_OK)
            return statusResult(status);
        HCIRefPtr<HCIRawImageReader> reader;
        reader.adopt(HCIRawImageReader::create());
        if (!reader)
            return E_OUTOFMEMORY;
        reader->setLayout(HCIRawImageReader::kBIP);
        // The reader sees a 1 by 1 image of that pixel.
        status = reader->initialize(&stream, *pixel, 1, 1, false);
        if (status != HC_OK)
            return statusResult(status);
        HCvDecodeBuffer work = *buffer;
        // The pixel passes through the same conversion as an image decode. No lock is needed
        // because the reader is private to this call.
        return doDecode2(reader.get(), HCISceneRect(0, 0, 1, 1, 1.0), work, nullptr, false);
    } catch (const HCUtilException& e) {
        // A zero code becomes HC_FAILURE, so an exception can never turn into success.
        return statusResult(e.code() ? e.code() : HC_FAILURE);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace Halcyra
