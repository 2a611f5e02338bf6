/*
 * Converts images between base colour spaces for 8-bit, 16-bit and float samples, only for the
 * source and target pairs listed in findPair. initialize checks the conversion is supported, then
 * derives the output pixel layout, background, no-data pixel and dynamic range. When source and
 * target already have the same layout, the stage passes strips straight through. Otherwise
 * decodeStrip reads each strip into scratch buffers and hands it to transform. transform picks the
 * pair, builds row pointers and runs the 8-bit fast path or the typed convert, then copies any
 * bands beyond the colour bands. transformPixel runs a single pixel through transform, and
 * wrapIfNeeded puts a transformer over a stage only when the base colour spaces differ and the
 * conversion is supported.
 */
#include "hci_colortransformer.h"

#include "hci_bandbuffer.h"
#include "hci_rowpointers.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Halcyra {

// The colour band count sits in bits 8 to 15 of the colour space once alpha is removed.
uint16_t hciColorBands(HCIColorSpaceCode colorSpace)
{
    const uint16_t bands = (HCITypes::stripAlpha(colorSpace) >> 8) & 0xFF;
    // A count field of 0xFF is treated as a single band.
    return bands == 0xFF ? 1 : bands;
}

namespace {

// The conversions, as source -> target base colour spaces.
enum class Pair {
    // No conversion. findPair also returns this when from equals to, which is why callers test for
    // equal spaces before calling it.
    kNone,
    kGreyToRgb,
    kYiqToRgb,
    kRgbToGrey,
    kRgbToYiq,
    kRgbToCmyk,
    kCmykToRgb,
    kCmykToRgbk,
    kCmykToYiqk,
    kYiqkToCmyk,
};

// A linear search over nine rows. Any pair not listed gives kNone.
Pair findPair(HCIColorSpaceCode from, HCIColorSpaceCode to)
{
    struct Row {
        HCIColorSpaceCode from, to;
        Pair pair;
    };
    static const Row kPairs[] = {
        {HCI_CS_GREY, HCI_CS_RGB, Pair::kGreyToRgb},   {HCI_CS_YIQ, HCI_CS_RGB, Pair::kYiqToRgb},
        {HCI_CS_RGB, HCI_CS_GREY, Pair::kRgbToGrey},   {HCI_CS_RGB, HCI_CS_YIQ, Pair::kRgbToYiq},
        {HCI_CS_RGB, HCI_CS_CMYK, Pair::kRgbToCmyk},   {HCI_CS_CMYK, HCI_CS_RGB, Pair::kCmykToRgb},
        {HCI_CS_CMYK, HCI_CS_RGBK, Pair::kCmykToRgbk}, {HCI_CS_CMYK, HCI_CS_YIQK, Pair::kCmykToYiqk},
        {HCI_CS_YIQK, HCI_CS_CMYK, Pair::kYiqkToCmyk},
    };
    for (const Row& row : kPairs) {
        if (row.from == from && row.to == to)
            return row.pair;
    }
    return Pair::kNone;
}

bool supportedType(HCISampleDataType type)
{
    return type == HCI_SAMPLE_UINT8 || type == HCI_SAMPLE_UINT16 || type == HCI_SAMPLE_FLOAT32;
}

// The coefficients are single-precision constants, used in double sums.
constexpr double c(float v)
{
    return double(v);
}

// Sample access by type. Integer samples run from 0 to their maximum and
// are read as unsigned values; floats from 0.0 to 1.0.
template <class T>
struct Samples;

template <class T>
struct IntegerSamples {
    // The all-ones value of T: 255 for uint8_t and 65535 for uint16_t.
    static constexpr double kMax = double(T(~T(0)));
    using Exact = double; // every sample and difference of them is exact

