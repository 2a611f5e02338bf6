/*
 * Exercises HCvRasterProxyBase and HCvMallocMemoryObject against counted fakes whose Release never
 * deletes, so each test can read reference counts after the proxy has let go. Proxies and memory
 * objects are created with new and end through Release. The stack fakes stand in for the data
 * source, its name object, the logger and the rendering engine. The proxy tests check the
 * interface IDs, the base's default answers, QueryInterface identity and counting, the order Init
 * follows, and how the source, logger and engine are held. The memory-object tests run once per
 * allocation form and cover copying, self-sourced data, empty input and block takeover.
 */
#include "hcv_rasterProxy.h"

#include "hccom_guid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Halcyra;

namespace {

// Reads the current count by raising it and lowering it once. Release returns the count after
// lowering, which equals the count before the call.
ULONG countOf(IUnknown* p)
{
    p->AddRef();
    return p->Release();
}

// A plain counted object for the tests (COM rules, no kit).
template <class Base>
class Counted : public Base {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (iid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(this);
            this->AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count; }
    // Release only lowers the count and never deletes, because these objects live on the test's
    // stack. The initial count of 1 stands for that stack owner.
    ULONG Release() override { return --count; } // owned by the test's stack

    // Counts are compared as plain ints in the tests, so a fake held only by its stack owner reads
    // 1.
    std::atomic<int> count{1};
};

class FakeName : public Counted<IHCNameObject> {
public:
    explicit FakeName(std::string text) : m_text(std::move(text)) {}
    const char* GetName() override { return m_text.c_str(); }

private:
    std::string m_text;
};

class FakeSource : public Counted<IHCDataSource> {
public:
    // On failure it hands back null and the failing code. Otherwise it hands out the name with its
    // count raised and returns the result, which may be S_FALSE. nameCalls lets a test check that
    // Init asked exactly once.
    HRESULT GetName(IHCNameObject** out) override
    {
        ++nameCalls;
        *out = nullptr;
        if (FAILED(result))
            return result;
        name.AddRef();
        *out = &name;
        return result;
    }

    FakeName name{"catalog/scene.jp2"};
    HRESULT result = S_OK;
    int nameCalls = 0;
};

class FakeLogger : public HCvLogger {
public:
    HRESULT QueryInterface(const IID&, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }
    void setLevel(uint32_t) override {}
    uint32_t getLevel() const override { return 40; }
    void write(uint32_t, const char*) override {}

    std::atomic<int> count{1};
};

// A proxy whose hooks record that they ran.
class HookedProxy : public HCvRasterProxyBase {
public:
    HRESULT initContent() override
    {
        ++initCalls;
        return initResult;
    }
    HRESULT createContentImp(int32_t reserved, IHCContentImp** content) override
    {
        lastReserved = reserved;
        *content = nullptr;
        // S_FALSE is neither the base's E_FAIL nor plain S_OK, so a test can tell that this hook's
        // result came back unchanged.
        return S_FALSE;
    }

