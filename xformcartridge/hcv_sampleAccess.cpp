/*
 * Locates samples in band-interleaved and band-sequential decode buffers and moves them from
 * buffer to buffer. isAddressable is the gate: copyBufferSamples and fillBufferWithPixel pass each
 * buffer through it before any write. Later address arithmetic can then rely on a known sample
 * width, at most HCV_MAX_SAMPLES samples and rows long enough to hold a row. Both functions then
 * take their extent from coveredCount and choose a path. When denseMap holds, whole rows move in
 * one call; otherwise each band is walked pixel by pixel through copyBand or fillBand, built for
 * 1, 2 or 4 byte samples. Sample map entries are byte offsets added to a pixel's address.
 */
#include "hcv_sampleAccess.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Halcyra {

namespace {

// True when every byte of a pixel is a sample the map names once: whole
// pixels can then move as one block.
bool denseMap(const HCvBufferLayout& l, uint32_t bytes)
{
    // Only interleaved pixels with no unused slot qualify. Each map entry must be a whole number
    // of samples, below samplesPerPixel and not taken before. With one-byte samples, {2,1,0}
    // passes, {0,0,1} fails on the duplicate and {0,1,3} fails on the range.
    if (l.bandOrder != HCV_ORDER_BIP || l.pixelStride != l.samplesPerPixel)
        return false;
    // Callers have already limited samplesPerPixel to HCV_MAX_SAMPLES through isAddressable, so
    // every index below it fits this array.
    bool seen[HCV_MAX_SAMPLES] = {};
    for (uint32_t b = 0; b < l.samplesPerPixel; ++b) {
        const uint32_t offset = l.sampleMap[b];
        if (offset % bytes != 0 || offset / bytes >= l.samplesPerPixel || seen[offset / bytes])
            return false;
        seen[offset / bytes] = true;
    }
    return true;
}

// One sample through a register: source and destination may be the same.
template <uint32_t Bytes>
inline void moveSample(uint8_t* d, const uint8_t* s)
{
    // memcpy on overlapping ranges is undefined behaviour. Staging the value in v keeps both calls
    // on separate memory when d equals s.
    uint8_t v[Bytes];
    std::memcpy(v, s, Bytes);
    std::memcpy(d, v, Bytes);
}

// d and s already point at one band's first sample. Each row starts dRow or sRow bytes further on,
// and each column dStep or sStep bytes on. So for a BGRX destination of one-byte samples, band 0
// is written at bytes 2, 6, 10 and so on of every row.
template <uint32_t Bytes>
void copyBand(uint8_t* d, const uint8_t* s, uint32_t columns, uint32_t rows, uint32_t dStep, uint32_t sStep,
              uint32_t dRow, uint32_t sRow)
{
    for (uint32_t y = 0; y < rows; ++y) {
        // The 64-bit product keeps large offsets from wrapping: 70000 row bytes times row 70000 is
        // about 4.9e9, past 32 bits.
        uint8_t* dp = d + static_cast<uint64_t>(dRow) * y;
        const uint8_t* sp = s + static_cast<uint64_t>(sRow) * y;
        for (uint32_t x = 0; x < columns; ++x, dp += dStep, sp += sStep)
            moveSample<Bytes>(dp, sp);
    }
}

// The same walk as copyBand, with one value for every pixel; value holds Bytes bytes and is only
// read.
template <uint32_t Bytes>
void fillBand(uint8_t* d, const uint8_t* value, uint32_t columns, uint32_t rows, uint32_t step, uint32_t rowBytes)
{
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* dp = d + static_cast<uint64_t>(rowBytes) * y;
        for (uint32_t x = 0; x < columns; ++x, dp += step)
            std::memcpy(dp, value, Bytes);
    }
}

} // namespace

uint32_t coveredCount(double v)
{
    // Rounds half up: 10.5 gives 11, 10.3 gives 10 and 0.4 gives 0.
    const double r = std::floor(v + 0.5);
    // Comparisons with NaN are false, so !(r > 0.0) catches NaN as well as zero and negatives.
    // Positive infinity passes that test and is caught by isfinite.
    if (!(r > 0.0) || !std::isfinite(r))
        return 0;
    // Converting a double beyond the uint32_t range is undefined behaviour, so large sizes such as
    // 1e12 clamp to UINT32_MAX first.
    return r >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(r);
}

uint32_t pixelStepBytes(const HCvBufferLayout& l)
{
    const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(l.sampleType);
    // Interleaved uint16 with a pixel stride of 4 steps 8 bytes. Band-sequential steps one sample,
    // and its band planes are placed through the sample map.
    return l.bandOrder == HCV_ORDER_BSQ ? bytes : bytes * l.pixelStride;
}

