/*
 * Implements the pass-through filter, the stage manager's stage creation and the per-band scratch
 * buffers. Each filter getter and setter forwards to the previous stage set by initialize, and the
 * decode hooks run that stage's read calls. Without a previous stage, getters answer zero, null,
 * false, true for isSelective or 1.0 for magnifications, and operations with a status answer
 * HC_NOT_INITIALIZED. The manager's one-argument createImageStage and createImageStageImp call
 * each other by default, and a flag stops the loop. Scratch buffers size one growable buffer per
 * band and keep each band's data address.
 */
#include "hci_filter.h"

#include "hc_status.h"

#include <new>

namespace Halcyra {

// ------------------------------------------------------------------ filter

HCIImageFilter::HCIImageFilter() = default;
HCIImageFilter::~HCIImageFilter() = default;

// A null previous stage is refused before assignment, so any earlier previous stage stays in
// place.
int32_t HCIImageFilter::initialize(HCIImageStage* previous)
{
    if (!previous)
        return HC_NULL_ARGUMENT;
    m_previous = previous;
    return HC_OK;
}

uint32_t HCIImageFilter::getWidth() const
{
    return m_previous ? m_previous->getWidth() : 0;
}

uint32_t HCIImageFilter::getHeight() const
{
    return m_previous ? m_previous->getHeight() : 0;
}

int32_t HCIImageFilter::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const
{
    return m_previous ? m_previous->getDimsAtMag(magnification, width, height) : HC_NOT_INITIALIZED;
}

const HCIPixel* HCIImageFilter::getPixelProps() const
{
    return m_previous ? m_previous->getPixelProps() : nullptr;
}

const HCIPixel* HCIImageFilter::getBackgroundPixel() const
{
    return m_previous ? m_previous->getBackgroundPixel() : nullptr;
}

const HCIPixel* HCIImageFilter::getNoDataPixel() const
{
    return m_previous ? m_previous->getNoDataPixel() : nullptr;
}

const HCIPixelLookupTable* HCIImageFilter::getPixelLookupTable() const
{
    return m_previous ? m_previous->getPixelLookupTable() : nullptr;
}

const HCIPixel* HCIImageFilter::getMinDynamicRange() const
{
    return m_previous ? m_previous->getMinDynamicRange() : nullptr;
}

const HCIPixel* HCIImageFilter::getMaxDynamicRange() const
{
    return m_previous ? m_previous->getMaxDynamicRange() : nullptr;
}

const HCIGeoCoord* HCIImageFilter::getGeoCoord() const
{
    return m_previous ? m_previous->getGeoCoord() : nullptr;
}

bool HCIImageFilter::isGeoCoordImplicit() const
{
    return m_previous ? m_previous->isGeoCoordImplicit() : false;
}

const HCIMetadataDatabase* HCIImageFilter::getMetadata() const
{
    return m_previous ? m_previous->getMetadata() : nullptr;
}

double HCIImageFilter::getMinMagnification() const
{
    return m_previous ? m_previous->getMinMagnification() : 1.0;
}

double HCIImageFilter::getMaxMagnification() const
{
    return m_previous ? m_previous->getMaxMagnification() : 1.0;
}

bool HCIImageFilter::isSelective() const
{
    return m_previous ? m_previous->isSelective() : true;
}

uint32_t HCIImageFilter::classifyScene(const HCISceneRect& scene) const
{
    // The filtered flag is added on top of whatever the previous stage reports.
    return m_previous ? (m_previous->classifyScene(scene) | HCI_SCENE_FILTERED) : HCI_SCENE_FILTERED;
}

void HCIImageFilter::setProgressDelegate(HCIProgressDelegate* delegate)
{
    if (m_previous)
        m_previous->setProgressDelegate(delegate);
}

HCIProgressDelegate* HCIImageFilter::getProgressDelegate() const
{
    return m_previous ? m_previous->getProgressDelegate() : nullptr;
}

void HCIImageFilter::setInterruptDelegate(HCIInterruptDelegate* delegate)
{
    if (m_previous)
        m_previous->setInterruptDelegate(delegate);
}

HCIInterruptDelegate* HCIImageFilter::getInterruptDelegate() const
{
    return m_previous ? m_previous->getInterruptDelegate() : nullptr;
}

uint32_t HCIImageFilter::getStripHeight() const
{
    return m_previous ? m_previous->getStripHeight() : 0;
}

int32_t HCIImageFilter::setStripHeight(uint32_t rows)
{
    return m_previous ? m_previous->setStripHeight(rows) : HC_NOT_INITIALIZED;
}

int64_t HCIImageFilter::getSceneSizeKB(const HCISceneRect& scene) const
{
    return m_previous ? m_previous->getSceneSizeKB(scene) : 0;
}

// Without a previous stage, out is the scene unchanged and false is returned.
bool HCIImageFilter::clipScene(const HCISceneRect& scene, HCISceneRect& out) const
{
    if (m_previous)
        return m_previous->clipScene(scene, out);
    out = scene;
    return false;
}

int32_t HCIImageFilter::setBackgroundPixel(const HCIPixel* pixel)
{
    return m_previous ? m_previous->setBackgroundPixel(pixel) : HC_NOT_INITIALIZED;
}

int32_t HCIImageFilter::setNoDataPixel(const HCIPixel* pixel)
{
    return m_previous ? m_previous->setNoDataPixel(pixel) : HC_NOT_INITIALIZED;
}

int32_t HCIImageFilter::setGeoCoord(const HCIGeoCoord& geoCoord)
{
    return m_previous ? m_previous->setGeoCoord(geoCoord) : HC_NOT_INITIALIZED;
}

int32_t HCIImageFilter::setDynamicRange(const HCIPixel& minimum, const HCIPixel& maximum)
{
    return m_previous ? m_previous->setDynamicRange(minimum, maximum) : HC_NOT_INITIALIZED;
}

int32_t HCIImageFilter::setPrecision(uint8_t bits)
{
    return m_previous ? m_previous->setPrecision(bits) : HC_NOT_INITIALIZED;
}

int32_t HCIImageFilter::setPixelLookupTable(const HCIPixelLookupTable* table)
{
    return m_previous ? m_previous->setPixelLookupTable(table) : HC_NOT_INITIALIZED;
}

int32_t HCIImageFilter::initMetadata(const HCIMetadataDatabase* database)
{
    return m_previous ? m_previous->initMetadata(database) : HC_NOT_INITIALIZED;
}

HCIPixelMaskSource* HCIImageFilter::getPixelMask() const
{
    return m_previous ? m_previous->getPixelMask() : nullptr;
}

// Uses the previous stage's public read calls, not its decode hooks, so that stage runs its own
// read protocol.
int32_t HCIImageFilter::decodeBegin(const HCISceneRect& scene)
{
    return m_previous ? m_previous->readBegin(scene) : HC_NOT_INITIALIZED;
}

int32_t HCIImageFilter::decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene)
{
    return m_previous ? m_previous->readStrip(stripBuffer, stripScene) : HC_NOT_INITIALIZED;
}

