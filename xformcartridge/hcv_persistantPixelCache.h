// The persistent pixel cache: a content object placed above a decoder that
// keeps decoded tiles as raw files in a directory tree (one level directory
// per magnification, one directory per tile row) and answers later decodes
// from them, decoding only the tiles that are missing.
//
// Tree: <directory>/<level>/<row>/r<row>.c<col>.w<W>.h<H>.c<model>.bps<bits>
// .smp<type>.bip.raw, the level being -log2(magnification) as "%f" in the C
// locale (magnification 1 gives "-0.000000"). A tile file holds its rows
// top to bottom without padding, pixels interleaved with bands in natural
// order, samples in the machine's byte order; its size is exactly width x
// samples per pixel x bytes per sample x height. Requests the format cannot
// hold exactly (a pixel stride other than the samples per pixel, a scene
// not on whole pixels) are decoded directly and cache nothing.
//
// Files are written under a temporary name in the row directory (a name
// starting with '.', never a tile name) and renamed into place, so readers
// in any thread or process see a whole tile or none, without a lock. A file
// under a tile name counts only at its exact size: a shorter one (a damaged
// tile) is replaced, a longer one (another layout's tile) is neither read
// nor replaced. Temporaries that a killed writer left behind are removed by
// the next writer of the same tile, also one that finds the tile already
// there, once they are older than kStaleTemporarySeconds; a younger one may
// still be in a live writer's hands.
//
// Thread safety: the host sets the settings and links the chain before it
// decodes; decodes may then run from several threads at once. Reads take no
// lock; writes of one object run under its mutex, so one object never
// writes the same tile twice at once. Objects and processes over one
// directory share no lock and need none. The pixelchain objects that may lie
// below (transposer, selector, replacer, watermarker, another cache) serve
// one call at a time: the cache makes its calls down the chain (properties,
// decodes, georeference, background, the look for a watermarker) one at a
// time, under a lock of its own (belowMutex), so several threads through one
// chain get the pixels one thread gets; decodes of missing tiles wait for
// one another, reads of present tiles do not. That lock is never held while
// a tile file is read or written, and the file mutex never while the chain
// is called. It keeps apart this cache's calls only: an object below a
// cache serves that cache alone, while the decoder at the bottom may take
// other callers at the same time.
//
// The pixels of a request do not depend on the requests before it. The
// objects below give a pixel the same value whatever region is decoded, but
// for a watermarker, which stamps the bottom-right corner of each region
// decoded through it. With a watermarker below, each missing tile is decoded
// on its own (no runs, no merged cuts, whatever the max cuts and the utility
// threshold say), so every tile of the grid at the request's magnification
// (tiles cut at the image's edges) is stamped as a decode of that tile
// alone is: in its bottom-right corner when nothing between the watermarker
// and the cache turns the pixels (a tile smaller than the watermark takes
// its upper-left part), and tiles read back hold those same pixels.
// Requests decoded directly (quality 0, a magnification above the max, a
// tile ratio below the threshold, a request the tiles cannot hold) are
// stamped as a decode of the request is.
#pragma once

#include "hc_filespec.h"
#include "hc_mutex.h"
#include "hcv_geoContentBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Halcyra {

class IHCDimsAtMag;

inline constexpr IID IID_IHCPersistantPixelCache = {
    0x6EBD8EB1, 0xE8E0, 0x464E, {0x93, 0xDD, 0x23, 0xCF, 0x77, 0xF4, 0xEC, 0x54}};
inline constexpr IID IID_IHCPersistantPixelCache2 = {
    0xEE323288, 0x56B6, 0x484B, {0xB3, 0x10, 0x30, 0xF9, 0xE2, 0xF5, 0x3B, 0x6D}};

