// Raster transformers: the description of a raster buffer, the status codes
// of the transformers, and the description of a host decode buffer.
//
// Descriptions are values owned by whoever holds them; one thread at a time.
#pragma once

#include "hc_status.h"
#include "hc_types.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace Halcyra {

struct HCvDecodeBuffer;

// Status codes of the transformers, thrown as HCUtilException.
enum HCXStatusCode : int32_t {
    HCX_COLOR_SPACE_MISMATCH = 15001, // a converter's colour spaces are not its own
    HCX_SAMPLE_TYPE_MISMATCH = 15002, // a description's sample type is not the operator's
    HCX_BAD_RANGE = 15003,            // a value range that is empty, NaN or without bits
    HCX_CANNOT_COPY = 15004,          // the copier cannot copy between the colour spaces
    HCX_NO_PIXELS = 15005,            // transform without output or input pixels
    HCX_BAD_CLUT = 15006,             // a palette that does not fit its raster or index
    HCX_OUTPUT_TOO_SMALL = 15007,     // a transposer output smaller than the rotated input
    HCX_BAD_MODE = 15008,             // a transposer mode other than 0 to 4
    HCX_BAD_LAYOUT = 15009,           // a raster layout that cannot be walked
};

[[noreturn]] void throwTransformerError(int32_t code);

// Sample types of a description.
constexpr uint32_t HCX_UINT8 = 0;
constexpr uint32_t HCX_UINT16 = 1;
constexpr uint32_t HCX_FLOAT = 10;

// Band orders.
constexpr uint32_t HCX_BIP = 0; // all samples of a pixel side by side
constexpr uint32_t HCX_BSQ = 1; // one plane per sample

// The layout of one raster. The sample map has one entry per sample of the
// colour space: the offset, in samples of the raster's type, from a pixel's
// position to that sample (within the pixel in BIP, to the sample's plane
// in BSQ). Copying duplicates the map; allocation failures throw
// HCUtilException 8 and leave the object without the new map.
class ImageBufferInfo {
public:
    // BIP, RGB (769), 8 bits, 3 samples per pixel, alignment 1, identity
    // map, sample type 0.
    ImageBufferInfo();
    ImageBufferInfo(const ImageBufferInfo& other);
    ImageBufferInfo& operator=(const ImageBufferInfo& other);
    virtual ~ImageBufferInfo();

    // Stores the code; samplesPerPixel becomes the code's sample count when
    // it is smaller or the code is grey; the map becomes the identity.
    void setColorSpace(HCIColorSpaceCode code);
    void setSamplesPerPixel(uint32_t n) { samplesPerPixel = n; }
    // One entry per sample of the colour space, copied from map (which must
    // hold that many) or the identity for null.
    void setSampleMap(const uint32_t* map);

    HCIColorSpaceCode colorSpace() const { return m_colorSpace; }
    const uint32_t* sampleMap() const { return m_sampleMap.get(); }
    uint32_t sampleCount() const { return m_sampleCount; }
    // 1 (type 0), 2 (1), 4 (2, 10), 8 (11), else 0.
    uint32_t getBytesPerSample() const;

    // The values the samples span, when not the range their bits give:
    // both ends, and for integer samples held signed in their unsigned type
    // (two's complement) the signed values. Destination descriptions only
    // may be signed.
    void setValueRange(double minimum, double maximum, bool isSigned);
    bool hasValueRange() const { return !std::isnan(m_minimum); }
    double valueMinimum() const { return m_minimum; }
    double valueMaximum() const { return m_maximum; }
    bool isSigned() const { return m_signed; }

    // Order, colour space, bits, samples per pixel, alignment, value range,
    // signedness and every map entry; the sample type is not compared.
    bool operator==(const ImageBufferInfo& other) const;
    bool operator!=(const ImageBufferInfo& other) const { return !(*this == other); }

    uint32_t order = HCX_BIP;
    uint32_t bitsPerSample = 8;
    // BIP: samples from one pixel to the next within a row.
    uint32_t samplesPerPixel = 3;
    uint32_t rowAlignment = 1; // carried along, not used
    uint32_t sampleType = HCX_UINT8;

private:
    HCIColorSpaceCode m_colorSpace = HCI_CS_RGB;
    double m_minimum = std::numeric_limits<double>::quiet_NaN(); // NaN: the bits' range
    double m_maximum = std::numeric_limits<double>::quiet_NaN();
    bool m_signed = false;
    uint32_t m_sampleCount = 0;
    std::unique_ptr<uint32_t[]> m_sampleMap;
};

// Describes a host decode buffer: colour space by the buffer's colour model
// (1 RGB, 3 CMYK, 4 grey, 6 RGBK, 7 YIQ, 8 YIQK, one-band 9 multiband, any
// other 0), samples per pixel from the pixel stride, signed types as the
// unsigned ones of their size, order, alignment, bits, and the sample map's
// byte offsets in samples. Throws 15009 for a buffer that the decode-buffer
// fit check refuses, a multiband buffer of several bands, fewer samples per
// pixel than the colour space has, or an offset that is not a whole number
// of samples; the description is unchanged then.
void decodeBufferToImageBufferInfo(const HCvDecodeBuffer& buffer, ImageBufferInfo& info);

// A colour-space code standing for n samples without a colour meaning (kind
// 0, the count in the second byte): two descriptions under the same such
// code copy sample for sample, and no colour converter takes them.
constexpr uint32_t HCX_MAX_PLAIN_SAMPLES = 254;
constexpr HCIColorSpaceCode plainSamplesCode(uint32_t n)
{
    return static_cast<HCIColorSpaceCode>(n << 8);
}

// Describes every sample of a pixel of a host decode buffer, whatever its
// colour model (multiband of any band count, alpha included), under
// plainSamplesCode(samples per pixel); the rest as
// decodeBufferToImageBufferInfo. Throws 15009 for a buffer that the fit
// check refuses, no samples or more than HCX_MAX_PLAIN_SAMPLES, or an offset
// that is not a whole number of samples; the description is unchanged then.
void decodeBufferToSampleInfo(const HCvDecodeBuffer& buffer, ImageBufferInfo& info);

// Gives a description of the buffer the values its samples really span
// (HCvDecodeBufConfig::sampleRange with the image's own sample type, or
// HCV_TYPE_UNKNOWN), signed for the signed types.
void describeSampleRange(const HCvDecodeBuffer& buffer, uint32_t imageType, ImageBufferInfo& info);

} // namespace Halcyra
