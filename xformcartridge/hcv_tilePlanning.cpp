// The persistent pixel cache's Decode: which requests go through the tiles,
// how a request is laid over the tile grid, which tiles are read, how the
// missing ones are grouped into a few decodes of the object below, and how
// fresh tiles are written back.
#include "hc_dtInterfaces.h"
#include "hcv_persistantPixelCache.h"
#include "hcv_pixelchainInterfaces.h"
#include "hcv_sampleAccess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Halcyra {

namespace {

// Named in the result logs together with __LINE__.
const char kSourceFile[] = "hcv_tilePlanning";

double area(const HCvTileRect& r)
{
    return r.width * r.height;
}

HCvTileRect sceneRect(const HCvScene& s)
{
    return HCvTileRect{s.x, s.y, s.width, s.height, s.mag};
}

HCvScene toScene(const HCvTileRect& r)
{
    return HCvScene{r.x, r.y, r.width, r.height, r.mag};
}

bool whole(double v)
{
    // NaN is never whole, since floor(NaN) == NaN is false; 3.0 is whole, 3.5 is not.
    return std::floor(v) == v;
}

// A tile buffer: the scene in the request's layout made interleaved, with
// bands in natural order and unpadded rows. No pixels.
void makeTileBuffer(HCvDecodeBuffer& tile, const HCvTileRect& scene, const HCvBufferLayout& layout)
{
    // Probe, scratch, hit and cut buffers are all built here from the same request layout. So
    // every tile buffer in one Decode shares one sample type, sample count and byte layout.
    HCvDecodeBufConfig::initFromLayout(tile, toScene(scene), layout);
    HCvDecodeBufConfig::setSampleMap(tile, nullptr);
    HCvDecodeBufConfig::setOrder(tile, HCV_ORDER_BIP);
    HCvDecodeBufConfig::setAlignment(tile, 1);
}

// Tile (row, column) of the grid, clipped to the w x h image.
HCvTileRect gridTile(int64_t row, int64_t column, uint32_t tw, uint32_t th, uint32_t w, uint32_t h, double mag)
{
    // Edge tiles are clipped: with tile width 256 and image width 1000, column 3 starts at 768 and
    // is 232 wide.
    const double x = double(column) * tw;
    const double y = double(row) * th;
    return HCvTileRect{x, y, std::min<double>(tw, w - x), std::min<double>(th, h - y), mag};
}

// A view of buffer b over the part r of its scene, sharing its pixels.
HCvDecodeBuffer viewOf(const HCvDecodeBuffer& b, const HCvTileRect& r)
{
    // The copy keeps layout and row bytes; only the scene and the pixel pointer change. For r at
    // (300, 20) in a scene starting at (256, 0), dx is 44 and dy is 20.
    HCvDecodeBuffer v = b;
    v.scene = HCvScene{r.x, r.y, r.width, r.height, b.scene.mag};
    const int64_t dx = static_cast<int64_t>(r.x - b.scene.x);
    const int64_t dy = static_cast<int64_t>(r.y - b.scene.y);
    // Band-sequential layouts step one sample per pixel, and their planes keep their offsets
    // through the copied sample map.
    v.pBits = static_cast<uint8_t*>(b.pBits) + dx * int64_t(pixelStepBytes(b.layout)) + dy * int64_t(b.layout.rowBytes);
    return v;
}

} // namespace

bool intersectRects(const HCvTileRect& a, const HCvTileRect& b, HCvTileRect& out, bool withMag)
{
    // Example: {0, 0, 10, 10} and {5, 5, 10, 10} meet in {5, 5, 5, 5}.
    const double x0 = std::max(a.x, b.x);
    const double y0 = std::max(a.y, b.y);
    const double x1 = std::min(a.x + a.width, b.x + b.width);
    const double y1 = std::min(a.y + a.height, b.y + b.height);
    // Touching edges give a zero width and count as no overlap; the negated test also treats NaN
    // as no overlap.
    if (!(x1 - x0 > 0) || !(y1 - y0 > 0)) {
        // Without withMag, the caller's mag is kept even on a miss.
        out = HCvTileRect{0, 0, 0, 0, withMag ? 0.0 : out.mag};
        return false;
    }
    // withMag takes the mag of whichever rectangle lies inside the other. When neither does, out
    // keeps the mag the caller put in it.
    if (withMag) {
        const bool aInB = a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
        const bool bInA = b.x >= a.x && b.y >= a.y && b.x + b.width <= a.x + a.width && b.y + b.height <= a.y + a.height;
        if (aInB)
            out.mag = a.mag;
        else if (bInA)
            out.mag = b.mag;
    }
    out.x = x0;
    out.y = y0;
    out.width = x1 - x0;
    out.height = y1 - y0;
    return true;
}

