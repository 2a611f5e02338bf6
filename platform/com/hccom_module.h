// What an in-process server module needs from the platform: the four entry
// points' types, the library notifications, and its own file path.
#pragma once

#include "hccom_types.h"

#include <string>

// Marks a server's entry points for export; everything else stays hidden.
#define HC_COM_EXPORT extern "C" __attribute__((visibility("default")))

namespace hccom {

// Signatures of the four exports of an in-process server.
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

// Library notifications, numbered as the platform numbers them.
enum EntryReason : uint32_t {
    kProcessDetach = 0,
    kProcessAttach = 1,
    kThreadAttach = 2,
    kThreadDetach = 3,
};

// The absolute, symlink-free path of the loaded file (library or program)
// that contains `address` (the absolute name it was loaded by when that
// cannot be resolved); empty when it cannot be found or only a relative name
// is known. Whole, whatever its length.
std::string modulePath(const void* address);

} // namespace hccom
