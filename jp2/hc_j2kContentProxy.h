// The cartridge's content proxy: tells the host the content kind of a
// source, hands out its stream and decoders, and looks up the image's
// "USER::" metadata records.
//
// Threading: the host may call from several threads. The object's mutex
// guards the cached decoder and the one collection of the user properties;
// the map is published complete, so lookups after it take no lock.
#pragma once

#include "hc_mutex.h"
#include "hcv_rasterProxy.h"

#include <atomic>
#include <map>
#include <string>

namespace Halcyra {

inline constexpr IID IID_IHCUserProps = {0x51803018, 0xCACE, 0x4AE8, {0x8B, 0x78, 0x3C, 0x8B, 0x87, 0x06, 0x95, 0x9E}};

// The image's user properties ("USER::" text records).
class IHCUserProps : public IUnknown {
public:
    // The value of "USER::name", or null. Texts belong to the proxy.
    virtual const char* GetUserProp(const char* name) = 0;
    // The value of "USER::group::name" (of "USER::name" when group is null
    // or empty), or null.
    virtual const char* GetUserPropInGroup(const char* name, const char* group) = 0;

protected:
    ~IHCUserProps() = default;
};

class JPEG2000ContentProxy : public HCvRasterProxyBase, public IHCUserProps {
public:
    JPEG2000ContentProxy();
    // Releases the cached decoder.
    ~JPEG2000ContentProxy() override;

    HC_COM_FORWARD_IUNKNOWN

    HRESULT NDQueryInterface(const IID& iid, void** out) override;

    // "jp2" and "image/jpeg2000"; 0.
    HRESULT initContent() override;
    // Hands out the decoder cached by a user-property query (once), or makes
    // a new one for the data source and initialises it. E_INVALIDARG for a
    // reserved value other than 0 or a null out pointer.
    HRESULT createContentImp(int32_t reserved, IHCContentImp** content) override;
    int32_t isSupported() override { return 1; }
    // Empty texts before Init.
    const char* getMimeType() override { return m_mimeType.c_str(); }
    const char* getExtension() override { return m_extension.c_str(); }
    int32_t getContentClass() override { return 3; }
    // The data source's stream; E_FAIL without a source.
    HRESULT getStream(HCvStreamObject** stream) override;
    // E_INVALIDARG unless reserved is 0 and kind 1; then getStream.
    HRESULT getStreamOfKind(int32_t reserved, int32_t kind, HCvStreamObject** stream) override;

    const char* GetUserProp(const char* name) override;
    const char* GetUserPropInGroup(const char* name, const char* group) override;

protected:
    // A new, uninitialised decoder (count 1 for the caller).
    virtual HRESULT newDecoder(IHCContentImp** decoder);

private:
    // Opens the image once and copies its "USER::" text records.
    void collectUserProps();

    std::string m_mimeType;
    std::string m_extension;
    IHCContentImp* m_cachedContent = nullptr;
    std::map<std::string, std::string> m_userProps;
    HCWinMutex m_mutex;
    std::atomic<bool> m_loaded{false};
};

} // namespace Halcyra
