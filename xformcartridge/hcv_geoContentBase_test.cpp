/*
 * Tests HCvGeoContentBase over a PatternDecoder that carries a fixed georeference: reference
 * matching, how rectangles become scenes and pixels, the refusal codes, decoding through the
 * persistent cache, and the log line written for an image without a coordinate system. GeoChain
 * wires a decoder, a FixedReference and a heap-allocated GeoObject together. Each test then checks
 * the decoder's recorded scenes, qualities and decode count, and compares the buffer's pixels with
 * the pattern computed independently by patternMismatches.
 */
#include "hcv_cacheTesting.h"
#include "hcv_geoContentBase.h"
#include "hcv_persistantPixelCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>


namespace {

using namespace Halcyra;
using namespace Halcyra::testing;

// The base alone, as a derived class without overrides would be.
class GeoObject : public HCvGeoContentBase {};

// An object over a georeferenced 400 x 300 pattern image: upper-left
// corner at (1000, 2000), 2 units per pixel, y going down.
struct GeoChain {
    // The decoder is 400 x 300 with the default 3 unsigned 8-bit bands; geo must be on for it to
    // hand out IHCGeoSpatialInfo.
    GeoChain() : decoder(400, 300), reference("EPSG:32631", "WKT A")
    {
        decoder.geo = true;
        decoder.domain = HCvSpatialDomain{1000, 2000, 2, -2};
        decoder.reference = &reference;
        object = new GeoObject();
        object->SetContainedImp(&decoder);
    }
    // The destructor body runs before the members are destroyed, so the object is released while
    // the decoder and reference below it still exist.
    ~GeoChain() { object->Release(); }

