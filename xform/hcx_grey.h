// Raster transformers: grey from RGB (weights 0.3, 0.6, 0.1 on the raw
// samples, truncated for integers) and RGB from grey (the grey sample
// converted once and written to red, green and blue).
//
// Colour-space codes are not compared; the RGB side needs at least three
// samples and the grey side one (15001 otherwise).
#pragma once

#include "hcx_colorConversion.h"

namespace Halcyra {

template <class D, class S>
class RGBtoGrayscalePixelTransformer : public PixelOperator<D, S> {
public:
    void prepare(const ImageBufferInfo& destination, const ImageBufferInfo& source) override
    {
        PixelOperator<D, S>::prepare(destination, source);
        takePositions(this->sourceInfo, {&redPosition, &greenPosition, &bluePosition});
        takePositions(this->destinationInfo, {&greyPosition});
    }

    void applyPixel(D* destination, const S* source) const
    {
        const double y = ((static_cast<double>(source[redPosition]) * 0.3) +
                          (static_cast<double>(source[greenPosition]) * 0.6)) +
                         (static_cast<double>(source[bluePosition]) * 0.1);
        // Held in S: the whole type's range, not the window.
        destination[greyPosition] = this->convertSample(formulaResult<S>(y, SampleRange<S>()));
    }

    uint32_t redPosition = 0;
    uint32_t greenPosition = 0;
    uint32_t bluePosition = 0;
    uint32_t greyPosition = 0;
};

template <class D, class S>
class GrayscaleToRGBPixelTransformer : public PixelOperator<D, S> {
public:
    void prepare(const ImageBufferInfo& destination, const ImageBufferInfo& source) override
    {
        PixelOperator<D, S>::prepare(destination, source);
        takePositions(this->destinationInfo, {&redPosition, &greenPosition, &bluePosition});
        takePositions(this->sourceInfo, {&greyPosition});
    }

    void applyPixel(D* destination, const S* source) const
    {
        const D v = this->convertSample(source[greyPosition]);
        destination[redPosition] = v;
        destination[greenPosition] = v;
        destination[bluePosition] = v;
    }

    uint32_t redPosition = 0;
    uint32_t greenPosition = 0;
    uint32_t bluePosition = 0;
    uint32_t greyPosition = 0;
};

struct RGBtoGrayscaleFactoryImp : ConversionImp<HCI_CS_RGB, HCI_CS_GREY, RGBtoGrayscalePixelTransformer> {};
struct GrayscaleToRGBFactoryImp : ConversionImp<HCI_CS_GREY, HCI_CS_RGB, GrayscaleToRGBPixelTransformer> {};

} // namespace Halcyra
