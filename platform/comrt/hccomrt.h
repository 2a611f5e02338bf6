// COM start-up for in-process servers: each thread enters an apartment with
// CoInitializeEx before it creates objects; CoCreateInstance finds the
// class's library in the registry (CLSID\{id}\InprocServer32), loads it once
// per process and asks its class factory for the object.
//
// Thread safety: every call is safe from any thread; the apartment state
// belongs to the calling thread. Libraries stay loaded until the process
// ends.
#pragma once

#include "hccom_types.h"

#include <cstdint>

#define HCCOMRT_API extern "C" __attribute__((visibility("default")))

constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;
constexpr uint32_t COINIT_MULTITHREADED = 0x0;
constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;

constexpr HRESULT CO_E_NOTINITIALIZED = makeHResult(0x800401F0u);
constexpr HRESULT CO_E_DLLNOTFOUND = makeHResult(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = makeHResult(0x800401F9u);
constexpr HRESULT REGDB_E_CLASSNOTREG = makeHResult(0x80040154u);
constexpr HRESULT RPC_E_CHANGED_MODE = makeHResult(0x80010106u);

// Enters the calling thread's apartment (or counts one more entry): S_OK
// the first time, S_FALSE when already entered with the same model,
// RPC_E_CHANGED_MODE (nothing counted) with another; E_INVALIDARG for a
// non-null reserved pointer or an unknown model.
HCCOMRT_API HRESULT CoInitializeEx(void* reserved, uint32_t model);
// Leaves one entry of the calling thread's apartment.
HCCOMRT_API void CoUninitialize();
// The class object of the class: CO_E_NOTINITIALIZED outside an apartment,
// REGDB_E_CLASSNOTREG when the registry names no library for it (or only a
// context other than in-process is asked), CO_E_DLLNOTFOUND when the library
// cannot be loaded, CO_E_ERRORINDLL when it has no DllGetClassObject; else
// the library's answer. E_INVALIDARG for a null out pointer.
HCCOMRT_API HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, void* reserved, const IID& iid,
                                    void** out);
// CoGetClassObject for IClassFactory, then CreateInstance (outer, iid, out).
// *out is null after any failure.
HCCOMRT_API HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid,
                                    void** out);
