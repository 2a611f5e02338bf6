// The dynamic range filter: maps each band's samples linearly from a source
// range (normally the stage's dynamic range) to an output range (normally
// the full range of another data type). The system's only conversion between
// sample data types: unsigned and signed 8- and 16-bit and float samples.
//
// Call order: create, initialize once, then read through the read protocol.
// Threading as for every stage.
#pragma once

#include "hci_filter.h"
#include "hci_override.h"

#include <cstdint>
#include <memory>

namespace Halcyra {

using HCIDynamicRangeFilterBase = HCIOverridePixelProps<HCIOverrideBackgroundPixel<HCIImageFilter>>;

// Scene flags of the filter: the range or the data type changes.
constexpr uint32_t HCI_SCENE_CHANGED_DATATYPE = 0x200;
constexpr uint32_t HCI_SCENE_ALTERED_COLOR = 0x400;

class HCIDynamicRangeFilter : public HCIDynamicRangeFilterBase {
public:
    // A new filter with the count 1; null when memory runs out.
    static HCIDynamicRangeFilter* create();

    // Maps onto the full range of dataType (0: the source's type). The
    // source range is the stage's dynamic range, with sourceMinimum and
    // sourceMaximum (copied; null for none) in its place when given.
    int32_t initialize(HCIImageStage* source, const HCIPixel* sourceMinimum, const HCIPixel* sourceMaximum,
                       HCISampleDataType dataType);
    // Maps onto [outputMinimum, outputMaximum], whose pixel describes the
    // output. 50217 when the output maximum is at or below the minimum in a
    // band, 50201 for a source data type other than 1 to 4 or 7, 8 when
    // memory runs out.
    int32_t initialize(HCIImageStage* source, const HCIPixel* sourceMinimum, const HCIPixel* sourceMaximum,
                       const HCIPixel& outputMinimum, const HCIPixel& outputMaximum);

    // Puts a filter over top onto target's data type when the types differ,
    // or when stretch is set and top lacks its type's full dynamic range.
    static int32_t wrapIfNeeded(HCIRefPtr<HCIImageStage>& top, const HCIPixel& target, bool stretch);

    // Maps rows x columns samples of the first bands (the fewest of the two
    // buffers and four range pixels): [a, b] of the source onto [c, d].
    // 50204 for a buffer data type other than 1 to 4 or 7, 50217 for a band
    // whose source range is empty (b equal to a) or not finite, 50027 when a
    // window is smaller than columns x rows.
    static int32_t transform(const HCIPixel& sourceMinimum, const HCIPixel& sourceMaximum, const HCIBandBuffer& src,
                             const HCIPixel& outputMinimum, const HCIPixel& outputMaximum, HCIBandBuffer& dst,
                             uint32_t columns, uint32_t rows);
    // transform on one pixel value. 8 when memory runs out.
    static int32_t transformPixel(const HCIPixel& sourceMinimum, const HCIPixel& sourceMaximum, const HCIPixel& in,
                                  const HCIPixel& outputMinimum, const HCIPixel& outputMaximum, HCIPixel& out);

    // The stage below's flags (1 without one), with 0x400 when a band's
    // range changes and 0x200 when its data type does.
    uint32_t classifyScene(const HCISceneRect& scene) const override;
    // The stage below's size, scaled down when the samples shrink.
    int64_t getSceneSizeKB(const HCISceneRect& scene) const override;

    // The source range in use: the stage's, replaced by the explicit ends,
    // and the data types' full range when a band's maximum is at or below
    // its minimum. Integer samples narrower than their container that go to
    // another type range over their own bits where the range is the
    // container's full range. Throws HCUtilException 8 when memory runs out.
    void getEffectiveSourceRange(std::unique_ptr<HCIPixel>& minimum, std::unique_ptr<HCIPixel>& maximum) const;

protected:
    HCIDynamicRangeFilter();
    void narrowToPrecision(const HCIPixel& source, HCIPixel& minimum, HCIPixel& maximum) const;
    ~HCIDynamicRangeFilter() override;

    int32_t decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene) override;

private:
    std::unique_ptr<HCIPixel> m_sourceMinimum;
    std::unique_ptr<HCIPixel> m_sourceMaximum;
    HCIPixel m_outputMinimum;
    HCIPixel m_outputMaximum;
    std::unique_ptr<HCIScratchBuffers> m_scratch;
};

} // namespace Halcyra
