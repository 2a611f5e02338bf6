#include "hci_contentreaders.h"

#include "hci_bandbuffer.h"
#include "hci_geocoord.h"
#include "hci_spatialref.h"
#include "hcv_contentInterfaces.h"
#include "hcv_decodeBuffer.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace Halcyra {

namespace {

// The buffer sample type that holds samples of a data type; false for a
// type no decode buffer has.
bool bufferTypeFor(HCISampleDataType dataType, uint32_t& sampleType)
{
    for (uint32_t t : {HCV_TYPE_UINT8, HCV_TYPE_INT8, HCV_TYPE_UINT16, HCV_TYPE_INT16, HCV_TYPE_FLOAT32})
        if (dataType != HCI_SAMPLE_UNKNOWN && bufferTypeToDataType(t) == dataType) {
            sampleType = t;
            return true;
        }
    return false;
}

// An interface found down the source's chain, released when it goes.
template <class T>
class Found {
public:
    Found(IHCContentImp& source, const IID& iid, int32_t& status)
    {
        void* out = nullptr;
        const HRESULT hr = source.FindInterface(iid, &out);
        status = FAILED(hr) ? hcvResultToStatus(hr) : (out ? HC_OK : HC_FAILURE);
        if (status == HC_OK)
            m_itf = static_cast<T*>(out);
        else if (out)
            static_cast<IUnknown*>(out)->Release(); // never handed out with a failure, but safe
    }
    ~Found()
    {
        if (m_itf)
            m_itf->Release();
    }
    Found(const Found&) = delete;
    Found& operator=(const Found&) = delete;
    T* operator->() const { return m_itf; }
    explicit operator bool() const { return m_itf != nullptr; }

private:
    T* m_itf = nullptr;
};

// A copy of the WKT the source reports, taken before its spatial-reference
// object is released; empty when it reports none.
std::string sourceWkt(IHCGeoSpatialInfo& info)
{
    IHCGeoSpatialReference* reference = nullptr;
    std::string wkt;
    if (SUCCEEDED(info.GetSpatialReference(&reference)) && reference) {
        if (const char* text = reference->GetWKT())
            wkt = text;
        reference->Release();
    }
    return wkt;
}

// The spatial domain of the source; false when it has none or it cannot
// be used as a georeference (a failed call, resolutions zero or not
// finite).
bool sourceDomain(IHCGeoSpatialInfo& info, HCvSpatialDomain& domain)
{
    if (FAILED(info.GetSpatialDomain(&domain)))
        return false;
    return std::isfinite(domain.ulx) && std::isfinite(domain.uly) && std::isfinite(domain.xres) &&
           std::isfinite(domain.yres) && domain.xres != 0.0 && domain.yres != 0.0;
}

// The source's grid at the magnification where it gives one
// (IHCSpatialDomainAtMag); false when it does not or cannot.
bool domainAtMag(IHCContentImp& source, double magnification, HCvSpatialDomain& domain)
{
    int32_t status = HC_OK;
    Found<IHCSpatialDomainAtMag> atMag(source, IID_IHCSpatialDomainAtMag, status);
    if (!atMag || FAILED(atMag->GetSpatialDomainAtMag(magnification, &domain)))
        return false;
    return std::isfinite(domain.ulx) && std::isfinite(domain.uly) && std::isfinite(domain.xres) &&
           std::isfinite(domain.yres) && domain.xres != 0.0 && domain.yres != 0.0;
}

// The buffer still describes the memory it was given to the source with:
// same pixel memory, scene size, sample type, order, rows and sample map.
bool sameMemory(const HCvDecodeBuffer& a, const HCvDecodeBuffer& b)
{
    const HCvBufferLayout& x = a.layout;
    const HCvBufferLayout& y = b.layout;
    if (a.pBits != b.pBits || a.scene.width != b.scene.width || a.scene.height != b.scene.height ||
        x.sampleType != y.sampleType || x.samplesPerPixel != y.samplesPerPixel || x.bandOrder != y.bandOrder ||
        x.pixelStride != y.pixelStride || x.rowBytes != y.rowBytes || x.samplesPerPixel > HCV_MAX_SAMPLES)
        return false;
    return std::memcmp(x.sampleMap, y.sampleMap, x.samplesPerPixel * sizeof x.sampleMap[0]) == 0;
}

// Asks the source for one of its colours into a one-pixel buffer shaped like
// pixel (colour model, sample type), band-sequential. out gets the pixel
// with the reported samples, or stays empty when the source reports none or
// the call fails.
void reportedColor(IHCBackgroundColor& colors, bool noData, const HCIPixel& pixel, HCvColorModel model,
                   uint32_t sampleType, uint32_t bitsPerSample, std::unique_ptr<HCIPixel>& out)
{
    out.reset();
    HCvRasterProps props;
    props.width = 1;
    props.height = 1;
    props.colorModel = model;
    props.bands = pixel.getNumBands();
    props.bitsPerSample = bitsPerSample;
    props.minMag = 1.0;
    props.maxMag = 1.0;
    props.pixel = pixel;
    HCvDecodeBufConfig one;
    HCvDecodeBufConfig::init(one, HCvScene{0, 0, 1, 1, 1.0}, props, false);
    HCvDecodeBufConfig::setDataType(one, sampleType);
    HCvDecodeBufConfig::setOrder(one, HCV_ORDER_BSQ);
    if (one.layout.samplesPerPixel != pixel.getNumBands() || HCvDecodeBufConfig::alloc(one, nullptr) == 0)
        return;
    int32_t present = 0;
    const HCvDecodeBuffer asked = one;
    const HRESULT hr = noData ? colors.GetNoDataColor(&present, &one) : colors.GetBackgroundColor(&present, &one);
    // The record is ours: a source that rewrote it is not believed.
    const bool kept = sameMemory(asked, one);
    static_cast<HCvDecodeBuffer&>(one) = asked;
    if (FAILED(hr) || present == 0 || !kept)
        return;
    const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(sampleType);
    const uint64_t size = uint64_t(bytes) * pixel.getNumBands();
    std::unique_ptr<HCIPixel> made(new HCIPixel(pixel));
    const uint8_t* bits = static_cast<const uint8_t*>(one.pBits);
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        if (uint64_t(one.layout.sampleMap[b]) + bytes > size)
            return;
        made->setSampleValueBytes(b, bits + one.layout.sampleMap[b]);
    }
    out = std::move(made);
}

