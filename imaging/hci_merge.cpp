// Merging band buffers: the selection mask of valid source pixels, then the
// copy or the over-compositing of the selected pixels.
#include "hci_bandbuffer.h"
#include "hci_stage.h"

#include "hc_status.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Halcyra {

namespace {

// The range of each sample type as doubles; floating types count as 0 to 1, which is what the
// alpha threshold and normalised use for them.
template <class T>
struct Limits;
template <>
struct Limits<uint8_t> {
    static constexpr double kMin = 0.0, kMax = 255.0;
};
template <>
struct Limits<int8_t> {
    static constexpr double kMin = -128.0, kMax = 127.0;
};
template <>
struct Limits<uint16_t> {
    static constexpr double kMin = 0.0, kMax = 65535.0;
};
template <>
struct Limits<int16_t> {
    static constexpr double kMin = -32768.0, kMax = 32767.0;
};
template <>
struct Limits<uint32_t> {
    static constexpr double kMin = 0.0, kMax = 4294967295.0;
};
template <>
struct Limits<int32_t> {
    static constexpr double kMin = -2147483648.0, kMax = 2147483647.0;
};
template <>
struct Limits<float> {
    static constexpr double kMin = 0.0, kMax = 1.0;
};
template <>
struct Limits<double> {
    static constexpr double kMin = 0.0, kMax = 1.0;
};

// Reading through memcpy places no alignment demand on the row pointer.
template <class T>
T loadAt(const uint8_t* row, uint32_t x)
{
    T v;
    std::memcpy(&v, row + size_t(x) * sizeof(T), sizeof(T));
    return v;
}

template <class T>
void storeAt(uint8_t* row, uint32_t x, T v)
{
    std::memcpy(row + size_t(x) * sizeof(T), &v, sizeof(T));
}

// The row starts of every band of a buffer for window row y.
void rowStarts(const HCIBandBuffer& buffer, uint32_t y, std::vector<uint8_t*>& rows)
{
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b)
        rows[b] = buffer.getBandData(b) + buffer.getRowBytes(b) * y;
}

// A band beyond the buffer counts as a size mismatch.
bool bandHasSize(const HCIBandBuffer& buffer, uint16_t band, size_t size)
{
    return band < buffer.getNumBands() && buffer.getBytesPerSample(band) == size;
}

// A buffer's alpha band as the judge of its pixels: a pixel is invalid when
// its alpha is at or below the threshold, (1 - f) max + f min of the type
// truncated toward zero (f 1.0 when blending, else 0.5); its validity score
// is (alpha - threshold)^2.
template <class T>
struct HCIAlphaThreshold {
    uint16_t numBands = 0;
    // The last band; when there are no bands this is 0, but setUp builds the judge only for
    // buffers with at least one band.
    uint16_t alphaBand = 0;
    T threshold{};

    // Example for uint8 without blending: f 0.5 gives 127.5, truncated to 127, so alpha 127 is
    // invalid and 128 valid. With blending the threshold is the minimum, 0. For int8 without
    // blending, -0.5 truncates to 0.
    HCIAlphaThreshold(uint16_t bands, bool blendAlpha)
        : numBands(bands), alphaBand(uint16_t(bands > 0 ? bands - 1 : 0))
    {
        const double f = blendAlpha ? 1.0 : 0.5;
        threshold = T((1.0 - f) * Limits<T>::kMax + f * Limits<T>::kMin);
    }

    bool invalid(const std::vector<uint8_t*>& rows, uint32_t x, double& score) const
    {
        const T alpha = loadAt<T>(rows[alphaBand], x);
        // Example: uint8 alpha 200 against threshold 127 scores 73 squared, 5329.
        const double d = double(alpha) - double(threshold);
        score = d * d;
        return alpha <= threshold;
    }
};

// A buffer's no-data pixel as the judge of its pixels: a pixel is invalid
// when each of its first bands (as many as both have) equals the value
// (floats compared as floats: NaN never matches); its validity score is the
// sum of the squared differences.
template <class T>
struct HCINoDataValues {
    uint16_t count = 0;
    std::vector<T> values;

    // Throws std::bad_alloc when the values cannot be kept.
    HCINoDataValues(const HCIPixel& noData, uint16_t bufferBands)
        : count(std::min(noData.getNumBands(), bufferBands)), values(count)
    {
        for (uint16_t b = 0; b < count; ++b)
            std::memcpy(&values[b], noData.getSampleValueBytes(b), sizeof(T)); // a value holds 8 bytes
    }

