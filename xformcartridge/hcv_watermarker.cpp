#include "hcv_watermarker.h"

#include "hcv_pixelchainGuard.h"
#include "hcv_sampleAccess.h"
#include "hcx_registry.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace Halcyra {

HCvWatermarkerImp::HCvWatermarkerImp() = default;

HCvWatermarkerImp::~HCvWatermarkerImp()
{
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
    if (!watermark)
        return E_FAIL;
    if (!isAddressable(watermark) || coveredCount(watermark->scene.width) == 0 ||
        coveredCount(watermark->scene.height) == 0)
        return E_INVALIDARG;
    HCvDecodeBuffer copy = *watermark;
    copy.pBits = nullptr;
    if (HCvDecodeBufConfig::alloc(copy, getLogWriter()) == 0)
        return E_OUTOFMEMORY;
    if (copyBufferSamples(&copy, watermark) != HCV_SAMPLES_DONE) {
        HCvDecodeBufConfig::dealloc(copy);
        return E_INVALIDARG;
    }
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
    if (!destination || !isAddressable(destination))
        return E_INVALIDARG;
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
    const uint32_t dx = destColumns > markColumns ? destColumns - markColumns : 0;
    const uint32_t dy = destRows > markRows ? destRows - markRows : 0;
    const uint32_t width = markColumns < destColumns ? markColumns : destColumns;
    const uint32_t height = markRows < destRows ? markRows : destRows;
    if (width == 0 || height == 0)
        return S_OK;
    uint8_t* start = static_cast<uint8_t*>(destination->pBits) +
                     static_cast<uint64_t>(destination->layout.rowBytes) * dy +
                     static_cast<uint64_t>(pixelStepBytes(destination->layout)) * dx;
    return pixelchainGuard([&]() -> HRESULT {
        ImageBufferInfo to;
        ImageBufferInfo from;
        decodeBufferToImageBufferInfo(*destination, to);
        decodeBufferToImageBufferInfo(*watermark, from);
        std::unique_ptr<ImageTransformer> converter(lookupColorSpaceTransformer(to, from));
        if (!converter)
            return E_FAIL;
        converter->setInputRaster(watermark->pBits, width, height, watermark->layout.rowBytes, from);
        converter->setOutputRaster(start, width, height, destination->layout.rowBytes, to);
        converter->transform();
        return S_OK;
    });
}

HRESULT HCvWatermarkerImp::Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress)
{
    const HRESULT hr = HCvContentBase::Decode(buffer, quality, progress);
    if (FAILED(hr) || quality == 0)
        return hr;
    return ApplyWatermark(buffer, &m_watermark, m_mode);
}

} // namespace Halcyra