// The buffer sample type of the source's own samples; HCV_TYPE_UNKNOWN
// without a source or when it cannot tell.
uint32_t imageTypeOf(IHCContentImp* source)
{
    if (!source)
        return HCV_TYPE_UNKNOWN;
    try {
        HCvRasterProps props;
        if (FAILED(source->GetRasterProps(&props)) || props.pixel.getDataType() == HCI_SAMPLE_UNKNOWN)
            return HCV_TYPE_UNKNOWN;
        return HCvDecodeBufConfig::nativeSampleType(props);
    } catch (const HCUtilException&) {
        return HCV_TYPE_UNKNOWN;
    } catch (const std::bad_alloc&) {
        return HCV_TYPE_UNKNOWN;
    }
}

} // namespace

int32_t hcvResultToStatus(int32_t hr)
{
    if (!FAILED(hr))
        return HC_OK;
    const int32_t low = hr & 0xFFFF;
    return low ? low : HC_FAILURE;
}

// ------------------------------------------------------ decode-buffer reader

HCvDecodeBufferReader* HCvDecodeBufferReader::create()
{
    return new (std::nothrow) HCvDecodeBufferReader();
}

HCvDecodeBufferReader::HCvDecodeBufferReader() = default;

HCvDecodeBufferReader::~HCvDecodeBufferReader()
{
    dropSetup();
}

void HCvDecodeBufferReader::dropSetup()
{
    m_bits = nullptr;
    m_rowBytes = 0;
    m_step = 0;
    if (m_source) {
        m_source->Release();
        m_source = nullptr;
    }
}

