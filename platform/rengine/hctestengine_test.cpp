// COM start-up over the registry and the test rendering engine.
#include "hctestengine.h"

#include "hccom_guid.h"
#include "hccomrt.h"
#include "ims_driver.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Halcyra;

namespace {

// The image files the tests decode, found relative to the source directory that the build passes
// in.
const std::string kRoot = HC_SOURCE_DIR "/../../qrvsource/testdata";

// The engine obtains the JPEG 2000 decoder through COM when it is built, so the cartridge library
// is registered too. An ASSERT failure here returns only from this helper, not from the calling
// test.
void registerAll()
{
    ASSERT_EQ(imsdriver::registerServer(hccom::guidToString(CLSID_HCRenderingEngine).c_str(), HC_TEST_ENGINE), 0u);
    ASSERT_EQ(imsdriver::registerServer("{E452D1A9-0611-4FBA-A127-A27E9C528821}", HC_J2K_CARTRIDGE), 0u);
}

// Runs fn on a thread of its own, which starts outside any apartment.
template <class Fn>
void onNewThread(Fn fn)
{
    // Joining at once keeps the steps in order; the new thread is used only because it starts
    // outside any apartment.
    std::thread t(fn);
    t.join();
}

} // namespace

TEST(ComStartup, ApartmentsBelongToTheirThread)
{
    registerAll();
    onNewThread([] {
        // Starts non-null so the test can see the failing call clear it.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(CLSID_HCRenderingEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IHCRenderingEngine,
                                   &out),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(out, nullptr);
        // The first entry gives S_OK and a repeat in the same mode gives S_FALSE. A different mode
        // or a non-null reserved pointer is refused.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(8), COINIT_MULTITHREADED), E_INVALIDARG);
        ASSERT_EQ(CoCreateInstance(CLSID_HCRenderingEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IHCRenderingEngine,
                                   &out),
                  S_OK);
        ASSERT_NE(out, nullptr);
        static_cast<IHCRenderingEngine*>(out)->Release();

        // Another thread is not in this one's apartment.
        onNewThread([] {
            // Entering an apartment on the outer thread does not bring this thread into it.
            void* other = nullptr;
            EXPECT_EQ(CoCreateInstance(CLSID_HCRenderingEngine, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IHCRenderingEngine, &other),
                      CO_E_NOTINITIALIZED);
        });
        // Two entries, two leaves.
        CoUninitialize();
        CoUninitialize();
        // Once each entry is matched by a leave, the thread is outside any apartment again and
        // creation is refused.
        EXPECT_EQ(CoCreateInstance(CLSID_HCRenderingEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IHCRenderingEngine,
                                   &out),
                  CO_E_NOTINITIALIZED);
    });
}

