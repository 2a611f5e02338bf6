// Workspaces and datasets through the test rendering engine and its fakes.
#include "qrv_dataset.h"
#include "qrv_testing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

using namespace Halcyra;
using namespace qrvtest;

namespace {

// The exact call text the trace log shows for creating the engine; the apartment test expects it
// twice, first failing and then succeeding.
const std::string kEngineCreate =
    "HCComAdaptor::CreateInstance( CLSID_HCRenderingEngine, NULL, IID_IHCRenderingEngine, (void**)&m_reng )";

// A directory with the QRV files (name -> content) and world files.
struct Folder {
    // Each Folder gets its own temporary directory, so the cases of a test never see one another's
    // QRV or world files.
    TempDir dir;
    void qrv(const std::string& name, const std::string& content) { writeFile(dir / name, content); }
};

// A workspace over f holding x.jp2.qrv, with x.jp2.qvw holding worldFile
// (none when empty); the test engine gives the content's georeference as
// geo and given say.
IImsWorkspace* oneImage(Folder& f, const std::string& worldFile, hctestengine::Behaviour::Geo geo,
                        const HCvSpatialDomain& given)
{
    // The world file shares the image's base name with ".qvw" in place of ".qrv", which is how the
    // dataset finds it beside x.jp2.qrv.
    f.qrv("x.jp2.qrv", imageUrl("rgb.jp2"));
    if (!worldFile.empty())
        writeFile(f.dir / "x.jp2.qvw", worldFile);
    hctestengine::Behaviour b;
    b.geo = geo;
    b.domain = given;
    // The test engine's behaviour is global: it is set here, before the workspace exists, so it is
    // in force when the dataset later starts, and it lasts until TearDown or the next
    // setBehaviour.
    hctestengine::setBehaviour(b);
    return makeWorkspace(f.dir.path());
}

class DatasetTest : public ::testing::Test {
protected:
    // Registering the servers in each test lets makeWorkspace and createDataWorkspace find the QRV
    // source and the test engine.
    void SetUp() override { registerServers(); }
    // Resetting the engine's behaviour, root and request counts keeps one test's failures or
    // counts from leaking into the next.
    void TearDown() override { hctestengine::reset(); }
};

// The first init of the dataset, as getDataset runs it.
int32_t initOf(IImsWorkspace* ws, const std::string& name, IImsRasterDataset** out = nullptr)
{
    // The dataset is looked up in the collection rather than through getDataset, because
    // getDataset itself starts the dataset and would spend the first init this helper means to
    // return.
    IImsDatasetCollection* all = ws->getDatasets();
    IImsDataset* found = all->find(ImsUString::fromUtf8(name.c_str()));
    all->release();
    // -1 is kept apart from every init status: it means no dataset of that name.
    if (!found)
        return -1;
    // The cast holds only because every entry this workspace makes is a QRVRasterDataset; init is
    // not on the interface.
    auto* d = static_cast<QRVRasterDataset*>(found);
    const int32_t rv = d->init();
    // With out given, the caller takes over the reference from find and must release it.
    if (out)
        *out = d;
    else
        d->release();
    return rv;
}

} // namespace

