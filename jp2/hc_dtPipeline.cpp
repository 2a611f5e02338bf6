/*
 * Builds, step by step, the filter chain for one decode over the stage held in `top`, then copies
 * the finished scene into the host's buffer. Each step may stack one or more filters over `top`
 * and swap it for the new top, and does nothing when the stage already fits. A failing step
 * reports through `failed`, which names the filter involved or stays null. The caller runs the
 * steps in order and passes the same `top` and scene along, so each step sees the previous one's
 * result.
 */
#include "hc_dtPipeline.h"

#include "hci_alphamaskfilter.h"
#include "hci_bandbuffer.h"
#include "hci_bandselectfilter.h"
#include "hci_colortransformer.h"
#include "hci_dynamicrangefilter.h"
#include "hci_embeddedimage.h"
#include "hci_spatialref.h"
#include "hci_status.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Halcyra {

namespace {

// A band selection over the stage with the map (output band k takes band
// map[k]).
int32_t selectBands(HCIRefPtr<HCIImageStage>& top, const uint16_t* map, uint32_t count, HCIColorSpaceCode space)
{
    const uint16_t bands = top->getNumBands();
    // Bands pass through untouched only when the count, the colour space and every index match;
    // for example, map {2,1,0} over three bands still needs a filter.
    bool identity = count == bands && top->getColorSpace() == space;
    for (uint32_t k = 0; k < count; ++k) {
        // Every index is checked before the identity shortcut can return, so a bad index fails
        // even when no filter would be made.
        if (map[k] >= bands)
            return HCI_FILTER_BAD_SOURCE_BAND;
        identity = identity && map[k] == k;
    }
    if (identity)
        return HC_OK;
    HCIRefPtr<HCIBandSelectFilter> filter;
    filter.adopt(HCIBandSelectFilter::create());
    if (!filter)
        return HC_OUT_OF_MEMORY;
    const int32_t status = filter->initialize(top.get(), map, uint16_t(count), space);
    if (status != HC_OK)
        return status;
    // `top` changes only after initialize succeeds, so on any failure the caller keeps its
    // previous stage.
    top = filter.get();
    return HC_OK;
}

} // namespace

int32_t selectListedBands(HCIRefPtr<HCIImageStage>& top, const uint16_t* bandList, uint32_t count,
                          HCIColorSpaceCode space)
{
    // The count is narrowed to uint16_t when the filter is initialized, so 65536 would wrap to 0
    // and is refused here.
    if (count == 0 || count > 0xFFFF)
        return HCI_BAD_ARGUMENT;
    return selectBands(top, bandList, count, space);
}

int32_t wrapForTarget(HCIRefPtr<HCIImageStage>& top, const HCIPixel& target, const char*& failed)
{
    // `failed` is set before each call, so on an error it names the filter whose wrapping failed;
    // it is cleared only when all four succeed.
    failed = "HCIAlphaMaskFilter";
    int32_t status = HCIAlphaMaskFilter::wrapIfNeeded(top, target);
    if (status == HC_OK) {
        failed = "HCIDynamicRangeFilter";
        status = HCIDynamicRangeFilter::wrapIfNeeded(top, target, false);
    }
    if (status == HC_OK) {
        failed = "HCIColorTransformer";
        status = HCIColorTransformer::wrapIfNeeded(top, target);
    }
    if (status == HC_OK) {
        failed = "HCIBandSelectFilter";
        status = HCIBandSelectFilter::wrapIfNeeded(top, target);
    }
    if (status == HC_OK)
        failed = nullptr;
    return status;
}

