// Raster transformers: CMYK to RGB, CMYK to RGBK and RGB to CMYK.
//
// CMYK to RGB into 8-bit samples from 8-bit or float inks goes through the
// L*a*b* tables (ink codes truncated and clamped to 0-255); every other pair
// blends a half-ink model with a product model. The arithmetic works in the
// source's units with the source range's maximum as full scale, and each
// result passes through the pixel operator's sample conversion, so that
// equal ranges give the formulas' own values.
//
// Colour spaces must be exactly those of the conversion, else 15001.
#pragma once

#include <algorithm>

#include "hcx_cmykRgbRow.h"
#include "hcx_cmykTables.h"
#include "hcx_colorConversion.h"

#include <type_traits>

namespace Halcyra {

// Converts CMYK pixels to RGB. prepare checks the colour spaces and reads the sample positions
// once; applyPixel then uses only those positions and the ranges the base prepare stored.
template <class D, class S>
class CMYKtoRGBPixelTransformer : public PixelOperator<D, S> {
public:
    // 8-bit destinations from 8-bit or float inks use the tables.
    static constexpr bool kTablePath = std::is_same<D, uint8_t>::value &&
                                       (std::is_same<S, uint8_t>::value || std::is_same<S, float>::value);

    void prepare(const ImageBufferInfo& destination, const ImageBufferInfo& source) override
    {
        // Runs first, because the descriptions and ranges used below are read from what it stores.
        PixelOperator<D, S>::prepare(destination, source);
        requireColorSpaces(destination, HCI_CS_RGB, source, HCI_CS_CMYK);
        takePositions(this->destinationInfo, {&redPosition, &greenPosition, &bluePosition});
        takePositions(this->sourceInfo, {&cyanPosition, &magentaPosition, &yellowPosition, &blackPosition});
    }

    // Chosen at compile time, so only one of the two paths is instantiated for each type pair.
    void applyPixel(D* destination, const S* source) const
    {
        if constexpr (kTablePath)
            applyTables(destination, source);
        else
            applyBlend(destination, source);
    }

    // Offsets within a pixel, in samples; they stay 0 until prepare fills them.
    uint32_t redPosition = 0;
    uint32_t greenPosition = 0;
    uint32_t bluePosition = 0;
    uint32_t cyanPosition = 0;
    uint32_t magentaPosition = 0;
    uint32_t yellowPosition = 0;
    uint32_t blackPosition = 0;

private:
    // Table index of an ink; the same 0-255 limit applies whatever the source type.
    static int32_t inkCode(S v) { return static_cast<int32_t>(wholeWithin(static_cast<double>(v), 0.0, 255.0)); }

    void applyTables(D* destination, const S* source) const
    {
        int32_t l, a, b, rgb[3];
        // The tables turn the four ink codes into L*a*b* and then into RGB.
        cmykToLab(inkCode(source[cyanPosition]), inkCode(source[magentaPosition]), inkCode(source[yellowPosition]),
                  inkCode(source[blackPosition]), l, a, b);
        labToRgb(l, a, b, rgb[0], rgb[1], rgb[2]);
        const uint32_t at[3] = {redPosition, greenPosition, bluePosition};
        // Each channel is limited to the destination range before going through stored.
        for (int i = 0; i < 3; ++i)
            destination[at[i]] = this->stored(static_cast<D>(
                wholeWithin(rgb[i], this->destinationRange.min, this->destinationRange.max)));
    }

