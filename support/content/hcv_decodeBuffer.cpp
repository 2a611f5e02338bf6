/*
 * Describes and sizes the pixel buffer record shared with the host: its scene (position, size,
 * magnification) and its layout (colour model, sample type and count, stride, band order,
 * alignment, row bytes and per-sample byte offsets). The init functions fill a record from raster
 * properties or from a given layout, and each setter changes one layout field and then rebuilds
 * the derived row bytes and sample map, which depend on scene width and height, type, stride,
 * order and alignment. alloc works on a checked copy before taking zeroed memory. check compares a
 * request with the content's native layout and capability flags, rewrites an unallocated request
 * toward it, and validate turns the result into an HRESULT.
 */
#include "hcv_decodeBuffer.h"

#include "hc_log.h"
#include "hcv_navigator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Halcyra {

// The record size is checked only where pointers are 8 bytes; on other targets the assertion holds
// trivially.
static_assert(sizeof(void*) != 8 || sizeof(HCvDecodeBuffer) == HCvDecodeBuffer::kRecordSize,
              "the decode buffer record is shared with the host");

namespace {

constexpr uint64_t kMaxU32 = UINT32_MAX;
// kTooLarge marks an overflowing product or an unfit width; callers compare against it before
// narrowing to 32 bits.
constexpr uint64_t kTooLarge = UINT64_MAX;

bool positiveFinite(double v)
{
    return std::isfinite(v) && v > 0.0;
}

// floor(v + 0.5) as a pixel count: negative counts as 0; false when v is not
// finite or the count does not fit 32 bits.
bool roundedCount(double v, uint64_t& out)
{
    if (!std::isfinite(v))
        return false;
    // Rounds half up: 2.5 gives 3, 2.49 gives 2, and -0.7 gives floor(-0.2) = -1, which the next
    // branch turns into 0.
    const double r = std::floor(v + 0.5);
    if (r <= 0.0) {
        out = 0;
        return true;
    }
    if (r > static_cast<double>(kMaxU32))
        return false;
    out = static_cast<uint64_t>(r);
    return true;
}

// a x b, or kTooLarge when it overflows.
uint64_t mul(uint64_t a, uint64_t b)
{
    uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? kTooLarge : r;
}

bool isIntegerType(uint32_t sampleType)
{
    return sampleType == HCV_TYPE_UINT8 || sampleType == HCV_TYPE_INT8 ||
           sampleType == HCV_TYPE_UINT16 || sampleType == HCV_TYPE_INT16;
}

void identityOrder(uint8_t order[HCV_MAX_SAMPLES])
{
    for (uint32_t i = 0; i < HCV_MAX_SAMPLES; ++i)
        order[i] = static_cast<uint8_t>(i);
}

// Bytes one row needs, before alignment; kTooLarge for a width that does not
// fit 32 bits.
uint64_t minRowBytes(const HCvDecodeBuffer& buf)
{
    uint64_t w = 0;
    if (!roundedCount(buf.scene.width, w))
        return kTooLarge;
    // A band-sequential row holds one sample per pixel of one band plane, while an interleaved row
    // holds pixelStride samples per pixel. Example: width 100.4 rounds to 100, and UINT16
    // interleaved with stride 3 gives 2 * 100 * 3 = 600 bytes. An unknown band order gives 0.
    const uint64_t bytes = HCvDecodeBufConfig::bytesPerSample(buf.layout.sampleType);
    if (buf.layout.bandOrder == HCV_ORDER_BSQ)
        return bytes * w;
    if (buf.layout.bandOrder == HCV_ORDER_BIP)
        return mul(mul(bytes, w), buf.layout.pixelStride);
    return 0;
}

// Row bytes and the sample map again after the scene changed, keeping the
// band order the map held.
void refreshForScene(HCvDecodeBuffer& buf)
{
    uint8_t order[HCV_MAX_SAMPLES];
    // The order is read from the old map before row bytes change, because band-sequential offsets
    // are multiples of the old plane size. Identity is preset since a record with no samples
    // leaves the array unwritten.
    identityOrder(order);
    HCvDecodeBufConfig::getBandOrder(buf, order);
    const uint64_t rowBytes = HCvDecodeBufConfig::computeRowBytes(buf);
    // Row bytes that do not fit 32 bits are stored as 0, which sizeFits later rejects.
    buf.layout.rowBytes = rowBytes <= kMaxU32 ? static_cast<uint32_t>(rowBytes) : 0;
    HCvDecodeBufConfig::setSampleMap(buf, order);
}

} // namespace

