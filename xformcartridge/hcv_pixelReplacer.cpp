/*
 * Builds pixels of decode buffers in two ways: a kernel that fills a destination from a source and
 * a reference by testing each source pixel against a key colour, and an in-place pass that swaps
 * one pixel value for another. replaceBufferPixels checks the three buffers. It then takes the
 * copy path or runs a sample-type instance of the kernel under pixelchainGuard. The content object
 * forwards decodes to the object below it and then runs the in-place pass, with values given per
 * call or with a from/to pair kept by SetReplacementValues. Its cached raster properties are
 * refreshed after each successful link, Init or SetDataSource, and Decode checks the kept to
 * values against them before decoding.
 */
#include "hcv_pixelReplacer.h"

#include "hc_log.h"
#include "hcv_pixelchainGuard.h"
#include "hcv_sampleAccess.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Halcyra {

namespace {

// One buffer as the kernel walks it: the first sample of pixel (0, 0), the
// offset of each band from a pixel's first sample, the step to the next
// pixel and row.
struct Walk {
    // base already points at band 0's sample, so each band's offset is taken relative to it. A
    // band whose sample map entry lies below band 0's gets a negative offset, which is why the
    // offsets are signed.
    Walk(const HCvDecodeBuffer& b, uint32_t bands)
        : base(static_cast<uint8_t*>(b.pBits) + b.layout.sampleMap[0]),
          step(pixelStepBytes(b.layout)),
          rowBytes(b.layout.rowBytes),
          offsets(bands)
    {
        for (uint32_t i = 0; i < bands; ++i)
            offsets[i] = static_cast<int64_t>(b.layout.sampleMap[i]) - static_cast<int64_t>(b.layout.sampleMap[0]);
    }
    uint8_t* base;
    uint32_t step;
    uint32_t rowBytes;
    std::vector<int64_t> offsets;
};

// Copies the bytes instead of casting the pointer, so a sample can be read at any byte offset,
// aligned or not.
template <class T>
T load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Row starts are recomputed from each buffer's own rowBytes, and the three pixel pointers advance
// by their own steps. The buffers may therefore differ in layout and band order as long as they
// cover the same size. Each pixel's choice is made from the source (and, in tolerant mode, the
// reference) before any destination byte of that pixel is written, which matters when the
// destination is also the reference.
template <class T>
void replacePixels(const HCvDecodeBuffer& dest, const HCvDecodeBuffer& src, const HCvDecodeBuffer& ref,
                   const void* values, uint32_t mode, int64_t threshold)
{
    // The band count comes from the destination alone; extra bands of the source or reference are
    // never read.
    const uint32_t n = dest.layout.samplesPerPixel;
    const uint32_t columns = coveredCount(dest.scene.width);
    const uint32_t rows = coveredCount(dest.scene.height);
    const Walk d(dest, n);
    const Walk s(src, n);
    const Walk r(ref, n);
    std::vector<T> key(n);
    // The key holds one T per destination band, so values must supply at least n * sizeof(T)
    // bytes.
    std::memcpy(key.data(), values, n * sizeof(T));
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* dp = d.base + static_cast<uint64_t>(d.rowBytes) * y;
        const uint8_t* sp = s.base + static_cast<uint64_t>(s.rowBytes) * y;
        const uint8_t* rp = r.base + static_cast<uint64_t>(r.rowBytes) * y;
        for (uint32_t x = 0; x < columns; ++x, dp += d.step, sp += s.step, rp += r.step) {
            bool takeReference = false;
            // Exact mode stops at the first band that differs and never reads the reference.
            if (mode == HCV_REPLACE_EXACT) {
                takeReference = true;
                for (uint32_t b = 0; b < n && takeReference; ++b)
                    takeReference = load<T>(sp + s.offsets[b]) == key[b];
            } else {
                // Tolerant mode sums absolute band differences from the key in 64 bits, so
                // negative samples of the signed types count by their value. Example with key
                // (100, 100, 100) and threshold 13: a source at distance 12 and a reference at 20
                // take the reference, while a reference at 10 keeps the source.
                int64_t dSrc = 0;
                int64_t dRef = 0;
                for (uint32_t b = 0; b < n; ++b) {
                    dSrc += std::llabs(static_cast<int64_t>(key[b]) - load<T>(sp + s.offsets[b]));
                    dRef += std::llabs(static_cast<int64_t>(key[b]) - load<T>(rp + r.offsets[b]));
                }
                // Both comparisons include the threshold, so a source and a reference both exactly
                // at the threshold take the reference.
                takeReference = dSrc <= threshold && dRef >= threshold;
            }
            const uint8_t* from = takeReference ? rp : sp;
            const std::vector<int64_t>& offsets = takeReference ? r.offsets : s.offsets;
            // memmove is used because ReplacePixels passes the destination as the reference, so
            // from and dp can name the very same bytes.
            for (uint32_t b = 0; b < n; ++b)
                std::memmove(dp + d.offsets[b], from + offsets[b], sizeof(T)); // may be the same sample
        }
    }
}

} // namespace

