// Raster transformers: the converter interface, the typed transformer base
// with its general per-raster loop, the sample-type conversion of the pixel
// operators, the pixel copier and the identity converter.
//
// Two sample types always stand destination first, source second:
// RasterTransformer<uint8_t, uint16_t> reads 16-bit samples and writes 8-bit
// ones. Sample types are uint8_t, uint16_t and float.
//
// A transformer owns no pixel memory: the caller keeps both rasters alive
// until transform returns. One thread at a time per transformer; different
// transformers may run at once. Failures are HCUtilException with the codes
// of hcx_bufferInfo.h; nothing is written before the descriptions, windows
// and layouts have been checked.
#pragma once

#include "hcx_raster.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Halcyra {

// The converter interface; delete through it.
class ImageTransformer {
public:
    virtual ~ImageTransformer();
    // The rasters: pixels (not owned), size, bytes from one row to the next,
    // and a description that is copied.
    virtual void setOutputRaster(void* pixels, uint32_t width, uint32_t height, uint32_t rowBytes,
                                 const ImageBufferInfo& info) = 0;
    virtual void setOutputClut(const Clut& clut) = 0;
    virtual void setInputRaster(const void* pixels, uint32_t width, uint32_t height, uint32_t rowBytes,
                                const ImageBufferInfo& info) = 0;
    virtual void setInputClut(const Clut& clut) = 0;
    // Value windows, applied at the next transform: a width of FLT_MAX and a
    // centre of 0 mean unset.
    virtual void setInputRangeWidth(float width) = 0;
    virtual void setInputRangeCenter(float center) = 0;
    virtual void setOutputRangeWidth(float width) = 0;
    virtual void setOutputRangeCenter(float center) = 0;
    // Converts the input raster into the output raster over the rows and
    // columns both have.
    virtual void transform() = 0;

protected:
    ImageTransformer() = default;
    ImageTransformer(const ImageTransformer&) = default;
    ImageTransformer& operator=(const ImageTransformer&) = default;
};

// What a sample type is.
template <class T>
struct SampleTraits;
template <class T, uint32_t Code, uint32_t Bits>
struct IntegerSampleTraits {
    static constexpr uint32_t code = Code;
    static constexpr bool integer = true;
    static constexpr uint32_t bits = Bits;
    static constexpr T lowest = 0;
    static constexpr T highest = static_cast<T>((uint32_t{1} << Bits) - 1u);
};
template <>
struct SampleTraits<uint8_t> : IntegerSampleTraits<uint8_t, HCX_UINT8, 8> {};
template <>
struct SampleTraits<uint16_t> : IntegerSampleTraits<uint16_t, HCX_UINT16, 16> {};
template <>
struct SampleTraits<float> {
    static constexpr uint32_t code = HCX_FLOAT;
    static constexpr bool integer = false;
    static constexpr uint32_t bits = 32;
    static constexpr float lowest = -FLT_MAX;
    static constexpr float highest = FLT_MAX;
};

// A closed range of sample values.
template <class T>
struct SampleRange {
    T max = SampleTraits<T>::highest;
    T min = SampleTraits<T>::lowest;

    bool operator==(const SampleRange& o) const { return max == o.max && min == o.min; }
    // max - min + 1 for integers, max - min for float.
    double width() const
    {
        return static_cast<double>(max) - static_cast<double>(min) + (SampleTraits<T>::integer ? 1.0 : 0.0);
    }
    double center() const { return (static_cast<double>(max) + static_cast<double>(min)) / 2.0; }
};