int32_t arrangeForLayout(HCIRefPtr<HCIImageStage>& top, const HCvDecodeBuffer& buffer, const HCIOLogger& log,
                         const char*& failed)
{
    failed = nullptr;
    const HCvBufferLayout& layout = buffer.layout;
    const uint32_t n = layout.samplesPerPixel;
    if (layout.bandOrder != HCV_ORDER_BIP && layout.bandOrder != HCV_ORDER_BSQ)
        return HC_FAILURE;
    if (n <= 1)
        return HC_OK;
    if (n > HCV_MAX_SAMPLES)
        return HC_FAILURE;

    // Band-sequential buffers are only validated here; copyToBuffer writes each plane at the step,
    // so no reordering filter is needed.
    if (layout.bandOrder == HCV_ORDER_BSQ) {
        // Planes one after the other at one positive step: anything else
        // would be written in front of the buffer or over another plane.
        const int64_t step = int64_t(layout.sampleMap[1]) - int64_t(layout.sampleMap[0]);
        // For example, sampleMap {0,100,200} gives step 100 and passes, while {0,100,150} or
        // {100,0,...} is refused.
        bool even = step > 0;
        for (uint32_t k = 2; even && k < n; ++k)
            even = int64_t(layout.sampleMap[k]) - int64_t(layout.sampleMap[k - 1]) == step;
        if (!even) {
            log.logError("output BSQ buffer has invalid layout - inconsistent sample map");
            return HC_FAILURE;
        }
        return HC_OK;
    }

    uint8_t order[HCV_MAX_SAMPLES];
    // order[i] is the position of band i; inverting it gives, for each position, the band to place
    // there.
    HCvDecodeBufConfig::sampleMapToBandOrder(layout, order);
    // Band i goes to position order[i]; every position must be taken once.
    std::vector<int32_t> inverse(n, -1);
    for (uint32_t i = 0; i < n; ++i) {
        // A position past n or one already taken (order {0,0,1}) would leave some output band
        // unset.
        if (order[i] >= n || inverse[order[i]] != -1) {
            log.logError("output BIP buffer has invalid layout - sample map places two bands alike or outside");
            return HC_FAILURE;
        }
        inverse[order[i]] = int32_t(i);
    }
    std::vector<uint16_t> map(n);
    bool identity = true;
    for (uint32_t k = 0; k < n; ++k) {
        // For example, order {2,0,1} gives inverse {1,2,0}: output band 0 takes stage band 1.
        map[k] = uint16_t(inverse[k]);
        identity = identity && map[k] == k;
    }
    if (identity)
        return HC_OK;
    // Only the band order changes; the stage's colour space is kept.
    const int32_t status = selectBands(top, map.data(), n, top->getColorSpace());
    if (status != HC_OK)
        failed = "HCIBandSelectFilter";
    return status;
}

int32_t embedIfOutside(HCIRefPtr<HCIImageStage>& top, HCISceneRect& scene, const char*& failed)
{
    failed = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    const int32_t status = top->getDimsAtMag(scene.magnification, width, height);
    if (status != HC_OK)
        return status;
    // A scene wholly inside the stage's extent at its magnification needs no canvas.
    if (scene.x >= 0.0 && scene.y >= 0.0 && scene.x + scene.width <= width && scene.y + scene.height <= height)
        return HC_OK;

    // A canvas that is exactly the scene, in full-resolution pixels, with
    // the image placed where the scene says.
    failed = "HCIEmbeddedImage";
    // The scene is in reduced pixels, so dividing by the magnification gives full resolution:
    // width 45 at 0.25 gives f = 4 and a 180-pixel canvas.
    const double f = 1.0 / scene.magnification;
    const double canvasWidth = std::ceil(scene.width * f);
    const double canvasHeight = std::ceil(scene.height * f);
    // Written as a negation so that NaN sizes also fail.
    if (!(canvasWidth >= 1.0 && canvasWidth <= double(UINT32_MAX) && canvasHeight >= 1.0 &&
          canvasHeight <= double(UINT32_MAX)))
        return HCI_BAD_ARGUMENT;
    const HCIPixel* pixel = top->getPixelProps();
    if (!pixel)
        return HC_NOT_INITIALIZED;
    // Without a background of the image's own, the lowest value the
    // buffer's samples hold in every band: the same level whatever the
    // buffer's type (0, -128, 0, -32768, 0.0; -2048 for 12 signed bits in
    // their own type), and transparent for an image with alpha.
    std::unique_ptr<HCIPixel> lowest;
    const HCIPixel* background = top->getBackgroundPixel();
    if (!background) {
        try {
            // A copy of the stage's pixel properties, lowered in place, so the background has the
            // stage's band count and types.
            lowest.reset(new HCIPixel(*pixel));
        } catch (...) {
            return HC_OUT_OF_MEMORY;
        }
        lowest->setToLowest();
        background = lowest.get();
    }
    HCIRefPtr<HCIEmbeddedImage> canvas;
    canvas.adopt(HCIEmbeddedImage::create());
    if (!canvas)
        return HC_OUT_OF_MEMORY;
    // The stage is offset by the scene's corner in full-resolution pixels: x = 5 at 0.25 puts the
    // image at -20 on the canvas.
    const int32_t embedded = canvas->initialize(top.get(), uint32_t(canvasWidth), uint32_t(canvasHeight),
                                                -scene.x * f, -scene.y * f, background, top->getNoDataPixel());
    if (embedded != HC_OK)
        return embedded;
    top = canvas.get();
    // The canvas starts at the scene's corner, so the scene now begins at its origin with the same
    // size.
    scene = HCISceneRect(0.0, 0.0, scene.width, scene.height, scene.magnification);
    failed = nullptr;
    return HC_OK;
}