TEST_F(DatasetTest, WorkspacesNeedBothAttributesFilesAndAnEngine)
{
    TraceFile trace;
    Folder f;
    // A folder with no QRV files is refused, but only after the workspace's create step has been
    // traced; the count below depends on that.
    EXPECT_EQ(makeWorkspace(f.dir.path()), nullptr) << "no QRV files";
    // The same folder, now with the second argument empty, is refused too.
    EXPECT_EQ(makeWorkspace(f.dir.path(), u""), nullptr);
    f.qrv("rgb.jp2.qrv", imageUrl("rgb.jp2"));
    ImsDomElement noDirectory;
    noDirectory.setAttribute(u"name", u"ws");
    EXPECT_EQ(createDataWorkspace(noDirectory), nullptr);
    ImsDomElement emptyDirectory;
    emptyDirectory.setAttribute(u"name", u"ws");
    emptyDirectory.setAttribute(u"directory", u"");
    EXPECT_EQ(createDataWorkspace(emptyDirectory), nullptr);
    // Only one "QRVRWorkspace::create()" line is expected: the empty second argument and the
    // missing or empty directory attribute are all refused before create is traced.
    size_t creates = 0;
    for (const auto& l : trace.lines())
        creates += l.find("QRVRWorkspace::create()") != std::string::npos;
    EXPECT_EQ(creates, 1u) << "only the folder without QRV files got that far";

    // Backslashes in the directory become slashes.
    ::mkdir((f.dir / "sub").c_str(), 0755);
    writeFile(f.dir / "sub/b.qrv", imageUrl("rgb.jp2"));
    // The directory is given with a backslash before "sub"; the trace must show the parameter with
    // a slash, and the workspace must still find b.qrv.
    IImsWorkspace* ws = makeWorkspace(f.dir.path() + "\\sub");
    ASSERT_NE(ws, nullptr);
    EXPECT_TRUE(trace.has("param1=" + f.dir.path() + "/sub"));
    // connect answers 1 for this user and password pair.
    EXPECT_EQ(ws->connect(ImsUString(u"p"), ImsUString(u"n")), 1);
    EXPECT_STREQ(ws->getName().narrow(), "ws");
    // Each of these ids must return the workspace object itself; queryInterface adds a reference,
    // so each result is released.
    for (int32_t id : {24, 43, 47}) {
        IImsObject* o = ws->queryInterface(id);
        EXPECT_EQ(o, ws);
        o->release();
    }
    // An id the workspace does not answer gives null, with no reference to release.
    EXPECT_EQ(ws->queryInterface(100), nullptr);
    // A name that is not one of the folder's QRV files gives no dataset.
    EXPECT_EQ(ws->getDataset(ImsUString(u"none.qrv")), nullptr);
    ws->release();

    // The engine's failures, the low 16 bits zero or not.
    for (HRESULT failure : {static_cast<HRESULT>(0x80040000u), static_cast<HRESULT>(0x80040005u)}) {
        hctestengine::Behaviour b;
        b.engineResult = failure;
        hctestengine::setBehaviour(b);
        EXPECT_EQ(makeWorkspace(f.dir.path()), nullptr) << std::hex << failure;
    }
}

TEST_F(DatasetTest, EngineStartsOnAThreadOutsideAnyApartment)
{
    Folder f;
    // Files named out of order and in mixed case; other.txt has no ".qrv" ending and must not
    // become a dataset, while "B.QRV" must.
    for (const char* name : {"c.qrv", "a.qrv", "B.QRV", "b.qrv"})
        f.qrv(name, imageUrl("rgb.jp2"));
    f.qrv("other.txt", "x");
    // The workspace is made on a new thread that has never joined an apartment, so the engine's
    // first create fails and the startup must recover from it.
    std::thread([&] {
        TraceFile trace;
        std::vector<std::string> messages;
        // The handler must be a captureless lambda so it converts to a plain function pointer; the
        // vector reaches it through the context argument.
        ImsSetMessageHandler([](void* c, int32_t level, const char* text) {
            static_cast<std::vector<std::string>*>(c)->push_back(std::to_string(level) + " " + text);
        }, &messages);
        IImsWorkspace* ws = makeWorkspace(f.dir.path());
        // The handler is cleared before any ASSERT, since a failed ASSERT returns from the lambda
        // and would otherwise leave it pointing at messages after the vector is gone.
        ImsSetMessageHandler(nullptr, nullptr);
        ASSERT_NE(ws, nullptr);
        const std::vector<std::string> lines = trace.lines();
        std::vector<std::string> startup;
        for (const auto& l : lines)
            if (l.find("HCComAdaptor") != std::string::npos)
                startup.push_back(l);
        // The expected order: a failing create, then Initialize, then a create that succeeds.
        EXPECT_EQ(startup, (std::vector<std::string>{"ERROR[-2147221008] - " + kEngineCreate,
                                                     "OK[0] - HCComAdaptor::Initialize()", "OK[0] - " + kEngineCreate}));
        // Datasets in name order, each announced at level 16.
        EXPECT_EQ(messages, (std::vector<std::string>{"16 B.QRV", "16 a.qrv", "16 b.qrv", "16 c.qrv"}));
        IImsDatasetCollection* all = ws->getDatasets();
        // 4 datasets: the four QRV names, with other.txt left out.
        ASSERT_EQ(all->count(), 4);
        IImsDataset* first = all->getAt(0);
        EXPECT_STREQ(first->getName().narrow(), "B.QRV");
        first->release();
        all->release();
        ws->release();
    }).join();
}