// The cache's settings. Getters other than GetTileSize give the value.
class IHCPersistantPixelCache : public IUnknown {
public:
    // UTF-8 text; null or "" turns caching off. The stored path ends with
    // one separator.
    virtual HRESULT SetCacheDirectory(const char* directory) = 0;
    // The stored path, null when caching is off.
    virtual const char* GetCacheDirectory() = 0;
    // E_INVALIDARG (size kept) for a width or height of 0.
    virtual HRESULT SetTileSize(uint32_t width, uint32_t height) = 0;
    // Either pointer may be null.
    virtual HRESULT GetTileSize(uint32_t* width, uint32_t* height) = 0;
    virtual HRESULT SetTileRatioThreshold(double threshold) = 0;
    virtual double GetTileRatioThreshold() = 0;
    virtual HRESULT SetUtilityThreshold(double threshold) = 0;
    virtual double GetUtilityThreshold() = 0;
    virtual HRESULT SetMaxCuts(uint32_t count) = 0;
    virtual uint32_t GetMaxCuts() = 0;
    virtual HRESULT SetMaxMagnification(double magnification) = 0;
    virtual double GetMaxMagnification() = 0;

protected:
    ~IHCPersistantPixelCache() = default;
};

// Answered with the same table of operations.
class IHCPersistantPixelCache2 : public IHCPersistantPixelCache {
protected:
    ~IHCPersistantPixelCache2() = default;
};

// A rectangle of pixels at a magnification.
struct HCvTileRect {
    double x;
    double y;
    double width;
    double height;
    double mag;
};

// The intersection of a and b; false (out zeroed) when its width or height
// is not above 0. With withMag, out takes a's magnification when a lies
// inside b, b's when b lies inside a, and keeps its own otherwise.
bool intersectRects(const HCvTileRect& a, const HCvTileRect& b, HCvTileRect& out, bool withMag);

// The grid rows and columns a scene touches, for tiles of tw x th over a w x
// h image. Empty ranges are 0..-1. True when part of the scene lies outside
// the image. With wholeOnly only tiles that the scene covers whole count (a
// tile at the image's right or bottom edge is whole when the scene reaches
// that edge). tw and th must not be 0.
struct HCvTileRange {
    int64_t firstRow = 0;
    int64_t lastRow = -1;
    int64_t firstColumn = 0;
    int64_t lastColumn = -1;
    bool empty() const { return lastRow < firstRow || lastColumn < firstColumn; }
};
bool planTiles(uint32_t tw, uint32_t th, const HCvScene& scene, HCvTileRange& range, bool wholeOnly, uint32_t w,
               uint32_t h);

// Groups missing tiles into decodes. In: the runs of each row in row order.
// Passes merge pairs whose union is their bounding box (A grows, B goes, the
// pass goes on with the cut after B) until a pass merges nothing.
void mergeCuts(std::vector<HCvTileRect>& cuts);

// The level directory name of a magnification: -log2(mag) as "%f" in the C
// locale.
std::string levelDirectoryName(double mag);
// The file name of a tile: row, column, the tile's whole width and height,
// colour model, bits per sample and sample type.
std::string tileFileName(int64_t row, int64_t column, const HCvDecodeBuffer& tile);

class HCvPersistantPixelCache : public HCvGeoContentBase, public IHCPersistantPixelCache2 {
public:
    // Temporaries older than this are taken as left by a killed writer.
    static constexpr int64_t kStaleTemporarySeconds = 600;

    // The creator of the class table.
    static HRESULT createInstance(IUnknown* outer, IUnknown** out);

    HCvPersistantPixelCache();
    ~HCvPersistantPixelCache() override;

    HC_COM_FORWARD_IUNKNOWN

    HRESULT NDQueryInterface(const IID& iid, void** out) override;