// Worked with tolerance 4: at both magnifications 1 the factor is 1, so t = 4 and one band gives
// ceil(4.5) = 5, three bands ceil(12.5) = 13. At magnification 0.5 the factor is about 1.37 and t
// about 5.49, so three bands give ceil(16.96) = 17. Smaller magnifications widen the threshold.
int64_t replacementThreshold(uint32_t bands, double sourceMag, double referenceMag, double tolerance)
{
    const float c = 0.06666667014360428f;
    const float factor = static_cast<float>(std::sqrt((1.0 + static_cast<double>(c)) /
                                                      (std::sqrt(sourceMag * referenceMag) + static_cast<double>(c))));
    // The factor and t both pass through float, so the result follows single-precision rounding.
    const float t = static_cast<float>(static_cast<double>(factor) * tolerance);
    return static_cast<int64_t>(std::ceil(bands * static_cast<double>(t) + 0.5));
}

HRESULT replaceBufferPixels(HCvDecodeBuffer* dest, const HCvDecodeBuffer* src, const HCvDecodeBuffer* ref,
                            const void* values, uint32_t mode, double tolerance)
{
    if (!dest || !src || !ref || !dest->pBits || !src->pBits || !ref->pBits)
        return E_INVALIDARG;
    // Copy mode, and a keyed mode with null values, go straight to copyBufferSamples before the
    // addressability, type and size checks below. That function's own checks decide the result.
    const bool keyed = mode == HCV_REPLACE_EXACT || mode == HCV_REPLACE_TOLERANT;
    if (mode == HCV_REPLACE_COPY || (keyed && !values))
        return copyBufferSamples(dest, src) == HCV_SAMPLES_DONE ? S_OK : E_INVALIDARG;
    if (!isAddressable(dest) || !isAddressable(src) || !isAddressable(ref))
        return E_INVALIDARG;
    const uint32_t type = dest->layout.sampleType;
    if (src->layout.sampleType != type || ref->layout.sampleType != type)
        return E_INVALIDARG;
    if (src->scene.width != dest->scene.width || src->scene.height != dest->scene.height ||
        ref->scene.width != dest->scene.width || ref->scene.height != dest->scene.height)
        return E_INVALIDARG;
    const uint32_t n = dest->layout.samplesPerPixel;
    if (src->layout.samplesPerPixel < n || ref->layout.samplesPerPixel < n)
        return E_INVALIDARG;
    int64_t threshold = 0;
    // Only tolerant mode reads magnifications. They must be finite and positive because they go
    // under a square root and into a divisor, and the tolerance must be finite.
    if (mode == HCV_REPLACE_TOLERANT) {
        const double sm = src->scene.mag;
        const double rm = ref->scene.mag;
        if (!(std::isfinite(sm) && sm > 0.0 && std::isfinite(rm) && rm > 0.0 && std::isfinite(tolerance)))
            return E_INVALIDARG;
        threshold = replacementThreshold(n, sm, rm, tolerance);
    }
    // An unknown mode has passed every check above and is refused here, before the guard, so
    // nothing is written.
    if (!keyed)
        return E_INVALIDARG; // no such mode
    // The kernel runs only after all checks. Float sample types reach the default branch and
    // return E_FAIL before any destination byte is written.
    return pixelchainGuard([&]() -> HRESULT {
        switch (type) {
        case HCV_TYPE_UINT8: replacePixels<uint8_t>(*dest, *src, *ref, values, mode, threshold); break;
        case HCV_TYPE_INT8: replacePixels<int8_t>(*dest, *src, *ref, values, mode, threshold); break;
        case HCV_TYPE_UINT16: replacePixels<uint16_t>(*dest, *src, *ref, values, mode, threshold); break;
        case HCV_TYPE_INT16: replacePixels<int16_t>(*dest, *src, *ref, values, mode, threshold); break;
        default: return E_FAIL; // float samples have no replacement
        }
        return S_OK;
    });
}

HCvPixelReplacerImp::HCvPixelReplacerImp() = default;
HCvPixelReplacerImp::~HCvPixelReplacerImp() = default;