    bool invalid(const std::vector<uint8_t*>& rows, uint32_t x, double& score) const
    {
        bool equal = true;
        score = 0.0;
        for (uint16_t b = 0; b < count; ++b) {
            const T sample = loadAt<T>(rows[b], x);
            // Example: no-data (0,0,0) against sample (3,4,0) scores 9 + 16 = 25.
            const double d = double(values[b]) - double(sample);
            score += d * d;
            equal = equal && sample == values[b];
        }
        return equal;
    }
};

// Whichever of the two judges a buffer has, or none.
template <class T>
class Validity {
public:
    // False when a band it reads does not hold T samples.
    bool setUp(const HCIBandBuffer& buffer, const HCIPixel* noData, bool blendAlpha)
    {
        // Alpha takes precedence: a buffer with alpha never uses its no-data pixel.
        if (buffer.getPixel().hasAlpha() && buffer.getNumBands() > 0) {
            m_alpha.reset(new HCIAlphaThreshold<T>(buffer.getNumBands(), blendAlpha));
            return bandHasSize(buffer, m_alpha->alphaBand, sizeof(T));
        }
        // Without alpha or no-data there is no judge; present() then reports false and invalid
        // must not be called.
        if (!noData)
            return true;
        m_noData.reset(new HCINoDataValues<T>(*noData, buffer.getNumBands()));
        // Every band the no-data judge compares must hold T samples.
        for (uint16_t b = 0; b < m_noData->count; ++b) {
            if (!bandHasSize(buffer, b, sizeof(T)))
                return false;
        }
        return true;
    }

    bool present() const { return m_alpha || m_noData; }

    // Whether the pixel at column x is invalid, with its validity score.
    bool invalid(const std::vector<uint8_t*>& rows, uint32_t x, double& score) const
    {
        // Calls the no-data judge whenever there is no alpha judge, so callers call this only when
        // present() is true.
        return m_alpha ? m_alpha->invalid(rows, x, score) : m_noData->invalid(rows, x, score);
    }

private:
    std::unique_ptr<HCIAlphaThreshold<T>> m_alpha;
    std::unique_ptr<HCINoDataValues<T>> m_noData;
};

template <class T>
int32_t selectRuns(int32_t mode, double tolerance, bool blendAlpha, const HCIBandBuffer& dst,
                   const HCIPixel* dstNoData, const HCIBandBuffer& src, const HCIPixel* srcNoData, uint32_t width,
                   uint32_t rows, HCIRowMask& mask)
{
    // Builds, row by row, the runs of columns where the source pixel is to be written into the
    // destination.
    Validity<T> source;
    Validity<T> destination;
    if (!source.setUp(src, srcNoData, blendAlpha) || !destination.setUp(dst, dstNoData, blendAlpha))
        return HCI_PIXEL_DATA_TYPE_MISMATCH;
    if (!source.present())
        return HC_BAD_SEEK_ORIGIN; // 3: nothing tells the source's valid pixels
    // Only mode 1 with a judged destination weighs the two scores; mode 0 selects every valid
    // source pixel.
    const bool weigh = mode == 1 && destination.present();
    std::vector<uint8_t*> srcRows(src.getNumBands());
    std::vector<uint8_t*> dstRows(dst.getNumBands());
    HCIRunListBuilder builder;
    for (uint32_t y = 0; y < rows; ++y) {
        rowStarts(src, y, srcRows);
        rowStarts(dst, y, dstRows);
        builder.clear();
        int64_t runStart = -1;
        // The extra step at x == width is never selected, which closes a run that reaches the last
        // column. Example: width 4 with columns 2 and 3 selected appends the run (2,3) at x 4.
        for (uint32_t x = 0; x <= width; ++x) {
            bool selected = false;
            if (x < width) {
                double srcScore = 0.0, dstScore = 0.0;
                if (source.invalid(srcRows, x, srcScore))
                    selected = false;
                else if (!weigh)
                    selected = true;
                else if (destination.invalid(dstRows, x, dstScore))
                    selected = true;
                else
                    selected = srcScore > tolerance || dstScore < tolerance || 2.0 * dstScore < srcScore;
            }
            if (selected && runStart < 0)
                runStart = x;
            else if (!selected && runStart >= 0) {
                // Runs are inclusive, so the run ends at the column before the first one not
                // selected.
                builder.append(int32_t(runStart), int32_t(x) - 1);
                runStart = -1;
            }
        }
        // Every row gets a run list, an empty one when nothing was selected.
        mask.setRow(y, builder.toRunList());
    }
    return HC_OK;
}

