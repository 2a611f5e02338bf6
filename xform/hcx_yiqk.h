// Raster transformers: CMYK to YIQK, YIQK to CMYK and YIQK to RGB (through
// a CMYK pixel). Y keeps half the black and half the YIQ luma of the inks,
// I and Q half the chroma (stored unsigned: negative chroma becomes the
// range's minimum), K the smallest of the three colour inks.
//
// Known limit: white is the constant 255 for every sample type, so 16-bit
// and float YIQK use only the bottom of their range for Y.
//
// Colour spaces must be exactly those of the conversion, else 15001.
#pragma once

#include "hcx_cmykRgb.h"
#include "hcx_yiq.h"

#include <memory>
#include <new>

namespace Halcyra {

template <class D, class S>
class CMYKtoYIQKPixelTransformer : public PixelOperator<D, S> {
public:
    void prepare(const ImageBufferInfo& destination, const ImageBufferInfo& source) override
    {
        PixelOperator<D, S>::prepare(destination, source);
        requireColorSpaces(destination, HCI_CS_YIQK, source, HCI_CS_CMYK);
        takePositions(this->sourceInfo, 4, sourcePositions);
        takePositions(this->destinationInfo, 4, destinationPositions);
    }

    void applyPixel(D* destination, const S* source) const
    {
        const S cs = source[sourcePositions[0]];
        const S ms = source[sourcePositions[1]];
        const S ys = source[sourcePositions[2]];
        const double c = cs, m = ms, y = ys, k = source[sourcePositions[3]];
        const double w015 = 0.15f, w03 = 0.3f, w005 = 0.05f, w014 = 0.14f, w016 = 0.16f, w0105 = 0.105f,
                     w0265 = 0.265f;
        const double yiq[3] = {
            (((255.0 - k * 0.5) - c * w015) - m * w03) - y * w005,
            (c * -w03 + m * w014) + y * w016,
            (c * -w0105 + m * w0265) - y * w016,
        };
        for (int i = 0; i < 3; ++i)
            destination[destinationPositions[i]] = this->convertSample(formulaResult<S>(yiq[i], this->sourceRange));
        destination[destinationPositions[3]] = this->convertSample(smaller(smaller(cs, ms), ys));
    }

    uint32_t sourcePositions[4] = {};
    uint32_t destinationPositions[4] = {};
};

template <class D, class S>
class YIQKtoCMYKPixelTransformer : public PixelOperator<D, S> {
public:
    YIQKtoCMYKPixelTransformer()
    {
        for (int i = 0; i < 6; ++i)
            inverseCoefficients[i] = kYiqInverseCoefficients[i];
    }

    void prepare(const ImageBufferInfo& destination, const ImageBufferInfo& source) override
    {
        PixelOperator<D, S>::prepare(destination, source);
        requireColorSpaces(destination, HCI_CS_CMYK, source, HCI_CS_YIQK);
        takePositions(this->sourceInfo, 4, sourcePositions);
        takePositions(this->destinationInfo, 4, destinationPositions);
    }

    void applyPixel(D* destination, const S* source) const
    {
        const double y = source[sourcePositions[0]];
        const double i = source[sourcePositions[1]];
        const double q = source[sourcePositions[2]];
        const double k = source[sourcePositions[3]];
        double t[3];
        for (int n = 0; n < 3; ++n) {
            const double c1 = inverseCoefficients[2 * n];
            const double c2 = inverseCoefficients[2 * n + 1];
            double level = SampleTraits<S>::integer ? 255.0 - ((y + i * c1) + q * c2) : 255.0 - ((c1 * i + y) + c2 * q);
            level = roundToFloat(level);
            if (level < 0.0)
                level = 0.0;
            else if (!(level < 255.0))
                level = 255.0; // NaN too
            t[n] = level;
        }
        const double n = smaller(smaller(t[0], t[1]), t[2]);
        const double k0 = k < 0.0 ? 0.0 : k;
        double b = 2.0 * n <= k0 ? 2.0 * n : k0;
        if (SampleTraits<S>::integer)
            b = std::trunc(b); // whole and finite: both sides are
        const double black = roundToFloat(2.0 * n - b);
        for (int c = 0; c < 3; ++c)
            destination[destinationPositions[c]] =
                this->convertSample(formulaResult<S>(2.0 * t[c] - black, this->sourceRange));
        destination[destinationPositions[3]] = this->convertSample(formulaResult<S>(black, this->sourceRange));
    }

    uint32_t sourcePositions[4] = {};
    uint32_t destinationPositions[4] = {};
    float inverseCoefficients[6];
};

template <class D, class S>
class YIQKtoRGBPixelTransformer : public PixelOperator<D, S> {
public:
    void prepare(const ImageBufferInfo& destination, const ImageBufferInfo& source) override
    {
        PixelOperator<D, S>::prepare(destination, source);
        requireColorSpaces(destination, HCI_CS_RGB, source, HCI_CS_YIQK);
        ImageBufferInfo cmyk(source);
        cmyk.setColorSpace(HCI_CS_CMYK);
        yiqkToCmyk.prepare(cmyk, source);
        cmykToRgb.prepare(destination, cmyk);
        cmykPixel.reset();
        cmykPixel.reset(new (std::nothrow) S[4]());
        if (!cmykPixel)
            throwOutOfMemory();
    }

    void applyPixel(D* destination, const S* source) const
    {
        yiqkToCmyk.applyPixel(cmykPixel.get(), source);
        cmykToRgb.applyPixel(destination, cmykPixel.get());
    }

    YIQKtoCMYKPixelTransformer<S, S> yiqkToCmyk;
    CMYKtoRGBPixelTransformer<D, S> cmykToRgb;
    // One CMYK pixel (C, M, Y, K), made anew by every prepare.
    std::unique_ptr<S[]> cmykPixel;
};

struct CMYKtoYIQKFactoryImp : ConversionImp<HCI_CS_CMYK, HCI_CS_YIQK, CMYKtoYIQKPixelTransformer> {};
struct YIQKtoCMYKFactoryImp : ConversionImp<HCI_CS_YIQK, HCI_CS_CMYK, YIQKtoCMYKPixelTransformer> {};
struct YIQKtoRGBFactoryImp : ConversionImp<HCI_CS_YIQK, HCI_CS_RGB, YIQKtoRGBPixelTransformer> {};

} // namespace Halcyra