    static double load(const uint8_t* row, uint32_t x)
    {
        T v;
        // memcpy reads the sample without any alignment requirement on the row.
        std::memcpy(&v, row + size_t(x) * sizeof(T), sizeof(T));
        return double(v);
    }
    // Rounded half up and saturated at 0 and the maximum (integer inputs
    // give no NaN). Branch-free, so that rows vectorise.
    static void store(uint8_t* row, uint32_t x, double v)
    {
        // For example, 255.7 stores 255, -3.0 stores 0, and 127.5 rounds up to 128.
        const double clamped = std::min(std::max(v, 0.0), kMax);
        const T out = T(int32_t(clamped + 0.5)); // clamped + 0.5 > 0: truncation is floor
        std::memcpy(row + size_t(x) * sizeof(T), &out, sizeof(T));
    }
    // Rounded half up; the low bits of the integer are kept. I and Q of
    // bounded inputs stay far inside 32 bits.
    static void storeSigned(uint8_t* row, uint32_t x, double v)
    {
        // Example for uint8_t: v = -2.3 gives h = -1.8, which truncates to -1. Since -1 > -1.8, r
        // becomes -2, and its low byte 254 is stored.
        const double h = v + 0.5;
        int32_t r = int32_t(h);
        r -= double(r) > h ? 1 : 0; // floor for negative values
        const T out = T(uint32_t(r));
        std::memcpy(row + size_t(x) * sizeof(T), &out, sizeof(T));
    }
};

template <>
struct Samples<uint8_t> : IntegerSamples<uint8_t> {};
template <>
struct Samples<uint16_t> : IntegerSamples<uint16_t> {};

template <>
struct Samples<float> {
    static constexpr double kMax = 1.0;
    using Exact = float; // RGB to CMYK works in single precision

    static double load(const uint8_t* row, uint32_t x)
    {
        float v;
        std::memcpy(&v, row + size_t(x) * sizeof(float), sizeof(float));
        return double(v);
    }
    // Saturated at 0.0 and 1.0, not rounded; NaN stays NaN.
    static void store(uint8_t* row, uint32_t x, double v)
    {
        // A NaN fails both comparisons, so it reaches float(v) and stays NaN.
        const float out = v < 0.0 ? 0.0f : v > 1.0 ? 1.0f : float(v);
        std::memcpy(row + size_t(x) * sizeof(float), &out, sizeof(float));
    }
    static void storeSigned(uint8_t* row, uint32_t x, double v)
    {
        const float out = float(v);
        std::memcpy(row + size_t(x) * sizeof(float), &out, sizeof(float));
    }
};

template <class T>
double min3(double a, double b, double c)
{
    return std::min(a, std::min(b, c));
}

// Walks rows x columns, handing op the row starts of both buffers' colour
// bands and the column.
template <class Op>
void walk(const HCIRowPointers& dst, const HCIRowPointers& src, uint16_t dstBands, uint16_t srcBands,
          uint32_t columns, uint32_t rows, Op op)
{
    // Four slots are enough, because no pair uses more than four bands on either side.
    uint8_t* out[4] = {};
    const uint8_t* in[4] = {};
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint16_t b = 0; b < dstBands; ++b)
            out[b] = dst.row(b, y);
        for (uint16_t b = 0; b < srcBands; ++b)
            in[b] = src.row(b, y);
        for (uint32_t x = 0; x < columns; ++x)
            op(out, in, x);
    }
}

// 8-bit fast paths. A sum c0 a + c1 b + c2 c of 8-bit samples with
// single-precision coefficients is exact in double (each coefficient is a
// multiple of 2^-27, the sum stays below 2^10), so it equals X / 2^27 for
// the integer X = K0 a + K1 b + K2 c, Ki = ci 2^27, and floor(x + 0.5) is
// (X + 2^26) >> 27. The Ki are split into 14 high and 13 low bits so that
// every product and sum fits 32 bits and the rows vectorise; the results
// are those of the double formula, bit for bit.
struct Linear8 {
    // Each coefficient is split so that k = high·2^13 + low, with low in 0..8191. For 0.3f, k =
    // 40265320, which gives high 4915 and low 1640. For a negative coefficient, the arithmetic
    // shift floors high and low stays non-negative.
    int32_t high[3];
    int32_t low[3];