// Any sample type outside the five known ones maps to HCI_SAMPLE_UNKNOWN.
HCISampleDataType bufferTypeToDataType(uint32_t sampleType)
{
    switch (sampleType) {
    case HCV_TYPE_UINT8:
        return HCI_SAMPLE_UINT8;
    case HCV_TYPE_INT8:
        return HCI_SAMPLE_INT8;
    case HCV_TYPE_UINT16:
        return HCI_SAMPLE_UINT16;
    case HCV_TYPE_INT16:
        return HCI_SAMPLE_INT16;
    case HCV_TYPE_FLOAT32:
        return HCI_SAMPLE_FLOAT32;
    default:
        return HCI_SAMPLE_UNKNOWN;
    }
}

HCvDecodeBufConfig::HCvDecodeBufConfig() : HCvDecodeBuffer{}
{
    // The zeroed record states its own size as the host expects.
    size = kRecordSize;
}

HCvDecodeBufConfig::~HCvDecodeBufConfig()
{
    // pBits goes to free, so it must hold memory from alloc (calloc) or be null when this object
    // is destroyed.
    dealloc(*this);
}

bool HCvDecodeBufConfig::init(HCvDecodeBuffer& buf, const HCvScene& scene,
                              const HCvRasterProps& props, bool alternative)
{
    // The whole record is wiped, pBits included; memory the record held is not freed here, so
    // dealloc it before calling init.
    std::memset(static_cast<void*>(&buf), 0, sizeof(HCvDecodeBuffer));
    buf.size = HCvDecodeBuffer::kRecordSize;
    buf.scene = scene;
    setLayoutFromProps(buf, props, alternative);
    buf.reserved1 = 1;
    buf.reserved2 = 0;
    buf.pBits = nullptr;
    // recompute builds the map in identity order; the swap below is the only reordering init
    // applies.
    bool ok = recompute(buf);
    // An alternative layout that ends up RGB (CMYK content) stores its samples reversed: for 8-bit
    // samples with stride 3, the map becomes byte offsets 2, 1, 0.
    if (ok && alternative && buf.layout.colorModel == HCV_CM_RGB) {
        uint8_t order[HCV_MAX_SAMPLES];
        identityOrder(order);
        order[0] = 2;
        order[1] = 1;
        order[2] = 0;
        ok = setSampleMap(buf, order);
    }
    return ok;
}

bool HCvDecodeBufConfig::initFromLayout(HCvDecodeBuffer& buf, const HCvScene& scene,
                                        const HCvBufferLayout& layout)
{
    std::memset(static_cast<void*>(&buf), 0, sizeof(HCvDecodeBuffer));
    buf.size = HCvDecodeBuffer::kRecordSize;
    buf.scene = scene;
    buf.layout = layout;
    buf.reserved1 = 1;
    buf.reserved2 = 0;
    buf.pBits = nullptr;
    // Row bytes come from the new scene, not from the layout passed in.
    const uint64_t rowBytes = computeRowBytes(buf);
    buf.layout.rowBytes = rowBytes <= kMaxU32 ? static_cast<uint32_t>(rowBytes) : 0;
    uint8_t order[HCV_MAX_SAMPLES];
    // The passed map is reduced to a band order and rebuilt, so a map made for another height or
    // row width is rescaled. Example: a band-sequential map 0, 1000, 2000 at 10 rows of 100 bytes
    // becomes 0, 2000, 4000 at 20 rows.
    sampleMapToBandOrder(layout, order);
    return setSampleMap(buf, order);
}

bool HCvDecodeBufConfig::initFullImage(HCvDecodeBuffer& buf, const HCvRasterProps& props, bool alternative)
{
    // The whole image at magnification 1.
    const HCvScene scene{0.0, 0.0, static_cast<double>(props.width), static_cast<double>(props.height), 1.0};
    return init(buf, scene, props, alternative);
}

