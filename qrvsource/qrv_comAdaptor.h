// COM start-up for the plug-in: the calling thread's apartment and object
// creation through the registry.
#pragma once

#include "hccom_types.h"

#include <cstdint>

namespace Halcyra {

class HCComAdaptor {
public:
    // CoInitializeEx (no reserved pointer) with the mode.
    static HRESULT Initialize(uint32_t mode);
    // CoCreateInstance of an in-process server.
    static HRESULT CreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** out);
};

} // namespace Halcyra
