/*
 * Keeps the host's data source and the IHCDataSourceInfo it may offer; both are swapped together
 * on each set and released on destruction.
 */
#include "hcv_datatypeBase.h"

namespace Halcyra {

HCvDatatypeBase::HCvDatatypeBase() = default;

HCvDatatypeBase::~HCvDatatypeBase()
{
    if (m_sourceInfo)
        m_sourceInfo->Release();
    if (m_source)
        m_source->Release();
}

HRESULT HCvDatatypeBase::SetDataSource(IUnknown* source)
{
    // Raising the new count before releasing the old one keeps the object alive when the same
    // source is set again.
    if (source)
        source->AddRef();
    IUnknown* oldSource = m_source;
    IHCDataSourceInfo* oldInfo = m_sourceInfo;
    m_source = source;
    m_sourceInfo = nullptr;
    if (source) {
        void* info = nullptr;
        if (SUCCEEDED(source->QueryInterface(IID_IHCDataSourceInfo, &info)))
            m_sourceInfo = static_cast<IHCDataSourceInfo*>(info);
    }
    // The info, queried from the old source, is released before that source.
    if (oldInfo)
        oldInfo->Release();
    if (oldSource)
        oldSource->Release();
    return S_OK;
}

HRESULT HCvDatatypeBase::GetDataSource(IUnknown** source)
{
    if (!source)
        return E_INVALIDARG;
    *source = m_source;
    if (!m_source)
        return E_FAIL;
    m_source->AddRef();
    return S_OK;
}

const char* HCvDatatypeBase::getDataSourceURL()
{
    const char* url = m_sourceInfo ? m_sourceInfo->GetURL() : nullptr;
    return url ? url : "url:unknown";
}

} // namespace Halcyra
