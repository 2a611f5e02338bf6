/*
 * Exercises the transposer over a pattern decoder whose sample values are known at every pixel and
 * magnification, so each test can predict both the turned image and the scene the transposer asks
 * of the object below. A Chain builds the usual stack: the decoder is contained, the angle is set,
 * then Init runs. sourcePixel gives, for each turned pixel, the source pixel it must show, and the
 * mismatch checks compare against that sample by sample. Other tests read georeferences through a
 * decoder that reports a spatial domain, check the refusals of SetAngle, Decode and Transpose, and
 * check that failed calls leave the caller's memory as it was.
 */
#include "hcv_transposerImp.h"

#include "hcv_pixelchainTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace Halcyra {
namespace {

using testing::BufferShape;
using testing::PatternDecoder;
using testing::TestBuffer;
using testing::pattern;
using testing::patternSample;

// A transposer at an angle over a pattern decoder of 1000 x 600 (RGB,
// 8-bit), initialised as a host does.
struct Chain {
    // The angle is set after the decoder is contained and before Init, the order a host uses; Init
    // then caches the rotated properties that Decode checks buffers against.
    explicit Chain(uint32_t angle, uint32_t sampleType = HCV_TYPE_UINT8)
        : decoder(new PatternDecoder()), transposer(testing::make<HCvTransposerImp>())
    {
        // Only the 16-bit types widen the decoder's samples; the signed 8-bit type keeps 8 bits,
        // and the sample type itself comes from the caller's buffer.
        if (sampleType == HCV_TYPE_UINT16 || sampleType == HCV_TYPE_INT16)
            decoder->props.bitsPerSample = 16;
        transposer->SetContainedImp(decoder);
        EXPECT_EQ(S_OK, transposer->SetAngle(angle));
        EXPECT_EQ(S_OK, transposer->Init());
    }
    // The decoder was made with new here, so the chain releases it.
    ~Chain() { decoder->Release(); }
    PatternDecoder* decoder;
    testing::Held<HCvTransposerImp> transposer;
};

// The pixel (X, Y) of the image rotated clockwise by angle, for a source of
// W x H at the magnification: the source pixel it shows.
void sourcePixel(uint32_t angle, int64_t X, int64_t Y, int64_t W, int64_t H, int64_t& sx, int64_t& sy)
{
    // This is the inverse of a clockwise turn, with W and H the source's size. At 90 with a 1000 x
    // 600 source, turned pixel (0, 0) shows source (0, 599) and turned pixel (599, 0) shows source
    // (0, 0). At 270, turned (0, 0) shows source (999, 0).
    switch (angle) {
    case 90: sx = Y; sy = H - 1 - X; break;
    case 180: sx = W - 1 - X; sy = H - 1 - Y; break;
    case 270: sx = W - 1 - Y; sy = X; break;
    // Angle 0 and any other value leave the pixel where it is.
    default: sx = X; sy = Y; break;
    }
}

TEST(Transposer, RotatedPropertiesAndSourceScenes)
{
    // Each expected source scene follows from sourcePixel. At 90, scene columns 100..299 and rows
    // 50..349 map to source columns 50..349 and rows 599 - 299 = 300 to 499, hence {50, 300, 300,
    // 200}. At 0.5 the turned image is 300 wide, so at 90 the source y is 300 - 10 - 100 = 190.
    struct Case {
        uint32_t angle;
        HCvScene scene;
        HCvScene source;
    } cases[] = {
        {90, {100, 50, 200, 300, 1}, {50, 300, 300, 200, 1}},
        {180, {100, 50, 200, 300, 1}, {700, 250, 200, 300, 1}},
        {270, {100, 50, 200, 300, 1}, {650, 100, 300, 200, 1}},
        // At 0.5 the rotated image is W 300 x H 500 (500 x 300 at 180).
        {90, {10, 20, 100, 50, 0.5}, {20, 190, 50, 100, 0.5}},
        {180, {10, 20, 100, 50, 0.5}, {390, 230, 100, 50, 0.5}},
        {270, {10, 20, 100, 50, 0.5}, {430, 10, 50, 100, 0.5}},
    };
    for (const Case& c : cases) {
        Chain chain(c.angle);
        HCvRasterProps p;
        ASSERT_EQ(S_OK, chain.transposer->GetRasterProps(&p));
        // The rotated properties swap width and height except at 180.
        EXPECT_EQ(c.angle == 180 ? 1000u : 600u, p.width);
        EXPECT_EQ(c.angle == 180 ? 600u : 1000u, p.height);
        // mapSceneToSource gets the full-resolution rotated properties and still answers the 0.5
        // cases, so it applies the scene's magnification to them itself.
        const HCvScene mapped = mapSceneToSource(c.scene, p, c.angle);
        BufferShape s;
        s.width = c.scene.width;
        s.height = c.scene.height;
        TestBuffer b(s);
        b->scene = c.scene;
        ASSERT_EQ(S_OK, chain.transposer->Decode(b.get(), HCV_BEST_QUALITY, nullptr)) << c.angle;
        // The decoder must be asked exactly once, and the scene it got must equal both the
        // expected one and mapSceneToSource's answer.
        ASSERT_EQ(1u, chain.decoder->scenes.size());
        const HCvScene& got = chain.decoder->scenes[0];
        for (const HCvScene& s2 : {mapped, got}) {
            EXPECT_EQ(c.source.x, s2.x) << c.angle << " at " << c.scene.mag;
            EXPECT_EQ(c.source.y, s2.y) << c.angle << " at " << c.scene.mag;
            EXPECT_EQ(c.source.width, s2.width);
            EXPECT_EQ(c.source.height, s2.height);
            EXPECT_EQ(c.source.mag, s2.mag);
        }
    }
}

TEST(Transposer, PixelsAreTheSourcesRotated)
{
    // Every sample type the kernels move, every right angle, two
    // magnifications, and caller layouts: plain, BGRX, BGR, padded rows,
    // band-sequential.
    const uint32_t types[] = {HCV_TYPE_UINT8, HCV_TYPE_INT8, HCV_TYPE_UINT16, HCV_TYPE_INT16};
    // Shape 0 is the default layout. Shape 1 is BGRX (pixel step 4, bands reversed), 2 has
    // reversed bands only, 3 has rows aligned to 8, and 4 is band-sequential.
    std::vector<BufferShape> shapes(5);
    shapes[1].stride = 4;
    shapes[1].bandOrder = {2, 1, 0};
    shapes[2].bandOrder = {2, 1, 0};
    shapes[3].alignment = 8;
    shapes[4].order = HCV_ORDER_BSQ;
    for (uint32_t type : types)
        for (uint32_t angle : {90u, 180u, 270u})
            for (double mag : {1.0, 0.5})
                for (BufferShape shape : shapes) {
                    Chain chain(angle, type);
                    shape.type = type;
                    shape.width = 13;
                    shape.height = 7;
                    TestBuffer b(shape);
                    b->scene = HCvScene{21, 4, 13, 7, mag};
                    ASSERT_EQ(S_OK, chain.transposer->Decode(b.get(), HCV_BEST_QUALITY, nullptr))
                        << type << " " << angle;
                    // 1000 and 600 times 1 or 0.5 are whole numbers, so truncation gives the same
                    // grid size that rounding up would.
                    const int64_t W = int64_t(1000 * mag);
                    const int64_t H = int64_t(600 * mag);
                    EXPECT_EQ(0, b.mismatches([&](uint32_t band, uint32_t x, uint32_t y) {
                        int64_t sx = 0, sy = 0;
                        // Buffer pixel (x, y) is turned pixel (21 + x, 4 + y), because the scene
                        // starts at 21, 4.
                        sourcePixel(angle, 21 + x, 4 + y, W, H, sx, sy);
                        return patternSample(type, band, sx, sy, mag);
                    })) << "type " << type << " angle " << angle << " mag " << mag << " order " << shape.order;
                    // Padding between samples and after each row must be unchanged, which matters
                    // for the BGRX and aligned shapes.
                    EXPECT_TRUE(b.paddingUntouched());
                    // The decode-state field set by the decode below must reach the caller's
                    // buffer after the turn.
                    EXPECT_EQ(3u, b->reserved1) << "the decode state follows";
                    // The temporary buffer took the caller's type.
                    EXPECT_EQ(type, chain.decoder->layouts.back().sampleType);
                }
}

// Odd sizes at reduced magnifications: the turned image is the source
// decoded at that magnification (the last column and row whole pixels
// there), turned; no source scene reaches outside it.
TEST(Transposer, OddSizesAtReducedMagnifications)
{
    for (uint32_t angle : {90u, 180u, 270u})
        for (double mag : {1.0, 0.5, 0.25}) {
            Chain chain(angle);
            chain.decoder->props.width = 61;
            chain.decoder->props.height = 43;
            // Init runs again so the cached rotated properties follow the new 61 x 43 size;
            // without it Decode would check buffers against the 1000 x 600 image.
            ASSERT_EQ(S_OK, chain.transposer->Init());
            // Sizes round up at a magnification: at 0.5 the source is 31 x 22 (30.5 and 21.5
            // rounded up), and at 0.25 it is 16 x 11.
            const int64_t W = int64_t(std::ceil(61 * mag));
            const int64_t H = int64_t(std::ceil(43 * mag));
            const bool turned = angle != 180;
            // The whole turned image, and a corner scene at its far edge.
            const HCvScene wholeScene{0, 0, double(turned ? H : W), double(turned ? W : H), mag};
            const HCvScene corner{wholeScene.width - 3, wholeScene.height - 2, 3, 2, mag};
            for (const HCvScene& scene : {wholeScene, corner}) {
                BufferShape shape;
                shape.width = scene.width;
                shape.height = scene.height;
                TestBuffer b(shape);
                b->scene = scene;
                // Cleared so that scenes[0] is this decode's request and not the previous scene's.
                chain.decoder->scenes.clear();
                ASSERT_EQ(S_OK, chain.transposer->Decode(b.get(), HCV_BEST_QUALITY, nullptr))
                    << angle << " at " << mag;
                EXPECT_EQ(0, b.mismatches([&](uint32_t band, uint32_t x, uint32_t y) {
                    int64_t sx = 0, sy = 0;
                    sourcePixel(angle, int64_t(scene.x) + x, int64_t(scene.y) + y, W, H, sx, sy);
                    return patternSample(HCV_TYPE_UINT8, band, sx, sy, mag);
                })) << angle << " at " << mag << " scene " << scene.x << "," << scene.y;
                ASSERT_EQ(1u, chain.decoder->scenes.size());
                const HCvScene& asked = chain.decoder->scenes[0];
                // The request must stay within the rounded-up grid at that magnification, so the
                // far row and column are whole pixels there.
                EXPECT_GE(asked.x, 0) << angle << " at " << mag;
                EXPECT_GE(asked.y, 0) << angle << " at " << mag;
                EXPECT_LE(asked.x + asked.width, double(W)) << angle << " at " << mag;
                EXPECT_LE(asked.y + asked.height, double(H)) << angle << " at " << mag;
            }
        }
}

// Turning moves whole pixels whatever they hold: multiband buffers of any
// band count and the models with alpha, 8 and 16 bits.
TEST(Transposer, TurnsAnyBandCount)
{
    const struct {
        HCvColorModel model;
        uint32_t samples;
    } cases[] = {{HCV_CM_MULTIBAND, 2},       {HCV_CM_MULTIBAND, 3}, {HCV_CM_MULTIBAND, 4},
                 {HCV_CM_MULTIBAND, 5},       {HCV_CM_MULTIBAND_ALPHA, 3}, {HCV_CM_GREY_ALPHA, 2},
                 {HCV_CM_RGB_ALPHA, 4}};
    for (const auto& c : cases)
        for (uint32_t type : {HCV_TYPE_UINT8, HCV_TYPE_UINT16})
            for (uint32_t angle : {90u, 180u, 270u}) {
                Chain chain(angle, type);
                chain.decoder->props.colorModel = c.model;
                // The decoder's model and band count change and Init runs again, so the cached
                // properties describe the new pixels before the buffer is checked against them.
                chain.decoder->props.bands = uint16_t(c.samples);
                ASSERT_EQ(S_OK, chain.transposer->Init());
                BufferShape shape;
                shape.samples = c.samples;
                shape.colorModel = c.model;
                shape.type = type;
                shape.width = 9;
                shape.height = 5;
                TestBuffer b(shape);
                b->scene = HCvScene{2, 3, 9, 5, 1.0};
                ASSERT_EQ(S_OK, chain.transposer->Decode(b.get(), HCV_BEST_QUALITY, nullptr))
                    << "model " << c.model << " samples " << c.samples << " angle " << angle;
                EXPECT_EQ(0, b.mismatches([&](uint32_t band, uint32_t x, uint32_t y) {
                    int64_t sx = 0, sy = 0;
                    // At magnification 1 the source is the full 1000 x 600 image.
                    sourcePixel(angle, 2 + x, 3 + y, 1000, 600, sx, sy);
                    return patternSample(type, band, sx, sy, 1.0);
                })) << "model " << c.model << " samples " << c.samples << " angle " << angle;
                EXPECT_TRUE(b.paddingUntouched());
            }
}

// A pattern decoder with a georeference of 30-unit pixels.
class GeoDecoder : public PatternDecoder, public IHCGeoSpatialInfo {
public:
    HC_COM_FORWARD_IUNKNOWN
    HRESULT NDQueryInterface(const IID& iid, void** out) override
    {
        // The geospatial interface is handed out only when there is a place to put it; every other
        // interface comes from the pattern decoder.
        if (out && iid == IID_IHCGeoSpatialInfo)
            return handOut(static_cast<IHCGeoSpatialInfo*>(this), out);
        return PatternDecoder::NDQueryInterface(iid, out);
    }
    HRESULT GetSpatialDomain(HCvSpatialDomain* d) override
    {
        if (!d)
            return E_INVALIDARG;
        *d = domain;
        return S_OK;
    }
    // No reference object is given; the tests only read domains.
    HRESULT GetSpatialReference(IHCGeoSpatialReference** r) override
    {
        *r = nullptr;
        return S_OK;
    }
    // The upper-left corner is at 500000, 4200000 with 30-unit pixels; the negative y step makes y
    // fall row by row.
    HCvSpatialDomain domain{500000, 4200000, 30, -30}; // upper-left corner
};

// The georeference turns with the pixels: at 180 the far corner of the
// source's last pixel is the upper-left corner and the steps change sign; at 90 and 270 no
// georeference is given rather than the unturned one.
TEST(Transposer, GeoreferenceTurnsWithThePixels)
{
    for (uint32_t angle : {0u, 90u, 180u, 270u}) {
        GeoDecoder* decoder = new GeoDecoder();
        {
            auto transposer = testing::make<HCvTransposerImp>();
            transposer->SetContainedImp(decoder);
            ASSERT_EQ(S_OK, transposer->SetAngle(angle));
            ASSERT_EQ(S_OK, transposer->Init());
            void* found = nullptr;
            // FindInterface must give the transposer's own answer, which it ranks before the
            // decoder's.
            ASSERT_EQ(S_OK, transposer->FindInterface(IID_IHCGeoSpatialInfo, &found));
            auto* info = static_cast<IHCGeoSpatialInfo*>(found);
            HCvSpatialDomain d{};
            const HRESULT hr = info->GetSpatialDomain(&d);
            if (angle == 0) {
                ASSERT_EQ(S_OK, hr);
                EXPECT_EQ(500000, d.ulx);
                EXPECT_EQ(4200000, d.uly);
                EXPECT_EQ(30, d.xres);
                EXPECT_EQ(-30, d.yres);
            } else if (angle == 180) {
                ASSERT_EQ(S_OK, hr);
                // At 180 the turned upper-left corner is the source's far corner: 500000 + 1000 x
                // 30 = 530000 and 4200000 - 600 x 30 = 4182000, with both steps negated.
                EXPECT_EQ(500000 + 1000 * 30, d.ulx);
                EXPECT_EQ(4200000 - 600 * 30, d.uly);
                EXPECT_EQ(-30, d.xres);
                EXPECT_EQ(30, d.yres);
            } else {
                EXPECT_EQ(E_FAIL, hr) << angle;
            }
            // A null pointer is refused at every angle, quarter turns included.
            EXPECT_EQ(E_INVALIDARG, info->GetSpatialDomain(nullptr));
            // FindInterface handed out a reference, which is given back here.
            info->Release();
        }
        decoder->Release();
    }
}

// At a reduced magnification the pixels turn about the grid there, whose
// size is rounded up (the decode's own scene mapping): the turned grid
// starts at the far corner of that grid's last pixel, which for an odd size
// is not the full-resolution grid's far corner. Two turns by 180 give
// the grid below back; quarter turns and bad magnifications are refused.
TEST(Transposer, GeoreferenceAtAMagnificationTurnsAboutTheReducedGrid)
{
    // Odd sizes whose reduced grids round up (37 x 23 at 0.5 is 19 x 12) are mixed with even ones
    // that divide exactly (40 x 24 at 0.5 is 20 x 12).
    const struct {
        uint32_t width, height;
        double mag;
    } cases[] = {{37, 23, 1}, {37, 23, 0.5}, {37, 23, 0.25}, {40, 24, 0.5}, {40, 24, 0.125},
                 {38, 21, 0.5}, {38, 21, 0.25}, {1000, 600, 0.125}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.mag));
        GeoDecoder* decoder = new GeoDecoder();
        decoder->props.width = c.width;
        decoder->props.height = c.height;
        {
            auto turned = testing::make<HCvTransposerImp>();
            turned->SetContainedImp(decoder);
            ASSERT_EQ(S_OK, turned->SetAngle(180));
            ASSERT_EQ(S_OK, turned->Init());
            void* found = nullptr;
            ASSERT_EQ(S_OK, turned->FindInterface(IID_IHCSpatialDomainAtMag, &found));
            auto* atMag = static_cast<IHCSpatialDomainAtMag*>(found);
            HCvSpatialDomain d{};
            ASSERT_EQ(S_OK, atMag->GetSpatialDomainAtMag(c.mag, &d));
            // The grid below at the magnification: upper-left corner and steps.
            const double m = c.mag;
            const double ulx = 500000, uly = 4200000;
            // For 37 x 23 at 0.5 the reduced pixels are 60 units and the grid is 19 x 12. So ulx
            // is 500000 + 19 x 60 = 501140, which is 30 units past the full-resolution far corner
            // at 500000 + 37 x 30 = 501110.
            const double columns = std::ceil(c.width * m), rows = std::ceil(c.height * m);
            EXPECT_DOUBLE_EQ(ulx + columns * 30 / m, d.ulx);
            EXPECT_DOUBLE_EQ(uly - rows * 30 / m, d.uly);
            EXPECT_DOUBLE_EQ(-30 / m, d.xres);
            EXPECT_DOUBLE_EQ(30 / m, d.yres);
            // The turned scene's first pixel is the source scene's last one:
            // the turned upper-left corner is that pixel's far corner.
            const HCvRasterProps& props = decoder->props;
            // At 180, turned pixel (0, 0) maps to source (18, 11) in that case; that pixel's far
            // corner at 19 x 60 gives the same 501140.
            const HCvScene source = mapSceneToSource(HCvScene{0, 0, 1, 1, m}, props, 180);
            EXPECT_DOUBLE_EQ(ulx + (source.x + 1) * 30 / m, d.ulx);
            EXPECT_DOUBLE_EQ(uly - (source.y + 1) * 30 / m, d.uly);

            // A second transposer turns the first one's output by 180 again. It reads the first
            // one's grid at the magnification, so the two turns return exactly to the decoder's
            // corner and steps.
            auto again = testing::make<HCvTransposerImp>();
            again->SetContainedImp(turned.get());
            ASSERT_EQ(S_OK, again->SetAngle(180));
            ASSERT_EQ(S_OK, again->Init());
            HCvSpatialDomain back{};
            ASSERT_EQ(S_OK, again->GetSpatialDomainAtMag(m, &back));
            EXPECT_DOUBLE_EQ(ulx, back.ulx);
            EXPECT_DOUBLE_EQ(uly, back.uly);
            EXPECT_DOUBLE_EQ(30 / m, back.xres);
            EXPECT_DOUBLE_EQ(-30 / m, back.yres);

            // Zero, negative, not-a-number and infinite magnifications are all refused.
            for (double bad : {0.0, -0.5, std::nan(""), HUGE_VAL})
                EXPECT_EQ(E_INVALIDARG, atMag->GetSpatialDomainAtMag(bad, &d));
            EXPECT_EQ(E_INVALIDARG, atMag->GetSpatialDomainAtMag(m, nullptr));
            // Setting the same object to 90 makes the interface already handed out fail at once,
            // with no Init in between.
            ASSERT_EQ(S_OK, turned->SetAngle(90));
            EXPECT_EQ(E_FAIL, atMag->GetSpatialDomainAtMag(m, &d));
            atMag->Release();
        }
        decoder->Release();
    }
}

