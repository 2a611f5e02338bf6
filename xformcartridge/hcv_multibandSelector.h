// The multiband selector content object: presents a chosen list of the
// bands of the decoder below, in a chosen order, as the image.
#pragma once

#include "hcv_contentBase.h"
#include "hcv_pixelchainInterfaces.h"

#include <cstdint>
#include <memory>

namespace Halcyra {

// Sits over a decoder that answers IHCMultibandDecoder somewhere down the
// chain (FindInterface) and decodes through its band-list decode. By
// default (first Init) a multiband source of three or more bands shows its
// first three as RGB. A map set before the first Init is dropped there.
//
// Thread safety: none of its own; one call at a time per object.
class HCvMultibandSelectorImp : public HCvContentBase, public IHCMultibandSelector {
public:
    HCvMultibandSelectorImp();
    ~HCvMultibandSelectorImp() override;

    HC_COM_FORWARD_IUNKNOWN

    static HRESULT createInstance(IUnknown* outer, IUnknown** out);

    // IHCMultibandSelector first, then the content base's interfaces.
    HRESULT NDQueryInterface(const IID& iid, void** out) override;

    // E_INVALIDARG for a null list or an index not below the source's band
    // count (old map kept); E_OUTOFMEMORY with the old map kept. Otherwise
    // the map is stored and the result of asking the source for its
    // properties is given (E_FAIL with no object below, map stored).
    HRESULT SetBandMap(const uint16_t* bands, uint16_t count) override;
    // E_INVALIDARG for null; else S_OK (nothing written when there is no
    // map and the source gives no properties).
    HRESULT GetBandMap(uint16_t* bands) override;
    // E_INVALIDARG for null; else the object below's GetRasterProps.
    HRESULT GetSourceProps(HCvRasterProps* props) override;

    // Once per object: drops any map, forwards Init below and installs
    // {0, 1, 2} for a source of colour model 0 or 9 with three or more
    // bands. Later calls give S_OK at once.
    HRESULT Init() override;
    // The source's properties with the map's band count and colour model 4
    // (1 band), 1 (3 bands) or 9 (others); unchanged without a map.
    HRESULT GetRasterProps(HCvRasterProps* props) override;
    // Without a map the plain decode below. With one: E_INVALIDARG for a
    // null buffer, samples per pixel other than the map's count or an index
    // at or past the source's current band count; E_FAIL with no object
    // below; the source's properties failure; E_NOINTERFACE when nothing
    // down the chain answers IHCMultibandDecoder; else DecodeBands' result.
    HRESULT Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress) override;

private:
    // The source's properties; the HRESULT, E_OUTOFMEMORY when the record
    // cannot be made.
    HRESULT sourceProps(HCvRasterProps& props);

    uint16_t m_count = 0;
    std::unique_ptr<uint16_t[]> m_map; // null when m_count is 0
    bool m_initialised = false;
};

} // namespace Halcyra