uint8_t* getSampleAddress(const HCvDecodeBuffer* buffer, uint32_t band, uint32_t x, uint32_t y)
{
    if (!buffer || !buffer->pBits)
        return nullptr;
    const HCvBufferLayout& l = buffer->layout;
    // Keeping band below samplesPerPixel, which is at most HCV_MAX_SAMPLES, keeps the sampleMap
    // read in range. A sample width of zero marks an unknown type.
    if (HCvDecodeBufConfig::bytesPerSample(l.sampleType) == 0 || l.samplesPerPixel == 0 ||
        l.samplesPerPixel > HCV_MAX_SAMPLES || band >= l.samplesPerPixel)
        return nullptr;
    // Worked example with row bytes 15, pixel stride 3, one-byte samples and map {0,1,2}: band 2
    // of pixel (4, 2) lies at 15 x 2 + 3 x 4 + 2 = 44.
    const uint64_t offset = static_cast<uint64_t>(l.rowBytes) * y + static_cast<uint64_t>(pixelStepBytes(l)) * x +
                            l.sampleMap[band];
    return static_cast<uint8_t*>(buffer->pBits) + offset;
}

bool isAddressable(const HCvDecodeBuffer* buffer)
{
    if (!buffer || !buffer->pBits)
        return false;
    const HCvBufferLayout& l = buffer->layout;
    const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(l.sampleType);
    if (bytes == 0 || l.samplesPerPixel == 0 || l.samplesPerPixel > HCV_MAX_SAMPLES ||
        (l.bandOrder != HCV_ORDER_BIP && l.bandOrder != HCV_ORDER_BSQ))
        return false;
    // Sizes round as in coveredCount, but a negative or NaN size fails here instead of counting as
    // 0: floor(-3 + 0.5) is -3.
    const double w = std::floor(buffer->scene.width + 0.5);
    const double h = std::floor(buffer->scene.height + 0.5);
    if (!(w >= 0.0 && w <= UINT32_MAX && h >= 0.0 && h <= UINT32_MAX))
        return false; // not finite, or beyond 32 bits
    // Rows must not run into each other, nor samples out of their pixel.
    const uint64_t step = pixelStepBytes(l);
    // A width of 10 in interleaved three-band uint16 needs at least 60 row bytes. Band-sequential
    // rows need only width x sample bytes, and their plane offsets are not part of this test.
    if (static_cast<uint64_t>(w) * step > l.rowBytes)
        return false;
    // Each interleaved sample must end inside its step. With a 3-byte step, a map entry of 3 plus
    // a 1-byte sample ends at 4 and is refused.
    if (l.bandOrder == HCV_ORDER_BIP)
        for (uint32_t b = 0; b < l.samplesPerPixel; ++b)
            if (static_cast<uint64_t>(l.sampleMap[b]) + bytes > step)
                return false;
    return true;
}

int32_t copyBufferSamples(HCvDecodeBuffer* destination, const HCvDecodeBuffer* source)
{
    // Both gates run before any write, which is why a refusal leaves the destination untouched.
    if (!isAddressable(destination) || !isAddressable(source))
        return HCV_SAMPLES_REFUSED;
    const HCvBufferLayout& dl = destination->layout;
    const HCvBufferLayout& sl = source->layout;
    // Sizes are compared as exact doubles. Order, stride, map and row bytes may differ freely
    // between the two buffers.
    if (dl.samplesPerPixel != sl.samplesPerPixel || dl.sampleType != sl.sampleType ||
        destination->scene.width != source->scene.width || destination->scene.height != source->scene.height)
        return HCV_SAMPLES_REFUSED;
    const uint32_t columns = coveredCount(destination->scene.width);
    const uint32_t rows = coveredCount(destination->scene.height);
    // A size that rounds to nothing, such as 0.4, has no pixels to move and counts as done.
    if (columns == 0 || rows == 0)
        return HCV_SAMPLES_DONE;
    const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(dl.sampleType);
    uint8_t* d = static_cast<uint8_t*>(destination->pBits);
    const uint8_t* s = static_cast<const uint8_t*>(source->pBits);

    // Same dense pixels on both sides: rows move as blocks.
    if (denseMap(dl, bytes) && denseMap(sl, bytes) &&
        std::memcmp(dl.sampleMap, sl.sampleMap, dl.samplesPerPixel * sizeof(uint32_t)) == 0) {
        // Identical dense maps mean byte k of a source row belongs at byte k of the destination
        // row, so only the row bytes differ. For 11 columns of three-band uint16 a row is 11 x 3 x
        // 2 = 66 bytes, and padding past it in either buffer is not touched.
        const size_t rowLength = static_cast<size_t>(columns) * dl.pixelStride * bytes;
        // memmove rather than memcpy: copying a buffer onto itself makes each source row the same
        // range as its destination row.
        for (uint32_t y = 0; y < rows; ++y)
            std::memmove(d + static_cast<uint64_t>(dl.rowBytes) * y, s + static_cast<uint64_t>(sl.rowBytes) * y,
                         rowLength);
        return HCV_SAMPLES_DONE;
    }
    // Every other case walks band by band, each buffer with its own step and row bytes. This is
    // how band-sequential, padded and reordered layouts are all handled.
    const uint32_t dStep = pixelStepBytes(dl);
    const uint32_t sStep = pixelStepBytes(sl);
    for (uint32_t b = 0; b < dl.samplesPerPixel; ++b) {
        uint8_t* db = d + dl.sampleMap[b];
        const uint8_t* sb = s + sl.sampleMap[b];
        // The default branch takes 4-byte samples such as HCV_TYPE_FLOAT32; 1- and 2-byte types
        // have their own instantiations.
        switch (bytes) {
        case 1: copyBand<1>(db, sb, columns, rows, dStep, sStep, dl.rowBytes, sl.rowBytes); break;
        case 2: copyBand<2>(db, sb, columns, rows, dStep, sStep, dl.rowBytes, sl.rowBytes); break;
        default: copyBand<4>(db, sb, columns, rows, dStep, sStep, dl.rowBytes, sl.rowBytes); break;
        }
    }
    return HCV_SAMPLES_DONE;
}

