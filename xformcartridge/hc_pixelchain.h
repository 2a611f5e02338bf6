// The entry of the pixelchain cartridge library: its class table, its module
// object, the library notifications and the four COM server exports
// (DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
// DllUnregisterServer, defined in hc_pixelchain.cpp).
#pragma once

#include "hc_comServer.h"
#include "hc_pixelchainGuids.h"

#include <cstdint>

namespace Halcyra {

// The five classes in table order (watermarker, multiband selector, pixel
// replacer, persistent pixel cache, transposer), ended by an empty row.
// Read-only.
extern const HCComClassTableEntry g_pixelchainClassTable[];

// Creators of the five classes (outer unknown or null, out pointer).
HRESULT createWatermarkerImp(IUnknown* outer, IUnknown** out);
HRESULT createMultibandSelectorImp(IUnknown* outer, IUnknown** out);
HRESULT createPixelReplacerImp(IUnknown* outer, IUnknown** out);
HRESULT createPersistantPixelCache(IUnknown* outer, IUnknown** out);
HRESULT createTransposerImp(IUnknown* outer, IUnknown** out);

} // namespace Halcyra

// The module object: attach fills the colour-space converter registry,
// detach empties it. One process-wide instance, from library load to unload.
class MyDllInfo : public Halcyra::HCComDllInfo {
public:
    MyDllInfo() : HCComDllInfo(Halcyra::g_pixelchainClassTable) {}

    // fillConverters with the library's conversions.
    int32_t init() override;
    // Empties the registry; 0.
    int32_t term() override;
    // E_OUTOFMEMORY until an attach has filled the converters (no object
    // can work without them); else the class table's answer.
    HRESULT getClassObject(const CLSID& clsid, const IID& iid, void** out) override;

    // Empties the registry, then runs fill. When fill throws, what it
    // registered is cleared, the attach counts as failed and the result is
    // E_OUTOFMEMORY; else 0 and the attach counts as done.
    int32_t fillConverters(void (*fill)());
    bool attachFailed() const { return m_attachFailed; }

private:
    bool m_attachFailed = true; // until an attach succeeds
};

namespace Halcyra {

::MyDllInfo& pixelchainModule();

// Library notifications (hccom::EntryReason): attach records the module path
// of the module holding `module` and runs init; detach runs term. True when
// they give 0 or more; thread notifications do nothing and give false.
bool pixelchainLibraryEntry(const void* module, uint32_t reason, void* reserved);

} // namespace Halcyra
