// The alpha mask filter: removes the alpha band of the stage below and puts
// the no-data value (0 without one) in every pixel whose alpha lies below a
// threshold. Without an alpha band below it passes everything through.
//
// The threshold is given on the 8-bit scale (127 by default); it is compared
// with the low bits of integer alpha samples, and with threshold / 255 for
// float alpha, whose range is 0.0 to 1.0.
//
// Call order: create, initialize once, then read through the read protocol.
// Threading as for every stage.
#pragma once

#include "hci_filter.h"
#include "hci_override.h"

#include <cstdint>

namespace Halcyra {

using HCIAlphaMaskFilterBase = HCIOverridePixelProps<HCIOverrideBackgroundPixel<HCIImageFilter>>;

// Scene flags of a filter that masks by alpha.
constexpr uint32_t HCI_SCENE_MASKED = 0x20;
constexpr uint32_t HCI_SCENE_INTERPRETED_ALPHA = 0x40;

class HCIAlphaMaskFilter : public HCIAlphaMaskFilterBase {
public:
    // A new filter (no alpha, threshold 127) with the count 1; null when
    // memory runs out.
    static HCIAlphaMaskFilter* create();

    // Sets the filter up over source (retained). 8 when memory runs out.
    int32_t initialize(HCIImageStage* source, uint32_t threshold);

    // Puts a filter (threshold 127) over top when top has an alpha band and
    // target has none.
    static int32_t wrapIfNeeded(HCIRefPtr<HCIImageStage>& top, const HCIPixel& target);

    bool hasAlpha() const { return m_hasAlpha; }
    uint32_t getThreshold() const { return m_threshold; }

    // The stage below's flags (1 without one), with 0x60 when masking.
    uint32_t classifyScene(const HCISceneRect& scene) const override;

protected:
    HCIAlphaMaskFilter();
    ~HCIAlphaMaskFilter() override;

    int32_t decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene) override;

private:
    bool m_hasAlpha = false;
    uint32_t m_threshold = 127;
};

} // namespace Halcyra
