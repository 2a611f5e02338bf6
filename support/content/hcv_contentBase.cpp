/*
 * Implements the default content object, which holds one contained object and forwards content
 * operations down to it, plus a counted logger and rendering engine. SetContainedImp inserts a new
 * object between this one and the one it holds, after wouldLoop walks the new object's chain by
 * COM identity and refuses a loop. RemoveContainedImp undoes one insertion and relinks.
 * FindInterface asks this object's QueryInterface and then recurses down the chain, which ends
 * because no loop can be linked. Each held pointer owns one reference, which the destructor
 * releases.
 */
#include "hcv_contentBase.h"

#include <new>
#include <vector>

namespace Halcyra {

namespace {

// Nulls the member before calling Release, so code reached from that Release never sees a pointer
// whose reference is already gone.
template <class T>
void releaseAndClear(T*& p)
{
    if (p) {
        T* old = p;
        p = nullptr;
        old->Release();
    }
}

// The object's identity: its controlling IUnknown (no count kept).
IUnknown* identityOf(IUnknown* itf)
{
    // Identity is the pointer returned for IID_IUnknown, so two different interface pointers of
    // one object, or of an aggregate, compare equal.
    void* unknown = nullptr;
    if (FAILED(itf->QueryInterface(IID_IUnknown, &unknown)) || !unknown)
        return itf;
    // The extra count is dropped at once. The pointer stays usable for comparison because the
    // caller's own reference keeps the object alive.
    static_cast<IUnknown*>(unknown)->Release();
    return static_cast<IUnknown*>(unknown);
}

} // namespace

HCvContentBase::HCvContentBase() = default;

// Order: the chain below first, then the logger, then the engine. Each member is nulled before its
// Release.
HCvContentBase::~HCvContentBase()
{
    releaseAndClear(m_contained);
    releaseAndClear(m_logger);
    releaseAndClear(m_engine);
}

// Both loggable ids hand out the same IHCLoggable2 pointer. The test QueryAnswersTheBaseInterfaces
// checks this.
HRESULT HCvContentBase::NDQueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (iid == IID_IHCContentImp)
        return handOut(static_cast<IHCContentImp*>(this), out);
    if (iid == IID_IHCLoggable || iid == IID_IHCLoggable2)
        return handOut(static_cast<IHCLoggable2*>(this), out);
    if (iid == IID_IHCRenderingEngineUser)
        return handOut(static_cast<IHCRenderingEngineUser*>(this), out);
    return E_NOINTERFACE;
}

HRESULT HCvContentBase::GetRasterProps(HCvRasterProps* props)
{
    return m_contained ? m_contained->GetRasterProps(props) : E_FAIL;
}

// Reads the raster properties into a local that is thrown away. HCUtilException or bad_alloc from
// that read becomes E_OUTOFMEMORY. Exceptions from the forwarded Decode are not caught here.
HRESULT HCvContentBase::Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress)
{
    if (!m_contained)
        return E_FAIL;
    try {
        HCvRasterProps props;
        m_contained->GetRasterProps(&props);
    } catch (const HCUtilException&) {
        return E_OUTOFMEMORY; // the record's pixels could not be made
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return m_contained->Decode(buffer, quality, progress);
}

HRESULT HCvContentBase::SetDataSource(IUnknown* source)
{
    return m_contained ? m_contained->SetDataSource(source) : E_FAIL;
}

HRESULT HCvContentBase::GetDataSource(IUnknown** source)
{
    return m_contained ? m_contained->GetDataSource(source) : E_FAIL;
}

HRESULT HCvContentBase::Init()
{
    return m_contained ? m_contained->Init() : E_FAIL;
}

// QueryInterface is the delegating one, so an aggregated object asks its outer object first. Only
// a failure moves on to the contained object's FindInterface.
HRESULT HCvContentBase::FindInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    HRESULT hr = QueryInterface(iid, out);
    if (SUCCEEDED(hr) || !m_contained)
        return hr;
    return m_contained->FindInterface(iid, out);
}