    HRESULT initResult = S_OK;
    int initCalls = 0;
    int32_t lastReserved = -1;
};

TEST(RasterProxy, InterfaceIdsAreTheAgreedOnes)
{
    struct Case {
        const IID& iid;
        const char* text;
    };
    const Case cases[] = {
        {IID_IHCContentType, "{E785A2DD-C54C-4A3F-AC44-8B99BC3F7690}"},
        {IID_IHCContentProxy, "{EB14C37E-F129-4246-B332-42374844BA89}"},
        {IID_IHCRasterProxy, "{C4EC0CB8-A79A-48B7-A6AD-D2A3DC2A9DE3}"},
        {IID_IHCMemoryObject, "{B67E432B-6DEE-4B6C-AE7C-79AE95646F2E}"},
    };
    // Each constant is compared with its braced upper-case text form as produced by guidToString.
    for (const Case& c : cases)
        EXPECT_EQ(hccom::guidToString(c.iid), c.text);
}

TEST(RasterProxy, WithoutDataSourceTheBaseAnswersItsDefaults)
{
    auto* proxy = new HCvRasterProxyBase();
    IHCRasterProxy* p = proxy;
    EXPECT_EQ(p->Init(), E_FAIL);
    IHCContentImp* content = reinterpret_cast<IHCContentImp*>(0x1);
    EXPECT_EQ(p->CreateContentImp(0, &content), E_FAIL);
    // A non-null preset shows that GetDataSource writes null into the out pointer when no source
    // is kept.
    IUnknown* source = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(p->GetDataSource(&source), S_OK);
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(p->GetDataSource(nullptr), E_INVALIDARG);
    EXPECT_EQ(p->IsSupported(), 0);
    EXPECT_EQ(p->GetContentClass(), 1);
    EXPECT_EQ(p->GetMimeType(), nullptr);
    EXPECT_EQ(p->GetExtension(), nullptr);
    EXPECT_STREQ(p->GetSourceName(), "");
    HCvStreamObject* stream = nullptr;
    EXPECT_EQ(p->GetStream(&stream), E_FAIL);
    EXPECT_EQ(p->GetStreamOfKind(0, 1, &stream), E_FAIL);

    // Even with a source, the base has no content class of its own.
    FakeSource src;
    // With a source set, Init gets past the source check and the name step. It then reaches the
    // base's initContent, which answers E_FAIL.
    p->SetDataSource(&src);
    EXPECT_EQ(p->Init(), E_FAIL);
    EXPECT_EQ(p->CreateContentImp(0, &content), E_FAIL);
    p->Release();
    // Releasing the proxy destroyed it, and its destructor dropped the hold it had taken on src.
    EXPECT_EQ(src.count, 1);
}

TEST(RasterProxy, QueryInterfaceGivesOneProxyPointerAndCountsIt)
{
    auto* proxy = new HCvRasterProxyBase();
    IUnknown* unknown = proxy->getNondelegatingUnknown();
    void* type = nullptr;
    void* contentProxy = nullptr;
    void* raster = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IHCContentType, &type), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IID_IHCContentProxy, &contentProxy), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IID_IHCRasterProxy, &raster), S_OK);
    // The three proxy IIDs yield one pointer, since IHCContentType and IHCContentProxy are bases
    // of IHCRasterProxy.
    EXPECT_EQ(type, raster);
    EXPECT_EQ(contentProxy, raster);
    // The object starts at 1 and the three successful queries each added one: 1 + 3 = 4.
    EXPECT_EQ(countOf(unknown), 4u);

    void* loggable = nullptr;
    void* loggable2 = nullptr;
    void* engine = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IHCLoggable, &loggable), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IID_IHCLoggable2, &loggable2), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IID_IHCRenderingEngineUser, &engine), S_OK);
    EXPECT_EQ(loggable, loggable2);
    // Both logger IIDs hand out the IHCLoggable2 sub-object, and the engine IID the
    // IHCRenderingEngineUser one. These are different addresses within the same object.
    EXPECT_EQ(loggable, static_cast<void*>(static_cast<IHCLoggable2*>(proxy)));
    EXPECT_EQ(engine, static_cast<void*>(static_cast<IHCRenderingEngineUser*>(proxy)));

    // The preset shows that a refused query clears the out pointer rather than leaving it as it
    // was.
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(unknown->QueryInterface(IID_IHCMemoryObject, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // Called directly, NDQueryInterface rejects a null out pointer before looking at the IID.
    EXPECT_EQ(proxy->NDQueryInterface(IID_IHCRasterProxy, nullptr), E_INVALIDARG);

    for (void* p : {type, contentProxy, raster})
        static_cast<IHCRasterProxy*>(p)->Release();
    static_cast<IHCLoggable2*>(loggable)->Release();
    static_cast<IHCLoggable2*>(loggable2)->Release();
    static_cast<IHCRenderingEngineUser*>(engine)->Release();
    // After the six interface pointers are released, only the creating reference is left.
    EXPECT_EQ(countOf(unknown), 1u);
    unknown->Release();
}

TEST(RasterProxy, InitReadsTheSourceNameThenRunsTheHook)
{
    struct Case {
        HRESULT nameResult;
        HRESULT hookResult;
        HRESULT expected;
        int hookCalls;
        const char* name;
    };
    // Each case pairs the name step's result with the hook's result. The expected Init result, the
    // hook calls and the resulting name follow from Init's order: a failed name step stops before
    // the hook.
    const Case cases[] = {
        {S_OK, S_OK, S_OK, 1, "catalog/scene.jp2"},
        {S_FALSE, S_OK, S_OK, 1, "catalog/scene.jp2"}, // a non-negative name result goes on
        {S_OK, E_ABORT, E_ABORT, 1, "catalog/scene.jp2"},
        {E_OUTOFMEMORY, S_OK, E_OUTOFMEMORY, 0, ""}, // given unchanged, hook not run
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameResult);
        FakeSource src;
        src.result = c.nameResult;
        auto* proxy = new HookedProxy();
        proxy->initResult = c.hookResult;
        ASSERT_EQ(proxy->SetDataSource(&src), S_OK);
        // 2 is the stack owner's count plus the proxy's own.
        EXPECT_EQ(src.count, 2);
        EXPECT_EQ(proxy->Init(), c.expected);
        EXPECT_EQ(proxy->initCalls, c.hookCalls);
        EXPECT_STREQ(proxy->GetSourceName(), c.name);
        EXPECT_EQ(src.nameCalls, 1);
        // The name object is back at 1 in every case. It is released after a successful read, and
        // on failure none was handed out.
        EXPECT_EQ(src.name.count, 1); // the name object was released

        IHCContentImp* content = nullptr;
        // CreateContentImp checks only that a source is kept, so it reaches the hook even after a
        // failed Init. The reserved value and the hook's S_FALSE pass through unchanged.
        EXPECT_EQ(proxy->CreateContentImp(7, &content), S_FALSE);
        EXPECT_EQ(proxy->lastReserved, 7);

        IUnknown* got = nullptr;
        EXPECT_EQ(proxy->GetDataSource(&got), S_OK);
        EXPECT_EQ(got, &src);
        // 3 = stack owner + proxy + the count handed to the caller.
        EXPECT_EQ(src.count, 3);
        got->Release();
        static_cast<IHCRasterProxy*>(proxy)->Release();
        // After the caller's release and the proxy's destruction, only the stack owner's count
        // remains.
        EXPECT_EQ(src.count, 1);
    }
}

