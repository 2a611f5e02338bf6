#include "hc_testCartridge.h"

#include "hc_comServer.h"
#include "hccom_module.h"

using namespace Halcyra;

namespace {

class TestThing : public HCComUnknown {};

const HCComClassTableEntry kTable[] = {
    {&CLSID_HCTestThing, &createComObject<TestThing>, "Halcyra Test Thing", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

HCComDllInfo g_module(kTable);

class LibraryLifetime {
public:
    LibraryLifetime()
    {
        try {
            g_module.onProcessAttach(&g_module, hccom::kProcessAttach, nullptr);
        } catch (...) {
        }
    }
    ~LibraryLifetime() { g_module.onProcessDetach(); }
} g_lifetime;

} // namespace

HC_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out)
{
    return g_module.getClassObject(clsid, iid, out);
}

HC_COM_EXPORT HRESULT DllCanUnloadNow()
{
    return g_module.canUnloadNow();
}

HC_COM_EXPORT HRESULT DllRegisterServer()
{
    return g_module.registerServer();
}

HC_COM_EXPORT HRESULT DllUnregisterServer()
{
    return g_module.unregisterServer();
}
