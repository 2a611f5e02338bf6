/*
 * Keeps the process-wide live-object and server-lock counters and implements HCComUnknown's
 * counting. Each object's own count lives in m_refCount. Its delegating QueryInterface, AddRef and
 * Release go to the outer object when one is set and otherwise to the nondelegating versions.
 */
#include "hc_comUnknown.h"

#include "hc_mutex.h"

namespace Halcyra {

namespace {
volatile int32_t g_objectCount = 0;
volatile int32_t g_lockCount = 0;
} // namespace

// The embedded Nondelegating member keeps this pointer, so its three calls reach this object's
// nondelegating operations.
HCComUnknown::HCComUnknown() : m_nondelegating(this)
{
    atomicIncrement(&g_objectCount);
}

HCComUnknown::~HCComUnknown()
{
    atomicDecrement(&g_objectCount);
}

HRESULT HCComUnknown::NonDelegatingQueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    if (iid == IID_IUnknown)
        return handOut(&m_nondelegating, out);
    return NDQueryInterface(iid, out);
}

ULONG HCComUnknown::NonDelegatingAddRef()
{
    return static_cast<ULONG>(atomicIncrement(&m_refCount));
}

ULONG HCComUnknown::NonDelegatingRelease()
{
    // The release that takes the count from 1 to 0 runs finalRelease before deletion; any count
    // above zero is returned unchanged.
    int32_t count = atomicDecrement(&m_refCount);
    if (count > 0)
        return static_cast<ULONG>(count);
    finalRelease();
    delete this;
    return 0;
}

HRESULT HCComUnknown::NDQueryInterface(const IID&, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    return E_NOINTERFACE;
}

int32_t HCComUnknown::init()
{
    return 0;
}

void HCComUnknown::finalRelease() {}

int32_t HCComUnknown::setOuter(IUnknown* outer)
{
    // A null outer leaves any earlier outer in place.
    if (outer)
        m_outer = outer;
    return 0;
}

int32_t HCComUnknown::getObjectCount()
{
    return __atomic_load_n(&g_objectCount, __ATOMIC_SEQ_CST);
}

HRESULT HCComUnknown::QueryInterface(const IID& iid, void** out)
{
    return m_outer ? m_outer->QueryInterface(iid, out) : NonDelegatingQueryInterface(iid, out);
}

ULONG HCComUnknown::AddRef()
{
    return m_outer ? m_outer->AddRef() : NonDelegatingAddRef();
}

ULONG HCComUnknown::Release()
{
    return m_outer ? m_outer->Release() : NonDelegatingRelease();
}

HRESULT HCComUnknown::handOut(IUnknown* itf, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = itf;
    // AddRef is called through the handed-out interface, so for an aggregated object it raises the
    // outer's count.
    itf->AddRef();
    return S_OK;
}

void lockComServer(bool lock)
{
    if (lock)
        atomicIncrement(&g_lockCount);
    else
        atomicDecrement(&g_lockCount);
}

int32_t getComServerLockCount()
{
    return __atomic_load_n(&g_lockCount, __ATOMIC_SEQ_CST);
}

} // namespace Halcyra