// A double rounded to float, saturated at the largest finite floats (NaN
// stays NaN), so that no conversion leaves the float range.
inline float roundToFloat(double v)
{
    if (v > FLT_MAX)
        return FLT_MAX;
    if (v < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(v);
}

// v truncated toward zero. Doubles of magnitude 2^52 and more are whole
// already; below, an integer conversion truncates without a library call.
inline double truncateWhole(double v)
{
    constexpr double kWhole = 4503599627370496.0; // 2^52
    if (v > -kWhole && v < kWhole)
        return static_cast<double>(static_cast<int64_t>(v));
    return v; // whole, infinite or NaN
}

// The range that bits give: 0 to 2^b - 1 for integers (bits capped at the
// type's width), 0 to 2^b for float (bits capped at 32). 15003 for 0 bits.
template <class T>
SampleRange<T> rangeFromBits(uint32_t bits)
{
    if (bits == 0)
        throwTransformerError(HCX_BAD_RANGE);
    const uint32_t b = bits < SampleTraits<T>::bits ? bits : SampleTraits<T>::bits;
    SampleRange<T> r;
    r.min = 0;
    if constexpr (SampleTraits<T>::integer)
        r.max = static_cast<T>((uint32_t{1} << b) - 1u);
    else
        r.max = std::ldexp(1.0f, static_cast<int>(b));
    return r;
}

// The range of a description: its value range where it has one, else the
// one its bits give. Signed integer values lie in the unsigned type shifted
// by half its span (the operator flips the top bit as it stores them).
// 15003 for a value range that is empty, NaN or outside the type, or a
// signed float.
template <class T>
SampleRange<T> rangeOf(const ImageBufferInfo& info)
{
    if (!info.hasValueRange())
        return rangeFromBits<T>(info.bitsPerSample);
    double lo = info.valueMinimum();
    double hi = info.valueMaximum();
    SampleRange<T> r;
    if constexpr (SampleTraits<T>::integer) {
        if (info.isSigned()) {
            const double half = static_cast<double>(SampleTraits<T>::highest / 2 + 1);
            lo += half;
            hi += half;
        }
        if (!(lo <= hi && lo >= 0.0 && hi <= static_cast<double>(SampleTraits<T>::highest)))
            throwTransformerError(HCX_BAD_RANGE);
        r.min = static_cast<T>(lo);
        r.max = static_cast<T>(hi);
    } else {
        if (!(lo < hi) || info.isSigned())
            throwTransformerError(HCX_BAD_RANGE);
        r.min = roundToFloat(lo);
        r.max = roundToFloat(hi);
    }
    return r;
}

// Sets a range from a width and a centre. Integers: half = max(width - 1, 0)
// / 2, the ends centre -/+ half rounded to float, clamped to the type and
// truncated. Float: a negative width counts as 0; the ends centre -/+
// width / 2 within the finite floats. 15003 for NaN, a float width of 0 and
// a window that misses the type's values.
template <class T>
void setRange(SampleRange<T>& range, double width, double center)
{
    if (std::isnan(width) || std::isnan(center))
        throwTransformerError(HCX_BAD_RANGE);
    if constexpr (SampleTraits<T>::integer) {
        const double half = (width - 1.0 > 0.0 ? width - 1.0 : 0.0) / 2.0;
        const float lo = roundToFloat(center - half);
        const float hi = roundToFloat(center + half);
        constexpr float top = SampleTraits<T>::highest;
        if (std::isnan(lo) || std::isnan(hi) || hi < 0.0f || lo > top)
            throwTransformerError(HCX_BAD_RANGE);
        range.min = lo < 0.0f ? T(0) : static_cast<T>(std::trunc(lo));
        range.max = hi > top ? SampleTraits<T>::highest : static_cast<T>(std::trunc(hi));
    } else {
        const double w = width < 0.0 ? 0.0 : width;
        if (w == 0.0)
            throwTransformerError(HCX_BAD_RANGE);
        const double half = w / 2.0;
        const double lo = std::fmax(center - half, -static_cast<double>(FLT_MAX));
        const double hi = std::fmin(center + half, static_cast<double>(FLT_MAX));
        if (std::isnan(center - half) || std::isnan(center + half) || lo > hi)
            throwTransformerError(HCX_BAD_RANGE);
        range.min = roundToFloat(lo);
        range.max = roundToFloat(hi);
    }
}

// Maps samples of type S onto type D through a source and a destination
// range and a scale. Derived operators override prepare (calling this one)
// and supply applyPixel (destination pixel, source pixel).
template <class D, class S>
class PixelOperator {
public:
    using Destination = D;
    using Source = S;

    PixelOperator() = default;
    virtual ~PixelOperator() = default;

    // Checks that each description is of the operator's sample type (source
    // first; 15002), copies them, sets both ranges (rangeOf) and the scale.
    // A signed source is refused (15003): colour formulas read samples as
    // they lie.
    virtual void prepare(const ImageBufferInfo& destination, const ImageBufferInfo& source)
    {
        if (source.sampleType != SampleTraits<S>::code)
            throwTransformerError(HCX_SAMPLE_TYPE_MISMATCH);
        if (source.isSigned())
            throwTransformerError(HCX_BAD_RANGE);
        sourceInfo = source;
        sourceRange = rangeOf<S>(source);
        if (destination.sampleType != SampleTraits<D>::code)
            throwTransformerError(HCX_SAMPLE_TYPE_MISMATCH);
        destinationInfo = destination;
        destinationRange = rangeOf<D>(destination);
        if constexpr (SampleTraits<D>::integer)
            destinationFlip = destination.isSigned() ? static_cast<D>(SampleTraits<D>::highest / 2 + 1) : D(0);
        // Integers into a float range of their own (0 to 1, say) land on it
        // end to end, not on whole numbers.
        endToEnd = SampleTraits<S>::integer && !SampleTraits<D>::integer && destination.hasValueRange();
        updateScale();
        roundingBias = (!SampleTraits<S>::integer && SampleTraits<D>::integer) ? S(0.5) : S(0);
    }

    // Integer source: clamp to the source range, scale in double precision,
    // truncate, clamp to the destination range. Float source: clamp (NaN
    // passes), scale (in double, rounded to float), add the rounding bias
    // (rounded to float); an integer destination takes the clamped,
    // truncated value (NaN gives 0), a float one the clamped value.
    D convertSample(S x) const
    {
        if constexpr (SampleTraits<S>::integer) {
            S v = x;
            if (x > sourceRange.max)
                v = sourceRange.max;
            else if (x < sourceRange.min)
                v = sourceRange.min;
            const double scaled = static_cast<double>(destinationRange.min) +
                                  (static_cast<double>(v) - static_cast<double>(sourceRange.min)) *
                                      static_cast<double>(scale);
            const double t = endToEnd ? scaled : truncateWhole(scaled);
            if (t > static_cast<double>(destinationRange.max))
                return stored(destinationRange.max);
            if (t < static_cast<double>(destinationRange.min))
                return stored(destinationRange.min);
            return stored(static_cast<D>(t));
        } else {
            float v = x;
            if (x > sourceRange.max)
                v = sourceRange.max;
            else if (x < sourceRange.min)
                v = sourceRange.min;
            const float y = roundToFloat(static_cast<double>(destinationRange.min) +
                                         (static_cast<double>(v) - static_cast<double>(sourceRange.min)) *
                                             static_cast<double>(scale));
            const float z = roundToFloat(static_cast<double>(y) + static_cast<double>(roundingBias));
            if constexpr (SampleTraits<D>::integer) {
                if (std::isnan(z))
                    return stored(D(0));
                if (z > static_cast<float>(destinationRange.max))
                    return stored(destinationRange.max);
                if (z < static_cast<float>(destinationRange.min))
                    return stored(destinationRange.min);
                return stored(static_cast<D>(z)); // truncates; z lies inside D
            } else {
                if (z > destinationRange.max)
                    return destinationRange.max;
                if (z < destinationRange.min)
                    return destinationRange.min;
                return z;
            }
        }
    }

    // Window setters (after prepare): width about the range's centre (the
    // scale follows), or centre keeping the width (the scale stays).
    void setInputRangeWidth(float width)
    {
        setRange(sourceRange, width, sourceRange.center());
        updateScale();
    }
    void setInputRangeCenter(float center) { setRange(sourceRange, sourceRange.width(), center); }
    void setOutputRangeWidth(float width)
    {
        setRange(destinationRange, width, destinationRange.center());
        updateScale();
    }
    void setOutputRangeCenter(float center) { setRange(destinationRange, destinationRange.width(), center); }

    const SampleRange<D>& getDestinationRange() const { return destinationRange; }
    const SampleRange<S>& getSourceRange() const { return sourceRange; }
    float getScale() const { return scale; }

    // A destination value as it lies in memory: signed samples with their
    // top bit flipped (two's complement of the shifted value).
    D stored(D v) const
    {
        if constexpr (SampleTraits<D>::integer)
            return static_cast<D>(v ^ destinationFlip);
        else
            return v;
    }

protected:
    void updateScale()
    {
        const double from = endToEnd ? static_cast<double>(sourceRange.max) - static_cast<double>(sourceRange.min)
                                     : sourceRange.width();
        scale = roundToFloat(destinationRange.width() / from);
    }

    SampleRange<D> destinationRange;
    SampleRange<S> sourceRange;
    float scale = 1.0f;
    S roundingBias = S(0);
    D destinationFlip = D(0); // the top bit of signed integer destinations
    bool endToEnd = false;    // integer source range onto a float value range, untruncated
    ImageBufferInfo destinationInfo;
    ImageBufferInfo sourceInfo;
};

// Copies a pixel's colour samples, converting their type and range. Grey
// may be taken from YIQ or YIQK (their Y); otherwise the colour spaces must
// be equal, and not 0.
template <class D, class S>
class PixelCopier : public PixelOperator<D, S> {
public:
    void prepare(const ImageBufferInfo& destination, const ImageBufferInfo& source) override
    {
        const HCIColorSpaceCode to = destination.colorSpace();
        const HCIColorSpaceCode from = source.colorSpace();
        const bool fromGreyish = from == HCI_CS_GREY || from == HCI_CS_YIQ || from == HCI_CS_YIQK;
        if (to == HCI_CS_NONE || from == HCI_CS_NONE || (to == HCI_CS_GREY ? !fromGreyish : to != from))
            throwTransformerError(HCX_CANNOT_COPY);
        PixelOperator<D, S>::prepare(destination, source);
        m_count = this->destinationInfo.sampleCount();
    }

    void applyPixel(D* destination, const S* source) const
    {
        const uint32_t* to = this->destinationInfo.sampleMap();
        const uint32_t* from = this->sourceInfo.sampleMap();
        for (uint32_t i = 0; i < m_count; ++i)
            destination[to[i]] = this->convertSample(source[from[i]]);
    }
    // The samples moved as they are, without conversion.
    void movePixel(D* destination, const S* source) const
    {
        const uint32_t* to = this->destinationInfo.sampleMap();
        const uint32_t* from = this->sourceInfo.sampleMap();
        for (uint32_t i = 0; i < m_count; ++i)
            destination[to[i]] = static_cast<D>(source[from[i]]);
    }

private:
    uint32_t m_count = 0;
};

// The rasters, palettes and window settings of a converter from S to D.
template <class D, class S>
class RasterTransformer : public ImageTransformer {
public:
    void setOutputRaster(void* pixels, uint32_t width, uint32_t height, uint32_t rowBytes,
                         const ImageBufferInfo& info) override
    {
        outputRaster = Raster<D>(static_cast<D*>(pixels), width, height, rowBytes, info);
    }
    void setOutputClut(const Clut& clut) override { outputClut = clut; }
    void setInputRaster(const void* pixels, uint32_t width, uint32_t height, uint32_t rowBytes,
                        const ImageBufferInfo& info) override
    {
        // Only read: the type serves both rasters.
        inputRaster = Raster<S>(const_cast<S*>(static_cast<const S*>(pixels)), width, height, rowBytes, info);
    }
    void setInputClut(const Clut& clut) override { inputClut = clut; }
    void setInputRangeWidth(float width) override { inputRangeWidth = width; }
    void setInputRangeCenter(float center) override { inputRangeCenter = center; }
    void setOutputRangeWidth(float width) override { outputRangeWidth = width; }
    void setOutputRangeCenter(float center) override { outputRangeCenter = center; }

protected:
    // The rows and columns both rasters have; false when there are none.
    bool commonSize(uint32_t& rows, uint32_t& columns) const
    {
        rows = outputRaster.height < inputRaster.height ? outputRaster.height : inputRaster.height;
        columns = outputRaster.width < inputRaster.width ? outputRaster.width : inputRaster.width;
        return rows > 0 && columns > 0;
    }

    bool inputWidthSet() const { return inputRangeWidth != FLT_MAX; }
    bool inputCenterSet() const { return inputRangeCenter != 0.0f; }
    bool outputWidthSet() const { return outputRangeWidth != FLT_MAX; }
    bool outputCenterSet() const { return outputRangeCenter != 0.0f; }

    // The stored windows given to an operator, each only when set (a NaN
    // counts as set): input width, input centre, output width, output centre.
    template <class Op>
    void applyWindows(Op& op) const
    {
        if (inputWidthSet())
            op.setInputRangeWidth(inputRangeWidth);
        if (inputCenterSet())
            op.setInputRangeCenter(inputRangeCenter);
        if (outputWidthSet())
            op.setOutputRangeWidth(outputRangeWidth);
        if (outputCenterSet())
            op.setOutputRangeCenter(outputRangeCenter);
    }

    // 15006 unless the palette can serve the raster: the raster holds one
    // integer index of T's size per pixel in the palette's colour space, and
    // the palette's entries are laid out within their own memory.
    template <class T>
    static void checkClut(const Clut& clut, const ImageBufferInfo& raster)
    {
        if (!SampleTraits<T>::integer || raster.sampleType != SampleTraits<T>::code ||
            raster.samplesPerPixel != 1 || raster.colorSpace() != clut.info.colorSpace())
            throwTransformerError(HCX_BAD_CLUT);
        const uint32_t spp = clut.info.samplesPerPixel;
        if (spp == 0 || clut.entryCount == 0)
            throwTransformerError(HCX_BAD_CLUT);
        for (uint32_t i = 0; i < clut.info.sampleCount(); ++i)
            if (clut.info.sampleMap()[i] >= spp)
                throwTransformerError(HCX_BAD_CLUT);
        if (static_cast<uint64_t>(clut.entryCount) * spp * sizeof(T) > clut.entryBytes())
            throwTransformerError(HCX_BAD_CLUT);
    }

    Raster<S> inputRaster;
    Clut inputClut;
    Raster<D> outputRaster;
    Clut outputClut;
    float inputRangeWidth = FLT_MAX;
    float inputRangeCenter = 0.0f;
    float outputRangeWidth = FLT_MAX;
    float outputRangeCenter = 0.0f;
};

// A converter that runs the general loop with a pixel operator Op (a
// PixelOperator<D, S> with applyPixel).
// Operators that convert a whole row faster than pixel by pixel offer
// applyRow(destination, source, columns, destinationStep, sourceStep), steps
// in samples, with the same results as applyPixel on each pixel; the general
// loop uses it for rasters without palettes.
template <class Op, class = void>
struct HasApplyRow : std::false_type {};
template <class Op>
struct HasApplyRow<Op, std::void_t<decltype(std::declval<const Op&>().applyRow(
                           static_cast<typename Op::Destination*>(nullptr),
                           static_cast<const typename Op::Source*>(nullptr), uint32_t{}, int64_t{}, int64_t{}))>>
    : std::true_type {};

template <class Op>
class BasicRasterTransformer : public RasterTransformer<typename Op::Destination, typename Op::Source> {
public:
    using D = typename Op::Destination;
    using S = typename Op::Source;

    // The general loop: pixels (15005), palettes (15006), the operator's
    // prepare from the palettes' or rasters' descriptions, the windows, the
    // layouts (15009); then every pixel of the rows and columns both rasters
    // have. With an input palette the input sample is an index into it; with
    // an output palette the converted colour is turned into an index by its
    // inverse map (15006 for an index outside the palette or D).
    void transform() override
    {
        if (!this->outputRaster.pixels || !this->inputRaster.pixels)
            throwTransformerError(HCX_NO_PIXELS);
        const bool inClut = this->inputClut.inUse();
        const bool outClut = this->outputClut.inUse();
        if (inClut)
            this->template checkClut<S>(this->inputClut, this->inputRaster.info);
        if (outClut) {
            this->template checkClut<D>(this->outputClut, this->outputRaster.info);
            if (!this->outputClut.inverseMap)
                throwTransformerError(HCX_BAD_CLUT);
        }
        pixelOperator.prepare(outClut ? this->outputClut.info : this->outputRaster.info,
                              inClut ? this->inputClut.info : this->inputRaster.info);
        this->applyWindows(pixelOperator);
        this->outputRaster.checkLayout(!outClut);
        this->inputRaster.checkLayout(!inClut);
        runLoop(inClut, outClut);
    }

protected:
    void runLoop(bool inClut, bool outClut)
    {
        const Raster<D>& out = this->outputRaster;
        const Raster<S>& in = this->inputRaster;
        uint32_t rows = 0;
        uint32_t columns = 0;
        if (!this->commonSize(rows, columns))
            return;
        std::unique_ptr<D[]> scratch;
        if (outClut) {
            scratch.reset(new (std::nothrow) D[this->outputClut.info.samplesPerPixel]());
            if (!scratch)
                throwOutOfMemory();
        }
        const int64_t outStep = out.pixelOffset(1);
        const int64_t inStep = in.pixelOffset(1);
        if constexpr (HasApplyRow<Op>::value) {
            if (!inClut && !outClut) {
                for (uint32_t r = 0; r < rows; ++r)
                    pixelOperator.applyRow(out.at(out.rowOffset(r)), in.at(in.rowOffset(r)), columns,
                                           outStep / static_cast<int64_t>(sizeof(D)),
                                           inStep / static_cast<int64_t>(sizeof(S)));
                return;
            }
        }
        for (uint32_t r = 0; r < rows; ++r) {
            int64_t o = out.rowOffset(r);
            int64_t i = in.rowOffset(r);
            for (uint32_t c = 0; c < columns; ++c, o += outStep, i += inStep) {
                const S* source = in.at(i);
                if (inClut) {
                    const S index = *source;
                    if (!(index < this->inputClut.entryCount))
                        throwTransformerError(HCX_BAD_CLUT);
                    source = this->inputClut.template entry<S>(static_cast<uint32_t>(index));
                }
                if (!outClut) {
                    pixelOperator.applyPixel(out.at(o), source);
                    continue;
                }
                pixelOperator.applyPixel(scratch.get(), source);
                const int index = this->outputClut.inverseMap->indexOf(scratch.get());
                if (index < 0 || static_cast<uint32_t>(index) >= this->outputClut.entryCount ||
                    static_cast<double>(index) > static_cast<double>(SampleTraits<D>::highest))
                    throwTransformerError(HCX_BAD_CLUT);
                *out.at(o) = static_cast<D>(index);
            }
        }
    }

    Op pixelOperator;
};

// The base of every colour converter.
template <class Op>
class ColorSpaceTransformer : public BasicRasterTransformer<Op> {};

// Converts within one colour space (or grey from YIQ or YIQK). Equal
// descriptions, sample types and windows copy the samples as they are: BIP
// rasters without extra samples row by row (or as one block when the rows
// are alike and unpadded), BSQ rasters plane by plane. Anything else runs
// the general loop with the pixel copier.
template <class D, class S>
class IdentityTransformer : public ColorSpaceTransformer<PixelCopier<D, S>> {
public:
    void transform() override
    {
        if (!this->outputRaster.pixels || !this->inputRaster.pixels)
            throwTransformerError(HCX_NO_PIXELS);
        if (this->inputClut.inUse() || this->outputClut.inUse() || !std::is_same<D, S>::value ||
            this->outputRaster.info != this->inputRaster.info) {
            BasicRasterTransformer<PixelCopier<D, S>>::transform();
            return;
        }
        SampleRange<S> sourceWindow;
        SampleRange<D> destinationWindow;
        if (this->inputWidthSet())
            setRange(sourceWindow, this->inputRangeWidth, sourceWindow.center());
        if (this->inputCenterSet())
            setRange(sourceWindow, sourceWindow.width(), this->inputRangeCenter);
        if (this->outputWidthSet())
            setRange(destinationWindow, this->outputRangeWidth, destinationWindow.center());
        if (this->outputCenterSet())
            setRange(destinationWindow, destinationWindow.width(), this->outputRangeCenter);
        const bool extraSamples = this->inputRaster.info.order == HCX_BIP &&
                                  this->inputRaster.info.samplesPerPixel != this->inputRaster.info.sampleCount();
        if (!(static_cast<double>(sourceWindow.max) == static_cast<double>(destinationWindow.max) &&
              static_cast<double>(sourceWindow.min) == static_cast<double>(destinationWindow.min)) ||
            extraSamples) {
            BasicRasterTransformer<PixelCopier<D, S>>::transform();
            return;
        }
        // Same checks as the loop, so the copy meets the same refusals.
        this->pixelOperator.prepare(this->outputRaster.info, this->inputRaster.info);
        this->outputRaster.checkLayout(true);
        this->inputRaster.checkLayout(true);
        copySamples();
    }

private:
    void copySamples()
    {
        const Raster<D>& out = this->outputRaster;
        const Raster<S>& in = this->inputRaster;
        uint32_t rows = 0;
        uint32_t columns = 0;
        if (!this->commonSize(rows, columns))
            return;
        if (in.info.order == HCX_BIP) {
            const size_t rowLength = static_cast<size_t>(columns) * in.info.samplesPerPixel * sizeof(S);
            if (out.width == in.width && out.rowBytes == in.rowBytes && rowLength == in.rowBytes) {
                std::memcpy(out.at(0), in.at(0), rowLength * rows);
                return;
            }
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(out.at(out.rowOffset(r)), in.at(in.rowOffset(r)), rowLength);
            return;
        }
        const size_t rowLength = static_cast<size_t>(columns) * sizeof(S);
        for (uint32_t b = 0; b < in.info.sampleCount(); ++b) {
            const int64_t outPlane = static_cast<int64_t>(out.info.sampleMap()[b]) * sizeof(D);
            const int64_t inPlane = static_cast<int64_t>(in.info.sampleMap()[b]) * sizeof(S);
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(out.at(outPlane + out.rowOffset(r)), in.at(inPlane + in.rowOffset(r)), rowLength);
        }
    }
};

} // namespace Halcyra
