// Reference-counted, aggregatable COM objects of a server module, and the
// module's process-wide counters of live objects and server locks.
#pragma once

#include "hc_status.h"
#include "hccom_types.h"

#include <cstdint>
#include <new>

namespace Halcyra {

// The object's own IUnknown operations, which never delegate to an outer
// object.
class INondelegatingUnknown {
public:
    virtual HRESULT NonDelegatingQueryInterface(const IID& iid, void** out) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INondelegatingUnknown() = default;
};

// Base of every COM object of a module. Created with a count of 1; deleted
// by the release that brings the count to 0. The module's live-object count
// covers every instance.
//
// The nondelegating unknown that callers (an aggregating outer object, the
// class factory) receive is a small IUnknown inside the object whose three
// operations are the nondelegating ones, so that it can be held and called
// as a true IUnknown.
//
// A derived class lists its interfaces as further bases, answers them in
// NDQueryInterface (through handOut) and forwards the IUnknown operations of
// those interfaces to this class with HC_COM_FORWARD_IUNKNOWN, so that an
// aggregated object shares its outer object's identity and count.
//
// Thread safety: counts change with interlocked operations; an object may
// be used from any thread.
class HCComUnknown : public INondelegatingUnknown {
public:
    HCComUnknown();

    // IID_IUnknown gives the nondelegating unknown; other ids go to
    // NDQueryInterface. A null out pointer gives E_INVALIDARG.
    HRESULT NonDelegatingQueryInterface(const IID& iid, void** out) override;
    ULONG NonDelegatingAddRef() override;
    // At 0 calls finalRelease and deletes the object.
    ULONG NonDelegatingRelease() override;

    virtual ~HCComUnknown();
    // Answers the derived class's interfaces. The default: E_NOINTERFACE
    // with *out set to null (E_INVALIDARG, nothing written, for a null out).
    virtual HRESULT NDQueryInterface(const IID& iid, void** out);
    // Called once by the creator after construction; negative fails it.
    virtual int32_t init();
    // Called once before the object is deleted.
    virtual void finalRelease();

    HCComUnknown(const HCComUnknown&) = delete;
    HCComUnknown& operator=(const HCComUnknown&) = delete;

    // Records the controlling outer object (ignored when null); gives 0. Call
    // before the object is handed out. The outer is not counted.
    int32_t setOuter(IUnknown* outer);
    IUnknown* getNondelegatingUnknown() { return &m_nondelegating; }
    bool isAggregated() const { return m_outer != nullptr; }

    // The module's number of live objects.
    static int32_t getObjectCount();

    // The delegating operations: to the outer object when aggregated.
    HRESULT QueryInterface(const IID& iid, void** out);
    ULONG AddRef();
    ULONG Release();

protected:
    // Sets *out to the interface and raises the count through it; S_OK.
    static HRESULT handOut(IUnknown* itf, void** out);

private:
    class Nondelegating final : public IUnknown {
    public:
        explicit Nondelegating(HCComUnknown* owner) : m_owner(owner) {}
        HRESULT QueryInterface(const IID& iid, void** out) override
        {
            return m_owner->NonDelegatingQueryInterface(iid, out);
        }
        ULONG AddRef() override { return m_owner->NonDelegatingAddRef(); }
        ULONG Release() override { return m_owner->NonDelegatingRelease(); }

    private:
        HCComUnknown* m_owner;
    };

    volatile int32_t m_refCount = 1;
    IUnknown* m_outer = nullptr;
    Nondelegating m_nondelegating;
};

// The server lock count of the module (IClassFactory::LockServer).
void lockComServer(bool lock);
int32_t getComServerLockCount();

// The creator of one class-table row: makes a T (default-constructible,
// derived from HCComUnknown), records the outer object, runs init, and hands
// out its nondelegating unknown with a count of 1.
// E_INVALIDARG for a null out pointer (nothing written), E_OUTOFMEMORY when
// the object cannot be made, E_FAIL when init fails (the object is deleted).
template <class T>
HRESULT createComObject(IUnknown* outer, IUnknown** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    T* object = nullptr;
    try {
        object = new T();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const HCUtilException& e) {
        return e.code() == HC_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
    object->setOuter(outer);
    int32_t status = -1;
    try {
        status = object->init();
    } catch (...) {
        status = -1;
    }
    if (status < 0) {
        delete object;
        return E_FAIL;
    }
    *out = object->getNondelegatingUnknown();
    return S_OK;
}

} // namespace Halcyra

// Inside a class derived from HCComUnknown: the IUnknown operations of all
// its interfaces, forwarded to the delegating ones.
#define HC_COM_FORWARD_IUNKNOWN                                                                                        \
    HRESULT QueryInterface(const IID& iid, void** out) override                                                       \
    {                                                                                                                  \
        return ::Halcyra::HCComUnknown::QueryInterface(iid, out);                                                      \
    }                                                                                                                  \
    ULONG AddRef() override                                                                                            \
    {                                                                                                                  \
        return ::Halcyra::HCComUnknown::AddRef();                                                                      \
    }                                                                                                                  \
    ULONG Release() override                                                                                           \
    {                                                                                                                  \
        return ::Halcyra::HCComUnknown::Release();                                                                     \
    }
