// The interfaces that only pixelchain's content objects answer, with their
// interface ids. Operations follow the IUnknown ones in the order given; all
// give an HRESULT. Buffers and value arrays belong to the caller.
#pragma once

#include "hccom_types.h"
#include "hcv_contentInterfaces.h"

#include <cstdint>

namespace Halcyra {

inline constexpr IID IID_IHCMultibandSelector = {
    0x2F212A08, 0xFC7F, 0x4548, {0x9A, 0x8A, 0xCE, 0x48, 0x06, 0x52, 0xE2, 0x7E}};
inline constexpr IID IID_IHCPixelReplacer = {
    0x25B34528, 0xC425, 0x4AE6, {0x90, 0x22, 0x22, 0x01, 0x5B, 0x01, 0x08, 0x9A}};
inline constexpr IID IID_IHCPixelReplacer2 = {
    0x80D12F85, 0xAE9A, 0x477A, {0xBD, 0xB0, 0x91, 0xC9, 0x98, 0xF8, 0x3F, 0x18}};
inline constexpr IID IID_IHCPixelReplacerImp = {
    0x4A85FC5F, 0x2EFC, 0x4B97, {0x9B, 0xE6, 0x93, 0x0D, 0x05, 0xD5, 0x2C, 0x5B}};
inline constexpr IID IID_IHCTransposer = {
    0xEC1179DD, 0xE91F, 0x4FAD, {0x82, 0x27, 0x77, 0x02, 0xDC, 0xFC, 0x9B, 0xDC}};
inline constexpr IID IID_IHCTransposerImp = {
    0x5AB25631, 0x76CC, 0x4A6F, {0x90, 0x4B, 0x3D, 0x2A, 0xE9, 0xB9, 0x20, 0xB5}};
inline constexpr IID IID_IHCWatermarkerImp = {
    0xF2DAABC5, 0x7EE5, 0x4DDC, {0xBC, 0x07, 0x99, 0x88, 0x7F, 0x93, 0x48, 0x83}};
inline constexpr IID IID_IHCWatermarker = {
    0x8AB84869, 0xFE9E, 0x4E0B, {0xBD, 0xAE, 0x28, 0xC5, 0x48, 0x30, 0x16, 0xE3}};

// Chooses which of the source's bands, in which order, the selector
// presents.
class IHCMultibandSelector : public IUnknown {
public:
    // Indexes into the source's bands, 0-based, in output order; count 0
    // removes the map (all bands pass).
    virtual HRESULT SetBandMap(const uint16_t* bands, uint16_t count) = 0;
    // The map, or 0 to bands - 1 of the source without one; the caller
    // sizes the array (as many entries as the map or the source has).
    virtual HRESULT GetBandMap(uint16_t* bands) = 0;
    // The raster properties of the object below.
    virtual HRESULT GetSourceProps(HCvRasterProps* props) = 0;

protected:
    ~IHCMultibandSelector() = default;
};

// Replacement modes of ReplacePixelsEx.
constexpr uint32_t HCV_REPLACE_EXACT = 3;    // a source pixel equal to the values takes the reference pixel
constexpr uint32_t HCV_REPLACE_TOLERANT = 9; // near the values, with a reference pixel not near them
constexpr uint32_t HCV_REPLACE_COPY = 11;    // the source is copied

// Buffer composition: values hold one sample per band in the buffers' type.
class IHCPixelReplacer : public IUnknown {
public:
    // Where the source pixel equals values the destination keeps its pixel,
    // elsewhere it takes the source's; null values copy the source.
    virtual HRESULT ReplacePixels(HCvDecodeBuffer* destination, const HCvDecodeBuffer* source,
                                  const void* values) = 0;
    // Every pixel whose samples equal from (every pixel for null from)
    // gets the samples of to; one value per band, in band order.
    virtual HRESULT ReplaceValuesInPlace(HCvDecodeBuffer* buffer, const void* from, const void* to) = 0;

protected:
    ~IHCPixelReplacer() = default;
};

class IHCPixelReplacer2 : public IHCPixelReplacer {
public:
    // Replacement by mode (HCV_REPLACE_*): the destination pixel is the
    // reference's where the source pixel has the key colour, else the
    // source's.
    virtual HRESULT ReplacePixelsEx(HCvDecodeBuffer* destination, const HCvDecodeBuffer* source,
                                    const HCvDecodeBuffer* reference, const void* values, uint32_t mode) = 0;

protected:
    ~IHCPixelReplacer2() = default;
};

class IHCPixelReplacerImp : public IUnknown {
public:
    // Keeps copies of one pixel's worth of from and to values (samples per
    // pixel x bytes of the layout's bits) for Decode.
    virtual HRESULT SetReplacementValues(const HCvBufferLayout* layout, const void* from, const void* to) = 0;
    // Decodes through the object below, then replaces from by to in place.
    virtual HRESULT DecodeAndReplace(HCvDecodeBuffer* buffer, const void* from, const void* to, int32_t quality,
                                     IHCDecodeProgress* progress) = 0;

protected:
    ~IHCPixelReplacerImp() = default;
};

class IHCTransposer : public IUnknown {
public:
    // Rotates the source's pixels by 90, 180 or 270 degrees clockwise into
    // the destination, which has the rotated shape.
    virtual HRESULT Transpose(const HCvDecodeBuffer* source, HCvDecodeBuffer* destination, uint32_t angle) = 0;

protected:
    ~IHCTransposer() = default;
};

class IHCTransposerImp : public IUnknown {
public:
    // 0, 90, 180 or 270 degrees clockwise.
    virtual HRESULT SetAngle(uint32_t angle) = 0;

protected:
    ~IHCTransposerImp() = default;
};

class IHCWatermarkerImp : public IUnknown {
public:
    // Keeps a copy of the buffer's pixels as the watermark.
    virtual HRESULT SetWatermark(const HCvDecodeBuffer* watermark) = 0;
    // Only mode 0 exists.
    virtual HRESULT SetWatermarkMode(uint32_t mode) = 0;

protected:
    ~IHCWatermarkerImp() = default;
};

class IHCWatermarker : public IUnknown {
public:
    // Writes the watermark, converted to the destination's colour space and
    // sample type, into the destination's bottom-right corner.
    virtual HRESULT ApplyWatermark(HCvDecodeBuffer* destination, const HCvDecodeBuffer* watermark,
                                   uint32_t mode) = 0;

protected:
    ~IHCWatermarker() = default;
};

} // namespace Halcyra