int32_t HCvDecodeBufferReader::initialize(const HCvDecodeBuffer* buffer, IHCContentImp* source)
{
    dropSetup();
    if (!buffer || !buffer->pBits)
        return HC_NULL_ARGUMENT;
    const HCvBufferLayout& l = buffer->layout;
    const HCvScene& s = buffer->scene;
    // The rounding the buffer's own size takes (floor(v + 0.5)).
    const double w = std::floor(s.width + 0.5);
    const double h = std::floor(s.height + 0.5);
    const HCISampleDataType dataType = bufferTypeToDataType(l.sampleType);
    const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(l.sampleType);
    if (!(w >= 1.0 && w <= double(UINT32_MAX) && h >= 1.0 && h <= double(UINT32_MAX)) || !std::isfinite(s.x) ||
        !std::isfinite(s.y) || !(s.mag > 0.0 && std::isfinite(s.mag)) || dataType == HCI_SAMPLE_UNKNOWN ||
        l.samplesPerPixel == 0 || l.samplesPerPixel > HCV_MAX_SAMPLES ||
        (l.bandOrder != HCV_ORDER_BIP && l.bandOrder != HCV_ORDER_BSQ) || !HCvDecodeBufConfig::sizeFits(*buffer))
        return HCV_READER_BAD_BUFFER;

    // Every sample of every band must lie inside the memory the buffer
    // describes: rows of rowBytes, pixels a stride apart, bands where the
    // sample map puts them.
    const uint64_t columns = uint64_t(w);
    const uint64_t rows = uint64_t(h);
    const bool bip = l.bandOrder == HCV_ORDER_BIP;
    const uint64_t step = bip ? uint64_t(l.pixelStride) * bytes : bytes;
    const uint64_t total = HCvDecodeBufConfig::getBufferSize(*buffer);
    if (step < bytes || uint64_t(l.rowBytes) < (columns - 1) * step + bytes || total == UINT64_MAX)
        return HCV_READER_BAD_BUFFER;
    for (uint32_t b = 0; b < l.samplesPerPixel; ++b) {
        const uint64_t first = l.sampleMap[b];
        if (bip && first + bytes > step)
            return HCV_READER_BAD_BUFFER;
        const uint64_t last = first + (rows - 1) * l.rowBytes + (columns - 1) * step + bytes;
        if (last > total)
            return HCV_READER_BAD_BUFFER;
        m_bandOffsets[b] = l.sampleMap[b];
    }

    int32_t status = HCIGeoImageReader::init(true);
    try {
        if (status == HC_OK) {
            HCIPixel pixel(colorModelToColorSpace(l.colorModel), uint16_t(l.samplesPerPixel), dataType);
            status = setPixelProps(pixel);
        }
    } catch (const HCUtilException& e) {
        status = e.code();
    } catch (const std::bad_alloc&) {
        status = HC_OUT_OF_MEMORY;
    }
    // Integer samples that span fewer bits than their container say so, so
    // that their range is not taken for the container's. A buffer of
    // another type than the source's own was filled over its type's whole
    // range: its bits per sample still name the source's precision.
    if (status == HC_OK && dataType != HCI_SAMPLE_FLOAT32) {
        const HCvSampleRange range = HCvDecodeBufConfig::sampleRange(l, imageTypeOf(source));
        const uint32_t bits = uint32_t(std::lround(std::log2(range.maximum - range.minimum + 1)));
        if (bits < 8 * bytes)
            status = setPrecision(uint8_t(bits));
    }
    if (status == HC_OK)
        status = setDimensions(uint32_t(w), uint32_t(h));
    if (status == HC_OK)
        status = setDefaultGeoCoord(*this);
    if (status != HC_OK)
        return status;

    m_bits = static_cast<const uint8_t*>(buffer->pBits);
    m_rowBytes = l.rowBytes;
    m_step = step;
    m_sampleType = l.sampleType;
    m_colorModel = l.colorModel;
    m_bitsPerSample = l.bitsPerSample;
    m_scene = HCISceneRect(s.x, s.y, s.width, s.height, s.mag);
    if (source) {
        source->AddRef();
        m_source = source;
        takeGeoReference(*source);
        takeColors(*source);
    }
    return HC_OK;
}

void HCvDecodeBufferReader::takeGeoReference(IHCContentImp& source)
{
    int32_t status = HC_OK;
    Found<IHCGeoSpatialInfo> info(source, IID_IHCGeoSpatialInfo, status);
    if (!info)
        return;
    HCvSpatialDomain d{0.0, m_scene.height, 1.0, -1.0};
    if (!sourceDomain(*info.operator->(), d))
        return;
    // The domain is the full-resolution image's, with (ulx, uly) its
    // upper-left corner; scaled about that corner it is the grid at
    // magnification m, unless the content gives its grid there itself. The
    // georeference names the centre of the scene's upper-left pixel.
    const double m = m_scene.magnification;
    const double column = double(m_scene.getUpperLeftColumn());
    const double row = double(m_scene.getUpperLeftRow());
    // A positive y resolution is a south-up image: its sign is kept.
    HCvSpatialDomain g{};
    if (!domainAtMag(source, m, g))
        g = HCvSpatialDomain{d.ulx, d.uly, d.xres / m, d.yres / m};
    const double x = g.ulx + (column + 0.5) * g.xres;
    const double y = g.uly + (row + 0.5) * g.yres;
    const std::string wkt = sourceWkt(*info.operator->());
    try {
        setGeoCoord(HCIGeoCoord(x, y, g.xres, g.yres, 0.0, 0.0, wkt.empty() ? nullptr : wkt.c_str()));
    } catch (const HCUtilException&) {
        // optional: the reader keeps its implicit georeference
    }
}