TEST(RasterProxy, KeepsAndReleasesSourceLoggerAndEngine)
{
    FakeSource first;
    FakeSource second;
    FakeLogger logger;
    FakeSource engine; // any IUnknown serves as an engine
    auto* proxy = new HCvRasterProxyBase();
    proxy->SetDataSource(&first);
    proxy->SetDataSource(&second);
    // Setting the second source released the first, so the first is back to its stack count while
    // the proxy holds the second.
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(second.count, 2);
    proxy->SetDataSource(nullptr);
    // Setting null released the held source and left none.
    EXPECT_EQ(second.count, 1);
    proxy->SetDataSource(&second);

    proxy->SetLogger(&logger);
    EXPECT_EQ(proxy->GetLogger(), &logger);
    // The logger is held with its count raised, and GetLogger returns it without raising it again.
    EXPECT_EQ(logger.count, 2);
    proxy->SetRenderingEngine(&engine);
    IUnknown* got = nullptr;
    EXPECT_EQ(proxy->GetRenderingEngine(&got), S_OK);
    EXPECT_EQ(got, &engine);
    got->Release();
    EXPECT_EQ(proxy->GetRenderingEngine(nullptr), E_INVALIDARG);
    // The engine count is 2 after the caller released its copy: stack owner plus proxy.
    EXPECT_EQ(engine.count, 2);

    // Destroying the proxy releases the source, logger and engine it still holds, bringing each
    // back to its stack count.
    static_cast<IHCRasterProxy*>(proxy)->Release();
    EXPECT_EQ(second.count, 1);
    EXPECT_EQ(logger.count, 1);
    EXPECT_EQ(engine.count, 1);
}

// Both allocation forms: the sanitizer reports a block freed the other way.
class MemoryObject : public ::testing::TestWithParam<bool> {};

TEST_P(MemoryObject, SetDataKeepsItsOwnCopy)
{
    auto* object = new HCvMallocMemoryObject(GetParam());
    EXPECT_EQ(object->GetSize(), 0u);
    EXPECT_EQ(object->GetData(), nullptr);

    // The data sits in a separately allocated buffer that is freed right after SetData, which
    // shows the object kept a copy.
    char* first = static_cast<char*>(std::malloc(6));
    std::memcpy(first, "first", 6);
    ASSERT_EQ(object->SetData(first, 6), S_OK);
    std::free(first); // the caller may free its data at once
    std::vector<char> second = {'s', 'e', 'c', 'o', 'n', 'd', '!', 0};
    ASSERT_EQ(object->SetData(second.data(), 8), S_OK);
    // Overwriting the caller's vector after SetData leaves the object's copy as it was.
    second.assign(8, 'x');
    void* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(object->GetDataAndSize(&data, &size), S_OK);
    EXPECT_EQ(size, 8u);
    // The 8 bytes include the terminating zero, so the block reads back as a C string.
    EXPECT_STREQ(static_cast<char*>(data), "second!");
    EXPECT_EQ(data, object->GetData());

    EXPECT_EQ(object->GetDataAndSize(nullptr, &size), E_INVALIDARG);
    EXPECT_EQ(object->GetDataAndSize(&data, nullptr), E_INVALIDARG);
    object->Release();
}

