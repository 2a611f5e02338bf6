// Several threads decoding through one chain the host stacked (one
// decoder, one object of each kind, one tile cache, all shared), as an image
// server does: each thread asks the same scenes in its own shuffled order,
// twice (over missing tiles, then over the tiles the threads wrote), and
// every decode equals the same scene decoded on one thread, in order,
// through a chain of its own over another folder. Runs under AddressSanitizer
// and ThreadSanitizer alike; what it checks does not depend on timing.
#include "hchost_chain.h"
#include "hchost_decode.h"
#include "hchost_testing.h"
#include "hcos_testing.h"
#include "hcv_geoContentBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Halcyra;
using hchost::ComRef;

const std::string kDecode = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/decode/";
const std::string kFive = std::string(HC_SOURCE_DIR) + "/testdata/pixelchain/five8.jp2";

constexpr int kThreads = 6;
constexpr int kRounds = 2;
constexpr int kScenes = 24;

// One request: a scene, or (geo) a rectangle of map units decoded into a
// buffer of the scene's size.
struct Request {
    HCvScene scene;
    bool geo = false;
    HCvRect rect{};
};

// The pixels of each request, in the request list's order; empty for a
// decode that failed.
using Results = std::vector<std::string>;

// Calls ask(i) for each of count requests, kRounds times, each round in
// another order drawn from seed.
void askShuffled(size_t count, unsigned seed, const std::function<void(size_t)>& ask)
{
    std::mt19937 random(seed);
    std::vector<size_t> order(count);
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (int round = 0; round < kRounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (const size_t i : order)
            ask(i);
    }
}

class HostChainThreads : public hchost::testing::CartridgeTest {
protected:
    HostChainThreads() : CartridgeTest("hchost_threads") {}
    void SetUp() override
    {
        CartridgeTest::SetUp();
        if (HasFatalFailure())
            return;
        // A 5 x 4 watermark whose samples differ from their neighbours.
        std::string mark = "P6\n5 4\n255\n";
        for (int i = 0; i < 5 * 4 * 3; ++i)
            mark += char(static_cast<unsigned char>(255 - i * 7 % 97));
        m_mark = m_dir + "/mark.ppm";
        hcos::testing::writeFile(m_mark, mark);
    }

    // Stacks the chain over file (chain options with DIR standing for a
    // folder of its own) and hands the top object and the first decode's
    // buffer to use. The exit code; the host's message on failure.
    int withChain(const std::string& file, std::string options, const std::string& folder,
                  const std::function<int(IHCContentImp*, HCvDecodeBuffer&)>& use)
    {
        for (size_t at; (at = options.find("DIR")) != std::string::npos;)
            options.replace(at, 3, folder);
        std::vector<std::string> args{file,   "--cartridge", m_j2k,       "--pixelchain", m_pixelchain,
                                      "--out", m_dir + "/unused", "--scene", "0,0,1,1"};
        std::istringstream in(options);
        for (std::string a; in >> a;)
            args.push_back(a);
        hchost::DecodeOptions o;
        std::string why;
        if (!hchost::parseImageOptions(args, true, o, why)) {
            ADD_FAILURE() << options << ": " << why;
            return 2;
        }
        std::ostringstream err;
        const int code = hchost::withDecodedScene(
            o, err, [&](const hchost::CartridgeLibrary&, IHCContentImp* top, HCvDecodeBuffer& first) {
                return use(top, first);
            });
        EXPECT_EQ(0, code) << options << ": " << err.str();
        return code;
    }

