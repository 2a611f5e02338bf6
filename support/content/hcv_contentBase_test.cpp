/*
 * Tests the content chain with fake content objects that record forwarded calls and with counted
 * IUnknown objects whose Release never deletes. Counts are read with countOf and chains are
 * printed as names with chainOf. The fixture compares the live HCComUnknown object count before
 * and after each test, so every test must release each heap content object it creates. Later cases
 * cover aggregation, where identity comes from the outer object, and the data-source handling of
 * HCvDatatypeBase.
 */
#include "hcv_contentBase.h"
#include "hcv_datatypeBase.h"

#include "hccom_guid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halcyra;

namespace {

// An interface that only some of the fake objects answer.
inline constexpr IID IID_IFakeMarker = {0x5E1A0001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
// Answered by no object, so a search for it must walk the whole chain and fail.
inline constexpr IID IID_IFakeUnknownToAll = {0x5E1A0002, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};

// The interface behind IID_IFakeMarker. Name lets a test tell which object answered a
// FindInterface.
class IFakeMarker : public IUnknown {
public:
    virtual const char* Name() = 0;

protected:
    ~IFakeMarker() = default;
};

// The ids and results that cross to hosts and other cartridges, as text.
TEST(ContentInterfaces, IdsAndResultsAreTheAgreedOnes)
{
    // Holds a reference to the id constant, so the table compares the very objects that hosts use.
    struct Case {
        const IID& iid;
        const char* text;
    };
    const Case cases[] = {
        {IID_IHCContentImp, "{FB27A0B4-A08B-4935-A965-6C40D82970E3}"},
        {IID_IHCLoggable, "{0EAC9A32-387E-4430-BF5D-D674023C0F20}"},
        {IID_IHCLoggable2, "{AF661A31-2B61-4C19-A657-742E98F87B71}"},
        {IID_IHCRenderingEngineUser, "{DFA0275C-A270-42A3-B1DA-CE30809EC416}"},
        {IID_IHCGeoSpatialInfo, "{786E9979-39EA-4B71-97D7-465D1B50113F}"},
        {IID_IHCSpatialDomainAtMag, "{DFF16A93-7B91-4E8B-ADB2-C32D73114044}"},
        {IID_IHCDataSourceInfo, "{7C0526EB-A59A-4B92-89BD-80DB786424F4}"},
        {IID_IHCStreamSource, "{B61D88B3-6228-4F2E-99A0-7CB2C60D4F8F}"},
        {IID_IHCFileSource, "{1B0AFA70-391A-404B-9810-ECB30F733AEA}"},
        {IID_IHCSceneRenderer, "{D8330DAA-E2AB-48A8-99FE-7CFD50DFF63E}"},
    };
    // Any change to an id constant, the two error codes or the best-quality value fails here.
    for (const Case& c : cases)
        EXPECT_EQ(hccom::guidToString(c.iid), c.text);
    EXPECT_EQ(static_cast<uint32_t>(HCV_E_BUFFER_MISMATCH), 0x80040401u);
    EXPECT_EQ(static_cast<uint32_t>(HCV_E_NO_PIXEL_MEMORY), 0x80040402u);
    EXPECT_EQ(HCV_BEST_QUALITY, 2);
}

// The current count of an object, read through AddRef/Release.
ULONG countOf(IUnknown* p)
{
    // Depends on Release returning the new count. The value is the count as it was before the
    // call.
    p->AddRef();
    return p->Release();
}

// A content object with a name; answers IFakeMarker when asked to, and
// records what reaches it when it is at the bottom of a chain.
class FakeContent : public HCvContentBase, public IFakeMarker {
public:
    // marker decides whether NDQueryInterface answers IID_IFakeMarker, which lets FindInterface
    // tests pick which objects in the chain answer.
    FakeContent(std::string name, bool marker) : m_name(std::move(name)), m_marker(marker) {}

    HC_COM_FORWARD_IUNKNOWN

    HRESULT NDQueryInterface(const IID& iid, void** out) override
    {
        // A null out falls through to the base, which gives E_INVALIDARG without writing anything.
        if (out && m_marker && iid == IID_IFakeMarker)
            return handOut(static_cast<IFakeMarker*>(this), out);
        return HCvContentBase::NDQueryInterface(iid, out);
    }
    const char* Name() override { return m_name.c_str(); }

    // The IHCContentImp pointer is used as the object's pointer in every chain call and count
    // check.
    IHCContentImp* imp() { return static_cast<IHCContentImp*>(this); }

private:
    std::string m_name;
    bool m_marker;
};

// The object at the bottom of a chain: answers the content operations that
// the base forwards, and records them.
class FakeBottom : public FakeContent {
public:
    // Always answers IFakeMarker and is named "bottom", which the FindInterface cases expect.
    FakeBottom() : FakeContent("bottom", true) {}

    HRESULT GetRasterProps(HCvRasterProps* props) override
    {
        calls.push_back("props");
        // The width of 17 lets ContentOperationsAreForwardedDown see that GetRasterProps reached
        // the bottom.
        props->width = 17;
        return S_OK;
    }
    HRESULT Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress) override
    {
        calls.push_back("decode");
        lastBuffer = buffer;
        lastQuality = quality;
        lastProgress = progress;
        // S_FALSE rather than S_OK, so a test can tell this result was passed back up unchanged
        // instead of made by an object on the way.
        return S_FALSE;
    }
    HRESULT Init() override
    {
        calls.push_back("init");
        return S_FALSE;
    }
    HRESULT SetDataSource(IUnknown* source) override
    {
        calls.push_back("setsource");
        lastSource = source;
        return S_FALSE;
    }
    HRESULT GetDataSource(IUnknown** source) override
    {
        calls.push_back("getsource");
        *source = nullptr;
        return S_FALSE;
    }

    // Names in arrival order, compared as a whole against the expected sequence.
    std::vector<std::string> calls;
    HCvDecodeBuffer* lastBuffer = nullptr;
    int32_t lastQuality = -1;
    IHCDecodeProgress* lastProgress = nullptr;
    IUnknown* lastSource = nullptr;
};

// An object whose own SetContainedImp gives a fixed result (failing ones
// keep nothing).
class FixedLinkContent : public FakeContent {
public:
    explicit FixedLinkContent(HRESULT result) : FakeContent("fixed", false), m_result(result) {}
    // On failure it returns before linking, so the caller's chain must stay as it was. On success
    // it links through the base but returns m_result whatever the base returned.
    HRESULT SetContainedImp(IHCContentImp* imp) override
    {
        if (FAILED(m_result))
            return m_result;
        HCvContentBase::SetContainedImp(imp);
        return m_result;
    }

private:
    HRESULT m_result;
};

// A plain counted object (data source, engine).
class CountedUnknown : public IUnknown {
public:
    // Hands out only IID_IUnknown, with a raised count. identityOf therefore gets this object
    // back.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (iid != IID_IUnknown)
            return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    ULONG AddRef() override { return ++count; }
    // Never deletes. The objects live on the test's stack, and count is read directly.
    ULONG Release() override { return --count; }
    ULONG count = 1;
};

// A logger that records lines and its own count (never deleted by Release;
// the test owns it).
class RecordingLogger : public HCvLogger {
public:
    // Answers nothing. SetLogger and the log writer work through the pointer itself, never through
    // QueryInterface.
    HRESULT QueryInterface(const IID&, void** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }
    void setLevel(uint32_t l) override { level = l; }
    uint32_t getLevel() const override { return level; }
    // Each line is the level and the text, so "3 through first" means level 3.
    void write(uint32_t l, const char* text) override { lines.push_back(std::to_string(l) + " " + text); }