// Calls f(first, end) for the clipped runs of mask row y, or for the whole
// row without a mask.
template <class F>
void forRuns(const HCIRowMask* mask, uint32_t y, uint32_t width, F f)
{
    if (!mask) {
        f(0u, width);
        return;
    }
    const int32_t* list = mask->getRow(y);
    const int32_t count = hciRunCount(list);
    // The loop treats the pairs as starting one element into the list and stops one past the last
    // of count pairs; a count of 0 visits nothing.
    for (const int32_t* pair = HCIRowMask::findRun(list, 0); count > 0 && pair != list + 1 + 2 * size_t(count);
         pair += 2) {
        const int64_t first = std::max<int64_t>(pair[0], 0);
        // Example: run (-2,5) with width 4 clips to first 0, end 4.
        const int64_t end = std::min<int64_t>(int64_t(pair[1]) + 1, width);
        if (first < end)
            f(uint32_t(first), uint32_t(end));
    }
}

// An alpha sample normalised to 0 ... 1 in single precision.
template <class T>
float normalised(T alpha)
{
    // Example: uint8 128 gives 128/255, about 0.502; int8 -128 gives 0 and 127 gives 1. Float
    // alpha is clamped to 0 to 1, and NaN gives 0 because !(NaN > 0) is true.
    constexpr double min = Limits<T>::kMin, max = Limits<T>::kMax;
    if (std::is_floating_point<T>::value)
        return !(alpha > T(0)) ? 0.0f : alpha > T(1) ? 1.0f : float(alpha);
    return float((double(alpha) - min) / (max - min));
}

// A value inside the type's range as T (integers truncated toward zero).
template <class T>
T toSample(double v)
{
    // Floats pass through unclamped; integers are clamped first, so 300.0 becomes 255 for uint8.
    if (std::is_floating_point<T>::value)
        return T(v);
    return T(std::min(std::max(v, Limits<T>::kMin), Limits<T>::kMax));
}