void HCvDecodeBufConfig::setLayoutFromProps(HCvDecodeBuffer& buf, const HCvRasterProps& props,
                                            bool alternative)
{
    HCvBufferLayout& l = buf.layout;
    // The native layout has one interleaved sample per band, unpadded rows, and a container chosen
    // by signedness and depth. Example: unsigned 12-bit content gives UINT16 with bitsPerSample
    // 12.
    if (!alternative) {
        l.colorModel = props.colorModel;
        l.samplesPerPixel = props.bands;
        l.pixelStride = props.bands;
        l.bitsPerSample = props.bitsPerSample;
        l.bandOrder = HCV_ORDER_BIP;
        l.rowAlignment = 1;
        const bool wide = props.bitsPerSample > 8;
        if (props.pixel.isSigned())
            l.sampleType = wide ? HCV_TYPE_INT16 : HCV_TYPE_INT8;
        else
            l.sampleType = wide ? HCV_TYPE_UINT16 : HCV_TYPE_UINT8;
    } else {
        // The alternative layout is always unsigned 8-bit with rows aligned to 4 bytes. RGB
        // becomes grey, CMYK becomes RGB, and single-band multiband becomes grey. Other colour
        // models keep whatever colour model and counts the record already held.
        if (props.colorModel == HCV_CM_RGB) {
            l.colorModel = HCV_CM_GREY;
            l.samplesPerPixel = 1;
            l.pixelStride = 1;
        } else if (props.colorModel == HCV_CM_CMYK) {
            l.colorModel = HCV_CM_RGB;
            l.samplesPerPixel = 3;
            l.pixelStride = 3;
        }
        l.bitsPerSample = 8;
        l.sampleType = HCV_TYPE_UINT8;
        l.bandOrder = HCV_ORDER_BIP;
        l.rowAlignment = 4;
        if (props.colorModel == HCV_CM_MULTIBAND && props.bands == 1) {
            l.colorModel = HCV_CM_GREY;
            l.samplesPerPixel = 1;
            l.pixelStride = 1;
        }
    }
    // These models take one sample per band; single-band multiband was already made grey above and
    // no longer matches here.
    if (l.colorModel == HCV_CM_NONE || l.colorModel == HCV_CM_MULTIBAND) {
        l.samplesPerPixel = props.bands;
        l.pixelStride = props.bands;
    }
}

void HCvDecodeBufConfig::setColorModel(HCvDecodeBuffer& buf, HCvColorModel model)
{
    HCvBufferLayout& l = buf.layout;
    if (l.colorModel == model)
        return;
    l.colorModel = model;
    // The old counts are kept so that recompute runs only when the sizes really changed.
    const uint32_t oldSamples = l.samplesPerPixel;
    const uint32_t oldStride = l.pixelStride;
    switch (model) {
    case HCV_CM_RGB:
    case HCV_CM_YIQ:
        l.samplesPerPixel = 3;
        break;
    case HCV_CM_GREY:
        l.samplesPerPixel = 1;
        break;
    case HCV_CM_RGB_ALPHA:
    case HCV_CM_CMYK:
    case HCV_CM_RGBK:
    case HCV_CM_YIQK:
        l.samplesPerPixel = 4;
        break;
    // Models not listed keep their sample count.
    default:
        break;
    }
    // An interleaved stride is set equal to the new count, so padding such as stride 4 for RGB is
    // dropped. Band-sequential buffers keep stride 1.
    if (l.samplesPerPixel != l.pixelStride && l.bandOrder == HCV_ORDER_BIP)
        l.pixelStride = l.samplesPerPixel;
    // A band-sequential buffer whose sample count changed needs its map
    // again too.
    if (l.samplesPerPixel != oldSamples || l.pixelStride != oldStride)
        recompute(buf);
}

void HCvDecodeBufConfig::setDataType(HCvDecodeBuffer& buf, uint32_t sampleType)
{
    HCvBufferLayout& l = buf.layout;
    if (l.sampleType == sampleType)
        return;
    l.sampleType = sampleType;
    // Integer containers cap the depth: a UINT16 buffer at 12 bits switched to UINT8 drops to 8.
    // Float keeps its depth.
    if (isIntegerType(sampleType)) {
        const uint32_t container = 8 * bytesPerSample(sampleType);
        if (l.bitsPerSample > container)
            l.bitsPerSample = container;
    }
    // Bytes per sample change both row bytes and map offsets; recompute also resets the band order
    // to identity.
    recompute(buf);
}

uint32_t HCvDecodeBufConfig::nativeSampleType(const HCvRasterProps& props)
{
    // A zeroed scratch record, so that no caller's buffer is touched.
    HCvDecodeBuffer native{};
    setLayoutFromProps(native, props, false);
    return native.layout.sampleType;
}

