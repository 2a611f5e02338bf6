// The band buffer that every image stage reads strips into, and the row masks
// (per-row column runs) that masked operations take.
//
// Neither class is guarded: one thread at a time per object, and two window
// buffers over the same planes must not be written by different threads at
// the same time.
#pragma once

#include "hc_pixel.h"
#include "hci_status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Halcyra {

class HCIPixelMaskSource;
struct HCISceneRect;

// A run list: element 0 is the run count n, then n pairs (start column, end
// column), both inclusive, sorted by column and not overlapping.
using HCIRunList = std::unique_ptr<int32_t[]>;

// The runs of a list (0 for none or a negative count).
inline int32_t hciRunCount(const int32_t* runList)
{
    return (runList && runList[0] > 0) ? runList[0] : 0;
}

// For each row of a rectangle, the column runs an operation acts on. Rows
// without a run list are empty.
class HCIRowMask {
public:
    HCIRowMask() = default;
    ~HCIRowMask() = default;
    HCIRowMask(const HCIRowMask&) = delete;
    HCIRowMask& operator=(const HCIRowMask&) = delete;

    // Frees the rows, then makes numRows empty rows. 8 when they cannot be
    // allocated (and for 2^30 rows or more); the mask is then empty.
    int32_t init(uint32_t numRows);
    // init with other's row count, then copies of its rows. 8 when a copy
    // cannot be made.
    int32_t copyFrom(const HCIRowMask& other);
    uint32_t getNumRows() const { return static_cast<uint32_t>(m_rows.size()); }
    // The row's run list; null for an empty row or an index out of range.
    const int32_t* getRow(uint32_t index) const;
    // Replaces the row's list; a list without runs leaves the row empty. An
    // index out of range only frees the list.
    void setRow(uint32_t index, HCIRunList runList);
    // Rows: the larger count of a and b; each row below the smaller count
    // where both have runs becomes their intersection. 8 when memory runs out.
    int32_t intersectOf(const HCIRowMask& a, const HCIRowMask& b);

    // The first pair (address of its start column) whose end column is at
    // least column, or the end of the list (null for a null list).
    static const int32_t* findRun(const int32_t* runList, int32_t column);

private:
    std::vector<HCIRunList> m_rows;
};

// A growable run list used while building masks. Capacity in pairs, 256 at
// first, grown to multiples of 256.
class HCIRunListBuilder {
public:
    static constexpr uint32_t kGrain = 256;

    // Throws HCUtilException 8 when the first buffer cannot be allocated.
    HCIRunListBuilder();
    ~HCIRunListBuilder() = default;
    HCIRunListBuilder(const HCIRunListBuilder&) = delete;
    HCIRunListBuilder& operator=(const HCIRunListBuilder&) = delete;

    // Count 0; the capacity is kept.
    void clear()
    {
        if (m_runs)
            m_runs[0] = 0;
    }
    // Adds a pair, growing first when full. Throws HCUtilException 8 when the
    // buffer cannot grow.
    void append(int32_t start, int32_t end);
    // Appends the overlaps of two run lists, walking both in column order.
    void appendIntersection(const int32_t* a, const int32_t* b);
    // A new run list with a copy of the pairs; null when empty. Throws
    // HCUtilException 8 when it cannot be allocated.
    HCIRunList toRunList() const;

    int32_t getCount() const { return m_runs ? m_runs[0] : 0; }
    uint32_t getCapacity() const { return m_capacity; }
    // The list being built: count, then pairs.
    const int32_t* data() const { return m_runs.get(); }

private:
    void grow(uint64_t pairs);

    HCIRunList m_runs;
    uint32_t m_capacity = 0;
};

