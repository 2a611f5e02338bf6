/*
 * Serves the module's COM classes from a class table that ends with a null-clsid row.
 * getClassObjectFromTable finds a row by CLSID and hands out a new HCComClassFactory bound to it,
 * and that factory's CreateInstance runs the row's creator. The same table drives registry
 * registration and removal, which HCComDllInfo wraps in one hcreg transaction. canUnloadServer
 * reads the process-wide object and lock counts. The module object records its path at process
 * attach, and registerServer needs that path first.
 */
#include "hc_comServer.h"

#include "hc_comRegistry.h"
#include "hccom_module.h"
#include "hcreg.h"

#include <cstring>
#include <new>

namespace Halcyra {

HRESULT HCComClassFactory::NDQueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // IID_IUnknown never reaches here, because NonDelegatingQueryInterface answers it with the
    // nondelegating unknown first.
    if (iid == IID_IClassFactory)
        return handOut(static_cast<IClassFactory*>(this), out);
    return E_NOINTERFACE;
}

HRESULT HCComClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // An aggregating outer must receive the inner's nondelegating unknown, so any other interface
    // is refused before the creator runs and nothing is made.
    if (outer && iid != IID_IUnknown)
        return CLASS_E_NOAGGREGATION;
    if (!m_row || !m_row->creator)
        return CLASS_E_CLASSNOTAVAILABLE;
    IUnknown* object = nullptr;
    HRESULT hr = m_row->creator(outer, &object);
    if (FAILED(hr))
        return hr;
    if (!object)
        return E_FAIL;
    // The creator hands out a count of 1, and the query raises it to 2. The release drops it back
    // to 1, which the caller now owns. If the query fails, the count goes from 1 to 0 instead.
    hr = object->QueryInterface(iid, out);
    object->Release(); // destroys the object when the query failed
    return hr;
}

HRESULT HCComClassFactory::LockServer(BOOL lock)
{
    // Any nonzero BOOL locks; each unlock lowers the shared count by one.
    lockComServer(lock != 0);
    return S_OK;
}

