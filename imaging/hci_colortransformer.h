// The colour transformer filter: turns the pixels of the stage below into
// another colour space (grey, RGB, YIQ, CMYK, RGBK, YIQK) for unsigned 8-bit,
// unsigned 16-bit and float samples, with the background and no-data pixels
// converted alike.
//
// Samples of the integer types run from 0 to the type's maximum, floats from
// 0.0 to 1.0. Results are rounded half up (integers) or kept as computed
// (floats) and saturate at 0 and the maximum, except I and Q, which may be
// negative: an integer I or Q keeps the low bits of its value (-1 is stored
// as 255 in 8 bits), a float one is stored as it is. Integer samples are
// read as unsigned values.
//
// Call order: create, initialize once, then read through the read protocol.
// Threading as for every stage.
#pragma once

#include "hci_filter.h"
#include "hci_override.h"

#include <cstdint>
#include <memory>

namespace Halcyra {

using HCIColorTransformerBase = HCIOverridePixelProps<HCIOverrideBackgroundPixel<HCIImageFilter>>;

class HCIColorTransformer : public HCIColorTransformerBase {
public:
    // A new transformer with the count 1; null when memory runs out.
    static HCIColorTransformer* create();

    // Sets the filter up over source (retained) to deliver target's colour
    // space and band count in the source's data type. 50202 when the
    // conversion is not supported, 8 when memory runs out.
    int32_t initialize(HCIImageStage* source, const HCIPixel& target);

    // Puts a transformer over top when the base colour spaces of top and
    // target differ and the conversion is supported; top then holds the
    // transformer. Otherwise top is left alone and the result is 0.
    static int32_t wrapIfNeeded(HCIRefPtr<HCIImageStage>& top, const HCIPixel& target);

    // The pair of base colour spaces is one of the conversions (or the same
    // space), both pixels share a data type of 1, 3 or 7, and both have as
    // many bands beyond their colour bands.
    static bool isSupported(const HCIPixel& source, const HCIPixel& target);

    // Converts the first rows x columns pixels of src's window into dst's
    // window; bands beyond the colour bands are copied unchanged. 50201 for
    // a destination data type other than 1, 3 or 7 or a source of another
    // type, 50202 for a pair of colour spaces without a conversion (or a
    // buffer with fewer bands than its colour space), 50027 when a window is
    // smaller than columns x rows.
    static int32_t transform(HCIBandBuffer& dst, const HCIBandBuffer& src, uint32_t columns, uint32_t rows);

    // transform on one pixel: out's colour space and data type choose the
    // conversion. 8 when memory runs out.
    static int32_t transformPixel(HCIPixel& out, const HCIPixel& in);

    bool isIdentity() const { return m_isIdentity; }

    // The stage below's flags (1 without one), with 0x100 added unless the
    // filter is an identity.
    uint32_t classifyScene(const HCISceneRect& scene) const override;

protected:
    HCIColorTransformer();
    ~HCIColorTransformer() override;

    int32_t decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene) override;

private:
    bool m_isIdentity = false;
    std::unique_ptr<HCIScratchBuffers> m_scratch;
};

// Scene flag of a filter that changes the colour space.
constexpr uint32_t HCI_SCENE_TRANSFORMED_COLORSPACE = 0x100;

// Colour bands of a colour-space code: its second byte, 1 for multispectral.
uint16_t hciColorBands(HCIColorSpaceCode colorSpace);

} // namespace Halcyra
