#include "hcv_cacheTesting.h"
#include "hcv_persistantPixelCache.h"
#include "hcv_watermarker.h"
#include "hcx_registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <utime.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

using namespace Halcyra;
using namespace Halcyra::testing;

// A cache over a decoder, with a recording logger; released before the
// decoder goes.
struct Chain {
    explicit Chain(PatternDecoder& d, const std::string& directory = std::string()) : decoder(d)
    {
        cache = new HCvPersistantPixelCache();
        EXPECT_EQ(S_OK, cache->SetContainedImp(&decoder));
        cache->SetLogger(&logger);
        if (!directory.empty())
            cache->SetCacheDirectory(directory.c_str());
    }
    ~Chain() { cache->Release(); }

    // "numCuts: a/b" of the last summary line, or "" when none.
    std::string lastCuts()
    {
        const std::vector<std::string> found = logger.find("decodeAllTiles: totalTiles");
        if (found.empty())
            return "";
        const std::string& line = found.back();
        const size_t at = line.find("numCuts: ");
        return line.substr(at + 9, line.find(',', at) - at - 9);
    }
    int lastCount(const char* key)
    {
        const std::vector<std::string> found = logger.find("decodeAllTiles: totalTiles");
        if (found.empty())
            return -1;
        const std::string& line = found.back();
        return std::atoi(line.c_str() + line.find(key) + std::strlen(key));
    }

    PatternDecoder& decoder;
    LineLogger logger;
    HCvPersistantPixelCache* cache;
};

struct Layout {
    uint32_t type = HCV_TYPE_UINT8;
    uint32_t order = HCV_ORDER_BIP;
    bool bgr = false;
    uint32_t alignment = 1;
    uint32_t stride = 0; // 0: samples per pixel
};

// A request buffer in the layout, its pixels set to a sentinel.
std::unique_ptr<HCvDecodeBufConfig> request(PatternDecoder& d, HCvScene scene, const Layout& l = Layout())
{
    HCvRasterProps props;
    d.GetRasterProps(&props);
    auto b = std::make_unique<HCvDecodeBufConfig>();
    HCvDecodeBufConfig::init(*b, scene, props, false);
    HCvDecodeBufConfig::setDataType(*b, l.type);
    if (l.type == HCV_TYPE_FLOAT32)
        HCvDecodeBufConfig::setBitsPerSample(*b, 32);
    HCvDecodeBufConfig::setOrder(*b, l.order);
    if (l.stride) {
        b->layout.pixelStride = l.stride;
        HCvDecodeBufConfig::recompute(*b);
    }
    HCvDecodeBufConfig::setAlignment(*b, l.alignment);
    if (l.bgr) {
        const uint8_t order[3] = {2, 1, 0};
        HCvDecodeBufConfig::setSampleMap(*b, order);
    }
    const uint64_t size = HCvDecodeBufConfig::alloc(*b, nullptr);
    EXPECT_NE(0u, size);
    std::memset(b->pBits, 0xA5, size);
    return b;
}

// The tile name rules, written out: r.c.w.h.c(model).bps.smp(type).bip.raw
// below "<level>/<row>/".
std::string expectedTile(const char* level, int r, int c, int w, int h, int model, int bps, int type)
{
    return std::string(level) + "/" + std::to_string(r) + "/r" + std::to_string(r) + ".c" + std::to_string(c) + ".w" +
           std::to_string(w) + ".h" + std::to_string(h) + ".c" + std::to_string(model) + ".bps" +
           std::to_string(bps) + ".smp" + std::to_string(type) + ".bip.raw";
}