// Each refusal is named in the trace log with its reason.
TEST_F(DatasetTest, QrvFilesAreReadSafely)
{
    TraceFile trace;
    const std::string url = imageUrl("rgb.jp2");
    // A URL of exactly 1022 characters that still names the image.
    const std::string head = "http://127.0.0.1:1/halcyra/pixd/getimage?cat=";
    const std::string tail = "&item=/rgb.jp2";
    // head, the filler and tail add up to exactly 1022 characters; tooLong uses 1023, one past the
    // limit.
    const std::string longest = head + std::string(1022 - head.size() - tail.size(), 'c') + tail;
    ASSERT_EQ(longest.size(), 1022u);
    const std::string tooLong = head + std::string(1023 - head.size() - tail.size(), 'c') + tail;
    const std::string tooLongReason = "QRV URL longer than 1022 characters";
    const struct {
        const char* name;
        std::string content;
        int32_t rv;
        std::string requested; // empty: the engine is not asked
        std::string reason;    // of a refusal
    } cases[] = {
        {"plain.qrv", url, 0, url, ""},
        {"lf.qrv", url + "\n", 0, url, ""},
        {"crlf.qrv", url + "\r\n", 0, url, ""},
        {"two.qrv", url + "\r\nhttp://elsewhere/x\r\n", 0, url, ""},
        {"longest.qrv", longest + "\n", 0, longest, ""},
        {"longest_crlf.qrv", longest + "\r\n", 0, longest, ""},
        {"longest_cr.qrv", longest + "\r", 0, longest, ""},
        {"toolong.qrv", tooLong, 1, "", tooLongReason},
        {"toolong_lf.qrv", tooLong + "\n", 1, "", tooLongReason},
        {"huge.qrv", std::string(2000, 'h'), 1, "", tooLongReason},
        {"empty.qrv", "", 1, "", "QRV file holds no URL"},
        {"blank.qrv", "\r\n", 1, "", "QRV file holds no URL"},
        {"nul.qrv", url.substr(0, 20) + std::string(1, '\0') + url.substr(20), 1, "", "QRV file holds a NUL byte"},
    };
    Folder f;
    for (const auto& c : cases)
        f.qrv(c.name, c.content);
    // A symlink to a path that does not exist, so opening the QRV file fails with ENOENT.
    ASSERT_EQ(::symlink((f.dir / "missing").c_str(), (f.dir / "dangling.qrv").c_str()), 0);
    IImsWorkspace* ws = makeWorkspace(f.dir.path());
    ASSERT_NE(ws, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets the engine and sets its image root again, so requestedUrls lists only
        // that case's request.
        hctestengine::reset();
        hctestengine::setRoot(kImages);
        // Each refused file gives status 1.
        EXPECT_EQ(initOf(ws, c.name), c.rv);
        // A refused QRV file never reaches the engine: no URL is requested for it.
        EXPECT_EQ(hctestengine::requestedUrls(),
                  c.requested.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.requested});
        if (!c.reason.empty()) {
            EXPECT_TRUE(trace.has(c.reason + ", dataset refused=" + c.name)) << c.reason;
        }
    }
    EXPECT_EQ(initOf(ws, "dangling.qrv"), 1);
    EXPECT_TRUE(trace.has("QRV file cannot be opened (No such file or directory), dataset refused=dangling.qrv"));
    size_t refusals = 0;
    for (const auto& l : trace.lines())
        refusals += l.find(", dataset refused=") != std::string::npos;
    // 7 refusals: toolong, toolong_lf, huge, empty, blank and nul from the table, plus
    // dangling.qrv.
    EXPECT_EQ(refusals, 7u) << "one line per refused file";
    ws->release();
}

