// Threads querying one workspace while its datasets initialise get what a
// serial run gets. Also run under ThreadSanitizer by scripts/tsan_check.sh.
#include "qrv_testing.h"

#include <functional>
#include <map>
#include <mutex>

using namespace Halcyra;
using namespace qrvtest;

namespace {

// Two outcomes are equal only if size, depth, all six georeference values and a hash of the pixel
// bytes all match.
struct Outcome {
    bool made = false;
    int32_t width = 0, height = 0, depth = 0;
    std::vector<double> geo;
    size_t hash = 0;
    bool operator==(const Outcome& o) const
    {
        return made == o.made && width == o.width && height == o.height && depth == o.depth && geo == o.geo &&
               hash == o.hash;
    }
};

Outcome outcome(const imsdriver::Block& b)
{
    Outcome o;
    o.made = b.made;
    o.width = b.width;
    o.height = b.height;
    o.depth = b.depth;
    o.geo.assign(b.geo, b.geo + 6);
    o.hash = std::hash<std::string>()(std::string(b.pixels.begin(), b.pixels.end()));
    return o;
}

// Six datasets, of which a/d and b/f share an image, so equal images are reached through different
// datasets at the same time.
const char* const kFiles[][2] = {
    {"a_rgb.qrv", "rgb.jp2"}, {"b_grey.qrv", "grey.jp2"}, {"c_two.qrv", "two.jp2"},
    {"d_rgb.qrv", "rgb.jp2"}, {"e_nogeo.qrv", "nogeo.jp2"}, {"f_grey.qrv", "grey.jp2"},
};

const imsdriver::Query kQueries[] = {
    geoQuery(500000, 4099550, 500600, 4100000, 60, 45),
    geoQuery(500200, 4099700, 500400, 4099850, 40, 30),
    geoQuery(10, 49.1, 11.2, 50, 30, 30),
    geoQuery(10.4, 49.4, 10.8, 49.7, 40, 30),
};

using Results = std::map<std::pair<std::string, int>, Outcome>;

// Results are keyed by dataset name and query index; the lock is taken only when the map is shared
// between threads.
void queryAll(IImsRasterDataset* d, const std::string& name, Results& out, std::mutex* lock)
{
    for (int q = 0; q < int(sizeof kQueries / sizeof kQueries[0]); ++q) {
        const Outcome o = outcome(imsdriver::runQuery(d, kQueries[q]));
        if (lock) {
            std::lock_guard<std::mutex> guard(*lock);
            out[{name, q}] = o;
        } else {
            out[{name, q}] = o;
        }
    }
}

} // namespace

TEST(QrvThreads, ConcurrentQueriesMatchASerialRun)
{
    registerServers();
    TempDir dir;
    for (const auto& f : kFiles)
        writeFile(dir / f[0], imageUrl(f[1]));
    // Only d_rgb gets this companion file, so its results may differ from a_rgb's even though both
    // name the same image.
    writeFile(dir / "d_rgb.qvw", "5\n0\n0\n-5\n500000\n4100000\n");

    Results serial;
    {
        IImsWorkspace* ws = makeWorkspace(dir.path());
        ASSERT_NE(ws, nullptr);
        for (const auto& f : kFiles) {
            IImsRasterDataset* d = openDataset(ws, f[0]);
            ASSERT_NE(d, nullptr);
            queryAll(d, f[0], serial, nullptr);
            d->release();
        }
        ws->release();
    }
    size_t made = 0;
    for (const auto& r : serial)
        made += r.second.made;
    // At least 8 of the 24 dataset and query pairs must give a block, or the comparison below
    // would prove little.
    ASSERT_GE(made, 8u) << "the queries must reach most images";

    // Objects already alive before the concurrent run; the same number must be alive again at the
    // end.
    const int32_t alive = ImsLiveObjects();
    IImsWorkspace* ws = makeWorkspace(dir.path());
    ASSERT_NE(ws, nullptr);
    IImsDatasetCollection* all = ws->getDatasets();
    std::mutex lock;
    Results concurrent;
    size_t mismatches = 0;
    // Eight threads each visit all six datasets, thread t starting at offset t, so the threads
    // start on different datasets.
    hcos::testing::runTogether(8, [&](int t) {
        const size_t n = sizeof kFiles / sizeof kFiles[0];
        for (size_t k = 0; k < n; ++k) {
            const std::string name = kFiles[(k + size_t(t)) % n][0];
            if (t % 2) {
                // Searches on datasets that another thread may be
                // initialising (a search starts one not yet started): no
                // block, or the serial run's.
                IImsDataset* raw = all->find(ImsUString::fromUtf8(name.c_str()));
                auto* d = static_cast<IImsRasterDataset*>(raw);
                Results early;
                queryAll(d, name, early, nullptr);
                raw->release();
                for (const auto& e : early)
                    if (e.second.made && !(e.second == serial.at(e.first))) {
                        std::lock_guard<std::mutex> guard(lock);
                        ++mismatches;
                    }
            }
            IImsRasterDataset* d = openDataset(ws, name);
            queryAll(d, name, concurrent, &lock);
            d->release();
        }
    });
    all->release();
    ws->release();
    EXPECT_EQ(mismatches, 0u);
    // Every pair was written by several threads and the last write stays, so each one must equal
    // its serial result.
    EXPECT_EQ(concurrent.size(), serial.size());
    for (const auto& r : serial)
        EXPECT_TRUE(concurrent.at(r.first) == r.second) << r.first.first << " query " << r.first.second;
    EXPECT_EQ(ImsLiveObjects(), alive) << "every object released";
}