void HCvDecodeBufferReader::takeColors(IHCContentImp& source)
{
    int32_t status = HC_OK;
    Found<IHCBackgroundColor> colors(source, IID_IHCBackgroundColor, status);
    const HCIPixel* pixel = getPixelProps();
    if (!colors || !pixel)
        return;
    try {
        std::unique_ptr<HCIPixel> color;
        reportedColor(*colors.operator->(), false, *pixel, m_colorModel, m_sampleType, m_bitsPerSample, color);
        if (color)
            setBackgroundPixel(color.get());
        reportedColor(*colors.operator->(), true, *pixel, m_colorModel, m_sampleType, m_bitsPerSample, color);
        if (color)
            setNoDataPixel(color.get());
    } catch (const HCUtilException&) {
    } catch (const std::bad_alloc&) {
    }
}

int32_t HCvDecodeBufferReader::decodeBegin(const HCISceneRect&)
{
    return HC_OK;
}

int32_t HCvDecodeBufferReader::decodeEnd()
{
    return HC_OK;
}

int32_t HCvDecodeBufferReader::decodeStrip(HCIBandBuffer& strip, const HCISceneRect& stripScene)
{
    const HCIPixel* props = getPixelProps();
    if (!props || !m_bits)
        return HC_NOT_INITIALIZED;
    StripPixels place;
    const int32_t placed = stripPixels(strip, stripScene, place);
    if (placed != HC_OK || place.columns <= 0 || place.rows <= 0)
        return placed;
    const int64_t c0 = place.c0, r0 = place.r0, columns = place.columns, rows = place.rows;
    const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(m_sampleType);
    const uint16_t bands = std::min(strip.getNumBands(), props->getNumBands());
    for (uint16_t b = 0; b < bands; ++b)
        if (strip.getBytesPerSample(b) != bytes)
            return HCI_PIXEL_DATA_TYPE_MISMATCH;

    for (uint16_t b = 0; b < bands; ++b) {
        const uint8_t* plane = m_bits + m_bandOffsets[b] + uint64_t(c0) * m_step;
        for (int64_t y = 0; y < rows; ++y) {
            const uint8_t* from = plane + uint64_t(r0 + y) * m_rowBytes;
            uint8_t* to = strip.getSampleOffset(0, uint32_t(y), b);
            if (m_step == bytes) {
                std::memcpy(to, from, size_t(columns) * bytes);
                continue;
            }
            for (int64_t x = 0; x < columns; ++x, from += m_step, to += bytes)
                std::memcpy(to, from, bytes);
        }
    }
    return HC_OK;
}

// ------------------------------------------------------------ content reader

HCvContentImpImageReader* HCvContentImpImageReader::create()
{
    return new (std::nothrow) HCvContentImpImageReader();
}

HCvContentImpImageReader::HCvContentImpImageReader() = default;

HCvContentImpImageReader::~HCvContentImpImageReader()
{
    if (m_source)
        m_source->Release();
}

int32_t HCvContentImpImageReader::initialize(IHCContentImp* source)
{
    if (m_source) {
        m_source->Release();
        m_source = nullptr;
    }
    if (!source)
        return HCV_READER_NO_SOURCE;
    source->AddRef();
    m_source = source;
    int32_t status = HCIGeoImageReader::init(false);
    if (status != HC_OK)
        return status;

    try {
        HCvRasterProps props;
        HRESULT hr = m_source->GetRasterProps(&props);
        if (FAILED(hr))
            return hcvResultToStatus(hr);
        if (!bufferTypeFor(props.pixel.getDataType(), m_sampleType))
            return HCI_UNSUPPORTED_DATA_TYPE;
        status = setDimensions(props.width, props.height);
        if (status == HC_OK)
            status = setPixelProps(props.pixel);
        if (status == HC_OK)
            status = setDynamicRange(props.dynRangeMin, props.dynRangeMax);
        if (status == HC_OK)
            status = setDefaultGeoCoord(*this);
        if (status == HC_OK)
            status = takeColors(props);
        if (status == HC_OK)
            status = setMagnification(props.minMag, props.maxMag);
        // Whole scenes in one strip: one Decode per read.
        if (status == HC_OK)
            status = setStripHeight(props.height);
        if (status == HC_OK)
            status = takeGeoReference();
    } catch (const HCUtilException& e) {
        status = e.code();
    } catch (const std::bad_alloc&) {
        status = HC_OUT_OF_MEMORY;
    }
    return status;
}

