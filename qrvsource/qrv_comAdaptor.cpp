/*
 * Thin wrappers over the COM runtime: Initialize enters the calling thread's apartment in the
 * given mode, and CreateInstance asks in-process servers only.
 */
#include "qrv_comAdaptor.h"

#include "hccomrt.h"

namespace Halcyra {

HRESULT HCComAdaptor::Initialize(uint32_t mode)
{
    return CoInitializeEx(nullptr, mode);
}

HRESULT HCComAdaptor::CreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** out)
{
    return CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, iid, out);
}

} // namespace Halcyra