int32_t fillBufferWithPixel(HCvDecodeBuffer* destination, const HCvDecodeBuffer* pixelBuffer)
{
    if (!destination || !pixelBuffer)
        return HCV_SAMPLES_REFUSED;
    const HCvBufferLayout& dl = destination->layout;
    const HCvBufferLayout& pl = pixelBuffer->layout;
    // The layout match is checked before addressability, so a buffer that both differs and cannot
    // be addressed reports HCV_SAMPLES_LAYOUT_DIFFERS.
    if (dl.samplesPerPixel != pl.samplesPerPixel || dl.sampleType != pl.sampleType)
        return HCV_SAMPLES_LAYOUT_DIFFERS;
    if (!isAddressable(destination) || !isAddressable(pixelBuffer))
        return HCV_SAMPLES_REFUSED;
    // isAddressable accepts a buffer that covers no pixels. The size test that follows is
    // therefore what refuses a pixel buffer too small to hold one pixel.
    const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(dl.sampleType);
    // The fill value is read side by side from the start of the memory.
    if (HCvDecodeBufConfig::getBufferSize(*pixelBuffer) < static_cast<uint64_t>(pl.samplesPerPixel) * bytes)
        return HCV_SAMPLES_REFUSED;
    const uint32_t columns = coveredCount(destination->scene.width);
    const uint32_t rows = coveredCount(destination->scene.height);
    const uint32_t step = pixelStepBytes(dl);
    // Kept apart: the pixel buffer may be the destination itself.
    uint8_t fill[HCV_MAX_SAMPLES * 4];
    // The value is copied out before the first write, so overwriting the pixel buffer's memory
    // later cannot change what is written.
    std::memcpy(fill, pixelBuffer->pBits, static_cast<size_t>(pl.samplesPerPixel) * bytes);
    const uint8_t* value = fill;
    uint8_t* d = static_cast<uint8_t*>(destination->pBits);
    // The fast path needs at least one pixel to write and to double from.
    if (columns > 0 && rows > 0 && denseMap(dl, bytes)) {
        // Every byte of a row is a sample: the first pixel, doubled along
        // the first row, then the row copied down.
        const size_t pixel = static_cast<size_t>(dl.samplesPerPixel) * bytes;
        // The first pixel goes through the destination's map, so in a BGR destination band 0 of
        // the value lands in the pixel's third slot.
        for (uint32_t b = 0; b < dl.samplesPerPixel; ++b)
            std::memcpy(d + dl.sampleMap[b], value + static_cast<size_t>(b) * bytes, bytes);
        const size_t rowLength = pixel * columns;
        // Each copy takes what is already written and appends up to as much again, so source and
        // target never overlap. With a 3-byte pixel and 5 columns (a 15-byte row), copies of 3, 6
        // and 3 bytes fill the row as done goes 3, 6, 12.
        for (size_t done = pixel; done < rowLength; done *= 2)
            std::memcpy(d + done, d, done < rowLength - done ? done : rowLength - done);
        // Later rows are copies of row 0; row padding after rowLength stays as it was.
        for (uint32_t y = 1; y < rows; ++y)
            std::memcpy(d + static_cast<uint64_t>(dl.rowBytes) * y, d, rowLength);
        return HCV_SAMPLES_DONE;
    }
    // Non-dense layouts and buffers with no pixels take this path. With zero columns or rows,
    // fillBand writes nothing and the result is still done.
    for (uint32_t b = 0; b < dl.samplesPerPixel; ++b, value += bytes) {
        uint8_t* db = d + dl.sampleMap[b];
        switch (bytes) {
        case 1: fillBand<1>(db, value, columns, rows, step, dl.rowBytes); break;
        case 2: fillBand<2>(db, value, columns, rows, step, dl.rowBytes); break;
        default: fillBand<4>(db, value, columns, rows, step, dl.rowBytes); break;
        }
    }
    return HCV_SAMPLES_DONE;
}

} // namespace Halcyra
