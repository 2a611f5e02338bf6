// Several threads through one cache, several processes over one directory,
// and writers killed at random points: every file under a tile name is
// whole and right, and every decode equals the pattern. Objects below the
// cache are called one call at a time.
#include "hcv_cacheTesting.h"
#include "hcv_persistantPixelCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Halcyra;
using namespace Halcyra::testing;

constexpr uint32_t kWidth = 700;
constexpr uint32_t kHeight = 500;
constexpr uint32_t kTile = 64;

// Scenes that overlap one another and the image's edges, at three levels.
std::vector<HCvScene> scenes(uint32_t seed, size_t count)
{
    std::mt19937 random(seed);
    std::vector<HCvScene> out;
    const double mags[] = {1.0, 0.5, 0.25};
    for (size_t i = 0; i < count; ++i) {
        const double mag = mags[random() % 3];
        const double w = kWidth * mag, h = kHeight * mag;
        const double x = double(int(random() % uint32_t(w + 40)) - 20);
        const double y = double(int(random() % uint32_t(h + 40)) - 20);
        out.push_back(HCvScene{x, y, double(1 + random() % 150), double(1 + random() % 120), mag});
    }
    return out;
}

// Decodes each scene through the cache; the number of results that differ
// from the pattern or failed.
int decodeAll(HCvPersistantPixelCache* cache, PatternDecoder& d, const std::vector<HCvScene>& list)
{
    HCvRasterProps props;
    d.GetRasterProps(&props);
    int bad = 0;
    for (const HCvScene& s : list) {
        HCvDecodeBufConfig b;
        HCvDecodeBufConfig::init(b, s, props, false);
        if (HCvDecodeBufConfig::alloc(b, nullptr) == 0)
            return bad + 1;
        if (FAILED(cache->Decode(&b, HCV_BEST_QUALITY, nullptr)) || patternMismatches(b, kWidth, kHeight, true))
            ++bad;
    }
    return bad;
}

HCvPersistantPixelCache* makeCache(IHCContentImp& d, const std::string& dir)
{
    HCvPersistantPixelCache* cache = new HCvPersistantPixelCache();
    cache->SetContainedImp(&d);
    cache->SetCacheDirectory(dir.c_str());
    cache->SetTileSize(kTile, kTile);
    return cache;
}

// Every file under a tile name has the size and the samples its name and
// place say; other names are temporaries (counted).
void verifyTree(const std::string& root, int& tiles, int& temporaries)
{
    tiles = 0;
    temporaries = 0;
    for (const TreeFile& f : treeFiles(root)) {
        const std::string name = f.path.substr(f.path.rfind('/') + 1);
        if (name[0] == '.') {
            ++temporaries;
            continue;
        }
        double level = 0;
        unsigned r, c, w, h, model, bps, type;
        ASSERT_EQ(1, std::sscanf(f.path.c_str(), "%lf/", &level)) << f.path;
        ASSERT_EQ(7, std::sscanf(name.c_str(), "r%u.c%u.w%u.h%u.c%u.bps%u.smp%u.bip.raw", &r, &c, &w, &h, &model,
                                 &bps, &type))
            << f.path;
        ASSERT_EQ(uint64_t(w) * h * 3, f.size) << f.path;
        std::FILE* file = std::fopen((root + f.path).c_str(), "rb");
        ASSERT_NE(nullptr, file);
        std::vector<uint8_t> bytes(f.size);
        ASSERT_EQ(f.size, std::fread(bytes.data(), 1, f.size, file));
        std::fclose(file);
        int bad = 0;
        for (unsigned j = 0; j < h; ++j)
            for (unsigned i = 0; i < w; ++i)
                for (unsigned b = 0; b < 3; ++b)
                    bad += bytes[(size_t(j) * w + i) * 3 + b] !=
                           cacheSample(HCV_TYPE_UINT8, b, int64_t(c) * kTile + i, int64_t(r) * kTile + j, int(level));
        EXPECT_EQ(0, bad) << f.path;
        ++tiles;
    }
}

TEST(PixelCacheConcurrency, ThreadsThroughOneCache)
{
    CacheDir dir;
    PatternDecoder d(kWidth, kHeight);
    HCvPersistantPixelCache* cache = makeCache(d, dir.path);
    std::vector<std::thread> threads;
    std::vector<int> bad(8, 0);
    for (uint32_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { bad[t] = decodeAll(cache, d, scenes(t % 4, 40)); });
    for (std::thread& t : threads)
        t.join();
    for (uint32_t t = 0; t < 8; ++t)
        EXPECT_EQ(0, bad[t]) << "thread " << t;
    int tiles = 0, temporaries = 0;
    verifyTree(dir.path, tiles, temporaries);
    EXPECT_GT(tiles, 0);
    EXPECT_EQ(0, temporaries);
    cache->Release();
}

// An object written for one call at a time: counts the calls inside it at
// once, and lets other threads run while inside, so that calls that are not
// kept apart meet.
class OneCallAtATime : public HCvContentBase {
public:
    HC_COM_FORWARD_IUNKNOWN