    PatternDecoder decoder;
    FixedReference reference;
    GeoObject* object;
};

std::unique_ptr<HCvDecodeBufConfig> buffer(PatternDecoder& d, double w, double h)
{
    HCvRasterProps props;
    d.GetRasterProps(&props);
    auto b = std::make_unique<HCvDecodeBufConfig>();
    // The buffer gets a scene at the origin with magnification 1 and the decoder's own layout;
    // DecodeGeo later replaces the scene with the one it decodes.
    HCvDecodeBufConfig::init(*b, HCvScene{0, 0, w, h, 1.0}, props, false);
    HCvDecodeBufConfig::alloc(*b, nullptr);
    return b;
}

TEST(SameSpatialReference, Table)
{
    // Notable rows: srsA and srsB differ in SRS but share W1, so they match; noSrs has no SRS, so
    // WKT decides and W1 matches; nothing has no texts at all, so it fails to match even itself.
    FixedReference srsA("EPSG:1", "W1"), srsA2("EPSG:1", "W2"), srsB("EPSG:2", "W1"), srsC("EPSG:3", "W3"),
        noSrs(nullptr, "W1"), nothing(nullptr, nullptr);
    const struct {
        IHCGeoSpatialReference* a;
        IHCGeoSpatialReference* b;
        bool same;
    } cases[] = {
        {nullptr, nullptr, true}, {&srsA, nullptr, false}, {nullptr, &srsA, false},
        {&srsA, &srsA2, true},    {&srsA, &srsB, true},    {&srsA, &srsC, false},
        {&noSrs, &srsA, true},    {&nothing, &nothing, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].same, sameSpatialReference(cases[i].a, cases[i].b)) << "case " << i;
}

// The rectangle's pixels, worked out by hand from the georeference: x =
// (X - 1000) / 2, y = (2000 - Y) / 2, at the magnification where the
// rectangle fills the buffer.
TEST(GeoContentBase, RectangleBecomesTheScene)
{
    // Worked example for the second row: 128 units at 2 per pixel is 64 pixels, and fitting them
    // into 32 gives magnification 0.5. The corner is x = (1200 - 1000) / 2 x 0.5 = 50 and y =
    // (2000 - 1900) / 2 x 0.5 = 25. The third row covers the whole image, 800 units or 400 pixels,
    // in 100 pixels, giving 0.25.
    const struct {
        double gx, gy, gw, gh; // rectangle
        double bw, bh;         // buffer
        HCvScene scene;        // expected scene below
    } cases[] = {
        {1200, 1900, 128, 64, 64, 32, {100, 50, 64, 32, 1.0}},
        {1200, 1900, 128, 64, 32, 16, {50, 25, 32, 16, 0.5}},
        {1000, 2000, 800, 600, 100, 75, {0, 0, 100, 75, 0.25}},
    };
    for (const auto& c : cases) {
        GeoChain chain;
        auto b = buffer(chain.decoder, c.bw, c.bh);
        ASSERT_EQ(S_OK, chain.object->DecodeGeo(HCvRect{c.gx, c.gy, c.gw, c.gh}, &chain.reference, b.get(), 0));
        ASSERT_EQ(1, chain.decoder.decodes.load());
        const HCvScene& s = chain.decoder.scenes[0];
        EXPECT_EQ(c.scene.x, s.x);
        EXPECT_EQ(c.scene.y, s.y);
        EXPECT_EQ(c.scene.width, s.width);
        EXPECT_EQ(c.scene.height, s.height);
        EXPECT_EQ(c.scene.mag, s.mag);
        EXPECT_EQ(HCV_BEST_QUALITY, chain.decoder.qualities[0]);
        // The decoder sets 3 in its copy of the buffer, so seeing it here shows that DecodeGeo
        // copies the decode state back.
        EXPECT_EQ(3u, b->reserved1);
        HCvDecodeBuffer placed = *b;
        // The expected scene is set explicitly so the pixels are checked against the hand-worked
        // corner and magnification, not against whatever scene DecodeGeo wrote back.
        placed.scene = c.scene;
        EXPECT_EQ(0, patternMismatches(placed, 400, 300, true));
    }
}

TEST(GeoContentBase, RefusalsAndMismatches)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    FixedReference other("EPSG:4326", "WKT B"), sameWkt("EPSG:9999", "WKT A");
    GeoChain chain;
    auto b = buffer(chain.decoder, 64, 32);
    const HCvRect good{1200, 1900, 128, 64};
    const struct {
        const char* what;
        HCvRect rect;
        IHCGeoSpatialReference* srs;
        HRESULT result;
    } cases[] = {
        {"other reference", good, &other, HCV_E_GEO_MISMATCH},
        {"no reference given", good, nullptr, HCV_E_GEO_MISMATCH},
        {"same WKT", good, &sameWkt, S_OK},
        {"zero width", {1200, 1900, 0, 64}, &chain.reference, E_INVALIDARG},
        {"negative height", {1200, 1900, 128, -64}, &chain.reference, E_INVALIDARG},
        {"infinite corner", {inf, 1900, 128, 64}, &chain.reference, E_INVALIDARG},
        {"NaN extent", {1200, 1900, nan, 64}, &chain.reference, E_INVALIDARG},
        // 4 x: beyond the maximum 2, the clamped scene is not the buffer's.
        {"magnification out of reach", {1200, 1900, 32, 16}, &chain.reference, HCV_E_GEO_MISMATCH},
        // Another aspect than the buffer's.
        {"aspect", {1200, 1900, 128, 128}, &chain.reference, HCV_E_GEO_MISMATCH},
    };
    for (const auto& c : cases) {
        // Reset for each row, so a refusal shows up as no decode at all.
        chain.decoder.decodes = 0;
        EXPECT_EQ(c.result, chain.object->DecodeGeo(c.rect, c.srs, b.get(), 0)) << c.what;
        EXPECT_EQ(c.result == S_OK ? 1 : 0, chain.decoder.decodes.load()) << c.what;
    }
    EXPECT_EQ(E_INVALIDARG, chain.object->DecodeGeo(good, &chain.reference, nullptr, 0));
    HCvDecodeBuffer noPixels = *b;
    noPixels.pBits = nullptr;
    EXPECT_EQ(E_INVALIDARG, chain.object->DecodeGeo(good, &chain.reference, &noPixels, 0));