HCvSampleRange HCvDecodeBufConfig::sampleRange(const HCvBufferLayout& layout, uint32_t imageType)
{
    const uint32_t type = layout.sampleType;
    // Float samples are taken as 0 to 1, and unknown types give the empty range 0 to 0.
    if (type == HCV_TYPE_FLOAT32)
        return {0.0, 1.0};
    const uint32_t container = 8 * bytesPerSample(type);
    if (container == 0)
        return {0.0, 0.0};
    const bool isSigned = type == HCV_TYPE_INT8 || type == HCV_TYPE_INT16;
    // With no image type given, one is derived from the buffer's depth and signedness, as in the
    // native layout.
    if (imageType == HCV_TYPE_UNKNOWN) {
        const bool wide = layout.bitsPerSample > 8;
        imageType = isSigned ? (wide ? HCV_TYPE_INT16 : HCV_TYPE_INT8) : (wide ? HCV_TYPE_UINT16 : HCV_TYPE_UINT8);
    }
    // The narrower depth counts only when the image type equals the buffer type. Example: UINT16
    // at 12 bits gives 0 to 4095, but with image type UINT8 it gives 0 to 65535; INT8 gives -128
    // to 127.
    const uint32_t bits = imageType == type && layout.bitsPerSample > 0 && layout.bitsPerSample < container
                              ? layout.bitsPerSample
                              : container;
    const double span = std::ldexp(1.0, static_cast<int>(bits));
    if (isSigned)
        return {-span / 2, span / 2 - 1};
    return {0.0, span - 1};
}

bool HCvDecodeBufConfig::setBitsPerSample(HCvDecodeBuffer& buf, uint32_t bits)
{
    HCvBufferLayout& l = buf.layout;
    if (l.bitsPerSample == bits)
        return true;
    // Integer depths may not exceed their container, float takes any depth, and unknown types
    // refuse. An unchanged depth returns true without rebuilding.
    if (isIntegerType(l.sampleType)) {
        if (bits > 8 * bytesPerSample(l.sampleType))
            return false;
    } else if (l.sampleType != HCV_TYPE_FLOAT32) {
        return false;
    }
    l.bitsPerSample = bits;
    recompute(buf);
    return true;
}

void HCvDecodeBufConfig::setOrder(HCvDecodeBuffer& buf, uint32_t order)
{
    HCvBufferLayout& l = buf.layout;
    if (l.bandOrder == order)
        return;
    l.bandOrder = order;
    // A single-sample buffer only records the order; stride, alignment and map are left alone.
    if (l.samplesPerPixel == 1)
        return;
    // Band-sequential planes are packed with stride 1 and no row alignment, while an interleaved
    // pixel needs at least one slot per sample.
    if (order == HCV_ORDER_BSQ) {
        l.pixelStride = 1;
        l.rowAlignment = 1;
    } else if (order == HCV_ORDER_BIP) {
        l.pixelStride = std::max(l.pixelStride, l.samplesPerPixel);
    }
    recompute(buf);
}

void HCvDecodeBufConfig::setAlignment(HCvDecodeBuffer& buf, uint32_t alignment)
{
    HCvBufferLayout& l = buf.layout;
    // Alignment means nothing for band-sequential rows, which computeRowBytes never pads.
    if (l.rowAlignment == alignment || l.bandOrder == HCV_ORDER_BSQ)
        return;
    l.rowAlignment = alignment;
    recompute(buf);
}

void HCvDecodeBufConfig::setPixelStride(HCvDecodeBuffer& buf, uint32_t stride)
{
    HCvBufferLayout& l = buf.layout;
    // Strides on band-sequential buffers and strides smaller than the sample count are ignored.
    if (l.pixelStride == stride || l.bandOrder == HCV_ORDER_BSQ || stride < l.samplesPerPixel)
        return;
    l.pixelStride = stride;
    recompute(buf);
}

void HCvDecodeBufConfig::setBandOrder3(HCvDecodeBuffer& buf, uint8_t first, uint8_t second, uint8_t third)
{
    // Entries past the third keep the order read from the current map.
    if (buf.layout.samplesPerPixel < 3)
        return;
    uint8_t order[HCV_MAX_SAMPLES];
    getBandOrder(buf, order);
    order[0] = first;
    order[1] = second;
    order[2] = third;
    setSampleMap(buf, order);
}

uint32_t HCvDecodeBufConfig::bytesPerSample(uint32_t sampleType)
{
    switch (sampleType) {
    case HCV_TYPE_UINT8:
    case HCV_TYPE_INT8:
        return 1;
    case HCV_TYPE_UINT16:
    case HCV_TYPE_INT16:
        return 2;
    case HCV_TYPE_FLOAT32:
        return 4;
    default:
        return 0;
    }
}

uint64_t HCvDecodeBufConfig::computeRowBytes(const HCvDecodeBuffer& buf)
{
    const uint64_t raw = minRowBytes(buf);
    if (raw == kTooLarge || buf.layout.bandOrder != HCV_ORDER_BIP)
        return raw;
    // Alignment 0 counts as 1. Example: width 101 RGB UINT8 with stride 3 needs 303 bytes, which
    // align 4 rounds up to 304.
    const uint64_t align = buf.layout.rowAlignment ? buf.layout.rowAlignment : 1;
    // Rounding up could wrap past 2^64; such sizes report kTooLarge.
    if (raw > kTooLarge - (align - 1))
        return kTooLarge;
    return (raw + align - 1) / align * align;
}

