#include "hchost_cartridge.h"

#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__)
// Programs that load cartridges, built with AddressSanitizer: do not let the
// runtime intercept __tls_get_addr. Through it the runtime records the
// bounds of each thread-local block that a loaded library (a cartridge, GDAL
// or PROJ below it) allocates, for the leak check at exit to scan. When the
// block's address is 16 bytes past a page boundary it takes the allocator's
// chunk header in front of it for an old glibc header and records garbage
// bounds, and the scan at exit faults ("Tracer caught signal 11"). Where the
// block lands depends on the heap, so any file may set it off; unloading the
// library or not makes no difference. The leak check keeps those blocks as
// roots without the interception: they are allocations of the dynamic
// linker. ASAN_OPTIONS still overrides this.
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
#endif

namespace hchost {

namespace {

template <class Fn>
bool findEntry(void* handle, const char* name, Fn* out, std::string* error)
{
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
    std::string dummy;
    if (!error)
        error = &dummy;
    if (path.empty()) {
        *error = "no library named";
        return nullptr;
    }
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
