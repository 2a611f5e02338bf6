// Test helpers for the colour-space conversions: pixels in, pixels out, and
// the check that a conversion between unlike sample types equals the
// same-type conversion followed by the plain sample conversion.
#pragma once

#include "hcx_colorConversion.h"
#include "hcx_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace Halcyra {
namespace testing {

// n samples per pixel side by side, identity map.
inline Layout plain(uint32_t n)
{
    Layout l;
    l.samplesPerPixel = n;
    l.map.clear();
    for (uint32_t i = 0; i < n; ++i)
        l.map.push_back(i);
    return l;
}

// The default bits of a side: 8, 16, and 12 for float (range 0 to 4096).
template <class T>
constexpr uint32_t defaultBits()
{
    return SampleTraits<T>::integer ? SampleTraits<T>::bits : 12;
}

template <class T>
using Pixels = std::vector<std::vector<T>>;

// Runs t over one row of pixels; the output's samples start at the
// sentinel, so a sample that is not written reads back as it.
template <class D, class S>
Pixels<D> convertRow(ImageTransformer& t, HCIColorSpaceCode to, uint32_t toBits, const Layout& toLayout,
                     HCIColorSpaceCode from, uint32_t fromBits, const Layout& fromLayout, const Pixels<S>& in)
{
    const uint32_t width = static_cast<uint32_t>(in.size());
    Buffer<S> source(width, 1, fromLayout, from, fromBits);
    for (uint32_t x = 0; x < width; ++x)
        for (uint32_t i = 0; i < in[x].size(); ++i)
            source.set(x, 0, i, in[x][i]);
    Buffer<D> destination(width, 1, toLayout, to, toBits);
    setRasters(t, destination, source);
    t.transform();
    Pixels<D> out(width);
    for (uint32_t x = 0; x < width; ++x)
        for (uint32_t i = 0; i < toLayout.map.size(); ++i)
            out[x].push_back(destination.get(x, 0, i));
    return out;
}

// The same with plain layouts of the colour spaces' sample counts and the
// default bits.
template <class D, class S>
Pixels<D> convertPlain(ImageTransformer& t, HCIColorSpaceCode to, HCIColorSpaceCode from, const Pixels<S>& in)
{
    return convertRow<D, S>(t, to, defaultBits<D>(), plain(HCITypes::getNumBands(to)), from, defaultBits<S>(),
                            plain(HCITypes::getNumBands(from)), in);
}

template <class T>
bool sameSample(T a, T b)
{
    if constexpr (SampleTraits<T>::integer)
        return a == b;
    else
        return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Sample values of a grid: range ends and a few inside; for float also
// NaN, infinities and values beyond 2^b.
template <class T>
std::vector<T> gridValues()
{
    if constexpr (std::is_same<T, uint8_t>::value)
        return {0, 1, 77, 128, 254, 255};
    else if constexpr (std::is_same<T, uint16_t>::value)
        return {0, 1, 255, 20000, 32768, 65534, 65535};
    else
        return {0.0f, 0.5f, 1.0f, 300.25f, 4095.5f, 4096.0f, 5000.0f, -3.0f, 1e30f,
                std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                -std::numeric_limits<float>::infinity()};
}

// Every combination of grid values over n samples.
template <class T>
Pixels<T> gridPixels(uint32_t n)
{
    const std::vector<T> values = gridValues<T>();
    Pixels<T> out(1);
    for (uint32_t i = 0; i < n; ++i) {
        Pixels<T> next;
        for (const auto& p : out)
            for (T v : values) {
                next.push_back(p);
                next.back().push_back(v);
            }
        out = next;
    }
    return out;
}

// Converter<D, S> equals Converter<S, S> (both sides at S's bits) followed
// by the sample conversion from S to D, on every grid pixel.
template <template <class, class> class Pixel, class D, class S>
void checkAgainstSameType(HCIColorSpaceCode to, HCIColorSpaceCode from)
{
    SCOPED_TRACE(::testing::Message() << sizeof(D) << "<-" << sizeof(S) << " " << from << " to " << to);
    const Pixels<S> in = gridPixels<S>(HCITypes::getNumBands(from));
    ColorSpaceTransformer<Pixel<D, S>> direct;
    const Pixels<D> got = convertPlain<D, S>(direct, to, from, in);
    ColorSpaceTransformer<Pixel<S, S>> same;
    const Pixels<S> between = convertPlain<S, S>(same, to, from, in);
    IdentityTransformer<D, S> copy;
    const Pixels<D> want = convertRow<D, S>(copy, to, defaultBits<D>(), plain(HCITypes::getNumBands(to)), to,
                                            defaultBits<S>(), plain(HCITypes::getNumBands(to)), between);
    ASSERT_EQ(got.size(), want.size());
    int failures = 0;
    for (size_t p = 0; p < got.size() && failures < 5; ++p)
        for (size_t i = 0; i < got[p].size(); ++i)
            if (!sameSample(got[p][i], want[p][i])) {
                ADD_FAILURE() << "pixel " << p << " sample " << i << ": " << +got[p][i] << " vs " << +want[p][i];
                ++failures;
            }
}

// The status that transform throws on one pixel of five samples per pixel
// in the given colour spaces; untouched says whether the output kept its
// bytes.
inline int32_t refusalOf(ImageTransformer& t, HCIColorSpaceCode to, HCIColorSpaceCode from, bool& untouched)
{
    uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    ImageBufferInfo toInfo;
    toInfo.setColorSpace(to);
    toInfo.setSamplesPerPixel(5);
    ImageBufferInfo fromInfo;
    fromInfo.setColorSpace(from);
    fromInfo.setSamplesPerPixel(5);
    t.setInputRaster(in, 1, 1, 8, fromInfo);
    t.setOutputRaster(out, 1, 1, 8, toInfo);
    const int32_t code = codeOf([&] { t.transform(); });
    untouched = true;
    for (uint8_t b : out)
        untouched = untouched && b == 9;
    return code;
}

// The check over the six pairs of unlike sample types.
template <template <class, class> class Pixel>
void checkUnlikePairs(HCIColorSpaceCode to, HCIColorSpaceCode from)
{
    checkAgainstSameType<Pixel, uint8_t, uint16_t>(to, from);
    checkAgainstSameType<Pixel, uint8_t, float>(to, from);
    checkAgainstSameType<Pixel, uint16_t, uint8_t>(to, from);
    checkAgainstSameType<Pixel, uint16_t, float>(to, from);
    checkAgainstSameType<Pixel, float, uint8_t>(to, from);
    checkAgainstSameType<Pixel, float, uint16_t>(to, from);
}

} // namespace testing
} // namespace Halcyra