TEST(ComStartup, ClassesTheRegistryDoesNotServe)
{
    registerAll();
    // Three servers that cannot load: a missing absolute path, a relative path and a file that is
    // not a library.
    ASSERT_EQ(imsdriver::registerServer("{11111111-2222-3333-4444-555555555555}", "/nonexistent/libnone.so"), 0u);
    ASSERT_EQ(imsdriver::registerServer("{11111111-2222-3333-4444-555555555556}", "relative/libnone.so"), 0u);
    ASSERT_EQ(imsdriver::registerServer("{11111111-2222-3333-4444-555555555557}", "/usr/lib/os-release"), 0u);
    onNewThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        const struct {
            const char* clsid;
            uint32_t context;
            HRESULT expected;
        } cases[] = {
            {"{99999999-2222-3333-4444-555555555555}", CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
            {"{C08EC2C9-2633-4B5D-9B24-60157F275832}", 0x4 /* a local server */, REGDB_E_CLASSNOTREG},
            {"{11111111-2222-3333-4444-555555555555}", CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
            {"{11111111-2222-3333-4444-555555555556}", CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
            {"{11111111-2222-3333-4444-555555555557}", CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
        };
        // An unknown class, or a known class asked for as a local server, gives
        // REGDB_E_CLASSNOTREG. A missing file or a file that is not a library gives
        // CO_E_DLLNOTFOUND. A relative path counts as unregistered. out must come back null in
        // every case.
        for (const auto& c : cases) {
            GUID clsid;
            ASSERT_TRUE(hccom::guidFromString(c.clsid, &clsid)) << c.clsid;
            void* out = reinterpret_cast<void*>(1);
            EXPECT_EQ(CoCreateInstance(clsid, nullptr, c.context, IID_IHCRenderingEngine, &out), c.expected)
                << c.clsid;
            EXPECT_EQ(out, nullptr);
        }
        // A null out pointer is refused with E_INVALIDARG.
        EXPECT_EQ(CoCreateInstance(CLSID_HCRenderingEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IHCRenderingEngine,
                                   nullptr),
                  E_INVALIDARG);
        CoUninitialize();
    });
}

TEST(TestEngine, MapsCatalogueItemsBelowTheRoot)
{
    // The item follows "item=" at the end, so each case appends its item to this base.
    const std::string base = "http://h:1/halcyra/pixd/getimage?cat=maps&item=";
    const struct {
        std::string url;
        std::string path; // empty: refused
    } cases[] = {
        {base + "/rgb.jp2", "/r/rgb.jp2"},
        {base + "/a b/c%20d.jp2", "/r/a b/c d.jp2"},
        {base + "/x&y.jp2", "/r/x&y.jp2"},         // the item is the rest of the URL
        {"http://h/g?item=/q.jp2&cat=c", "/r/q.jp2&cat=c"},
        {base + "/caf%C3%A9.jp2", "/r/caf\xC3\xA9.jp2"},
        {base + "/..%2Fsecret", ""},
        {base + "/a/../../b", ""},
        {base + "/..", ""},
        {base + "//etc/passwd", ""},
        {base + "%2Fetc/passwd", "/r/etc/passwd"}, // one leading '/' is the item's own
        {base + "%2F%2Fetc", ""},
        {base + "/a%0Ab", ""},
        {base + "/a\x01" "b", ""},
        {base + "/a\\..\\b", ""},
        {base + "/a%2", ""},
        {base + "/a%zz", ""},
        {base, ""},
        {base + "/", ""},
        {"http://h/halcyra/pixd/getimage?cat=maps", ""},
        {"no query at all", ""},
        {base + "/a..b/..c", "/r/a..b/..c"},
    };
    // Every refused URL must also come with a reason.
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(hctestengine::mapUrl("/r", c.url, &why), c.path) << c.url;
        if (c.path.empty()) {
            EXPECT_FALSE(why.empty()) << c.url;
        }
    }
    // An empty root refuses even a good item, and why may be null.
    EXPECT_EQ(hctestengine::mapUrl("", base + "/rgb.jp2", nullptr), "");
}

TEST(TestEngine, ServesFilesAndFailsAsAsked)
{
    registerAll();
    // State is process-wide, so reset clears what earlier tests left. The root is set before the
    // thread starts, so the engine sees it.
    hctestengine::reset();
    hctestengine::setRoot(kRoot);
    onNewThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        void* out = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_HCRenderingEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IHCRenderingEngine,
                                   &out),
                  S_OK);
        auto* engine = static_cast<IHCRenderingEngine*>(out);
        IHCContentImp* imp = nullptr;
        // The first request runs the real decoder on rgb.jp2 under kRoot. With the default
        // behaviour, the object offers no transport interface.
        ASSERT_EQ(engine->CreateContentSource("http://h/g?cat=c&item=/rgb.jp2", nullptr, &imp), S_OK);
        ASSERT_NE(imp, nullptr);
        EXPECT_EQ(imp->Init(), S_OK);
        HCvRasterProps props;
        EXPECT_EQ(imp->GetRasterProps(&props), S_OK);
        EXPECT_EQ(props.width, 120u);
        void* transport = nullptr;
        EXPECT_EQ(imp->FindInterface(IID_IHCTransportFormat, &transport), E_NOINTERFACE);
        imp->Release();

        // A ".." item is refused and imp stays null, but it still counts as a request.
        EXPECT_EQ(engine->CreateContentSource("http://h/g?cat=c&item=/../x", nullptr, &imp), E_INVALIDARG);
        EXPECT_EQ(imp, nullptr);

        hctestengine::Behaviour b;
        // contentResult is returned before the URL is mapped.
        b.contentResult = static_cast<HRESULT>(0x80070000u);
        hctestengine::setBehaviour(b);
        EXPECT_EQ(engine->CreateContentSource("http://h/g?cat=c&item=/rgb.jp2", nullptr, &imp), b.contentResult);
        b = hctestengine::Behaviour();
        b.nullContent = true;
        hctestengine::setBehaviour(b);
        // Null content comes back as S_OK, so imp must be checked before use.
        EXPECT_EQ(engine->CreateContentSource("http://h/g?cat=c&item=/rgb.jp2", nullptr, &imp), S_OK);
        EXPECT_EQ(imp, nullptr);
        b = hctestengine::Behaviour();
        // With transport on and transportResult E_FAIL, "png" fails and "jpg" still succeeds, and
        // both are recorded in order. initResult makes Init fail even though the object was made.
        b.transport = true;
        b.transportResult = E_FAIL;
        b.initResult = static_cast<HRESULT>(0x80040000u);
        hctestengine::setBehaviour(b);
        ASSERT_EQ(engine->CreateContentSource("http://h/g?cat=c&item=/rgb.jp2", nullptr, &imp), S_OK);
        ASSERT_EQ(imp->FindInterface(IID_IHCTransportFormat, &transport), S_OK);
        EXPECT_EQ(static_cast<IHCTransportFormat*>(transport)->SetTransportFormat("png"), E_FAIL);
        EXPECT_EQ(static_cast<IHCTransportFormat*>(transport)->SetTransportFormat("jpg"), S_OK);
        static_cast<IHCTransportFormat*>(transport)->Release();
        EXPECT_EQ(imp->Init(), b.initResult);
        imp->Release();
        EXPECT_EQ(hctestengine::transportFormats(), (std::vector<std::string>{"png", "jpg"}));
        // Five requests: the good one, the ".." one, the contentResult failure, the null content
        // and the transport case. Refusals and failures count too.
        EXPECT_EQ(hctestengine::contentRequests(), 5);
        engine->Release();

        b = hctestengine::Behaviour();
        // engineResult is read only when an engine is created, so only a new CoCreateInstance sees
        // it.
        b.engineResult = static_cast<HRESULT>(0x80040000u);
        hctestengine::setBehaviour(b);
        EXPECT_EQ(CoCreateInstance(CLSID_HCRenderingEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IHCRenderingEngine,
                                   &out),
                  b.engineResult);
        EXPECT_EQ(out, nullptr);
        // Reset before leaving so that later tests start from the default behaviour.
        hctestengine::reset();
        CoUninitialize();
    });
}