    void applyBlend(D* destination, const S* source) const
    {
        // f is full scale in source units. With f = 255, ink 100 and black 51: s is about 0.8, the
        // half-ink model gives 255 - 151 / 2 = 179.5, the product model 255 - (80 + 51) = 124, and
        // their even blend about 151.75.
        const double f = static_cast<double>(this->sourceRange.max);
        const double k = roundToFloat(static_cast<double>(source[blackPosition]));
        const double s = roundToFloat(1.0 - k / f);
        const uint32_t from[3] = {cyanPosition, magentaPosition, yellowPosition};
        const uint32_t to[3] = {redPosition, greenPosition, bluePosition};
        for (int i = 0; i < 3; ++i) {
            const double ink = source[from[i]];
            const double halfInk = roundToFloat(f - (ink + k) / 2.0);
            const double product = roundToFloat(f - (ink * s + k));
            const double w = 0.5f;
            const double v = w * product + (1.0 - w) * halfInk;
            // formulaResult brings the value back into the source type and range before the shared
            // conversion to the destination.
            destination[to[i]] = this->convertSample(formulaResult<S>(v, this->sourceRange));
        }
    }
};

// Converts CMYK to RGBK: each colour channel is full scale minus the mean of its ink and black,
// and the fourth channel is the smallest of the three inks.
template <class D, class S>
class CMYKtoRGBKPixelTransformer : public PixelOperator<D, S> {
public:
    void prepare(const ImageBufferInfo& destination, const ImageBufferInfo& source) override
    {
        PixelOperator<D, S>::prepare(destination, source);
        requireColorSpaces(destination, HCI_CS_RGBK, source, HCI_CS_CMYK);
        takePositions(this->destinationInfo, {&redPosition, &greenPosition, &bluePosition, &rgbkBlackPosition});
        takePositions(this->sourceInfo, {&cyanPosition, &magentaPosition, &yellowPosition, &blackPosition});
    }

    void applyPixel(D* destination, const S* source) const
    {
        const double f = static_cast<double>(this->sourceRange.max);
        const float c = static_cast<float>(source[cyanPosition]);
        const float m = static_cast<float>(source[magentaPosition]);
        const float y = static_cast<float>(source[yellowPosition]);
        const float k = static_cast<float>(source[blackPosition]);
        // Example at full scale 255 with C 100, M 40, Y 200, K 50: red 255 - 75 = 180, green 210,
        // blue 130, and the fourth sample 40, before conversion.
        const float grey = smaller(smaller(c, m), y);
        const float inks[3] = {c, m, y};
        const uint32_t to[3] = {redPosition, greenPosition, bluePosition};
        for (int i = 0; i < 3; ++i) {
            const double half = roundToFloat((static_cast<double>(k) + inks[i]) * 0.5);
            destination[to[i]] = this->convertSample(formulaResult<S>(f - half, this->sourceRange));
        }
        destination[rgbkBlackPosition] = this->convertSample(formulaResult<S>(grey, this->sourceRange));
    }

    uint32_t redPosition = 0;
    uint32_t greenPosition = 0;
    uint32_t bluePosition = 0;
    uint32_t rgbkBlackPosition = 0;
    uint32_t cyanPosition = 0;
    uint32_t magentaPosition = 0;
    uint32_t yellowPosition = 0;
    uint32_t blackPosition = 0;
};

// Converts RGB to CMYK by taking each ink as full scale minus its channel and moving the part
// shared by all three into black.
template <class D, class S>
class RGBtoCMYKPixelTransformer : public PixelOperator<D, S> {
public:
    void prepare(const ImageBufferInfo& destination, const ImageBufferInfo& source) override
    {
        PixelOperator<D, S>::prepare(destination, source);
        requireColorSpaces(destination, HCI_CS_CMYK, source, HCI_CS_RGB);
        takePositions(this->sourceInfo, {&redPosition, &greenPosition, &bluePosition});
        takePositions(this->destinationInfo, {&cyanPosition, &magentaPosition, &yellowPosition, &blackPosition});
    }

    void applyPixel(D* destination, const S* source) const
    {
        const uint32_t at[4] = {cyanPosition, magentaPosition, yellowPosition, blackPosition};
        // Integer example at full scale 255 with RGB 200, 100, 50: inks 55, 155, 205, black 55,
        // stored as 0, 100, 150, 55.
        if constexpr (SampleTraits<S>::integer) {
            // Whole numbers, clamped to the source range.
            const int32_t f = this->sourceRange.max;
            const int32_t c = f - static_cast<int32_t>(source[redPosition]);
            const int32_t m = f - static_cast<int32_t>(source[greenPosition]);
            const int32_t y = f - static_cast<int32_t>(source[bluePosition]);
            const int32_t k = smaller(smaller(c, m), y);
            const int32_t inks[4] = {c - k, m - k, y - k, k};
            const int32_t lo = this->sourceRange.min;
            const int32_t hi = this->sourceRange.max;
            // Equal ranges of one type: the sample conversion is the identity.
            const bool direct = std::is_same<D, S>::value &&
                                static_cast<int32_t>(this->destinationRange.min) == lo &&
                                static_cast<int32_t>(this->destinationRange.max) == hi;
            for (int i = 0; i < 4; ++i) {
                // Clamping matters when the source range does not start at 0: the smallest ink
                // minus black is 0, below a positive minimum.
                const S v = static_cast<S>(inks[i] < lo ? lo : (inks[i] > hi ? hi : inks[i]));
                destination[at[i]] = direct ? this->stored(static_cast<D>(v)) : this->convertSample(v);
            }
        } else {
            // The float path neither clamps nor takes the shortcut; convertSample gets the raw
            // inks.
            const float f = this->sourceRange.max;
            const float c = f - source[redPosition];
            const float m = f - source[greenPosition];
            const float y = f - source[bluePosition];
            const float k = smaller(smaller(c, m), y);
            const float inks[4] = {c - k, m - k, y - k, k};
            for (int i = 0; i < 4; ++i)
                destination[at[i]] = this->convertSample(inks[i]);
        }
    }

