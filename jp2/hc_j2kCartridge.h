// The entry of the JPEG 2000 cartridge library: its class table, its module
// object, the library notifications and the four COM server exports
// (DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
// DllUnregisterServer, defined in hc_j2kCartridge.cpp).
#pragma once

#include "hc_comServer.h"
#include "hc_j2kGuids.h"

#include <cstdint>

namespace Halcyra {

// The library's three classes in table order (decoder, content proxy,
// exporter), ended by an empty row. Read-only.
extern const HCComClassTableEntry g_j2kClassTable[];

// The module object: registration adds the component categories of the
// classes. One process-wide instance, from library load to unload.
class MyDllInfo : public HCComDllInfo {
public:
    MyDllInfo() : HCComDllInfo(g_j2kClassTable) {}

    // Registers the class table; when that succeeds, enters the decoder,
    // content proxy and exporter in their categories with their extensions
    // and MIME types (those steps' results are not reported).
    HRESULT registerServer() override;
    // Takes the classes out of their categories, then deletes their keys;
    // the result is that of the key deletion.
    HRESULT unregisterServer() override;
};

MyDllInfo& j2kModule();

// The steps of MyDllInfo::unregisterServer on the class table.
HRESULT unregisterJ2kCartridge();

// Library notifications (hccom::EntryReason): attach records the module path
// of the module holding `module` and runs init; detach runs term. True when
// they give 0 or more; thread notifications do nothing and give false.
// Attach throws HCUtilException 8 when memory runs out.
bool j2kLibraryEntry(const void* module, uint32_t reason, void* reserved);

// Creators of the three classes (outer unknown or null, out pointer).
HRESULT createJPEG2000Decoder(IUnknown* outer, IUnknown** out);
HRESULT createJPEG2000ContentProxy(IUnknown* outer, IUnknown** out);
HRESULT createGMLJP2Exporter(IUnknown* outer, IUnknown** out);

} // namespace Halcyra