// Counts the threads of this process that wait in open() on a FIFO for a
// writer, letting each go on (a writer's open releases them; the reader then
// sees an empty file). A reader that opens without waiting is never counted,
// however long it holds the FIFO open.
class FifoWatch {
public:
    explicit FifoWatch(std::vector<std::string> fifos) : m_fifos(std::move(fifos))
    {
        // The watch polls every 5 ms until it is stopped, so a reader that blocks in open() is
        // released within a few milliseconds instead of hanging the test.
        m_thread = std::thread([this] {
            while (!m_stop) {
                if (aThreadWaitsForAWriter()) {
                    // m_waited counts polls that saw a waiting thread, not distinct threads; any
                    // count above 0 fails the test.
                    ++m_waited;
                    for (const auto& path : m_fifos) {
                        // A non-blocking write-only open of a FIFO succeeds only when a reader has
                        // it open, and that open wakes the reader; with no reader it fails, so fd
                        // is negative and nothing is closed.
                        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                        if (fd >= 0)
                            ::close(fd);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~FifoWatch()
    {
        // Stop is set before join; the thread leaves within one 5 ms sleep.
        m_stop = true;
        m_thread.join();
    }
    int waited() const { return m_waited; }

private:
    static std::string firstLine(const std::string& path)
    {
        // A file that cannot be read gives an empty line, which none of the checks below match.
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    }

    // The kernel names where a thread sleeps: an open() of a FIFO waits in
    // wait_for_partner. Where that name is hidden, a thread asleep in openat
    // (syscall 257) is taken for one.
    static bool aThreadWaitsForAWriter()
    {
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            const std::string dir = task.path().string();
            const std::string wchan = firstLine(dir + "/wchan");
            if (wchan == "wait_for_partner")
                return true;
            // rfind with position 0 tests whether the syscall line starts with "257 "; the space
            // keeps longer numbers that begin with 257 from matching.
            if ((wchan.empty() || wchan == "0") && firstLine(dir + "/syscall").rfind("257 ", 0) == 0) {
                const std::string stat = firstLine(dir + "/stat");
                // The state field is read after the last ')', since the command name inside the
                // parentheses may itself hold spaces or ')'.
                const size_t paren = stat.rfind(')');
                // " S " is the interruptible-sleep state, where a thread blocked in open() sits.
                if (paren != std::string::npos && stat.compare(paren, 4, ") S ") == 0)
                    return true;
            }
        }
        return false;
    }

    std::vector<std::string> m_fifos;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_waited{0};
    std::thread m_thread;
};

// A FIFO (or anything else that is not a regular file) named like a QRV or
// world file is refused without waiting in open(), and named in the trace.
TEST_F(DatasetTest, OnlyRegularFilesAreOpened)
{
    TraceFile trace;
    Folder f;
    f.qrv("fine.jp2.qrv", imageUrl("rgb.jp2"));
    // The six numbers A, D, B, E, C, F: 5, 0, 0, -5, 500000, 4100000.
    writeFile(f.dir / "fine.jp2.qvw", "5\n0\n0\n-5\n500000\n4100000\n");
    f.qrv("world.jp2.qrv", imageUrl("rgb.jp2"));
    // A FIFO standing where world.jp2.qrv's world file would be.
    ASSERT_EQ(::mkfifo((f.dir / "world.jp2.qvw").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((f.dir / "fifo.qrv").c_str(), 0600), 0);
    // device.qrv points at a character device, so a QRV file that is not a regular file is tested
    // without a FIFO.
    ASSERT_EQ(::symlink("/dev/zero", (f.dir / "device.qrv").c_str()), 0);
    // The watch starts before the workspace, so a blocking open anywhere in creation or init is
    // released and counted rather than hanging.
    FifoWatch watch({f.dir / "world.jp2.qvw", f.dir / "fifo.qrv"});
    IImsWorkspace* ws = makeWorkspace(f.dir.path());
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(initOf(ws, "fifo.qrv"), 1);
    EXPECT_EQ(initOf(ws, "device.qrv"), 1);
    // Both refusals happen before the engine is asked for a content object.
    EXPECT_EQ(hctestengine::contentRequests(), 0);
    IImsRasterDataset* d = nullptr;
    // The dataset still starts although its world file is a FIFO; the georeference then comes from
    // the content object.
    ASSERT_EQ(initOf(ws, "world.jp2.qrv", &d), 0);
    // The decoder's own georeference (the upper-left corner) stands in for
    // the refused world file.
    double g[6];
    d->getGeoReference(&g[0], &g[1], &g[2], &g[3], &g[4], &g[5]);
    EXPECT_EQ(std::vector<double>(g, g + 6), (std::vector<double>{5, 0, 500000, 0, -5, 4100000}));
    d->release();
    ASSERT_EQ(initOf(ws, "fine.jp2.qrv", &d), 0);
    // The world file names the centre of the upper-left pixel.
    d->getGeoReference(&g[0], &g[1], &g[2], &g[3], &g[4], &g[5]);
    // The corner lies half a pixel before the world file's centre: 500000 - 5 / 2 = 499997.5 and
    // 4100000 - (-5) / 2 = 4100002.5.
    EXPECT_EQ(std::vector<double>(g, g + 6), (std::vector<double>{5, 0, 499997.5, 0, -5, 4100002.5}));
    d->release();
    ws->release();
    EXPECT_EQ(watch.waited(), 0) << "open() waited for a writer";
    for (const char* name : {"fifo.qrv", "device.qrv", "world.jp2.qvw"})
        EXPECT_TRUE(trace.has("not a regular file=" + (f.dir / name))) << name;
}

// A failed start is tried again at the next request (init, getDataset or a
// search) until one succeeds; a started dataset is not started again.
TEST_F(DatasetTest, FailuresBecomeStatusesAndAreRetried)
{
    TraceFile trace;
    // Turns an unsigned literal into an HRESULT without a narrowing error in the brace
    // initialisers below.
    const auto hr = [](uint32_t v) { return static_cast<HRESULT>(v); };
    const struct {
        const char* what;
        hctestengine::Behaviour behaviour;
        int32_t rv;
    } cases[] = {
        {"content refused, low bits 0", [&] { hctestengine::Behaviour b; b.contentResult = hr(0x80070000u); return b; }(), 1},
        {"content refused", [&] { hctestengine::Behaviour b; b.contentResult = hr(0x80040005u); return b; }(), 5},
        {"null content", [] { hctestengine::Behaviour b; b.nullContent = true; return b; }(), 1},
        {"init, low bits 0", [&] { hctestengine::Behaviour b; b.initResult = hr(0x80040000u); return b; }(), 1},
        {"init", [&] { hctestengine::Behaviour b; b.initResult = hr(0x8004000Cu); return b; }(), 12},
        {"properties, low bits 0", [&] { hctestengine::Behaviour b; b.propsResult = hr(0x80050000u); return b; }(), 1},
        {"properties", [&] { hctestengine::Behaviour b; b.propsResult = hr(0x8007000Eu); return b; }(), 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        f.qrv("x.qrv", imageUrl("rgb.jp2"));
        IImsWorkspace* ws = makeWorkspace(f.dir.path());
        ASSERT_NE(ws, nullptr);
        hctestengine::reset();
        hctestengine::setRoot(kImages);
        hctestengine::setBehaviour(c.behaviour);
        IImsRasterDataset* d = nullptr;
        EXPECT_EQ(initOf(ws, "x.qrv", &d), c.rv);
        ASSERT_NE(d, nullptr);
        // One start makes exactly one content request.
        EXPECT_EQ(hctestengine::contentRequests(), 1);
        // A second init tries again and fails the same way; with the getDataset below that makes
        // three requests.
        EXPECT_EQ(static_cast<QRVRasterDataset*>(d)->init(), c.rv);
        IImsDataset* again = ws->getDataset(ImsUString(u"x.qrv"));
        again->release();
        EXPECT_EQ(hctestengine::contentRequests(), 3);
        EXPECT_EQ(d->getWidth(), 0);
        EXPECT_EQ(d->isGeoReferenced(), 0);
        EXPECT_EQ(d->getExtent(), nullptr);
        const imsdriver::Query whole = geoQuery(500000, 4099550, 500600, 4100000, 60, 45);
        // A search on a dataset that has not started first tries to start it (the fourth request)
        // and gives no raster when that fails.
        EXPECT_EQ(imsdriver::runQuery(d, whole).raster, false);
        EXPECT_EQ(hctestengine::contentRequests(), 4);
        // Once the engine serves, the next request starts the dataset, and
        // none after it asks the engine again.
        hctestengine::setBehaviour(hctestengine::Behaviour());
        // The engine now serves, so this search starts the dataset and makes the fifth request.
        EXPECT_TRUE(imsdriver::runQuery(d, whole).made);
        EXPECT_EQ(hctestengine::contentRequests(), 5);
        // 120 is the width of rgb.jp2 once the raster properties have been read.
        EXPECT_EQ(d->getWidth(), 120);
        EXPECT_EQ(static_cast<QRVRasterDataset*>(d)->init(), 0);
        again = ws->getDataset(ImsUString(u"x.qrv"));
        again->release();
        // Still five: neither init nor getDataset asks the engine again once the dataset has
        // started.
        EXPECT_EQ(hctestengine::contentRequests(), 5);
        d->release();
        ws->release();
    }
    // Failures are traced with their status and the call that failed.
    EXPECT_TRUE(trace.has("ERROR[1] - qrvDS->init()"));
    EXPECT_TRUE(trace.has("ERROR[12] - initImp(path)"));
}

TEST_F(DatasetTest, TransportFormatFallsBackToJpg)
{
    Folder f;
    f.qrv("x.qrv", imageUrl("rgb.jp2"));
    f.qrv("y.qrv", imageUrl("rgb.jp2"));
    IImsWorkspace* ws = makeWorkspace(f.dir.path());
    ASSERT_NE(ws, nullptr);
    hctestengine::Behaviour b;
    // The engine is asked to set a transport format and refuses every one with E_FAIL, yet both
    // datasets still start.
    b.transport = true;
    b.transportResult = E_FAIL;
    hctestengine::setBehaviour(b);
    EXPECT_EQ(initOf(ws, "x.qrv"), 0);
    // With jpg already configured, its failure is not followed by a second jpg attempt.
    EXPECT_EQ(hctestengine::transportFormats(), (std::vector<std::string>{"jpg"}));
    qrvSetSettingsForTesting("png", 0.6);
    // With png configured, the engine sees png and then, after it fails, jpg.
    EXPECT_EQ(initOf(ws, "y.qrv"), 0);
    // The settings go back to jpg before anything is checked, so a failing EXPECT does not leave
    // later tests running with png.
    qrvSetSettingsForTesting("jpg", 0.6);
    EXPECT_EQ(hctestengine::transportFormats(), (std::vector<std::string>{"jpg", "png", "jpg"}));
    ws->release();
}

TEST_F(DatasetTest, GeoreferenceFromTheWorldFileOrTheContent)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The decoder's own georeference of rgb.jp2: the upper-left corner, as
    // GDAL reads it. A world file names the centre of the upper-left pixel.
    const std::vector<double> decoder = {5, 0, 500000, 0, -5, 4100000};
    const std::vector<double> world = {5, 0, 499997.5, 0, -5, 4100002.5};
    // Six numbers with CR LF line ends; the centre of the upper-left pixel is (500000, 4100000),
    // so the expected corner is world.
    const std::string six = "5.000000\r\n0.000000\r\n0.000000\r\n-5.000000\r\n500000.000000\r\n4100000.000000\r\n";
    using Geo = hctestengine::Behaviour::Geo;
    const struct {
        const char* what;
        std::string worldFile; // empty: none
        Geo geo;
        HCvSpatialDomain given;
        int32_t georeferenced;
        std::vector<double> expected; // A to F
    } cases[] = {
        {"six numbers", six, Geo::kDecoder, {}, 1, world},
        {"six, spaced and signed", "  +5e0 0.5 -0.25\n-5 +500000 4.1e6 7", Geo::kDecoder, {}, 1, {5, -0.25, 500000 - 2.5 + 0.125, 0.5, -5, 4100000 - 0.25 + 2.5}},
        {"five numbers", "5\n0\n0\n-5\n500000\n", Geo::kDecoder, {}, 1, decoder},
        {"zero resolution", "0\n0\n0\n-5\n500000\n4100000\n", Geo::kDecoder, {}, 1, decoder},
        {"decimal commas", "5,0\n0,0\n0,0\n-5,0\n500000,0\n4100000,0\n", Geo::kDecoder, {}, 1, decoder},
        {"beyond 600 bytes", std::string(598, ' ') + six, Geo::kDecoder, {}, 1, decoder},
        {"blank", "\r\n", Geo::kDecoder, {}, 1, decoder},
        {"none, content has none", "", Geo::kHidden, {}, 0, {1, 0, 0, 0, -1, 0}},
        {"none, content NaN", "", Geo::kGiven, {nan, 0, 1, -1}, 0, {1, 0, 0, 0, -1, 0}},
        {"none, content zero resolution", "", Geo::kGiven, {10, 20, 1, 0}, 0, {1, 0, 0, 0, -1, 0}},
        {"five numbers, content has none", "5 0 0 -5 500000", Geo::kHidden, {}, 0, {1, 0, 0, 0, -1, 0}},
    };
    // Numbers are read in the C locale whatever the thread's locale.
    locale_t comma = hcos::testing::commaLocale();
    // uselocale changes only this thread's locale; commaLocale may give null when such a locale is
    // missing, and the cases then run in the current locale.
    locale_t previous = comma ? uselocale(comma) : nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        IImsWorkspace* ws = oneImage(f, c.worldFile, c.geo, c.given);
        ASSERT_NE(ws, nullptr);
        IImsRasterDataset* d = nullptr;
        ASSERT_EQ(initOf(ws, "x.jp2.qrv", &d), 0);
        EXPECT_EQ(d->isGeoReferenced(), c.georeferenced);
        double g[6];
        d->getGeoReference(&g[0], &g[1], &g[2], &g[3], &g[4], &g[5]);
        EXPECT_EQ(std::vector<double>(g, g + 6), c.expected);
        IImsEnvelope* extent = d->getExtent();
        // An extent exists only when the dataset is georeferenced.
        EXPECT_EQ(extent != nullptr, c.georeferenced == 1);
        if (extent && c.expected == world) {
            // 120 x 90 pixels of 5 x -5 from the corner (499997.5, 4100002.5).
            EXPECT_DOUBLE_EQ(extent->getMinX(), 499997.5);
            EXPECT_DOUBLE_EQ(extent->getMinY(), 4099552.5);
            EXPECT_DOUBLE_EQ(extent->getMaxX(), 500597.5);
            EXPECT_DOUBLE_EQ(extent->getMaxY(), 4100002.5);
        }
        if (extent)
            extent->release();
        d->release();
        ws->release();
    }
    if (comma) {
        // The thread's previous locale is restored and the comma locale freed, so later tests on
        // this thread read numbers as before.
        uselocale(previous);
        freelocale(comma);
    }
}

// A georeference whose numbers or extent are not finite refuses the
// dataset, named in the trace log; the decoder's georeference does not
// stand in for a world file that holds such numbers.
TEST_F(DatasetTest, NonFiniteExtentsAreRefused)
{
    const std::string kWorld = "world file number not finite, dataset refused=x.jp2.qrv";
    const std::string kExtent = "extent not finite, dataset refused=x.jp2.qrv";
    using Geo = hctestengine::Behaviour::Geo;
    const struct {
        const char* what;
        std::string worldFile; // empty: none
        Geo geo;
        HCvSpatialDomain given;
        std::string line;
    } cases[] = {
        // 120 pixels of 1e308 from 1e308: each number finite, the extent not.
        {"extent overflows", "1e308 0 0 -1e308 1e308 -1e308", Geo::kDecoder, {}, kExtent},
        {"resolution overflows one way", "5 0 0 -1e308 500000 -1e308", Geo::kDecoder, {}, kExtent},
        {"number beyond a double", "1e999\n0\n0\n-5\n500000\n4100000\n", Geo::kDecoder, {}, kWorld},
        {"number below a double", "5\n0\n0\n-1e-999\n500000\n4100000\n", Geo::kDecoder, {}, kWorld},
        {"infinite origin", "5\n0\n0\n-5\ninf\n4100000\n", Geo::kDecoder, {}, kWorld},
        {"negative infinity", "5\n0\n0\n-5\n500000\n-infinity\n", Geo::kDecoder, {}, kWorld},
        {"not a number", "5\n0\n0\nnan\n500000\n4100000\n", Geo::kDecoder, {}, kWorld},
        {"rotation not a number", "5\nnan\n0\n-5\n500000\n4100000\n", Geo::kDecoder, {}, kWorld},
        {"content's extent overflows", "", Geo::kGiven, {-1e308, 1e308, 1e308, -1e308}, kExtent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TraceFile trace;
        Folder f;
        IImsWorkspace* ws = oneImage(f, c.worldFile, c.geo, c.given);
        ASSERT_NE(ws, nullptr);
        IImsRasterDataset* d = nullptr;
        EXPECT_EQ(initOf(ws, "x.jp2.qrv", &d), 1);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(trace.has(c.line));
        // Each init reads the georeference again and refuses the dataset again.
        EXPECT_EQ(static_cast<QRVRasterDataset*>(d)->init(), 1) << "refused again";
        EXPECT_EQ(d->getWidth(), 0);
        EXPECT_EQ(d->isGeoReferenced(), 0);
        EXPECT_EQ(d->getExtent(), nullptr);
        double g[6];
        d->getGeoReference(&g[0], &g[1], &g[2], &g[3], &g[4], &g[5]);
        // A refused georeference is not kept: getGeoReference still reports finite numbers.
        for (double v : g)
            EXPECT_TRUE(std::isfinite(v));
        d->release();
        ws->release();
    }
}

TEST_F(DatasetTest, SearchesCheckTheirArguments)
{
    TraceFile trace;
    Folder f;
    f.qrv("rgb.jp2.qrv", imageUrl("rgb.jp2"));
    f.qrv("nogeo.jp2.qrv", imageUrl("nogeo.jp2"));
    IImsWorkspace* ws = makeWorkspace(f.dir.path());
    ASSERT_NE(ws, nullptr);
    IImsRasterDataset* d = openDataset(ws, "rgb.jp2.qrv");
    ASSERT_NE(d, nullptr);
    // The rectangle 500000 to 500600 by 4099550 to 4100000 is the whole 120 x 90 image at 5 units
    // a pixel, asked for at half size, 60 x 45.
    const imsdriver::Query whole = geoQuery(500002.5 - 2.5, 4099997.5 - 450 + 2.5, 500602.5 - 2.5, 4099997.5 + 2.5, 60, 45);
    EXPECT_TRUE(imsdriver::runQuery(d, whole).made);
    const struct {
        int32_t window[4];
        int32_t kind;
        bool raster;
    } cases[] = {
        {{0, 0, 1, 1}, 1, true},     {{119, 89, 1, 1}, 1, true},   {{0, 0, 0, 1}, 1, false},
        {{0, 0, 1, 0}, 1, false},    {{120, 0, 1, 1}, 1, false},   {{0, 90, 1, 1}, 1, false},
        {{-1, 0, 1, 1}, 1, false},   {{0, -5, 1, 1}, 1, false},    {{0, 0, -1, 1}, 1, false},
        {{0, 0, 1, 1}, 2, false}, // not geographic: the all-zero rectangle
    };
    for (const auto& c : cases) {
        imsdriver::Query q = whole;
        std::copy(c.window, c.window + 4, q.window);
        q.kind = c.kind;
        EXPECT_EQ(imsdriver::runQuery(d, q).raster, c.raster) << c.window[0] << "," << c.window[1] << " kind " << c.kind;
    }
    // A null query with a null status pointer gives no raster, and "Invalid scene" is traced.
    EXPECT_EQ(d->search(nullptr, nullptr), nullptr);
    EXPECT_TRUE(trace.has("Invalid scene"));

    // An output size of 0 x 500 is served as 400 x 400.
    imsdriver::Query q = whole;
    q.outputWidth = 0;
    q.outputHeight = 500;
    EXPECT_TRUE(imsdriver::runQuery(d, q).made);
    EXPECT_TRUE(trace.has("tw=400"));
    EXPECT_TRUE(trace.has("th=400"));

    // The copy shares the content object and outlives the original.
    auto* copy = static_cast<IImsRasterDataset*>(d->clone());
    ASSERT_NE(copy, nullptr);
    d->release();
    EXPECT_EQ(copy->getWidth(), 120);
    EXPECT_TRUE(imsdriver::runQuery(copy, whole).made);
    copy->release();

    // Without a georeference every search ends in an empty scene.
    IImsRasterDataset* plain = openDataset(ws, "nogeo.jp2.qrv");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->isGeoReferenced(), 0);
    // Any rectangle, even one in pixel units, gives no raster when the dataset has no
    // georeference, and "No geo info" is traced.
    EXPECT_FALSE(imsdriver::runQuery(plain, geoQuery(0, 0, 120, 90, 60, 45)).raster);
    EXPECT_TRUE(trace.has("No geo info"));
    plain->release();
    ws->release();
}