TEST(PixelCacheSettings, DefaultsAndSetters)
{
    HCvPersistantPixelCache* c = new HCvPersistantPixelCache();
    uint32_t w = 0, h = 0;
    EXPECT_EQ(S_OK, c->GetTileSize(&w, &h));
    EXPECT_EQ(512u, w);
    EXPECT_EQ(512u, h);
    EXPECT_EQ(S_OK, c->GetTileSize(nullptr, nullptr));
    EXPECT_EQ(0.0, c->GetTileRatioThreshold());
    EXPECT_EQ(0.0, c->GetUtilityThreshold());
    EXPECT_EQ(3u, c->GetMaxCuts());
    EXPECT_EQ(1.0, c->GetMaxMagnification());
    EXPECT_EQ(nullptr, c->GetCacheDirectory());
    EXPECT_EQ(0.5, c->GetRealParameter());
    EXPECT_EQ(0u, c->GetIntegerParameter());

    // A tile side of 0 is refused and the old size kept.
    EXPECT_EQ(S_OK, c->SetTileSize(300, 200));
    EXPECT_EQ(E_INVALIDARG, c->SetTileSize(0, 64));
    EXPECT_EQ(E_INVALIDARG, c->SetTileSize(64, 0));
    c->GetTileSize(&w, &h);
    EXPECT_EQ(300u, w);
    EXPECT_EQ(200u, h);

    const struct {
        const char* given;
        const char* stored;
    } directories[] = {
        {"/data/tiles", "/data/tiles/"}, {"/data/tiles/", "/data/tiles/"}, {"/data/tiles//", "/data/tiles/"},
        {"/data/tiles\\", "/data/tiles/"}, {"tiles", "tiles/"}, {"/", "/"}, {"", nullptr}, {nullptr, nullptr},
    };
    for (const auto& d : directories) {
        c->SetCacheDirectory("/somewhere");
        EXPECT_EQ(S_OK, c->SetCacheDirectory(d.given));
        if (d.stored)
            EXPECT_STREQ(d.stored, c->GetCacheDirectory()) << (d.given ? d.given : "null");
        else
            EXPECT_EQ(nullptr, c->GetCacheDirectory()) << (d.given ? d.given : "null");
    }

    // Both settings interfaces are one table; the geo interfaces are there.
    void* one = nullptr;
    void* two = nullptr;
    ASSERT_EQ(S_OK, c->QueryInterface(IID_IHCPersistantPixelCache, &one));
    ASSERT_EQ(S_OK, c->QueryInterface(IID_IHCPersistantPixelCache2, &two));
    EXPECT_EQ(one, two);
    static_cast<IUnknown*>(one)->Release();
    static_cast<IUnknown*>(two)->Release();
    for (const IID* iid : {&IID_IHCGeoRaster, &IID_IHCGeoSpatialInfo, &IID_IHCResamplerConfig, &IID_IHCContentImp}) {
        void* p = nullptr;
        EXPECT_EQ(S_OK, c->QueryInterface(*iid, &p));
        static_cast<IUnknown*>(p)->Release();
    }
    EXPECT_EQ(E_INVALIDARG, c->QueryInterface(IID_IHCPersistantPixelCache, nullptr));
    EXPECT_EQ(0u, c->Release());
}

TEST(PixelCacheNaming, LevelsAndFileNames)
{
    const struct {
        double mag;
        const char* level;
    } levels[] = {{1.0, "-0.000000"}, {0.5, "1.000000"}, {0.25, "2.000000"}, {2.0, "-1.000000"}, {0.125, "3.000000"}};
    for (const auto& l : levels)
        EXPECT_EQ(l.level, levelDirectoryName(l.mag)) << l.mag;

    HCvDecodeBuffer tile{};
    tile.scene = HCvScene{3584, 1536, 512, 512, 0.5};
    tile.layout.colorModel = HCV_CM_RGB;
    tile.layout.bitsPerSample = 8;
    tile.layout.sampleType = HCV_TYPE_UINT8;
    EXPECT_EQ("r3.c7.w512.h512.c1.bps8.smp0.bip.raw", tileFileName(3, 7, tile));

    HCvPersistantPixelCache* c = new HCvPersistantPixelCache();
    c->SetCacheDirectory("/data/tiles");
    EXPECT_STREQ("/data/tiles/1.000000/3/r3.c7.w512.h512.c1.bps8.smp0.bip.raw", c->tilePath(3, 7, tile).utf8Path());
    tile.scene = HCvScene{0, 0, 300, 200, 1.0};
    tile.layout.sampleType = HCV_TYPE_INT16;
    tile.layout.bitsPerSample = 12;
    EXPECT_STREQ("/data/tiles/-0.000000/0/r0.c0.w300.h200.c1.bps12.smp3.bip.raw", c->tilePath(0, 0, tile).utf8Path());
    c->Release();
}

TEST(PixelCacheProps, OctavesOnlyAndNullRecord)
{
    PatternDecoder d(300, 200);
    d.extraFlags = HCV_CAP_CONTINUOUS_MAG;
    Chain chain(d);
    HCvRasterProps p;
    ASSERT_EQ(S_OK, chain.cache->GetRasterProps(&p));
    EXPECT_EQ(0u, p.flags & HCV_CAP_CONTINUOUS_MAG);
    EXPECT_NE(0u, p.flags & HCV_CAP_OCTAVE_MAG);
    EXPECT_NE(0u, p.flags & 0x10);
    EXPECT_EQ(E_INVALIDARG, chain.cache->GetRasterProps(nullptr));
    EXPECT_EQ(E_INVALIDARG, chain.cache->Decode(nullptr, HCV_BEST_QUALITY, nullptr));
}

