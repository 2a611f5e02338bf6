// The viewer filter: turns any stage into one that a viewer or an 8-bit
// encoder takes: unsigned 8-bit samples, no alpha, grey or RGB (optionally
// in BGR order). The work is done by the filters initialize puts below it
// (dynamic range, alpha mask, band selection or colour transformer, and a
// band reversal for BGR); the viewer itself passes strips through.
//
// Call order: create, initialize once, then read. Threading as for every
// stage.
#pragma once

#include "hci_filter.h"

#include <cstdint>

namespace Halcyra {

class HCIViewerImageFilter : public HCIImageFilter {
public:
    // A new filter with the count 1; null when memory runs out.
    static HCIViewerImageFilter* create();

    // stretch maps a stage that lacks its full dynamic range onto 8 bits
    // even when it is 8-bit already. The errors of the filters made below.
    int32_t initialize(HCIImageStage* stage, bool stretch, bool bgr);

    // The stage below's flags unchanged (1 without one).
    uint32_t classifyScene(const HCISceneRect& scene) const override;

protected:
    HCIViewerImageFilter();
    ~HCIViewerImageFilter() override;
};

} // namespace Halcyra
