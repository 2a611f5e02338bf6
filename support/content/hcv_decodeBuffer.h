// The host's decode buffer (HCvDecodeBuffer) and the operations that
// describe, allocate and check it against raster properties
// (HCvDecodeBufConfig).
#pragma once

#include "hcv_rasterProps.h"

#include "hccom_types.h"

#include <cstdint>

namespace Halcyra {

class HCIOLogWriterInf;

// Decode results at the content boundary.
constexpr HRESULT HCV_E_BUFFER_MISMATCH = makeHResult(0x80040401u); // does not fit the properties
constexpr HRESULT HCV_E_NO_PIXEL_MEMORY = makeHResult(0x80040402u); // fits, but pBits is null

// Decode quality: 0 only checks the buffer; this one decodes at the best.
constexpr int32_t HCV_BEST_QUALITY = 2;

// Buffer sample types: bytes per sample and the sample data type they map to.
constexpr uint32_t HCV_TYPE_UINT8 = 0;    // 1 byte, HCI_SAMPLE_UINT8
constexpr uint32_t HCV_TYPE_INT8 = 1;     // 1 byte, HCI_SAMPLE_INT8
constexpr uint32_t HCV_TYPE_UINT16 = 2;   // 2 bytes, HCI_SAMPLE_UINT16
constexpr uint32_t HCV_TYPE_INT16 = 3;    // 2 bytes, HCI_SAMPLE_INT16
constexpr uint32_t HCV_TYPE_FLOAT32 = 10; // 4 bytes, HCI_SAMPLE_FLOAT32
// An image sample type that is not known (HCvDecodeBufConfig::sampleRange).
constexpr uint32_t HCV_TYPE_UNKNOWN = 0xFFFFFFFFu;

// Band orders.
constexpr uint32_t HCV_ORDER_BIP = 0; // band-interleaved by pixel
constexpr uint32_t HCV_ORDER_BSQ = 1; // band-sequential

// Entries of a sample map, and so the most samples per pixel a buffer has.
constexpr uint32_t HCV_MAX_SAMPLES = 256;

// Reason bit of the buffer check that no capability flag waives: a buffer
// that cannot be described or addressed (magnification not positive and
// finite, scene not finite, an image of zero size, more than 256 samples,
// an unknown sample type or band order, row bytes or sizes beyond 32-bit
// offsets, row bytes or a sample map that do not cover the pixels).
constexpr uint32_t HCV_REASON_UNFIT = 0x40000000;

// Buffer sample type -> sample data type (0 -> 1, 1 -> 2, 2 -> 3, 3 -> 4,
// 10 -> 7); any other type gives 0.
HCISampleDataType bufferTypeToDataType(uint32_t sampleType);

// A scene: upper-left corner and size in pixels at its magnification.
struct HCvScene {
    double x;
    double y;
    double width;
    double height;
    double mag; // 1.0 is full resolution
};

// The lowest and highest value a buffer's samples take.
struct HCvSampleRange {
    double minimum;
    double maximum;
};

// The pixel layout part of a decode buffer.
struct HCvBufferLayout {
    HCvColorModel colorModel;
    uint32_t samplesPerPixel;
    uint32_t pixelStride;  // samples from one pixel to the next (band-interleaved)
    uint32_t sampleType;   // HCV_TYPE_*
    uint32_t bandOrder;    // HCV_ORDER_*
    uint32_t rowAlignment; // rows start at multiples of this many bytes (1, 2, 4, 8)
    uint32_t rowBytes;     // bytes from one row to the next
    // Byte offset of each band's first sample from the pixel's start
    // (band-interleaved) or from the buffer's start (band-sequential).
    uint32_t sampleMap[HCV_MAX_SAMPLES];
    uint32_t bitsPerSample;
};

// The record the host passes to IHCContentImp::Decode. Its layout is shared
// with the host: the fields stand in this order with these widths. A plain
// aggregate: zero it with `HCvDecodeBuffer b{}` or HCvDecodeBufConfig::init.
struct HCvDecodeBuffer {
    HCvScene scene;
    uint32_t size;      // kRecordSize
    uint32_t reserved0; // 0
    void* pBits;        // pixel memory, null until allocated; not owned by the record
    HCvBufferLayout layout;
    uint32_t reserved1; // 1 after init; read by the host only
    uint32_t reserved2; // 0

