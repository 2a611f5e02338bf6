#include "hci_stage.h"

#include "hc_mutex.h"
#include "hci_bandbuffer.h"

#include <cmath>

namespace Halcyra {

HCIReferenceCountedObject::~HCIReferenceCountedObject() = default;

int32_t HCIReferenceCountedObject::retain()
{
    return atomicIncrement(&m_refCount);
}

int32_t HCIReferenceCountedObject::release()
{
    const int32_t count = atomicDecrement(&m_refCount);
    if (count > 0)
        return count;
    delete this;
    return 0;
}

int64_t hciRoundHalfUp(double v)
{
    if (std::isnan(v))
        return 0;
    const double r = std::floor(v + 0.5);
    if (r >= 9223372036854775807.0)
        return INT64_MAX;
    if (r <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(r);
}

HCIProgressDelegate::~HCIProgressDelegate() = default;
HCIInterruptDelegate::~HCIInterruptDelegate() = default;
HCIPixelMaskSource::~HCIPixelMaskSource() = default;

HCIImageStage::HCIImageStage() = default;
HCIImageStage::~HCIImageStage() = default;

// Placeholders until the read protocol lands.
int32_t HCIImageStage::readBegin(const HCISceneRect&) { return HC_FAILURE; }
int32_t HCIImageStage::readStrip(HCIBandBuffer&, const HCISceneRect&) { return HC_FAILURE; }
int32_t HCIImageStage::readEnd() { return HC_FAILURE; }
int32_t HCIImageStage::read(const HCISceneRect&, HCIBandBuffer&) { return HC_FAILURE; }
uint32_t HCIImageStage::getNumStrips() const { return 0; }
HCISceneRect HCIImageStage::getStripScene(uint32_t) const { return HCISceneRect(); }
int32_t HCIImageStage::fillWithBackground(const HCISceneRect&, HCIBandBuffer&) const { return HC_FAILURE; }
uint16_t HCIImage::getNumBands() const { return getPixelProps() ? getPixelProps()->getNumBands() : 0; }
HCIColorSpaceCode HCIImage::getColorSpace() const { return getPixelProps() ? getPixelProps()->getColorSpace() : 0; }
HCISampleDataType HCIImage::getDataType() const { return getPixelProps() ? getPixelProps()->getDataType() : 0; }
bool HCIImage::hasFullDynamicRange() const { return false; }

} // namespace Halcyra
