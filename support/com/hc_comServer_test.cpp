/*
 * Tests the class factory, instance creation, aggregation, unload counting and the module object
 * against a two-row table. Widget counts its finalRelease calls and destructions in globals, and
 * FailingInit reuses it with a failing init. Outer is a stack-held outer object that counts
 * references without ever deleting itself. The fixture requires zero live objects and locks before
 * each test and checks for zero after it. Because those counts are process-wide, a leak in one
 * test also fails the next one's SetUp.
 */
#include "hc_comServer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

namespace {

using namespace Halcyra;

// The three CLSIDs differ only in their last byte; CLSID_Unknown has no table row.
const CLSID CLSID_Widget = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
const CLSID CLSID_Failing = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
const CLSID CLSID_Unknown = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x03}};
const IID IID_IWidget = {0xAAAA0001, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 1}};
const IID IID_IOther = {0xAAAA0002, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 2}};

class IWidget : public IUnknown {
public:
    virtual int32_t answer() = 0;

protected:
    // A protected destructor keeps callers from deleting a Widget through an interface pointer
    // instead of releasing it.
    ~IWidget() = default;
};

int g_finalReleases = 0;
int g_destroyed = 0;

class Widget : public HCComUnknown, public IWidget {
public:
    HC_COM_FORWARD_IUNKNOWN
    ~Widget() override { ++g_destroyed; }
    HRESULT NDQueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (iid == IID_IWidget)
            return handOut(static_cast<IWidget*>(this), out);
        return E_NOINTERFACE;
    }
    int32_t answer() override { return 42; }
    // Runs only on the release path; createComObject deletes a failed object without calling it.
    void finalRelease() override { ++g_finalReleases; }
};

class FailingInit : public Widget {
public:
    // A negative init makes createComObject delete the object and return E_FAIL.
    int32_t init() override { return -5; }
};

// The null row ends the lookup and registration loops.
const HCComClassTableEntry kTable[] = {
    {&CLSID_Widget, &createComObject<Widget>, "Widget", 0, 0},
    {&CLSID_Failing, &createComObject<FailingInit>, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

// An outer object that aggregates a Widget and answers IOther itself.
class Outer : public IUnknown {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IOther) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (inner)
            return inner->QueryInterface(iid, out);
        return E_NOINTERFACE;
    }
    // Release never deletes, since the test's Outer lives on the stack; refs starts at 1 for that
    // owner.
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }

    int refs = 1;
    IUnknown* inner = nullptr; // the inner object's nondelegating unknown
};

// Uses EXPECT, not ASSERT, because gtest's ASSERT macros need a void function.
IClassFactory* factoryFor(const CLSID& clsid)
{
    void* out = nullptr;
    EXPECT_EQ(S_OK, getClassObjectFromTable(kTable, clsid, IID_IClassFactory, &out));
    return static_cast<IClassFactory*>(out);
}

class ComServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, HCComUnknown::getObjectCount());
        ASSERT_EQ(0, getComServerLockCount());
        g_finalReleases = g_destroyed = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(0, HCComUnknown::getObjectCount()) << "an object leaked";
        // The test also fails if it leaves the server locked.
        EXPECT_EQ(S_OK, canUnloadServer());
    }
};

TEST_F(ComServer, FactoryLookupResults)
{
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {&CLSID_Widget, &IID_IClassFactory, S_OK},
        {&CLSID_Widget, &IID_IUnknown, S_OK},
        {&CLSID_Unknown, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_Widget, &IID_IWidget, E_NOINTERFACE},
        {&CLSID_Unknown, &IID_IWidget, E_NOINTERFACE}, // the interface is checked first
    };
    for (const Case& c : cases) {
        // A non-null sentinel shows that failing lookups clear the out pointer.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.expected, getClassObjectFromTable(kTable, *c.clsid, *c.iid, &out));
        if (SUCCEEDED(c.expected)) {
            ASSERT_NE(nullptr, out);
            // IID_IUnknown hands out the factory's nondelegating unknown, which releases the
            // factory the same way.
            EXPECT_EQ(1, HCComUnknown::getObjectCount()) << "the factory is a live object";
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(nullptr, out);
        }
        EXPECT_EQ(0, HCComUnknown::getObjectCount());
    }
    EXPECT_EQ(E_INVALIDARG, getClassObjectFromTable(kTable, CLSID_Widget, IID_IClassFactory, nullptr));
}

TEST_F(ComServer, EveryLookupMakesANewFactory)
{
    IClassFactory* a = factoryFor(CLSID_Widget);
    IClassFactory* b = factoryFor(CLSID_Widget);
    EXPECT_NE(a, b);
    EXPECT_EQ(2, HCComUnknown::getObjectCount());
    a->Release();
    b->Release();
}

