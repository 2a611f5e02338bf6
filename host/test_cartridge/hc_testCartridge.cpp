#include "hc_testCartridge.h"

#include "hc_comCategory.h"
#include "hc_comRegistry.h"
#include "hc_comServer.h"
#include "hccom_module.h"

using namespace Halcyra;

namespace {

class TestThing : public HCComUnknown {};

const HCComClassTableEntry kTable[] = {
    {&CLSID_HCTestThing, &createComObject<TestThing>, "Halcyra Test Thing", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

class TestDllInfo : public HCComDllInfo {
public:
    TestDllInfo() : HCComDllInfo(kTable) {}
    HRESULT registerServer() override
    {
        HRESULT hr = HCComDllInfo::registerServer();
        if (FAILED(hr))
            return hr;
        hr = registerCategoryEntry(CLSID_HCTestThing, CATID_HCTestThings, "test", "application/x-test");
        return FAILED(hr) ? HC_E_REGISTER_CLASS : S_OK;
    }
    HRESULT unregisterServer() override
    {
        unregisterCategoryEntry(CLSID_HCTestThing, CATID_HCTestThings);
        return HCComDllInfo::unregisterServer();
    }
};

TestDllInfo g_module;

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

// Thread-local state, as the decoder's log writer is in j2kcartridge: the
// block of it is allocated on the thread's first call of DllCanUnloadNow.
thread_local unsigned t_unloadQueries = 0;

HC_COM_EXPORT HRESULT DllCanUnloadNow()
{
    ++t_unloadQueries;
    return g_module.canUnloadNow();
}

#if HC_TEST_CARTRIDGE_BARE
// The class table, then the category entry, each change in the kit's own
// sections only.
HC_COM_EXPORT HRESULT DllRegisterServer()
{
    return g_module.registerServer();
}

HC_COM_EXPORT HRESULT DllUnregisterServer()
{
    return g_module.unregisterServer();
}
#else
HC_COM_EXPORT HRESULT DllRegisterServer()
{
    return g_module.dllRegisterServer();
}

HC_COM_EXPORT HRESULT DllUnregisterServer()
{
    return g_module.dllUnregisterServer();
}
#endif