HRESULT getClassObjectFromTable(const HCComClassTableEntry* table, const CLSID& clsid, const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // The interface is checked before the table, so an unknown CLSID asked for a foreign IID gives
    // E_NOINTERFACE.
    if (iid != IID_IUnknown && iid != IID_IClassFactory)
        return E_NOINTERFACE;
    const HCComClassTableEntry* row = table;
    // A linear scan stops at the terminating row whose clsid is null; a null table leaves row
    // null.
    while (row && row->clsid && !isEqualGuid(*row->clsid, clsid))
        ++row;
    if (!row || !row->clsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    // The factory keeps this row pointer and reads it in CreateInstance, so the table must outlive
    // every factory handed out.
    auto* factory = new (std::nothrow) HCComClassFactory(row);
    if (!factory)
        return E_OUTOFMEMORY;
    // The counts run as in CreateInstance: 1 after construction, 2 after the query and 1 after the
    // release, held by the caller. Each call makes a new factory.
    HRESULT hr = factory->NonDelegatingQueryInterface(iid, out);
    factory->NonDelegatingRelease();
    return hr;
}

HRESULT canUnloadServer()
{
    // Class factories are live objects too, so a held factory keeps the module loaded. A lock
    // count driven below zero by extra unlocks counts as unlocked.
    return HCComUnknown::getObjectCount() != 0 || getComServerLockCount() > 0 ? S_FALSE : S_OK;
}

HRESULT registerClassTable(const HCComClassTableEntry* table, const char* modulePath)
{
    if (!table || !modulePath)
        return E_INVALIDARG;
    for (const HCComClassTableEntry* row = table; row->clsid; ++row) {
        std::unique_ptr<HCComRegEntry> entry = openClassRegEntry(*row->clsid, true);
        if (!entry)
            return HC_E_REGISTER_CLASS;
        // The size includes the terminating NUL, so a 7-character path "/a/b.so" is stored as 8
        // bytes. A failure returns at once and leaves the earlier rows written.
        if (FAILED(entry->setValue("path", modulePath, static_cast<uint32_t>(std::strlen(modulePath) + 1), false)))
            return HC_E_REGISTER_CLASS;
        // A null description writes no name value.
        if (row->description &&
            FAILED(entry->setValue("name", row->description,
                                   static_cast<uint32_t>(std::strlen(row->description) + 1), false)))
            return HC_E_REGISTER_CLASS;
    }
    return S_OK;
}

HRESULT unregisterClassTable(const HCComClassTableEntry* table)
{
    if (!table)
        return E_INVALIDARG;
    HRESULT first = S_OK;
    for (const HCComClassTableEntry* row = table; row->clsid; ++row) {
        uint32_t err = deleteClassKey(*row->clsid);
        // A missing key is not an error. Only the first other error is kept, and every row is
        // still tried.
        if (err != hcreg::kOk && err != hcreg::kNotFound && SUCCEEDED(first))
            first = hresultFromWin32(err);
    }
    return first;
}

HRESULT HCComDllInfo::getClassObject(const CLSID& clsid, const IID& iid, void** out)
{
    return getClassObjectFromTable(m_classTable, clsid, iid, out);
}

HRESULT HCComDllInfo::registerServer()
{
    // onProcessAttach sets the path; until then it is empty, and a relative path is refused as
    // well.
    if (m_modulePath.empty() || m_modulePath[0] != '/')
        return E_FAIL;
    return registerClassTable(m_classTable, m_modulePath.c_str());
}

HRESULT HCComDllInfo::unregisterServer()
{
    return unregisterClassTable(m_classTable);
}

HRESULT HCComDllInfo::dllRegisterServer()
{
    hcreg::Transaction section;
    if (section.status() != hcreg::kOk)
        return HC_E_REGISTER_CLASS;
    HRESULT hr = registerServer();
    // The commit runs even when registerServer failed, and registerServer's failure outranks a
    // commit error.
    uint32_t err = section.commit();
    if (FAILED(hr))
        return hr;
    return err == hcreg::kOk ? hr : HC_E_REGISTER_CLASS;
}

HRESULT HCComDllInfo::dllUnregisterServer()
{
    hcreg::Transaction section;
    // Unlike registration, the transaction's own status is passed on as an HRESULT.
    if (section.status() != hcreg::kOk)
        return hresultFromWin32(section.status());
    HRESULT hr = unregisterServer();
    uint32_t err = section.commit();
    if (FAILED(hr))
        return hr;
    return err == hcreg::kOk ? hr : hresultFromWin32(err);
}

HRESULT HCComDllInfo::canUnloadNow()
{
    return canUnloadServer();
}

int32_t HCComDllInfo::init()
{
    return 0;
}

int32_t HCComDllInfo::term()
{
    return 0;
}

int32_t HCComDllInfo::onProcessAttach(const void* module, uint32_t, void*)
{
    std::string path;
    try {
        // std::bad_alloc is turned into the module's out-of-memory exception.
        path = hccom::modulePath(module);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
    setModulePath(path.c_str());
    return init();
}

int32_t HCComDllInfo::onProcessDetach()
{
    return term();
}

bool HCComDllInfo::onLibraryEntry(const void* module, uint32_t reason, void* reserved)
{
    switch (reason) {
    case hccom::kProcessAttach:
        // A positive init result such as 3 still counts as success.
        return onProcessAttach(module, reason, reserved) >= 0;
    case hccom::kProcessDetach:
        return onProcessDetach() >= 0;
    default:
        return false;
    }
}

void HCComDllInfo::setModulePath(const char* path)
{
    try {
        // A null path stores an empty one, which registerServer then refuses.
        m_modulePath.assign(path ? path : "");
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
}

HRESULT classNotAvailable(IUnknown** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

HCComLibraryLifetime::HCComLibraryLifetime(EntryFn entry) : m_entry(entry)
{
    try {
        // The entry function's own address serves as the module address, so the recorded path is
        // that of the module containing the entry.
        m_entry(reinterpret_cast<const void*>(m_entry), hccom::kProcessAttach, nullptr);
    } catch (...) {
        // The module object records the failure; loading goes on.
    }
}

HCComLibraryLifetime::~HCComLibraryLifetime()
{
    try {
        // Destructors are implicitly noexcept, so a throw escaping here would terminate the
        // process at unload.
        m_entry(reinterpret_cast<const void*>(m_entry), hccom::kProcessDetach, nullptr);
    } catch (...) {
    }
}

} // namespace Halcyra
