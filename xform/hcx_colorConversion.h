// Raster transformers: what the colour-space conversions share. The
// conversions compute in the source's own units and hand each result to the
// pixel operator's sample conversion; every float-to-integer step goes
// through wholeWithin.
#pragma once

#include "hcx_transformer.h"

#include <cmath>
#include <initializer_list>

namespace Halcyra {

// v truncated toward zero and clamped to [lo, hi]; NaN gives lo, infinities
// and values beyond the ends give the nearer end.
inline double wholeWithin(double v, double lo, double hi)
{
    if (std::isnan(v) || v <= lo)
        return lo;
    if (v >= hi)
        return hi;
    return std::trunc(v);
}

// A formula result as a sample of the source type: integers truncated and
// clamped to the range, floats rounded to single precision.
template <class S>
S formulaResult(double v, const SampleRange<S>& range)
{
    if constexpr (SampleTraits<S>::integer)
        return static_cast<S>(wholeWithin(v, range.min, range.max));
    else
        return roundToFloat(v);
}

// The smaller of a and b (a when they are equal or b is NaN).
template <class T>
T smaller(T a, T b)
{
    return b < a ? b : a;
}

// 15001 unless the two descriptions carry exactly these colour spaces.
inline void requireColorSpaces(const ImageBufferInfo& destination, HCIColorSpaceCode to,
                               const ImageBufferInfo& source, HCIColorSpaceCode from)
{
    if (destination.colorSpace() != to || source.colorSpace() != from)
        throwTransformerError(HCX_COLOR_SPACE_MISMATCH);
}

// The first n entries of a description's map; 15001 when its colour space
// has fewer samples.
inline void takePositions(const ImageBufferInfo& info, uint32_t n, uint32_t* positions)
{
    if (info.sampleCount() < n)
        throwTransformerError(HCX_COLOR_SPACE_MISMATCH);
    for (uint32_t i = 0; i < n; ++i)
        positions[i] = info.sampleMap()[i];
}

// The same into named fields, in map order.
inline void takePositions(const ImageBufferInfo& info, std::initializer_list<uint32_t*> fields)
{
    if (info.sampleCount() < fields.size())
        throwTransformerError(HCX_COLOR_SPACE_MISMATCH);
    uint32_t i = 0;
    for (uint32_t* field : fields)
        *field = info.sampleMap()[i++];
}

// A conversion's registry tag: its two codes and its converter.
template <HCIColorSpaceCode From, HCIColorSpaceCode To, template <class, class> class Pixel>
struct ConversionImp {
    static constexpr HCIColorSpaceCode kSource = From;
    static constexpr HCIColorSpaceCode kDestination = To;
    template <class D, class S>
    using Transformer = ColorSpaceTransformer<Pixel<D, S>>;
};

} // namespace Halcyra