uint64_t HCvDecodeBufConfig::getBufferSize(const HCvDecodeBuffer& buf)
{
    uint64_t h = 0;
    if (!roundedCount(buf.scene.height, h))
        return kTooLarge;
    // Uses the stored row bytes, not freshly computed ones. An interleaved buffer is height times
    // row bytes; a band-sequential one has a plane per sample; an unknown order gives 0.
    const uint64_t plane = mul(h, buf.layout.rowBytes);
    if (buf.layout.bandOrder == HCV_ORDER_BIP)
        return plane;
    if (buf.layout.bandOrder == HCV_ORDER_BSQ)
        return mul(plane, buf.layout.samplesPerPixel);
    return 0;
}

bool HCvDecodeBufConfig::recompute(HCvDecodeBuffer& buf)
{
    const uint64_t rowBytes = computeRowBytes(buf);
    buf.layout.rowBytes = rowBytes <= kMaxU32 ? static_cast<uint32_t>(rowBytes) : 0;
    // A null order rebuilds the map in identity order, so any custom band order set earlier is
    // lost by every setter that calls this.
    return setSampleMap(buf, nullptr);
}

bool HCvDecodeBufConfig::setSampleMap(HCvDecodeBuffer& buf, const uint8_t* order)
{
    HCvBufferLayout& l = buf.layout;
    // The map has room for 256 samples; nothing is written for more.
    if (l.samplesPerPixel > HCV_MAX_SAMPLES)
        return false;
    uint32_t map[HCV_MAX_SAMPLES];
    // Interleaved offsets are byte positions inside a pixel: UINT16 with order 2, 1, 0 gives 4, 2,
    // 0.
    if (l.bandOrder == HCV_ORDER_BIP) {
        const uint32_t bytes = bytesPerSample(l.sampleType);
        for (uint32_t i = 0; i < l.samplesPerPixel; ++i)
            map[i] = (order ? order[i] : i) * bytes;
    } else if (l.bandOrder == HCV_ORDER_BSQ) {
        uint64_t h = 0;
        if (!roundedCount(buf.scene.height, h))
            return false;
        const uint64_t plane = h * l.rowBytes; // both below 2^32
        for (uint32_t i = 0; i < l.samplesPerPixel; ++i) {
            const uint64_t offset = mul(order ? order[i] : i, plane);
            if (offset > kMaxU32)
                return false;
            map[i] = static_cast<uint32_t>(offset);
        }
    } else {
        // An unknown band order leaves the map as it was and still reports success.
        return true;
    }
    // Entries past samplesPerPixel are left untouched.
    std::memcpy(l.sampleMap, map, l.samplesPerPixel * sizeof(uint32_t));
    return true;
}

void HCvDecodeBufConfig::sampleMapToBandOrder(const HCvBufferLayout& layout,
                                              uint8_t order[HCV_MAX_SAMPLES])
{
    const uint32_t n = std::min(layout.samplesPerPixel, HCV_MAX_SAMPLES);
    // With no samples the array is not written, which is why callers preset identity.
    if (n == 0)
        return;
    if (n == 1) {
        order[0] = 0;
        return;
    }
    const int64_t first = layout.sampleMap[0];
    // The unit is the smallest nonzero distance from the first offset, and each offset divided by
    // it gives the position. Example: 4, 2, 0 gives distances 2 and 4, so the unit is 2 and the
    // order is 2, 1, 0.
    uint64_t d = 0;
    for (uint32_t i = 1; i < n; ++i) {
        const uint64_t dist = static_cast<uint64_t>(std::llabs(layout.sampleMap[i] - first));
        if (dist != 0 && (d == 0 || dist < d))
            d = dist;
    }
    // Offsets that are all equal say nothing about the order.
    if (d == 0) {
        for (uint32_t i = 0; i < n; ++i)
            order[i] = static_cast<uint8_t>(i);
        return;
    }
    for (uint32_t i = 0; i < n; ++i)
        order[i] = static_cast<uint8_t>(std::min<uint64_t>(layout.sampleMap[i] / d, 255));
}

void HCvDecodeBufConfig::getBandOrder(const HCvDecodeBuffer& buf, uint8_t order[HCV_MAX_SAMPLES])
{
    sampleMapToBandOrder(buf.layout, order);
}

