/*
 * Loads a cartridge shared library with dlopen and finds its four COM-style entry points by name,
 * keeping them in one CartridgeLibrary whose destructor decides whether to dlclose it. A library
 * that lacks any entry point is refused and unloaded at once.
 */
#include "hchost_cartridge.h"

#include <dlfcn.h>

namespace hchost {

namespace {

template <class Fn>
bool findEntry(void* handle, const char* name, Fn* out, std::string* error)
{
    // Clears any earlier dlerror state before the lookup.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        *error = std::string("no entry point ") + name;
        return false;
    }
    *out = reinterpret_cast<Fn>(symbol);
    return true;
}

} // namespace

std::unique_ptr<CartridgeLibrary> CartridgeLibrary::load(const std::string& path, std::string* error)
{
    // Lets callers pass a null error pointer; messages then go to this local.
    std::string dummy;
    if (!error)
        error = &dummy;
    if (path.empty()) {
        *error = "no library named";
        return nullptr;
    }
    // A leading "./" makes dlopen treat a bare name as a path, so "libc.so.6" is looked for only
    // as "./libc.so.6".
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        *error = why ? why : "cannot load " + path;
        return nullptr;
    }
    std::unique_ptr<CartridgeLibrary> lib(new CartridgeLibrary());
    lib->m_path = path;
    lib->m_handle = handle;
    if (!findEntry(handle, "DllGetClassObject", &lib->m_getClassObject, error) ||
        !findEntry(handle, "DllCanUnloadNow", &lib->m_canUnload, error) ||
        !findEntry(handle, "DllRegisterServer", &lib->m_register, error) ||
        !findEntry(handle, "DllUnregisterServer", &lib->m_unregister, error)) {
        lib->m_canUnload = nullptr; // not a cartridge: unload without asking
        // Dropping lib here runs the destructor, which closes the handle because m_canUnload is
        // now null, even if an earlier lookup had filled it.
        return nullptr;
    }
    return lib;
}

CartridgeLibrary::~CartridgeLibrary()
{
    if (!m_handle)
        return;
    if (m_canUnload && m_canUnload() != S_OK)
        return; // objects of the library are still alive
    dlclose(m_handle);
}

HRESULT CartridgeLibrary::getClassFactory(const CLSID& clsid, IClassFactory** out) const
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    void* factory = nullptr;
    HRESULT hr = m_getClassObject(clsid, IID_IClassFactory, &factory);
    if (SUCCEEDED(hr))
        *out = static_cast<IClassFactory*>(factory);
    return hr;
}

} // namespace hchost