    // Decodes one request through top in a buffer of first's layout.
    static std::string decodeOne(IHCContentImp* top, IHCGeoRaster* geo, IHCGeoSpatialReference* srs,
                                 const HCvBufferLayout& layout, const Request& r)
    {
        HCvDecodeBufConfig b;
        const HCvScene scene = r.geo ? HCvScene{0, 0, r.scene.width, r.scene.height, 1.0} : r.scene;
        if (!HCvDecodeBufConfig::initFromLayout(b, scene, layout))
            return {};
        const uint64_t size = HCvDecodeBufConfig::alloc(b, nullptr);
        if (size == 0)
            return {};
        std::memset(b.pBits, 0x5A, size);
        const HRESULT hr = r.geo ? (geo ? geo->DecodeGeo(r.rect, srs, &b, 0) : E_NOINTERFACE)
                                 : top->Decode(&b, HCV_BEST_QUALITY, nullptr);
        if (FAILED(hr))
            return {};
        return std::string(static_cast<const char*>(b.pBits), size);
    }

    // Each request decoded by one thread, in order, through a chain of its
    // own.
    Results oneThread(const std::string& file, const std::string& options, const std::vector<Request>& requests)
    {
        Results out;
        withChain(file, options, m_dir + "/one" + std::to_string(++m_chains), [&](IHCContentImp* top, HCvDecodeBuffer& first) {
            Geo g(top);
            for (const Request& r : requests)
                out.push_back(decodeOne(top, g.raster.get(), g.srs.get(), first.layout, r));
            return 0;
        });
        return out;
    }

    // kThreads threads through one chain, each asking every request in its
    // own order kRounds times; the decodes that failed or differ from want.
    int manyThreads(const std::string& file, const std::string& options, const std::vector<Request>& requests,
                    const Results& want)
    {
        std::vector<int> wrong(kThreads, 0);
        withChain(file, options, m_dir + "/many" + std::to_string(++m_chains), [&](IHCContentImp* top, HCvDecodeBuffer& first) {
            Geo g(top);
            const HCvBufferLayout layout = first.layout;
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    askShuffled(requests.size(), 1000 + t, [&](size_t i) {
                        const std::string got = decodeOne(top, g.raster.get(), g.srs.get(), layout, requests[i]);
                        wrong[size_t(t)] += got.empty() || got != want[i];
                    });
                });
            for (std::thread& t : threads)
                t.join();
            return 0;
        });
        int total = 0;
        for (const int w : wrong)
            total += w;
        return total;
    }

    // Random scenes over a w x h image at magnifications 1, 1/2 and 1/4,
    // some reaching past its edges.
    static std::vector<Request> scenes(uint32_t seed, int w, int h)
    {
        std::mt19937 random(seed);
        std::vector<Request> out;
        const double mags[] = {1.0, 0.5, 0.25};
        for (int i = 0; i < kScenes; ++i) {
            const double mag = mags[random() % 3];
            const int sw = int(std::ceil(w * mag)), sh = int(std::ceil(h * mag));
            Request r;
            r.scene = HCvScene{double(int(random() % uint32_t(sw + 6)) - 3), double(int(random() % uint32_t(sh + 6)) - 3),
                               double(1 + random() % uint32_t(sw)), double(1 + random() % uint32_t(sh)), mag};
            out.push_back(r);
        }
        return out;
    }

    // The interfaces of a geographic decode through top, where it has them.
    struct Geo {
        explicit Geo(IHCContentImp* top)
        {
            void* p = nullptr;
            if (SUCCEEDED(top->QueryInterface(IID_IHCGeoRaster, &p)) && p)
                raster = ComRef<IHCGeoRaster>(static_cast<IHCGeoRaster*>(p));
            p = nullptr;
            if (SUCCEEDED(top->QueryInterface(IID_IHCGeoSpatialInfo, &p)) && p) {
                ComRef<IHCGeoSpatialInfo> info(static_cast<IHCGeoSpatialInfo*>(p));
                IHCGeoSpatialReference* reference = nullptr;
                if (SUCCEEDED(info->GetSpatialReference(&reference)))
                    srs = ComRef<IHCGeoSpatialReference>(reference);
            }
        }
        ComRef<IHCGeoRaster> raster;
        ComRef<IHCGeoSpatialReference> srs;
    };

    std::string m_mark;
    int m_chains = 0; // folders made so far
};