TEST_F(ComServer, CreateInstanceHandsOutTheInterface)
{
    IClassFactory* factory = factoryFor(CLSID_Widget);
    void* out = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IWidget, &out));
    auto* widget = static_cast<IWidget*>(out);
    EXPECT_EQ(42, widget->answer());
    // The count of 2 is the factory plus the new widget.
    EXPECT_EQ(2, HCComUnknown::getObjectCount());

    // Identity: IUnknown from any interface is the same pointer.
    void* unk1 = nullptr;
    void* unk2 = nullptr;
    ASSERT_EQ(S_OK, widget->QueryInterface(IID_IUnknown, &unk1));
    ASSERT_EQ(S_OK, static_cast<IUnknown*>(unk1)->QueryInterface(IID_IUnknown, &unk2));
    EXPECT_EQ(unk1, unk2);
    // The count is 1 from CreateInstance, plus one each for unk1 and unk2, so this AddRef gives 4.
    EXPECT_EQ(4u, widget->AddRef());
    EXPECT_EQ(3u, widget->Release());
    static_cast<IUnknown*>(unk1)->Release();
    static_cast<IUnknown*>(unk2)->Release();

    // This is the last reference, so finalRelease runs and then the destructor.
    EXPECT_EQ(0u, widget->Release());
    EXPECT_EQ(1, g_finalReleases);
    EXPECT_EQ(1, g_destroyed);
    factory->Release();
}

TEST_F(ComServer, CreateInstanceFailures)
{
    IClassFactory* factory = factoryFor(CLSID_Widget);
    Outer outer;
    void* out = reinterpret_cast<void*>(1);

    // Aggregation with a non-IUnknown id is refused before the creator runs.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, IID_IWidget, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0, g_destroyed) << "nothing was created";

    out = reinterpret_cast<void*>(1);
    // The widget is made and then destroyed by CreateInstance's release, which also bumps
    // g_finalReleases.
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IOther, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(1, g_destroyed) << "the object is destroyed when the query fails";

    EXPECT_EQ(E_INVALIDARG, factory->CreateInstance(nullptr, IID_IWidget, nullptr));
    EXPECT_EQ(1, g_destroyed) << "nothing was created";
    factory->Release();

    IClassFactory* failing = factoryFor(CLSID_Failing);
    // The reset clears the finalRelease from the IOther case so that the failing case is measured
    // alone.
    g_finalReleases = 0;
    out = reinterpret_cast<void*>(1);
    // The creator's E_FAIL is passed through unchanged by CreateInstance.
    EXPECT_EQ(E_FAIL, failing->CreateInstance(nullptr, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(2, g_destroyed);
    EXPECT_EQ(0, g_finalReleases) << "a half-made object is deleted, not released";
    failing->Release();
}

TEST_F(ComServer, NullOutPointersWriteNothing)
{
    EXPECT_EQ(E_INVALIDARG, createComObject<Widget>(nullptr, nullptr));
    EXPECT_EQ(0, g_destroyed);

    IUnknown* unk = nullptr;
    ASSERT_EQ(S_OK, createComObject<Widget>(nullptr, &unk));
    // unk is the nondelegating unknown, so each query goes through NonDelegatingQueryInterface's
    // null check.
    EXPECT_EQ(E_INVALIDARG, unk->QueryInterface(IID_IUnknown, nullptr));
    EXPECT_EQ(E_INVALIDARG, unk->QueryInterface(IID_IWidget, nullptr));
    EXPECT_EQ(E_INVALIDARG, unk->QueryInterface(IID_IOther, nullptr));
    void* out = nullptr;
    ASSERT_EQ(S_OK, unk->QueryInterface(IID_IWidget, &out));
    auto* widget = static_cast<IWidget*>(out);
    EXPECT_EQ(E_INVALIDARG, widget->QueryInterface(IID_IWidget, nullptr));
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, widget->QueryInterface(IID_IOther, &out));
    EXPECT_EQ(nullptr, out);
    widget->Release();
    // The widget's count was 2, and releasing the interface left 1, so this release destroys it.
    EXPECT_EQ(0u, unk->Release());

    IClassFactory* factory = factoryFor(CLSID_Widget);
    EXPECT_EQ(E_INVALIDARG, factory->QueryInterface(IID_IClassFactory, nullptr));
    EXPECT_EQ(E_INVALIDARG, factory->QueryInterface(IID_IUnknown, nullptr));
    factory->Release();
}

TEST_F(ComServer, AggregatedObjectSharesItsOutersIdentityAndCount)
{
    IClassFactory* factory = factoryFor(CLSID_Widget);
    Outer outer;
    void* out = nullptr;
    // The outer receives the inner's nondelegating unknown, whose count of 1 belongs to the outer
    // alone.
    ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, &out));
    factory->Release();
    outer.inner = static_cast<IUnknown*>(out);
    EXPECT_EQ(1, outer.refs) << "creating the inner object does not count the outer";

    // Asking the outer object for the inner's interface.
    void* itf = nullptr;
    // Outer forwards IID_IWidget to the inner. handOut's AddRef on the IWidget delegates to the
    // outer, so refs goes from 1 to 2.
    ASSERT_EQ(S_OK, outer.QueryInterface(IID_IWidget, &itf));
    auto* widget = static_cast<IWidget*>(itf);
    EXPECT_EQ(2, outer.refs) << "the inner interface counts on the outer object";
    EXPECT_EQ(42, widget->answer());

    // The inner interface answers with the outer object's identity.
    void* unk = nullptr;
    // The widget's IUnknown queries delegate to Outer: IID_IUnknown and then IID_IOther each add
    // one, giving 4.
    ASSERT_EQ(S_OK, widget->QueryInterface(IID_IUnknown, &unk));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), unk);
    void* other = nullptr;
    ASSERT_EQ(S_OK, widget->QueryInterface(IID_IOther, &other));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), other);
    EXPECT_EQ(4, outer.refs);
    widget->AddRef();
    EXPECT_EQ(5, outer.refs);
    // Two widget releases bring refs from 5 to 3, and releasing unk and other brings it to 1.
    widget->Release();
    widget->Release();
    static_cast<IUnknown*>(unk)->Release();
    static_cast<IUnknown*>(other)->Release();
    EXPECT_EQ(1, outer.refs);
    EXPECT_EQ(0, g_destroyed) << "releases through the interfaces never reach the inner count";

    // The outer object releases the inner one through its nondelegating unknown.
    EXPECT_EQ(0u, outer.inner->Release());
    EXPECT_EQ(1, g_destroyed);
}

