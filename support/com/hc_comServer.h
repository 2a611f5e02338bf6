// The server side of a module: its class table, the class factory, the
// work of the four exports, and the module object that runs them.
#pragma once

#include "hc_comUnknown.h"
#include "hccom_types.h"

#include "hc_status.h"

#include <cstdint>
#include <new>
#include <string>

namespace Halcyra {

// Makes a new object of one class: outer unknown (null when not
// aggregated), out pointer to the new object's nondelegating unknown.
using HCComCreatorFn = HRESULT (*)(IUnknown* outer, IUnknown** out);

// One row of a class table; the table ends with a row whose clsid is null.
struct HCComClassTableEntry {
    const CLSID* clsid;
    HCComCreatorFn creator;
    const char* description; // may be null
    uint32_t reserved1;
    uint32_t reserved2;
};

// The class factory of one row. Not copyable; lives until its last release.
class HCComClassFactory : public HCComUnknown, public IClassFactory {
public:
    explicit HCComClassFactory(const HCComClassTableEntry* row) : m_row(row) {}

    HC_COM_FORWARD_IUNKNOWN

    HRESULT NDQueryInterface(const IID& iid, void** out) override;
    // An outer object only with IID_IUnknown (else CLASS_E_NOAGGREGATION);
    // E_INVALIDARG for a null out pointer. The creator's failure is returned
    // as it is; otherwise the query's result.
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override;
    HRESULT LockServer(BOOL lock) override;

private:
    const HCComClassTableEntry* m_row;
};

// A new class factory for the class, as IUnknown or IClassFactory.
// E_INVALIDARG (null out), E_NOINTERFACE (other interface; checked before the
// table), CLASS_E_CLASSNOTAVAILABLE, E_OUTOFMEMORY.
HRESULT getClassObjectFromTable(const HCComClassTableEntry* table, const CLSID& clsid, const IID& iid, void** out);

// S_FALSE while objects live or the server is locked, else S_OK.
HRESULT canUnloadServer();

// Writes each row's class key: InprocServer32 (module path, "ThreadingModel"
// "Both"), then the description. Stops at the first failed key or value
// with HC_E_REGISTER_CLASS.
HRESULT registerClassTable(const HCComClassTableEntry* table, const char* modulePath);

// Deletes every row's class key. An absent key counts as deleted; the first
// other failure is returned as an HRESULT after all rows were tried.
HRESULT unregisterClassTable(const HCComClassTableEntry* table);

// The module object: one per server module, from load to unload. A module
// derives its own to add work at registration, load and unload.
class HCComDllInfo {
public:
    explicit HCComDllInfo(const HCComClassTableEntry* table) : m_classTable(table) {}
    virtual ~HCComDllInfo() = default;
    HCComDllInfo(const HCComDllInfo&) = delete;
    HCComDllInfo& operator=(const HCComDllInfo&) = delete;

    virtual HRESULT getClassObject(const CLSID& clsid, const IID& iid, void** out);
    // Registers the class table with the module path (E_FAIL before the
    // module path is known, or when it is not absolute).
    virtual HRESULT registerServer();
    virtual HRESULT unregisterServer();

    // The work of DllRegisterServer and DllUnregisterServer: registerServer
    // (unregisterServer) inside one registry transaction, so that the
    // registry file is read and written once and processes registering at
    // the same time take turns. registerServer's failure is returned, else
    // HC_E_REGISTER_CLASS when the registry cannot be opened or written;
    // unregistering gives unregisterServer's failure, else the registry's
    // error as an HRESULT.
    HRESULT dllRegisterServer();
    HRESULT dllUnregisterServer();
    virtual HRESULT canUnloadNow();
    virtual int32_t init();
    virtual int32_t term();

    // Process attach: records the path of the module holding `module` (an
    // address inside it), then runs init and gives its result. Throws
    // HCUtilException 8 when memory runs out.
    int32_t onProcessAttach(const void* module, uint32_t reason, void* reserved);
    // Process detach: runs term and gives its result.
    int32_t onProcessDetach();
    // A library notification (hccom::EntryReason): attach and detach as
    // above; true when they give 0 or more. Thread notifications do nothing
    // and give false.
    bool onLibraryEntry(const void* module, uint32_t reason, void* reserved);

    // Keeps a copy; throws HCUtilException 8 when memory runs out.
    void setModulePath(const char* path);
    const std::string& modulePath() const { return m_modulePath; }
    const HCComClassTableEntry* classTable() const { return m_classTable; }

private:
    const HCComClassTableEntry* m_classTable;
    std::string m_modulePath;
};

// The creator's answer for a class whose implementation is not part of the
// module yet: E_INVALIDARG for a null out pointer, else null and
// CLASS_E_CLASSNOTAVAILABLE.
HRESULT classNotAvailable(IUnknown** out);

// Runs fn at an export: nothing is thrown across it. Running out of memory
// gives E_OUTOFMEMORY, another status the HRESULT of it, anything else
// E_FAIL.
template <class Fn>
HRESULT guardedComCall(Fn fn)
{
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const HCUtilException& e) {
        return e.code() == HC_OUT_OF_MEMORY ? E_OUTOFMEMORY : static_cast<HRESULT>(statusToHResult(e.code()));
    } catch (...) {
        return E_FAIL;
    }
}

// Sends a module's library notifications: process attach when made,
// process detach when destroyed, with the entry function's own address as
// the module address. Define one static object right after the module
// object, so that it is made after it and destroyed before it. Nothing
// thrown by the entry leaves the constructor or destructor.
class HCComLibraryLifetime {
public:
    using EntryFn = bool (*)(const void* module, uint32_t reason, void* reserved);
    explicit HCComLibraryLifetime(EntryFn entry);
    ~HCComLibraryLifetime();
    HCComLibraryLifetime(const HCComLibraryLifetime&) = delete;
    HCComLibraryLifetime& operator=(const HCComLibraryLifetime&) = delete;

private:
    EntryFn m_entry;
};

} // namespace Halcyra