    Linear8(float c0, float c1, float c2)
    {
        const float c[3] = {c0, c1, c2};
        for (int i = 0; i < 3; ++i) {
            const int64_t k = int64_t(double(c[i]) * 134217728.0); // exact: see above
            high[i] = int32_t(k >> 13);
            low[i] = int32_t(k & 8191);
        }
    }

    // floor(c0 a + c1 b + c2 c + 0.5)
    __attribute__((always_inline)) int32_t operator()(int32_t a, int32_t b, int32_t c) const
    {
        // h·2^13 + l equals X. Shifting l by 13 before adding gives floor(X / 2^13), and adding
        // 2^13 then shifting by 14 gives floor((X + 2^26) / 2^27). Example with kY and r = g = b =
        // 100: h = 1638300, l = 819700, l >> 13 = 100, and (1638300 + 100 + 8192) >> 14 = 100.
        const int32_t h = high[0] * a + high[1] * b + high[2] * c;
        const int32_t l = low[0] * a + low[1] * b + low[2] * c;
        return (h + (l >> 13) + 8192) >> 14;
    }
};

// Row kernels; restrict parameters let the loops vectorise without alias
// checks. Always inlined, so that each build of convertFast8 gets its own.
#define HC_ROW_KERNEL __attribute__((always_inline)) inline

HC_ROW_KERNEL void rowGrey(uint8_t* __restrict out, const uint8_t* __restrict r, const uint8_t* __restrict g,
                           const uint8_t* __restrict b, uint32_t n, const Linear8& kY)
{
    // Y can round just outside 0..255, so it is clamped before narrowing, as store does.
    for (uint32_t x = 0; x < n; ++x)
        out[x] = uint8_t(std::min(std::max(kY(r[x], g[x], b[x]), 0), 255));
}

HC_ROW_KERNEL void rowYiq(uint8_t* __restrict o0, uint8_t* __restrict o1, uint8_t* __restrict o2,
                          const uint8_t* __restrict r, const uint8_t* __restrict g, const uint8_t* __restrict b,
                          uint32_t n, const Linear8& kY, const Linear8& kI, const Linear8& kQ)
{
    for (uint32_t x = 0; x < n; ++x) {
        o0[x] = uint8_t(std::min(std::max(kY(r[x], g[x], b[x]), 0), 255));
        // Narrowing keeps the low byte of the signed result, which is the same byte storeSigned
        // writes for uint8_t.
        o1[x] = uint8_t(kI(r[x], g[x], b[x])); // the low byte of a signed I
        o2[x] = uint8_t(kQ(r[x], g[x], b[x]));
    }
}

HC_ROW_KERNEL void rowCmyk(uint8_t* __restrict o0, uint8_t* __restrict o1, uint8_t* __restrict o2,
                           uint8_t* __restrict o3, const uint8_t* __restrict r, const uint8_t* __restrict g,
                           const uint8_t* __restrict b, uint32_t n)
{
    for (uint32_t x = 0; x < n; ++x) {
        // Example: r = 200, g = 100, b = 50 gives c = 55, m = 155 and y = 205. k is 55, so the
        // outputs are 0, 100, 150 and 55.
        const int32_t c = 255 - r[x], m = 255 - g[x], ye = 255 - b[x];
        const int32_t k = std::min(c, std::min(m, ye));
        o0[x] = uint8_t(c - k);
        o1[x] = uint8_t(m - k);
        o2[x] = uint8_t(ye - k);
        o3[x] = uint8_t(k);
    }
}