bool HCvDecodeBufConfig::sizeFits(const HCvDecodeBuffer& buf)
{
    const HCvBufferLayout& l = buf.layout;
    uint64_t w = 0;
    uint64_t h = 0;
    if (!std::isfinite(buf.scene.x) || !std::isfinite(buf.scene.y) ||
        !roundedCount(buf.scene.width, w) || !roundedCount(buf.scene.height, h))
        return false;
    if (l.samplesPerPixel > HCV_MAX_SAMPLES)
        return false;
    // Nobody can address samples of an unknown size or in an unknown order.
    if ((l.bandOrder != HCV_ORDER_BIP && l.bandOrder != HCV_ORDER_BSQ) || bytesPerSample(l.sampleType) == 0)
        return false;
    // Stored row bytes must at least cover one unpadded row of the current scene.
    if (computeRowBytes(buf) > kMaxU32 || l.rowBytes < minRowBytes(buf))
        return false;
    const uint64_t size = getBufferSize(buf);
    // The size must fit ptrdiff_t, so that pointer arithmetic over the buffer stays defined.
    if (size == kTooLarge || size > static_cast<uint64_t>(PTRDIFF_MAX))
        return false;
    if (size == 0)
        return true; // an empty scene addresses nothing
    const uint64_t bytes = bytesPerSample(l.sampleType);
    if (l.bandOrder == HCV_ORDER_BIP) {
        // Every interleaved sample must end inside its pixel: UINT8 with stride 3 allows offsets 0
        // to 2.
        const uint64_t pixelBytes = bytes * l.pixelStride;
        for (uint32_t i = 0; i < l.samplesPerPixel; ++i)
            if (l.sampleMap[i] + bytes > pixelBytes)
                return false;
        return true;
    }
    // The last plane's start must fit the 32-bit map, and each plane must end inside the buffer.
    const uint64_t plane = h * l.rowBytes;
    if (l.samplesPerPixel > 0 && mul(plane, l.samplesPerPixel - 1) > kMaxU32)
        return false;
    for (uint32_t i = 0; i < l.samplesPerPixel; ++i)
        if (l.sampleMap[i] + plane > size)
            return false;
    return true;
}

uint64_t HCvDecodeBufConfig::alloc(HCvDecodeBuffer& buf, HCIOLogWriterInf* writer)
{
    // A buffer that already has memory is left unchanged and reports 0.
    if (buf.pBits)
        return 0;
    const HCIOLogger logger(writer);
    const uint64_t rowBytes = computeRowBytes(buf);
    if (rowBytes > kMaxU32) {
        logger.logLevel4("HCvDecodeBufConfig::alloc() refused a buffer whose size does not fit");
        return 0;
    }
    // The new row bytes and sample map are worked out on a copy and checked
    // before any memory is taken, so a buffer is never allocated short of
    // what it describes and a refused one is left as it was.
    HCvDecodeBuffer work = buf;
    work.layout.rowBytes = static_cast<uint32_t>(rowBytes);
    const uint64_t size = getBufferSize(work);
    // A zero-byte buffer gets its new row bytes but no memory, and still reports 0.
    if (size == 0) {
        buf.layout.rowBytes = work.layout.rowBytes;
        logger.logLevel4("attempt to allocate 0 bytes in HCvDecodeBufConfig::alloc()");
        return 0;
    }
    uint8_t order[HCV_MAX_SAMPLES];
    identityOrder(order);
    // The band order comes from the caller's current map, so alloc keeps a custom order that
    // recompute would reset.
    getBandOrder(buf, order);
    if (!setSampleMap(work, order) || !sizeFits(work)) {
        logger.logLevel4("HCvDecodeBufConfig::alloc() refused a buffer whose size does not fit");
        return 0;
    }
    void* memory = std::calloc(static_cast<size_t>(size), 1);
    // On allocation failure the record is left as it was.
    if (!memory)
        return 0;
    // The layout is copied over only once memory exists; the return value is the zero-filled byte
    // count.
    buf.layout = work.layout;
    buf.pBits = memory;
    return size;
}

void HCvDecodeBufConfig::dealloc(HCvDecodeBuffer& buf)
{
    // free(nullptr) does nothing, so dealloc may be repeated.
    std::free(buf.pBits);
    buf.pBits = nullptr;
}

