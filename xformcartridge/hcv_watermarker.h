// The watermarker content object: stamps a kept watermark image, converted
// to each decoded buffer's colour space and sample type, opaque into the
// buffer's bottom-right corner.
#pragma once

#include "hcv_contentBase.h"
#include "hcv_pixelchainInterfaces.h"

#include <cstdint>

namespace Halcyra {

// Without a watermark decodes pass through unchanged. The conversion is the
// colour-space registry's (grey, RGB, CMYK, YIQ and their K forms, 8-bit,
// 16-bit and float samples), from the values the watermark's samples span
// to those the destination's span (HCvDecodeBufConfig::sampleRange: a
// decode into another type than the image's fills that type's whole range,
// floats 0 to 1; signed destinations signed); signed watermark samples are
// read as they lie, unsigned. Models without
// a colour conversion are stamped band for band, sample types converted: a
// multiband buffer (with alpha or not) takes a watermark of its sample
// count, an RGB or grey buffer with alpha one of the same model; other
// pairs are refused, the reason logged at level 2.
//
// Thread safety: none of its own (the kept watermark and mode are not
// guarded); one call at a time per object.
class HCvWatermarkerImp : public HCvContentBase, public IHCWatermarkerImp, public IHCWatermarker {
public:
    HCvWatermarkerImp();
    // Frees the watermark's pixels.
    ~HCvWatermarkerImp() override;

    HC_COM_FORWARD_IUNKNOWN

    static HRESULT createInstance(IUnknown* outer, IUnknown** out);

    // IHCWatermarkerImp, IHCWatermarker, then the content base's.
    HRESULT NDQueryInterface(const IID& iid, void** out) override;

    // Keeps a copy of the buffer's record and of every sample it covers (any
    // layout: stride, row bytes, band order and sample map are followed).
    // E_FAIL for null; E_INVALIDARG for a buffer without pixel memory, an
    // unknown data type, samples per pixel outside 1 to 256, an empty scene
    // or a layout that cannot be addressed; E_OUTOFMEMORY. A failure keeps
    // the previous watermark.
    HRESULT SetWatermark(const HCvDecodeBuffer* watermark) override;
    // E_INVALIDARG for a mode other than 0 (mode unchanged).
    HRESULT SetWatermarkMode(uint32_t mode) override;
    // Into the destination's range as its type and bits tell it (the
    // image's own type is not known here). Region: the watermark's
    // floor(v + 0.5) columns and rows from its upper-left corner, cut to the
    // destination's; written at the destination's bottom-right corner (its
    // left or top edge along an axis where the watermark is larger).
    // E_INVALIDARG for a null destination,
    // one without pixel memory or that cannot be addressed, or a watermark
    // that cannot; S_OK with nothing written for a null watermark or one
    // without pixels; E_FAIL for a mode other than 0, no converter between
    // the two (see above), or a failure inside it.
    HRESULT ApplyWatermark(HCvDecodeBuffer* destination, const HCvDecodeBuffer* watermark,
                           uint32_t mode) override;

    // The decode below; when it succeeds with a quality other than 0, the
    // stamp into the range the image below gives the buffer, whose result is
    // given.
    HRESULT Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress) override;

private:
    // ApplyWatermark with the image's own sample type (HCV_TYPE_UNKNOWN: as
    // the destination's bits tell).
    HRESULT stamp(HCvDecodeBuffer* destination, const HCvDecodeBuffer* watermark, uint32_t mode,
                  uint32_t imageType);

    HCvDecodeBuffer m_watermark{}; // pixel memory from HCvDecodeBufConfig::alloc, or none
    uint32_t m_mode = 0;
};

} // namespace Halcyra
