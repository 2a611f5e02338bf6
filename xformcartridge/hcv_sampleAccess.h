// Sample access on decode buffers: the address of a sample in whatever
// layout a buffer describes, copying one buffer's samples into another of
// the same shape, and filling a buffer with one pixel.
//
// A buffer covers floor(width + 0.5) columns and floor(height + 0.5) rows,
// as HCvDecodeBufConfig allocates it. Copy and fill touch only the samples
// the sample map names: padding between samples, pixels and rows stays as
// it was. Nothing here takes a lock or keeps state; calls on different
// buffers may run on any threads at once.
#pragma once

#include "hcv_decodeBuffer.h"

#include <cstdint>

namespace Halcyra {

// Results of copyBufferSamples and fillBufferWithPixel.
constexpr int32_t HCV_SAMPLES_DONE = 0;
constexpr int32_t HCV_SAMPLES_REFUSED = 1;       // a buffer that cannot be addressed, or shapes that differ
constexpr int32_t HCV_SAMPLES_LAYOUT_DIFFERS = 3; // fill: samples per pixel or data type differ

// The pixels a buffer covers along a scene size: floor(v + 0.5); 0 for
// sizes not above 0 or not finite, at most UINT32_MAX.
uint32_t coveredCount(double v);

// Address arithmetic only: pixel memory + row bytes x y + pixel stride x
// bytes per sample x x + sample map[band] (the stride does not count for a
// band-sequential buffer, whose samples lie next to each other). Null for a
// null buffer, no pixel memory, an unknown data type, samples per pixel
// outside 1 to 256 and a band at or past them. x and y are not bounded: the
// caller keeps them inside the buffer.
uint8_t* getSampleAddress(const HCvDecodeBuffer* buffer, uint32_t band, uint32_t x, uint32_t y);
inline uint8_t* getBandAddress(const HCvDecodeBuffer* buffer, uint32_t band)
{
    return getSampleAddress(buffer, band, 0, 0);
}
inline uint8_t* getPixelAddress(const HCvDecodeBuffer* buffer, uint32_t x, uint32_t y)
{
    return getSampleAddress(buffer, 0, x, y);
}

// Bytes from one pixel to the next in a row: pixel stride x bytes per
// sample, or bytes per sample for a band-sequential buffer; 0 for an
// unknown data type.
uint32_t pixelStepBytes(const HCvBufferLayout& layout);

// True when the buffer can be walked sample by sample: pixel memory, 1 to
// 256 samples per pixel, a known data type and order, a size within 32
// bits, row bytes that hold a row, and (band-interleaved) a sample map
// inside the pixel. The memory behind it is not measured, so a view into a
// larger buffer (pixel memory moved to a sub-rectangle, the parent's row
// bytes and band planes) can be walked too.
bool isAddressable(const HCvDecodeBuffer* buffer);

// Copies every sample of the source into the same band, column and row of
// the destination, each buffer walked in its own layout (stride, order,
// row bytes, sample map); samples of 1, 2 and 4 bytes move unchanged.
// HCV_SAMPLES_REFUSED, with nothing written, for a null or unaddressable
// buffer, or when samples per pixel, data types, widths or heights (compared
// exactly) differ.
int32_t copyBufferSamples(HCvDecodeBuffer* destination, const HCvDecodeBuffer* source);

// Writes the first pixel of pixelBuffer into every pixel of the
// destination. Sample b of the fill value is the b-th sample of
// pixelBuffer's memory, read side by side without its sample map.
// HCV_SAMPLES_LAYOUT_DIFFERS when samples per pixel or data types differ;
// HCV_SAMPLES_REFUSED for a null or unaddressable buffer, or pixel memory
// shorter than one pixel. Nothing is written on a refusal.
int32_t fillBufferWithPixel(HCvDecodeBuffer* destination, const HCvDecodeBuffer* pixelBuffer);

} // namespace Halcyra