void HCvDecodeBufConfig::dump(const HCvDecodeBuffer& buf, const char* prefix,
                              HCIOLogWriterInf* writer)
{
    // Nothing is logged without a writer; only the first three map entries are printed, whatever
    // the sample count.
    if (!writer)
        return;
    const HCvBufferLayout& l = buf.layout;
    HCIOLogger(writer).log(
        HC_LOG_TRACE,
        "%s ul:%f,%f wh:%f,%f mag:%f spp:%d stride:%d type:%d order:%d align:%d rowbytes:%d "
        "smap:%d,%d,%d bps:%d",
        prefix ? prefix : "", buf.scene.x, buf.scene.y, buf.scene.width, buf.scene.height,
        buf.scene.mag, static_cast<int>(l.samplesPerPixel), static_cast<int>(l.pixelStride),
        static_cast<int>(l.sampleType), static_cast<int>(l.bandOrder),
        static_cast<int>(l.rowAlignment), static_cast<int>(l.rowBytes),
        static_cast<int>(l.sampleMap[0]), static_cast<int>(l.sampleMap[1]),
        static_cast<int>(l.sampleMap[2]), static_cast<int>(l.bitsPerSample));
}

uint32_t HCvDecodeBufConfig::checkScene(const HCvDecodeBuffer& buf, const HCvRasterProps& props,
                                        HCIOLogWriterInf* writer)
{
    // The result is a mask of capabilities the request needs but the content lacks, plus
    // HCV_REASON_UNFIT for requests that cannot be served at all.
    const double mag = buf.scene.mag;
    // Levels, scene conversions and the decoder's casts all need these.
    if (!positiveFinite(mag))
        return HCV_REASON_UNFIT;
    uint32_t reasons = 0;
    // Magnification 1 needs neither magnification capability.
    if (mag != 1.0) {
        const double level = magToLevel(mag);
        // A level within 1e-7 of a whole number counts as an octave level and needs
        // HCV_CAP_OCTAVE_MAG; any other level needs HCV_CAP_CONTINUOUS_MAG.
        if (std::fabs(level - std::floor(level + 0.1)) < 1e-7) {
            if (level != std::floor(level))
                HCIOLogger(writer).logLevel7(
                    "HCvDecodeBufConfig::checkScene - treating level/mag %f/%f as octave level",
                    level, mag);
            if (!(props.flags & HCV_CAP_OCTAVE_MAG))
                reasons |= HCV_CAP_OCTAVE_MAG;
        } else if (!(props.flags & HCV_CAP_CONTINUOUS_MAG)) {
            reasons |= HCV_CAP_CONTINUOUS_MAG;
        }
    }

    HCvNavigator navigator;
    if (!navigator.setImage(props))
        return reasons | HCV_REASON_UNFIT; // an image of zero size
    navigator.setMagnification(mag, HCV_SPACE_VIEW, 0.5);
    const HCvScene& s = buf.scene;
    if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.width) ||
        !std::isfinite(s.height))
        return reasons | HCV_REASON_UNFIT;
    // The scene in magnified pixels is mapped to image-normalized coordinates, where the whole
    // image is exactly 0, 0, 1, 1.
    const HCvRect n = navigator.rectToNormalized(HCvRect{s.x, s.y, s.width, s.height}, HCV_SPACE_MAG);
    if (!(props.flags & HCV_CAP_SUBREGION) &&
        !(n.x == 0.0 && n.y == 0.0 && n.width == 1.0 && n.height == 1.0))
        reasons |= HCV_CAP_SUBREGION;
    if (!(props.flags & HCV_CAP_OUTSIDE) &&
        (n.x < 0.0 || n.y < 0.0 || n.x + n.width > 1.0 || n.y + n.height > 1.0))
        reasons |= HCV_CAP_OUTSIDE;
    return reasons;
}