// The link state is taken again once the decoder below is initialised: the
// host links first, and a decoder knows nothing before Init.
TEST(PixelCacheLink, StateTakenAgainAfterInit)
{
    PatternDecoder d(300, 200, 3, 16, true);
    d.needsInit = true;
    Chain chain(d);
    EXPECT_EQ(0u, chain.cache->sourceLayout().samplesPerPixel);
    ASSERT_EQ(S_OK, chain.cache->Init());
    EXPECT_EQ(3u, chain.cache->sourceLayout().samplesPerPixel);
    EXPECT_EQ(HCV_TYPE_INT16, chain.cache->sourceLayout().sampleType);
    const HCvDecodeBufConfig& bg = chain.cache->background();
    ASSERT_NE(nullptr, bg.pBits);
    for (uint32_t b = 0; b < 3; ++b)
        EXPECT_EQ(backgroundSample(HCV_TYPE_INT16, b), readSample(bg, b, 0, 0));

    // Without dims interface and background, the size comes from the
    // navigator and the background is the lowest value the buffer holds in
    // every type (0, -128, 0, -32768, 0.0): with a background interface
    // that has none, and without one.
    for (bool answers : {true, false})
        for (uint32_t type : {HCV_TYPE_UINT8, HCV_TYPE_INT8, HCV_TYPE_UINT16, HCV_TYPE_INT16, HCV_TYPE_FLOAT32}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << (answers ? " no background" : " no interface"));
            PatternDecoder plain(300, 200);
            plain.answerDims = false;
            plain.answerBackground = answers;
            plain.hasBackground = false;
            CacheDir dir;
            Chain other(plain, dir.path);
            Layout l;
            l.type = type;
            auto buf = request(plain, HCvScene{250, 150, 100, 100, 1.0}, l);
            ASSERT_EQ(S_OK, other.cache->Decode(buf.get(), HCV_BEST_QUALITY, nullptr));
            EXPECT_EQ(0, patternMismatches(*buf, 300, 200, false));
        }
}

class PixelCacheDecode : public ::testing::Test {
protected:
    CacheDir dir;
};