TEST(Transposer, FractionalScenesStayInsideExactBuffers)
{
    // floor(v + 0.5) columns and rows on both sides: 13 x 7 here, 7 x 13 in
    // the temporary buffer; nothing outside the samples is written.
    for (uint32_t angle : {90u, 180u, 270u}) {
        BufferShape s;
        // 12.6 and 6.7 cover floor(13.1) = 13 columns and floor(7.2) = 7 rows.
        s.width = 12.6;
        s.height = 6.7;
        s.stride = 4;
        // Samples start at 0 in one buffer, 255 in the other: where both
        // end equal, the decode wrote them.
        TestBuffer zero(s);
        TestBuffer full(s);
        zero.fill([](uint32_t, uint32_t, uint32_t) { return 0.0; });
        full.fill([](uint32_t, uint32_t, uint32_t) { return 255.0; });
        Chain chain(angle);
        for (TestBuffer* b : {&zero, &full}) {
            (*b)->scene = HCvScene{20, 4, 12.6, 6.7, 1};
            ASSERT_EQ(S_OK, chain.transposer->Decode(b->get(), HCV_BEST_QUALITY, nullptr)) << angle;
            EXPECT_TRUE(b->paddingUntouched());
        }
        EXPECT_EQ(13u, zero.columns);
        EXPECT_EQ(7u, zero.rows);
        // A sample the decode missed would still be 0 in one buffer and 255 in the other.
        EXPECT_EQ(0, zero.mismatches([&](uint32_t b, uint32_t x, uint32_t y) { return full.get(b, x, y); }))
            << "every sample written";
    }
}