    // An image without a reference takes only requests without one.
    chain.decoder.reference = nullptr;
    // With no reference the decoder answers S_OK and a null pointer, so only a null srs matches.
    EXPECT_EQ(S_OK, chain.object->DecodeGeo(good, nullptr, b.get(), 0));
    EXPECT_EQ(HCV_E_GEO_MISMATCH, chain.object->DecodeGeo(good, &other, b.get(), 0));
    // Every reference handed out during the calls above was released again, leaving each count at
    // its starting 1.
    EXPECT_EQ(1u, chain.reference.count);
    EXPECT_EQ(1u, other.count);

    GeoObject* alone = new GeoObject();
    HCvSpatialDomain d{};
    // With no contained object each spatial query and DecodeGeo fails with E_FAIL, while the two
    // settings still work and start at 0.5 and 0.
    EXPECT_EQ(E_FAIL, alone->GetSpatialDomain(&d));
    IHCGeoSpatialReference* r = nullptr;
    EXPECT_EQ(E_FAIL, alone->GetSpatialReference(&r));
    EXPECT_EQ(E_FAIL, alone->DecodeGeo(good, nullptr, b.get(), 0));
    EXPECT_EQ(0.5, alone->GetRealParameter());
    EXPECT_EQ(S_OK, alone->SetRealParameter(0.25));
    EXPECT_EQ(0.25, alone->GetRealParameter());
    EXPECT_EQ(S_OK, alone->SetIntegerParameter(7));
    EXPECT_EQ(7u, alone->GetIntegerParameter());
    alone->Release();
}

// Through the cache, a geographic decode runs through the cache's Decode:
// the second one is served from the tile the first wrote.
TEST(GeoContentBase, ThroughTheCache)
{
    CacheDir dir;
    PatternDecoder decoder(400, 300);
    // The WKT is null, so references can only match on SRS text here.
    FixedReference reference("EPSG:32631", nullptr);
    decoder.geo = true;
    decoder.domain = HCvSpatialDomain{1000, 2000, 2, -2};
    decoder.reference = &reference;
    {
        HCvPersistantPixelCache* cache = new HCvPersistantPixelCache();
        cache->SetContainedImp(&decoder);
        cache->SetCacheDirectory(dir.path.c_str());
        for (int pass = 0; pass < 2; ++pass) {
            auto b = buffer(decoder, 64, 32);
            ASSERT_EQ(S_OK, cache->DecodeGeo(HCvRect{1200, 1900, 128, 64}, &reference, b.get(), 0));
            HCvDecodeBuffer placed = *b;
            placed.scene = HCvScene{100, 50, 64, 32, 1.0};
            EXPECT_EQ(0, patternMismatches(placed, 400, 300, true));
        }
        // Both passes decode the same 100, 50, 64 x 32 scene, and the second is served from the
        // tile the first wrote, so the decoder ran once.
        EXPECT_EQ(1, decoder.decodes.load());
        cache->Release();
    }
}

// An image without a coordinate system (the decoder answers no spatial
// reference) refuses a geographic request, with or without a reference
// given, and says why at level 1; nothing is decoded.
TEST(GeoContentBase, AnImageWithoutACoordinateSystemSaysSo)
{
    FixedReference other("EPSG:4326", "WKT B");
    for (IHCGeoSpatialReference* srs : {static_cast<IHCGeoSpatialReference*>(nullptr),
                                        static_cast<IHCGeoSpatialReference*>(&other)}) {
        GeoChain chain;
        // With geo off the decoder no longer hands out IHCGeoSpatialInfo, so GetSpatialReference
        // fails before any reference comparison, whatever srs is.
        chain.decoder.geo = false;
        LineLogger logger;
        chain.object->SetLogger(&logger);
        auto b = buffer(chain.decoder, 64, 32);
        EXPECT_EQ(E_NOINTERFACE, chain.object->DecodeGeo(HCvRect{1200, 1900, 128, 64}, srs, b.get(), 0));
        EXPECT_EQ(0, chain.decoder.decodes.load());
        EXPECT_EQ(logger.find("no coordinate system"),
                  std::vector<std::string>{
                      "1 HCvGeoContentBase: the image has no coordinate system for a geographic request"});
        // logger is destroyed before chain at the end of each iteration, so it is detached first
        // to keep the object from holding a pointer to it.
        chain.object->SetLogger(nullptr);
    }
}

} // namespace