    HRESULT GetRasterProps(HCvRasterProps* props) override
    {
        Inside in(*this);
        return HCvContentBase::GetRasterProps(props);
    }
    HRESULT Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress) override
    {
        Inside in(*this);
        return HCvContentBase::Decode(buffer, quality, progress);
    }
    HRESULT FindInterface(const IID& iid, void** out) override
    {
        Inside in(*this);
        return HCvContentBase::FindInterface(iid, out);
    }

    std::atomic<int> calls{0};
    std::atomic<int> most{0}; // the most calls inside at once

private:
    struct Inside {
        explicit Inside(OneCallAtATime& o) : object(o)
        {
            const int now = ++object.inside;
            ++object.calls;
            for (int seen = object.most.load(); now > seen && !object.most.compare_exchange_weak(seen, now);) {
            }
            for (int i = 0; i < 20; ++i)
                std::this_thread::yield();
        }
        ~Inside() { --object.inside; }
        OneCallAtATime& object;
    };
    std::atomic<int> inside{0};
};

// Threads decoding scenes and geographic rectangles through one cache over
// such an object: the cache's calls down never overlap, and every decode
// equals the pattern.
TEST(PixelCacheConcurrency, CallsBelowOneAtATime)
{
    CacheDir dir;
    PatternDecoder d(kWidth, kHeight);
    d.geo = true; // one map unit per pixel from (0, 0), no reference
    OneCallAtATime* between = new OneCallAtATime();
    ASSERT_EQ(S_OK, between->SetContainedImp(&d));
    HCvPersistantPixelCache* cache = makeCache(*between, dir.path);
    HCvRasterProps props;
    d.GetRasterProps(&props);
    std::vector<std::thread> threads;
    std::vector<int> bad(6, 0);
    for (uint32_t t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (const HCvScene& s : scenes(20 + t, 12)) {
                HCvDecodeBufConfig b;
                HCvDecodeBufConfig::init(b, s, props, false);
                if (HCvDecodeBufConfig::alloc(b, nullptr) == 0) {
                    ++bad[t];
                    continue;
                }
                HRESULT hr = S_OK;
                if (s.mag == 1.0 && s.x >= 0 && s.y >= 0) {
                    // The same scene asked as a rectangle of map units.
                    hr = cache->DecodeGeo(HCvRect{s.x, s.y, s.width, s.height}, nullptr, &b, 0);
                    bad[t] += b.scene.x != s.x || b.scene.y != s.y;
                } else {
                    hr = cache->Decode(&b, HCV_BEST_QUALITY, nullptr);
                }
                bad[t] += FAILED(hr) || patternMismatches(b, kWidth, kHeight, true) != 0;
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (uint32_t t = 0; t < 6; ++t)
        EXPECT_EQ(0, bad[t]) << "thread " << t;
    EXPECT_GT(between->calls.load(), 6 * 12);
    EXPECT_EQ(1, between->most.load()) << "calls below the cache overlapped";
    cache->Release();
    between->Release();
}

TEST(PixelCacheConcurrency, ProcessesOverOneDirectory)
{
    CacheDir dir;
    std::vector<pid_t> children;
    for (uint32_t p = 0; p < 3; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            PatternDecoder d(kWidth, kHeight);
            HCvPersistantPixelCache* cache = makeCache(d, dir.path);
            const int bad = decodeAll(cache, d, scenes(7, 60));
            cache->Release();
            _exit(bad == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int tiles = 0, temporaries = 0;
    verifyTree(dir.path, tiles, temporaries);
    EXPECT_GT(tiles, 0);
    EXPECT_EQ(0, temporaries);
}

// Writers killed at random points leave whole tiles or temporaries, never a
// partial tile; the next decodes fill the gaps.
TEST(PixelCacheConcurrency, KilledWriters)
{
    CacheDir dir;
    std::mt19937 random(12345);
    for (int round = 0; round < 40; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            PatternDecoder d(kWidth, kHeight);
            HCvPersistantPixelCache* cache = makeCache(d, dir.path);
            for (uint32_t seed = 100 + round;; seed += 40)
                decodeAll(cache, d, scenes(seed, 5));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 40000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        int tiles = 0, temporaries = 0;
        verifyTree(dir.path, tiles, temporaries);
        if (HasFailure())
            return;
    }
    // Whole image at each level: equal to the pattern, gaps filled.
    PatternDecoder d(kWidth, kHeight);
    HCvPersistantPixelCache* cache = makeCache(d, dir.path);
    const std::vector<HCvScene> whole = {{0, 0, kWidth, kHeight, 1.0},
                                         {0, 0, kWidth / 2, kHeight / 2, 0.5},
                                         {0, 0, std::ceil(kWidth / 4.0), kHeight / 4, 0.25}};
    EXPECT_EQ(0, decodeAll(cache, d, whole));
    d.decodes = 0;
    EXPECT_EQ(0, decodeAll(cache, d, whole));
    EXPECT_EQ(0, d.decodes.load()) << "every tile present after the gaps were filled";
    cache->Release();
    int tiles = 0, temporaries = 0;
    verifyTree(dir.path, tiles, temporaries);
    const int perLevel[] = {11 * 8, 6 * 4, 3 * 2};
    EXPECT_EQ(perLevel[0] + perLevel[1] + perLevel[2], tiles);
}

} // namespace