    static constexpr uint32_t kRecordSize = 1120;
};

// Operations on decode buffers (static), and a decode buffer that frees the
// pixel memory it still holds when it goes (its native layout, say).
//
// "Recompute" below: row bytes from computeRowBytes, then the sample map from
// setSampleMap with the identity order. Sizes are computed in 64 bits; a
// buffer whose row bytes or band planes do not fit 32-bit offsets is never
// allocated (sizeFits). None of these take a lock: one thread at a time per
// buffer. Only checkScene, check and validate can throw: HCUtilException 8
// when the properties cannot be copied into their navigator.
class HCvDecodeBufConfig : public HCvDecodeBuffer {
public:
    // A zeroed record of size 1120 without pixel memory.
    HCvDecodeBufConfig();
    // Frees pBits (dealloc): only pixel memory from alloc may be left in it.
    ~HCvDecodeBufConfig();
    HCvDecodeBufConfig(const HCvDecodeBufConfig&) = delete;
    HCvDecodeBufConfig& operator=(const HCvDecodeBufConfig&) = delete;

    // Zero the record, size 1120, copy the scene, take the layout from the
    // properties (setLayoutFromProps), reserved words 1 and 0, no pixel
    // memory, recompute. With alternative and a resulting RGB model the
    // sample map becomes 2, 1, 0 (blue first). False when the sample map
    // could not be filled (more than 256 samples, offsets beyond 32 bits):
    // the record is still set, with a zero sample map. pBits is overwritten:
    // dealloc memory from alloc first.
    static bool init(HCvDecodeBuffer& buf, const HCvScene& scene, const HCvRasterProps& props,
                     bool alternative);

    // Zero the record, size 1120, copy the scene and the other buffer's
    // layout, reserved words 1 and 0, no pixel memory; row bytes recomputed
    // and the sample map rebuilt for the band order the layout's map gives.
    // False when the sample map could not be filled (as init).
    static bool initFromLayout(HCvDecodeBuffer& buf, const HCvScene& scene, const HCvBufferLayout& layout);
    // init with the scene (0, 0, width, height) at magnification 1.
    static bool initFullImage(HCvDecodeBuffer& buf, const HCvRasterProps& props, bool alternative);

    // The content's native layout (alternative false) or an alternative
    // 8-bit layout (RGB -> one-sample grey, CMYK -> RGB, single-band
    // multiband -> grey, other models not written). Does not recompute.
    static void setLayoutFromProps(HCvDecodeBuffer& buf, const HCvRasterProps& props,
                                   bool alternative);

    // Layout setters; each does nothing when the value does not change.
    // New model; samples per pixel 3 (1, 7), 1 (4), 4 (2, 3, 6, 8), else
    // kept; a band-interleaved stride that then differs takes the samples
    // per pixel. Recomputes when the samples per pixel or stride changed.
    static void setColorModel(HCvDecodeBuffer& buf, HCvColorModel model);
    // New sample type; integer types lower the bits to their container
    // (8 or 16) when above it. Recomputes.
    static void setDataType(HCvDecodeBuffer& buf, uint32_t sampleType);
    // Integer types accept bits up to their container, float any; other
    // types none. Recomputes when accepted. False when refused.
    static bool setBitsPerSample(HCvDecodeBuffer& buf, uint32_t bits);
    // New order; with one sample per pixel nothing else changes.
    // Band-sequential: stride 1, alignment 1; band-interleaved: stride at
    // least the samples per pixel. Recomputes.
    static void setOrder(HCvDecodeBuffer& buf, uint32_t order);

    // Band-interleaved buffers only, and only when it changes: the new row
    // alignment, then recompute.
    static void setAlignment(HCvDecodeBuffer& buf, uint32_t alignment);