bool planTiles(uint32_t tw, uint32_t th, const HCvScene& scene, HCvTileRange& range, bool wholeOnly, uint32_t w,
               uint32_t h)
{
    // The range is reset first, so callers see an empty range whenever planning stops early.
    range = HCvTileRange();
    HCvTileRect clip{0, 0, 0, 0, scene.mag};
    const bool meets = intersectRects(sceneRect(scene), HCvTileRect{0, 0, double(w), double(h), scene.mag}, clip, false);
    // The return value says whether part of the scene lies outside the image and needs background.
    // It does not say whether any tiles were found.
    const bool needsBackground = !meets || clip.width < scene.width || clip.height < scene.height;
    if (!meets || tw == 0 || th == 0)
        return needsBackground;
    int64_t x0 = static_cast<int64_t>(clip.x);
    int64_t y0 = static_cast<int64_t>(clip.y);
    // x1 and y1 are the last covered pixels, inclusive: a clip from 100 with width 600 gives x0 =
    // 100 and x1 = 699.
    int64_t x1 = static_cast<int64_t>(clip.x + clip.width - 1);
    int64_t y1 = static_cast<int64_t>(clip.y + clip.height - 1);
    // wholeOnly keeps only tiles the clip covers completely, or tiles that end at the image edge.
    // With tile width 256 and that clip, x0 rounds up to 256 and x1 drops by 700 % 256 = 188 to
    // 511, leaving column 1.
    if (wholeOnly) {
        x0 = (x0 + tw - 1) / tw * tw;
        y0 = (y0 + th - 1) / th * th;
        if ((x1 + 1) % tw != 0 && x1 + 1 != int64_t(w))
            x1 -= (x1 + 1) % tw;
        if ((y1 + 1) % th != 0 && y1 + 1 != int64_t(h))
            y1 -= (y1 + 1) % th;
        if (y1 - y0 < 1 || x1 - x0 < 1)
            return needsBackground;
    }
    // Without wholeOnly every tile touched is listed: the same clip gives columns 0 to 2.
    range.firstColumn = x0 / tw;
    range.lastColumn = x1 / tw;
    range.firstRow = y0 / th;
    range.lastRow = y1 / th;
    return needsBackground;
}

void mergeCuts(std::vector<HCvTileRect>& cuts)
{
    // Whole passes repeat until none merges, because a grown cut may now fit a cut already passed
    // over.
    bool merged = true;
    while (merged) {
        merged = false;
        for (size_t i = 0; i < cuts.size(); ++i) {
            for (size_t j = i + 1; j < cuts.size();) {
                HCvTileRect& a = cuts[i];
                const HCvTileRect& b = cuts[j];
                const double x0 = std::min(a.x, b.x);
                const double y0 = std::min(a.y, b.y);
                const double x1 = std::max(a.x + a.width, b.x + b.width);
                const double y1 = std::max(a.y + a.height, b.y + b.height);
                // Two cuts merge when their areas add up to their bounding box, so that together
                // they fill it. {0, 0, 512, 256} and {0, 256, 512, 256} become {0, 0, 512, 512};
                // diagonal neighbours never merge.
                if (area(a) + area(b) == (x1 - x0) * (y1 - y0)) {
                    a = HCvTileRect{x0, y0, x1 - x0, y1 - y0, a.mag};
                    // The grown cut goes on with the cut that followed b.
                    cuts.erase(cuts.begin() + std::ptrdiff_t(j));
                    merged = true;
                } else {
                    ++j;
                }
            }
        }
    }
}