// The over operator, source over destination, through the mask.
template <class T>
int32_t compositeOver(HCIBandBuffer& dst, const HCIBandBuffer& src, const HCIRowMask* mask)
{
    constexpr double min = Limits<T>::kMin, max = Limits<T>::kMax;
    constexpr bool isFloat = std::is_floating_point<T>::value;
    const bool srcAlpha = src.getPixel().hasAlpha();
    const bool dstAlpha = dst.getPixel().hasAlpha();
    const bool srcPremultiplied = srcAlpha && (src.getPixel().getColorSpace() & HCI_CS_PREMULTIPLIED_ALPHA);
    // A destination without alpha counts as premultiplied: nothing to undo.
    const bool dstPremultiplied = !dstAlpha || (dst.getPixel().getColorSpace() & HCI_CS_PREMULTIPLIED_ALPHA);
    const uint16_t colorBands = dst.getPixel().getNumBandsWithoutAlpha();
    // The alpha band is the last band; it is read only when the pixel has alpha.
    const uint16_t srcAlphaBand = uint16_t(src.getNumBands() - 1);
    const uint16_t dstAlphaBand = uint16_t(dst.getNumBands() - 1);
    for (uint16_t b = 0; b < colorBands; ++b) {
        if (!bandHasSize(dst, b, sizeof(T)) || !bandHasSize(src, b, sizeof(T)))
            return HCI_PIXEL_DATA_TYPE_MISMATCH;
    }
    if ((srcAlpha && !bandHasSize(src, srcAlphaBand, sizeof(T))) ||
        (dstAlpha && !bandHasSize(dst, dstAlphaBand, sizeof(T))))
        return HCI_PIXEL_DATA_TYPE_MISMATCH;

    const uint32_t width = std::min(dst.getWindowWidth(), src.getWindowWidth());
    const uint32_t rows = std::min(dst.getWindowHeight(), src.getWindowHeight());
    std::vector<uint8_t*> srcRows(src.getNumBands());
    std::vector<uint8_t*> dstRows(dst.getNumBands());
    // A buffer without alpha counts as fully opaque: the type's maximum, 1.0 for floats.
    const T opaque = T(max);
    for (uint32_t y = 0; y < rows; ++y) {
        rowStarts(src, y, srcRows);
        rowStarts(dst, y, dstRows);
        forRuns(mask, y, width, [&](uint32_t first, uint32_t end) {
            for (uint32_t x = first; x < end; ++x) {
                const T sa = srcAlpha ? loadAt<T>(srcRows[srcAlphaBand], x) : opaque;
                const T da = dstAlpha ? loadAt<T>(dstRows[dstAlphaBand], x) : opaque;
                const float as = normalised<T>(sa);
                const float ad = normalised<T>(da);
                // Example: as 0.5 and ad 0.5 give ao 0.75.
                const float ao = as + (1.0f - as) * ad;
                // The output alpha; for integers from the samples themselves,
                // so that it is exact where the destination is transparent or
                // the source opaque.
                double a = (1.0 - double(ao)) * min + double(ao) * max;
                if (!isFloat)
                    a = std::trunc(double(sa) + (max - double(sa)) * (double(da) - min) / (max - min));
                // A straight destination gets the weighted mean of the two
                // samples, rounded once: exact for a transparent destination,
                // an opaque source or equal samples; a transparent source
                // leaves it as it is.
                const bool straight = !dstPremultiplied;
                // Example: as 0.5, ao 0.75 give ws about 0.667, so a straight source 255 over a
                // straight destination 0 yields 170.
                const double ws = straight && ao > 0.0f ? double(as) / double(ao) : 0.0;
                for (uint16_t k = 0; k < colorBands; ++k) {
                    const double d = double(loadAt<T>(dstRows[k], x));
                    const double s = double(loadAt<T>(srcRows[k], x));
                    double v;
                    if (straight) {
                        // Example: a premultiplied source 128 with as 0.5 over a transparent
                        // destination gives ws 1 and 128/0.5 = 256, clamped to 255.
                        v = srcPremultiplied ? (1.0 - ws) * d + s / double(ao) : d + (s - d) * ws;
                        v = v < min ? min : v > max ? max : v;
                    } else {
                        const double c = (1.0 - double(as)) * d * (dstPremultiplied ? 1.0 : double(ad)) +
                                         (srcPremultiplied ? s : double(as) * s);
                        // Clamped to at most the output alpha, since a premultiplied colour cannot
                        // exceed its alpha.
                        v = c < min ? min : c > a ? a : c;
                    }
                    if (!isFloat)
                        v = std::trunc(v);
                    storeAt<T>(dstRows[k], x, toSample<T>(v));
                }
                // Alpha is written only when the destination has an alpha band; otherwise only the
                // colour bands change.
                if (dstAlpha)
                    storeAt<T>(dstRows[dstAlphaBand], x, toSample<T>(a));
            }
        });
    }
    return HC_OK;
}

} // namespace

