/*
 * Tracks each thread's apartment as a count of entries plus the model of its first entry, and maps
 * a class id to an in-process server library through the registry's "path" value. Each library
 * path is opened once with dlopen and its handle is cached for the rest of the process.
 * CoGetClassObject needs the calling thread to be inside an apartment, then calls the library's
 * exported DllGetClassObject. CoCreateInstance builds on it: it asks for IClassFactory, creates
 * the object and releases the factory. Apartment state is thread_local; the library map is shared
 * by all threads under one mutex.
 */
#include "hccomrt.h"

#include "hc_comRegistry.h"
#include "hccom_module.h"

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// entries counts CoInitializeEx calls not yet matched by CoUninitialize. model is overwritten only
// when entries is zero again, on the next first entry.
struct Apartment {
    uint32_t entries = 0;
    uint32_t model = 0;
};

// Every thread starts outside any apartment, with zero entries.
thread_local Apartment t_apartment;

// Loaded libraries by path; never unloaded.
std::mutex g_librariesMutex;
std::map<std::string, void*>& libraries()
{
    // Allocated and never deleted, so the map stays usable even during static destruction.
    static auto* loaded = new std::map<std::string, void*>();
    return *loaded;
}

// The library the class's registry entry names, or empty.
std::string serverPath(const CLSID& clsid)
{
    std::unique_ptr<Halcyra::HCComRegEntry> entry = Halcyra::openClassRegEntry(clsid, false);
    uint32_t size = 0;
    // The first call, with a null buffer, only asks for the size. A size of 0 or one above 4096 is
    // treated as no path.
    if (!entry || FAILED(entry->getValue("path", nullptr, &size)) || size == 0 || size > 4096)
        return {};
    std::string path(size, '\0');
    if (FAILED(entry->getValue("path", &path[0], &size)))
        return {};
    // Cuts the string at its first NUL, dropping a terminator counted in size. For example, a size
    // of 8 for "/a/b.so" leaves 7 characters.
    path.resize(std::strlen(path.c_str()));
    return path;
}

} // namespace

HCCOMRT_API HRESULT CoInitializeEx(void* reserved, uint32_t model)
{
    // Example: APARTMENTTHREADED first gives S_OK with entries 1; the same model again gives
    // S_FALSE with entries 2; MULTITHREADED then gives RPC_E_CHANGED_MODE and entries stays 2.
    if (reserved || (model != COINIT_MULTITHREADED && model != COINIT_APARTMENTTHREADED))
        return E_INVALIDARG;
    Apartment& a = t_apartment;
    if (a.entries == 0) {
        a.entries = 1;
        a.model = model;
        return S_OK;
    }
    if (a.model != model)
        return RPC_E_CHANGED_MODE;
    ++a.entries;
    return S_FALSE;
}

HCCOMRT_API void CoUninitialize()
{
    // Extra calls are ignored rather than wrapping the unsigned count below zero.
    if (t_apartment.entries > 0)
        --t_apartment.entries;
}

HCCOMRT_API HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, void* reserved, const IID& iid,
                                    void** out)
{
    (void)reserved;
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (t_apartment.entries == 0)
        return CO_E_NOTINITIALIZED;
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    const std::string path = serverPath(clsid);
    // Only an absolute path is loaded: never one searched for.
    if (path.empty() || path[0] != '/')
        return REGDB_E_CLASSNOTREG;
    void* handle = nullptr;
    {
        // The lookup, the dlopen and the insertion happen under one lock, so two threads cannot
        // both load and record the same path.
        std::lock_guard<std::mutex> lock(g_librariesMutex);
        auto found = libraries().find(path);
        if (found != libraries().end()) {
            handle = found->second;
        } else {
            handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle)
                return CO_E_DLLNOTFOUND;
            libraries()[path] = handle;
        }
    }
    // The symbol lookup runs outside the lock; the handle stays valid because libraries are never
    // closed.
    auto getClassObject = reinterpret_cast<hccom::DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    if (!getClassObject)
        return CO_E_ERRORINDLL;
    return getClassObject(clsid, iid, out);
}

HCCOMRT_API HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid,
                                    void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    void* object = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, &object);
    if (FAILED(hr))
        return hr;
    if (!object)
        return E_FAIL;
    // Relies on the server having returned an IClassFactory pointer for IID_IClassFactory.
    IClassFactory* factory = static_cast<IClassFactory*>(object);
    hr = factory->CreateInstance(outer, iid, out);
    // Drops the reference CoGetClassObject handed out, whether or not creation succeeded.
    factory->Release();
    // Clears anything a failing factory may have written.
    if (FAILED(hr))
        *out = nullptr;
    return hr;
}