uint32_t HCvDecodeBufConfig::check(HCvDecodeBuffer& buf, const HCvBufferLayout& native,
                                   const HCvRasterProps& props, HCIOLogWriterInf* writer)
{
    uint32_t reasons = checkScene(buf, props, writer);
    const HCvBufferLayout& l = buf.layout;
    const uint32_t flags = props.flags;
    // Each layout field must match the native one unless the content's flags allow it to differ;
    // band order matters only with more than one sample.
    if (!(flags & HCV_CAP_COLOR_MODEL) && l.colorModel != native.colorModel)
        reasons |= HCV_CAP_COLOR_MODEL;
    if (!(flags & HCV_CAP_STRIDE) && l.pixelStride != native.pixelStride)
        reasons |= HCV_CAP_STRIDE;
    if (!(flags & HCV_CAP_SAMPLE_TYPE) && l.sampleType != native.sampleType)
        reasons |= HCV_CAP_SAMPLE_TYPE;
    if (!(flags & HCV_CAP_BAND_ORDER) && l.bandOrder != native.bandOrder && l.samplesPerPixel > 1)
        reasons |= HCV_CAP_BAND_ORDER;
    if (!(flags & HCV_CAP_BITS_PER_SAMPLE) && l.bitsPerSample != native.bitsPerSample)
        reasons |= HCV_CAP_BITS_PER_SAMPLE;
    if (!(flags & HCV_CAP_SAMPLE_MAP)) {
        // Only the first pixelStride entries of the two maps are compared.
        const uint32_t n = std::min(l.pixelStride, HCV_MAX_SAMPLES);
        if (std::memcmp(l.sampleMap, native.sampleMap, n * sizeof(uint32_t)) != 0)
            reasons |= HCV_CAP_SAMPLE_MAP;
    }
    if (!sizeFits(buf))
        reasons |= HCV_REASON_UNFIT;

    // A buffer that already has memory is only reported and never rewritten.
    if (reasons == 0 || buf.pBits)
        return reasons;

    // Rewrite the request toward what the content delivers.
    if (reasons & HCV_CAP_COLOR_MODEL)
        setColorModel(buf, native.colorModel);
    // The native stride is taken only for interleaved buffers and only when it holds every sample.
    if ((reasons & HCV_CAP_STRIDE) && buf.layout.bandOrder == HCV_ORDER_BIP &&
        native.pixelStride >= buf.layout.samplesPerPixel) {
        buf.layout.pixelStride = native.pixelStride;
        recompute(buf);
    }
    if (reasons & HCV_CAP_SAMPLE_TYPE)
        setDataType(buf, native.sampleType);
    if (reasons & HCV_CAP_BAND_ORDER)
        setOrder(buf, native.bandOrder);
    if (reasons & HCV_CAP_BITS_PER_SAMPLE)
        setBitsPerSample(buf, native.bitsPerSample);
    if (reasons & HCV_CAP_SAMPLE_MAP) {
        uint8_t order[HCV_MAX_SAMPLES];
        identityOrder(order);
        sampleMapToBandOrder(native, order);
        setSampleMap(buf, order);
    }

    const uint32_t sceneReasons = HCV_CAP_SUBREGION | HCV_CAP_OCTAVE_MAG | HCV_CAP_CONTINUOUS_MAG;
    if ((reasons & sceneReasons) && positiveFinite(buf.scene.mag)) {
        HCvNavigator navigator;
        if (navigator.setImage(props)) {
            navigator.setMagnification(buf.scene.mag, HCV_SPACE_VIEW, 0.5);
            HCvScene& s = buf.scene;
            if (std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.width) &&
                std::isfinite(s.height))
                navigator.setView(HCvRect{s.x, s.y, s.width, s.height}, HCV_SPACE_MAG);
            // The scene is replaced by the view the navigator holds after setView, at the
            // requested magnification; the magnification is replaced only for a magnification
            // reason.
            if (reasons & HCV_CAP_SUBREGION) {
                const HCvRect view = navigator.getView(HCV_SPACE_MAG, true);
                s.x = view.x;
                s.y = view.y;
                s.width = view.width;
                s.height = view.height;
            }
            if (reasons & (HCV_CAP_OCTAVE_MAG | HCV_CAP_CONTINUOUS_MAG))
                s.mag = navigator.getMagnification();
        }
    }
    // Row bytes and sample map follow the (maybe new) scene, as alloc would
    // make them: a buffer whose row bytes no longer cover its scene would
    // otherwise be refused for ever.
    refreshForScene(buf);
    // The mask describes the request as it came in, so a rewritten buffer reports nonzero once and
    // may pass when checked again.
    return reasons;
}

HRESULT HCvDecodeBufConfig::validate(HCvDecodeBuffer& buf, const HCvBufferLayout& native,
                                     const HCvRasterProps& props, HCIOLogWriterInf* writer)
{
    const uint32_t reasons = check(buf, native, props, writer);
    // On a mismatch, a buffer without memory has already been rewritten by check, so the caller
    // can allocate it and validate again.
    if (reasons) {
        HCIOLogger(writer).logLevel7("HCvContentBase::validate failed, reason=%d",
                                     static_cast<int>(reasons));
        dump(buf, "buf is", writer);
        return HCV_E_BUFFER_MISMATCH;
    }
    if (!buf.pBits)
        return HCV_E_NO_PIXEL_MEMORY;
    // A scene of zero or negative width or height fails even with memory present.
    if (!(buf.scene.width > 0.0) || !(buf.scene.height > 0.0))
        return E_FAIL;
    return S_OK;
}

} // namespace Halcyra