HRESULT HCvPixelReplacerImp::createInstance(IUnknown* outer, IUnknown** out)
{
    return createComObject<HCvPixelReplacerImp>(outer, out);
}

// Both replacer IIDs hand out the same IHCPixelReplacer2 pointer; any other IID goes to the
// content base.
HRESULT HCvPixelReplacerImp::NDQueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    if (iid == IID_IHCPixelReplacer || iid == IID_IHCPixelReplacer2)
        return handOut(static_cast<IHCPixelReplacer2*>(this), out);
    if (iid == IID_IHCPixelReplacerImp)
        return handOut(static_cast<IHCPixelReplacerImp*>(this), out);
    return HCvContentBase::NDQueryInterface(iid, out);
}

HRESULT HCvPixelReplacerImp::ReplacePixels(HCvDecodeBuffer* destination, const HCvDecodeBuffer* source,
                                           const void* values)
{
    // The destination doubles as the reference, so pixels whose source matches values keep their
    // own samples and all others take the source's. The tolerance is unused in exact mode.
    return replaceBufferPixels(destination, source, destination, values, HCV_REPLACE_EXACT, 0.0);
}

HRESULT HCvPixelReplacerImp::ReplacePixelsEx(HCvDecodeBuffer* destination, const HCvDecodeBuffer* source,
                                             const HCvDecodeBuffer* reference, const void* values, uint32_t mode)
{
    // The fixed tolerance of 4 gives a threshold of 13 for three bands at magnification 1.
    return replaceBufferPixels(destination, source, reference, values, mode, 4.0);
}

HRESULT HCvPixelReplacerImp::ReplaceValuesInPlace(HCvDecodeBuffer* buffer, const void* from, const void* to)
{
    // from may be null: the match loop below then never runs, so every covered pixel is given to.
    if (!buffer || !to || !isAddressable(buffer))
        return E_INVALIDARG;
    const HCvBufferLayout& l = buffer->layout;
    // Samples fill their type whatever bits they name: a decode into another
    // type than the image's spans that type.
    const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(l.sampleType);
    const uint32_t n = l.samplesPerPixel;
    const uint32_t step = pixelStepBytes(l);
    const uint32_t columns = coveredCount(buffer->scene.width);
    const uint32_t rows = coveredCount(buffer->scene.height);
    const uint8_t* f = static_cast<const uint8_t*>(from);
    const uint8_t* t = static_cast<const uint8_t*>(to);
    // Band b of a pixel lies at the sample map's offset; the values hold
    // the bands in order.
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* p = static_cast<uint8_t*>(buffer->pBits) + static_cast<uint64_t>(l.rowBytes) * y;
        // A pixel matches only when the bytes of every band equal from's, and the write loop runs
        // only on a full match.
        for (uint32_t x = 0; x < columns; ++x, p += step) {
            bool match = true;
            for (uint32_t b = 0; f && match && b < n; ++b)
                match = std::memcmp(p + l.sampleMap[b], f + b * bytes, bytes) == 0;
            for (uint32_t b = 0; match && b < n; ++b)
                std::memcpy(p + l.sampleMap[b], t + b * bytes, bytes);
        }
    }
    return S_OK;
}

HRESULT HCvPixelReplacerImp::SetReplacementValues(const HCvBufferLayout* layout, const void* from, const void* to)
{
    if (!layout || !from || !to)
        return E_INVALIDARG;
    const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(layout->sampleType);
    if (layout->samplesPerPixel == 0 || layout->samplesPerPixel > HCV_MAX_SAMPLES || bytes == 0)
        return E_INVALIDARG;
    const size_t length = static_cast<size_t>(layout->samplesPerPixel) * bytes;
    return pixelchainGuard([&]() -> HRESULT {
        const uint8_t* f = static_cast<const uint8_t*>(from);
        const uint8_t* t = static_cast<const uint8_t*>(to);
        // Both copies are built before either swap, so a failed allocation leaves m_from and m_to
        // as they were. The two vectors therefore always keep the same length.
        std::vector<uint8_t> newFrom(f, f + length);
        std::vector<uint8_t> newTo(t, t + length);
        m_from.swap(newFrom);
        m_to.swap(newTo);
        return S_OK;
    });
}

