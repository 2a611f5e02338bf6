/*
 * Strips the alpha band from the stage below and writes the no-data value (zero without one) into
 * each colour band of every pixel whose alpha falls below the threshold. initialize builds the
 * filter's pixel, background, no-data and dynamic-range properties from the source with alpha
 * dropped, and records whether there is alpha to mask. decodeStrip reads each strip from below
 * into a scratch buffer that keeps alpha, then copies colour samples across one at a time,
 * choosing fill or source per pixel through AlphaTest. wrapIfNeeded inserts the filter only when
 * the target pixel lacks alpha.
 */
#include "hci_alphamaskfilter.h"

#include "hci_bandbuffer.h"

#include <cstring>
#include <new>

namespace Halcyra {

namespace {

// Whether an alpha sample lies below the threshold, compared in the alpha
// band's own type: the low bits of the threshold for integer types, the
// threshold on the 0 ... 1 scale (threshold / 255) for floats.
class AlphaTest {
public:
    AlphaTest(HCISampleDataType type, uint32_t threshold) : m_type(type), m_threshold(threshold) {}

    bool supported() const { return m_type >= HCI_SAMPLE_UINT8 && m_type <= HCI_SAMPLE_FLOAT64; }

    bool below(const uint8_t* at) const
    {
        // Integer thresholds are cut to the alpha type's width and read as that type, so 127
        // compares as 127 in every integer case. Float alpha compares against threshold / 255, so
        // 127 gives about 0.498. Any type not named here is read as a double.
        switch (m_type) {
        case HCI_SAMPLE_UINT8: return load<uint8_t>(at) < uint8_t(m_threshold);
        case HCI_SAMPLE_INT8: return load<int8_t>(at) < int8_t(uint8_t(m_threshold));
        case HCI_SAMPLE_UINT16: return load<uint16_t>(at) < uint16_t(m_threshold);
        case HCI_SAMPLE_INT16: return load<int16_t>(at) < int16_t(uint16_t(m_threshold));
        case HCI_SAMPLE_UINT32: return load<uint32_t>(at) < m_threshold;
        case HCI_SAMPLE_INT32: return load<int32_t>(at) < int32_t(m_threshold);
        case HCI_SAMPLE_FLOAT32: return double(load<float>(at)) < m_threshold / 255.0;
        default: return load<double>(at) < m_threshold / 255.0;
        }
    }

private:
    template <class T>
    static T load(const uint8_t* at)
    {
        // memcpy reads the sample without requiring at to be aligned for T.
        T v;
        std::memcpy(&v, at, sizeof(T));
        return v;
    }

