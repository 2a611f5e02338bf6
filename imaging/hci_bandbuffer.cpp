/*
 * Implements per-row column-run masks, a builder that accumulates runs, and the band buffer's
 * window arithmetic, copies, fills, import, export and byte swaps. A run list is a flat int32
 * array: the count, then inclusive start/end pairs. HCIRunListBuilder grows one in 256-pair steps
 * and hands out exact-size copies, which HCIRowMask stores one per row. A band buffer keeps, per
 * band, a plane start and a window start, and steps rows by the full plane row (totalWidth ×
 * sample size), so sub-window buffers share planes and differ only in offsets. Masked operations
 * clip each run to the window width before touching bytes, and allocation failures thrown as
 * HCUtilException 8 are turned into status codes by the row-mask methods.
 */
#include "hci_bandbuffer.h"

#include "hc_status.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Halcyra {

// ---------------------------------------------------------------- row masks

namespace {

// Copies a run list with its count; null for a list without runs. Throws
// HCUtilException 8.
HCIRunList copyRunList(const int32_t* list)
{
    // hciRunCount treats a null list or a non-positive count as zero, so an empty list yields null
    // rather than a one-element array.
    const int32_t count = hciRunCount(list);
    if (count == 0)
        return nullptr;
    // One count element plus two per run: 3 runs give 7 ints; widening to size_t keeps the
    // doubling from overflowing int32.
    const size_t elements = 1 + 2 * size_t(count);
    HCIRunList copy(new (std::nothrow) int32_t[elements]);
    if (!copy)
        throwOutOfMemory();
    std::memcpy(copy.get(), list, elements * sizeof(int32_t));
    return copy;
}

} // namespace

