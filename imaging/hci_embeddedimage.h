// The embedded image: a filter that places its source stage at an offset
// inside a larger canvas; the canvas shows the background pixel wherever
// the source does not reach. A source with alpha is composited over the
// background, except over a transparent one (alpha at the lowest value its
// bits hold, HCISample::isLowest: -128 in a signed 8-bit buffer), where its
// pixels are kept as they are. The source is read only for the strips that
// hold some of it, in strips aligned with the canvas's.
//
// Call order: create, initialize, then read through the read protocol.
// Threading as for every stage.
#pragma once

#include "hci_filter.h"
#include "hci_override.h"

#include <cstdint>
#include <memory>

namespace Halcyra {

using HCIEmbeddedImageBase =
    HCIOverrideDimensions<HCIOverrideBackgroundPixel<HCIOverrideGeoCoord<HCIImageFilter>>>;

class HCIEmbeddedImage : public HCIEmbeddedImageBase {
public:
    // A new embedded image with the count 1; null when memory runs out.
    static HCIEmbeddedImage* create();

    // Places source (retained) at (offsetX, offsetY) full-resolution pixels
    // of a canvas of canvasWidth x canvasHeight (offsets may be negative or
    // fractional). The background and no-data pixels are the given ones
    // (which must match the source's pixel: 50018, 50017, 50016), else the
    // source's. 50003 for offsets beyond +-2^40 (or not finite), 8 when
    // memory runs out. Setting up again drops the earlier source. Scenes
    // whose corners lie beyond +-2^40 are refused (50003).
    int32_t initialize(HCIImageStage* source, uint32_t canvasWidth, uint32_t canvasHeight, double offsetX,
                       double offsetY, const HCIPixel* background, const HCIPixel* noData);

    double getOffsetX() const { return m_offsetX; }
    double getOffsetY() const { return m_offsetY; }

    // Canvas size times the magnification, rounded up; always 0.
    int32_t getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
    uint32_t classifyScene(const HCISceneRect& scene) const override;
    // The source's size for the part of the scene it covers (0 for none).
    int64_t getSceneSizeKB(const HCISceneRect& scene) const override;
    // The source's clip of the part of the scene it covers, in the source's
    // coordinates; false when the scene misses the source.
    bool clipScene(const HCISceneRect& scene, HCISceneRect& out) const override;

    // The part of a canvas scene that the source covers, in the source's
    // whole pixels; false when there is none.
    bool mapToSource(const HCISceneRect& scene, HCISceneRect& sourceScene) const;

protected:
    HCIEmbeddedImage();
    ~HCIEmbeddedImage() override;

    int32_t decodeBegin(const HCISceneRect& scene) override;
    int32_t decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene) override;
    int32_t decodeEnd() override;

private:
    // The source's read: ended once, only when begun.
    int32_t beginSource(const HCISceneRect& scene);
    int32_t endSource();
    // A background was given or inherited and its alpha is the lowest value
    // its bits hold (HCISample::isLowest).
    bool overTransparentBackground() const;

    double m_offsetX = 0.0;
    double m_offsetY = 0.0;
    HCISceneRect m_scene;
    HCISceneRect m_sourceScene;
    bool m_sourceInRead = false;
    bool m_sourceOpen = false;      // the source's read is begun and not yet ended
    bool m_sourceBegunPart = false; // begun with a first partial strip alone
    std::unique_ptr<HCIScratchBuffers> m_scratch;
    bool m_hasBackground = false;
    int32_t m_mergeMode = 0;
    double m_mergeTolerance = 16.0;
};

} // namespace Halcyra
