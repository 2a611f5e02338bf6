// The plug-in under passing failures of the system: a QRV file, world file
// or workspace folder that fails to open or read once. Each failure is
// named in the trace log with the file and the system's reason; it fails
// that request alone, and the next request serves as if it never happened.
// Served as the map server serves (the driver's run), with the plug-in's
// code linked in, so that this program's open and readdir stand in front
// of the C library's.
#include "hcos_faults_testing.h"

#include "qrv_dataset.h"
#include "qrv_testing.h"

#include <cstring>

using namespace Halcyra;
using namespace qrvtest;
using hcos::testing::disarm;
using hcos::testing::FailingCall;
using hcos::testing::failOnce;

namespace {

// rgb.jp2 is 120 x 90 pixels; its own georeference puts it at 500000,
// 4100000 in 5 m pixels, the world file at 1000, 2000 in 10 m pixels.
const char* const kWorldFile = "10\n0\n0\n-10\n1005\n1995\n";
const std::vector<double> kWorldExtent = {1000, 1100, 2200, 2000};
const std::vector<double> kImageExtent = {500000, 4099550, 500600, 4100000};
const imsdriver::Query kWorldQuery = geoQuery(1000, 1100, 2200, 2000, 60, 45);

struct Served {
    bool workspace = false;
    std::string why;
    std::vector<imsdriver::Layer> layers;
};

// The driver's run over the folder with these layers and queries.
Served serve(const std::string& folder, const std::vector<std::string>& layers,
             const std::vector<imsdriver::Query>& queries)
{
    imsdriver::Plugin plugin;
    plugin.initDatasource = &initDatasource;
    plugin.createDataWorkspace = &createDataWorkspace;
    imsdriver::MapConfig config;
    config.workspace.setAttribute(u"directory", ImsUString::fromUtf8(folder.c_str()).text());
    config.workspace.setAttribute(u"name", u"ws");
    config.layers = layers;
    Served served;
    served.workspace = imsdriver::run(plugin, config, queries, served.layers, served.why);
    return served;
}

std::vector<double> extentOf(const imsdriver::Layer& layer)
{
    return layer.hasExtent ? std::vector<double>(layer.extent, layer.extent + 4) : std::vector<double>{};
}

class QrvFailures : public ::testing::Test {
protected:
    void SetUp() override { registerServers(); }
    void TearDown() override
    {
        disarm();
        hctestengine::reset();
    }
};

} // namespace