// from and to go straight to ReplaceValuesInPlace. A null to therefore gives E_INVALIDARG only
// after the decode has already written the buffer.
HRESULT HCvPixelReplacerImp::DecodeAndReplace(HCvDecodeBuffer* buffer, const void* from, const void* to,
                                              int32_t quality, IHCDecodeProgress* progress)
{
    if (!buffer)
        return E_INVALIDARG;
    const HRESULT hr = HCvContentBase::Decode(buffer, quality, progress);
    // Quality 0 is a check that writes nothing, so no replacement follows it.
    if (FAILED(hr) || quality == 0)
        return hr;
    return ReplaceValuesInPlace(buffer, from, to);
}

HRESULT HCvPixelReplacerImp::Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress)
{
    if (!buffer)
        return E_INVALIDARG;
    // The range check runs before the decode so that an out-of-range to value leaves the buffer
    // untouched. A check (quality 0) skips it.
    if (quality != 0 && !replacementsFit(buffer->layout)) {
        HCIOLogger(getLogWriter())
            .logError("HCvPixelReplacerImp::Decode: a replacement value is outside the range the buffer's samples "
                      "hold; nothing decoded");
        return E_INVALIDARG;
    }
    const HRESULT hr = HCvContentBase::Decode(buffer, quality, progress);
    if (FAILED(hr) || quality == 0)
        return hr;
    const HCvBufferLayout& l = buffer->layout;
    // Kept values of another pixel size, or none at all, pass replacementsFit and are refused only
    // here, after the decode has written the buffer.
    if (m_to.empty() ||
        m_to.size() != static_cast<size_t>(l.samplesPerPixel) * HCvDecodeBufConfig::bytesPerSample(l.sampleType))
        return E_INVALIDARG;
    // m_from has m_to's length because SetReplacementValues always sets the two together.
    return ReplaceValuesInPlace(buffer, m_from.data(), m_to.data());
}

// Reads each kept to sample in the buffer's type and tests it against the range that sampleRange
// gives for the layout and the cached properties' native type. Example: 12-bit samples decoded
// into u16 give 0 to 4095, so a kept 4096 fails.
bool HCvPixelReplacerImp::replacementsFit(const HCvBufferLayout& l) const
{
    const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(l.sampleType);
    const size_t n = static_cast<size_t>(l.samplesPerPixel);
    // Returning true here leaves these cases to Decode's size check after the decode.
    if (bytes == 0 || m_to.size() != n * bytes)
        return true; // Decode refuses these after the decode, as it always did
    const HCvSampleRange range = HCvDecodeBufConfig::sampleRange(l, HCvDecodeBufConfig::nativeSampleType(m_props));
    for (size_t b = 0; b < n; ++b) {
        const uint8_t* p = m_to.data() + b * bytes;
        double v = 0;
        switch (l.sampleType) {
        case HCV_TYPE_UINT8: v = *p; break;
        case HCV_TYPE_INT8: v = static_cast<int8_t>(*p); break;
        case HCV_TYPE_UINT16: v = load<uint16_t>(p); break;
        case HCV_TYPE_INT16: v = load<int16_t>(p); break;
        default: v = load<float>(p); break;
        }
        // The range test is negated as a whole, so a NaN float fails too.
        if (!(v >= range.minimum && v <= range.maximum))
            return false;
    }
    return true;
}

HRESULT HCvPixelReplacerImp::GetRasterProps(HCvRasterProps* props)
{
    if (!props)
        return E_INVALIDARG;
    // Returns the cache, not a fresh query of the object below; only refreshProps changes it.
    return pixelchainGuard([&]() -> HRESULT {
        *props = m_props;
        return S_OK;
    });
}

void HCvPixelReplacerImp::refreshProps()
{
    // The cache is replaced only on success, so a failed query keeps the previous properties. The
    // guard's result is dropped because each caller reports its own call's result.
    pixelchainGuard([&]() -> HRESULT {
        HCvRasterProps fresh;
        const HRESULT hr = HCvContentBase::GetRasterProps(&fresh);
        if (SUCCEEDED(hr))
            m_props = fresh;
        return hr;
    });
}

HRESULT HCvPixelReplacerImp::SetContainedImp(IHCContentImp* imp)
{
    // The link's own result is returned even when the property refresh fails.
    const HRESULT hr = HCvContentBase::SetContainedImp(imp);
    if (SUCCEEDED(hr))
        refreshProps();
    return hr;
}

HRESULT HCvPixelReplacerImp::Init()
{
    const HRESULT hr = HCvContentBase::Init();
    if (SUCCEEDED(hr))
        refreshProps();
    return hr;
}

HRESULT HCvPixelReplacerImp::SetDataSource(IUnknown* source)
{
    const HRESULT hr = HCvContentBase::SetDataSource(source);
    if (SUCCEEDED(hr))
        refreshProps();
    return hr;
}

} // namespace Halcyra