int32_t copyToBuffer(const HCIBandBuffer& scene, const HCvDecodeBuffer& buffer, const HCIOLogger&)
{
    const HCvBufferLayout& layout = buffer.layout;
    const uint32_t s = HCvDecodeBufConfig::bytesPerSample(layout.sampleType);
    if (s == 0 || scene.getNumBands() != layout.samplesPerPixel)
        return HC_FAILURE;
    // The buffer holds floor(size + 0.5) columns and rows; a scene with a
    // fractional corner can round to one more.
    const double bufferColumns = std::floor(buffer.scene.width + 0.5);
    const double bufferRows = std::floor(buffer.scene.height + 0.5);
    const uint32_t columns = uint32_t(std::clamp(bufferColumns, 0.0, double(scene.getWindowWidth())));
    const uint32_t rows = uint32_t(std::clamp(bufferRows, 0.0, double(scene.getWindowHeight())));
    if (columns == 0 || rows == 0)
        return HC_OK;
    const HCIBandBuffer window(scene, 0, 0, columns, rows);
    uint8_t* bits = static_cast<uint8_t*>(buffer.pBits);
    const ptrdiff_t rowBytes = layout.rowBytes;
    if (layout.bandOrder == HCV_ORDER_BIP)
        return window.exportData(bits, ptrdiff_t(layout.pixelStride) * s, rowBytes, s);
    if (layout.bandOrder != HCV_ORDER_BSQ)
        return HC_FAILURE;
    if (layout.samplesPerPixel == 1)
        return window.exportData(bits, s, rowBytes, ptrdiff_t(bufferRows) * rowBytes);
    // arrangeForLayout made sure of one positive step.
    const ptrdiff_t step = ptrdiff_t(layout.sampleMap[1]) - ptrdiff_t(layout.sampleMap[0]);
    if (step <= 0)
        return HC_FAILURE;
    // sampleMap entries serve as byte offsets: the first plane starts at sampleMap[0] and each
    // next one is `step` bytes on.
    return window.exportData(bits + layout.sampleMap[0], s, rowBytes, step);
}

HRESULT makeSpatialReference(const char* wkt, IHCGeoSpatialReference** reference)
{
    if (!reference)
        return E_INVALIDARG;
    *reference = nullptr;
    // With nothrow, failed allocation yields null instead of throwing.
    HCvGeoSpatialRefInst* object = new (std::nothrow) HCvGeoSpatialRefInst(nullptr, wkt);
    if (!object)
        return E_OUTOFMEMORY;
    // A non-null text that the object does not hold back means its copy failed, so the new object
    // is released rather than returned.
    if (wkt && !object->GetWKT()) {
        object->Release(); // the copy of the text could not be made
        return E_OUTOFMEMORY;
    }
    // The creation's count passes to the caller.
    *reference = object;
    return S_OK;
}

} // namespace Halcyra
