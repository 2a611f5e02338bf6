/*
 * Stamps a stored watermark image into the lower-right corner of each decoded buffer. SetWatermark
 * copies the caller's buffer into memory the object owns, and replaces any earlier copy only once
 * the new one is complete. Decode first runs the content base's decode, then calls stamp with that
 * copy. stamp clips the watermark to the destination, then converts it into the destination's
 * colour model through a colour-space transformer, or passes bands straight across for multiband
 * and alpha models; ApplyWatermark gives the same stamping for any pair of buffers.
 */
#include "hcv_watermarker.h"

#include "hc_log.h"
#include "hcv_pixelchainGuard.h"
#include "hcv_sampleAccess.h"
#include "hcx_registry.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace Halcyra {

namespace {

// Colour models whose samples have no colour conversion.
bool samplesOnly(uint32_t model)
{
    return model == HCV_CM_MULTIBAND || model == HCV_CM_MULTIBAND_ALPHA || model == HCV_CM_RGB_ALPHA ||
           model == HCV_CM_GREY_ALPHA;
}

} // namespace

HCvWatermarkerImp::HCvWatermarkerImp() = default;

HCvWatermarkerImp::~HCvWatermarkerImp()
{
    // Frees the copy made by SetWatermark.
    HCvDecodeBufConfig::dealloc(m_watermark);
}

HRESULT HCvWatermarkerImp::createInstance(IUnknown* outer, IUnknown** out)
{
    return createComObject<HCvWatermarkerImp>(outer, out);
}

HRESULT HCvWatermarkerImp::NDQueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    if (iid == IID_IHCWatermarkerImp)
        return handOut(static_cast<IHCWatermarkerImp*>(this), out);
    if (iid == IID_IHCWatermarker)
        return handOut(static_cast<IHCWatermarker*>(this), out);
    return HCvContentBase::NDQueryInterface(iid, out);
}

HRESULT HCvWatermarkerImp::SetWatermark(const HCvDecodeBuffer* watermark)
{
    // A null watermark gives E_FAIL, unlike the E_INVALIDARG for one that is unaddressable or
    // covers no whole column or row.
    if (!watermark)
        return E_FAIL;
    if (!isAddressable(watermark) || coveredCount(watermark->scene.width) == 0 ||
        coveredCount(watermark->scene.height) == 0)
        return E_INVALIDARG;
    // The copy keeps the caller's layout and scene, but with its pixel pointer cleared alloc gives
    // it memory of its own.
    HCvDecodeBuffer copy = *watermark;
    copy.pBits = nullptr;
    if (HCvDecodeBufConfig::alloc(copy, getLogWriter()) == 0)
        return E_OUTOFMEMORY;
    // If the samples cannot be copied, the new memory is freed and the earlier watermark stays in
    // use.
    if (copyBufferSamples(&copy, watermark) != HCV_SAMPLES_DONE) {
        HCvDecodeBufConfig::dealloc(copy);
        return E_INVALIDARG;
    }
    // The old copy is freed only after the new one is complete.
    HCvDecodeBufConfig::dealloc(m_watermark);
    m_watermark = copy;
    return S_OK;
}

HRESULT HCvWatermarkerImp::SetWatermarkMode(uint32_t mode)
{
    if (mode != 0)
        return E_INVALIDARG;
    m_mode = mode;
    return S_OK;
}

HRESULT HCvWatermarkerImp::ApplyWatermark(HCvDecodeBuffer* destination, const HCvDecodeBuffer* watermark,
                                          uint32_t mode)
{
    // With no image type, the destination's range is described without one.
    return stamp(destination, watermark, mode, HCV_TYPE_UNKNOWN);
}