int32_t HCIRowMask::init(uint32_t numRows)
{
    // Clearing and releasing capacity first means every failure path below leaves the mask with
    // zero rows.
    m_rows.clear();
    m_rows.shrink_to_fit();
    if (numRows == 0)
        return HC_OK;
    if (numRows >= (1u << 30))
        return HC_OUT_OF_MEMORY;
    try {
        m_rows.resize(numRows);
    } catch (const std::bad_alloc&) {
        m_rows.clear();
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

int32_t HCIRowMask::copyFrom(const HCIRowMask& other)
{
    // Without this guard, init would free this mask's rows before they are read as the source.
    if (&other == this)
        return HC_OK;
    const int32_t status = init(other.getNumRows());
    if (status != HC_OK)
        return status;
    // If a copy throws, the rows already copied stay and the rest remain empty, with other's row
    // count kept.
    try {
        for (size_t i = 0; i < m_rows.size(); ++i)
            m_rows[i] = copyRunList(other.m_rows[i].get());
    } catch (const HCUtilException& e) {
        return e.code();
    }
    return HC_OK;
}

const int32_t* HCIRowMask::getRow(uint32_t index) const
{
    return index < m_rows.size() ? m_rows[index].get() : nullptr;
}

void HCIRowMask::setRow(uint32_t index, HCIRunList runList)
{
    if (index >= m_rows.size())
        return;
    // Dropping empty lists keeps the invariant that a stored row is either null or has at least
    // one run.
    if (hciRunCount(runList.get()) == 0)
        runList.reset();
    m_rows[index] = std::move(runList);
}

int32_t HCIRowMask::intersectOf(const HCIRowMask& a, const HCIRowMask& b)
{
    // Build into a fresh row array so that a or b may be this mask.
    HCIRowMask result;
    // Rows from the smaller count up to the larger stay empty, as do rows where either input is
    // empty.
    const uint32_t larger = std::max(a.getNumRows(), b.getNumRows());
    const uint32_t smaller = std::min(a.getNumRows(), b.getNumRows());
    int32_t status = result.init(larger);
    if (status != HC_OK)
        return status;
    try {
        HCIRunListBuilder builder;
        for (uint32_t i = 0; i < smaller; ++i) {
            const int32_t* rowA = a.getRow(i);
            const int32_t* rowB = b.getRow(i);
            if (!rowA || !rowB)
                continue;
            // One builder is reused across rows; clear keeps its capacity, so it grows only for
            // the longest intersection.
            builder.clear();
            builder.appendIntersection(rowA, rowB);
            result.setRow(i, builder.toRunList());
        }
    } catch (const HCUtilException& e) {
        return e.code();
    }
    // Swapping only on success leaves this mask unchanged when an error occurred.
    m_rows.swap(result.m_rows);
    return HC_OK;
}

// Linear scan from the first pair. Example: list {2, 0,3, 10,12} with column 5 returns the pair
// (10,12); column 13 returns the end pointer.
const int32_t* HCIRowMask::findRun(const int32_t* runList, int32_t column)
{
    if (!runList)
        return nullptr;
    const int32_t count = hciRunCount(runList);
    const int32_t* pair = runList + 1;
    const int32_t* end = pair + 2 * size_t(count);
    while (pair != end && pair[1] < column)
        pair += 2;
    return pair;
}

HCIRunListBuilder::HCIRunListBuilder()
{
    // Setting the count to 0 right after allocation keeps the buffer a valid empty list.
    grow(kGrain);
    m_runs[0] = 0;
}

void HCIRunListBuilder::grow(uint64_t pairs)
{
    // Rounds up to a multiple of kGrain: 257 pairs give 512.
    const uint64_t capacity = (pairs + kGrain - 1) / kGrain * kGrain;
    // This bound keeps the element count 1 + 2 × capacity within 32 bits and capacity within
    // m_capacity.
    if (capacity > (UINT32_MAX - 1) / 2) {
        m_runs.reset();
        m_capacity = 0;
        throwOutOfMemory();
    }
    HCIRunList grown(new (std::nothrow) int32_t[1 + 2 * capacity]);
    if (!grown) {
        // The old buffer goes too, as the caller cannot go on with it.
        m_runs.reset();
        m_capacity = 0;
        throwOutOfMemory();
    }
    if (m_runs)
        std::memcpy(grown.get(), m_runs.get(), (1 + 2 * size_t(m_runs[0])) * sizeof(int32_t));
    m_runs = std::move(grown);
    m_capacity = static_cast<uint32_t>(capacity);
}

void HCIRunListBuilder::append(int32_t start, int32_t end)
{
    // A failed growth leaves m_runs null; append restarts with an empty list, so pairs appended
    // before the failure are gone.
    if (!m_runs) {
        // An earlier growth failed and freed the buffer: start again.
        grow(kGrain);
        m_runs[0] = 0;
    }
    const uint32_t count = static_cast<uint32_t>(m_runs[0]);
    // Growing to count + 1 rounds up to the next grain: a full 256 becomes 512.
    if (count >= m_capacity)
        grow(uint64_t(count) + 1);
    m_runs[1 + 2 * size_t(count)] = start;
    m_runs[2 + 2 * size_t(count)] = end;
    m_runs[0] = static_cast<int32_t>(count + 1);
}

void HCIRunListBuilder::appendIntersection(const int32_t* a, const int32_t* b)
{
    // Two-pointer walk over both lists; whichever current run ends at the overlap's end advances,
    // both when equal. Example: a (0,5),(8,9) and b (3,8) give (3,5), then (8,8).
    const int32_t countA = hciRunCount(a);
    const int32_t countB = hciRunCount(b);
    int32_t i = 0;
    int32_t j = 0;
    while (i < countA && j < countB) {
        const int32_t* pa = a + 1 + 2 * size_t(i);
        const int32_t* pb = b + 1 + 2 * size_t(j);
        const int32_t start = std::max(pa[0], pb[0]);
        const int32_t end = std::min(pa[1], pb[1]);
        // For disjoint runs end < start, so nothing is added, but the run ending first still
        // advances.
        if (end >= start)
            append(start, end);
        if (pa[1] == end)
            ++i;
        if (pb[1] == end)
            ++j;
    }
}

HCIRunList HCIRunListBuilder::toRunList() const
{
    // Produces an exact-size copy, or null when the count is zero; the builder keeps its contents.
    return copyRunList(m_runs.get());
}

// -------------------------------------------------------------- band buffer

namespace {

// Calls f(first, end) for each clipped run of a mask row in a window of the
// given width.
template <class F>
void forEachRun(const int32_t* runList, uint32_t windowWidth, F f)
{
    const int32_t count = hciRunCount(runList);
    if (count == 0)
        return;
    // Starting at column 0 skips runs that lie wholly left of the window.
    const int32_t* pair = HCIRowMask::findRun(runList, 0);
    const int32_t* end = runList + 1 + 2 * size_t(count);
    for (; pair != end; pair += 2) {
        const int64_t first = std::max<int64_t>(pair[0], 0);
        // Turns the inclusive end into an exclusive one and clips it to the width; int64 keeps
        // pair[1] + 1 from overflowing. Example: run (-3,4) in width 3 gives first 0, last 3.
        const int64_t last = std::min<int64_t>(int64_t(pair[1]) + 1, windowWidth);
        if (first < last)
            f(static_cast<uint32_t>(first), static_cast<uint32_t>(last));
    }
}

uint64_t planeBytes(uint32_t width, uint32_t height, uint32_t bytesPerSample)
{
    uint64_t samples = 0;
    uint64_t bytes = 0;
    // Checks width × height × sample size for 64-bit overflow and against SIZE_MAX where size_t is
    // narrower.
    if (__builtin_mul_overflow(uint64_t(width), uint64_t(height), &samples) ||
        __builtin_mul_overflow(samples, uint64_t(bytesPerSample), &bytes) || bytes > SIZE_MAX)
        throwOutOfMemory();
    return bytes;
}

template <size_t N>
void fillRun(uint8_t* dst, const uint8_t* value, uint32_t count)
{
    if (N == 1) {
        std::memset(dst, value[0], count);
        return;
    }
    // Byte copies: no assumption about the plane's alignment.
    if (count == 0)
        return;
    // Doubling copy: the filled prefix is copied onto what follows. For count 5 with N 4, chunks
    // of 4, 8 and 4 bytes fill 20. The source and destination never overlap because the chunk
    // never exceeds done.
    std::memcpy(dst, value, N);
    size_t done = N;
    const size_t total = size_t(count) * N;
    while (done < total) {
        const size_t chunk = std::min(done, total - done);
        std::memcpy(dst + done, dst, chunk);
        done += chunk;
    }
}

// What both band copies share: the checks, then copyRow(row, to, from,
// width, sampleBytes) for each row of the two windows' overlap, at most
// rowLimit rows.
template <class CopyRow>
int32_t copyBandRows(const HCIBandBuffer& dst, uint16_t dstBand, const HCIBandBuffer& src, uint16_t srcBand,
                     uint32_t rowLimit, CopyRow copyRow)
{
    if (dstBand >= dst.getNumBands() || srcBand >= src.getNumBands())
        return HCI_BAD_ARGUMENT;
    const uint32_t size = dst.getBytesPerSample(dstBand);
    if (size != src.getBytesPerSample(srcBand))
        return HCI_PIXEL_DATA_TYPE_MISMATCH;
    const uint32_t width = std::min(dst.getWindowWidth(), src.getWindowWidth());
    // rowLimit lets the masked copy stop at the mask's row count.
    const uint32_t rows = std::min({dst.getWindowHeight(), src.getWindowHeight(), rowLimit});
    if (width == 0 || rows == 0 || size == 0)
        return HC_OK;
    uint8_t* to = dst.getBandData(dstBand);
    const uint8_t* from = src.getBandData(srcBand);
    // Each buffer steps by its own plane row bytes, so windows in planes of different widths can
    // be copied.
    const size_t dstStep = dst.getRowBytes(dstBand);
    const size_t srcStep = src.getRowBytes(srcBand);
    for (uint32_t r = 0; r < rows; ++r, to += dstStep, from += srcStep)
        copyRow(r, to, from, width, size);
    return HC_OK;
}

} // namespace

HCIBandBuffer::HCIBandBuffer(const HCIPixel& pixel, uint32_t width, uint32_t height, uint8_t* const* planes)
    : HCIBandBuffer(pixel, width, height, 0, 0, width, height, planes)
{
}

HCIBandBuffer::HCIBandBuffer(const HCIPixel& pixel, uint32_t totalWidth, uint32_t totalHeight, uint32_t windowX,
                             uint32_t windowY, uint32_t windowWidth, uint32_t windowHeight, uint8_t* const* planes)
    : m_pixel(pixel), m_numBands(pixel.getNumBands()), m_totalWidth(totalWidth), m_totalHeight(totalHeight),
      m_windowX(windowX), m_windowY(windowY), m_windowWidth(windowWidth), m_windowHeight(windowHeight)
{
    // 64-bit sums keep the window check from wrapping.
    if (uint64_t(windowX) + windowWidth > totalWidth || uint64_t(windowY) + windowHeight > totalHeight)
        throw HCUtilException(HCI_BAD_WINDOW);
    try {
        m_bandPlanes.resize(m_numBands);
        m_windowData.resize(m_numBands);
        if (!planes)
            m_ownedPlanes.resize(m_numBands);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
    for (uint16_t b = 0; b < m_numBands; ++b) {
        if (planes) {
            m_bandPlanes[b] = planes[b];
            // A null caller plane is accepted only for a band without samples or for a zero-area
            // plane.
            if (!planes[b] && getBytesPerSample(b) != 0 && uint64_t(totalWidth) * totalHeight != 0)
                throw HCUtilException(HC_NULL_ARGUMENT);
        } else {
            const uint64_t bytes = planeBytes(totalWidth, totalHeight, getBytesPerSample(b));
            // At least one byte is allocated so a zero-size plane still gets a non-null pointer.
            m_ownedPlanes[b].reset(new (std::nothrow) uint8_t[bytes == 0 ? 1 : size_t(bytes)]);
            if (!m_ownedPlanes[b])
                throwOutOfMemory();
            std::memset(m_ownedPlanes[b].get(), 0, size_t(bytes));
            m_bandPlanes[b] = m_ownedPlanes[b].get();
        }
        // Example: 2-byte samples, totalWidth 100, window at (3,2): window start is 2 × (200 + 3)
        // = 406 bytes into the plane.
        m_windowData[b] =
            m_bandPlanes[b] ? m_bandPlanes[b] + size_t(getBytesPerSample(b)) *
                                                    (uint64_t(totalWidth) * windowY + windowX)
                            : nullptr;
    }
}

HCIBandBuffer::HCIBandBuffer(const HCIBandBuffer& other, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
    : m_pixel(other.m_pixel), m_numBands(other.m_numBands), m_totalWidth(other.m_totalWidth),
      m_totalHeight(other.m_totalHeight), m_windowX(0), m_windowY(0), m_windowWidth(width),
      m_windowHeight(height)
{
    // Checked against other's window, not its planes, so (x, y) is relative to that window.
    if (uint64_t(x) + width > other.m_windowWidth || uint64_t(y) + height > other.m_windowHeight)
        throw HCUtilException(HCI_BAD_WINDOW);
    m_windowX = other.m_windowX + x;
    m_windowY = other.m_windowY + y;
    try {
        // Only plane pointers are shared; m_ownedPlanes stays empty, so this buffer frees nothing.
        m_bandPlanes = other.m_bandPlanes;
        m_windowData.resize(m_numBands);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
    for (uint16_t b = 0; b < m_numBands; ++b)
        m_windowData[b] = other.m_windowData[b] ? other.getSampleOffset(x, y, b) : nullptr;
}

HCIBandBuffer::~HCIBandBuffer() = default;

uint32_t HCIBandBuffer::getBytesPerSample(uint16_t band) const
{
    const HCISample* sample = m_pixel.getSample(band);
    return sample ? sample->getBytesPerSample() : 0;
}

size_t HCIBandBuffer::getRowBytes(uint16_t band) const
{
    return size_t(m_totalWidth) * getBytesPerSample(band);
}

uint8_t* HCIBandBuffer::getPlane(uint16_t band) const
{
    return band < m_numBands ? m_bandPlanes[band] : nullptr;
}

uint8_t* HCIBandBuffer::getBandData(uint16_t band) const
{
    return band < m_numBands ? m_windowData[band] : nullptr;
}

uint8_t* HCIBandBuffer::getSampleOffset(uint32_t x, uint32_t y, uint16_t band) const
{
    if (band >= m_numBands || !m_windowData[band])
        return nullptr;
    // Rows step by m_totalWidth because the window lies inside the full plane.
    return m_windowData[band] + size_t(getBytesPerSample(band)) * (uint64_t(x) + uint64_t(y) * m_totalWidth);
}

int32_t HCIBandBuffer::copyBand(uint16_t dstBand, const HCIBandBuffer& src, uint16_t srcBand)
{
    return copyBandRows(*this, dstBand, src, srcBand, UINT32_MAX,
                        [](uint32_t, uint8_t* to, const uint8_t* from, uint32_t width, uint32_t size) {
                            // memmove, since two buffers over the same planes may have overlapping
                            // windows.
                            std::memmove(to, from, size_t(width) * size);
                        });
}

int32_t HCIBandBuffer::copyBand(uint16_t dstBand, const HCIBandBuffer& src, uint16_t srcBand, const HCIRowMask& mask)
{
    return copyBandRows(*this, dstBand, src, srcBand, mask.getNumRows(),
                        [&](uint32_t row, uint8_t* to, const uint8_t* from, uint32_t width, uint32_t size) {
                            forEachRun(mask.getRow(row), width, [&](uint32_t first, uint32_t end) {
                                std::memmove(to + size_t(first) * size, from + size_t(first) * size,
                                             size_t(end - first) * size);
                            });
                        });
}

int32_t HCIBandBuffer::importData(const uint8_t* const* planes)
{
    if (!planes)
        return HC_NULL_ARGUMENT;
    for (uint16_t b = 0; b < m_numBands; ++b) {
        // Source rows are packed at window width, while the destination steps by the plane's row
        // bytes.
        const size_t rowBytes = size_t(m_windowWidth) * getBytesPerSample(b);
        if (rowBytes == 0 || !planes[b])
            continue;
        uint8_t* dst = m_windowData[b];
        const uint8_t* from = planes[b];
        for (uint32_t r = 0; r < m_windowHeight; ++r, dst += getRowBytes(b), from += rowBytes)
            std::memcpy(dst, from, rowBytes);
    }
    return HC_OK;
}

int32_t HCIBandBuffer::importDataBSQ(const uint8_t* data)
{
    if (!data)
        return HC_NULL_ARGUMENT;
    // At least one slot is allocated, even for a buffer without bands.
    std::unique_ptr<const uint8_t*[]> planes(new (std::nothrow) const uint8_t*[m_numBands ? m_numBands : 1]);
    if (!planes)
        return HC_OUT_OF_MEMORY;
    const uint8_t* at = data;
    for (uint16_t b = 0; b < m_numBands; ++b) {
        planes[b] = at;
        // Each band takes windowWidth × windowHeight × its own sample size. Example: a 10×4 window
        // with 1- and 2-byte bands puts the second band at data + 40.
        at += getNumPixels() * getBytesPerSample(b);
    }
    return importData(planes.get());
}

int32_t HCIBandBuffer::exportData(uint8_t* dest, ptrdiff_t pixelStride, ptrdiff_t rowStride,
                                  ptrdiff_t bandStride) const
{
    if (!dest)
        return HC_NULL_ARGUMENT;
    for (uint16_t b = 0; b < m_numBands; ++b) {
        const uint32_t size = getBytesPerSample(b);
        if (size == 0)
            continue;
        const uint8_t* row = m_windowData[b];
        for (uint32_t y = 0; y < m_windowHeight; ++y, row += getRowBytes(b)) {
            // With 3 one-byte bands, pixelStride 3, bandStride 1 and rowStride 3 × width give
            // interleaved output; strides are signed.
            uint8_t* out = dest + b * bandStride + ptrdiff_t(y) * rowStride;
            const uint8_t* in = row;
            for (uint32_t x = 0; x < m_windowWidth; ++x, in += size, out += pixelStride)
                std::memcpy(out, in, size);
        }
    }
    return HC_OK;
}

int32_t HCIBandBuffer::fill(const HCIRowMask& mask, const HCIPixel& pixel)
{
    // The check runs before any band is written, so a mismatch leaves the buffer unchanged.
    const int32_t status = m_pixel.checkCompatibilityIgnoringAlpha(pixel);
    if (status != HC_OK)
        return status;
    for (uint16_t b = 0; b < m_numBands; ++b)
        fillBand(mask, pixel, b);
    return HC_OK;
}

int32_t HCIBandBuffer::fillBand(const HCIRowMask& mask, const HCIPixel& pixel, uint16_t band)
{
    // A null value means the pixel has no sample for this band.
    const uint8_t* value = pixel.getSampleValueBytes(band);
    if (band >= m_numBands || !value)
        return HC_OK;
    const uint32_t size = getBytesPerSample(band);
    if (size != 1 && size != 2 && size != 4 && size != 8)
        return HC_OK;
    // Mask rows past the window height, and window rows past the mask, are not filled.
    const uint32_t rows = std::min(m_windowHeight, mask.getNumRows());
    uint8_t* row = m_windowData[band];
    for (uint32_t r = 0; r < rows; ++r, row += getRowBytes(band)) {
        forEachRun(mask.getRow(r), m_windowWidth, [&](uint32_t first, uint32_t end) {
            uint8_t* dst = row + size_t(first) * size;
            // Dispatching to a compile-time N lets one-byte samples use memset.
            switch (size) {
            case 1: fillRun<1>(dst, value, end - first); break;
            case 2: fillRun<2>(dst, value, end - first); break;
            case 4: fillRun<4>(dst, value, end - first); break;
            case 8: fillRun<8>(dst, value, end - first); break;
            default: break;
            }
        });
    }
    return HC_OK;
}

void HCIBandBuffer::byteSwap()
{
    for (uint16_t b = 0; b < m_numBands; ++b) {
        const uint32_t size = getBytesPerSample(b);
        // One-byte bands and other sizes have nothing to reorder.
        if (size != 2 && size != 4 && size != 8)
            continue;
        uint8_t* row = m_windowData[b];
        for (uint32_t y = 0; y < m_windowHeight; ++y, row += getRowBytes(b)) {
            uint8_t* sample = row;
            for (uint32_t x = 0; x < m_windowWidth; ++x, sample += size)
                std::reverse(sample, sample + size);
        }
    }
}

} // namespace Halcyra