    HCISampleDataType m_type;
    uint32_t m_threshold;
};

} // namespace

HCIAlphaMaskFilter::HCIAlphaMaskFilter() = default;
HCIAlphaMaskFilter::~HCIAlphaMaskFilter() = default;

HCIAlphaMaskFilter* HCIAlphaMaskFilter::create()
{
    return new (std::nothrow) HCIAlphaMaskFilter;
}

int32_t HCIAlphaMaskFilter::initialize(HCIImageStage* source, uint32_t threshold)
{
    m_threshold = threshold;
    int32_t status = HCIImageFilter::initialize(source);
    if (status != HC_OK)
        return status;
    const HCIPixel* props = source->getPixelProps();
    if (!props)
        return HC_NULL_ARGUMENT;
    // Without alpha, n covers every band, so the properties built below match the source's and
    // decodeStrip forwards reads unchanged.
    m_hasAlpha = props->hasAlpha();
    const uint16_t n = props->getNumBandsWithoutAlpha();
    const HCIColorSpaceCode colorSpace = props->getBaseColorSpace();
    try {
        // The first n bands of a pixel, in the colour space without alpha.
        const auto colours = [&](const HCIPixel& pixel) {
            // Takes min(n, the pixel's band count) bands and drops the alpha band after them; an
            // RGBA background (7, 8, 9, 255) becomes RGB (7, 8, 9).
            return HCIPixel(colorSpace, std::min(n, pixel.getNumBands()), HCI_SAMPLE_UINT8, pixel.getSample(0));
        };
        const HCIPixel made = colours(*props);
        if ((status = setPixelProps(made)) != HC_OK)
            return status;
        std::unique_ptr<HCIPixel> background, noData;
        if (const HCIPixel* value = source->getBackgroundPixel(); value && value->getNumBands() > 0)
            background.reset(new HCIPixel(colours(*value)));
        if (const HCIPixel* value = source->getNoDataPixel(); value && value->getNumBands() > 0)
            noData.reset(new HCIPixel(colours(*value)));
        if ((status = setBackgroundPixel(background.get())) != HC_OK ||
            (status = setNoDataPixel(noData.get())) != HC_OK)
            return status;
        // Starting from the filter's own pixel gives the alpha-free layout; only the n colour
        // bands' range bytes are copied, so a UINT8 RGBA source gives a maximum of 255 in three
        // bands.
        HCIPixel minimum(made);
        HCIPixel maximum(made);
        for (uint16_t b = 0; b < n; ++b) {
            if (const HCIPixel* low = source->getMinDynamicRange())
                minimum.setSampleValueBytes(b, low->getSampleValueBytes(b));
            if (const HCIPixel* high = source->getMaxDynamicRange())
                maximum.setSampleValueBytes(b, high->getSampleValueBytes(b));
        }
        return setDynamicRange(minimum, maximum);
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

int32_t HCIAlphaMaskFilter::wrapIfNeeded(HCIRefPtr<HCIImageStage>& top, const HCIPixel& target)
{
    if (!top || !top->getPixelProps())
        return HC_NULL_ARGUMENT;
    // Nothing is wrapped when the target keeps alpha or top has none, so a second call on a
    // wrapped chain changes nothing.
    if (target.hasAlpha() || !top->getPixelProps()->hasAlpha())
        return HC_OK;
    HCIRefPtr<HCIAlphaMaskFilter> filter;
    filter.adopt(create());
    if (!filter)
        return HC_OUT_OF_MEMORY;
    const int32_t status = filter->initialize(top.get(), 127);
    if (status != HC_OK)
        return status;
    // The filter has retained the previous top as its source, so the chain below stays alive.
    top = filter;
    return HC_OK;
}

uint32_t HCIAlphaMaskFilter::classifyScene(const HCISceneRect& scene) const
{
    const HCIImageStage* below = getPreviousStage();
    uint32_t flags = below ? below->classifyScene(scene) : HCI_SCENE_FILTERED;
    if (m_hasAlpha)
        flags |= HCI_SCENE_MASKED | HCI_SCENE_INTERPRETED_ALPHA;
    return flags;
}

int32_t HCIAlphaMaskFilter::decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene)
{
    HCIImageStage* below = getPreviousStage();
    if (!below)
        return HC_NOT_INITIALIZED;
    // Without alpha the filter's pixel matches the source's, so the strip goes straight into the
    // caller's buffer.
    if (!m_hasAlpha)
        return below->readStrip(stripBuffer, stripScene);
    const int64_t columns = stripScene.getNumColumns();
    const int64_t rows = stripScene.getNumRows();
    if (columns <= 0 || rows <= 0)
        return HC_OK;
    // Band buffers take uint32_t dimensions, so a larger strip is reported as out of memory.
    if (columns > UINT32_MAX || rows > UINT32_MAX)
        return HC_OUT_OF_MEMORY;
    try {
        HCIBandBuffer source(*below->getPixelProps(), uint32_t(columns), uint32_t(rows));
        int32_t status = below->readStrip(source, stripScene);
        if (status != HC_OK)
            return status;
        const uint16_t n = source.getPixel().getNumBandsWithoutAlpha();
        // The alpha band follows the n colour bands; its type decides how the threshold is
        // compared.
        const AlphaTest alpha(source.getPixel().getSample(n)->getDataType(), m_threshold);
        if (!alpha.supported())
            return HCI_FILTER_UNSUPPORTED_DATA_TYPE;
        const uint32_t alphaSize = source.getBytesPerSample(n);
        const HCIPixel* noData = getNoDataPixel();
        for (uint16_t c = 0; c < n && c < stripBuffer.getNumBands(); ++c) {
            const HCISampleDataType type = source.getPixel().getSample(c)->getDataType();
            if (type < HCI_SAMPLE_UINT8 || type > HCI_SAMPLE_FLOAT64)
                return HCI_FILTER_UNSUPPORTED_DATA_TYPE;
            const uint32_t size = source.getBytesPerSample(c);
            if (stripBuffer.getBytesPerSample(c) != size)
                return HCI_PIXEL_DATA_TYPE_MISMATCH;
            // Eight bytes hold the widest supported sample; without no-data the fill stays zero.
            uint8_t fill[8] = {};
            if (noData && noData->getSampleValueBytes(c))
                std::memcpy(fill, noData->getSampleValueBytes(c), size);
            for (uint32_t y = 0; y < uint32_t(rows); ++y) {
                const uint8_t* in = source.getSampleOffset(0, y, c);
                const uint8_t* a = source.getSampleOffset(0, y, n);
                uint8_t* out = stripBuffer.getSampleOffset(0, y, c);
                // Steps one sample per column, relying on a band's samples in a row lying side by
                // side; with UINT8 alpha and threshold 127, alpha 126 takes the fill and 127
                // copies the source.
                for (uint32_t x = 0; x < uint32_t(columns); ++x, in += size, a += alphaSize, out += size)
                    std::memcpy(out, alpha.below(a) ? fill : in, size);
            }
        }
    } catch (const HCUtilException& e) {
        return e.code();
    }
    return HC_OK;
}

} // namespace Halcyra
