// The interfaces a decoder content object answers besides the content
// interfaces: a cursor over its metadata records, the band-list decode and
// dimensions at a magnification, the geotransform, the file it reads (the
// background and no-data colours, which other content and the exporter
// also ask for, are in hcv_contentInterfaces.h).
// Operations follow the IUnknown ones in the order given.
#pragma once

#include "hc_stream.h"
#include "hccom_types.h"
#include "hcv_contentInterfaces.h"

#include <cstdint>

namespace Halcyra {

inline constexpr IID IID_IHCOG2MetaData = {0x6B3989EA, 0xF44E, 0x4351, {0x92, 0x9C, 0x65, 0xDB, 0x17, 0x7B, 0x52, 0x68}};
inline constexpr IID IID_IHCMultibandDecoder = {
    0xDDAAB679, 0xE055, 0x4856, {0xA1, 0xB0, 0x90, 0xE6, 0xA6, 0xCF, 0xEB, 0xD0}};
inline constexpr IID IID_IHCDimsAtMag = {0xD7750ACF, 0x7FD1, 0x4A7E, {0xAE, 0x9F, 0x89, 0xFC, 0x2E, 0x8A, 0x8F, 0xB2}};
inline constexpr IID IID_IHCGeoTransform = {0x22E1D888, 0x7643, 0x44E4, {0xAD, 0x8B, 0xFF, 0xB0, 0x7A, 0xF7, 0x2B, 0xDA}};
inline constexpr IID IID_IHCFileIdentity = {0xDBC628B3, 0xBEF5, 0x4581, {0xA5, 0x0A, 0xC8, 0xF5, 0x78, 0xB5, 0x44, 0x48}};

// Type codes of a metadata value record.
enum HCvMetaType : int32_t {
    HCV_META_UINT8 = 1,
    HCV_META_UINT16 = 2,
    HCV_META_UINT32 = 3,
    HCV_META_TEXT = 5,
    HCV_META_FLOAT32 = 6,
    HCV_META_FLOAT64 = 7,
    HCV_META_INT8 = 8,
    HCV_META_INT16 = 9,
    HCV_META_INT32 = 10,
    HCV_META_OTHER = 11,
};

// One metadata value: a type code and 8 bytes holding the value (a text
// pointer for text, owned by the decoder and valid while it lives).
struct HCvMetaValue {
    int32_t type;
    union {
        uint8_t u8;
        int8_t i8;
        uint16_t u16;
        int16_t i16;
        uint32_t u32;
        int32_t i32;
        float f32;
        double f64;
        const char* text;
        uint64_t bits;
    } value;
};

// A cursor over the image's metadata records.
class IHCOG2MetaData : public IUnknown {
public:
    virtual HRESULT GetNumRecords(uint32_t* count) = 0;
    // Cursor to the first record (S_OK even without records).
    virtual HRESULT FirstRecord() = 0;
    // Advances; E_FAIL when the cursor then names no record.
    virtual HRESULT NextRecord() = 0;
    // Cursor to the first record with exactly this tag; E_FAIL when none.
    virtual HRESULT FindRecord(const char* tag) = 0;
    // The current record's tag (owned by the decoder), tag length + 1, the
    // sizes of its first and second dimensions (1 for a vector) and its type
    // code.
    virtual HRESULT GetRecordInfo(const char** tag, uint32_t* tagLength, uint32_t* firstDim, uint32_t* secondDim,
                                  int32_t* type) = 0;
    // Element j of the first dimension, i of the second.
    virtual HRESULT GetValueAt(HCvMetaValue* value, int32_t i, int32_t j) = 0;
    virtual HRESULT GetValueAtIndex(HCvMetaValue* value, int32_t j) = 0;
    virtual HRESULT GetValue(HCvMetaValue* value) = 0;

protected:
    ~IHCOG2MetaData() = default;
};

// Decoding of listed bands: the buffer's band i (samples per pixel of them,
// placed by its sample map) is the image's band bandList[i], as it is.
class IHCMultibandDecoder : public IUnknown {
public:
    virtual HRESULT DecodeBands(HCvDecodeBuffer* buffer, int32_t quality, const uint16_t* bandList,
                                IHCDecodeProgress* progress) = 0;

protected:
    ~IHCMultibandDecoder() = default;
};

class IHCDimsAtMag : public IUnknown {
public:
    // The whole image's size at the magnification.
    virtual HRESULT GetDimsAtMag(double magnification, uint32_t* width, uint32_t* height) = 0;

protected:
    ~IHCDimsAtMag() = default;
};

// The image's own georeference as the six numbers of a geotransform: map
// x = gt[0] + gt[1] * column + gt[2] * row, map y = gt[3] + gt[4] * column +
// gt[5] * row, column and row measured from the outer corner of the
// upper-left pixel; unlike the spatial domain it keeps the rotation terms.
class IHCGeoTransform : public IUnknown {
public:
    // E_INVALIDARG for null; E_FAIL when the image has no georeference of
    // its own.
    virtual HRESULT GetGeoTransform(double* geoTransform) = 0;

protected:
    ~IHCGeoTransform() = default;
};

// The image file a decoder opened by path, as its first open found it. The
// decoder reads that file alone: finding another under the name (renamed
// over, or modified in place) fails its call with status 3034. What a host
// keeps of the pixels (cached tiles) belongs to this file.
class IHCFileIdentity : public IUnknown {
public:
    // E_INVALIDARG for null; E_FAIL before Init and when the decoder reads
    // no file of its own opening (a stream of the host's, rendered scenes).
    virtual HRESULT GetFileIdentity(HCFileIdentity* identity) = 0;

protected:
    ~IHCFileIdentity() = default;
};

} // namespace Halcyra
