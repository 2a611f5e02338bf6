/*
 * Drives the proxy through TestProxy, whose newDecoder builds MetadataDecoder objects over a ramp
 * stage carrying the proxy's metadata database and counts the decoders made and the Init calls.
 * ProxyFixture fills that database with user, look-alike and non-text records and attaches
 * StreamSourceFake, which counts GetStream calls. The tests cover the kind hooks and the stream
 * argument checks, which records become user properties, the single hand-out of the lookup's
 * decoder, one collection under concurrent lookups, and lookups without a data source.
 */
#include "hc_j2kContentProxy.h"

#include "hc_dtTesting.h"
#include "hccom_guid.h"
#include "hci_metadata.h"
#include "hci_testing.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// A stream source that counts its streams (none is really made).
class StreamSourceFake : public UrlSource, public IHCStreamSource {
public:
    StreamSourceFake() : UrlSource("mem:image.jp2") {}
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // Only IHCStreamSource is answered here, with an AddRef that the proxy's Release balances;
        // anything else goes to UrlSource.
        if (out && iid == IID_IHCStreamSource) {
            *out = static_cast<IHCStreamSource*>(this);
            AddRef();
            return S_OK;
        }
        return UrlSource::QueryInterface(iid, out);
    }
    ULONG AddRef() override { return UrlSource::AddRef(); }
    ULONG Release() override { return UrlSource::Release(); }
    HRESULT GetStream(HCvStreamObject** stream) override
    {
        ++streams;
        *stream = nullptr;
        // S_FALSE is a success code other than S_OK, so the test can see that the proxy returns
        // the source's answer as it is.
        return S_FALSE;
    }
    int streams = 0;
};

// A decoder over a ramp stage that carries the given metadata.
class MetadataDecoder : public StageDecoder {
public:
    explicit MetadataDecoder(const HCIMetadataDatabase& db, std::atomic<int>& inits) : m_inits(inits)
    {
        m_ramp.adopt(RampStage::create(makePixel(HCI_SAMPLE_UINT8, 1), 4, 4));
        m_ramp->initMetadata(&db);
    }
    HRESULT Init() override
    {
        ++m_inits;
        IUnknown* source = nullptr;
        // Without a data source, Init fails; WithoutSourceNothingIsMade relies on this.
        if (FAILED(GetDataSource(&source)))
            return E_FAIL;
        source->Release();
        return initOn(m_ramp.get()) == 0 ? S_OK : E_FAIL;
    }

private:
    HCIRefPtr<RampStage> m_ramp;
    std::atomic<int>& m_inits;
};

class TestProxy : public JPEG2000ContentProxy {
public:
    HRESULT newDecoder(IHCContentImp** decoder) override
    {
        // The tests compare made with the number of lookups and CreateContentImp calls to show
        // when the cached decoder was reused.
        ++made;
        *decoder = new MetadataDecoder(db, inits);
        return S_OK;
    }
    HCIMetadataDatabase db;
    std::atomic<int> made{0};
    std::atomic<int> inits{0};
};

void addText(HCIMetadataDatabase& db, const char* key, const char* value)
{
    // ASSERT_EQ in a void helper returns only from addText, not from the calling test.
    ASSERT_EQ(db.add(HCIMetadataEntry(key, HCI_MD_ASCII, &value)), 0);
}

struct ProxyFixture {
    ProxyFixture()
    {
        addText(proxy->db, "USER::owner", "survey office");
        addText(proxy->db, "USER::camera::lens", "35mm");
        // This record and the next must not count: one has the prefix "USERX::", the other
        // lower-case "user::".
        addText(proxy->db, "USERX::other", "no");
        addText(proxy->db, "user::lower", "no");
        const uint32_t number = 7;
        // A "USER::" record that is not text, which the proxy skips.
        EXPECT_EQ(proxy->db.add(HCIMetadataEntry("USER::number", HCI_MD_UINT32, &number)), 0);
        proxy->SetDataSource(source.unknown());
    }
    // The cast picks one of the proxy's IUnknown paths for the Release call.
    ~ProxyFixture() { static_cast<IHCRasterProxy*>(proxy)->Release(); }

    // Because source is a member, it outlives the proxy's release in the destructor body.
    StreamSourceFake source;
    TestProxy* proxy = new TestProxy();
};

