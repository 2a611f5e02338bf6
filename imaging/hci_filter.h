// The base of every filter (a pass-through over the stage below), the base
// of the objects that hand out the image stages of a multi-image file, and
// the per-band scratch memory of filters.
#pragma once

#include "hc_pixel.h"
#include "hc_utils.h"
#include "hci_stage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Halcyra {

// Forwards every property operation, setters and delegates included, to the
// previous stage (the stage below), and reads through it: decodeBegin,
// decodeStrip and decodeEnd call readBegin, readStrip and readEnd below. A
// concrete filter overrides what it changes. Without a previous stage the
// getters answer 0 or none and the operations with a status answer 2.
//
// Call order: initialize once, before any other use. Threading as for every
// stage.
class HCIImageFilter : public HCIImageStage {
public:
    HCIImageFilter();
    ~HCIImageFilter() override;

    // Retains previous and keeps it. 7 for null.
    int32_t initialize(HCIImageStage* previous);
    HCIImageStage* getPreviousStage() const { return m_previous.get(); }

    uint32_t getWidth() const override;
    uint32_t getHeight() const override;
    int32_t getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
    const HCIPixel* getPixelProps() const override;
    const HCIPixel* getBackgroundPixel() const override;
    const HCIPixel* getNoDataPixel() const override;
    const HCIPixelLookupTable* getPixelLookupTable() const override;
    const HCIPixel* getMinDynamicRange() const override;
    const HCIPixel* getMaxDynamicRange() const override;
    const HCIGeoCoord* getGeoCoord() const override;
    bool isGeoCoordImplicit() const override;
    const HCIMetadataDatabase* getMetadata() const override;
    double getMinMagnification() const override;
    double getMaxMagnification() const override;
    bool isSelective() const override;
    // The previous stage's flags with 0x01 added; 0x01 alone without one.
    uint32_t classifyScene(const HCISceneRect& scene) const override;

    void setProgressDelegate(HCIProgressDelegate* delegate) override;
    HCIProgressDelegate* getProgressDelegate() const override;
    void setInterruptDelegate(HCIInterruptDelegate* delegate) override;
    HCIInterruptDelegate* getInterruptDelegate() const override;

    uint32_t getStripHeight() const override;
    int32_t setStripHeight(uint32_t rows) override;
    int64_t getSceneSizeKB(const HCISceneRect& scene) const override;
    bool clipScene(const HCISceneRect& scene, HCISceneRect& out) const override;
    int32_t setBackgroundPixel(const HCIPixel* pixel) override;
    int32_t setNoDataPixel(const HCIPixel* pixel) override;
    int32_t setGeoCoord(const HCIGeoCoord& geoCoord) override;
    int32_t setDynamicRange(const HCIPixel& minimum, const HCIPixel& maximum) override;
    int32_t setPrecision(uint8_t bits) override;
    int32_t setPixelLookupTable(const HCIPixelLookupTable* table) override;
    int32_t initMetadata(const HCIMetadataDatabase* database) override;
    HCIPixelMaskSource* getPixelMask() const override;

protected:
    int32_t decodeBegin(const HCISceneRect& scene) override;
    int32_t decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene) override;
    int32_t decodeEnd() override;

private:
    HCIRefPtr<HCIImageStage> m_previous;
};

// Hands out the image stages of a multi-image file. Subclasses implement
// createImageStageImp (or the one-argument createImageStage); every stage
// handed out is new, with the count 1, and belongs to the caller. One thread
// at a time.
class HCIImageStageManager : public HCIReferenceCountedObject {
public:
    HCIImageStageManager();
    ~HCIImageStageManager() override;

    // createImageStageImp into a local that starts as null; stage gets it
    // whatever the status.
    virtual int32_t createImageStage(uint32_t index, HCIImageStage*& stage);
    // createImageStageImp's stage (its status dropped).
    virtual HCIImageStage* createImageStage(uint32_t index);
    // The base answers the one-argument createImageStage's stage, status 1
    // when that is null. A manager that overrides neither makes nothing
    // (the pair does not call each other round again).
    virtual int32_t createImageStageImp(uint32_t index, HCIImageStage*& stage);
    // Sets extension to null; 0.
    virtual int32_t getManagerExtension(void*& extension);
    virtual void setNumImages(uint32_t count);

    uint32_t getNumImages() const { return m_numImages; }

private:
    uint32_t m_numImages = 0;
    bool m_inBaseImp = false; // the base createImageStageImp is asking
};

// Per-band working memory of a filter, one growable buffer per band. Not
// copyable; one thread at a time.
class HCIScratchBuffers {
public:
    // Throws HCUtilException 8 when an allocation fails.
    explicit HCIScratchBuffers(const HCIPixel& pixel);
    ~HCIScratchBuffers();
    HCIScratchBuffers(const HCIScratchBuffers&) = delete;
    HCIScratchBuffers& operator=(const HCIScratchBuffers&) = delete;

    // Sizes every band's buffer to numPixels samples of that band and
    // refreshes the addresses; grew() tells whether any was reallocated.
    // False when any band's buffer could not be sized.
    bool reserve(uint64_t numPixels);
    // Sets every byte of every band's current size to value.
    void fill(uint8_t value);

    bool grew() const { return m_grew; }
    uint16_t getNumBands() const { return m_numBands; }
    const HCIPixel& getPixel() const { return m_pixel; }
    // One data address per band (null until reserved), as band planes for
    // an HCIBandBuffer.
    uint8_t* const* getBandAddresses() const { return m_addresses.data(); }
    uint8_t* getBandData(uint16_t band) const { return band < m_numBands ? m_addresses[band] : nullptr; }

private:
    HCIPixel m_pixel;
    uint16_t m_numBands;
    std::vector<std::unique_ptr<HCGrowableBuffer>> m_buffers;
    std::vector<uint8_t*> m_addresses;
    bool m_grew = false;
};

} // namespace Halcyra
