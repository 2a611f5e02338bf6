// A cartridge (in-process COM server library) loaded by the host.
#pragma once

#include "hccom_module.h"
#include "hccom_types.h"

#include <memory>
#include <string>

namespace hchost {

// Owns one loaded cartridge library and calls its four entry points.
// Not thread-safe to load or destroy; the entry points themselves may be
// called from any thread.
class CartridgeLibrary {
public:
    // Loads the library at `path` (a name without '/' is looked for in the
    // current directory, never on the library search path) and finds its
    // entry points. Null, with the reason in *error, when that fails.
    static std::unique_ptr<CartridgeLibrary> load(const std::string& path, std::string* error);

    // Unloads the library when it allows it (DllCanUnloadNow gives S_OK);
    // a library with live objects or server locks stays loaded.
    ~CartridgeLibrary();
    CartridgeLibrary(const CartridgeLibrary&) = delete;
    CartridgeLibrary& operator=(const CartridgeLibrary&) = delete;

    HRESULT registerServer() const { return m_register(); }
    HRESULT unregisterServer() const { return m_unregister(); }
    HRESULT canUnloadNow() const { return m_canUnload(); }
    HRESULT getClassObject(const CLSID& clsid, const IID& iid, void** out) const
    {
        return m_getClassObject(clsid, iid, out);
    }
    // A new class factory of the class (the caller releases it).
    HRESULT getClassFactory(const CLSID& clsid, IClassFactory** out) const;

    const std::string& path() const { return m_path; }

private:
    CartridgeLibrary() = default;

    std::string m_path;
    void* m_handle = nullptr;
    hccom::DllGetClassObjectFn m_getClassObject = nullptr;
    hccom::DllCanUnloadNowFn m_canUnload = nullptr;
    hccom::DllRegisterServerFn m_register = nullptr;
    hccom::DllUnregisterServerFn m_unregister = nullptr;
};

} // namespace hchost