TEST(ContentProxy, KindHooks)
{
    EXPECT_EQ(hccom::guidToString(IID_IHCUserProps), "{51803018-CACE-4AE8-8B78-3C8B8706959E}");
    ProxyFixture f;
    IHCRasterProxy* p = f.proxy;
    EXPECT_STREQ(p->GetMimeType(), "");
    EXPECT_STREQ(p->GetExtension(), "");
    // The fake source has no name: Init gives the name step's failure.
    EXPECT_EQ(p->Init(), E_FAIL);
    EXPECT_EQ(f.proxy->initContent(), S_OK);
    EXPECT_STREQ(p->GetMimeType(), "image/jpeg2000");
    EXPECT_STREQ(p->GetExtension(), "jp2");
    EXPECT_EQ(p->IsSupported(), 1);
    EXPECT_EQ(p->GetContentClass(), 3);

    HCvStreamObject* stream = nullptr;
    EXPECT_EQ(p->GetStream(&stream), S_FALSE); // the source's answer
    EXPECT_EQ(p->GetStreamOfKind(0, 1, &stream), S_FALSE);
    // One GetStream call and one GetStreamOfKind call reached the source.
    EXPECT_EQ(f.source.streams, 2);
    EXPECT_EQ(p->GetStreamOfKind(0, 2, &stream), E_INVALIDARG);
    EXPECT_EQ(p->GetStreamOfKind(1, 1, &stream), E_INVALIDARG);
    EXPECT_EQ(p->GetStream(nullptr), E_INVALIDARG);
    // The rejected calls never reached the source, so the count is still 2.
    EXPECT_EQ(f.source.streams, 2);

    void* props = nullptr;
    ASSERT_EQ(f.proxy->getNondelegatingUnknown()->QueryInterface(IID_IHCUserProps, &props), S_OK);
    static_cast<IHCUserProps*>(props)->Release();
}

TEST(ContentProxy, UserPropsAreTheUserTextRecords)
{
    ProxyFixture f;
    IHCUserProps* u = f.proxy;
    EXPECT_STREQ(u->GetUserProp("owner"), "survey office");
    EXPECT_STREQ(u->GetUserPropInGroup("owner", ""), "survey office");
    EXPECT_STREQ(u->GetUserPropInGroup("lens", "camera"), "35mm");
    EXPECT_EQ(u->GetUserProp("lens"), nullptr);
    EXPECT_EQ(u->GetUserProp("number"), nullptr); // not text
    EXPECT_EQ(u->GetUserProp("other"), nullptr);
    EXPECT_EQ(u->GetUserProp("lower"), nullptr);
    EXPECT_EQ(u->GetUserProp(nullptr), nullptr);
    EXPECT_EQ(f.proxy->made, 1); // collected once
}

TEST(ContentProxy, TheQueryDecoderIsHandedOutOnce)
{
    ProxyFixture f;
    EXPECT_NE(f.proxy->GetUserProp("owner"), nullptr);
    IHCContentImp* first = nullptr;
    IHCContentImp* second = nullptr;
    ASSERT_EQ(f.proxy->CreateContentImp(0, &first), S_OK);
    // The first hand-out is the decoder the lookup made; the second call makes a new one, and both
    // were initialised, which gives inits of 2.
    EXPECT_EQ(f.proxy->made, 1); // the cached one
    ASSERT_EQ(f.proxy->CreateContentImp(0, &second), S_OK);
    EXPECT_EQ(f.proxy->made, 2);
    EXPECT_NE(first, second);
    EXPECT_EQ(f.proxy->inits, 2);
    EXPECT_EQ(f.proxy->CreateContentImp(1, &second), E_INVALIDARG);
    EXPECT_EQ(f.proxy->CreateContentImp(0, nullptr), E_INVALIDARG);
    first->Release();
    second->Release();
}

TEST(ContentProxy, ConcurrentLookupsCollectOnce)
{
    // Twenty rounds, each with a fresh proxy, give the race between six first lookups several
    // chances.
    for (int round = 0; round < 20; ++round) {
        ProxyFixture f;
        std::vector<std::thread> threads;
        std::atomic<int> wrong{0};
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                const char* v = f.proxy->GetUserPropInGroup("lens", "camera");
                if (!v || std::string(v) != "35mm")
                    ++wrong;
            });
        for (auto& th : threads)
            th.join();
        EXPECT_EQ(wrong, 0);
        // Six racing first lookups open one decoder between them.
        EXPECT_EQ(f.proxy->made, 1);
    }
}

TEST(ContentProxy, WithoutSourceNothingIsMade)
{
    auto* proxy = new TestProxy();
    IHCContentImp* content = nullptr;
    // The public call fails without making a decoder: the single decoder counted below is the one
    // from the lookup's collection.
    EXPECT_EQ(proxy->CreateContentImp(0, &content), E_FAIL);
    HCvStreamObject* stream = nullptr;
    EXPECT_EQ(proxy->GetStream(&stream), E_FAIL);
    EXPECT_EQ(proxy->GetUserProp("owner"), nullptr);
    EXPECT_EQ(proxy->made, 1); // the collection tried once; the decoder's Init failed
    // m_loaded was set despite the failure, so no second collection is tried.
    EXPECT_EQ(proxy->GetUserProp("owner"), nullptr);
    EXPECT_EQ(proxy->made, 1);
    static_cast<IHCRasterProxy*>(proxy)->Release();
}

} // namespace