    // Equal integer types and ranges with the natural 3- and 4-sample
    // pixels: a loop the compiler can vectorise. Anything else pixel by pixel.
    void applyRow(D* destination, const S* source, uint32_t columns, int64_t destinationStep,
                  int64_t sourceStep) const
    {
        // Only integer samples of one type can take the fast loops.
        if constexpr (std::is_same<D, S>::value && SampleTraits<S>::integer) {
            const int32_t lo = this->sourceRange.min;
            const int32_t hi = this->sourceRange.max;
            // Steps count samples, so the natural case is packed 3-sample input and 4-sample
            // output with the channels in plain order.
            const bool natural = redPosition == 0 && greenPosition == 1 && bluePosition == 2 &&
                                 cyanPosition == 0 && magentaPosition == 1 && yellowPosition == 2 &&
                                 blackPosition == 3 && sourceStep == 3 && destinationStep == 4;
            // The fast loops write raw values, so they need stored to leave 0 unchanged and the
            // destination range to equal the source's.
            if (natural && this->stored(D(0)) == D(0) && static_cast<int32_t>(this->destinationRange.min) == lo &&
                static_cast<int32_t>(this->destinationRange.max) == hi) {
                const S* __restrict in = source;
                D* __restrict out = destination;
                if constexpr (std::is_same<S, uint8_t>::value) {
                    // Only the full 8-bit range goes to rgbToCmykRow8; other 8-bit ranges use the
                    // loop below.
                    if (lo == 0 && hi == 255) {
                        rgbToCmykRow8(in, out, columns);
                        return;
                    }
                }
                // The same formulas as applyPixel's integer path; __restrict declares that the two
                // rows do not overlap.
                for (uint32_t x = 0; x < columns; ++x, in += 3, out += 4) {
                    const int32_t c = hi - static_cast<int32_t>(in[0]);
                    const int32_t m = hi - static_cast<int32_t>(in[1]);
                    const int32_t y = hi - static_cast<int32_t>(in[2]);
                    const int32_t k = std::min(std::min(c, m), y);
                    out[0] = static_cast<D>(std::clamp(c - k, lo, hi));
                    out[1] = static_cast<D>(std::clamp(m - k, lo, hi));
                    out[2] = static_cast<D>(std::clamp(y - k, lo, hi));
                    out[3] = static_cast<D>(std::clamp(k, lo, hi));
                }
                return;
            }
        }
        // Any other layout, type or range falls back to one applyPixel call per column.
        for (uint32_t x = 0; x < columns; ++x)
            applyPixel(destination + x * destinationStep, source + x * sourceStep);
    }

    uint32_t redPosition = 0;
    uint32_t greenPosition = 0;
    uint32_t bluePosition = 0;
    uint32_t cyanPosition = 0;
    uint32_t magentaPosition = 0;
    uint32_t yellowPosition = 0;
    uint32_t blackPosition = 0;
};

// Each factory ties a source and destination colour space to its pixel template through
// ConversionImp.
struct CMYKtoRGBFactoryImp : ConversionImp<HCI_CS_CMYK, HCI_CS_RGB, CMYKtoRGBPixelTransformer> {};
struct CMYKtoRGBKFactoryImp : ConversionImp<HCI_CS_CMYK, HCI_CS_RGBK, CMYKtoRGBKPixelTransformer> {};
struct RGBtoCMYKFactoryImp : ConversionImp<HCI_CS_RGB, HCI_CS_CMYK, RGBtoCMYKPixelTransformer> {};

} // namespace Halcyra