TEST_F(ComServer, LockServerAndLiveObjectsKeepTheModuleLoaded)
{
    IClassFactory* factory = factoryFor(CLSID_Widget);
    // The factory counts as a live object.
    EXPECT_EQ(S_FALSE, canUnloadServer()) << "the factory is alive";
    EXPECT_EQ(S_OK, factory->LockServer(1));
    factory->Release();
    EXPECT_EQ(0, HCComUnknown::getObjectCount());
    EXPECT_EQ(S_FALSE, canUnloadServer()) << "locked without any live object";

    factory = factoryFor(CLSID_Widget);
    EXPECT_EQ(S_OK, factory->LockServer(0));
    IUnknown* unk = nullptr;
    // Made directly by the creator, so the factory is not needed to keep it alive.
    ASSERT_EQ(S_OK, createComObject<Widget>(nullptr, &unk));
    factory->Release();
    EXPECT_EQ(S_FALSE, canUnloadServer()) << "an object is alive";
    unk->Release();
    EXPECT_EQ(S_OK, canUnloadServer());
}

class CountingDllInfo : public HCComDllInfo {
public:
    // init returns initResult and term returns -7, so the tests can check that attach and detach
    // pass those values through unchanged.
    CountingDllInfo() : HCComDllInfo(kTable) {}
    int32_t init() override { return initResult; }
    int32_t term() override { return -7; }
    int32_t initResult = 3;
};

TEST_F(ComServer, ModuleObjectRecordsItsPathAtAttach)
{
    CountingDllInfo info;
    EXPECT_EQ(E_FAIL, info.registerServer()) << "no module path yet";
    // canUnloadServer's address lies in the test executable, so the recorded path should be the
    // executable's. init's 3 comes back unchanged.
    EXPECT_EQ(3, info.onProcessAttach(reinterpret_cast<const void*>(&canUnloadServer), 1, nullptr));
    char exe[PATH_MAX];
    // realpath resolves the /proc/self/exe link into the absolute path that modulePath should
    // match.
    ASSERT_NE(nullptr, realpath("/proc/self/exe", exe));
    EXPECT_EQ(exe, info.modulePath());
    EXPECT_EQ(-7, info.onProcessDetach());

    void* out = nullptr;
    // The lookup goes through the module's class table, which has no row for CLSID_Unknown.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, info.getClassObject(CLSID_Unknown, IID_IClassFactory, &out));
    // The module object is not a COM object, so nothing is live.
    EXPECT_EQ(S_OK, info.canUnloadNow());
}

} // namespace