    ULONG count = 1;
    // A starting level that the tests never check.
    uint32_t level = 40;
    std::vector<std::string> lines;
};

// Owns the fake objects of one test and checks that all are gone at the end.
class ContentChainTest : public ::testing::Test {
protected:
    // Only heap HCvContentBase-derived objects are counted. The stack fakes are plain IUnknown
    // implementations and do not take part.
    void SetUp() override { m_liveAtStart = HCComUnknown::getObjectCount(); }
    void TearDown() override { EXPECT_EQ(HCComUnknown::getObjectCount(), m_liveAtStart); }

    int32_t m_liveAtStart = 0;
};

// The object directly below (its extra count released again), or null.
IHCContentImp* below(IHCContentImp* imp)
{
    // GetContainedImp raises the count. Releasing it at once keeps counts as the test set them,
    // and the pointer stays valid because the holder still owns a reference.
    IHCContentImp* next = nullptr;
    EXPECT_EQ(imp->GetContainedImp(&next), S_OK);
    if (next)
        next->Release();
    return next;
}

std::string nameOf(IHCContentImp* imp)
{
    // Works only for FakeContent objects, which every chain in these tests is built from. "-"
    // stands for no object.
    return imp ? dynamic_cast<FakeContent*>(imp)->Name() : "-";
}

// The names down the chain from imp, e.g. "A>C>B".
std::string chainOf(IHCContentImp* imp)
{
    std::string s = nameOf(imp);
    int guard = 0;
    // The guard stops printing after ten links, so a looping chain would still end the test.
    for (IHCContentImp* next = below(imp); next && guard < 10; next = below(next), ++guard)
        s += ">" + nameOf(next);
    return s;
}

TEST_F(ContentChainTest, ObjectOverAnotherHoldsOneReference)
{
    auto* a = new FakeContent("A", false);
    auto* b = new FakeContent("B", false);
    EXPECT_EQ(a->SetContainedImp(b->imp()), S_OK);
    // Two: the reference from new and the one A took.
    EXPECT_EQ(countOf(b->imp()), 2u);
    EXPECT_EQ(chainOf(a->imp()), "A>B");

    IHCContentImp* got = nullptr;
    EXPECT_EQ(a->GetContainedImp(&got), S_OK);
    EXPECT_EQ(got, b->imp());
    // Three, because GetContainedImp handed the caller one more reference.
    EXPECT_EQ(countOf(b->imp()), 3u);
    got->Release();

    // Drops the test's own reference. B is left held by A alone, so releasing A destroys both.
    b->Release();
    EXPECT_EQ(countOf(b->imp()), 1u);
    // Releasing the top releases the chain below it.
    a->Release();
}

TEST_F(ContentChainTest, SettingOnAHoldingObjectInsertsBetween)
{
    auto* a = new FakeContent("A", false);
    auto* b = new FakeContent("B", false);
    auto* c = new FakeContent("C", false);
    ASSERT_EQ(a->SetContainedImp(b->imp()), S_OK);
    // C arrives above B: A>C>B, as traced at SetContainedImp.
    EXPECT_EQ(a->SetContainedImp(c->imp()), S_OK);
    EXPECT_EQ(chainOf(a->imp()), "A>C>B");
    // B is now held by C alone; C by A.
    EXPECT_EQ(countOf(b->imp()), 2u);
    EXPECT_EQ(countOf(c->imp()), 2u);
    b->Release();
    c->Release();
    a->Release();
}

TEST_F(ContentChainTest, InnerResultIsPassedBackAndFailureChangesNothing)
{
    auto* a = new FakeContent("A", false);
    auto* b = new FakeContent("B", false);
    ASSERT_EQ(a->SetContainedImp(b->imp()), S_OK);

    // Fails with E_ABORT before linking anything.
    auto* refusing = new FixedLinkContent(E_ABORT);
    EXPECT_EQ(a->SetContainedImp(refusing->imp()), E_ABORT);
    EXPECT_EQ(chainOf(a->imp()), "A>B");
    // A took no reference to the refused object, and B's count shows no reference was moved.
    EXPECT_EQ(countOf(refusing->imp()), 1u);
    EXPECT_EQ(countOf(b->imp()), 2u);

    auto* accepting = new FixedLinkContent(S_FALSE);
    // S_FALSE from the inner call is returned as the call's result, and the link is made.
    EXPECT_EQ(a->SetContainedImp(accepting->imp()), S_FALSE);
    EXPECT_EQ(chainOf(a->imp()), "A>fixed>B");

    refusing->Release();
    accepting->Release();
    b->Release();
    a->Release();
}

TEST_F(ContentChainTest, RemovingHandsOutTheObjectBelowAndRelinks)
{
    auto* a = new FakeContent("A", false);
    auto* b = new FakeContent("B", false);
    auto* c = new FakeContent("C", false);
    ASSERT_EQ(a->SetContainedImp(b->imp()), S_OK);
    // C is inserted between A and B.
    ASSERT_EQ(a->SetContainedImp(c->imp()), S_OK); // A>C>B

    IHCContentImp* removed = nullptr;
    // C is handed out and A now links straight to B.
    EXPECT_EQ(a->RemoveContainedImp(&removed), S_OK);
    EXPECT_EQ(removed, c->imp());
    EXPECT_EQ(chainOf(a->imp()), "A>B");
    EXPECT_EQ(chainOf(c->imp()), "C>B"); // the removed object keeps its link
    // C: the test's own reference and the handed-out one; B: the test's, A's, C's.
    EXPECT_EQ(countOf(c->imp()), 2u);
    EXPECT_EQ(countOf(b->imp()), 3u);
    removed->Release();

    // B was directly below, and nothing was below B, so A is left alone.
    EXPECT_EQ(a->RemoveContainedImp(&removed), S_OK);
    EXPECT_EQ(removed, b->imp());
    EXPECT_EQ(chainOf(a->imp()), "A");
    removed->Release();

    // Nothing left below: S_OK and null.
    removed = c->imp();
    EXPECT_EQ(a->RemoveContainedImp(&removed), S_OK);
    EXPECT_EQ(removed, nullptr);

    a->Release();
    b->Release();
    c->Release();
}

TEST_F(ContentChainTest, NullArgumentsAreRefusedAndNothingIsWritten)
{
    auto* a = new FakeContent("A", false);
    auto* b = new FakeContent("B", false);
    ASSERT_EQ(a->SetContainedImp(b->imp()), S_OK);

    // Each call must fail before touching the chain or any out pointer. The count checks below
    // prove no reference was gained or lost.
    EXPECT_EQ(a->SetContainedImp(nullptr), E_INVALIDARG);
    EXPECT_EQ(a->RemoveContainedImp(nullptr), E_INVALIDARG);
    EXPECT_EQ(a->GetContainedImp(nullptr), E_INVALIDARG);
    EXPECT_EQ(a->FindInterface(IID_IHCContentImp, nullptr), E_INVALIDARG);
    EXPECT_EQ(a->GetRenderingEngine(nullptr), E_INVALIDARG);
    // NonDelegatingQueryInterface comes from the COM base class. Like NDQueryInterface, it is
    // expected to refuse a null out pointer.
    EXPECT_EQ(a->NonDelegatingQueryInterface(IID_IHCContentImp, nullptr), E_INVALIDARG);
    EXPECT_EQ(a->NDQueryInterface(IID_IHCContentImp, nullptr), E_INVALIDARG);
    EXPECT_EQ(chainOf(a->imp()), "A>B");
    EXPECT_EQ(countOf(b->imp()), 2u);
    EXPECT_EQ(countOf(a->imp()), 1u);

    b->Release();
    a->Release();
}

TEST_F(ContentChainTest, AChainCannotBeMadeToLoop)
{
    auto* a = new FakeContent("A", false);
    auto* b = new FakeContent("B", false);
    auto* c = new FakeContent("C", false);

    // The object itself, through its own interface or its identity.
    EXPECT_EQ(a->SetContainedImp(a->imp()), E_INVALIDARG);
    // Nothing was linked after the refusal.
    EXPECT_EQ(chainOf(a->imp()), "A");

    ASSERT_EQ(a->SetContainedImp(b->imp()), S_OK);
    // A>C>B for the loop checks below.
    ASSERT_EQ(a->SetContainedImp(c->imp()), S_OK); // A>C>B

    // An object that holds this one somewhere below.
    EXPECT_EQ(b->SetContainedImp(a->imp()), E_INVALIDARG);
    EXPECT_EQ(chainOf(b->imp()), "B");
    // The object already directly below: inserting it again would make it
    // hold itself.
    EXPECT_EQ(a->SetContainedImp(c->imp()), E_INVALIDARG);
    // The object further below: it would receive itself.
    EXPECT_EQ(a->SetContainedImp(b->imp()), E_INVALIDARG);
    EXPECT_EQ(chainOf(a->imp()), "A>C>B");
    // Refused calls leave all counts unchanged, so wouldLoop's AddRef and Release calls balance on
    // the paths that find a loop.
    EXPECT_EQ(countOf(a->imp()), 1u);
    EXPECT_EQ(countOf(b->imp()), 2u);
    EXPECT_EQ(countOf(c->imp()), 2u);

    // A search for an interface nobody has ends.
    void* found = this;
    // A asks itself, then C, then B. Each fails, and the recursion stops at B, which holds
    // nothing.
    EXPECT_EQ(a->FindInterface(IID_IFakeUnknownToAll, &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);

    a->Release();
    b->Release();
    c->Release();
}

TEST_F(ContentChainTest, FindInterfaceAsksOwnInterfacesFirstThenDownTheChain)
{
    struct Case {
        // Which of the three objects in A>C>B answer IFakeMarker.
        bool aMarker, cMarker, bMarker;
        const char* expected; // name of the answering object, or null
    };
    // The first answering object from the top wins. With no marker anywhere the search fails.
    const Case cases[] = {
        {true, true, true, "A"},  {false, true, true, "C"}, {false, false, true, "bottom"},
        {true, false, true, "A"}, {false, false, false, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expected ? k.expected : "none");
        auto* a = new FakeContent("A", k.aMarker);
        auto* c = new FakeContent("C", k.cMarker);
        // With bMarker false, the bottom is a plain object without the marker.
        FakeContent* b = k.bMarker ? static_cast<FakeContent*>(new FakeBottom()) : new FakeContent("B", false);
        ASSERT_EQ(a->SetContainedImp(b->imp()), S_OK);
        // Gives A>C>B in every case.
        ASSERT_EQ(a->SetContainedImp(c->imp()), S_OK);

        void* out = nullptr;
        HRESULT hr = a->FindInterface(IID_IFakeMarker, &out);
        if (k.expected) {
            ASSERT_EQ(hr, S_OK);
            auto* marker = static_cast<IFakeMarker*>(out);
            EXPECT_STREQ(marker->Name(), k.expected);
            // The caller holds one more reference.
            EXPECT_EQ(countOf(marker), 3u - (std::string(k.expected) == "A" ? 1u : 0u));
            marker->Release();
        } else {
            EXPECT_EQ(hr, E_NOINTERFACE);
            EXPECT_EQ(out, nullptr);
        }
        // The base's own interfaces come from the object asked.
        ASSERT_EQ(b->FindInterface(IID_IHCContentImp, &out), S_OK);
        // The pointer handed out is b's own, even though b sits at the bottom with nothing below
        // it.
        EXPECT_EQ(out, static_cast<void*>(b->imp()));
        static_cast<IHCContentImp*>(out)->Release();

        a->Release();
        b->Release();
        c->Release();
    }
}

TEST_F(ContentChainTest, QueryAnswersTheBaseInterfaces)
{
    auto* a = new FakeContent("A", false);
    void* loggable = nullptr;
    void* loggable2 = nullptr;
    // Each successful query adds one reference to a.
    ASSERT_EQ(a->QueryInterface(IID_IHCLoggable, &loggable), S_OK);
    ASSERT_EQ(a->QueryInterface(IID_IHCLoggable2, &loggable2), S_OK);
    EXPECT_EQ(loggable, loggable2);
    EXPECT_EQ(loggable, static_cast<void*>(static_cast<IHCLoggable2*>(a)));

    void* engineUser = nullptr;
    ASSERT_EQ(a->QueryInterface(IID_IHCRenderingEngineUser, &engineUser), S_OK);
    EXPECT_EQ(engineUser, static_cast<void*>(static_cast<IHCRenderingEngineUser*>(a)));
    void* content = nullptr;
    ASSERT_EQ(a->QueryInterface(IID_IHCContentImp, &content), S_OK);
    EXPECT_EQ(content, static_cast<void*>(a->imp()));
    // Five: the one from new plus four successful queries.
    EXPECT_EQ(countOf(a->imp()), 5u);

    void* other = this;
    // An interface the base does not answer sets out to null and gives E_NOINTERFACE.
    EXPECT_EQ(a->QueryInterface(IID_IHCGeoSpatialInfo, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // Each pointer is released through its own interface, covering all four that were handed out.
    static_cast<IUnknown*>(static_cast<IHCLoggable2*>(loggable))->Release();
    static_cast<IHCLoggable2*>(loggable2)->Release();
    static_cast<IHCRenderingEngineUser*>(engineUser)->Release();
    static_cast<IHCContentImp*>(content)->Release();
    a->Release();
}

TEST_F(ContentChainTest, ContentOperationsAreForwardedDown)
{
    auto* a = new FakeContent("A", false);
    // Without an object below every forwarded operation fails.
    HCvRasterProps props;
    HCvDecodeBuffer buffer{};
    IUnknown* source = nullptr;
    // With nothing contained, each forwarded operation fails with E_FAIL and reaches no object.
    EXPECT_EQ(a->GetRasterProps(&props), E_FAIL);
    EXPECT_EQ(a->Decode(&buffer, HCV_BEST_QUALITY, nullptr), E_FAIL);
    EXPECT_EQ(a->Init(), E_FAIL);
    EXPECT_EQ(a->SetDataSource(nullptr), E_FAIL);
    EXPECT_EQ(a->GetDataSource(&source), E_FAIL);

    auto* bottom = new FakeBottom();
    auto* c = new FakeContent("C", false);
    // Built as A>C>bottom, so every call passes through two forwarding objects.
    ASSERT_EQ(a->SetContainedImp(bottom->imp()), S_OK);
    ASSERT_EQ(a->SetContainedImp(c->imp()), S_OK);

    // Does nothing. Only its address is compared at the bottom.
    struct : IHCDecodeProgress {
        void Start() override {}
        void Fraction(double) override {}
        void Finish(int32_t) override {}
    } progress;
    CountedUnknown dataSource;
    EXPECT_EQ(a->GetRasterProps(&props), S_OK);
    EXPECT_EQ(props.width, 17u);
    // Quality 0 is forwarded unchanged. Only the bottom's S_FALSE comes back.
    EXPECT_EQ(a->Decode(&buffer, 0, &progress), S_FALSE);
    EXPECT_EQ(a->Init(), S_FALSE);
    EXPECT_EQ(a->SetDataSource(&dataSource), S_FALSE);
    EXPECT_EQ(a->GetDataSource(&source), S_FALSE);

    // Each object on the way down reads the properties before it decodes.
    const std::vector<std::string> expected = {"props", "props", "props", "decode", "init", "setsource", "getsource"};
    EXPECT_EQ(bottom->calls, expected);
    EXPECT_EQ(bottom->lastBuffer, &buffer);
    EXPECT_EQ(bottom->lastQuality, 0);
    EXPECT_EQ(bottom->lastProgress, &progress);
    EXPECT_EQ(bottom->lastSource, &dataSource);

    bottom->Release();
    c->Release();
    a->Release();
}

TEST_F(ContentChainTest, LoggerAndEngineAreHeldWithOneReference)
{
    RecordingLogger first;
    RecordingLogger second;
    CountedUnknown engine;
    auto* a = new FakeContent("A", false);

    EXPECT_EQ(a->GetLogger(), nullptr);
    // A null logger writes nothing.
    a->logger().logError("dropped %d", 1); // no logger: nothing happens

    EXPECT_EQ(a->SetLogger(&first), S_OK);
    // Two: the test's starting count plus SetLogger's reference.
    EXPECT_EQ(first.count, 2u);
    EXPECT_EQ(a->GetLogger(), &first);
    EXPECT_EQ(first.count, 2u); // GetLogger keeps the count
    EXPECT_EQ(a->getLogWriter(), static_cast<HCIOLogWriterInf*>(&first));
    a->logger().logError("through %s", "first");
    ASSERT_EQ(first.lines.size(), 1u);
    // logError writes at level 3.
    EXPECT_EQ(first.lines[0], "3 through first");

    EXPECT_EQ(a->SetLogger(&first), S_OK); // the same one again
    // Setting the same logger again keeps one reference.
    EXPECT_EQ(first.count, 2u);
    EXPECT_EQ(a->SetLogger(&second), S_OK);
    // Switching loggers gives back the old one's reference.
    EXPECT_EQ(first.count, 1u);
    EXPECT_EQ(second.count, 2u);
    EXPECT_EQ(a->SetLogger(nullptr), S_OK);
    EXPECT_EQ(second.count, 1u);
    // After SetLogger(nullptr), the writer side is null as well.
    EXPECT_EQ(a->getLogWriter(), nullptr);

    EXPECT_EQ(a->SetRenderingEngine(&engine), S_OK);
    EXPECT_EQ(engine.count, 2u);
    IUnknown* got = nullptr;
    EXPECT_EQ(a->GetRenderingEngine(&got), S_OK);
    EXPECT_EQ(got, &engine);
    // GetRenderingEngine hands out a raised count, unlike GetLogger.
    EXPECT_EQ(engine.count, 3u);
    got->Release();

    // The destructor gives back what the object holds.
    EXPECT_EQ(a->SetLogger(&second), S_OK);
    // The last reference to a. Its destructor releases the logger and the engine.
    a->Release();
    EXPECT_EQ(second.count, 1u);
    EXPECT_EQ(engine.count, 1u);
}

TEST_F(ContentChainTest, FindInterfaceOfAnAggregatedObjectAsksItsOuter)
{
    // An outer object that answers IFakeMarker itself and keeps the inner
    // content object's nondelegating unknown.
    struct Outer : IFakeMarker {
        // Answers IFakeMarker itself and passes everything else, including IID_IUnknown, to the
        // inner object's nondelegating unknown.
        HRESULT QueryInterface(const IID& iid, void** out) override
        {
            if (iid == IID_IFakeMarker) {
                *out = static_cast<IFakeMarker*>(this);
                AddRef();
                return S_OK;
            }
            return inner->QueryInterface(iid, out);
        }
        ULONG AddRef() override { return ++count; }
        ULONG Release() override { return --count; }
        const char* Name() override { return "outer"; }
        ULONG count = 1;
        IUnknown* inner = nullptr;
    } outer;

    auto* content = new FakeContent("inner", false);
    // From here the content object's QueryInterface goes to outer. FindInterface and identityOf
    // both rely on that.
    content->setOuter(&outer);
    IUnknown* inner = content->getNondelegatingUnknown();
    outer.inner = inner;

    void* found = nullptr;
    // The outer object answers before the chain is searched.
    ASSERT_EQ(content->FindInterface(IID_IFakeMarker, &found), S_OK);
    EXPECT_STREQ(static_cast<IFakeMarker*>(found)->Name(), "outer");
    static_cast<IFakeMarker*>(found)->Release();

    // Its identity is the outer object's: it still cannot be placed below
    // itself, and an ordinary object can.
    EXPECT_EQ(content->SetContainedImp(content->imp()), E_INVALIDARG);
    auto* below = new FakeContent("below", false);
    ASSERT_EQ(content->SetContainedImp(below->imp()), S_OK);
    // Two: the test's reference and content's.
    EXPECT_EQ(countOf(below->imp()), 2u);
    // The identity queries and FindInterface left outer's count where it started.
    EXPECT_EQ(outer.count, 1u);
    below->Release();
    // Releasing the nondelegating unknown destroys content and, with it, its reference to below,
    // which lets the fixture's count check pass.
    inner->Release();
}

// An outer object with an IHCContentImp of its own (another pointer than the
// aggregated object's) that forwards to the inner object. Linking it below
// the inner object would make a chain that holds itself; its identity gives
// it away.
TEST_F(ContentChainTest, AnotherInterfaceOfTheSameObjectIsRefusedByIdentity)
{
    // Its own QueryInterface answers IID_IUnknown with itself, so its identity is outer, and
    // content's identity resolves to outer too.
    struct OuterContent : IHCContentImp {
        HRESULT QueryInterface(const IID& iid, void** out) override
        {
            if (!out)
                return E_INVALIDARG;
            // An interface pointer is written only on success. Other ids go to the inner object,
            // which sets out itself.
            if (iid == IID_IUnknown || iid == IID_IHCContentImp) {
                *out = static_cast<IHCContentImp*>(this);
                AddRef();
                return S_OK;
            }
            return inner->QueryInterface(iid, out);
        }
        ULONG AddRef() override { return ++count; }
        ULONG Release() override { return --count; }
        HRESULT GetRasterProps(HCvRasterProps* p) override { return imp->GetRasterProps(p); }
        HRESULT Decode(HCvDecodeBuffer* b, int32_t q, IHCDecodeProgress* p) override { return imp->Decode(b, q, p); }
        HRESULT SetDataSource(IUnknown* s) override { return imp->SetDataSource(s); }
        HRESULT GetDataSource(IUnknown** s) override { return imp->GetDataSource(s); }
        HRESULT Init() override { return imp->Init(); }
        HRESULT FindInterface(const IID& iid, void** out) override { return imp->FindInterface(iid, out); }
        HRESULT SetContainedImp(IHCContentImp* c) override { return imp->SetContainedImp(c); }
        HRESULT RemoveContainedImp(IHCContentImp** r) override { return imp->RemoveContainedImp(r); }
        HRESULT GetContainedImp(IHCContentImp** c) override { return imp->GetContainedImp(c); }
        ULONG count = 1;
        IUnknown* inner = nullptr;
        IHCContentImp* imp = nullptr;
    } outer;

    auto* content = new FakeContent("inner", false);
    content->setOuter(&outer);
    IUnknown* inner = content->getNondelegatingUnknown();
    outer.inner = inner;
    outer.imp = content->imp();
    // A plain pointer comparison would not catch this. Only the comparison by identity does.
    ASSERT_NE(static_cast<IHCContentImp*>(&outer), content->imp());

    // identityOf(&outer) and the identity of content both come out as outer, so wouldLoop finds
    // itself at the first step.
    EXPECT_EQ(content->SetContainedImp(&outer), E_INVALIDARG);
    EXPECT_EQ(below(content->imp()), nullptr);

    // Nor can an object that the inner one holds take the outer one.
    auto* b = new FakeContent("B", false);
    ASSERT_EQ(content->SetContainedImp(b->imp()), S_OK);
    // b's walk: outer's identity is not b, then outer forwards GetContainedImp to content, which
    // returns b, and that matches b's own identity.
    EXPECT_EQ(b->SetContainedImp(&outer), E_INVALIDARG);
    EXPECT_EQ(below(b->imp()), nullptr);

    void* found = this;
    // outer forwards to content. content's query goes back through outer to the inner unknown, and
    // then to b, which holds nothing, so the search ends.
    EXPECT_EQ(outer.FindInterface(IID_IFakeUnknownToAll, &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
    // Every query and walk gave back the references it took.
    EXPECT_EQ(outer.count, 1u);
    b->Release();
    inner->Release();
}

} // namespace

namespace {

// A data source that answers IHCDataSourceInfo (or not).
class FakeSource : public IHCDataSourceInfo {
public:
    FakeSource(const char* url, bool withInfo) : m_url(url), m_withInfo(withInfo) {}
    // Answers IID_IHCDataSourceInfo only when withInfo is set. HCvDatatypeBase's URL depends on
    // that.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (iid == IID_IUnknown)
            *out = static_cast<IUnknown*>(this);
        else if (iid == IID_IHCDataSourceInfo && m_withInfo)
            *out = static_cast<IHCDataSourceInfo*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }
    const char* GetURL() override { return m_url; }
    // The IUnknown pointer that tests pass as the source and compare with what comes back.
    IUnknown* unknown() { return static_cast<IHCDataSourceInfo*>(this); }

    ULONG count = 1;

private:
    const char* m_url;
    bool m_withInfo;
};

class FakeDecoder : public HCvDatatypeBase {
public:
    HC_COM_FORWARD_IUNKNOWN
};

TEST_F(ContentChainTest, DatatypeBaseKeepsTheSourceAndItsInfo)
{
    FakeSource withInfo("http://host/a.jp2", true);
    FakeSource withoutInfo("ignored", false);
    auto* d = new FakeDecoder();

    // Preset to a real pointer to show the failing call writes null.
    IUnknown* got = withoutInfo.unknown(); // overwritten with null
    EXPECT_EQ(d->GetDataSource(&got), E_FAIL);
    EXPECT_EQ(got, nullptr);
    // With no source, or a source without IHCDataSourceInfo, the URL reads "url:unknown".
    EXPECT_STREQ(d->getDataSourceURL(), "url:unknown");

    EXPECT_EQ(d->SetDataSource(withInfo.unknown()), S_OK);
    // Three: the test's count, the source reference and the info interface reference.
    EXPECT_EQ(withInfo.count, 3u); // the source and its info
    EXPECT_STREQ(d->getDataSourceURL(), "http://host/a.jp2");
    EXPECT_EQ(d->GetDataSource(&got), S_OK);
    EXPECT_EQ(got, withInfo.unknown());
    // GetDataSource hands out a raised count.
    EXPECT_EQ(withInfo.count, 4u);
    got->Release();

    EXPECT_EQ(d->SetDataSource(withoutInfo.unknown()), S_OK);
    // Replacing the source releases both the old source and its info.
    EXPECT_EQ(withInfo.count, 1u);
    EXPECT_EQ(withoutInfo.count, 2u);
    EXPECT_STREQ(d->getDataSourceURL(), "url:unknown");

    EXPECT_EQ(d->SetDataSource(nullptr), S_OK);
    EXPECT_EQ(withoutInfo.count, 1u);
    EXPECT_EQ(d->GetDataSource(&got), E_FAIL);
    EXPECT_EQ(got, nullptr);
    // A null out pointer is refused.
    EXPECT_EQ(d->GetDataSource(nullptr), E_INVALIDARG);

    // Answers as the content base does.
    void* loggable = nullptr;
    ASSERT_EQ(d->QueryInterface(IID_IHCLoggable, &loggable), S_OK);
    // HCvDatatypeBase answers IHCLoggable with the same IHCLoggable2 pointer as the content base.
    EXPECT_EQ(loggable, static_cast<void*>(static_cast<IHCLoggable2*>(d)));
    static_cast<IHCLoggable2*>(loggable)->Release();
    d->Release();

    // The destructor releases source and info.
    d = new FakeDecoder();
    ASSERT_EQ(d->SetDataSource(withInfo.unknown()), S_OK);
    d->Release();
    // Back to 1 after the destructor releases the source and its info.
    EXPECT_EQ(withInfo.count, 1u);
}

TEST_F(ContentChainTest, DatatypeBaseBelowAContentBaseServesTheChain)
{
    FakeSource source("file:///x.jp2", true);
    auto* top = new FakeContent("top", false);
    auto* decoder = new FakeDecoder();
    // The decoder converts to IHCContentImp and sits below top, so top's data-source calls are
    // forwarded to it.
    ASSERT_EQ(top->SetContainedImp(decoder), S_OK);
    EXPECT_EQ(top->SetDataSource(source.unknown()), S_OK);
    IUnknown* got = nullptr;
    EXPECT_EQ(top->GetDataSource(&got), S_OK);
    EXPECT_EQ(got, source.unknown());
    got->Release();
    top->Release();
    decoder->Release();
    // After both objects are released, the source's count is back to the test's own.
    EXPECT_EQ(source.count, 1u);
}

// A buffer check through the object's own logger: a mismatch is logged at
// level 7 with its reasons and the buffer's description.
TEST_F(ContentChainTest, ValidateLogsThroughTheObjectsLogger)
{
    RecordingLogger logger;
    auto* a = new FakeContent("A", false);
    ASSERT_EQ(a->SetLogger(&logger), S_OK);

    HCvRasterProps props;
    props.width = 10;
    props.height = 10;
    props.colorModel = HCV_CM_GREY;
    props.bands = 1;
    props.bitsPerSample = 8;
    props.maxMag = 1.0;
    props.minMag = 1.0;
    props.pixel = HCIPixel(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8);
    HCvDecodeBufConfig native;
    // The native layout covers the whole 10 by 10 raster at magnification 1.
    HCvDecodeBufConfig::init(native, HCvScene{0, 0, 10, 10, 1.0}, props, false);

    HCvDecodeBufConfig request;
    // A 5 by 5 request at offset 2,2, which differs from the native layout.
    HCvDecodeBufConfig::init(request, HCvScene{2, 2, 5, 5, 1.0}, props, false);
    EXPECT_EQ(a->validate(request, native.layout, props), HCV_E_BUFFER_MISMATCH);
    ASSERT_FALSE(logger.lines.empty());
    // The first line is logged at level 7 and begins with the function name and reason 1.
    EXPECT_EQ(logger.lines[0].rfind("7 HCvContentBase::validate failed, reason=1", 0), 0u) << logger.lines[0];

    HCvDecodeBufConfig whole;
    HCvDecodeBufConfig::init(whole, HCvScene{0, 0, 10, 10, 1.0}, props, false);
    // A buffer matching the native layout passes the layout check but has no pixel memory. No
    // writer means nothing is logged.
    EXPECT_EQ(HCvContentBase::validate(whole, native.layout, props, nullptr), HCV_E_NO_PIXEL_MEMORY);

    a->Release();
    // Releasing the object gives back its logger reference.
    EXPECT_EQ(logger.count, 1u);
}

} // namespace