    // The properties below, then capability bit 0x10 set and "any
    // magnification" (4) turned into "octaves" (2). E_INVALIDARG for null.
    HRESULT GetRasterProps(HCvRasterProps* props) override;
    // See the file comment and hcv_tilePlanning.cpp. Quality 0 (a check)
    // and requests the tiles cannot hold go below unchanged. A decode
    // served through the tiles sets the request's decode state to 3 and its
    // flag to 1, as a decoder does (the transposer copies them). Outside
    // the image the request gets the image's background in its own layout
    // and type, or zeros.
    HRESULT Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress) override;
    // Links imp, then takes its IHCDimsAtMag, the source layout and the
    // background pixel (these never fail the call).
    HRESULT SetContainedImp(IHCContentImp* imp) override;
    // Forwarded; on success the link state is taken again (a decoder knows
    // its size only once initialised).
    HRESULT Init() override;
    HRESULT SetDataSource(IUnknown* source) override;

    HRESULT SetCacheDirectory(const char* directory) override;
    const char* GetCacheDirectory() override;
    HRESULT SetTileSize(uint32_t width, uint32_t height) override;
    HRESULT GetTileSize(uint32_t* width, uint32_t* height) override;
    HRESULT SetTileRatioThreshold(double threshold) override;
    double GetTileRatioThreshold() override;
    HRESULT SetUtilityThreshold(double threshold) override;
    double GetUtilityThreshold() override;
    HRESULT SetMaxCuts(uint32_t count) override;
    uint32_t GetMaxCuts() override;
    HRESULT SetMaxMagnification(double magnification) override;
    double GetMaxMagnification() override;

    // The tile file's path below the directory.
    HCFileSpec tilePath(int64_t row, int64_t column, const HCvDecodeBuffer& tile) const;
    // True when a regular file of exactly the tile's size is there.
    static bool isTileCached(const HCFileSpec& path, const HCvDecodeBuffer& tile);
    // Reads the file into the tile's pixels (which must be allocated). The
    // file must be exactly the tile's size. Failures: 0x80040000 with the
    // status of the step (1 cannot open), E_FAIL for a short or changed file.
    HRESULT readTileFile(const HCFileSpec& path, HCvDecodeBuffer& tile);
    // Writes source's pixels (any layout of the cache's formats) as the tile
    // file, through a temporary and a rename. Nothing is written when a file
    // of at least the tile's size is there. written tells whether the file
    // was made.
    HRESULT writeTileFile(const HCFileSpec& path, const HCvDecodeBuffer& source, bool& written);

    // The layout and pixel taken at link time (tests read them).
    const HCvBufferLayout& sourceLayout() const { return m_sourceLayout; }
    const HCvDecodeBufConfig& background() const { return m_background; }

private:
    // Takes the dims interface, source layout and background from the
    // object below.
    void takeLinkState();
    void releaseDims();

    HRESULT decodeDirect(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress);
    // The object below decodes buffer at best quality.
    HRESULT decodeBelow(HCvDecodeBuffer& buffer);
    // True when a watermarker lies below: it stamps the corner of each
    // region decoded through it.
    bool stampsBelow();
    // The request's background pixel: one pixel in the request's layout
    // (natural band order); when the image has none, the lowest value the
    // request's samples hold (HCvDecodeBufConfig::sampleRange: 0, -128,
    // -32768, or the bottom of the image's own signed bits), as the
    // decoder's pipeline fills outside the image.
    // E_FAIL when the fill refuses the request.
    HRESULT fillBackground(HCvDecodeBuffer& dest);
    // With tileByTile each missing tile is decoded on its own, whatever the
    // cut and utility settings.
    HRESULT decodeAllTiles(HCvDecodeBuffer& dest, const HCvTileRange& range, uint32_t tw, uint32_t th, uint32_t w,
                           uint32_t h, bool tileByTile);
    // Copies the overlap of tile into dest; E_FAIL without overlap or when
    // the copy refuses the buffers.
    HRESULT tileToDest(HCvDecodeBuffer& dest, const HCvDecodeBuffer& tile);
    uint32_t splitAndCache(const HCvDecodeBuffer& source, uint32_t tw, uint32_t th, uint32_t w, uint32_t h);
    bool isTileWorthCaching(const HCvDecodeBuffer& source, const HCvDecodeBuffer& tile);
    // Removes temporaries of the tile older than kStaleTemporarySeconds.
    void removeStaleTemporaries(const std::string& directory, const std::string& prefix);

    HCFileSpec m_directory;
    uint32_t m_tileWidth = 512;
    uint32_t m_tileHeight = 512;
    HCWinMutex m_mutex;
    IHCDimsAtMag* m_dims = nullptr;
    HCvBufferLayout m_sourceLayout{};
    double m_tileRatioThreshold = 0.0;
    double m_utilityThreshold = 0.0;
    uint32_t m_maxCuts = 3;
    double m_maxMagnification = 1.0;
    HCvDecodeBufConfig m_background;
};

} // namespace Halcyra