int32_t HCIBandBuffer::buildMergeMask(int32_t mode, double magnification, double tolerance, bool blendAlpha,
                                      const HCIBandBuffer& destination, const HCIPixel* destinationNoData,
                                      const HCIBandBuffer& source, const HCIPixel* sourceNoData, HCIRowMask& mask)
{
    // This return comes before mask.init, so mask is left as it was; failures after init leave it
    // initialised for rows rows.
    if (!source.getPixel().hasAlpha() && !sourceNoData)
        return HC_BAD_SEEK_ORIGIN; // 3: nothing tells the source's valid pixels
    const uint32_t width = std::min(destination.getWindowWidth(), source.getWindowWidth());
    const uint32_t rows = std::min(destination.getWindowHeight(), source.getWindowHeight());
    int32_t status = mask.init(rows);
    if (status != HC_OK)
        return status;
    // Example: magnification 1 or more gives a factor of 1, so scaled is tolerance times the
    // common band count; magnification 0.25 gives about sqrt(3.37), roughly 1.84.
    const double scaled = tolerance *
                          std::sqrt(1.0666666666666667 / (std::min(magnification, 1.0) + 0.06666666666666667)) *
                          double(std::min(destination.getNumBands(), source.getNumBands()));
    status = destination.getPixel().checkCompatibilityIgnoringAlpha(source.getPixel());
    if (status != HC_OK)
        return status;
    if (mode != 0 && mode != 1)
        return HCI_BAD_ARGUMENT;
    // The destination's first sample type picks the instantiation; only 8- and 16-bit integers and
    // float32 get a selection.
    const HCISample* first = destination.getPixel().getSample(0);
    try {
        switch (first ? first->getDataType() : HCI_SAMPLE_UNKNOWN) {
        case HCI_SAMPLE_UINT8:
            return selectRuns<uint8_t>(mode, scaled, blendAlpha, destination, destinationNoData, source,
                                       sourceNoData, width, rows, mask);
        case HCI_SAMPLE_INT8:
            return selectRuns<int8_t>(mode, scaled, blendAlpha, destination, destinationNoData, source,
                                      sourceNoData, width, rows, mask);
        case HCI_SAMPLE_UINT16:
            return selectRuns<uint16_t>(mode, scaled, blendAlpha, destination, destinationNoData, source,
                                        sourceNoData, width, rows, mask);
        case HCI_SAMPLE_INT16:
            return selectRuns<int16_t>(mode, scaled, blendAlpha, destination, destinationNoData, source,
                                       sourceNoData, width, rows, mask);
        case HCI_SAMPLE_FLOAT32:
            return selectRuns<float>(mode, scaled, blendAlpha, destination, destinationNoData, source,
                                     sourceNoData, width, rows, mask);
        default:
            return HC_BAD_SEEK_ORIGIN; // 3: no selection for this type
        }
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

int32_t HCIBandBuffer::composite(const HCIRowMask* mask, const HCIBandBuffer& source, bool blendAlpha)
{
    int32_t status = m_pixel.checkCompatibilityIgnoringAlpha(source.getPixel());
    if (status != HC_OK)
        return status;
    // A plain band copy when neither pixel has alpha or blending is off; only the common bands are
    // copied, through the mask when one is given.
    if ((!m_pixel.hasAlpha() && !source.getPixel().hasAlpha()) || !blendAlpha) {
        const uint16_t bands = std::min(m_numBands, source.getNumBands());
        for (uint16_t b = 0; b < bands; ++b) {
            status = mask ? copyBand(b, source, b, *mask) : copyBand(b, source, b);
            if (status != HC_OK)
                return status;
        }
        return HC_OK;
    }
    const HCISample* first = source.getPixel().getSample(0);
    try {
        // The source's first sample type picks the over operator; types without a case return
        // HCI_UNSUPPORTED_DATA_TYPE.
        switch (first ? first->getDataType() : HCI_SAMPLE_UNKNOWN) {
        case HCI_SAMPLE_UINT8: return compositeOver<uint8_t>(*this, source, mask);
        case HCI_SAMPLE_INT8: return compositeOver<int8_t>(*this, source, mask);
        case HCI_SAMPLE_UINT16: return compositeOver<uint16_t>(*this, source, mask);
        case HCI_SAMPLE_INT16: return compositeOver<int16_t>(*this, source, mask);
        case HCI_SAMPLE_UINT32: return compositeOver<uint32_t>(*this, source, mask);
        case HCI_SAMPLE_INT32: return compositeOver<int32_t>(*this, source, mask);
        case HCI_SAMPLE_FLOAT32: return compositeOver<float>(*this, source, mask);
        case HCI_SAMPLE_FLOAT64: return compositeOver<double>(*this, source, mask);
        default: return HCI_UNSUPPORTED_DATA_TYPE;
        }
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        // The working rows could not be allocated: a failure, not a success.
        return HC_OUT_OF_MEMORY;
    }
}

int32_t HCIBandBuffer::merge(int32_t mode, const HCIBandBuffer& source, const HCIPixel* sourceNoData,
                             const HCIPixel* destinationNoData, HCIPixelMaskSource* maskSource,
                             const HCISceneRect& scene, double tolerance, bool blendAlpha)
{
    int32_t status = m_pixel.checkCompatibilityIgnoringAlpha(source.getPixel());
    if (status != HC_OK)
        return status;
    HCIRowMask given;
    // The given mask is fetched only when there is a mask source; its failure ends the merge
    // before anything is written.
    if (maskSource && (status = maskSource->getRowMask(scene, given)) != HC_OK)
        return status;
    // With nothing to judge the source by, every source pixel is composited, limited only by the
    // given mask; mode is not looked at on this path.
    if (!source.getPixel().hasAlpha() && !sourceNoData)
        return composite(maskSource ? &given : nullptr, source, blendAlpha);
    if (mode != 0 && mode != 1)
        return HCI_BAD_ARGUMENT;
    HCIRowMask selection;
    status = buildMergeMask(mode, scene.magnification, tolerance, blendAlpha, *this, destinationNoData, source,
                            sourceNoData, selection);
    if (status != HC_OK)
        return status;
    // intersectOf combines the given mask with the selection and stores the result in selection,
    // which composite then uses.
    if (maskSource && (status = selection.intersectOf(given, selection)) != HC_OK)
        return status;
    return composite(&selection, source, blendAlpha);
}

} // namespace Halcyra
