/*
 * Makes the cartridge's three classes through a class table, enters them in their component
 * categories and exposes the four COM server exports. Every export reaches the single module
 * object g_module through j2kModule, inside guardedComCall. Registration writes the class keys
 * through the base module object first, then the category entries. Unregistration runs the other
 * way round. Library notifications reach g_module through g_lifetime and j2kLibraryEntry.
 */
#include "hc_j2kCartridge.h"

#include "hc_comCategory.h"
#include "hc_dtJP2.h"
#include "hc_j2kContentProxy.h"
#include "hc_jp2Exporter.h"
#include "hc_comRegistry.h"
#include "hccom_module.h"

#include <new>

namespace Halcyra {

namespace {

// Semicolon-separated lists, written as the ext and mimetype values of both the decoder and the
// content proxy.
const char kJp2Extensions[] = "jp2;jpx";
const char kJp2MimeTypes[] = "image/jpeg2000;image/jpx";

} // namespace

// Given a null out pointer, each creator gives E_INVALIDARG, as the cartridge tests check row by
// row.
HRESULT createJPEG2000Decoder(IUnknown* outer, IUnknown** out)
{
    return createComObject<HCDtJPEG2000Reader>(outer, out);
}

HRESULT createJPEG2000ContentProxy(IUnknown* outer, IUnknown** out)
{
    return createComObject<JPEG2000ContentProxy>(outer, out);
}

HRESULT createGMLJP2Exporter(IUnknown* outer, IUnknown** out)
{
    return createComObject<JP2Exporter>(outer, out);
}

// Rows are read until the one with a null class id, so that row must stay last.
const HCComClassTableEntry g_j2kClassTable[] = {
    {&CLSID_HCJPEG2000Decoder, &createJPEG2000Decoder, "Halcyra JPEG2000 Decoder", 0, 0},
    {&CLSID_HCJPEG2000ContentProxy, &createJPEG2000ContentProxy, "Halcyra JPEG2000 Content Proxy", 0, 0},
    {&CLSID_HCGMLJP2Exporter, &createGMLJP2Exporter, "Halcyra GMLJP2 Exporter", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

HRESULT MyDllInfo::registerServer()
{
    // The base call writes each class key, its InprocServer32 path and its threading model;
    // returning on failure leaves every category untouched.
    HRESULT hr = HCComDllInfo::registerServer();
    if (FAILED(hr))
        return hr;
    // A category entry that cannot be written is a failed registration,
    // not a success with the class missing from its category.
    const HRESULT results[] = {
        registerCategoryEntry(CLSID_HCJPEG2000Decoder, CATID_HCDecoder, kJp2Extensions, kJp2MimeTypes),
        registerCategoryEntry(CLSID_HCJPEG2000ContentProxy, CATID_HCContentProxy, kJp2Extensions, kJp2MimeTypes),
        registerExportCategoryEntry(CLSID_HCGMLJP2Exporter, CATID_HCExportPlugin, "jp2", "JP2 Exporter",
                                    "image/jpeg2000"),
        registerExportCategoryEntry(CLSID_HCGMLJP2Exporter, CATID_HCExportPlugin, "jp2", "GMLJP2 Exporter",
                                    "image/jp2;subtype=\"gmljp2\""),
    };
    // All four entries have been attempted by now, because the array's initialisers run in order;
    // the second export entry rewrites the first one's ext, desc and mime values. Any failure is
    // reported as HC_E_REGISTER_CLASS.
    for (HRESULT result : results)
        if (FAILED(result))
            return HC_E_REGISTER_CLASS;
    return hr;
}

HRESULT MyDllInfo::unregisterServer()
{
    return unregisterJ2kCartridge();
}

HRESULT unregisterJ2kCartridge()
{
    // The results of these category removals are dropped, and other classes stay members of each
    // category. Only the class table deletion decides the result.
    unregisterCategoryEntry(CLSID_HCJPEG2000Decoder, CATID_HCDecoder);
    unregisterCategoryEntry(CLSID_HCJPEG2000ContentProxy, CATID_HCContentProxy);
    unregisterCategoryEntry(CLSID_HCGMLJP2Exporter, CATID_HCExportPlugin);
    return unregisterClassTable(g_j2kClassTable);
}

namespace {

MyDllInfo g_module;

// Made after the module object, destroyed before it.
HCComLibraryLifetime g_lifetime(&j2kLibraryEntry);

} // namespace

MyDllInfo& j2kModule()
{
    return g_module;
}

bool j2kLibraryEntry(const void* module, uint32_t reason, void* reserved)
{
    return g_module.onLibraryEntry(module, reason, reserved);
}

} // namespace Halcyra

using namespace Halcyra;

HC_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out)
{
    return guardedComCall([&] { return j2kModule().getClassObject(clsid, iid, out); });
}

HC_COM_EXPORT HRESULT DllCanUnloadNow()
{
    return guardedComCall([] { return j2kModule().canUnloadNow(); });
}

HC_COM_EXPORT HRESULT DllRegisterServer()
{
    return guardedComCall([] { return j2kModule().dllRegisterServer(); });
}

HC_COM_EXPORT HRESULT DllUnregisterServer()
{
    return guardedComCall([] { return j2kModule().dllUnregisterServer(); });
}