TEST_P(MemoryObject, SetDataFromItsOwnBlockIsSafe)
{
    // The new block is made before the old one goes, so the object may be
    // given (a part of) its own block.
    auto* object = new HCvMallocMemoryObject(GetParam());
    ASSERT_EQ(object->SetData("0123456789", 11), S_OK);
    // SetData is given its own current block. This works only because the copy is made before the
    // old block is freed.
    ASSERT_EQ(object->SetData(object->GetData(), 11), S_OK);
    EXPECT_STREQ(static_cast<char*>(object->GetData()), "0123456789");
    // Offset 4 with 7 bytes takes "456789" plus its terminating zero from the old block into the
    // new one.
    ASSERT_EQ(object->SetData(static_cast<char*>(object->GetData()) + 4, 7), S_OK);
    EXPECT_STREQ(static_cast<char*>(object->GetData()), "456789");
    EXPECT_EQ(object->GetSize(), 7u);
    object->Release();
}

TEST_P(MemoryObject, EmptyAndNullData)
{
    auto* object = new HCvMallocMemoryObject(GetParam());
    ASSERT_EQ(object->SetData("abc", 4), S_OK);
    // Null data with a non-zero size is refused before anything is allocated or released, so the
    // old contents survive.
    EXPECT_EQ(object->SetData(nullptr, 5), E_INVALIDARG);
    EXPECT_STREQ(static_cast<char*>(object->GetData()), "abc"); // unchanged
    // Null data with size 0 is accepted and leaves no block at all.
    EXPECT_EQ(object->SetData(nullptr, 0), S_OK);
    EXPECT_EQ(object->GetSize(), 0u);
    EXPECT_EQ(object->GetData(), nullptr);
    object->Release();
}

TEST_P(MemoryObject, SetBufferTakesTheBlockOver)
{
    const bool useMalloc = GetParam();
    auto* object = new HCvMallocMemoryObject(useMalloc);
    ASSERT_EQ(object->SetData("old", 4), S_OK);
    // The block is allocated with the same form the flag selects, as setBuffer requires of blocks
    // it takes over.
    void* block = useMalloc ? std::malloc(3) : static_cast<void*>(new uint8_t[3]);
    std::memcpy(block, "ab", 3);
    object->setBuffer(block, 3);
    EXPECT_EQ(object->GetData(), block);
    EXPECT_EQ(object->GetSize(), 3u);
    // Passing the held block again only changes the recorded size; the block is not freed.
    object->setBuffer(block, 2); // the same block again is kept, not freed
    EXPECT_EQ(object->GetData(), block);
    EXPECT_EQ(object->GetSize(), 2u);
    // The destructor frees the taken-over block with the form the flag selects.
    object->Release(); // frees the block the way the flag says
}

TEST_P(MemoryObject, AnswersOnlyItsInterface)
{
    auto* object = new HCvMallocMemoryObject(GetParam());
    IUnknown* unknown = object->getNondelegatingUnknown();
    void* itf = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IHCMemoryObject, &itf), S_OK);
    EXPECT_EQ(itf, static_cast<void*>(static_cast<IHCMemoryObject*>(object)));
    // The creating reference plus the one handed out by the query: 1 + 1 = 2.
    EXPECT_EQ(countOf(unknown), 2u);
    static_cast<IHCMemoryObject*>(itf)->Release();
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(unknown->QueryInterface(IID_IHCRasterProxy, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(object->NDQueryInterface(IID_IHCMemoryObject, nullptr), E_INVALIDARG);
    unknown->Release();
}

// The name generator labels each instance by allocation form, so a failure report says which form
// was in use.
INSTANTIATE_TEST_SUITE_P(BothAllocators, MemoryObject, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "malloc" : "arrayNew";
                         });

} // namespace
