/*
 * Shows a chosen, ordered list of the source's bands as the image. The source is the object below.
 * SetBandMap checks a list against the source's band count and stores it as m_map and m_count. The
 * first Init may install {0, 1, 2}. GetRasterProps reports the map's band count and a colour model
 * for it. Decode checks the map again against the source's current properties, then hands it to
 * the first IHCMultibandDecoder found down the chain. With m_count 0 the object passes everything
 * through to the content base.
 */
#include "hcv_multibandSelector.h"

#include "hc_dtInterfaces.h"
#include "hcv_pixelchainGuard.h"

#include <cstring>
#include <new>

namespace Halcyra {

HCvMultibandSelectorImp::HCvMultibandSelectorImp() = default;
HCvMultibandSelectorImp::~HCvMultibandSelectorImp() = default;

HRESULT HCvMultibandSelectorImp::createInstance(IUnknown* outer, IUnknown** out)
{
    return createComObject<HCvMultibandSelectorImp>(outer, out);
}

HRESULT HCvMultibandSelectorImp::NDQueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    if (iid == IID_IHCMultibandSelector)
        return handOut(static_cast<IHCMultibandSelector*>(this), out);
    return HCvContentBase::NDQueryInterface(iid, out);
}

HRESULT HCvMultibandSelectorImp::sourceProps(HCvRasterProps& props)
{
    return HCvContentBase::GetRasterProps(&props);
}

HRESULT HCvMultibandSelectorImp::SetBandMap(const uint16_t* bands, uint16_t count)
{
    if (!bands)
        return E_INVALIDARG;
    return pixelchainGuard([&]() -> HRESULT {
        HCvRasterProps props;
        const HRESULT hr = sourceProps(props);
        // When the source gives no properties, sourceBands is 0, so any index fails and only an
        // empty list gets through. The empty list is then stored, and the source's failure is
        // returned.
        const uint32_t sourceBands = SUCCEEDED(hr) ? props.bands : 0;
        for (uint16_t i = 0; i < count; ++i)
            if (bands[i] >= sourceBands)
                return E_INVALIDARG;
        // The new map is made before the old one goes: a failure keeps it.
        std::unique_ptr<uint16_t[]> map;
        // A count of 0 leaves map null, so the move below clears the stored map and the object
        // passes through again.
        if (count > 0) {
            map.reset(new (std::nothrow) uint16_t[count]);
            if (!map)
                return E_OUTOFMEMORY;
            std::memcpy(map.get(), bands, count * sizeof(uint16_t));
        }
        m_map = std::move(map);
        m_count = count;
        // hr is the properties result. A failure reaches here only for an empty list, which is
        // already stored at this point.
        return hr;
    });
}

HRESULT HCvMultibandSelectorImp::GetBandMap(uint16_t* bands)
{
    if (!bands)
        return E_INVALIDARG;
    // The caller's array must hold m_count entries when a map is set, and the source's band count
    // when none is.
    if (m_count > 0) {
        std::memcpy(bands, m_map.get(), m_count * sizeof(uint16_t));
        return S_OK;
    }
    // With no map the identity list is written. A 4-band source gives {0, 1, 2, 3}.
    return pixelchainGuard([&]() -> HRESULT {
        HCvRasterProps props;
        if (SUCCEEDED(sourceProps(props)))
            for (uint32_t b = 0; b < props.bands; ++b)
                bands[b] = static_cast<uint16_t>(b);
        return S_OK;
    });
}

HRESULT HCvMultibandSelectorImp::GetSourceProps(HCvRasterProps* props)
{
    if (!props)
        return E_INVALIDARG;
    return HCvContentBase::GetRasterProps(props);
}

HRESULT HCvMultibandSelectorImp::Init()
{
    // Only the first successful pass does any work. Later calls never reach the content base's
    // Init.
    if (m_initialised)
        return S_OK;
    // Any map set before the first Init is dropped here, even one that passed SetBandMap's check.
    m_count = 0;
    m_map.reset();
    HRESULT hr = HCvContentBase::Init();
    // With no object below, the content base's result is returned as it stands, and the object is
    // still marked initialised.
    if (SUCCEEDED(hr) && containedImp()) {
        hr = pixelchainGuard([&]() -> HRESULT {
            HCvRasterProps props;
            const HRESULT got = sourceProps(props);
            // Only colour model none or multiband with at least three bands gets the default. RGB
            // with 3 bands, or multiband with 2, is left without a map.
            if (SUCCEEDED(got) && (props.colorModel == HCV_CM_NONE || props.colorModel == HCV_CM_MULTIBAND) &&
                props.bands >= 3) {
                std::unique_ptr<uint16_t[]> map(new (std::nothrow) uint16_t[3]);
                if (!map)
                    return E_OUTOFMEMORY;
                map[0] = 0;
                map[1] = 1;
                map[2] = 2;
                m_map = std::move(map);
                m_count = 3;
            }
            // A failed property read becomes Init's result, but it still marks the object
            // initialised.
            return got;
        });
        // m_initialised stays false here, so the next Init repeats the whole pass.
        if (hr == E_OUTOFMEMORY)
            return hr; // not initialised: a later Init tries again
    }
    m_initialised = true;
    return hr;
}

HRESULT HCvMultibandSelectorImp::GetRasterProps(HCvRasterProps* props)
{
    if (!props)
        return E_INVALIDARG;
    const HRESULT hr = HCvContentBase::GetRasterProps(props);
    if (FAILED(hr) || m_count == 0)
        return hr;
    props->bands = m_count;
    // A map of 1 band gives grey and 3 gives RGB. A map of 2 or 5 bands gives multiband.
    props->colorModel = m_count == 1 ? HCV_CM_GREY : m_count == 3 ? HCV_CM_RGB : HCV_CM_MULTIBAND;
    return hr;
}

HRESULT HCvMultibandSelectorImp::Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress)
{
    // Without a map, even a null buffer is left to the content base's decode.
    if (m_count == 0)
        return HCvContentBase::Decode(buffer, quality, progress);
    if (!buffer)
        return E_INVALIDARG;
    if (!containedImp())
        return E_FAIL;
    // The buffer must hold exactly one sample per mapped band. A map of 3 with a 4-sample buffer
    // is refused.
    if (buffer->layout.samplesPerPixel != m_count)
        return E_INVALIDARG;
    return pixelchainGuard([&]() -> HRESULT {
        // The object below may have changed since the map was set.
        HCvRasterProps props;
        const HRESULT hr = sourceProps(props);
        if (FAILED(hr))
            return hr;
        // The source's band count may have shrunk since SetBandMap. A map {0, 1, 2} over a source
        // now of 2 bands fails here before anything is decoded.
        for (uint16_t i = 0; i < m_count; ++i)
            if (m_map[i] >= props.bands)
                return E_INVALIDARG;
        void* found = nullptr;
        // FindInterface hands back a referenced pointer, which is released once DecodeBands
        // returns.
        if (FAILED(containedImp()->FindInterface(IID_IHCMultibandDecoder, &found)) || !found)
            return E_NOINTERFACE;
        IHCMultibandDecoder* decoder = static_cast<IHCMultibandDecoder*>(found);
        const HRESULT decoded = decoder->DecodeBands(buffer, quality, m_map.get(), progress);
        decoder->Release();
        return decoded;
    });
}

} // namespace Halcyra
