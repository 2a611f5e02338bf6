// Raster transformers: RGB to YIQ and back. The forward matrix has
// two-decimal coefficients (taken in single precision), the inverse is its
// exact inverse rounded to single precision. I and Q are stored unsigned:
// a negative chroma becomes the range's minimum.
//
// Colour spaces must be exactly RGB (769) and YIQ (771), else 15001.
#pragma once

#include "hcx_colorConversion.h"

namespace Halcyra {

// The inverse matrix's I and Q columns: R.I, R.Q, G.I, G.Q, B.I, B.Q.
constexpr float kYiqInverseCoefficients[6] = {
    0.9452160596847534f, 0.6327160596847534f, -0.28935185074806213f,
    -0.6018518805503845f, -1.0995370149612427f, 1.7129629850387573f,
};

template <class D, class S>
class RGBtoYIQPixelTransformer : public PixelOperator<D, S> {
public:
    void prepare(const ImageBufferInfo& destination, const ImageBufferInfo& source) override
    {
        PixelOperator<D, S>::prepare(destination, source);
        requireColorSpaces(destination, HCI_CS_YIQ, source, HCI_CS_RGB);
        takePositions(this->sourceInfo, 3, rgbPosition);
        takePositions(this->destinationInfo, 3, yiqPosition);
    }

    void applyPixel(D* destination, const S* source) const
    {
        const double r = source[rgbPosition[0]];
        const double g = source[rgbPosition[1]];
        const double b = source[rgbPosition[2]];
        const double f03 = 0.3f, f06 = 0.6f, f01 = 0.1f, f028 = 0.28f, f032 = 0.32f, f021 = 0.21f, f053 = 0.53f;
        const double yiq[3] = {
            (f03 * r + f06 * g) + f01 * b,
            (f06 * r - f028 * g) - f032 * b,
            (f021 * r - f053 * g) + f032 * b,
        };
        for (int i = 0; i < 3; ++i)
            destination[yiqPosition[i]] = this->convertSample(formulaResult<S>(yiq[i], this->sourceRange));
    }

    uint32_t rgbPosition[3] = {};
    uint32_t yiqPosition[3] = {};
};

template <class D, class S>
class YIQtoRGBPixelTransformer : public PixelOperator<D, S> {
public:
    YIQtoRGBPixelTransformer()
    {
        for (int i = 0; i < 6; ++i)
            inverseCoefficients[i] = kYiqInverseCoefficients[i];
    }

    void prepare(const ImageBufferInfo& destination, const ImageBufferInfo& source) override
    {
        PixelOperator<D, S>::prepare(destination, source);
        requireColorSpaces(destination, HCI_CS_RGB, source, HCI_CS_YIQ);
        takePositions(this->destinationInfo, 3, rgbPosition);
        takePositions(this->sourceInfo, 3, yiqPosition);
    }

    void applyPixel(D* destination, const S* source) const
    {
        const double y = source[yiqPosition[0]];
        const double i = source[yiqPosition[1]];
        const double q = source[yiqPosition[2]];
        for (int c = 0; c < 3; ++c) {
            const double v = (y + static_cast<double>(inverseCoefficients[2 * c]) * i) +
                             static_cast<double>(inverseCoefficients[2 * c + 1]) * q;
            destination[rgbPosition[c]] = this->convertSample(formulaResult<S>(v, this->sourceRange));
        }
    }

    uint32_t rgbPosition[3] = {};
    uint32_t yiqPosition[3] = {};
    float inverseCoefficients[6];
};

struct RGBtoYIQFactoryImp : ConversionImp<HCI_CS_RGB, HCI_CS_YIQ, RGBtoYIQPixelTransformer> {};
struct YIQtoRGBFactoryImp : ConversionImp<HCI_CS_YIQ, HCI_CS_RGB, YIQtoRGBPixelTransformer> {};

} // namespace Halcyra