TEST(Transposer, FourQuarterTurnsAreTheIdentity)
{
    PatternDecoder* decoder = new PatternDecoder();
    decoder->props.width = 37;
    decoder->props.height = 23;
    std::vector<HCvTransposerImp*> turns;
    IHCContentImp* below = decoder;
    // Each transposer contains the previous one, so the last is the outermost and a decode passes
    // through all four turns.
    for (int i = 0; i < 4; ++i) {
        turns.push_back(new HCvTransposerImp());
        turns.back()->SetContainedImp(below);
        EXPECT_EQ(S_OK, turns.back()->SetAngle(90));
        below = turns.back();
    }
    // Init on the outermost transposer alone is enough for the whole stack here.
    ASSERT_EQ(S_OK, turns.back()->Init());
    BufferShape s;
    s.width = 37;
    s.height = 23;
    TestBuffer b(s);
    ASSERT_EQ(S_OK, turns.back()->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    // Four quarter turns bring every source pixel back to its own place.
    EXPECT_EQ(0, b.mismatches([](uint32_t band, uint32_t x, uint32_t y) { return patternSample(0, band, x, y, 1); }));
    HCvRasterProps p;
    ASSERT_EQ(S_OK, turns.back()->GetRasterProps(&p));
    // Width and height swap four times and end at 37.
    EXPECT_EQ(37u, p.width);
    // These were made with new, so each is released by hand, the decoder last.
    for (HCvTransposerImp* t : turns)
        t->Release();
    decoder->Release();
}

TEST(Transposer, AnglesOtherThanRightAnglesAreRefused)
{
    Chain chain(90);
    // -90 cast to uint32_t is a large value and is refused like any other; 360 and 450 are refused
    // too.
    for (uint32_t angle : {45u, 360u, 450u, static_cast<uint32_t>(-90)}) {
        EXPECT_EQ(E_INVALIDARG, chain.transposer->SetAngle(angle)) << angle;
        HCvRasterProps p;
        ASSERT_EQ(S_OK, chain.transposer->GetRasterProps(&p));
        // A refused angle leaves the cached 90-degree properties.
        EXPECT_EQ(600u, p.width) << "angle 90 kept";
    }
    // Setting 0 refreshes the cache to the unturned 1000 x 600.
    ASSERT_EQ(S_OK, chain.transposer->SetAngle(0));
    HCvRasterProps p;
    ASSERT_EQ(S_OK, chain.transposer->GetRasterProps(&p));
    EXPECT_EQ(1000u, p.width);
}

TEST(Transposer, AngleZeroIsThePlainDecodeAndItsResult)
{
    Chain chain(0);
    BufferShape s;
    TestBuffer b(s);
    b->scene = HCvScene{5, 6, 4, 3, 1};
    ASSERT_EQ(S_OK, chain.transposer->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    // At 0 the buffer holds the source's pixels at the scene's own place.
    EXPECT_EQ(0, b.mismatches([](uint32_t band, uint32_t x, uint32_t y) {
        return patternSample(0, band, 5 + x, 6 + y, 1);
    }));
    // The decoder's failure code comes back unchanged.
    chain.decoder->decodeResult = makeHResult(0x80040499u);
    EXPECT_EQ(makeHResult(0x80040499u), chain.transposer->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    // Each decode asked the decoder once, with no second request for a rotation.
    EXPECT_EQ(2u, chain.decoder->scenes.size()) << "decoded once each time";
}

TEST(Transposer, DecodeFailures)
{
    struct Case {
        const char* what;
        void (*change)(Chain&, HCvDecodeBuffer&);
        HRESULT expected;
    } cases[] = {
        {"no pixel memory", [](Chain&, HCvDecodeBuffer& b) { b.pBits = nullptr; }, HCV_E_NO_PIXEL_MEMORY},
        {"the decode below fails",
         [](Chain& c, HCvDecodeBuffer&) { c.decoder->decodeResult = makeHResult(0x80040499u); },
         makeHResult(0x80040499u)},
        {"a magnification the image has not", [](Chain&, HCvDecodeBuffer& b) { b.scene.mag = 0.3; },
         HCV_E_BUFFER_MISMATCH},
        {"the source lost its properties", [](Chain& c, HCvDecodeBuffer&) { c.decoder->initialised = false; },
         E_FAIL},
    };
    for (const Case& k : cases) {
        Chain chain(270);
        BufferShape s;
        s.type = HCV_TYPE_UINT8;
        TestBuffer b(s);
        b->scene = HCvScene{0, 0, 4, 3, 1};
        const auto before = b.snapshot();
        // Each case spoils a copy of the descriptor, so the test buffer's memory stays the
        // reference for the before-and-after snapshot.
        HCvDecodeBuffer buffer = b.buf;
        k.change(chain, buffer);
        EXPECT_EQ(k.expected, chain.transposer->Decode(&buffer, HCV_BEST_QUALITY, nullptr)) << k.what;
        // No failure may write into the caller's memory, including a failure of the decode below.
        EXPECT_EQ(before, b.snapshot()) << k.what;
    }
    // Float samples: decoded, but the kernels move 8- and 16-bit samples only.
    Chain chain(90);
    BufferShape f;
    f.type = HCV_TYPE_FLOAT32;
    TestBuffer b(f);
    b->scene = HCvScene{0, 0, 4, 3, 1};
    const auto before = b.snapshot();
    // The float scene is decoded into the temporary buffer and refused before anything reaches the
    // caller's buffer.
    EXPECT_EQ(E_FAIL, chain.transposer->Decode(b.get(), HCV_BEST_QUALITY, nullptr));
    EXPECT_EQ(before, b.snapshot());
    EXPECT_EQ(E_INVALIDARG, chain.transposer->Decode(nullptr, HCV_BEST_QUALITY, nullptr));
}

TEST(Transposer, QualityZeroOnlyAsksTheObjectBelowToCheck)
{
    Chain chain(90);
    BufferShape s;
    TestBuffer b(s);
    b->scene = HCvScene{0, 0, 4, 3, 1};
    const auto before = b.snapshot();
    // Quality 0 is passed to the decoder as a check, and nothing is turned or written.
    ASSERT_EQ(S_OK, chain.transposer->Decode(b.get(), 0, nullptr));
    EXPECT_EQ(before, b.snapshot());
    ASSERT_EQ(1u, chain.decoder->qualities.size());
    EXPECT_EQ(0, chain.decoder->qualities[0]);
}

TEST(Transposer, TransposeRefusesWhatIsNotTheRotatedShape)
{
    // This transposer has nothing below it; Transpose works on the two buffers alone.
    auto transposer = testing::make<HCvTransposerImp>();
    BufferShape from;
    from.width = 20;
    from.height = 30;
    BufferShape to;
    to.width = 30;
    to.height = 20;
    struct Case {
        const char* what;
        uint32_t angle;
        void (*spoil)(HCvDecodeBuffer& source, HCvDecodeBuffer& destination);
        HRESULT expected;
    } cases[] = {
        {"same pixel count, not rotated", 90, [](HCvDecodeBuffer&, HCvDecodeBuffer& d) {
             d.scene.width = 10;
             d.scene.height = 60;
         }, E_INVALIDARG},
        {"larger destination", 270, [](HCvDecodeBuffer&, HCvDecodeBuffer& d) { d.scene.height = 19; }, E_INVALIDARG},
        {"not turned at 180", 180, [](HCvDecodeBuffer&, HCvDecodeBuffer&) {}, E_INVALIDARG},
        {"colour models", 90, [](HCvDecodeBuffer& s, HCvDecodeBuffer&) { s.layout.colorModel = HCV_CM_YIQ; },
         E_INVALIDARG},
        {"bits", 90, [](HCvDecodeBuffer& s, HCvDecodeBuffer&) { s.layout.bitsPerSample = 7; }, E_INVALIDARG},
        {"types", 90, [](HCvDecodeBuffer& s, HCvDecodeBuffer&) { s.layout.sampleType = HCV_TYPE_INT8; },
         E_INVALIDARG},
        {"no source memory", 90, [](HCvDecodeBuffer& s, HCvDecodeBuffer&) { s.pBits = nullptr; }, E_INVALIDARG},
        {"no destination memory", 90, [](HCvDecodeBuffer&, HCvDecodeBuffer& d) { d.pBits = nullptr; },
         E_INVALIDARG},
        {"short destination rows", 90, [](HCvDecodeBuffer&, HCvDecodeBuffer& d) { d.layout.rowBytes = 10; },
         E_INVALIDARG},
        {"angle 0", 0, [](HCvDecodeBuffer&, HCvDecodeBuffer&) {}, E_FAIL},
        {"angle 45", 45, [](HCvDecodeBuffer&, HCvDecodeBuffer&) {}, E_FAIL},
    };
    // Each case needs the destination to be exactly the turned 20 x 30 source (30 x 20 at 90 and
    // 270, 20 x 30 at 180). Angles 0 and 45 give E_FAIL rather than the shape refusal.
    for (const Case& c : cases) {
        TestBuffer src(from);
        TestBuffer dst(to);
        HCvDecodeBuffer s = src.buf;
        HCvDecodeBuffer d = dst.buf;
        c.spoil(s, d);
        const auto before = dst.snapshot();
        EXPECT_EQ(c.expected, transposer->Transpose(&s, &d, c.angle)) << c.what;
        // A refused call leaves the destination's memory as it was.
        EXPECT_EQ(before, dst.snapshot()) << c.what;
    }
    BufferShape floatFrom = from;
    BufferShape floatTo = to;
    floatFrom.type = floatTo.type = HCV_TYPE_FLOAT32;
    TestBuffer fs(floatFrom);
    TestBuffer fd(floatTo);
    // Float samples are refused even with matching shapes.
    EXPECT_EQ(E_FAIL, transposer->Transpose(fs.get(), fd.get(), 90));
    TestBuffer src(from);
    EXPECT_EQ(E_INVALIDARG, transposer->Transpose(nullptr, src.get(), 90));
    EXPECT_EQ(E_INVALIDARG, transposer->Transpose(src.get(), nullptr, 90));

    // 16-bit samples at 180 with fractional sizes: floor(v + 0.5) pixels.
    from.type = HCV_TYPE_UINT16;
    // 10.3 x 0.7 covers floor(10.8) = 10 columns and floor(1.2) = 1 row; at 180 the destination
    // has the same shape.
    from.width = 10.3;
    from.height = 0.7;
    TestBuffer s16(from);
    TestBuffer d16(from);
    s16.fill([](uint32_t b, uint32_t x, uint32_t y) { return pattern(HCV_TYPE_UINT16, b, x, y); });
    ASSERT_EQ(S_OK, transposer->Transpose(s16.get(), d16.get(), 180));
    // In the single row, destination column x holds source column 9 - x.
    EXPECT_EQ(0, d16.mismatches([](uint32_t b, uint32_t x, uint32_t) { return pattern(HCV_TYPE_UINT16, b, 9 - x, 0); }));
}

} // namespace
} // namespace Halcyra
