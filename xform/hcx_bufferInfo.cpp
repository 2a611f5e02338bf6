/*
 * Implements ImageBufferInfo's value semantics, with a sample map owned by each object and
 * deep-copied on copy and assignment, and turns a host decode buffer's layout into such a
 * description. Every change of colour space rebuilds the map through setSampleMap, whose length
 * follows the current colour space's band count, so m_colorSpace must be set before a map is
 * copied in. The decode-buffer functions check the layout, pick a colour space and hand the work
 * to describe, which fills a copy and assigns it to the caller's description only at the end.
 */
#include "hcx_bufferInfo.h"

#include "hcv_decodeBuffer.h"

#include <cstring>
#include <new>

namespace Halcyra {

void throwTransformerError(int32_t code)
{
    throw HCUtilException(code);
}

ImageBufferInfo::ImageBufferInfo()
{
    // The member initialisers leave the map empty; this builds the identity map for the default
    // colour space.
    setSampleMap(nullptr);
}

// m_colorSpace is copied in the initialiser list before setSampleMap runs, because the map's
// length is read from it.
ImageBufferInfo::ImageBufferInfo(const ImageBufferInfo& other)
    : order(other.order),
      bitsPerSample(other.bitsPerSample),
      samplesPerPixel(other.samplesPerPixel),
      rowAlignment(other.rowAlignment),
      sampleType(other.sampleType),
      m_colorSpace(other.m_colorSpace),
      m_minimum(other.m_minimum),
      m_maximum(other.m_maximum),
      m_signed(other.m_signed)
{
    setSampleMap(other.m_sampleMap.get());
}

ImageBufferInfo& ImageBufferInfo::operator=(const ImageBufferInfo& other)
{
    if (this == &other)
        return *this;
    order = other.order;
    bitsPerSample = other.bitsPerSample;
    samplesPerPixel = other.samplesPerPixel;
    rowAlignment = other.rowAlignment;
    sampleType = other.sampleType;
    m_colorSpace = other.m_colorSpace;
    m_minimum = other.m_minimum;
    m_maximum = other.m_maximum;
    m_signed = other.m_signed;
    // Copies the other map's entries; the colour space assigned just above fixes how many.
    setSampleMap(other.m_sampleMap.get());
    return *this;
}

ImageBufferInfo::~ImageBufferInfo() = default;

void ImageBufferInfo::setColorSpace(HCIColorSpaceCode code)
{
    m_colorSpace = code;
    const uint32_t count = HCITypes::getNumBands(code);
    // A larger sample count is kept as padding, e.g. 4 samples under RGB stay 4, but grey always
    // sets the count, so 3 samples become 1.
    if (samplesPerPixel < count || code == HCI_CS_GREY)
        samplesPerPixel = count;
    // The old map may have the wrong length for the new colour space, so it is replaced by the
    // identity.
    setSampleMap(nullptr);
}

void ImageBufferInfo::setSampleMap(const uint32_t* map)
{
    // The old map goes first: a failed allocation leaves none.
    const uint32_t count = HCITypes::getNumBands(m_colorSpace);
    const uint32_t* source = map;
    std::unique_ptr<uint32_t[]> kept;
    // When map is this object's own array, the array is moved aside so that it stays alive while
    // being read; it is freed on return.
    if (map == m_sampleMap.get())
        kept = std::move(m_sampleMap); // copying from itself
    m_sampleMap.reset();
    m_sampleCount = 0;
    // At least one entry is allocated, so the array is non-null even for a colour space without
    // bands.
    std::unique_ptr<uint32_t[]> made(new (std::nothrow) uint32_t[count > 0 ? count : 1]);
    if (!made)
        throwOutOfMemory();
    for (uint32_t i = 0; i < count; ++i)
        made[i] = source ? source[i] : i;
    m_sampleMap = std::move(made);
    m_sampleCount = count;
}

void ImageBufferInfo::setValueRange(double minimum, double maximum, bool isSigned)
{
    m_minimum = minimum;
    m_maximum = maximum;
    m_signed = isSigned;
}

uint32_t ImageBufferInfo::getBytesPerSample() const
{
    switch (sampleType) {
    case 0: return 1;
    case 1: return 2;
    case 2:
    case 10: return 4;
    case 11: return 8;
    default: return 0;
    }
}

bool ImageBufferInfo::operator==(const ImageBufferInfo& other) const
{
    // The value range is compared only when set, since unset ends are NaN and NaN never equals
    // itself; equal sample counts are checked before the loop reads the other map.
    if (order != other.order || m_colorSpace != other.m_colorSpace || bitsPerSample != other.bitsPerSample ||
        samplesPerPixel != other.samplesPerPixel || rowAlignment != other.rowAlignment ||
        m_sampleCount != other.m_sampleCount || m_signed != other.m_signed ||
        hasValueRange() != other.hasValueRange() ||
        (hasValueRange() && (m_minimum != other.m_minimum || m_maximum != other.m_maximum)))
        return false;
    for (uint32_t i = 0; i < m_sampleCount; ++i)
        if (m_sampleMap[i] != other.m_sampleMap[i])
            return false;
    return true;
}

namespace {

HCIColorSpaceCode colorSpaceOfModel(uint32_t model)
{
    switch (model) {
    case HCV_CM_RGB: return HCI_CS_RGB;
    case HCV_CM_CMYK: return HCI_CS_CMYK;
    case HCV_CM_GREY: return HCI_CS_GREY;
    case HCV_CM_RGBK: return HCI_CS_RGBK;
    case HCV_CM_YIQ: return HCI_CS_YIQ;
    case HCV_CM_YIQK: return HCI_CS_YIQK;
    case HCV_CM_MULTIBAND: return HCI_CS_MULTISPECTRAL;
    default: return HCI_CS_NONE;
    }
}

// The description of the buffer's first count samples of each pixel under
// colorSpace (which names count samples).
void describe(const HCvDecodeBuffer& buffer, HCIColorSpaceCode colorSpace, ImageBufferInfo& info)
{
    const HCvBufferLayout& l = buffer.layout;
    const uint32_t count = HCITypes::getNumBands(colorSpace);
    if (l.samplesPerPixel < count)
        throwTransformerError(HCX_BAD_LAYOUT);
    // Offsets arrive in bytes and are turned into sample units: 16-bit samples at bytes 0, 2 and 4
    // become 0, 1 and 2, while an offset of 3 throws.
    const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(l.sampleType);
    uint32_t map[HCV_MAX_SAMPLES];
    for (uint32_t i = 0; i < count; ++i) {
        if (l.sampleMap[i] % bytes != 0)
            throwTransformerError(HCX_BAD_LAYOUT);
        map[i] = l.sampleMap[i] / bytes;
    }

    // All changes are made on a copy, so a throw before the final assignment leaves info as it
    // was.
    ImageBufferInfo made(info);
    made.setColorSpace(colorSpace);
    // Set after setColorSpace, which may itself change samplesPerPixel, so the pixel stride is
    // what remains.
    made.samplesPerPixel = l.pixelStride;
    // Signed types map to the unsigned type of their size; any other type keeps the description's
    // sample type.
    switch (l.sampleType) {
    case HCV_TYPE_UINT8:
    case HCV_TYPE_INT8: made.sampleType = HCX_UINT8; break;
    case HCV_TYPE_UINT16:
    case HCV_TYPE_INT16: made.sampleType = HCX_UINT16; break;
    case HCV_TYPE_FLOAT32: made.sampleType = HCX_FLOAT; break;
    default: break;
    }
    // Unknown orders and alignments leave the description's values in place.
    if (l.bandOrder == HCV_ORDER_BIP || l.bandOrder == HCV_ORDER_BSQ)
        made.order = l.bandOrder;
    if (l.rowAlignment == 1 || l.rowAlignment == 2 || l.rowAlignment == 4 || l.rowAlignment == 8)
        made.rowAlignment = l.rowAlignment;
    // Must follow setColorSpace, which resets the map to the identity and fixes the map's length.
    made.setSampleMap(map);
    made.bitsPerSample = l.bitsPerSample;
    info = made;
}

} // namespace

void decodeBufferToImageBufferInfo(const HCvDecodeBuffer& buffer, ImageBufferInfo& info)
{
    const HCvBufferLayout& l = buffer.layout;
    if (!HCvDecodeBufConfig::sizeFits(buffer))
        throwTransformerError(HCX_BAD_LAYOUT);
    // The multiband code carries no band count: only one band can be named.
    if (l.colorModel == HCV_CM_MULTIBAND && l.samplesPerPixel != 1)
        throwTransformerError(HCX_BAD_LAYOUT);
    describe(buffer, colorSpaceOfModel(l.colorModel), info);
}

void decodeBufferToSampleInfo(const HCvDecodeBuffer& buffer, ImageBufferInfo& info)
{
    const HCvBufferLayout& l = buffer.layout;
    // Every sample of the pixel is described, so the count must lie between 1 and
    // HCX_MAX_PLAIN_SAMPLES.
    if (!HCvDecodeBufConfig::sizeFits(buffer) || l.samplesPerPixel == 0 ||
        l.samplesPerPixel > HCX_MAX_PLAIN_SAMPLES)
        throwTransformerError(HCX_BAD_LAYOUT);
    // For example, 5 samples give code 5 << 8 = 1280.
    describe(buffer, plainSamplesCode(l.samplesPerPixel), info);
}

void describeSampleRange(const HCvDecodeBuffer& buffer, uint32_t imageType, ImageBufferInfo& info)
{
    const HCvSampleRange range = HCvDecodeBufConfig::sampleRange(buffer.layout, imageType);
    const uint32_t type = buffer.layout.sampleType;
    // Only INT8 and INT16 are marked signed; the ends themselves come from sampleRange.
    info.setValueRange(range.minimum, range.maximum, type == HCV_TYPE_INT8 || type == HCV_TYPE_INT16);
}

} // namespace Halcyra
