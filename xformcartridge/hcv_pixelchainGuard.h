// The guard around pixelchain's COM operations: nothing thrown leaves them.
#pragma once

#include "hc_status.h"
#include "hccom_types.h"

#include <new>

namespace Halcyra {

// fn's result; running out of memory (std::bad_alloc, HCUtilException 8)
// gives E_OUTOFMEMORY, any other exception (the transformers' statuses
// included) E_FAIL.
template <class Fn>
HRESULT pixelchainGuard(Fn fn)
{
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const HCUtilException& e) {
        return e.code() == HC_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace Halcyra
