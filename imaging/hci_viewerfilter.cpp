/*
 * Builds a chain of filters on a given stage until its top gives unsigned 8-bit grey or RGB
 * without alpha, and then sets the viewer on that top as a pass-through. Each step goes through
 * stack, which moves the local stage pointer up only when the new filter sets up. On a failure the
 * partial chain is released with that pointer, and exceptions become status codes.
 */
#include "hci_viewerfilter.h"

#include "hci_alphamaskfilter.h"
#include "hci_bandselectfilter.h"
#include "hci_colortransformer.h"
#include "hci_dynamicrangefilter.h"

#include <new>

namespace Halcyra {

namespace {

// Makes a filter with make(), sets it up with setUp(filter) and, when that
// works, puts it on top of stage.
template <class Filter, class SetUp>
int32_t stack(HCIRefPtr<HCIImageStage>& stage, SetUp setUp)
{
    HCIRefPtr<Filter> filter;
    filter.adopt(Filter::create());
    if (!filter)
        return HC_OUT_OF_MEMORY;
    // setUp reads stage.get() before stage is reassigned, so the new filter takes the old top as
    // its source; on failure the filter goes with its pointer and stage is left unchanged.
    const int32_t status = setUp(*filter);
    if (status != HC_OK)
        return status;
    stage = filter;
    return HC_OK;
}

int32_t selectBands(HCIRefPtr<HCIImageStage>& stage, std::initializer_list<uint16_t> bands,
                    HCIColorSpaceCode colorSpace)
{
    // The vector keeps the band map alive until the band select initialize inside stack returns.
    const std::vector<uint16_t> map(bands);
    return stack<HCIBandSelectFilter>(stage, [&](HCIBandSelectFilter& f) {
        return f.initialize(stage.get(), map.data(), uint16_t(map.size()), colorSpace);
    });
}

} // namespace

HCIViewerImageFilter::HCIViewerImageFilter() = default;
HCIViewerImageFilter::~HCIViewerImageFilter() = default;

HCIViewerImageFilter* HCIViewerImageFilter::create()
{
    return new (std::nothrow) HCIViewerImageFilter;
}

int32_t HCIViewerImageFilter::initialize(HCIImageStage* image, bool stretch, bool bgr)
{
    if (!image || !image->getPixelProps())
        return HC_NULL_ARGUMENT;
    try {
        HCIRefPtr<HCIImageStage> stage(image);
        int32_t status = HC_OK;
        // 8-bit samples get a range filter only when stretch is set and the full dynamic range is
        // missing; every other sample type always gets one.
        if ((stretch && !stage->hasFullDynamicRange()) || stage->getDataType() != HCI_SAMPLE_UINT8) {
            status = stack<HCIDynamicRangeFilter>(stage, [&](HCIDynamicRangeFilter& f) {
                return f.initialize(stage.get(), nullptr, nullptr, HCI_SAMPLE_UINT8);
            });
            if (status != HC_OK)
                return status;
        }
        if (stage->getPixelProps()->hasAlpha()) {
            status = stack<HCIAlphaMaskFilter>(stage, [&](HCIAlphaMaskFilter& f) { return f.initialize(stage.get(), 127); });
            if (status != HC_OK)
                return status;
        }
        const uint16_t colours = stage->getPixelProps()->getNumBandsWithoutAlpha();
        switch (stage->getPixelProps()->getBaseColorSpace()) {
        // Bands of no colour space, and CMY (which has no conversion to
        // RGB), are taken as they are, as multispectral bands.
        case HCI_CS_NONE:
        case HCI_CS_CMY:
        case HCI_CS_MULTISPECTRAL:
            // One or two bands give grey of band 0; three or more give RGB of bands 0, 1 and 2, so
            // a five-band stage shows its first three.
            if (colours <= 2) {
                status = selectBands(stage, {0}, HCI_CS_GREY);
            } else {
                // The multi-source form, the same stage three times.
                HCIImageStage* const stages[] = {stage.get(), stage.get(), stage.get()};
                const int32_t bands[] = {0, 1, 2};
                status = stack<HCIBandSelectFilter>(
                    stage, [&](HCIBandSelectFilter& f) { return f.initialize(stages, bands, 3, HCI_CS_RGB); });
            }
            break;
        case HCI_CS_GREY:
            if (colours >= 2)
                status = selectBands(stage, {0}, HCI_CS_GREY);
            break;
        case HCI_CS_RGB:
            if (colours >= 4)
                status = selectBands(stage, {0, 1, 2}, HCI_CS_RGB);
            break;
        default:
            // Other colour spaces go to three-band RGB of the current sample type, which is 8-bit
            // by now; a refused conversion returns the transformer's error.
            status = stack<HCIColorTransformer>(stage, [&](HCIColorTransformer& f) {
                return f.initialize(stage.get(), HCIPixel(HCI_CS_RGB, 3, stage->getDataType()));
            });
            break;
        }
        if (status != HC_OK)
            return status;
        // Reversal applies to RGB only; grey output ignores bgr.
        if (bgr && stage->getColorSpace() == HCI_CS_RGB) {
            if ((status = selectBands(stage, {2, 1, 0}, HCI_CS_RGB)) != HC_OK)
                return status;
        }
        return HCIImageFilter::initialize(stage.get());
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

uint32_t HCIViewerImageFilter::classifyScene(const HCISceneRect& scene) const
{
    const HCIImageStage* below = getPreviousStage();
    return below ? below->classifyScene(scene) : HCI_SCENE_FILTERED;
}

} // namespace Halcyra