int32_t HCIImageFilter::decodeEnd()
{
    return m_previous ? m_previous->readEnd() : HC_NOT_INITIALIZED;
}

// ------------------------------------------------------------ stage manager

HCIImageStageManager::HCIImageStageManager() = default;
HCIImageStageManager::~HCIImageStageManager() = default;

int32_t HCIImageStageManager::createImageStage(uint32_t index, HCIImageStage*& stage)
{
    // The local starts as null, so stage is set even when the implementation leaves its argument
    // untouched.
    HCIImageStage* made = nullptr;
    const int32_t status = createImageStageImp(index, made);
    stage = made;
    return status;
}

// The status is dropped; a null return is the only sign of failure.
HCIImageStage* HCIImageStageManager::createImageStage(uint32_t index)
{
    // Asked by the base createImageStageImp: no subclass makes stages here
    // either, so there is nothing to make (instead of calling back forever).
    if (m_inBaseImp)
        return nullptr;
    HCIImageStage* made = nullptr;
    createImageStageImp(index, made);
    return made;
}

// For a manager that overrides neither form, createImageStage(i) lands in the base
// createImageStageImp. That sets the flag and calls createImageStage(i), which sees the flag and
// returns null, so the status is HC_FAILURE. A subclass that overrides the one-argument form is
// dispatched to its override, where the flag plays no part.
int32_t HCIImageStageManager::createImageStageImp(uint32_t index, HCIImageStage*& stage)
{
    // The stage of the one-argument createImageStage, for a subclass that
    // overrides that one instead.
    struct Asking {
        bool& flag;
        // Setting the flag in the constructor and clearing it in the destructor clears it on every
        // exit, an exception included.
        explicit Asking(bool& f) : flag(f) { flag = true; }
        ~Asking() { flag = false; }
    } asking(m_inBaseImp);
    stage = createImageStage(index);
    return stage ? HC_OK : HC_FAILURE;
}

int32_t HCIImageStageManager::getManagerExtension(void*& extension)
{
    extension = nullptr;
    return HC_OK;
}

void HCIImageStageManager::setNumImages(uint32_t count)
{
    m_numImages = count;
}

// ---------------------------------------------------------- scratch buffers

HCIScratchBuffers::HCIScratchBuffers(const HCIPixel& pixel) : m_pixel(pixel), m_numBands(pixel.getNumBands())
{
    // A bad_alloc from the vectors or from new becomes the library's out-of-memory exception.
    try {
        m_buffers.resize(m_numBands);
        m_addresses.assign(m_numBands, nullptr);
        for (auto& buffer : m_buffers)
            buffer.reset(new HCGrowableBuffer);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
}

HCIScratchBuffers::~HCIScratchBuffers() = default;

bool HCIScratchBuffers::reserve(uint64_t numPixels)
{
    // Reset first, so grew() reports only this call.
    m_grew = false;
    // The growable buffers count in 32 bits: refuse before touching any.
    for (uint16_t b = 0; b < m_numBands; ++b) {
        // numPixels is checked alone first, so the product of at most UINT32_MAX and a sample size
        // cannot overflow 64 bits. For example, 2^30 pixels of 8-byte samples make 2^33 bytes and
        // are refused before any buffer is changed.
        if (numPixels > UINT32_MAX || numPixels * m_pixel.getSample(b)->getBytesPerSample() > UINT32_MAX)
            return false;
    }
    bool ok = true;
    for (uint16_t b = 0; b < m_numBands; ++b) {
        const uint32_t bytes = static_cast<uint32_t>(numPixels * m_pixel.getSample(b)->getBytesPerSample());
        // A failed resize to zero bytes is not counted as a failure, so reserve(0) succeeds.
        if (!m_buffers[b]->resize(bytes) && bytes != 0)
            ok = false;
        // The loop keeps going after a failed band, so every band's address is refreshed from its
        // buffer.
        m_grew = m_grew || m_buffers[b]->grew();
        m_addresses[b] = m_buffers[b]->data();
    }
    return ok;
}

void HCIScratchBuffers::fill(uint8_t value)
{
    // Covers each buffer's current size, as the last reserve left it.
    for (auto& buffer : m_buffers)
        buffer->fill(value);
}

} // namespace Halcyra
