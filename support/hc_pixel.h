// One band's description and value (HCISample) and a pixel made of them
// (HCIPixel). Plain value classes: not guarded, one thread at a time per
// object.
#pragma once

#include "hc_types.h"

#include <cstdint>
#include <memory>

namespace Halcyra {

// Pixel mismatch codes of the image-stage framework, given by the
// compatibility checks below.
enum HCIPixelStatus : int32_t {
    HCI_PIXEL_DATA_TYPE_MISMATCH = 50016,   // a band's sample data type differs
    HCI_PIXEL_COLOR_SPACE_MISMATCH = 50017, // colour-space codes differ
    HCI_PIXEL_BAND_COUNT_MISMATCH = 50018,  // band counts differ
};

// One band: colour role, data type, bytes per sample, precision in bits and
// an 8-byte value that holds the sample in its type's representation from
// its first byte on. Owns nothing.
class HCISample {
public:
    // Unsigned 8-bit, role 9 (other), precision 8, value 0.
    HCISample();
    // Bytes per sample from the data type, precision 8 x bytes, value zeroed;
    // when value is not null, bytes-per-sample bytes are copied from it.
    HCISample(HCISampleColor color, HCISampleDataType dataType, const void* value = nullptr);
    HCISample(const HCISample&) = default;
    HCISample& operator=(const HCISample&) = default;
    virtual ~HCISample();

    // Copies value, data type, colour role, bytes and precision.
    virtual void assign(const HCISample& other);

    HCISampleColor getColor() const { return m_color; }
    HCISampleDataType getDataType() const { return m_dataType; }
    uint32_t getBytesPerSample() const { return m_bytesPerSample; }
    uint32_t getPrecision() const { return m_precision; }
    // Below 2 gives 1; otherwise the smaller of bits and 8 x bytes per sample.
    void setPrecision(uint32_t bits);

    // The value's 8 bytes, for reading and writing in place.
    uint8_t* getValueBytes() { return m_value; }
    const uint8_t* getValueBytes() const { return m_value; }
    // Copies bytes-per-sample bytes; null does nothing.
    void setValueBytes(const void* bytes);

    // The value's first bytes as the named type; the type is not checked.
    uint8_t getValueUInt8() const;
    int8_t getValueInt8() const;
    uint16_t getValueUInt16() const;
    int16_t getValueInt16() const;
    float getValueFloat32() const;
    void setValueUInt8(uint8_t v);
    void setValueInt8(int8_t v);
    void setValueUInt16(uint16_t v);
    void setValueInt16(int16_t v);
    void setValueFloat32(float v);

    // Integer types: truncated toward zero through a 64-bit integer and
    // stored in the type's width, keeping the low bits (300 on unsigned
    // 8-bit stores 44, -1 on unsigned 16-bit stores 65535). NaN, +/-inf and
    // values beyond the 64-bit integer range store 0. Floats are stored as
    // they convert. Other data types leave the value.
    void setValueFromDouble(double v);
    // The value by its data type; a quiet NaN for data types outside 1 to 8.
    double getValueAsDouble() const;

    // The data type's extremes: the integer type's range; 0.0 and 1.0 for
    // floats. Other data types leave the value.
    void setToMinimum();
    void setToMaximum();
    // The value equals that extreme; false for other data types.
    bool isMinimum() const;
    bool isMaximum() const;
    // The lowest value the sample's bits hold: for a signed integer type
    // whose precision is below its container, -2^(precision - 1) (-2048 for
    // 12 bits in 16); otherwise the type's minimum (0 for unsigned types
    // and floats). Other data types leave the value.
    void setToLowest();
    // The value equals that lowest value; false for other data types.
    bool isLowest() const;

private:
    // The lowest value of setToLowest; false for data types outside 1 to 8.
    bool lowest(double& value) const;

    alignas(8) uint8_t m_value[8];
    HCISampleDataType m_dataType;
    HCISampleColor m_color;
    uint32_t m_bytesPerSample;
    uint32_t m_precision;
};

// A colour space with one sample per band. Owns its sample array. The
// constructors and assignment throw HCUtilException 8 when the array cannot
// be allocated (an assignment that throws leaves the pixel unchanged).
class HCIPixel {
public:
    // Band count samples of the data type, roles by colour space: grey,
    // RGB and CMYK name their colour bands, every further band is 9 (other)
    // and, with an alpha flag, the last band is alpha (10) or premultiplied
    // alpha (11). Roles go only to bands that exist. With samples not null,
    // the samples are copied from that array instead (band count of them).
    HCIPixel(HCIColorSpaceCode colorSpace, uint16_t numBands, HCISampleDataType dataType,
             const HCISample* samples = nullptr);
    // Copies band count samples from the array. A null array gives unsigned
    // 8-bit samples with roles by colour space.
    HCIPixel(const HCISample* samples, uint16_t numBands, HCIColorSpaceCode colorSpace);
    HCIPixel(const HCIPixel& other);
    HCIPixel& operator=(const HCIPixel& other);
    virtual ~HCIPixel();

    uint16_t getNumBands() const { return m_numBands; }
    HCIColorSpaceCode getColorSpace() const { return m_colorSpace; }
    // The code without the alpha flags.
    HCIColorSpaceCode getBaseColorSpace() const;
    bool hasAlpha() const;
    // One less than the band count when an alpha flag is set (never below 0).
    uint16_t getNumBandsWithoutAlpha() const;
    // Band 0's data type when every band shares it, else 0 (0 without bands).
    HCISampleDataType getDataType() const;
    // A common data type exists and is signed.
    bool isSigned() const;
    // Bytes per pixel: the sum of bytes per sample over the bands.
    uint32_t getNumBytes() const;
    // The largest bytes per sample, 0 without bands.
    uint32_t getMaxBytesPerSample() const;

    // The band's sample; null when the band index is out of range.
    HCISample* getSample(uint16_t band);
    const HCISample* getSample(uint16_t band) const;
    // The address of the band's value; null when the band index is out of
    // range.
    uint8_t* getSampleValueBytes(uint16_t band);
    const uint8_t* getSampleValueBytes(uint16_t band) const;
    // Copies the band's bytes-per-sample bytes; does nothing when the band
    // index is out of range or bytes is null.
    void setSampleValueBytes(uint16_t band, const void* bytes);

    // HCISample::setValueFromDouble on every band.
    void setAllValues(double v);
    void setToMinimum();
    void setToMaximum();
    // Every band at its extreme (true without bands).
    bool isMinimum() const;
    bool isMaximum() const;
    // HCISample::setToLowest on every band.
    void setToLowest();

    // 0 when compatible; else 50018 (band counts), then, only when
    // compareColorSpaces, 50017 (colour-space codes), then 50016 (a band's
    // data type).
    int32_t checkCompatibility(const HCIPixel& other, bool compareColorSpaces) const;
    // 50018 when the band counts without alpha differ, 50017 when the codes
    // differ outside the alpha flags, 50016 when a band below the alpha band
    // differs in data type, else 0.
    int32_t checkCompatibilityIgnoringAlpha(const HCIPixel& other) const;

private:
    static std::unique_ptr<HCISample[]> allocate(uint16_t numBands);
    void assignRoles(HCISampleDataType dataType);

    std::unique_ptr<HCISample[]> m_samples; // null without bands
    uint16_t m_numBands;
    HCIColorSpaceCode m_colorSpace;
};

} // namespace Halcyra