// Built twice: for AVX2, whose 32-bit multiplies take eight samples at a
// time, and for any x86-64; the loader picks one for the machine. Not under
// ThreadSanitizer: the loader runs the picking function while libraries load,
// before the sanitizer's runtime has started, and its instrumented entry
// faults. False for a pair without a fast path.
#if defined(__SANITIZE_THREAD__)
#define HC_FAST8_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HC_FAST8_CLONES
#endif
#endif
#ifndef HC_FAST8_CLONES
// target_clones builds an AVX2 version and a default version of the function and picks one when
// the library is loaded.
#define HC_FAST8_CLONES __attribute__((target_clones("avx2", "default")))
#endif
HC_FAST8_CLONES bool convertFast8(Pair pair, const HCIRowPointers& dst, const HCIRowPointers& src,
                                  uint32_t columns, uint32_t rows)
{
    // Only these three pairs have 8-bit kernels. Every other pair falls back to convert<uint8_t>.
    if (pair != Pair::kRgbToGrey && pair != Pair::kRgbToYiq && pair != Pair::kRgbToCmyk)
        return false;
    // The coefficients match the ones convert uses for RGB to grey and RGB to YIQ, so both paths
    // produce the same bytes.
    const Linear8 kY(0.3f, 0.6f, 0.1f);
    const Linear8 kI(0.6f, -0.28f, -0.32f);
    const Linear8 kQ(0.21f, -0.53f, 0.32f);
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* r = src.row(0, y);
        const uint8_t* g = src.row(1, y);
        const uint8_t* b = src.row(2, y);
        if (pair == Pair::kRgbToGrey)
            rowGrey(dst.row(0, y), r, g, b, columns, kY);
        else if (pair == Pair::kRgbToYiq)
            rowYiq(dst.row(0, y), dst.row(1, y), dst.row(2, y), r, g, b, columns, kY, kI, kQ);
        else
            rowCmyk(dst.row(0, y), dst.row(1, y), dst.row(2, y), dst.row(3, y), r, g, b, columns);
    }
    return true;
}

