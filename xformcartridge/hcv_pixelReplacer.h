// The pixel replacer content object: replaces a kept pixel value by another
// in what the object below decodes, and composes buffers through a key
// colour (the replacement kernels).
#pragma once

#include "hcv_contentBase.h"
#include "hcv_pixelchainInterfaces.h"

#include <cstdint>
#include <vector>

namespace Halcyra {

// The replacement kernel behind ReplacePixels and ReplacePixelsEx. Each of
// the floor(width + 0.5) x floor(height + 0.5) destination pixels takes the
// reference's pixel where the source pixel has the key colour (mode 3: equal
// in every band; mode 9: within the tolerance threshold while the reference
// pixel is not), else the source's. Mode 11, and a null values pointer with
// modes 3 and 9, copy the source (copyBufferSamples). Samples are compared
// in their own type, signed types as signed; values hold one sample per
// destination band in that type. Gives E_INVALIDARG for a null or
// unaddressable buffer, data types or sizes that differ, a source or
// reference with fewer bands than the destination, a mode 9 magnification
// that is not positive and finite, a refused copy and any other mode (after
// those checks, nothing written); E_FAIL for float samples outside a copy;
// E_OUTOFMEMORY; else S_OK.
HRESULT replaceBufferPixels(HCvDecodeBuffer* destination, const HCvDecodeBuffer* source,
                            const HCvDecodeBuffer* reference, const void* values, uint32_t mode, double tolerance);

// The tolerance threshold of mode 9 for n bands at two magnifications:
// ceil(n x t + 0.5) with t = tolerance x sqrt((1 + c) / (sqrt(sourceMag x
// referenceMag) + c)) in single precision, c = 1/15 in single precision.
int64_t replacementThreshold(uint32_t bands, double sourceMag, double referenceMag, double tolerance);

// Thread safety: none of its own (the kept values and properties are not
// guarded); one call at a time per object. The kernels keep no state.
class HCvPixelReplacerImp : public HCvContentBase, public IHCPixelReplacer2, public IHCPixelReplacerImp {
public:
    HCvPixelReplacerImp();
    ~HCvPixelReplacerImp() override;

    HC_COM_FORWARD_IUNKNOWN

    static HRESULT createInstance(IUnknown* outer, IUnknown** out);

    // IHCPixelReplacer and IHCPixelReplacer2 (both the IHCPixelReplacer2
    // interface), IHCPixelReplacerImp, then the content base's.
    HRESULT NDQueryInterface(const IID& iid, void** out) override;

    // replaceBufferPixels(destination, source, destination, values, 3, 0).
    HRESULT ReplacePixels(HCvDecodeBuffer* destination, const HCvDecodeBuffer* source, const void* values) override;
    // replaceBufferPixels(..., mode, tolerance 4).
    HRESULT ReplacePixelsEx(HCvDecodeBuffer* destination, const HCvDecodeBuffer* source,
                            const HCvDecodeBuffer* reference, const void* values, uint32_t mode) override;
    // Every pixel whose samples equal from (one value per band, in band
    // order, in the buffer's type, whatever bits per sample it names) gets
    // to's, band by band through the sample map, in any layout, over
    // floor(v + 0.5) columns and rows. E_INVALIDARG for a null buffer or to
    // values, or an unaddressable buffer.
    HRESULT ReplaceValuesInPlace(HCvDecodeBuffer* buffer, const void* from, const void* to) override;

    // Copies one pixel's worth (samples per pixel x bytes of the layout's
    // sample type) of each; both copies are made before the kept pair is
    // replaced. E_INVALIDARG for a null argument, an unknown sample type, no
    // samples or more than 256; E_OUTOFMEMORY with the old pair kept.
    HRESULT SetReplacementValues(const HCvBufferLayout* layout, const void* from, const void* to) override;
    // The decode below; when it succeeds with a quality other than 0,
    // ReplaceValuesInPlace(buffer, from, to). A check (quality 0) writes
    // nothing.
    HRESULT DecodeAndReplace(HCvDecodeBuffer* buffer, const void* from, const void* to, int32_t quality,
                             IHCDecodeProgress* progress) override;

    // DecodeAndReplace with the kept values: E_INVALIDARG after the decode
    // when none are kept or their length is not the buffer's pixel size;
    // E_INVALIDARG before it (nothing decoded, nothing written) when a kept
    // to value lies outside the range the buffer's samples hold for the
    // image below (HCvDecodeBufConfig::sampleRange with the cached
    // properties' own type: 0 to 4095 for 12-bit samples in u16, a
    // converted type's whole range, 0 to 1 for floats).
    HRESULT Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress) override;
    // The cached properties of the object below (S_OK); E_INVALIDARG for
    // null.
    HRESULT GetRasterProps(HCvRasterProps* props) override;
    // The link's result; the cache is refreshed when the link succeeds, as
    // after a successful Init or SetDataSource forwarded below (a decoder
    // has no properties before its Init).
    HRESULT SetContainedImp(IHCContentImp* imp) override;
    HRESULT Init() override;
    HRESULT SetDataSource(IUnknown* source) override;

private:
    void refreshProps();
    // The kept to values lie within the range the buffer's samples hold
    // (true when none of the buffer's size are kept).
    bool replacementsFit(const HCvBufferLayout& layout) const;

    std::vector<uint8_t> m_from; // empty until set
    std::vector<uint8_t> m_to;
    HCvRasterProps m_props;
};

} // namespace Halcyra