// A 300 x 200 image with 512 x 512 tiles is one tile of 300 x 200: the
// first decode writes it from one cut, the second reads it.
TEST_F(PixelCacheDecode, SmallImageIsOneTile)
{
    PatternDecoder d(300, 200);
    Chain chain(d, dir.path);
    auto first = request(d, HCvScene{0, 0, 300, 200, 1.0});
    ASSERT_EQ(S_OK, chain.cache->Decode(first.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_EQ(0, patternMismatches(*first, 300, 200, true));
    EXPECT_EQ("1/1", chain.lastCuts());
    EXPECT_EQ(1, chain.lastCount("cacheWrites: "));
    ASSERT_EQ(1, d.decodes.load());
    EXPECT_EQ(300.0, d.scenes[0].width);
    EXPECT_EQ(HCV_BEST_QUALITY, d.qualities[0]);
    const std::vector<TreeFile> files = treeFiles(dir.path);
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(expectedTile("-0.000000", 0, 0, 300, 200, 1, 8, 0), files[0].path);
    EXPECT_EQ(300u * 200 * 3, files[0].size);
    EXPECT_EQ(3u, first->reserved1);

    auto second = request(d, HCvScene{0, 0, 300, 200, 1.0});
    ASSERT_EQ(S_OK, chain.cache->Decode(second.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_EQ(1, d.decodes.load());
    EXPECT_EQ("0/0", chain.lastCuts());
    EXPECT_EQ(1, chain.lastCount("cacheReads: "));
    EXPECT_EQ(0, patternMismatches(*second, 300, 200, true));
    EXPECT_EQ(3u, second->reserved1);
}

// A request over many tiles: one cut, every touched tile written; then
// every tile read, nothing decoded below.
TEST_F(PixelCacheDecode, SecondRequestReadsEveryTile)
{
    PatternDecoder d(1000, 700);
    Chain chain(d, dir.path);
    chain.cache->SetTileSize(256, 256);
    const HCvScene scene{100, 100, 600, 500, 1.0};
    auto first = request(d, scene);
    ASSERT_EQ(S_OK, chain.cache->Decode(first.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_EQ(0, patternMismatches(*first, 1000, 700, true));
    EXPECT_EQ("1/1", chain.lastCuts());
    ASSERT_EQ(1, d.decodes.load());
    // The cut covers tiles 0..2 x 0..2 whole.
    EXPECT_EQ(0.0, d.scenes[0].x);
    EXPECT_EQ(768.0, d.scenes[0].width);
    EXPECT_EQ(700.0, d.scenes[0].height); // the bottom row ends at the image

    std::vector<std::string> want;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            want.push_back(expectedTile("-0.000000", r, c, 256, r == 2 ? 700 - 512 : 256, 1, 8, 0));
    std::sort(want.begin(), want.end());
    std::vector<std::string> got;
    for (const TreeFile& f : treeFiles(dir.path))
        got.push_back(f.path);
    EXPECT_EQ(want, got);

    auto second = request(d, scene);
    ASSERT_EQ(S_OK, chain.cache->Decode(second.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_EQ(1, d.decodes.load());
    EXPECT_EQ("0/0", chain.lastCuts());
    EXPECT_EQ(9, chain.lastCount("cacheReads: "));
    EXPECT_EQ(0, patternMismatches(*second, 1000, 700, true));
}

// Missing tiles in four rectangles with max cuts 3: the request is decoded
// in one call, present tiles are not read, only whole tiles are written.
TEST_F(PixelCacheDecode, TooManyCutsDecodeOnce)
{
    PatternDecoder d(1024, 1024);
    Chain chain(d, dir.path);
    chain.cache->SetTileSize(128, 128);
    // Row 1 and column 1 of tiles present.
    for (const HCvScene s : {HCvScene{0, 128, 512, 128, 1.0}, HCvScene{128, 0, 128, 512, 1.0}}) {
        auto b = request(d, s);
        ASSERT_EQ(S_OK, chain.cache->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    }
    const std::vector<TreeFile> before = treeFiles(dir.path);
    ASSERT_EQ(7u, before.size());
    d.decodes = 0;
    d.scenes.clear();

    const HCvScene scene{10, 10, 502, 502, 1.0};
    auto b = request(d, scene);
    ASSERT_EQ(S_OK, chain.cache->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_EQ(0, patternMismatches(*b, 1024, 1024, true));
    EXPECT_EQ("0/4", chain.lastCuts());
    EXPECT_EQ(0, chain.lastCount("cacheReads: "));
    ASSERT_EQ(1, d.decodes.load());
    EXPECT_EQ(10.0, d.scenes[0].x);
    EXPECT_EQ(502.0, d.scenes[0].width);
    // New: the whole missing tiles, rows and columns 2 to 3.
    std::set<std::string> added;
    for (const TreeFile& f : treeFiles(dir.path))
        added.insert(f.path);
    for (const TreeFile& f : before)
        added.erase(f.path);
    std::set<std::string> want;
    for (int r = 2; r < 4; ++r)
        for (int c = 2; c < 4; ++c)
            want.insert(expectedTile("-0.000000", r, c, 128, 128, 1, 8, 0));
    EXPECT_EQ(want, added);
    EXPECT_EQ(4, chain.lastCount("cacheWrites: "));
}

// A request reaching past the image decoded in one call: its edge tiles
// are cut at the image, under the names the survey reads.
TEST_F(PixelCacheDecode, OneCallTilesEndAtTheImage)
{
    PatternDecoder d(300, 200);
    Chain chain(d, dir.path);
    chain.cache->SetTileSize(128, 128);
    chain.cache->SetMaxCuts(0);
    auto first = request(d, HCvScene{0, 0, 400, 300, 1.0});
    ASSERT_EQ(S_OK, chain.cache->Decode(first.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_EQ(0, patternMismatches(*first, 300, 200, true));
    EXPECT_EQ("0/1", chain.lastCuts());
    std::vector<std::string> want;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            want.push_back(expectedTile("-0.000000", r, c, c == 2 ? 44 : 128, r == 1 ? 72 : 128, 1, 8, 0));
    std::sort(want.begin(), want.end());
    std::vector<std::string> got;
    for (const TreeFile& f : treeFiles(dir.path))
        got.push_back(f.path);
    EXPECT_EQ(want, got);

    d.decodes = 0;
    auto second = request(d, HCvScene{0, 0, 400, 300, 1.0});
    ASSERT_EQ(S_OK, chain.cache->Decode(second.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_EQ(1, d.decodes.load()); // the background: one pixel outside the image
    EXPECT_EQ("0/0", chain.lastCuts());
    EXPECT_EQ(6, chain.lastCount("cacheReads: "));
    EXPECT_EQ(0, patternMismatches(*second, 300, 200, true));
}

// The utility threshold shrinks a cut to the request and writes no tile;
// without it the whole tile is decoded and written.
TEST_F(PixelCacheDecode, UtilityThreshold)
{
    for (const double threshold : {0.25, 0.0}) {
        CacheDir local;
        PatternDecoder d(2000, 2000);
        Chain chain(d, local.path);
        chain.cache->SetUtilityThreshold(threshold);
        auto b = request(d, HCvScene{600, 700, 100, 100, 1.0});
        ASSERT_EQ(S_OK, chain.cache->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
        EXPECT_EQ(0, patternMismatches(*b, 2000, 2000, true));
        ASSERT_EQ(1, d.decodes.load());
        const std::vector<TreeFile> files = treeFiles(local.path);
        if (threshold > 0) {
            EXPECT_EQ(600.0, d.scenes[0].x);
            EXPECT_EQ(100.0, d.scenes[0].width);
            EXPECT_TRUE(files.empty());
        } else {
            EXPECT_EQ(512.0, d.scenes[0].x);
            EXPECT_EQ(512.0, d.scenes[0].width);
            ASSERT_EQ(1u, files.size());
            EXPECT_EQ(expectedTile("-0.000000", 1, 1, 512, 512, 1, 8, 0), files[0].path);
        }
    }
}

// A watermarker below the cache stamps the bottom-right corner of each tile
// of the grid (cut at the image's edge, a stamp cut to a tile smaller than
// it), whatever was asked before and whatever the cut settings: scenes asked
// in order over a fresh tree, shuffled over a fresh tree and shuffled again
// over the first tree all give those pixels.
TEST_F(PixelCacheDecode, WatermarkBelowStampsEachTileWhateverCameBefore)
{
    registerColorSpaceTransformers();
    constexpr uint32_t kW = 150, kH = 110, kTile = 32, kMarkW = 7, kMarkH = 5;
    // Above any pattern sample (at most 250).
    auto markSample = [](uint32_t b, int64_t x, int64_t y) { return double(251 + (b + x + 2 * y) % 5); };
    // At 1/4 the image is 38 x 28: its last tile column is 6 wide, less
    // than the stamp, and the rows are one tile of 28.
    auto expected = [&](uint32_t band, int64_t x, int64_t y, double mag) {
        const int64_t w = sizeAtMag(kW, mag), h = sizeAtMag(kH, mag);
        if (x < 0 || y < 0 || x >= w || y >= h)
            return backgroundSample(HCV_TYPE_UINT8, band);
        const int64_t tw = std::min<int64_t>(kTile, w), th = std::min<int64_t>(kTile, h);
        const int64_t x0 = x / tw * tw, y0 = y / th * th;
        const int64_t tileW = std::min(tw, w - x0), tileH = std::min(th, h - y0);
        const int64_t dx = std::max<int64_t>(tileW - kMarkW, 0), dy = std::max<int64_t>(tileH - kMarkH, 0);
        const int64_t lx = x - x0 - dx, ly = y - y0 - dy;
        if (lx >= 0 && ly >= 0 && lx < kMarkW && ly < kMarkH)
            return markSample(band, lx, ly);
        return cacheSample(HCV_TYPE_UINT8, band, x, y, levelOf(mag));
    };

    std::mt19937 random(2024);
    std::vector<HCvScene> scenes;
    const double mags[] = {1.0, 0.5, 0.25};
    for (int i = 0; i < 60; ++i) {
        const double mag = mags[random() % 3];
        const int w = int(sizeAtMag(kW, mag)), h = int(sizeAtMag(kH, mag));
        scenes.push_back(HCvScene{double(int(random() % uint32_t(w + 10)) - 5),
                                  double(int(random() % uint32_t(h + 10)) - 5), double(1 + random() % 70),
                                  double(1 + random() % 50), mag});
    }
    std::vector<HCvScene> shuffled = scenes;
    std::shuffle(shuffled.begin(), shuffled.end(), random);

    const struct {
        uint32_t maxCuts;
        double utility;
    } settings[] = {{3, 0.0}, {0, 0.0}, {1000, 0.5}};
    for (const auto& setting : settings) {
        SCOPED_TRACE("max cuts " + std::to_string(setting.maxCuts) + ", utility " + std::to_string(setting.utility));
        PatternDecoder d(kW, kH);
        HCvWatermarkerImp* marker = new HCvWatermarkerImp();
        ASSERT_EQ(S_OK, marker->SetContainedImp(&d));
        {
            auto mark = request(d, HCvScene{0, 0, kMarkW, kMarkH, 1.0});
            for (uint32_t y = 0; y < kMarkH; ++y)
                for (uint32_t x = 0; x < kMarkW; ++x)
                    for (uint32_t b = 0; b < 3; ++b)
                        writeSample(*mark, b, x, y, markSample(b, x, y));
            ASSERT_EQ(S_OK, marker->SetWatermark(mark.get()));
        }
        CacheDir first, second;
        struct Pass {
            const char* what;
            const std::string& directory;
            const std::vector<HCvScene>& order;
        } passes[] = {{"in order", first.path, scenes},
                      {"shuffled", second.path, shuffled},
                      {"shuffled again", first.path, shuffled}};
        for (const Pass& pass : passes) {
            HCvPersistantPixelCache* cache = new HCvPersistantPixelCache();
            ASSERT_EQ(S_OK, cache->SetContainedImp(marker));
            cache->SetCacheDirectory(pass.directory.c_str());
            cache->SetTileSize(kTile, kTile);
            cache->SetMaxCuts(setting.maxCuts);
            cache->SetUtilityThreshold(setting.utility);
            int wrong = 0;
            for (const HCvScene& scene : pass.order) {
                auto b = request(d, scene);
                ASSERT_EQ(S_OK, cache->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
                int bad = 0;
                for (uint32_t j = 0; j < uint32_t(scene.height); ++j)
                    for (uint32_t i = 0; i < uint32_t(scene.width); ++i)
                        for (uint32_t band = 0; band < 3; ++band)
                            bad += readSample(*b, band, i, j) !=
                                   expected(band, int64_t(scene.x) + i, int64_t(scene.y) + j, scene.mag);
                wrong += bad != 0;
            }
            EXPECT_EQ(0, wrong) << pass.what << ": scenes whose pixels differ";
            cache->Release();
        }
        marker->Release();
    }
    clearColorSpaceTransformers();
}

// Requests the cache does not serve go straight below with their own
// quality, and write nothing.
TEST_F(PixelCacheDecode, Bypasses)
{
    struct Case {
        const char* what;
        HCvScene scene;
        Layout layout;
        int32_t quality;
        double ratioThreshold;
        bool directory;
    } cases[] = {
        {"magnification above the maximum", {0, 0, 100, 100, 2.0}, {}, HCV_BEST_QUALITY, 0, true},
        {"no directory", {0, 0, 100, 100, 1.0}, {}, HCV_BEST_QUALITY, 0, false},
        {"padded stride", {0, 0, 100, 100, 1.0}, {HCV_TYPE_UINT8, HCV_ORDER_BIP, true, 1, 4}, HCV_BEST_QUALITY, 0, true},
        {"fractional corner", {0.5, 0, 100, 100, 1.0}, {}, HCV_BEST_QUALITY, 0, true},
        {"fractional size", {0, 0, 100.5, 100, 1.0}, {}, HCV_BEST_QUALITY, 0, true},
        {"tile ratio", {0, 0, 100, 100, 1.0}, {}, HCV_BEST_QUALITY, 0.9, true}, // 512 / 600 < 0.9
        {"check only", {0, 0, 100, 100, 1.0}, {}, 0, 0, true},
    };
    for (const Case& c : cases) {
        CacheDir local;
        PatternDecoder d(600, 600);
        Chain chain(d, c.directory ? local.path : std::string());
        chain.cache->SetTileRatioThreshold(c.ratioThreshold);
        auto b = request(d, c.scene, c.layout);
        ASSERT_EQ(S_OK, chain.cache->Decode(b.get(), c.quality, nullptr)) << c.what;
        ASSERT_EQ(1, d.decodes.load()) << c.what;
        EXPECT_EQ(c.scene.x, d.scenes[0].x) << c.what;
        EXPECT_EQ(c.scene.width, d.scenes[0].width) << c.what;
        EXPECT_EQ(c.scene.mag, d.scenes[0].mag) << c.what;
        EXPECT_EQ(c.quality, d.qualities[0]) << c.what;
        EXPECT_TRUE(treeFiles(local.path).empty()) << c.what;
        if (c.quality) {
            EXPECT_EQ(0, patternMismatches(*b, 600, 600, true)) << c.what;
        }
    }
    // At magnification 1 (the maximum) the cache serves the request.
    PatternDecoder d(600, 600);
    Chain chain(d, dir.path);
    auto b = request(d, HCvScene{0, 0, 100, 100, 1.0});
    ASSERT_EQ(S_OK, chain.cache->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_EQ(1u, treeFiles(dir.path).size());
}

// Every data type and layout, inside, half outside and wholly outside the
// image, at three magnifications: equal to the pattern, first from cuts and
// then from tiles; the outside in the request's own type (signed and float
// included), or zeros when the image has no background.
TEST_F(PixelCacheDecode, LayoutsTypesAndOutside)
{
    const Layout layouts[] = {
        {HCV_TYPE_UINT8, HCV_ORDER_BIP, false, 1, 0}, {HCV_TYPE_INT8, HCV_ORDER_BSQ, false, 1, 0},
        {HCV_TYPE_UINT16, HCV_ORDER_BIP, true, 4, 0}, {HCV_TYPE_INT16, HCV_ORDER_BIP, false, 8, 0},
        {HCV_TYPE_FLOAT32, HCV_ORDER_BIP, true, 1, 0}, {HCV_TYPE_FLOAT32, HCV_ORDER_BSQ, false, 1, 0},
    };
    const HCvScene scenes[] = {
        {20, 30, 150, 90, 1.0},      {-40, 150, 120, 100, 1.0}, {250, -20, 100, 60, 0.5},
        {600, 600, 50, 50, 1.0},     {10, 10, 70, 40, 0.25},    {-30, -30, 20, 20, 0.5},
    };
    for (const bool background : {true, false}) {
        for (const Layout& l : layouts) {
            CacheDir local;
            PatternDecoder d(300, 200);
            d.hasBackground = background;
            Chain chain(d, local.path);
            chain.cache->SetTileSize(64, 48);
            for (const HCvScene& s : scenes) {
                for (int pass = 0; pass < 2; ++pass) {
                    auto b = request(d, s, l);
                    ASSERT_EQ(S_OK, chain.cache->Decode(b.get(), HCV_BEST_QUALITY, nullptr))
                        << "type " << l.type << " scene " << s.x << "," << s.y;
                    EXPECT_EQ(0, patternMismatches(*b, 300, 200, background))
                        << "type " << l.type << " order " << l.order << " bgr " << l.bgr << " scene " << s.x << ","
                        << s.y << " mag " << s.mag << " pass " << pass;
                }
            }
            // No file is larger or smaller than its name says.
            for (const TreeFile& f : treeFiles(local.path)) {
                unsigned r, c, w, h, model, bps, type;
                const std::string name = f.path.substr(f.path.rfind('/') + 1);
                ASSERT_EQ(7, std::sscanf(name.c_str(), "r%u.c%u.w%u.h%u.c%u.bps%u.smp%u", &r, &c, &w, &h, &model,
                                         &bps, &type))
                    << f.path;
                EXPECT_EQ(uint64_t(w) * h * 3 * bytesOf(type), f.size) << f.path;
            }
        }
    }
}

// A short file under a tile name is replaced; a longer one (another
// layout's) is neither read nor replaced; a FIFO or a directory under a tile
// name is passed over without hanging.
TEST_F(PixelCacheDecode, DamagedAndForeignTileFiles)
{
    PatternDecoder d(300, 200);
    const std::string tile = dir.path + expectedTile("-0.000000", 0, 0, 300, 200, 1, 8, 0);
    const uint64_t size = 300 * 200 * 3;
    const auto decodeOnce = [&](const char* what) {
        Chain chain(d, dir.path);
        auto b = request(d, HCvScene{0, 0, 300, 200, 1.0});
        ASSERT_EQ(S_OK, chain.cache->Decode(b.get(), HCV_BEST_QUALITY, nullptr)) << what;
        EXPECT_EQ(0, patternMismatches(*b, 300, 200, true)) << what;
    };
    decodeOnce("first");
    ASSERT_EQ(0, truncate(tile.c_str(), off_t(size - 1)));
    d.decodes = 0;
    decodeOnce("short");
    EXPECT_EQ(1, d.decodes.load());
    struct stat st;
    ASSERT_EQ(0, stat(tile.c_str(), &st));
    EXPECT_EQ(off_t(size), st.st_size);

    ASSERT_EQ(0, truncate(tile.c_str(), off_t(size + 10)));
    d.decodes = 0;
    decodeOnce("long");
    EXPECT_EQ(1, d.decodes.load());
    ASSERT_EQ(0, stat(tile.c_str(), &st));
    EXPECT_EQ(off_t(size + 10), st.st_size);

    ASSERT_EQ(0, unlink(tile.c_str()));
    ASSERT_EQ(0, mkfifo(tile.c_str(), 0600));
    decodeOnce("fifo");
    ASSERT_EQ(0, unlink(tile.c_str()));
    ASSERT_EQ(0, mkdir(tile.c_str(), 0700));
    decodeOnce("directory");
    // No temporary is left by any of these.
    for (const TreeFile& f : treeFiles(dir.path))
        EXPECT_EQ(std::string::npos, f.path.find("/.")) << f.path;
}

// A tile that cannot be written (its row directory's name is taken by a
// file) costs only the cache entry.
TEST_F(PixelCacheDecode, UnwritableTreeStillDecodes)
{
    PatternDecoder d(300, 200);
    Chain chain(d, dir.path);
    ASSERT_EQ(0, mkdir((dir.path + "-0.000000").c_str(), 0700));
    std::ofstream(dir.path + "-0.000000/0") << "in the way";
    auto b = request(d, HCvScene{0, 0, 300, 200, 1.0});
    ASSERT_EQ(S_OK, chain.cache->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_EQ(0, patternMismatches(*b, 300, 200, true));
    EXPECT_FALSE(chain.logger.find("3 HCvPersistantPixelCache::splitAndCache: error writing file").empty());
    EXPECT_EQ(0, chain.lastCount("cacheWrites: "));
}

// A failing decode below is reported, never S_OK.
TEST_F(PixelCacheDecode, FailingDecodeBelow)
{
    PatternDecoder d(300, 200);
    d.failDecodes = true;
    Chain chain(d, dir.path);
    auto b = request(d, HCvScene{0, 0, 300, 200, 1.0});
    EXPECT_EQ(E_FAIL, chain.cache->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_TRUE(treeFiles(dir.path).empty());
}

// Temporaries left by a killed writer go when the tile is next written,
// once they are old enough; a young one may belong to a live writer.
TEST_F(PixelCacheDecode, StaleTemporariesRemoved)
{
    PatternDecoder d(300, 200);
    const std::string rowDir = dir.path + "-0.000000/0/";
    ASSERT_EQ(0, mkdir((dir.path + "-0.000000").c_str(), 0700));
    ASSERT_EQ(0, mkdir(rowDir.c_str(), 0700));
    const std::string name = "r0.c0.w300.h200.c1.bps8.smp0.bip.raw";
    const std::string stale = rowDir + "." + name + ".1.2.3.tmp";
    const std::string young = rowDir + "." + name + ".4.5.6.tmp";
    std::ofstream(stale) << "partial";
    std::ofstream(young) << "partial";
    struct utimbuf old{};
    old.actime = old.modtime = time(nullptr) - HCvPersistantPixelCache::kStaleTemporarySeconds - 60;
    ASSERT_EQ(0, utime(stale.c_str(), &old));

    Chain chain(d, dir.path);
    auto b = request(d, HCvScene{0, 0, 300, 200, 1.0});
    ASSERT_EQ(S_OK, chain.cache->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_NE(0, access(stale.c_str(), F_OK));
    EXPECT_EQ(0, access(young.c_str(), F_OK));
    EXPECT_EQ(0, access((rowDir + name).c_str(), F_OK));

    // Beside a tile that exists now, a writer that finds it whole still
    // sweeps.
    std::ofstream(stale) << "partial";
    ASSERT_EQ(0, utime(stale.c_str(), &old));
    bool written = true;
    ASSERT_EQ(S_OK, chain.cache->writeTileFile(HCFileSpec((rowDir + name).c_str(), HCFileSpec::kUtf8), *b, written));
    EXPECT_FALSE(written);
    EXPECT_NE(0, access(stale.c_str(), F_OK));
    EXPECT_EQ(0, access(young.c_str(), F_OK));
}

// Writing one tile from a band-sequential source gives the same file as
// from an interleaved one; an existing file (even empty... of full size) is
// kept and reported as not written.
TEST_F(PixelCacheDecode, WriteTileFileLayouts)
{
    PatternDecoder d(64, 32);
    Chain chain(d, dir.path);
    auto bip = request(d, HCvScene{0, 0, 64, 32, 1.0});
    auto bsq = request(d, HCvScene{0, 0, 64, 32, 1.0}, Layout{HCV_TYPE_UINT8, HCV_ORDER_BSQ, false, 1, 0});
    d.Decode(bip.get(), HCV_BEST_QUALITY, nullptr);
    d.Decode(bsq.get(), HCV_BEST_QUALITY, nullptr);
    const HCFileSpec a((dir.path + "a/t.raw").c_str(), HCFileSpec::kUtf8);
    const HCFileSpec b((dir.path + "b/t.raw").c_str(), HCFileSpec::kUtf8);
    bool written = false;
    ASSERT_EQ(S_OK, chain.cache->writeTileFile(a, *bip, written));
    EXPECT_TRUE(written);
    ASSERT_EQ(S_OK, chain.cache->writeTileFile(b, *bsq, written));
    EXPECT_TRUE(written);
    std::ifstream fa(dir.path + "a/t.raw", std::ios::binary), fb(dir.path + "b/t.raw", std::ios::binary);
    const std::string ca((std::istreambuf_iterator<char>(fa)), {}), cb((std::istreambuf_iterator<char>(fb)), {});
    EXPECT_EQ(64u * 32 * 3, ca.size());
    EXPECT_EQ(ca, cb);
    // Row-major, interleaved, natural band order.
    EXPECT_EQ(char(cacheSample(HCV_TYPE_UINT8, 2, 5, 7, 0)), ca[(7 * 64 + 5) * 3 + 2]);
    ASSERT_EQ(S_OK, chain.cache->writeTileFile(a, *bsq, written));
    EXPECT_FALSE(written);

    // Reading wants the exact size.
    HCvDecodeBufConfig tile;
    HCvDecodeBufConfig::initFromLayout(tile, bip->scene, bip->layout);
    HCvDecodeBufConfig::alloc(tile, nullptr);
    EXPECT_EQ(S_OK, chain.cache->readTileFile(a, tile));
    EXPECT_EQ(0, std::memcmp(tile.pBits, ca.data(), ca.size()));
    ASSERT_EQ(0, truncate((dir.path + "a/t.raw").c_str(), 100));
    EXPECT_EQ(E_FAIL, chain.cache->readTileFile(a, tile));
    const HCFileSpec none((dir.path + "none.raw").c_str(), HCFileSpec::kUtf8);
    EXPECT_EQ(makeHResult(0x80040001u), chain.cache->readTileFile(none, tile));
}

} // namespace

namespace {

// The class table's factory makes a live cache that answers its interfaces.
TEST(PixelCacheClass, CreatedThroughTheFactory)
{
    IUnknown* object = nullptr;
    ASSERT_EQ(S_OK, HCvPersistantPixelCache::createInstance(nullptr, &object));
    for (const IID* iid : {&IID_IHCContentImp, &IID_IHCPersistantPixelCache2, &IID_IHCGeoRaster}) {
        void* p = nullptr;
        EXPECT_EQ(S_OK, object->QueryInterface(*iid, &p));
        static_cast<IUnknown*>(p)->Release();
    }
    EXPECT_EQ(0u, object->Release());
    EXPECT_EQ(E_INVALIDARG, HCvPersistantPixelCache::createInstance(nullptr, nullptr));
}

} // namespace

namespace {

// A disk that takes no more (a file size limit): the tile is not written,
// its temporary is removed, and the decode still succeeds.
TEST(PixelCacheFullDisk, WriteFailureLeavesNothing)
{
    CacheDir dir;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        PatternDecoder d(300, 200);
        bool ok;
        {
            Chain chain(d, dir.path);
            auto b = request(d, HCvScene{0, 0, 300, 200, 1.0});
            ok = chain.cache->Decode(b.get(), HCV_BEST_QUALITY, nullptr) == S_OK &&
                 patternMismatches(*b, 300, 200, true) == 0 &&
                 !chain.logger.find("3 tried to write").empty() && chain.lastCount("cacheWrites: ") == 0;
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(treeFiles(dir.path).empty());
}

} // namespace