template <class T>
void convert(Pair pair, const HCIRowPointers& dst, const HCIRowPointers& src, uint32_t columns, uint32_t rows)
{
    using S = Samples<T>;
    using E = typename S::Exact;
    constexpr double max = S::kMax;
    switch (pair) {
    case Pair::kGreyToRgb:
        walk(dst, src, 3, 1, columns, rows, [](uint8_t* const* out, const uint8_t* const* in, uint32_t x) {
            // Grey to RGB copies the sample bytes unchanged into all three bands.
            for (int b = 0; b < 3; ++b)
                std::memcpy(out[b] + size_t(x) * sizeof(T), in[0] + size_t(x) * sizeof(T), sizeof(T));
        });
        break;
    case Pair::kYiqToRgb:
        walk(dst, src, 3, 3, columns, rows, [](uint8_t* const* out, const uint8_t* const* in, uint32_t x) {
            const double Y = S::load(in[0], x), I = S::load(in[1], x), Q = S::load(in[2], x);
            S::store(out[0], x, Y + c(0.94521606f) * I + c(0.63271606f) * Q);
            S::store(out[1], x, Y - c(0.28935185f) * I - c(0.6018519f) * Q);
            S::store(out[2], x, Y - c(1.099537f) * I + c(1.712963f) * Q);
        });
        break;
    case Pair::kRgbToGrey:
        walk(dst, src, 1, 3, columns, rows, [](uint8_t* const* out, const uint8_t* const* in, uint32_t x) {
            const double R = S::load(in[0], x), G = S::load(in[1], x), B = S::load(in[2], x);
            S::store(out[0], x, c(0.3f) * R + c(0.6f) * G + c(0.1f) * B);
        });
        break;
    case Pair::kRgbToYiq:
        walk(dst, src, 3, 3, columns, rows, [](uint8_t* const* out, const uint8_t* const* in, uint32_t x) {
            const double R = S::load(in[0], x), G = S::load(in[1], x), B = S::load(in[2], x);
            S::store(out[0], x, c(0.3f) * R + c(0.6f) * G + c(0.1f) * B);
            S::storeSigned(out[1], x, c(0.6f) * R - c(0.28f) * G - c(0.32f) * B);
            S::storeSigned(out[2], x, c(0.21f) * R - c(0.53f) * G + c(0.32f) * B);
        });
        break;
    case Pair::kRgbToCmyk:
        walk(dst, src, 4, 3, columns, rows, [](uint8_t* const* out, const uint8_t* const* in, uint32_t x) {
            // E is double for integer samples, where every difference is exact, and float for
            // float samples, so float RGB to CMYK runs in single precision.
            const E m = E(max);
            const E cy = E(m - E(S::load(in[0], x))), ma = E(m - E(S::load(in[1], x))),
                    ye = E(m - E(S::load(in[2], x)));
            // k is the smallest of the three complements, so at least one of C, M and Y becomes 0.
            const E k = std::min(cy, std::min(ma, ye));
            S::store(out[0], x, double(E(cy - k)));
            S::store(out[1], x, double(E(ma - k)));
            S::store(out[2], x, double(E(ye - k)));
            S::store(out[3], x, double(k));
        });
        break;
    case Pair::kCmykToRgb:
        walk(dst, src, 3, 4, columns, rows, [](uint8_t* const* out, const uint8_t* const* in, uint32_t x) {
            // Each band averages two estimates in float: m − (K + C)/2 and m − (K + C·(1 − K/m)).
            // For uint8 with C = 100 and K = 50, these are 180 and 124.608, whose mean 152.304 is
            // stored as 152.
            const float m = float(max);
            const float K = float(S::load(in[3], x));
            const float f = 1.0f - K / m;
            for (int b = 0; b < 3; ++b) {
                const float C = float(S::load(in[b], x));
                const float t1 = m - (K + C) * 0.5f;
                const float t2 = m - (K + C * f);
                S::store(out[b], x, 0.5 * double(t1) + 0.5 * double(t2));
            }
        });
        break;
    case Pair::kCmykToRgbk:
        walk(dst, src, 4, 4, columns, rows, [](uint8_t* const* out, const uint8_t* const* in, uint32_t x) {
            const double C = S::load(in[0], x), M = S::load(in[1], x), Y = S::load(in[2], x),
                         K = S::load(in[3], x);
            // Each colour band is the maximum minus the mean of its ink and K. Band 3 gets the
            // smallest of C, M and Y, not K.
            S::store(out[0], x, max - (C + K) * 0.5);
            S::store(out[1], x, max - (M + K) * 0.5);
            S::store(out[2], x, max - (Y + K) * 0.5);
            S::store(out[3], x, min3<T>(C, M, Y));
        });
        break;
    case Pair::kCmykToYiqk:
        walk(dst, src, 4, 4, columns, rows, [](uint8_t* const* out, const uint8_t* const* in, uint32_t x) {
            const double C = S::load(in[0], x), M = S::load(in[1], x), Y = S::load(in[2], x),
                         K = S::load(in[3], x);
            S::store(out[0], x, max - c(0.5f) * K - c(0.15f) * C - c(0.3f) * M - c(0.05f) * Y);
            S::storeSigned(out[1], x, -c(0.3f) * C + c(0.14f) * M + c(0.16f) * Y);
            S::storeSigned(out[2], x, -c(0.105f) * C + c(0.265f) * M - c(0.16f) * Y);
            S::store(out[3], x, min3<T>(C, M, Y));
        });
        break;
    case Pair::kYiqkToCmyk:
        walk(dst, src, 4, 4, columns, rows, [](uint8_t* const* out, const uint8_t* const* in, uint32_t x) {
            const double Y = S::load(in[0], x), I = S::load(in[1], x), Q = S::load(in[2], x),
                         K = S::load(in[3], x);
            const float m = float(max);
            const auto clamp = [m](double v) { return std::clamp(float(v), 0.0f, m); };
            // Each ink is the maximum minus the YIQ-to-RGB result, clamped in float to 0..maximum.
            const float cy = clamp(max - (Y + c(0.94521606f) * I + c(0.63271606f) * Q));
            const float ma = clamp(max - (Y - c(0.28935185f) * I - c(0.6018519f) * Q));
            const float ye = clamp(max - (Y - c(1.099537f) * I + c(1.712963f) * Q));
            const float u = std::min(cy, std::min(ma, ye));
            // w works out to max(0, 2u − max(K, 0)), so each ink band is 2·ink − w and K is
            // carried over unchanged into band 3.
            const float w = 2.0f * u - std::min(2.0f * u, std::max(float(K), 0.0f));
            S::store(out[0], x, 2.0 * double(cy) - double(w));
            S::store(out[1], x, 2.0 * double(ma) - double(w));
            S::store(out[2], x, 2.0 * double(ye) - double(w));
            S::store(out[3], x, K);
        });
        break;
    // Nothing is written for kNone. transform refuses that pair before it gets here.
    case Pair::kNone:
        break;
    }
}

} // namespace