// Each pixelchain object under the cache, alone and all together, and a
// cache under the cache, with and without a watermark between them.
TEST_F(HostChainThreads, EveryObjectUnderTheCache)
{
    // The first pixel of rgb8.jp2, so that the replacement meets pixels.
    std::string first;
    withChain(kDecode + "rgb8.jp2", "", m_dir, [&](IHCContentImp*, HCvDecodeBuffer& b) {
        const uint8_t* p = static_cast<const uint8_t*>(b.pBits);
        first = std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
        return 0;
    });
    ASSERT_FALSE(first.empty());
    const struct {
        std::string file;
        int width, height;
        std::string options;
    } chains[] = {
        {kDecode + "rgb8_tiled97.jp2", 61, 43, "--transpose 180 --cache DIR --cache-tile 8,8"},
        {kDecode + "rgb8.jp2", 61, 43, "--replace " + first + "=1,254,7 --cache DIR --cache-tile 8,8"},
        {kFive, 48, 32, "--select 4,1,0 --cache DIR --cache-tile 8,8"},
        {kDecode + "rgb8.jp2", 61, 43, "--watermark " + m_mark + " --cache DIR --cache-tile 8,8"},
        {kDecode + "rgb8.jp2", 61, 43, "--cache DIR/inner --cache-tile 16,16 --cache DIR/outer --cache-tile 8,8"},
        {kDecode + "rgb8.jp2", 61, 43,
         "--cache DIR/inner --cache-tile 16,16 --watermark " + m_mark + " --cache DIR/outer --cache-tile 8,8"},
        {kFive, 48, 32,
         "--select 4,1,0 --replace 0,0,0=9,9,9 --watermark " + m_mark +
             " --transpose 180 --cache DIR --cache-tile 8,8 --cache-cuts 1"},
    };
    uint32_t seed = 1;
    for (const auto& c : chains) {
        SCOPED_TRACE(c.options);
        const std::vector<Request> requests = scenes(seed++, c.width, c.height);
        const Results want = oneThread(c.file, c.options, requests);
        ASSERT_EQ(requests.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_FALSE(want[i].empty()) << "request " << i << " failed on one thread";
        EXPECT_EQ(0, manyThreads(c.file, c.options, requests, want))
            << "decodes that failed or differ, of " << kThreads * kRounds * kScenes;
    }
}

// While threads decode through the chain, as many decode the same scenes
// straight through the decoder at its bottom: the cache's lock keeps its
// own calls apart only, and each side gets what one thread gets.
TEST_F(HostChainThreads, TheDecoderBelowServesOthersMeanwhile)
{
    const std::string file = kDecode + "rgb8_tiled97.jp2";
    const std::string options = "--transpose 180 --cache DIR --cache-tile 8,8";
    const std::vector<Request> requests = scenes(99, 61, 43);
    const Results viaChain = oneThread(file, options, requests);
    ASSERT_EQ(requests.size(), viaChain.size());
    Results direct;
    withChain(file, "", m_dir + "/plain", [&](IHCContentImp* decoder, HCvDecodeBuffer& first) {
        for (const Request& r : requests)
            direct.push_back(decodeOne(decoder, nullptr, nullptr, first.layout, r));
        return 0;
    });
    ASSERT_EQ(requests.size(), direct.size());
    for (size_t i = 0; i < requests.size(); ++i)
        ASSERT_FALSE(viaChain[i].empty() || direct[i].empty()) << "request " << i << " failed on one thread";

    std::vector<int> wrong(kThreads, 0);
    withChain(file, options, m_dir + "/shared", [&](IHCContentImp* top, HCvDecodeBuffer& first) {
        // The decoder: the last object down the chain.
        ComRef<IHCContentImp> decoder(top);
        top->AddRef();
        for (;;) {
            IHCContentImp* below = nullptr;
            if (FAILED(decoder->GetContainedImp(&below)) || !below)
                break;
            decoder = ComRef<IHCContentImp>(below);
        }
        const HCvBufferLayout layout = first.layout;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                const bool viaTop = t % 2 == 0;
                askShuffled(requests.size(), 2000 + t, [&](size_t i) {
                    const std::string got =
                        decodeOne(viaTop ? top : decoder.get(), nullptr, nullptr, layout, requests[i]);
                    wrong[size_t(t)] += got.empty() || got != (viaTop ? viaChain[i] : direct[i]);
                });
            });
        for (std::thread& t : threads)
            t.join();
        return decoder.get() == top ? 1 : 0;
    });
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, wrong[size_t(t)]) << (t % 2 == 0 ? "through the chain" : "through the decoder") << ", thread "
                                       << t;
}