    // Band-interleaved buffers only, and only for a stride that changes and
    // is at least the samples per pixel: the new stride, then recompute (the
    // sample map becomes the identity).
    static void setPixelStride(HCvDecodeBuffer& buf, uint32_t stride);
    // With three samples or more per pixel: the sample map for the band
    // order (first, second, third); fewer samples: nothing.
    static void setBandOrder3(HCvDecodeBuffer& buf, uint8_t first, uint8_t second, uint8_t third);
    // 1 (types 0, 1), 2 (2, 3), 4 (10), else 0.
    static uint32_t bytesPerSample(uint32_t sampleType);
    // The sample type of the content's own samples: that of its native
    // layout (setLayoutFromProps without the flag).
    static uint32_t nativeSampleType(const HCvRasterProps& props);
    // The values a buffer's samples span. In the image's own sample type
    // (imageType) they hold the image's bits: 0 to 2^bits - 1, a signed type
    // -2^(bits - 1) to 2^(bits - 1) - 1 (the container's range for bits of 0
    // or beyond it). A decode into another type fills that type's whole
    // range: 0 to 255, -128 to 127, 0 to 65535, -32768 to 32767, and 0 to 1
    // for floats, which no image has as its own. HCV_TYPE_UNKNOWN takes the
    // type the bits need, signed as the buffer's: up to 8 bits in a 16-bit
    // buffer were converted. An unknown buffer type gives 0 to 0.
    static HCvSampleRange sampleRange(const HCvBufferLayout& layout, uint32_t imageType);
    // With w = floor(scene width + 0.5): band-sequential bytes x w;
    // band-interleaved bytes x w x stride, rounded up to the row alignment
    // (0 counts as 1); other orders 0. 64-bit; a scene width that is not
    // finite or does not fit 32 bits gives UINT64_MAX.
    static uint64_t computeRowBytes(const HCvDecodeBuffer& buf);
    // With h = floor(scene height + 0.5) and the stored row bytes:
    // band-interleaved h x row bytes; band-sequential that x samples per
    // pixel; other orders 0. UINT64_MAX when it overflows or h is not finite.
    static uint64_t getBufferSize(const HCvDecodeBuffer& buf);
    // Row bytes (stored as 0 when beyond 32 bits) and the identity sample
    // map. False when the sample map was refused.
    static bool recompute(HCvDecodeBuffer& buf);
    // The sample map from a band order (one byte per sample; null is the
    // identity): band-interleaved order[i] x bytes per sample;
    // band-sequential order[i] x h x row bytes; other orders leave the map.
    // Refused (false, map unchanged) with more than 256 samples per pixel or
    // an offset beyond 32 bits.
    static bool setSampleMap(HCvDecodeBuffer& buf, const uint8_t* order);
    // The band order a sample map gives: one sample -> 0; otherwise band i =
    // offset i / d, d the smallest non-zero distance from the first offset
    // (all offsets equal: the identity). Fills min(samples, 256) entries,
    // band numbers capped at 255.
    static void sampleMapToBandOrder(const HCvBufferLayout& layout, uint8_t order[HCV_MAX_SAMPLES]);
    static void getBandOrder(const HCvDecodeBuffer& buf, uint8_t order[HCV_MAX_SAMPLES]);

    // The record describes memory that can be addressed: scene finite and
    // within 32 bits, at most 256 samples, a known sample type (1, 2 or 4
    // bytes) and band order, row bytes within 32 bits and at
    // least what a row needs, band planes at 32-bit offsets, a buffer size
    // that fits size_t, and sample-map offsets inside the pixel stride
    // (band-interleaved) or the buffer (band-sequential).
    static bool sizeFits(const HCvDecodeBuffer& buf);

    // Allocates pixel memory (zeroed) for a buffer without any: recompute
    // the row bytes, size from getBufferSize, rebuild the sample map from
    // the buffer's band order. Gives the size, or 0: memory already there,
    // a size of 0 (logged at level 4 when writer is given), a buffer that
    // does not fit (logged likewise, nothing changed), allocation failed.
    static uint64_t alloc(HCvDecodeBuffer& buf, HCIOLogWriterInf* writer);
    // Frees memory from alloc and nulls pBits.
    static void dealloc(HCvDecodeBuffer& buf);
    // Logs the buffer's description at level 7 as "<prefix> <description>".
    static void dump(const HCvDecodeBuffer& buf, const char* prefix, HCIOLogWriterInf* writer);

    // Reason bits 1, 2, 4, 0x20 and HCV_REASON_UNFIT of the buffer's scene
    // and magnification against the properties.
    static uint32_t checkScene(const HCvDecodeBuffer& buf, const HCvRasterProps& props,
                               HCIOLogWriterInf* writer);
    // All reason bits against the content's native layout; a buffer without
    // pixel memory is rewritten toward a request the content accepts. The
    // reasons found before the rewrite are given.
    static uint32_t check(HCvDecodeBuffer& buf, const HCvBufferLayout& native,
                          const HCvRasterProps& props, HCIOLogWriterInf* writer);

    // The buffer check of a content object (what HCvContentBase::validate
    // does): reasons -> log, dump with "buf is", HCV_E_BUFFER_MISMATCH; else
    // HCV_E_NO_PIXEL_MEMORY without pixel memory; E_FAIL for a scene width
    // or height of 0 or less; else S_OK.
    static HRESULT validate(HCvDecodeBuffer& buf, const HCvBufferLayout& native,
                            const HCvRasterProps& props, HCIOLogWriterInf* writer);
};

} // namespace Halcyra