// ---------------------------------------------------------------- filter

HCIColorTransformer::HCIColorTransformer() = default;
HCIColorTransformer::~HCIColorTransformer() = default;

HCIColorTransformer* HCIColorTransformer::create()
{
    // nothrow new makes create return null when memory runs out.
    return new (std::nothrow) HCIColorTransformer;
}

bool HCIColorTransformer::isSupported(const HCIPixel& source, const HCIPixel& target)
{
    const HCIColorSpaceCode a = source.getBaseColorSpace();
    const HCIColorSpaceCode b = target.getBaseColorSpace();
    // Equal base spaces need no conversion. Unequal ones must be a listed pair.
    if (a != b && findPair(a, b) == Pair::kNone)
        return false;
    const HCISampleDataType type = source.getDataType();
    if (type != target.getDataType() || !supportedType(type))
        return false;
    // Both sides must carry the same number of bands beyond the colour bands. For example, 4 bands
    // with 3 colour bands matches 5 bands with 4 colour bands, since each has one extra.
    return int32_t(source.getNumBands()) - hciColorBands(a) == int32_t(target.getNumBands()) - hciColorBands(b);
}

int32_t HCIColorTransformer::initialize(HCIImageStage* source, const HCIPixel& target)
{
    if (!source || !source->getPixelProps())
        return HC_NULL_ARGUMENT;
    const HCIPixel& props = *source->getPixelProps();
    if (!isSupported(props, target))
        return HCI_FILTER_CONVERSION_UNSUPPORTED;
    int32_t status = HCIImageFilter::initialize(source);
    if (status != HC_OK)
        return status;
    // With the same colour space and band count, the stage passes strips through and copies the
    // source's properties as they are.
    m_isIdentity = target.getColorSpace() == props.getColorSpace() && target.getNumBands() == props.getNumBands();
    try {
        if (m_isIdentity) {
            if ((status = setPixelProps(props)) != HC_OK)
                return status;
            if (source->getMinDynamicRange() && source->getMaxDynamicRange() &&
                (status = setDynamicRange(*source->getMinDynamicRange(), *source->getMaxDynamicRange())) != HC_OK)
                return status;
            if ((status = setBackgroundPixel(source->getBackgroundPixel())) != HC_OK)
                return status;
            return setNoDataPixel(source->getNoDataPixel());
        }

        // The output takes the target's colour space and band count but keeps the source's data
        // type. isSupported has already required the two types to match.
        const HCIPixel made(target.getColorSpace(), target.getNumBands(), props.getDataType());
        if ((status = setPixelProps(made)) != HC_OK)
            return status;
        if (const HCIPixel* background = source->getBackgroundPixel()) {
            // Background and no-data pixels are converted by the same arithmetic as the strips.
            HCIPixel converted(made);
            if ((status = transformPixel(converted, *background)) != HC_OK ||
                (status = setBackgroundPixel(&converted)) != HC_OK)
                return status;
        }
        if (const HCIPixel* noData = source->getNoDataPixel()) {
            HCIPixel converted(made);
            if ((status = transformPixel(converted, *noData)) != HC_OK ||
                (status = setNoDataPixel(&converted)) != HC_OK)
                return status;
        }
        // The range is carried over band by band, not converted.
        HCIPixel minimum(made);
        HCIPixel maximum(made);
        const HCIPixel* sourceMin = source->getMinDynamicRange();
        const HCIPixel* sourceMax = source->getMaxDynamicRange();
        // Output band i takes source band min(i, last). A grey source therefore gives all three
        // RGB bands band 0's range, and bands without a source range keep what the constructor of
        // made set.
        for (uint16_t i = 0; i < made.getNumBands() && props.getNumBands() > 0; ++i) {
            const uint16_t from = std::min<uint16_t>(i, props.getNumBands() - 1);
            if (sourceMin)
                minimum.setSampleValueBytes(i, sourceMin->getSampleValueBytes(from));
            if (sourceMax)
                maximum.setSampleValueBytes(i, sourceMax->getSampleValueBytes(from));
        }
        if ((status = setDynamicRange(minimum, maximum)) != HC_OK)
            return status;
        // The scratch buffers take the source's layout, which decodeStrip reads into before
        // converting.
        m_scratch.reset(new HCIScratchBuffers(props));
    } catch (const HCUtilException& e) {
        // Failures thrown while setting the properties come back as their status codes.
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

int32_t HCIColorTransformer::wrapIfNeeded(HCIRefPtr<HCIImageStage>& top, const HCIPixel& target)
{
    if (!top || !top->getPixelProps())
        return HC_NULL_ARGUMENT;
    const HCIPixel& props = *top->getPixelProps();
    // An equal base space, or a conversion that is not supported, leaves top untouched and still
    // returns HC_OK.
    if (props.getBaseColorSpace() == target.getBaseColorSpace() || !isSupported(props, target))
        return HC_OK;
    HCIRefPtr<HCIColorTransformer> filter;
    filter.adopt(create());
    if (!filter)
        return HC_OUT_OF_MEMORY;
    const int32_t status = filter->initialize(top.get(), target);
    if (status != HC_OK)
        return status;
    // top now refers to the transformer, which reads from the earlier stage.
    top = filter;
    return HC_OK;
}

uint32_t HCIColorTransformer::classifyScene(const HCISceneRect& scene) const
{
    const HCIImageStage* below = getPreviousStage();
    // With no previous stage the flags are HCI_SCENE_FILTERED alone. Any real conversion adds the
    // transformed-colour-space flag.
    uint32_t flags = below ? below->classifyScene(scene) : HCI_SCENE_FILTERED;
    if (!m_isIdentity)
        flags |= HCI_SCENE_TRANSFORMED_COLORSPACE;
    return flags;
}

int32_t HCIColorTransformer::decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene)
{
    HCIImageStage* below = getPreviousStage();
    if (!below)
        return HC_NOT_INITIALIZED;
    if (m_isIdentity)
        return below->readStrip(stripBuffer, stripScene);
    if (!m_scratch)
        return HC_NOT_INITIALIZED;
    const int64_t columns = stripScene.getNumColumns();
    const int64_t rows = stripScene.getNumRows();
    // An empty strip is finished without reading the source.
    if (columns <= 0 || rows <= 0)
        return HC_OK;
    // The size check keeps both counts within uint32_t before the scratch space is reserved for
    // columns × rows samples.
    if (columns > UINT32_MAX || rows > UINT32_MAX || !m_scratch->reserve(uint64_t(columns) * uint64_t(rows)))
        return HCI_FILTER_SCRATCH_FAILED;
    // The strip is read in the source's layout into the scratch planes, then converted into the
    // caller's buffer.
    HCIBandBuffer source(m_scratch->getPixel(), uint32_t(columns), uint32_t(rows), m_scratch->getBandAddresses());
    const int32_t status = below->readStrip(source, stripScene);
    if (status != HC_OK)
        return status;
    return transform(stripBuffer, source, uint32_t(columns), uint32_t(rows));
}

int32_t HCIColorTransformer::transform(HCIBandBuffer& dst, const HCIBandBuffer& src, uint32_t columns,
                                       uint32_t rows)
{
    const HCISampleDataType type = dst.getPixel().getDataType();
    if (!supportedType(type) || src.getPixel().getDataType() != type)
        return HCI_FILTER_UNSUPPORTED_DATA_TYPE;
    const HCIColorSpaceCode from = src.getPixel().getBaseColorSpace();
    const HCIColorSpaceCode to = dst.getPixel().getBaseColorSpace();
    const Pair pair = findPair(from, to);
    // Both buffers must hold at least the colour bands their spaces need, or the kernels would
    // index missing planes.
    if (pair == Pair::kNone || src.getNumBands() < hciColorBands(from) || dst.getNumBands() < hciColorBands(to))
        return HCI_FILTER_CONVERSION_UNSUPPORTED;
    // Both windows must cover the requested area.
    if (columns > dst.getWindowWidth() || columns > src.getWindowWidth() || rows > dst.getWindowHeight() ||
        rows > src.getWindowHeight())
        return HCI_BUFFER_TOO_SMALL;
    if (columns == 0 || rows == 0)
        return HC_OK;

    // Exactly columns x rows of both windows.
    HCIBandBuffer out(dst, 0, 0, columns, rows);
    HCIBandBuffer in(src, 0, 0, columns, rows);
    HCIRowPointers outRows;
    HCIRowPointers inRows;
    int32_t status = outRows.build(out);
    if (status == HC_OK)
        status = inRows.build(in);
    // A row-pointer failure is thrown as HCUtilException. transformPixel catches it and turns it
    // back into its code.
    if (status != HC_OK)
        throw HCUtilException(status);
    switch (type) {
    case HCI_SAMPLE_UINT8:
        // convertFast8 returns false for pairs without an 8-bit kernel, and those run through
        // convert<uint8_t>.
        if (!convertFast8(pair, outRows, inRows, columns, rows))
            convert<uint8_t>(pair, outRows, inRows, columns, rows);
        break;
    case HCI_SAMPLE_UINT16: convert<uint16_t>(pair, outRows, inRows, columns, rows); break;
    default: convert<float>(pair, outRows, inRows, columns, rows); break;
    }

    // Bands beyond the colour bands (alpha among them) are copied in order.
    for (uint16_t d = hciColorBands(to), s = hciColorBands(from); d < out.getNumBands() && s < in.getNumBands();
         ++d, ++s) {
        if ((status = out.copyBand(d, in, s)) != HC_OK)
            return status;
    }
    return HC_OK;
}

int32_t HCIColorTransformer::transformPixel(HCIPixel& out, const HCIPixel& in)
{
    try {
        // At least one element, so that data() points at valid storage even for a pixel with no
        // bands.
        std::vector<uint8_t*> outPlanes(out.getNumBands() ? out.getNumBands() : 1);
        std::vector<uint8_t*> inPlanes(in.getNumBands() ? in.getNumBands() : 1);
        for (uint16_t b = 0; b < out.getNumBands(); ++b)
            outPlanes[b] = out.getSampleValueBytes(b);
        // The input is only read; the buffer wants writable plane pointers.
        HCIPixel copy(in);
        for (uint16_t b = 0; b < copy.getNumBands(); ++b)
            inPlanes[b] = copy.getSampleValueBytes(b);
        // 1 × 1 buffers over the pixels' own sample bytes, so transform writes the converted
        // values straight into out.
        HCIBandBuffer dst(out, 1, 1, outPlanes.data());
        HCIBandBuffer src(copy, 1, 1, inPlanes.data());
        return transform(dst, src, 1, 1);
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

} // namespace Halcyra
