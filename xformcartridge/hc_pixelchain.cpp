/*
 * Builds the pixelchain cartridge's COM server. Five creator functions forward to each class's
 * createInstance. The class table ties each CLSID to its creator and description and ends with an
 * all-null row, and MyDllInfo serves that table. The library notification reaches the module
 * object through g_lifetime and pixelchainLibraryEntry: attach fills the colour-space transformer
 * registry and detach empties it. getClassObject refuses every request until a fill has succeeded,
 * and again after a failed one. Each exported Dll function reaches the one module object through
 * guardedComCall.
 */
#include "hc_pixelchain.h"

#include "hccom_module.h"
#include "hcv_multibandSelector.h"
#include "hcv_persistantPixelCache.h"
#include "hcv_pixelReplacer.h"
#include "hcv_transposerImp.h"
#include "hcv_watermarker.h"
#include "hcx_registry.h"

namespace Halcyra {

HRESULT createWatermarkerImp(IUnknown* outer, IUnknown** out)
{
    return HCvWatermarkerImp::createInstance(outer, out);
}

HRESULT createMultibandSelectorImp(IUnknown* outer, IUnknown** out)
{
    return HCvMultibandSelectorImp::createInstance(outer, out);
}

HRESULT createPixelReplacerImp(IUnknown* outer, IUnknown** out)
{
    return HCvPixelReplacerImp::createInstance(outer, out);
}

HRESULT createPersistantPixelCache(IUnknown* outer, IUnknown** out)
{
    return HCvPersistantPixelCache::createInstance(outer, out);
}

HRESULT createTransposerImp(IUnknown* outer, IUnknown** out)
{
    return HCvTransposerImp::createInstance(outer, out);
}

const HCComClassTableEntry g_pixelchainClassTable[] = {
    {&CLSID_HCWatermarker, &createWatermarkerImp, "Halcyra Watermarker Content Imp", 0, 0},
    {&CLSID_HCMultibandSelector, &createMultibandSelectorImp, "Halcyra Multiband Selector Content Imp", 0, 0},
    {&CLSID_HCPixelReplacer, &createPixelReplacerImp, "Halcyra Pixel Replacer Content Imp", 0, 0},
    {&CLSID_HCPersistantPixelCache, &createPersistantPixelCache, "Persistant Pixel Cache", 0, 0},
    {&CLSID_HCTransposer, &createTransposerImp, "Halcyra Transposer Content Imp", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

} // namespace Halcyra

using namespace Halcyra;

int32_t MyDllInfo::init()
{
    return fillConverters(&registerColorSpaceTransformers);
}

int32_t MyDllInfo::term()
{
    unregisterColorSpaceTransformers();
    return 0;
}

HRESULT MyDllInfo::getClassObject(const CLSID& clsid, const IID& iid, void** out)
{
    // The flag starts true, so class objects are also refused before the first attach.
    if (m_attachFailed)
        return E_OUTOFMEMORY;
    return HCComDllInfo::getClassObject(clsid, iid, out);
}

int32_t MyDllInfo::fillConverters(void (*fill)())
{
    // Clearing first means a repeated attach replaces what an earlier fill registered, rather than
    // adding to it.
    clearColorSpaceTransformers();
    try {
        fill();
    } catch (...) {
        // A throw part way through fill can leave some transformers registered. Clearing again
        // leaves the registry empty, matching the failed flag.
        clearColorSpaceTransformers();
        m_attachFailed = true;
        return E_OUTOFMEMORY;
    }
    m_attachFailed = false;
    return 0;
}

namespace {

MyDllInfo g_module;
// Made after the module object, destroyed before it.
HCComLibraryLifetime g_lifetime(&pixelchainLibraryEntry);

} // namespace

namespace Halcyra {

MyDllInfo& pixelchainModule()
{
    return g_module;
}

bool pixelchainLibraryEntry(const void* module, uint32_t reason, void* reserved)
{
    return g_module.onLibraryEntry(module, reason, reserved);
}

} // namespace Halcyra

HC_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out)
{
    return guardedComCall([&] { return pixelchainModule().getClassObject(clsid, iid, out); });
}

HC_COM_EXPORT HRESULT DllCanUnloadNow()
{
    return guardedComCall([] { return pixelchainModule().canUnloadNow(); });
}

HC_COM_EXPORT HRESULT DllRegisterServer()
{
    return guardedComCall([] { return pixelchainModule().dllRegisterServer(); });
}

HC_COM_EXPORT HRESULT DllUnregisterServer()
{
    return guardedComCall([] { return pixelchainModule().dllUnregisterServer(); });
}