// imp gets an extra reference so each loop step can Release current. The GetContainedImp call
// gives next its own reference. On a break, current is still held and is released after the loop.
// The search through seen is linear, and push_back may throw bad_alloc, which SetContainedImp
// turns into E_OUTOFMEMORY.
bool HCvContentBase::wouldLoop(IHCContentImp* imp)
{
    IUnknown* self = identityOf(static_cast<IHCContentImp*>(this));
    std::vector<IUnknown*> seen;
    imp->AddRef();
    IHCContentImp* current = imp;
    bool loops = false;
    while (current) {
        IUnknown* id = identityOf(current);
        if (id == self) {
            loops = true;
            break;
        }
        bool repeated = false;
        for (IUnknown* s : seen)
            repeated = repeated || s == id;
        if (repeated) {
            loops = true;
            break;
        }
        seen.push_back(id);
        IHCContentImp* next = nullptr;
        if (FAILED(current->GetContainedImp(&next)))
            next = nullptr;
        current->Release();
        current = next;
    }
    if (current)
        current->Release();
    return loops;
}

// Example: A holds B, and A->SetContainedImp(C) is called. C->SetContainedImp(B) adds C's
// reference to B. A then takes a reference to C and drops its own reference to B, giving A>C>B
// with B held once, by C.
HRESULT HCvContentBase::SetContainedImp(IHCContentImp* imp)
{
    if (!imp)
        return E_INVALIDARG;
    try {
        if (wouldLoop(imp))
            return E_INVALIDARG;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = S_OK;
    if (m_contained) {
        hr = imp->SetContainedImp(m_contained);
        if (FAILED(hr))
            return hr;
    }
    // AddRef comes before old is released, so nothing reaches a zero count mid-swap.
    imp->AddRef();
    IHCContentImp* old = m_contained;
    m_contained = imp;
    if (old)
        old->Release();
    return hr;
}

// The reference GetContainedImp gave for below becomes this object's reference. No count changes
// for the removed object or the one below.
HRESULT HCvContentBase::RemoveContainedImp(IHCContentImp** removed)
{
    if (!removed)
        return E_INVALIDARG;
    *removed = nullptr;
    if (!m_contained)
        return S_OK;
    IHCContentImp* below = nullptr;
    HRESULT hr = m_contained->GetContainedImp(&below);
    if (FAILED(hr))
        return hr;
    // Our reference to the removed object passes to the caller.
    *removed = m_contained;
    m_contained = below;
    return hr;
}

HRESULT HCvContentBase::GetContainedImp(IHCContentImp** contained)
{
    if (!contained)
        return E_INVALIDARG;
    *contained = m_contained;
    if (m_contained)
        m_contained->AddRef();
    return S_OK;
}

// AddRef before Release keeps a repeated SetLogger with the same logger at one reference.
HRESULT HCvContentBase::SetLogger(HCvLogger* logger)
{
    if (logger)
        logger->AddRef();
    HCvLogger* old = m_logger;
    m_logger = logger;
    if (old)
        old->Release();
    return S_OK;
}

// Returns a borrowed pointer. The count is not raised.
HCvLogger* HCvContentBase::GetLogger()
{
    return m_logger;
}

// Same swap order as SetLogger, so setting the same engine again is harmless.
HRESULT HCvContentBase::SetRenderingEngine(IUnknown* engine)
{
    if (engine)
        engine->AddRef();
    IUnknown* old = m_engine;
    m_engine = engine;
    if (old)
        old->Release();
    return S_OK;
}

HRESULT HCvContentBase::GetRenderingEngine(IUnknown** engine)
{
    if (!engine)
        return E_INVALIDARG;
    *engine = m_engine;
    if (m_engine)
        m_engine->AddRef();
    return S_OK;
}

} // namespace Halcyra