HRESULT HCvWatermarkerImp::stamp(HCvDecodeBuffer* destination, const HCvDecodeBuffer* watermark, uint32_t mode,
                                 uint32_t imageType)
{
    if (!destination || !isAddressable(destination))
        return E_INVALIDARG;
    // No watermark memory means there is nothing to stamp, which counts as success.
    if (!watermark || !watermark->pBits)
        return S_OK;
    if (!isAddressable(watermark))
        return E_INVALIDARG;
    if (mode != 0)
        return E_FAIL;
    const uint32_t destColumns = coveredCount(destination->scene.width);
    const uint32_t destRows = coveredCount(destination->scene.height);
    const uint32_t markColumns = coveredCount(watermark->scene.width);
    const uint32_t markRows = coveredCount(watermark->scene.height);
    // The watermark goes to the lower-right corner: a 100 x 80 destination and a 30 x 20 mark give
    // dx 70 and dy 60. A mark wider than the destination starts at 0, and only its first
    // destination-width columns are copied.
    const uint32_t dx = destColumns > markColumns ? destColumns - markColumns : 0;
    const uint32_t dy = destRows > markRows ? destRows - markRows : 0;
    const uint32_t width = markColumns < destColumns ? markColumns : destColumns;
    const uint32_t height = markRows < destRows ? markRows : destRows;
    if (width == 0 || height == 0)
        return S_OK;
    // The 64-bit products keep the row offset from overflowing for large buffers.
    uint8_t* start = static_cast<uint8_t*>(destination->pBits) +
                     static_cast<uint64_t>(destination->layout.rowBytes) * dy +
                     static_cast<uint64_t>(pixelStepBytes(destination->layout)) * dx;
    const uint32_t toModel = destination->layout.colorModel;
    const uint32_t fromModel = watermark->layout.colorModel;
    const uint32_t toSamples = destination->layout.samplesPerPixel;
    const uint32_t fromSamples = watermark->layout.samplesPerPixel;
    // Bands without a colour conversion (multiband, alpha) are stamped band
    // for band: into a multiband buffer any watermark of its sample count,
    // into an alpha model one of the same model.
    const bool plain = samplesOnly(toModel) || samplesOnly(fromModel);
    // For example, a 4-sample RGB-with-alpha watermark goes into a 4-sample multiband buffer, but
    // not into a 3-sample RGB buffer or a grey-with-alpha one.
    if (plain && (toSamples != fromSamples ||
                  (toModel != fromModel && toModel != HCV_CM_MULTIBAND && toModel != HCV_CM_MULTIBAND_ALPHA))) {
        HCIOLogger(getLogWriter())
            .logLevel2("a watermark of colour model %u with %u samples cannot be stamped into a buffer of colour "
                       "model %u with %u samples (no colour conversion between them)",
                       fromModel, fromSamples, toModel, toSamples);
        return E_FAIL;
    }
    return pixelchainGuard([&]() -> HRESULT {
        ImageBufferInfo to;
        ImageBufferInfo from;
        if (plain) {
            decodeBufferToSampleInfo(*destination, to);
            decodeBufferToSampleInfo(*watermark, from);
        } else {
            decodeBufferToImageBufferInfo(*destination, to);
            decodeBufferToImageBufferInfo(*watermark, from);
        }
        // Both in the values their samples really span: a buffer of another
        // type than the image's holds that type's whole range. Signed
        // watermark samples are read as they lie.
        describeSampleRange(*destination, imageType, to);
        const uint32_t markType = watermark->layout.sampleType;
        if (markType != HCV_TYPE_INT8 && markType != HCV_TYPE_INT16)
            describeSampleRange(*watermark, HCV_TYPE_UNKNOWN, from);
        // The transformer maps the watermark's description onto the destination's; the unique_ptr
        // frees it on every path out.
        std::unique_ptr<ImageTransformer> converter(lookupColorSpaceTransformer(to, from));
        if (!converter) {
            HCIOLogger(getLogWriter())
                .logLevel2("no conversion from a watermark of colour model %u to a buffer of colour model %u",
                           fromModel, toModel);
            return E_FAIL;
        }
        // The watermark's top-left width x height pixels go to the destination's corner at start.
        converter->setInputRaster(watermark->pBits, width, height, watermark->layout.rowBytes, from);
        converter->setOutputRaster(start, width, height, destination->layout.rowBytes, to);
        converter->transform();
        return S_OK;
    });
}

HRESULT HCvWatermarkerImp::Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress)
{
    const HRESULT hr = HCvContentBase::Decode(buffer, quality, progress);
    // A failed decode, or quality 0, which only checks, stamps nothing.
    if (FAILED(hr) || quality == 0)
        return hr;
    // The image's own sample type tells a converted buffer from its own.
    uint32_t imageType = HCV_TYPE_UNKNOWN;
    // The image type is looked up only when a watermark is set. If GetRasterProps fails, the type
    // stays unknown and the guard's result is dropped, so stamping still runs.
    if (m_watermark.pBits)
        pixelchainGuard([&]() -> HRESULT {
            HCvRasterProps props;
            const HRESULT got = HCvContentBase::GetRasterProps(&props);
            if (SUCCEEDED(got))
                imageType = HCvDecodeBufConfig::nativeSampleType(props);
            return got;
        });
    // The stamp's result becomes Decode's, even after a successful decode.
    return stamp(buffer, &m_watermark, m_mode, imageType);
}

} // namespace Halcyra