int32_t HCvContentImpImageReader::takeColors(const HCvRasterProps& props)
{
    if (props.getBackgroundPixel() || props.getNoDataPixel()) {
        int32_t status = setBackgroundPixel(props.getBackgroundPixel());
        if (status == HC_OK)
            status = setNoDataPixel(props.getNoDataPixel());
        return status;
    }
    int32_t status = HC_OK;
    Found<IHCBackgroundColor> colors(*m_source, IID_IHCBackgroundColor, status);
    if (!colors)
        return status;
    // A colour the source does not report stays unset: an invented one
    // would make readers mask real pixels of that value.
    std::unique_ptr<HCIPixel> color;
    reportedColor(*colors.operator->(), false, props.pixel, props.colorModel, m_sampleType, props.bitsPerSample,
                  color);
    status = setBackgroundPixel(color.get());
    if (status != HC_OK)
        return status;
    reportedColor(*colors.operator->(), true, props.pixel, props.colorModel, m_sampleType, props.bitsPerSample,
                  color);
    return setNoDataPixel(color.get());
}

int32_t HCvContentImpImageReader::takeGeoReference()
{
    int32_t status = HC_OK;
    Found<IHCGeoSpatialInfo> info(*m_source, IID_IHCGeoSpatialInfo, status);
    if (!info)
        return HC_OK;
    HCvSpatialDomain d{0.0, 0.0, 1.0, -1.0};
    if (!sourceDomain(*info.operator->(), d))
        return HC_OK;
    const std::string wkt = sourceWkt(*info.operator->());
    // From the upper-left corner to the centre of the upper-left pixel.
    return setGeoCoord(HCIGeoCoord(d.ulx + d.xres / 2, d.uly + d.yres / 2, d.xres, d.yres, 0.0, 0.0,
                                   wkt.empty() ? nullptr : wkt.c_str()));
}

int32_t HCvContentImpImageReader::decodeBegin(const HCISceneRect&)
{
    return HC_OK;
}

int32_t HCvContentImpImageReader::decodeEnd()
{
    return HC_OK;
}

int32_t HCvContentImpImageReader::decodeStrip(HCIBandBuffer& strip, const HCISceneRect& stripScene)
{
    if (!m_source || !getPixelProps())
        return HC_NOT_INITIALIZED;
    try {
        HCvRasterProps props;
        HRESULT hr = m_source->GetRasterProps(&props);
        if (FAILED(hr))
            return hcvResultToStatus(hr);
        HCvDecodeBufConfig buffer;
        HCvDecodeBufConfig::init(buffer,
                                 HCvScene{stripScene.x, stripScene.y, double(strip.getWindowWidth()),
                                          double(strip.getWindowHeight()), stripScene.magnification},
                                 props, false);
        HCvDecodeBufConfig::setDataType(buffer, m_sampleType);
        HCvDecodeBufConfig::setOrder(buffer, HCV_ORDER_BSQ);
        // importDataBSQ takes packed planes one after the other, in the
        // strip's bands and sample sizes.
        const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(m_sampleType);
        if (buffer.layout.samplesPerPixel != strip.getNumBands())
            return HCI_PIXEL_BAND_COUNT_MISMATCH;
        for (uint16_t b = 0; b < strip.getNumBands(); ++b)
            if (strip.getBytesPerSample(b) != bytes)
                return HCI_PIXEL_DATA_TYPE_MISMATCH;
        if (HCvDecodeBufConfig::alloc(buffer, nullptr) == 0)
            return HC_OUT_OF_MEMORY;
        if (buffer.layout.rowBytes != uint64_t(strip.getWindowWidth()) * bytes)
            return HCI_BAD_ARGUMENT;
        const HCvDecodeBuffer asked = buffer;
        hr = m_source->Decode(&buffer, HCV_BEST_QUALITY, nullptr);
        // The record is ours: a source that rewrote it (other memory, another
        // layout) is refused, and our memory is freed as allocated.
        const bool kept = sameMemory(asked, buffer);
        static_cast<HCvDecodeBuffer&>(buffer) = asked;
        if (FAILED(hr))
            return hcvResultToStatus(hr);
        if (!kept)
            return HCI_BAD_ARGUMENT;
        return strip.importDataBSQ(static_cast<const uint8_t*>(buffer.pBits));
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

} // namespace Halcyra