// Geographic rectangles through a cache over the transposer, with and
// without a watermark below it, from several threads: each the scene one
// thread gets.
TEST_F(HostChainThreads, GeographicDecodesUnderTheCache)
{
    // geo_rgb8.jp2: 61 x 43, origin (500000, 4100000), 10 by -10 units per
    // pixel; at 180 degrees the origin is the far corner and the steps turn.
    std::vector<Request> requests;
    std::mt19937 random(77);
    HCvSpatialDomain d{};
    withChain(kDecode + "geo_rgb8.jp2", "--transpose 180 --cache DIR", m_dir + "/probe",
              [&](IHCContentImp* top, HCvDecodeBuffer&) {
                  void* p = nullptr;
                  if (FAILED(top->QueryInterface(IID_IHCGeoSpatialInfo, &p)) || !p)
                      return 1;
                  ComRef<IHCGeoSpatialInfo> info(static_cast<IHCGeoSpatialInfo*>(p));
                  return FAILED(info->GetSpatialDomain(&d)) ? 1 : 0;
              });
    ASSERT_NE(0.0, d.xres);
    for (int i = 0; i < kScenes; ++i) {
        Request r;
        r.geo = true;
        const double x = double(random() % 40), y = double(random() % 25);
        const double w = double(1 + random() % 20), h = double(1 + random() % 16);
        r.scene = HCvScene{x, y, w, h, 1.0};
        r.rect = HCvRect{d.ulx + x * d.xres, d.uly + y * d.yres, w * std::abs(d.xres), h * std::abs(d.yres)};
        requests.push_back(r);
    }
    for (const std::string& options : {std::string("--transpose 180 --cache DIR --cache-tile 8,8"),
                                       "--watermark " + m_mark + " --transpose 180 --cache DIR --cache-tile 8,8"}) {
        SCOPED_TRACE(options);
        const Results want = oneThread(kDecode + "geo_rgb8.jp2", options, requests);
        ASSERT_EQ(requests.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_FALSE(want[i].empty()) << "request " << i << " failed on one thread";
        EXPECT_EQ(0, manyThreads(kDecode + "geo_rgb8.jp2", options, requests, want));
    }
}

} // namespace

// Threads of one process claiming one new cache folder at the same moment,
// round after round, all for the same source: every claim succeeds, and the
// folder's record is that source.
TEST_F(HostChainThreads, ThreadsClaimingOneNewFolderAllSucceed)
{
    constexpr int kClaimRounds = 300;
    const std::string identity = "image /same/source.jp2 size 1 modified 2.3\nbands \n";
    std::atomic<int> arrived{0};
    std::vector<int> refused(kThreads, 0);
    std::vector<std::string> reasons(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kClaimRounds; ++round) {
                // Everyone waits for everyone before each round's claim.
                arrived.fetch_add(1);
                while (arrived.load() < kThreads * (round + 1))
                    std::this_thread::yield();
                std::string why;
                if (!hchost::claimFolder(m_dir + "/claims/" + std::to_string(round), identity, why)) {
                    ++refused[size_t(t)];
                    reasons[size_t(t)] = why;
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, refused[size_t(t)]) << "thread " << t << ": " << reasons[size_t(t)];
    for (int round = 0; round < kClaimRounds; round += 37)
        EXPECT_EQ(identity, hcos::testing::readFile(m_dir + "/claims/" + std::to_string(round) + "/source.txt"));
}