// One sample plane per band (band-sequential) and a window, a rectangle
// inside the planes that every operation acts on. Samples are in host byte
// order and in each band's data type. Not copyable; a window buffer made
// from another must not outlive the buffer that owns the planes.
class HCIBandBuffer {
public:
    // Planes of width x height; the window is the whole plane. planes holds
    // one pointer per band (the caller's, not owned; null only for a band
    // without samples), or is null: the buffer then allocates zero-filled
    // planes and owns them. Throws HCUtilException 8 when memory runs out, 7
    // for a missing plane.
    HCIBandBuffer(const HCIPixel& pixel, uint32_t width, uint32_t height, uint8_t* const* planes = nullptr);
    // An explicit window. Throws HCUtilException 50012 when the window does
    // not lie inside the planes, 8 when memory runs out.
    HCIBandBuffer(const HCIPixel& pixel, uint32_t totalWidth, uint32_t totalHeight, uint32_t windowX,
                  uint32_t windowY, uint32_t windowWidth, uint32_t windowHeight, uint8_t* const* planes = nullptr);
    // A window into other's window at (x, y): same pixel, same planes (not
    // owned). Throws HCUtilException 50012 when it does not lie inside
    // other's window, 8 when memory runs out.
    HCIBandBuffer(const HCIBandBuffer& other, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    ~HCIBandBuffer();
    HCIBandBuffer(const HCIBandBuffer&) = delete;
    HCIBandBuffer& operator=(const HCIBandBuffer&) = delete;

    uint16_t getNumBands() const { return m_numBands; }
    const HCIPixel& getPixel() const { return m_pixel; }
    uint64_t getNumPixels() const { return uint64_t(m_windowWidth) * m_windowHeight; }
    uint32_t getTotalWidth() const { return m_totalWidth; }
    uint32_t getTotalHeight() const { return m_totalHeight; }
    uint32_t getWindowX() const { return m_windowX; }
    uint32_t getWindowY() const { return m_windowY; }
    uint32_t getWindowWidth() const { return m_windowWidth; }
    uint32_t getWindowHeight() const { return m_windowHeight; }
    // Bytes per sample of the band (0 for a band out of range).
    uint32_t getBytesPerSample(uint16_t band) const;
    // Bytes from one row of the band to the next: totalWidth x sample size.
    size_t getRowBytes(uint16_t band) const;

    // Start of the band's plane; null for a band out of range.
    uint8_t* getPlane(uint16_t band) const;
    // The window's first sample in the band; null for a band out of range.
    uint8_t* getBandData(uint16_t band) const;
    // The sample at window column x, row y of the band (not checked against
    // the window).
    uint8_t* getSampleOffset(uint32_t x, uint32_t y, uint16_t band) const;

    // Copies band srcBand of src into band dstBand over the overlap of the two
    // windows anchored at their upper-left corners. 50003 for a band out of
    // range, 50016 when the two bands' sample sizes differ; else 0.
    int32_t copyBand(uint16_t dstBand, const HCIBandBuffer& src, uint16_t srcBand);
    // As above, row i copying only the runs of mask row i.
    int32_t copyBand(uint16_t dstBand, const HCIBandBuffer& src, uint16_t srcBand, const HCIRowMask& mask);
    // planes: one pointer per band to windowWidth x windowHeight packed
    // samples. The caller guarantees their size. 7 for null planes.
    int32_t importData(const uint8_t* const* planes);
    // data: the bands one after the other, each packed as for importData.
    int32_t importDataBSQ(const uint8_t* data);
    // Sample (x, y) of band b goes to dest + b x bandStride + y x rowStride +
    // x x pixelStride. The caller guarantees dest's size. 7 for null dest.
    int32_t exportData(uint8_t* dest, ptrdiff_t pixelStride, ptrdiff_t rowStride, ptrdiff_t bandStride) const;

    // Checks pixel against the buffer's pixel ignoring alpha (50018, 50017,
    // 50016: nothing written), then fillBand for every band.
    int32_t fill(const HCIRowMask& mask, const HCIPixel& pixel);
    // Sets the mask's runs in the band's first min(windowHeight, mask rows)
    // rows to the pixel's value for that band. Bands of a sample size other
    // than 1, 2, 4 or 8, and bands the pixel lacks, are left unchanged.
    int32_t fillBand(const HCIRowMask& mask, const HCIPixel& pixel, uint16_t band);

    // Reverses the bytes of every sample of the window (2, 4 or 8 bytes).
    void byteSwap();

    // Merging (hci_merge.cpp): lays source's valid pixels into this window.
    // A pixel is valid where its alpha lies above a threshold, or where it
    // differs from its no-data value; maskSource (not owned, may be null)
    // narrows the selection for the scene. Mode 0 takes every valid source
    // pixel; mode 1 also weighs the destination's pixel (tolerance scaled
    // by the scene's magnification). With blendAlpha the source is
    // composited over the destination, else copied. 50018, 50017, 50016 for
    // pixels that do not match (alpha aside), 50003 for another mode, 8
    // when memory runs out, or the mask source's error.
    int32_t merge(int32_t mode, const HCIBandBuffer& source, const HCIPixel* sourceNoData,
                  const HCIPixel* destinationNoData, HCIPixelMaskSource* maskSource, const HCISceneRect& scene,
                  double tolerance, bool blendAlpha);
    // The selection of merge: for each row of the two windows' overlap, the
    // runs of source columns to take. 3 when the source has neither alpha nor
    // a no-data pixel, or for a destination data type other than 1, 2, 3, 4
    // or 7; 50003 for a mode other than 0 or 1.
    static int32_t buildMergeMask(int32_t mode, double magnification, double tolerance, bool blendAlpha,
                                  const HCIBandBuffer& destination, const HCIPixel* destinationNoData,
                                  const HCIBandBuffer& source, const HCIPixel* sourceNoData, HCIRowMask& mask);
    // Copies (or, with blendAlpha and an alpha band in either buffer,
    // composites with the over operator) the source over this window, through
    // mask when given. 50001 for a source data type outside 1 to 8, 8 when
    // memory runs out.
    int32_t composite(const HCIRowMask* mask, const HCIBandBuffer& source, bool blendAlpha);

private:
    std::vector<uint8_t*> m_bandPlanes;
    std::vector<uint8_t*> m_windowData;
    std::vector<std::unique_ptr<uint8_t[]>> m_ownedPlanes; // empty unless owned
    HCIPixel m_pixel;
    uint16_t m_numBands;
    uint32_t m_totalWidth;
    uint32_t m_totalHeight;
    uint32_t m_windowX;
    uint32_t m_windowY;
    uint32_t m_windowWidth;
    uint32_t m_windowHeight;
};

} // namespace Halcyra
