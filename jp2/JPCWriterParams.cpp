/*
 * Implements the setters and queries of the codestream parameters. resetToDefaults puts every
 * field back, and setFromImage derives levels, precision, image and tile sizes, the colour
 * transform and the fragment size from a pixel and a size. The setters then clamp or check against
 * those derived bounds, so they only make sense after setFromStage or setFromReaderStage, which
 * reset first and discard earlier settings. setTileSize and setCodeblockSize depend on each other:
 * tiles are raised to the code-block size, and code-blocks must fit the tile. getLayerRatios and
 * getLayerTarget turn targetRatio or layerBytes into per-layer figures; allocation failures return
 * 8.
 */
#include "JPCWriterParams.h"

#include "JPCWriterStatus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace Halcyra {

namespace {

// v & (v - 1) clears the lowest set bit, leaving 0 only for a single bit: 64 & 63 = 0, but 48 & 47
// = 32. Zero and negatives fail.
bool isPowerOfTwo(int64_t v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

// ceil(log2(m)) - 2, 0 for m <= 4.
uint8_t maxLevelsOf(uint32_t m)
{
    if (m <= 4)
        return 0;
    // Finds the smallest bits with 2^bits >= m, shifting in 64 bits so m above 2^31 cannot
    // overflow: m = 1000 gives bits 10, so 8 levels; m = 5 gives 1.
    uint32_t bits = 0;
    while ((uint64_t(1) << bits) < m)
        ++bits;
    return uint8_t(bits - 2);
}

// Values m, m/2, m/4, ... that are at least 32.
uint8_t levelsOf(uint32_t m)
{
    // m = 1000 halves through 500, 250, 125 and 62, then stops at 31, giving 5 levels; any m below
    // 32 gives 0.
    uint8_t n = 0;
    while (m >= 32) {
        ++n;
        m /= 2;
    }
    return n;
}

int32_t fromEnvironment(const char* name)
{
    // An unset variable gives -1; text that is not a number gives atoi's 0.
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : -1;
}

} // namespace

JPCWriterParams::~JPCWriterParams() = default;

int32_t JPCWriterParams::resetToDefaults()
{
    imageStage = nullptr;
    targetRatio = 0.0f;
    levels = 5;
    maxLevels = 99;
    startLevels = 5;
    precision = 32;
    minPrecision = 1;
    maxPrecision = 32;
    imagePrecision = 32;
    numLayers = 20;
    minLayers = 1;
    maxLayers = 16000;
    tileWidth = tileHeight = 0;
    minTileWidth = minTileHeight = 16;
    // With no image known, setTileSize skips the image cap, so a requested 0 becomes 0, then
    // minimum 16, then code-block 64.
    imageWidth = imageHeight = 0;
    maxTileWidth = maxTileHeight = 0;
    flushPeriod = 0x7FFFFFFF;
    precinctWidths.reset();
    precinctHeights.reset();
    numPrecincts = 0;
    progressionOrder = 1;
    codeblockWidth = codeblockHeight = 64;
    minCodeblockWidth = minCodeblockHeight = 4;
    maxCodeblockWidth = maxCodeblockHeight = 4096;
    tilePartsFlags = 0;
    generatePLT = false;
    generateTLM = 0;
    irreversible = false;
    useYCC = false;
    roiShape = 1;
    roiMethod = 1;
    roiRect.reset();
    roiInside = true;
    roiMask.reset();
    roiWeight = 1.0f;
    roiLevels = 0;
    roiShift = 0;
    fragmentWidth = fragmentHeight = -1;
    recordInComments = true;
    profile = 0;
    codestreamSwitch = false;
    layerBytes.reset();
    numLayerBytes = 0;
    return 0;
}

int32_t JPCWriterParams::setFromImage(const HCIPixel& pixel, uint32_t width, uint32_t height)
{
    const uint32_t m = std::min(width, height);
    levels = levelsOf(m);
    maxLevels = maxLevelsOf(m);
    startLevels = levels;
    const HCISample* first = pixel.getSample(0);
    // Precision comes from sample 0, or 8 without one; a 2-byte sample of 12 bits gives precision
    // 12 and maxPrecision 16.
    precision = first ? int32_t(first->getPrecision()) : 8;
    imagePrecision = precision;
    minPrecision = 1;
    maxPrecision = first ? int32_t(first->getBytesPerSample() * 8) : 8;
    // Clamped so the width and height fit the int32_t fields.
    imageWidth = maxTileWidth = int32_t(std::min<uint32_t>(width, 0x7FFFFFFF));
    imageHeight = maxTileHeight = int32_t(std::min<uint32_t>(height, 0x7FFFFFFF));
    // The encoder holds whole tiles: large images get tiles.
    const bool tiled = uint64_t(width) * height > kAutoTileArea;
    // 3000 x 2000 (6,000,000 pixels) passes 2048 x 2048 and gets 1024 x 1024 tiles; exactly 2048 x
    // 2048 is not greater and stays one tile.
    tileWidth = tiled ? std::min(imageWidth, kAutoTileSize) : imageWidth;
    tileHeight = tiled ? std::min(imageHeight, kAutoTileSize) : imageHeight;
    minTileWidth = minTileHeight = 16;
    flushPeriod = 0;
    useYCC = pixel.getBaseColorSpace() == HCI_CS_RGB;
    fragmentWidth = fromEnvironment("HC_J2K_FRAG_WIDTH");
    fragmentHeight = fromEnvironment("HC_J2K_FRAG_HEIGHT");
    return 0;
}

int32_t JPCWriterParams::setFromStage(HCIImageStage* stage)
{
    resetToDefaults();
    // A null stage or one without pixel properties leaves the defaults and returns 0, with
    // imageStage still null.
    if (!stage || !stage->getPixelProps())
        return 0;
    // Keeping the stage lets getMaxLevels and setTileSize's tile-count check use its current size.
    imageStage = stage;
    return setFromImage(*stage->getPixelProps(), stage->getWidth(), stage->getHeight());
}

int32_t JPCWriterParams::setFromReaderStage(HCIImageStage* stage)
{
    resetToDefaults();
    if (!stage || !stage->getPixelProps())
        return 0;
    // imageStage stays null here, so getMaxLevels returns the stored maxLevels and setTileSize
    // skips the tile-count check.
    return setFromImage(*stage->getPixelProps(), stage->getWidth(), stage->getHeight());
}

uint32_t JPCWriterParams::getMaxLevels() const
{
    if (!imageStage)
        return maxLevels;
    return maxLevelsOf(std::min(imageStage->getWidth(), imageStage->getHeight()));
}

int32_t JPCWriterParams::setLevels(uint32_t n)
{
    // Clamped to the stored maxLevels: on a 1000-pixel side, setLevels(12) gives 8.
    levels = uint8_t(std::min<uint32_t>(n, maxLevels));
    return 0;
}

int32_t JPCWriterParams::setPrecision(int32_t p)
{
    // Out-of-range values are clamped into [minPrecision, maxPrecision], not rejected.
    precision = std::max(minPrecision, std::min(p, maxPrecision));
    return 0;
}

int32_t JPCWriterParams::setNumLayers(int32_t n)
{
    numLayers = std::max(minLayers, std::min(n, maxLayers));
    return 0;
}

int32_t JPCWriterParams::setTileSize(int32_t width, int32_t height)
{
    int32_t sizes[2] = {width, height};
    const int32_t image[2] = {imageWidth, imageHeight};
    const int32_t minimum[2] = {minTileWidth, minTileHeight};
    const int32_t block[2] = {codeblockWidth, codeblockHeight};
    for (int i = 0; i < 2; ++i) {
        int32_t& v = sizes[i];
        // Steps in order: 0 to the image size, raise to the minimum, cap at the image, then raise
        // to the code-block size, which wins last: 10 on a 1000 image with 64 code-blocks becomes
        // 64.
        if (v == 0)
            v = image[i];
        if (v < minimum[i])
            v = minimum[i];
        if (image[i] > 0 && v > image[i])
            v = image[i];
        v = std::max(v, block[i]);
    }
    if (imageStage) {
        // The +1 counts a partial tile: 100000 x 100000 with 256 tiles gives about 391.6 squared,
        // roughly 153,000, so the call fails and the tile fields keep their old values.
        const double across = double(imageWidth) / sizes[0] + 1.0;
        const double down = double(imageHeight) / sizes[1] + 1.0;
        if (across * down > 65535.0)
            return J2K_TOO_MANY_TILES;
    }
    tileWidth = sizes[0];
    tileHeight = sizes[1];
    return 0;
}

int32_t JPCWriterParams::setCodeblockSize(int32_t width, int32_t height)
{
    // 64 x 64 passes (4096), 128 x 64 fails (8192) and 48 fails as not a power of two; the tile
    // must already be at least as large.
    if (width < minCodeblockWidth || width > maxCodeblockWidth || height < minCodeblockHeight ||
        height > maxCodeblockHeight || width > tileWidth || height > tileHeight || !isPowerOfTwo(width) ||
        !isPowerOfTwo(height) || int64_t(width) * height > 4096)
        return J2K_BAD_CODEBLOCK_SIZE;
    codeblockWidth = width;
    codeblockHeight = height;
    return 0;
}

int32_t JPCWriterParams::setPrecincts(const int32_t* widths, const int32_t* heights, int32_t n)
{
    if (n == 0) {
        precinctWidths.reset();
        precinctHeights.reset();
        numPrecincts = 0;
        return 0;
    }
    if (n < 0 || n > int32_t(maxLevels) + 1 || !widths || !heights)
        return J2K_BAD_PRECINCTS;
    for (int32_t i = 0; i < n; ++i)
        if (!isPowerOfTwo(widths[i]) || !isPowerOfTwo(heights[i]))
            return J2K_BAD_PRECINCTS;
    // Copies are made so the caller's arrays need not outlive the call; if allocation fails, the
    // old precincts stay.
    std::unique_ptr<int32_t[]> w(new (std::nothrow) int32_t[size_t(n)]);
    std::unique_ptr<int32_t[]> h(new (std::nothrow) int32_t[size_t(n)]);
    if (!w || !h)
        return 8;
    std::copy(widths, widths + n, w.get());
    std::copy(heights, heights + n, h.get());
    precinctWidths = std::move(w);
    precinctHeights = std::move(h);
    numPrecincts = n;
    return 0;
}

int32_t JPCWriterParams::setProgressionOrder(int32_t order)
{
    progressionOrder = order;
    return 0;
}

int32_t JPCWriterParams::setIrreversible(bool flag)
{
    irreversible = flag;
    return 0;
}

int32_t JPCWriterParams::setUseYCC(bool flag)
{
    useYCC = flag;
    return 0;
}

int32_t JPCWriterParams::setLayerBytes(const int64_t* bytes, int32_t n)
{
    // A null array or a count of 0 or less clears; the count is not checked against numLayers.
    if (!bytes || n <= 0) {
        layerBytes.reset();
        numLayerBytes = 0;
        return 0;
    }
    std::unique_ptr<int64_t[]> copy(new (std::nothrow) int64_t[size_t(n)]);
    if (!copy)
        return 8;
    std::copy(bytes, bytes + n, copy.get());
    layerBytes = std::move(copy);
    numLayerBytes = n;
    return 0;
}

void JPCWriterParams::setRoiRect(const HCISceneRect* rect)
{
    roiRect.reset(rect ? new HCISceneRect(*rect) : nullptr);
}

void JPCWriterParams::setRoiMask(HCIImageStage* mask)
{
    roiMask = mask;
}

int32_t JPCWriterParams::getLayerRatios(uint64_t rawBytes, double* ratios, int32_t capacity) const
{
    // Ratios must fall layer by layer; one of 1 or less asks for everything
    // left, so it ends the list as 0.
    int32_t count = 0;
    // A ratio not strictly below the previous one is skipped, but the loop goes on; a ratio of 1
    // or less appends 0 and stops it.
    auto add = [&](double r) {
        if (r <= 1.0) {
            ratios[count++] = 0.0;
            return false;
        }
        if (count == 0 || r < ratios[count - 1])
            ratios[count++] = r;
        return true;
    };
    if (targetRatio > 0.0f && std::isfinite(targetRatio)) {
        // Each layer doubles the bytes of the one before, up to the target.
        const int32_t n = std::max(1, std::min(numLayers, capacity));
        for (int32_t i = 0; i < n && add(double(targetRatio) * std::ldexp(1.0, n - 1 - i)); ++i) {
        }
        return count;
    }
    if (layerBytes && numLayerBytes > 0) {
        const int32_t n = std::max(1, std::min({numLayerBytes, numLayers, capacity}));
        for (int32_t i = 0; i < n; ++i) {
            const int64_t b = layerBytes[i];
            // rawBytes 1,000,000 with bytes {10000, 50000, 0} gives 100, 20, 0; a target of 0 or
            // less ends the list.
            if (!add(b > 0 ? double(rawBytes) / double(b) : 0.0))
                break;
        }
        return count;
    }
    // Without targets there is one layer taking everything, so capacity must be at least 1.
    ratios[0] = 0.0;
    return 1;
}

int64_t JPCWriterParams::getLayerTarget(uint64_t rawBytes, int32_t layer) const
{
    // Only the last layer gets a ratio target: rawBytes 3,000,000 at ratio 10 gives 300,000 bytes.
    // Other layers fall through to the byte targets.
    if (targetRatio > 0.0f && std::isfinite(targetRatio) && layer == numLayers - 1) {
        // bands x bytes per sample x 8 / ratio bits per pixel, times the
        // pixels, in bytes: computed in double (the pixel count alone can
        // pass 32 bits).
        return int64_t(double(rawBytes) * 8.0 / double(targetRatio) / 8.0);
    }
    // With no byte target for the layer, including a negative or out-of-range index, the result is
    // 0.
    if (layerBytes && layer >= 0 && layer < numLayerBytes)
        return layerBytes[layer];
    return 0;
}

} // namespace Halcyra