// A world file that fails to open fails the start, with the file and the
// reason; the query after it starts the dataset again and serves with the
// world file's extent, and so does the next layer. Only ENOENT is "no world
// file": the image's own georeference.
TEST_F(QrvFailures, AWorldFileThatFailsToOpenFailsThatStartAlone)
{
    const struct {
        int error;
        bool refused;
    } cases[] = {{EMFILE, true}, {ENOMEM, true}, {EIO, true}, {EACCES, true}, {ENOENT, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        TraceFile trace;
        TempDir dir;
        writeFile(dir / "x.jp2.qrv", imageUrl("rgb.jp2"));
        writeFile(dir / "x.jp2.qvw", kWorldFile);
        failOnce(FailingCall::kOpen, dir / "x.jp2.qvw", c.error);
        const Served s = serve(dir.path(), {"x.jp2.qrv", "x.jp2.qrv"}, {kWorldQuery});
        EXPECT_EQ(disarm().failures, 1);
        ASSERT_TRUE(s.workspace) << s.why;
        ASSERT_EQ(s.layers.size(), 2u);
        const imsdriver::Layer& first = s.layers[0];
        const imsdriver::Layer& second = s.layers[1];
        const std::string line = "world file " + (dir / "x.jp2.qvw") + " cannot be opened (" +
                                 std::strerror(c.error) + "), dataset refused=x.jp2.qrv";
        EXPECT_EQ(trace.has(line), c.refused) << line;
        if (c.refused) {
            EXPECT_FALSE(first.opened);
            EXPECT_EQ(first.why, "the plug-in could not open it: 0x0");
            EXPECT_EQ(first.georeferenced, 0);
            EXPECT_FALSE(first.hasExtent);
            // The query is the next request: the dataset starts and serves.
            ASSERT_EQ(first.blocks.size(), 1u);
            EXPECT_TRUE(first.blocks[0].made);
            EXPECT_EQ(first.blocks[0].geo[2], 1000);
            EXPECT_EQ(first.blocks[0].geo[5], 2000);
            EXPECT_TRUE(second.opened);
            EXPECT_EQ(second.georeferenced, 1);
            EXPECT_EQ(extentOf(second), kWorldExtent);
            EXPECT_TRUE(second.blocks.at(0).made);
        } else {
            for (const imsdriver::Layer& layer : s.layers) {
                EXPECT_TRUE(layer.opened);
                EXPECT_EQ(layer.georeferenced, 1);
                EXPECT_EQ(extentOf(layer), kImageExtent);
                EXPECT_FALSE(layer.blocks.at(0).raster);
            }
        }
    }
}

// A QRV file that fails to open fails that start alone: the next layer
// naming the dataset, or the next query, starts it. A started dataset is
// never started again: its QRV file is not opened again.
TEST_F(QrvFailures, AQrvFileThatFailsToOpenFailsThatStartAlone)
{
    for (const int error : {EMFILE, ENOMEM, EIO}) {
        SCOPED_TRACE(std::strerror(error));
        TraceFile trace;
        TempDir dir;
        writeFile(dir / "x.jp2.qrv", imageUrl("rgb.jp2"));
        writeFile(dir / "x.jp2.qvw", kWorldFile);
        for (const bool withQuery : {false, true}) {
            SCOPED_TRACE(withQuery ? "with a query" : "layers alone");
            failOnce(FailingCall::kOpen, dir / "x.jp2.qrv", error);
            const std::vector<imsdriver::Query> queries =
                withQuery ? std::vector<imsdriver::Query>{kWorldQuery} : std::vector<imsdriver::Query>{};
            const Served s = serve(dir.path(), {"x.jp2.qrv", "x.jp2.qrv"}, queries);
            EXPECT_EQ(disarm().failures, 1);
            ASSERT_TRUE(s.workspace) << s.why;
            ASSERT_EQ(s.layers.size(), 2u);
            EXPECT_FALSE(s.layers[0].opened);
            EXPECT_EQ(s.layers[0].why, "the plug-in could not open it: 0x0");
            EXPECT_TRUE(s.layers[1].opened);
            EXPECT_EQ(extentOf(s.layers[1]), kWorldExtent);
            if (withQuery) {
                EXPECT_TRUE(s.layers[0].blocks.at(0).made);
                EXPECT_TRUE(s.layers[1].blocks.at(0).made);
            }
        }
        EXPECT_TRUE(trace.has(std::string("QRV file cannot be opened (") + std::strerror(error) +
                              "), dataset refused=x.jp2.qrv"));

        // Started: neither a layer nor a query opens the QRV file again.
        IImsWorkspace* ws = makeWorkspace(dir.path());
        ASSERT_NE(ws, nullptr);
        IImsRasterDataset* d = openDataset(ws, "x.jp2.qrv");
        ASSERT_NE(d, nullptr);
        const int requests = hctestengine::contentRequests();
        failOnce(FailingCall::kOpen, dir / "x.jp2.qrv", error);
        IImsRasterDataset* again = openDataset(ws, "x.jp2.qrv");
        EXPECT_TRUE(imsdriver::runQuery(d, kWorldQuery).made);
        EXPECT_EQ(disarm().failures, 0);
        EXPECT_EQ(hctestengine::contentRequests(), requests);
        again->release();
        d->release();
        ws->release();
    }
}

// A QRV or world file whose read fails (here the process's own memory at
// address 0, which reads as EIO) fails each start with the reason, and the
// dataset starts once the file reads.
TEST_F(QrvFailures, FilesThatFailToReadFailTheStartUntilTheyRead)
{
    const std::string eio = std::strerror(EIO);
    const struct {
        const char* file;
        std::string line; // after the folder
    } cases[] = {
        {"x.jp2.qrv", "QRV file cannot be read (" + eio + "), dataset refused=x.jp2.qrv"},
        {"x.jp2.qvw", "/x.jp2.qvw cannot be read (" + eio + "), dataset refused=x.jp2.qrv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TraceFile trace;
        TempDir dir;
        writeFile(dir / "x.jp2.qrv", imageUrl("rgb.jp2"));
        writeFile(dir / "x.jp2.qvw", kWorldFile);
        ::unlink((dir / c.file).c_str());
        ASSERT_EQ(::symlink("/proc/self/mem", (dir / c.file).c_str()), 0);
        IImsWorkspace* ws = makeWorkspace(dir.path());
        ASSERT_NE(ws, nullptr);
        IImsRasterDataset* d = openDataset(ws, "x.jp2.qrv");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->getWidth(), 0);
        EXPECT_EQ(static_cast<QRVRasterDataset*>(d)->init(), 1);
        const std::string line = std::string(c.file) == "x.jp2.qvw" ? "world file " + dir.path() + c.line : c.line;
        size_t named = 0;
        for (const std::string& l : trace.lines())
            named += l == line;
        EXPECT_EQ(named, 2u) << line;

        ::unlink((dir / c.file).c_str());
        writeFile(dir / c.file, std::string(c.file) == "x.jp2.qvw" ? kWorldFile : imageUrl("rgb.jp2"));
        EXPECT_TRUE(imsdriver::runQuery(d, kWorldQuery).made);
        EXPECT_EQ(d->getWidth(), 120);
        EXPECT_EQ(d->isGeoReferenced(), 1);
        d->release();
        ws->release();
    }
}

// A folder that fails to open, or to read at its first or a later entry,
// makes no workspace, named with the reason: never a workspace short of a
// dataset. The next workspace over the folder lists every dataset.
TEST_F(QrvFailures, AFolderThatFailsToListMakesNoWorkspace)
{
    const std::vector<std::string> names = {"a.qrv", "b.qrv", "c.qrv", "d.qrv", "e.qrv"};
    const struct {
        FailingCall call;
        int nth;
        int error;
    } cases[] = {
        {FailingCall::kOpendir, 1, EMFILE}, {FailingCall::kReaddir, 1, EIO},
        {FailingCall::kReaddir, 1, ENOMEM}, {FailingCall::kReaddir, 4, EIO},
        {FailingCall::kReaddir, 7, EOVERFLOW},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nth) + " " + std::strerror(c.error));
        TraceFile trace;
        TempDir dir;
        for (const std::string& name : names)
            writeFile(dir / name, imageUrl("rgb.jp2"));
        failOnce(c.call, dir.path(), c.error, c.nth);
        Served s = serve(dir.path(), names, {});
        EXPECT_EQ(disarm().failures, 1);
        EXPECT_FALSE(s.workspace);
        EXPECT_EQ(s.why, "the plug-in made no workspace");
        EXPECT_TRUE(trace.has("folder cannot be listed (" + std::string(std::strerror(c.error)) +
                              "), workspace refused=" + dir.path()));

        s = serve(dir.path(), names, {});
        ASSERT_TRUE(s.workspace) << s.why;
        ASSERT_EQ(s.layers.size(), names.size());
        for (const imsdriver::Layer& layer : s.layers)
            EXPECT_TRUE(layer.opened) << layer.name << ": " << layer.why;
    }
}

