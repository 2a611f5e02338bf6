/*
 * Linearly remaps each band's samples from a source range onto an output range, converting the
 * sample type on the way. initialize stores the ranges, makes the output pixel layout from the
 * output minimum, and passes the source's dynamic-range, background and no-data pixels through the
 * same mapping, so later stages see them in output values. decodeStrip reads each strip from the
 * previous stage into scratch buffers, and transform then applies a per-band routine picked by
 * source and destination type. getEffectiveSourceRange recomputes the source range on each call
 * from the previous stage and any stored overrides. decodeStrip returns HC_NOT_INITIALIZED until
 * initialize has allocated the scratch buffers.
 */
#include "hci_dynamicrangefilter.h"

#include "hci_bandbuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Halcyra {

namespace {

// The five types pickRoutine has routines for; initialize rejects a source whose type is not one
// of them.
bool supportedType(HCISampleDataType type)
{
    return type == HCI_SAMPLE_UINT8 || type == HCI_SAMPLE_INT8 || type == HCI_SAMPLE_UINT16 ||
           type == HCI_SAMPLE_INT16 || type == HCI_SAMPLE_FLOAT32;
}

// All range tests and slopes are computed from this double; callers bound band by the band counts
// of the pixels they read.
double bandValue(const HCIPixel& pixel, uint16_t band)
{
    return pixel.getSample(band)->getValueAsDouble();
}

template <class T>
T loadAt(const uint8_t* row, uint32_t x)
{
    // memcpy reads the x-th T without needing the row to be aligned for T.
    T v;
    std::memcpy(&v, row + size_t(x) * sizeof(T), sizeof(T));
    return v;
}

template <class T>
void storeAt(uint8_t* row, uint32_t x, T v)
{
    std::memcpy(row + size_t(x) * sizeof(T), &v, sizeof(T));
}

// One band: rows x columns samples of S mapped from [a, b] onto [c, d] as D.
template <class S, class D>
void mapBand(const HCIBandBuffer& src, HCIBandBuffer& dst, uint16_t band, double a, double b, double c, double d,
             uint32_t columns, uint32_t rows)
{
    const uint8_t* in = src.getBandData(band);
    uint8_t* out = dst.getBandData(band);
    const size_t inStep = src.getRowBytes(band);
    const size_t outStep = dst.getRowBytes(band);
    // A float destination is computed in double and clamped to [c, d]; e.g. a=0, b=255, c=0, d=1
    // gives s=1/255, o=0, and 128 maps to about 0.50196.
    if (std::is_floating_point<D>::value) {
        const double s = (d - c) / (b - a);
        const double o = c - a * s;
        for (uint32_t y = 0; y < rows; ++y, in += inStep, out += outStep)
            for (uint32_t x = 0; x < columns; ++x) {
                const double v = o + s * double(loadAt<S>(in, x));
                storeAt<D>(out, x, D(v < c ? c : v > d ? d : v)); // NaN stays NaN
            }
        return;
    }
    // An integer destination uses a float slope and offset and rounds each mapped value to float,
    // so results follow float precision; e.g. [0, 4095] onto [0, 255] gives s≈0.062271, and 2048
    // maps to about 127.53, which rounds to 128.
    const float s = float((d - c) / (b - a));
    const float o = float(c) - float(a) * s;
    for (uint32_t y = 0; y < rows; ++y, in += inStep, out += outStep)
        for (uint32_t x = 0; x < columns; ++x) {
            const double v = double(float(double(o) + double(s) * double(loadAt<S>(in, x))));
            // Clamped before the conversion: NaN and huge floats take an end.
            double r = std::floor(v + 0.5);
            // Written as !(r >= c) rather than r < c because a NaN comparison is false, so this
            // branch is the one that sends NaN to c.
            if (!(r >= c))
                r = c;
            else if (r > d)
                r = d;
            storeAt<D>(out, x, D(int64_t(r)));
        }
}

using MapBand = void (*)(const HCIBandBuffer&, HCIBandBuffer&, uint16_t, double, double, double, double, uint32_t,
                         uint32_t);

// Second level of the dispatch; a destination type with no routine gives nullptr, which transform
// reports as HCI_FILTER_BUFFER_DATA_TYPE.
template <class S>
MapBand pickDestination(HCISampleDataType type)
{
    switch (type) {
    case HCI_SAMPLE_UINT8: return &mapBand<S, uint8_t>;
    case HCI_SAMPLE_INT8: return &mapBand<S, int8_t>;
    case HCI_SAMPLE_UINT16: return &mapBand<S, uint16_t>;
    case HCI_SAMPLE_INT16: return &mapBand<S, int16_t>;
    case HCI_SAMPLE_FLOAT32: return &mapBand<S, float>;
    default: return nullptr;
    }
}

// Picks one of the 25 instantiations by source type; e.g. an INT16 source with a UINT8 destination
// gives mapBand<int16_t, uint8_t>.
MapBand pickRoutine(HCISampleDataType source, HCISampleDataType destination)
{
    switch (source) {
    case HCI_SAMPLE_UINT8: return pickDestination<uint8_t>(destination);
    case HCI_SAMPLE_INT8: return pickDestination<int8_t>(destination);
    case HCI_SAMPLE_UINT16: return pickDestination<uint16_t>(destination);
    case HCI_SAMPLE_INT16: return pickDestination<int16_t>(destination);
    case HCI_SAMPLE_FLOAT32: return pickDestination<float>(destination);
    default: return nullptr;
    }
}

// The placeholder output range of a new filter.
HCIPixel placeholder()
{
    // One-band UINT8 pixel held in both output range members until initialize assigns the real
    // range.
    return HCIPixel(HCI_CS_MULTISPECTRAL, 1, HCI_SAMPLE_UINT8);
}

} // namespace

