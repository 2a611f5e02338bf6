/*
 * Implements the bookkeeping behind the proxy interfaces and the host-facing memory block. The
 * proxy base forwards each public call to a virtual hook whose default answers failure, null or 0,
 * apart from content class 1. Init and CreateContentImp first require a data source set through
 * SetDataSource. The source, engine and logger are held with a raised count through keep and
 * released on replacement or destruction. The memory object owns at most one block, allocated and
 * freed by the one pairing chosen at construction.
 */
#include "hcv_rasterProxy.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Halcyra {

namespace {

// Keeps p with its count raised in slot, releasing what the slot held.
template <class T>
void keep(T*& slot, T* p)
{
    // The new pointer is counted before the old one is released, so keeping the pointer already
    // held never lets its count reach zero in between. A null p just empties the slot.
    if (p)
        p->AddRef();
    T* old = slot;
    slot = p;
    if (old)
        old->Release();
}

} // namespace

HCvRasterProxyBase::HCvRasterProxyBase() = default;

HCvRasterProxyBase::~HCvRasterProxyBase()
{
    keep<IUnknown>(m_source, nullptr);
    keep<IUnknown>(m_engine, nullptr);
    keep<HCvLogger>(m_logger, nullptr);
}

HRESULT HCvRasterProxyBase::NDQueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // IHCContentType and IHCContentProxy are bases of IHCRasterProxy, so all three IIDs give the
    // same pointer. The explicit casts pick the sub-object of the matching base among the class's
    // several bases.
    if (iid == IID_IHCContentProxy || iid == IID_IHCRasterProxy || iid == IID_IHCContentType)
        return handOut(static_cast<IHCRasterProxy*>(this), out);
    if (iid == IID_IHCLoggable || iid == IID_IHCLoggable2)
        return handOut(static_cast<IHCLoggable2*>(this), out);
    if (iid == IID_IHCRenderingEngineUser)
        return handOut(static_cast<IHCRenderingEngineUser*>(this), out);
    return E_NOINTERFACE;
}

HRESULT HCvRasterProxyBase::initContent()
{
    return E_FAIL;
}

HRESULT HCvRasterProxyBase::createContentImp(int32_t, IHCContentImp**)
{
    return E_FAIL;
}

int32_t HCvRasterProxyBase::isSupported()
{
    return 0;
}

const char* HCvRasterProxyBase::getMimeType()
{
    return nullptr;
}

const char* HCvRasterProxyBase::getExtension()
{
    return nullptr;
}

int32_t HCvRasterProxyBase::getContentClass()
{
    return 1;
}

HRESULT HCvRasterProxyBase::getStream(HCvStreamObject**)
{
    return E_FAIL;
}

HRESULT HCvRasterProxyBase::getStreamOfKind(int32_t, int32_t, HCvStreamObject**)
{
    return E_FAIL;
}

HRESULT HCvRasterProxyBase::Init()
{
    if (!m_source)
        return E_FAIL;
    // The name is read before the hook, so initContent can already use GetSourceName. Any success
    // code from it, S_FALSE included, goes on to the hook.
    HRESULT hr = readSourceName();
    if (FAILED(hr))
        return hr;
    return initContent();
}

HRESULT HCvRasterProxyBase::readSourceName()
{
    // The host's data source is its IHCDataSource interface.
    IHCNameObject* name = nullptr;
    HRESULT hr = static_cast<IHCDataSource*>(m_source)->GetName(&name);
    // A successful call that hands back no name object leaves m_sourceName as it was and still
    // returns the call's result.
    if (SUCCEEDED(hr) && name) {
        const char* text = name->GetName();
        try {
            m_sourceName = text ? text : "";
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    // The name object is released on every path, including after a failed copy and after a failed
    // call that still set it.
    if (name)
        name->Release();
    return hr;
}

HRESULT HCvRasterProxyBase::SetDataSource(IUnknown* source)
{
    keep(m_source, source);
    return S_OK;
}

HRESULT HCvRasterProxyBase::GetDataSource(IUnknown** source)
{
    if (!source)
        return E_INVALIDARG;
    *source = m_source;
    if (m_source)
        m_source->AddRef();
    return S_OK;
}

HRESULT HCvRasterProxyBase::CreateContentImp(int32_t reserved, IHCContentImp** content)
{
    if (!m_source)
        return E_FAIL;
    return createContentImp(reserved, content);
}

HRESULT HCvRasterProxyBase::SetRenderingEngine(IUnknown* engine)
{
    keep(m_engine, engine);
    return S_OK;
}

HRESULT HCvRasterProxyBase::GetRenderingEngine(IUnknown** engine)
{
    if (!engine)
        return E_INVALIDARG;
    *engine = m_engine;
    if (m_engine)
        m_engine->AddRef();
    return S_OK;
}

HRESULT HCvRasterProxyBase::SetLogger(HCvLogger* logger)
{
    keep(m_logger, logger);
    return S_OK;
}

HCvMallocMemoryObject::HCvMallocMemoryObject(bool mallocFlag) : m_malloc(mallocFlag) {}

HCvMallocMemoryObject::~HCvMallocMemoryObject()
{
    release(m_block);
}

HRESULT HCvMallocMemoryObject::NDQueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (iid == IID_IHCMemoryObject)
        return handOut(static_cast<IHCMemoryObject*>(this), out);
    return E_NOINTERFACE;
}

void* HCvMallocMemoryObject::allocate(uint32_t size) const
{
    if (m_malloc)
        return std::malloc(size);
    // The nothrow form returns null on failure, as malloc does, so SetData reports E_OUTOFMEMORY
    // the same way for both flags.
    return new (std::nothrow) uint8_t[size];
}

void HCvMallocMemoryObject::release(void* block) const
{
    // Both free and delete[] accept null, so releasing while no block is held does nothing.
    if (m_malloc)
        std::free(block);
    else
        delete[] static_cast<uint8_t*>(block);
}

HRESULT HCvMallocMemoryObject::SetData(const void* data, uint32_t size)
{
    if (!data && size > 0)
        return E_INVALIDARG;
    void* block = nullptr;
    // With size 0 nothing is allocated and the null block replaces the old one, so
    // SetData(nullptr, 0) empties the object.
    if (size > 0) {
        block = allocate(size);
        if (!block)
            return E_OUTOFMEMORY;
        std::memcpy(block, data, size);
    }
    // Only now the old block goes: data may have pointed into it.
    release(m_block);
    m_block = block;
    m_size = size;
    return S_OK;
}

HRESULT HCvMallocMemoryObject::GetDataAndSize(void** data, uint32_t* size)
{
    if (!data || !size)
        return E_INVALIDARG;
    *data = m_block;
    *size = m_size;
    return S_OK;
}

void HCvMallocMemoryObject::setBuffer(void* block, uint32_t size)
{
    // Handing back the block already held only changes the size; releasing it first would free the
    // block just taken over.
    if (block == m_block) {
        m_size = size;
        return;
    }
    release(m_block);
    m_block = block;
    m_size = size;
}

} // namespace Halcyra