HRESULT HCvPersistantPixelCache::decodeDirect(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress)
{
    // Bypasses the tiles: the caller's quality and progress go to the base Decode. Each call to
    // the objects below in this file holds belowMutex.
    HCWinMutexLock lock(&belowMutex());
    return HCvContentBase::Decode(buffer, quality, progress);
}

HRESULT HCvPersistantPixelCache::decodeBelow(HCvDecodeBuffer& buffer)
{
    HCWinMutexLock lock(&belowMutex());
    // Tiles and the background probe are always decoded at best quality with no progress, whatever
    // the request asked for.
    return HCvContentBase::Decode(&buffer, HCV_BEST_QUALITY, nullptr);
}

bool HCvPersistantPixelCache::stampsBelow()
{
    HCWinMutexLock lock(&belowMutex());
    IHCContentImp* imp = containedImp();
    void* found = nullptr;
    // Only the presence of a watermarker counts; the interface found is released at once.
    if (!imp || FAILED(imp->FindInterface(IID_IHCWatermarkerImp, &found)) || !found)
        return false;
    static_cast<IUnknown*>(found)->Release();
    return true;
}

HRESULT HCvPersistantPixelCache::Decode(HCvDecodeBuffer* destBuf, int32_t quality, IHCDecodeProgress* progress)
{
    if (!destBuf)
        return E_INVALIDARG;
    const HCIOLogger log(getLogWriter());
    try {
        HCvRasterProps props;
        GetRasterProps(&props);
        // A request the source layout or raster cannot serve is refused before any other work.
        HRESULT hr = validate(*destBuf, m_sourceLayout, props);
        if (FAILED(hr))
            return hr;

        const HCvScene& scene = destBuf->scene;
        const HCvBufferLayout& layout = destBuf->layout;
        // Tiles hold whole pixels with no padding between them: other
        // requests are served directly, so that nothing is truncated.
        const bool tileable = whole(scene.x) && whole(scene.y) && whole(scene.width) && whole(scene.height) &&
                              (layout.bandOrder != HCV_ORDER_BIP || layout.pixelStride == layout.samplesPerPixel);
        // Requests go direct when there is no cache directory, the magnification is above what the
        // cache keeps, or the quality is 0 or less. They also go direct when not tileable, such as
        // a scene at x 10.5 or a BGRX request whose stride of 4 exceeds its three samples.
        if (!m_directory.utf8Path() || m_maxMagnification < scene.mag || quality <= 0 || !tileable)
            return decodeDirect(destBuf, quality, progress);

        uint32_t w = 0, h = 0;
        // The image size at this magnification comes from m_dims under the lock. When there is no
        // m_dims, or it gives 0, the navigator's scene size, rounded up, is used instead.
        if (m_dims) {
            HCWinMutexLock lock(&belowMutex());
            m_dims->GetDimsAtMag(scene.mag, &w, &h);
        }
        if (!m_dims || w == 0 || h == 0) {
            HCvNavigator nav;
            nav.setImage(props);
            nav.setMagnification(scene.mag, HCV_SPACE_NORMALIZED, 0.5);
            HCvDecodeBuffer view{};
            nav.getScene(view, HCV_SPACE_MAG, false);
            w = static_cast<uint32_t>(std::ceil(view.scene.width));
            h = static_cast<uint32_t>(std::ceil(view.scene.height));
        }

        // Tiles that are tiny next to the image are not cached: 256-pixel tiles on a
        // 100000-pixel-wide image give a ratio of 0.00256.
        if (m_tileRatioThreshold > 0) {
            const double rx = double(m_tileWidth) / double(w);
            const double ry = double(m_tileHeight) / double(h);
            if (rx < m_tileRatioThreshold || ry < m_tileRatioThreshold) {
                log.logLevel7("HCvPersistantPixelCache::Decode - tile ratio (%f,%f) below threshold (%f), avoiding cache",
                              rx, ry, m_tileRatioThreshold);
                return decodeDirect(destBuf, quality, progress);
            }
        }

        // An image narrower than a tile uses its own width: w = 100 with tile width 256 gives tw =
        // 100, one tile per row.
        const uint32_t tw = w != 0 && w < m_tileWidth ? w : m_tileWidth;
        const uint32_t th = h != 0 && h < m_tileHeight ? h : m_tileHeight;
        HCvTileRange range;
        // Background is filled over the whole request first, and decoded tiles then overwrite the
        // part inside the image; the other order would erase them.
        if (planTiles(tw, th, scene, range, false, w, h)) {
            hr = fillBackground(*destBuf);
            if (FAILED(hr))
                return hr;
        }
        // A request wholly outside the image ends with the background alone.
        if (!range.empty())
            hr = decodeAllTiles(*destBuf, range, tw, th, w, h, stampsBelow());
        if (SUCCEEDED(hr)) {
            destBuf->reserved1 = 3;
            destBuf->reserved2 = 1;
        }
        return hr;
    } catch (const HCUtilException&) {
        return E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT HCvPersistantPixelCache::fillBackground(HCvDecodeBuffer& dest)
{
    // One pixel in the request's own layout, its bands side by side.
    alignas(8) uint8_t memory[HCV_MAX_SAMPLES * 4 + 8] = {};
    HCvDecodeBuffer pixel{};
    HCvDecodeBufConfig::initFromLayout(pixel, HCvScene{0, 0, 1, 1, 1.0}, dest.layout);
    // A natural map puts the pixel's bands side by side, the way fillBufferWithPixel reads the
    // fill value.
    HCvDecodeBufConfig::setSampleMap(pixel, nullptr);
    // The pixel must fit the stack memory; a layout whose single pixel needs more is refused.
    if (HCvDecodeBufConfig::getBufferSize(pixel) > sizeof memory)
        return E_FAIL;
    pixel.pBits = memory;
    // What the objects below give outside the image, as a decode without
    // the cache gets it (a replaced background included); else the
    // background pixel, and so under a watermark, which would stamp it.
    if (!stampsBelow()) {
        HCvDecodeBuffer outside = pixel;
        outside.scene = HCvScene{-1, -1, 1, 1, dest.scene.mag};
        if (SUCCEEDED(decodeBelow(outside)))
            return fillBufferWithPixel(&dest, &pixel) == HCV_SAMPLES_DONE ? S_OK : E_FAIL;
        std::memset(memory, 0, sizeof memory);
    }
    bool given = false;
    {
        HCWinMutexLock lock(&belowMutex());
        void* found = nullptr;
        // The interface query and GetBackgroundColor run under belowMutex. The colour counts only
        // when the call succeeds and reports it present.
        if (SUCCEEDED(FindInterface(IID_IHCBackgroundColor, &found)) && found) {
            int32_t present = 0;
            const HRESULT hr = static_cast<IHCBackgroundColor*>(found)->GetBackgroundColor(&present, &pixel);
            static_cast<IHCBackgroundColor*>(found)->Release();
            given = SUCCEEDED(hr) && present;
        }
    }
    if (!given) {
        // The lowest value the request's samples hold, as the decoder's own
        // background outside the image: the same level in every type, and
        // transparent alpha.
        HCvRasterProps props;
        GetRasterProps(&props);
        // low is the minimum of the request's sample range. Only signed integer types store it;
        // every other type keeps the zeroed bytes. With a minimum of -128, an INT8 band holds the
        // byte 0x80.
        const double low =
            HCvDecodeBufConfig::sampleRange(dest.layout, HCvDecodeBufConfig::nativeSampleType(props)).minimum;
        const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(dest.layout.sampleType);
        std::memset(memory, 0, sizeof memory);
        for (uint32_t b = 0; b < pixel.layout.samplesPerPixel; ++b) {
            uint8_t* at = memory + size_t(b) * bytes;
            switch (dest.layout.sampleType) {
            case HCV_TYPE_INT8: *at = uint8_t(int8_t(low)); break;
            case HCV_TYPE_INT16: { const int16_t v = int16_t(low); std::memcpy(at, &v, 2); break; }
            default: break; // unsigned types and floats: 0
            }
        }
    }
    // Both ways of getting the value end in the same fill; a refusal becomes E_FAIL.
    return fillBufferWithPixel(&dest, &pixel) == HCV_SAMPLES_DONE ? S_OK : E_FAIL;
}

HRESULT HCvPersistantPixelCache::decodeAllTiles(HCvDecodeBuffer& destBuf, const HCvTileRange& range, uint32_t tw,
                                                uint32_t th, uint32_t w, uint32_t h, bool tileByTile)
{
    const HCIOLogger log(getLogWriter());
    HCIOLogWriterInf* writer = getLogWriter();
    const double mag = destBuf.scene.mag;
    // Range indices are inclusive, hence the + 1.
    const int64_t rows = range.lastRow - range.firstRow + 1;
    const int64_t columns = range.lastColumn - range.firstColumn + 1;

    struct Hit {
        HCvTileRect scene;
        HCFileSpec path;
    };
    std::vector<Hit> hits;
    // One slot per tile of the range, in row-major order; slots left with zero width are cache
    // hits.
    std::vector<HCvTileRect> missing(static_cast<size_t>(rows * columns), HCvTileRect{0, 0, 0, 0, mag});
    std::vector<HCvTileRect> cuts;
    double missingArea = 0;
    int32_t cacheReads = 0;
    uint32_t cacheWrites = 0;

    // Survey.
    HCvDecodeBuffer probe{};
    // Survey: each tile's path comes from a probe buffer in tile layout, and the cache is only
    // asked whether it holds the file. Nothing is read yet.
    for (int64_t r = range.firstRow; r <= range.lastRow; ++r) {
        for (int64_t c = range.firstColumn; c <= range.lastColumn; ++c) {
            const HCvTileRect t = gridTile(r, c, tw, th, w, h, mag);
            makeTileBuffer(probe, t, destBuf.layout);
            HCFileSpec path = tilePath(r, c, probe);
            if (isTileCached(path, probe)) {
                if (writer)
                    writer->write(HC_LOG_TRACE, "HCvPersistantPixelCache: cache hit");
                hits.push_back(Hit{t, std::move(path)});
            } else {
                // The slot index is (r - firstRow) x columns + (c - firstColumn). missingArea sums
                // the tiles still to be decoded.
                missing[size_t((r - range.firstRow) * columns + (c - range.firstColumn))] = t;
                missingArea += area(t);
            }
        }
    }

    // Runs of missing tiles per row; each tile alone when decoded one by
    // one.
    for (int64_t r = 0; r < rows; ++r) {
        HCvTileRect run{0, 0, 0, 0, mag};
        // c runs one past the last column so that the last run is pushed when the row ends. A row
        // missing columns 0, 1 and 3 gives a run covering 0 to 1 and a run for 3.
        for (int64_t c = 0; c <= columns; ++c) {
            const HCvTileRect* t = c < columns ? &missing[size_t(r * columns + c)] : nullptr;
            const bool isMissing = t && t->width > 0;
            // A tile joins a run only with a matching y and height, and never when tileByTile is
            // set.
            if (isMissing && run.width > 0 && !tileByTile && t->y == run.y && t->height == run.height) {
                run.width += t->width;
                continue;
            }
            if (run.width > 0)
                cuts.push_back(run);
            run = isMissing ? HCvTileRect{t->x, t->y, t->width, t->height, mag} : HCvTileRect{0, 0, 0, 0, mag};
        }
    }
    // Runs in neighbouring rows with the same x and width then merge into rectangles.
    if (!tileByTile)
        mergeCuts(cuts);

    // Utility: shrink cuts to the request while the request is a small part
    // of what would be decoded.
    if (!cuts.empty() && m_utilityThreshold > 0 && !tileByTile) {
        const double requestArea = destBuf.scene.width * destBuf.scene.height;
        // utility is the request area over the missing area. A 100 x 100 request inside one
        // missing 256 x 256 tile gives 10000 / 65536, about 0.15. Below a threshold of 0.5, the
        // cut shrinks to the request and utility becomes 1.
        double utility = requestArea / missingArea;
        const HCvTileRect request = sceneRect(destBuf.scene);
        for (size_t i = 0; i < cuts.size() && utility < m_utilityThreshold; ++i) {
            HCvTileRect shrunk = cuts[i];
            // A cut that misses the request shrinks to nothing, loses its whole area from
            // missingArea, and is dropped below.
            intersectRects(request, cuts[i], shrunk, true);
            missingArea -= area(cuts[i]) - area(shrunk);
            cuts[i] = shrunk;
            utility = requestArea / missingArea;
        }
        cuts.erase(std::remove_if(cuts.begin(), cuts.end(), [](const HCvTileRect& c) { return !(c.width > 0); }),
                   cuts.end());
    }
    // planned is the count before recovered hits join the cuts, and is kept for the log.
    const size_t planned = cuts.size();

    // With too many cuts, the whole request is decoded at once and the cache hits are not read.
    // Whole tiles of the result are then written.
    if (planned > m_maxCuts && !tileByTile) {
        cuts.clear();
        const HRESULT hr = decodeBelow(destBuf);
        log.logResult(hr, "%s (file: %s line: %d)", "HCvContentBase::Decode( destBuf, HCV_BEST_QUALITY, NULL )",
                      kSourceFile, __LINE__);
        if (FAILED(hr))
            return hr;
        cacheWrites = splitAndCache(destBuf, tw, th, w, h);
    } else {
        if (!hits.empty()) {
            // One buffer serves every hit in turn.
            HCvDecodeBufConfig scratch;
            // Sized for a full tile, so every hit fits in it, edge tiles included.
            makeTileBuffer(scratch, HCvTileRect{0, 0, double(tw), double(th), mag}, destBuf.layout);
            if (HCvDecodeBufConfig::alloc(scratch, nullptr) == 0)
                return E_OUTOFMEMORY;
            for (const Hit& hit : hits) {
                HCvDecodeBuffer tile{};
                makeTileBuffer(tile, hit.scene, destBuf.layout);
                // Each hit's record points at the shared scratch memory, with its own scene that
                // may be smaller.
                tile.pBits = scratch.pBits;
                // A tile that cannot be read is decoded with the cuts, and written again through
                // splitAndCache.
                if (FAILED(readTileFile(hit.path, tile))) {
                    log.logLevel6("cached tile %s will be recovered", hit.path.ansiPath() ? hit.path.ansiPath() : "");
                    cuts.push_back(hit.scene);
                    continue;
                }
                const HRESULT hr = tileToDest(destBuf, tile);
                if (FAILED(hr))
                    return hr;
                ++cacheReads;
            }
        }
        // For each cut: decode below into its own buffer, copy it into the request, then cache its
        // whole tiles. A failed cache write is only logged in splitAndCache and does not fail the
        // decode.
        for (const HCvTileRect& cut : cuts) {
            HCvDecodeBufConfig tileBuf;
            makeTileBuffer(tileBuf, cut, destBuf.layout);
            if (HCvDecodeBufConfig::alloc(tileBuf, nullptr) == 0)
                return E_OUTOFMEMORY;
            HRESULT hr = decodeBelow(tileBuf);
            log.logResult(hr, "%s (file: %s line: %d)", "HCvContentBase::Decode( tileBuf.getBufPtr(), HCV_BEST_QUALITY, NULL )",
                          kSourceFile, __LINE__);
            if (FAILED(hr))
                return hr;
            hr = tileToDest(destBuf, tileBuf);
            log.logResult(hr, "%s (file: %s line: %d)", "tileToDest( *destBuf, tileBuf.getBuf() )", kSourceFile,
                          __LINE__);
            if (FAILED(hr))
                return hr;
            cacheWrites += splitAndCache(tileBuf, tw, th, w, h);
        }
    }
    log.logLevel6("HCvPersistantPixelCache::decodeAllTiles: totalTiles: %d, numCuts: %d/%d, cacheReads: %d "
                  "cacheWrites: %d",
                  static_cast<int>(rows * columns), static_cast<int>(cuts.size()), static_cast<int>(planned),
                  cacheReads, static_cast<int>(cacheWrites));
    // Reaching this point means every tile either came from the cache or was decoded.
    return S_OK;
}

HRESULT HCvPersistantPixelCache::tileToDest(HCvDecodeBuffer& dest, const HCvDecodeBuffer& tile)
{
    HCvTileRect overlap{0, 0, 0, 0, dest.scene.mag};
    // Both views take the overlap's scene, so their widths and heights match exactly, as
    // copyBufferSamples requires.
    if (!intersectRects(sceneRect(dest.scene), sceneRect(tile.scene), overlap, false))
        return E_FAIL;
    HCvDecodeBuffer to = viewOf(dest, overlap);
    const HCvDecodeBuffer from = viewOf(tile, overlap);
    // copyBufferSamples converts between the tile's interleaved, unpadded layout and the request's
    // layout.
    return copyBufferSamples(&to, &from) == HCV_SAMPLES_DONE ? S_OK : E_FAIL;
}

uint32_t HCvPersistantPixelCache::splitAndCache(const HCvDecodeBuffer& source, uint32_t tw, uint32_t th, uint32_t w,
                                                uint32_t h)
{
    HCvTileRange range;
    // Only tiles the source covers completely, or tiles that end at the image edge, are written.
    planTiles(tw, th, source.scene, range, true, w, h);
    if (range.empty())
        return 0;
    const HCIOLogger log(getLogWriter());
    // Tiles end at the source's edge and at the image's: a tile reaching
    // past the image would carry background under a name no survey reads.
    const double right = std::min(source.scene.x + source.scene.width, double(w));
    const double bottom = std::min(source.scene.y + source.scene.height, double(h));
    uint32_t count = 0;
    for (int64_t r = range.firstRow; r <= range.lastRow; ++r) {
        for (int64_t c = range.firstColumn; c <= range.lastColumn; ++c) {
            // Starts from the full grid tile, then clips it to the source and image edges.
            HCvTileRect t{double(c) * tw, double(r) * th, double(tw), double(th), source.scene.mag};
            if (t.x + t.width > right)
                t.width = right - t.x;
            if (t.y + t.height > bottom)
                t.height = bottom - t.y;
            if (!(t.width > 0) || !(t.height > 0))
                continue;
            HCvDecodeBuffer view = source;
            // The worth check sees the tile's scene on the source's record. The view with moved
            // pixels is built only for tiles that pass.
            view.scene = toScene(t);
            if (!isTileWorthCaching(source, view))
                continue;
            view = viewOf(source, t);
            const HCFileSpec path = tilePath(r, c, view);
            bool written = false;
            // writeTileFile reports through written whether a file was written, and only those
            // count. A failure is logged and the next tile is tried.
            if (FAILED(writeTileFile(path, view, written)))
                log.logError("HCvPersistantPixelCache::splitAndCache: error writing file %s",
                             path.ansiPath() ? path.ansiPath() : "");
            else if (written)
                ++count;
        }
    }
    return count;
}

bool HCvPersistantPixelCache::isTileWorthCaching(const HCvDecodeBuffer& source, const HCvDecodeBuffer& tile)
{
    HCvTileRect overlap{0, 0, 0, 0, tile.scene.mag};
    intersectRects(sceneRect(source.scene), sceneRect(tile.scene), overlap, false);
    const double tileArea = tile.scene.width * tile.scene.height;
    // utility is the share of the tile that the source covers: 128 x 256 of a 256 x 256 tile gives
    // 0.5.
    const double utility = area(overlap) / tileArea;
    const HCIOLogger log(getLogWriter());
    // A threshold of 0 or less caches every tile.
    if (m_utilityThreshold > 0 && utility < m_utilityThreshold) {
        log.logLevel7("HCvPersistantPixelCache: cache miss, NOT decoding tile with utility %f (%f/%f)", utility,
                      area(overlap), tileArea);
        return false;
    }
    log.logLevel7("HCvPersistantPixelCache: cache miss, decoding tile with utility %f (%f/%f)", utility,
                  area(overlap), tileArea);
    return true;
}

} // namespace Halcyra