// A dataset kept open across requests, as in a map server: a query whose
// opening of the image fails for a moment gives no block, and the queries
// after it serve again, the image untouched.
TEST_F(QrvFailures, AQueryWhoseImageFailsToOpenFailsThatQueryAlone)
{
    for (const int error : {EMFILE, ENFILE, ENOMEM, EACCES, EIO, EINTR}) {
        SCOPED_TRACE(std::strerror(error));
        TempDir dir;
        writeFile(dir / "x.jp2.qrv", imageUrl("rgb.jp2"));
        writeFile(dir / "x.jp2.qvw", kWorldFile);
        IImsWorkspace* ws = makeWorkspace(dir.path());
        ASSERT_NE(ws, nullptr);
        IImsRasterDataset* d = openDataset(ws, "x.jp2.qrv");
        ASSERT_NE(d, nullptr);
        const imsdriver::Block first = imsdriver::runQuery(d, kWorldQuery);
        ASSERT_TRUE(first.made);
        failOnce(FailingCall::kFopen, kImages + "/rgb.jp2", error);
        EXPECT_FALSE(imsdriver::runQuery(d, kWorldQuery).made);
        EXPECT_EQ(disarm().failures, 1);
        for (int query = 3; query <= 4; ++query) {
            SCOPED_TRACE("query " + std::to_string(query));
            const imsdriver::Block again = imsdriver::runQuery(d, kWorldQuery);
            ASSERT_TRUE(again.made);
            EXPECT_EQ(again.pixels, first.pixels);
        }
        d->release();
        ws->release();
    }
}
