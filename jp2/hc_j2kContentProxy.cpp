/*
 * Answers the host about a JPEG 2000 source: fixed kind strings, the data source's stream through
 * its IHCStreamSource, and decoders built by newDecoder and initialised on the data source. The
 * first user-property lookup opens a decoder under m_mutex, copies its "USER::" text metadata
 * records into m_userProps and keeps that decoder in m_cachedContent, so the host's next
 * createContentImp takes it instead of opening the file again. m_loaded is set once the map is
 * complete, which lets later lookups read the map without the lock.
 */
#include "hc_j2kContentProxy.h"

#include "hc_dtInterfaces.h"
#include "hc_dtJP2.h"

#include <cstring>
#include <new>

namespace Halcyra {

JPEG2000ContentProxy::JPEG2000ContentProxy() = default;

JPEG2000ContentProxy::~JPEG2000ContentProxy()
{
    if (m_cachedContent)
        m_cachedContent->Release();
}

HRESULT JPEG2000ContentProxy::NDQueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    if (iid == IID_IHCUserProps)
        return handOut(static_cast<IHCUserProps*>(this), out);
    return HCvRasterProxyBase::NDQueryInterface(iid, out);
}

HRESULT JPEG2000ContentProxy::initContent()
{
    try {
        // String assignment may throw std::bad_alloc; it becomes E_OUTOFMEMORY instead of leaving
        // the COM call.
        m_extension = "jp2";
        m_mimeType = "image/jpeg2000";
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT JPEG2000ContentProxy::newDecoder(IHCContentImp** decoder)
{
    return createJPEG2000DecoderObject(decoder);
}

HRESULT JPEG2000ContentProxy::createContentImp(int32_t reserved, IHCContentImp** content)
{
    if (reserved != 0 || !content)
        return E_INVALIDARG;
    *content = nullptr;
    {
        // The lock makes taking the cached decoder one step, so two threads never both receive it;
        // collectUserProps already holds this mutex when it calls here, so the mutex must let the
        // same thread lock it again.
        HCWinMutexLock guard(&m_mutex);
        if (m_cachedContent) {
            // The decoder opened for the user properties; our reference
            // passes to the caller.
            *content = m_cachedContent;
            m_cachedContent = nullptr;
            return S_OK;
        }
    }
    IHCContentImp* decoder = nullptr;
    HRESULT hr = newDecoder(&decoder);
    if (FAILED(hr) || !decoder)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (HCvLogger* log = logger()) {
        void* loggable = nullptr;
        if (SUCCEEDED(decoder->QueryInterface(IID_IHCLoggable, &loggable)) && loggable) {
            static_cast<IHCLoggable*>(loggable)->SetLogger(log);
            static_cast<IHCLoggable*>(loggable)->Release();
        }
    }
    // Init runs only after SetDataSource succeeded; on either failure the new decoder is released
    // and *content stays null.
    hr = decoder->SetDataSource(dataSource());
    if (SUCCEEDED(hr))
        hr = decoder->Init();
    if (FAILED(hr)) {
        decoder->Release();
        return hr;
    }
    *content = decoder;
    return hr;
}

HRESULT JPEG2000ContentProxy::getStream(HCvStreamObject** stream)
{
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    IUnknown* source = dataSource();
    if (!source)
        return E_FAIL;
    void* itf = nullptr;
    HRESULT hr = source->QueryInterface(IID_IHCStreamSource, &itf);
    if (FAILED(hr) || !itf)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    hr = static_cast<IHCStreamSource*>(itf)->GetStream(stream);
    static_cast<IHCStreamSource*>(itf)->Release();
    return hr;
}

HRESULT JPEG2000ContentProxy::getStreamOfKind(int32_t reserved, int32_t kind, HCvStreamObject** stream)
{
    if (reserved != 0 || kind != 1)
        return E_INVALIDARG;
    return getStream(stream);
}

void JPEG2000ContentProxy::collectUserProps()
{
    HCWinMutexLock guard(&m_mutex);
    // Together with the unlocked check in GetUserPropInGroup, this opens at most one decoder for
    // collection, however many threads race.
    if (m_loaded.load(std::memory_order_acquire))
        return; // another thread collected them meanwhile
    std::map<std::string, std::string> props;
    IHCContentImp* decoder = nullptr;
    // If no decoder can be made or initialised, the map stays empty, yet m_loaded is still set
    // below, so the collection is never tried again.
    if (SUCCEEDED(createContentImp(0, &decoder)) && decoder) {
        void* itf = nullptr;
        if (SUCCEEDED(decoder->QueryInterface(IID_IHCOG2MetaData, &itf)) && itf) {
            IHCOG2MetaData* meta = static_cast<IHCOG2MetaData*>(itf);
            try {
                for (HRESULT hr = meta->FirstRecord(); SUCCEEDED(hr); hr = meta->NextRecord()) {
                    const char* tag = nullptr;
                    uint32_t length = 0, first = 0, second = 0;
                    int32_t type = 0;
                    // Records are skipped when their info fails, they have no tag, they are not
                    // text, or their tag does not start with exactly "USER::" ("USERX::x" and
                    // "user::x" are dropped); a kept tag is the whole key.
                    if (FAILED(meta->GetRecordInfo(&tag, &length, &first, &second, &type)) || !tag ||
                        type != HCV_META_TEXT || std::strncmp(tag, "USER::", 6) != 0)
                        continue;
                    HCvMetaValue value{};
                    if (SUCCEEDED(meta->GetValue(&value)) && value.value.text)
                        props[tag] = value.value.text;
                }
            } catch (const std::bad_alloc&) {
                // What was copied so far stays.
            }
            meta->Release();
        }
        // Kept for the host's next CreateContentImp, so the file opens once.
        m_cachedContent = decoder;
    }
    // The map is filled before the release store, so a reader whose acquire load sees m_loaded
    // true also sees the complete map.
    m_userProps.swap(props);
    m_loaded.store(true, std::memory_order_release);
}

const char* JPEG2000ContentProxy::GetUserPropInGroup(const char* name, const char* group)
{
    if (!name)
        return nullptr;
    if (!m_loaded.load(std::memory_order_acquire))
        collectUserProps();
    try {
        // For example, name "lens" with group "camera" gives "USER::camera::lens", and group null
        // or "" gives "USER::lens".
        std::string key = "USER::";
        if (group && *group) {
            key += group;
            key += "::";
        }
        key += name;
        const auto it = m_userProps.find(key);
        // The map is never changed after it is published, so the returned text lives as long as
        // the proxy.
        return it == m_userProps.end() ? nullptr : it->second.c_str();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

const char* JPEG2000ContentProxy::GetUserProp(const char* name)
{
    return GetUserPropInGroup(name, nullptr);
}

} // namespace Halcyra
