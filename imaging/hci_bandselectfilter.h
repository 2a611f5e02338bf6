// The band selection filter: an image whose bands are taken from the bands
// of one or several source stages, in any order, with repeats and with
// empty bands, in a colour space of the caller's choice.
//
// Call order: create, initialize, then read through the read protocol.
// Threading as for every stage.
#pragma once

#include "hc_utils.h"
#include "hci_filter.h"
#include "hci_override.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Halcyra {

using HCIBandSelectFilterBase =
    HCIOverridePixelProps<HCIOverrideBackgroundPixel<HCIOverrideMetadata<HCIImageFilter>>>;

class HCIBandSelectFilter : public HCIBandSelectFilterBase {
public:
    // A new filter with the count 1; null when memory runs out.
    static HCIBandSelectFilter* create();

    // Output band i takes band bandMap[i] of source.
    int32_t initialize(HCIImageStage* source, const uint16_t* bandMap, uint16_t numBands,
                       HCIColorSpaceCode colorSpace);
    // Output band i takes band (bands[i] & 0xFFFF) of stages[i]; a null stage
    // gives a band of zeros. Every source is retained. 50231 for a band
    // beyond its stage's band count, 50016 for sources of different data
    // types, 7 without any stage, 8 when memory runs out. Setting up again
    // drops the earlier sources.
    int32_t initialize(HCIImageStage* const* stages, const int32_t* bands, uint16_t numBands,
                       HCIColorSpaceCode colorSpace);

    // Puts a band selection over top when its band count or colour space
    // differs from target's: colour bands in order (band 0 repeated when top
    // is grey or has fewer bands), the alpha band from top's alpha band, or
    // opaque (the type's maximum) when top has none.
    static int32_t wrapIfNeeded(HCIRefPtr<HCIImageStage>& top, const HCIPixel& target);

    uint16_t getNumSources() const { return uint16_t(m_sources.size()); }

    // The sources' flags ORed, with 0x80 when bands move.
    uint32_t classifyScene(const HCISceneRect& scene) const override;
    // The first source's; setting sets every source's.
    uint32_t getStripHeight() const override;
    int32_t setStripHeight(uint32_t rows) override;
    // The sources' sizes, each for the share of its bands in use.
    int64_t getSceneSizeKB(const HCISceneRect& scene) const override;

protected:
    HCIBandSelectFilter();
    ~HCIBandSelectFilter() override;

    // Begins every source's read; a failure ends those already begun.
    int32_t decodeBegin(const HCISceneRect& scene) override;
    int32_t decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene) override;
    // Ends every source's read; the first error is returned.
    int32_t decodeEnd() override;

private:
    struct OutputBand {
        HCIImageStage* stage = nullptr; // held by its source record
        uint16_t band = 0;
        int32_t duplicateOf = -1; // an earlier output band with the same source band
        bool opaque = false;      // no source: the type's maximum instead of 0
    };
    struct Source {
        HCIRefPtr<HCIImageStage> stage;
        std::vector<int32_t> firstOutput; // per source band: the first output band taking it, or -1
    };

    int32_t setUp(HCIImageStage* const* stages, const int32_t* bands, uint16_t numBands,
                  HCIColorSpaceCode colorSpace, int32_t opaqueBand);
    int32_t setMetadataTotals();

    std::vector<OutputBand> m_outputs;
    std::vector<Source> m_sources;
    std::unique_ptr<HCGrowableBuffer> m_discard;
};

} // namespace Halcyra
