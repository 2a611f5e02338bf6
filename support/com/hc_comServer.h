// The server side of a module: its class table, the class factory, the
// work of the four exports, and the module object that runs them.
#pragma once

#include "hc_comUnknown.h"
#include "hccom_types.h"

#include <cstdint>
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

    // Keeps a copy; throws HCUtilException 8 when memory runs out.
    void setModulePath(const char* path);
    const std::string& modulePath() const { return m_modulePath; }
    const HCComClassTableEntry* classTable() const { return m_classTable; }

private:
    const HCComClassTableEntry* m_classTable;
    std::string m_modulePath;
};

} // namespace Halcyra