HCIDynamicRangeFilter::HCIDynamicRangeFilter() : m_outputMinimum(placeholder()), m_outputMaximum(placeholder()) {}
HCIDynamicRangeFilter::~HCIDynamicRangeFilter() = default;

// A null result means either allocation failed (nothrow new) or construction threw an
// HCUtilException.
HCIDynamicRangeFilter* HCIDynamicRangeFilter::create()
{
    try {
        return new (std::nothrow) HCIDynamicRangeFilter;
    } catch (const HCUtilException&) {
        return nullptr;
    }
}

// The output range covers the whole of dataType, or of the source's own type when dataType is
// zero, with the source's colour space and band count; e.g. a UINT16 source with dataType UINT8
// gets a per-band output range of UINT8 minimum to maximum.
int32_t HCIDynamicRangeFilter::initialize(HCIImageStage* source, const HCIPixel* sourceMinimum,
                                          const HCIPixel* sourceMaximum, HCISampleDataType dataType)
{
    if (!source || !source->getPixelProps())
        return HC_NULL_ARGUMENT;
    const HCIPixel& props = *source->getPixelProps();
    try {
        HCIPixel minimum(props.getColorSpace(), props.getNumBands(), dataType ? dataType : props.getDataType());
        HCIPixel maximum(minimum);
        minimum.setToMinimum();
        maximum.setToMaximum();
        return initialize(source, sourceMinimum, sourceMaximum, minimum, maximum);
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCIDynamicRangeFilter::initialize(HCIImageStage* source, const HCIPixel* sourceMinimum,
                                          const HCIPixel* sourceMaximum, const HCIPixel& outputMinimum,
                                          const HCIPixel& outputMaximum)
{
    int32_t status = HCIImageFilter::initialize(source);
    if (status != HC_OK)
        return status;
    if (!source->getPixelProps())
        return HC_NULL_ARGUMENT;
    // Both pixels are indexed with the minimum's band count, so the maximum needs at least as many
    // bands. Each band's maximum must be strictly greater, and a NaN fails the negated test.
    if (outputMaximum.getNumBands() < outputMinimum.getNumBands())
        return HCI_FILTER_BAD_RANGE;
    for (uint16_t b = 0; b < outputMinimum.getNumBands(); ++b) {
        if (!(bandValue(outputMaximum, b) > bandValue(outputMinimum, b)))
            return HCI_FILTER_BAD_RANGE;
    }
    try {
        // A null argument keeps whatever override an earlier initialize stored.
        if (sourceMinimum)
            m_sourceMinimum.reset(new HCIPixel(*sourceMinimum));
        if (sourceMaximum)
            m_sourceMaximum.reset(new HCIPixel(*sourceMaximum));
        m_outputMinimum = outputMinimum;
        m_outputMaximum = outputMaximum;
        const HCIPixel& props = *source->getPixelProps();
        if (!supportedType(props.getDataType()))
            return HCI_FILTER_UNSUPPORTED_DATA_TYPE;
        std::unique_ptr<HCIPixel> low, high;
        // Computed after the overrides are stored so it sees them; the mapped lambda below uses
        // low and high.
        getEffectiveSourceRange(low, high);

        // The filter's output colour space, band count and type are those of outputMinimum.
        const HCIPixel made(outputMinimum);
        if ((status = setPixelProps(made)) != HC_OK)
            return status;
        // A missing value leaves out null and reports HC_OK. Otherwise out takes the output layout
        // and gets the value mapped exactly as decodeStrip maps samples.
        const auto mapped = [&](const HCIPixel* value, std::unique_ptr<HCIPixel>& out) {
            out.reset();
            if (!value)
                return int32_t(HC_OK);
            out.reset(new HCIPixel(made));
            return transformPixel(*low, *high, *value, m_outputMinimum, m_outputMaximum, *out);
        };
        std::unique_ptr<HCIPixel> rangeLow, rangeHigh, background, noData;
        if ((status = mapped(source->getMinDynamicRange(), rangeLow)) != HC_OK ||
            (status = mapped(source->getMaxDynamicRange(), rangeHigh)) != HC_OK)
            return status;
        // The dynamic range is set only when the source supplies both ends.
        if (rangeLow && rangeHigh && (status = setDynamicRange(*rangeLow, *rangeHigh)) != HC_OK)
            return status;
        // Background and no-data pixels are passed as null when the source has none.
        if ((status = mapped(source->getBackgroundPixel(), background)) != HC_OK ||
            (status = setBackgroundPixel(background.get())) != HC_OK ||
            (status = mapped(source->getNoDataPixel(), noData)) != HC_OK ||
            (status = setNoDataPixel(noData.get())) != HC_OK)
            return status;
        // Sized from the source's layout because decodeStrip reads untransformed source samples
        // into it.
        m_scratch.reset(new HCIScratchBuffers(props));
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

// top stays as it is when it already has the target type and no stretch is wanted, or it already
// has full dynamic range. Otherwise top is replaced by a new filter reading from it, with top's
// own dynamic range as the source range. On any failure top is left unchanged.
int32_t HCIDynamicRangeFilter::wrapIfNeeded(HCIRefPtr<HCIImageStage>& top, const HCIPixel& target, bool stretch)
{
    if (!top || !top->getPixelProps())
        return HC_NULL_ARGUMENT;
    if (top->getDataType() == target.getDataType() && (!stretch || top->hasFullDynamicRange()))
        return HC_OK;
    HCIRefPtr<HCIDynamicRangeFilter> filter;
    filter.adopt(create());
    if (!filter)
        return HC_OUT_OF_MEMORY;
    const int32_t status =
        filter->initialize(top.get(), top->getMinDynamicRange(), top->getMaxDynamicRange(), target.getDataType());
    if (status != HC_OK)
        return status;
    top = filter;
    return HC_OK;
}

// The source range is taken in rising priority: the output range, then the previous stage's
// dynamic range when it has both ends, then each stored override separately.
void HCIDynamicRangeFilter::getEffectiveSourceRange(std::unique_ptr<HCIPixel>& minimum,
                                                    std::unique_ptr<HCIPixel>& maximum) const
{
    const HCIImageStage* below = getPreviousStage();
    const HCIPixel* low = &m_outputMinimum;
    const HCIPixel* high = &m_outputMaximum;
    if (below && below->getMinDynamicRange() && below->getMaxDynamicRange()) {
        low = below->getMinDynamicRange();
        high = below->getMaxDynamicRange();
    }
    if (m_sourceMinimum)
        low = m_sourceMinimum.get();
    if (m_sourceMaximum)
        high = m_sourceMaximum.get();
    try {
        minimum.reset(new HCIPixel(*low));
        maximum.reset(new HCIPixel(*high));
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
    // If any shared band has maximum not greater than minimum, NaN included, both pixels are reset
    // to their types' minimum and maximum in every band.
    const uint16_t bands = std::min(minimum->getNumBands(), maximum->getNumBands());
    for (uint16_t b = 0; b < bands; ++b) {
        if (!(bandValue(*maximum, b) > bandValue(*minimum, b))) {
            minimum->setToMinimum();
            maximum->setToMaximum();
            break;
        }
    }
    // Narrowing runs last so it also applies to the fallback full-type range.
    if (below && below->getPixelProps())
        narrowToPrecision(*below->getPixelProps(), *minimum, *maximum);
}

// Samples that use fewer bits than their container and go to another
// type: a band whose range is the container's full range ranges over its
// own bits (0 to 2^bits - 1, or the signed range), so that the output
// spans its type's whole range whatever that type is.
void HCIDynamicRangeFilter::narrowToPrecision(const HCIPixel& source, HCIPixel& minimum, HCIPixel& maximum) const
{
    const uint16_t bands = std::min({source.getNumBands(), minimum.getNumBands(), maximum.getNumBands(),
                                     m_outputMaximum.getNumBands()});
    for (uint16_t b = 0; b < bands; ++b) {
        const HCISample& sample = *source.getSample(b);
        const HCISample& output = *m_outputMaximum.getSample(b);
        const HCISampleDataType type = sample.getDataType();
        const bool integer = type == HCI_SAMPLE_UINT8 || type == HCI_SAMPLE_INT8 || type == HCI_SAMPLE_UINT16 ||
                             type == HCI_SAMPLE_INT16;
        const uint32_t bits = sample.getPrecision();
        // Bands are left alone when they are float, when the output keeps the same type, or when
        // the precision is unknown (0) or fills the container.
        if (!integer || output.getDataType() == type || bits == 0 || bits >= 8 * sample.getBytesPerSample())
            continue;
        HCISample& low = *minimum.getSample(b);
        HCISample& high = *maximum.getSample(b);
        // Only a band still at its container's exact minimum and maximum is narrowed, so an
        // explicitly narrower range survives. E.g. 12 bits in UINT16 becomes [0, 4095], and 10
        // bits in INT16 becomes [-512, 511].
        if (low.getDataType() != type || high.getDataType() != type || !low.isMinimum() || !high.isMaximum())
            continue;
        const bool isSigned = type == HCI_SAMPLE_INT8 || type == HCI_SAMPLE_INT16;
        const double span = std::ldexp(1.0, int(bits));
        low.setValueFromDouble(isSigned ? -span / 2 : 0.0);
        high.setValueFromDouble(isSigned ? span / 2 - 1 : span - 1);
    }
}

// Adds to the previous stage's flags, or HCI_SCENE_FILTERED when there is none. ALTERED_COLOR is
// set when any band's effective range differs from the output range by 0.00001 or more, and
// CHANGED_DATATYPE when a band's type differs.
uint32_t HCIDynamicRangeFilter::classifyScene(const HCISceneRect& scene) const
{
    const HCIImageStage* below = getPreviousStage();
    uint32_t flags = below ? below->classifyScene(scene) : HCI_SCENE_FILTERED;
    std::unique_ptr<HCIPixel> low, high;
    try {
        getEffectiveSourceRange(low, high);
    } catch (const HCUtilException&) {
        return flags | HCI_SCENE_ALTERED_COLOR; // cannot tell: say it may change
    }
    const uint16_t bands = std::min({low->getNumBands(), high->getNumBands(), m_outputMinimum.getNumBands(),
                                     m_outputMaximum.getNumBands()});
    for (uint16_t b = 0; b < bands; ++b) {
        if (!(std::fabs(bandValue(*low, b) - bandValue(m_outputMinimum, b)) < 0.00001) ||
            !(std::fabs(bandValue(*high, b) - bandValue(m_outputMaximum, b)) < 0.00001))
            flags |= HCI_SCENE_ALTERED_COLOR;
        if (high->getSample(b)->getDataType() != m_outputMaximum.getSample(b)->getDataType())
            flags |= HCI_SCENE_CHANGED_DATATYPE;
    }
    return flags;
}

// Scales the previous stage's estimate by the ratio of largest bytes per sample, but only when the
// output is narrower. E.g. n=1001, theirs=2, mine=1 gives 500*1 + 1*1/2 = 500.
int64_t HCIDynamicRangeFilter::getSceneSizeKB(const HCISceneRect& scene) const
{
    const HCIImageStage* below = getPreviousStage();
    if (!below)
        return 0;
    const int64_t n = below->getSceneSizeKB(scene);
    const int64_t mine = getPixelProps() ? getPixelProps()->getMaxBytesPerSample() : 0;
    const int64_t theirs = below->getPixelProps() ? below->getPixelProps()->getMaxBytesPerSample() : 0;
    if (mine >= theirs || theirs == 0)
        return n;
    return n / theirs * mine + n % theirs * mine / theirs; // n x mine / theirs without overflow
}

// When every band's range and type already match the output, the strip is read straight from the
// previous stage with no copy or conversion.
int32_t HCIDynamicRangeFilter::decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene)
{
    HCIImageStage* below = getPreviousStage();
    if (!below || !m_scratch)
        return HC_NOT_INITIALIZED;
    std::unique_ptr<HCIPixel> low, high;
    getEffectiveSourceRange(low, high);

    bool identity = true;
    const uint16_t bands = std::min({low->getNumBands(), high->getNumBands(), m_outputMinimum.getNumBands(),
                                     m_outputMaximum.getNumBands()});
    for (uint16_t b = 0; b < bands && identity; ++b) {
        identity = std::fabs(bandValue(*high, b) - bandValue(m_outputMaximum, b)) < 0.00001 &&
                   std::fabs(bandValue(*low, b) - bandValue(m_outputMinimum, b)) < 0.00001 &&
                   high->getSample(b)->getDataType() == m_outputMaximum.getSample(b)->getDataType();
    }
    if (identity)
        return below->readStrip(stripBuffer, stripScene);

    const int64_t columns = stripScene.getNumColumns();
    const int64_t rows = stripScene.getNumRows();
    if (columns <= 0 || rows <= 0)
        return HC_OK;
    // The scratch reservation counts pixels (columns × rows); a dimension above 32 bits also gives
    // HCI_FILTER_SCRATCH_FAILED.
    if (columns > UINT32_MAX || rows > UINT32_MAX || !m_scratch->reserve(uint64_t(columns) * uint64_t(rows)))
        return HCI_FILTER_SCRATCH_FAILED;
    // A band buffer in the source layout over the scratch memory, sized to this strip.
    HCIBandBuffer source(m_scratch->getPixel(), uint32_t(columns), uint32_t(rows), m_scratch->getBandAddresses());
    const int32_t status = below->readStrip(source, stripScene);
    if (status != HC_OK)
        return status;
    // stripBuffer's own data type chooses the destination routine.
    return transform(*low, *high, source, m_outputMinimum, m_outputMaximum, stripBuffer, uint32_t(columns),
                     uint32_t(rows));
}

// All checks run before any sample is written, so a failed call leaves dst untouched. Bands beyond
// the smallest band count of the six arguments are not written.
int32_t HCIDynamicRangeFilter::transform(const HCIPixel& sourceMinimum, const HCIPixel& sourceMaximum,
                                         const HCIBandBuffer& src, const HCIPixel& outputMinimum,
                                         const HCIPixel& outputMaximum, HCIBandBuffer& dst, uint32_t columns,
                                         uint32_t rows)
{
    const MapBand routine = pickRoutine(src.getPixel().getDataType(), dst.getPixel().getDataType());
    if (!routine)
        return HCI_FILTER_BUFFER_DATA_TYPE;
    if (columns > src.getWindowWidth() || columns > dst.getWindowWidth() || rows > src.getWindowHeight() ||
        rows > dst.getWindowHeight())
        return HCI_BUFFER_TOO_SMALL;
    const uint16_t bands = std::min({src.getNumBands(), dst.getNumBands(), sourceMinimum.getNumBands(),
                                     sourceMaximum.getNumBands(), outputMinimum.getNumBands(),
                                     outputMaximum.getNumBands()});
    // An empty source range has no slope: refuse it before writing anything.
    for (uint16_t b = 0; b < bands; ++b) {
        // E.g. a range of [100, 100] gives width 0, and an infinite end gives a non-finite width;
        // both are refused.
        const double width = bandValue(sourceMaximum, b) - bandValue(sourceMinimum, b);
        if (!std::isfinite(width) || width == 0.0)
            return HCI_FILTER_BAD_RANGE;
    }
    // A zero-sized area still goes through the range checks above, so a bad range is reported even
    // with nothing to map.
    if (columns == 0 || rows == 0)
        return HC_OK;
    for (uint16_t b = 0; b < bands; ++b)
        routine(src, dst, b, bandValue(sourceMinimum, b), bandValue(sourceMaximum, b), bandValue(outputMinimum, b),
                bandValue(outputMaximum, b), columns, rows);
    return HC_OK;
}

// Wraps one pixel as a pair of 1x1 band buffers so a single value goes through the same routine as
// a strip. Reading from a copy lets in and out be the same pixel.
int32_t HCIDynamicRangeFilter::transformPixel(const HCIPixel& sourceMinimum, const HCIPixel& sourceMaximum,
                                              const HCIPixel& in, const HCIPixel& outputMinimum,
                                              const HCIPixel& outputMaximum, HCIPixel& out)
{
    try {
        HCIPixel copy(in);
        // Sized to at least one entry so data() points at storage even for a pixel with no bands.
        std::vector<uint8_t*> inPlanes(std::max<uint16_t>(copy.getNumBands(), 1));
        std::vector<uint8_t*> outPlanes(std::max<uint16_t>(out.getNumBands(), 1));
        for (uint16_t b = 0; b < copy.getNumBands(); ++b)
            inPlanes[b] = copy.getSampleValueBytes(b);
        for (uint16_t b = 0; b < out.getNumBands(); ++b)
            outPlanes[b] = out.getSampleValueBytes(b);
        const HCIBandBuffer src(copy, 1, 1, inPlanes.data());
        HCIBandBuffer dst(out, 1, 1, outPlanes.data());
        return transform(sourceMinimum, sourceMaximum, src, outputMinimum, outputMaximum, dst, 1, 1);
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

} // namespace Halcyra
