/*
 * Checks the embedded image against ValueStage sources from the testing header. Each test builds a
 * source, places it in a canvas with embed, reads the canvas and compares the output with the
 * source's own values or the background. The source records each begin and strip scene and counts
 * its begin calls, end calls and open reads, so the tests also check how the canvas splits its
 * reads of the source and closes them. Further cases cover alpha over transparent and opaque
 * backgrounds, failing and interrupted reads, properties and refusals, far coordinates, and random
 * canvases against a model.
 */
#include "hci_embeddedimage.h"
#include "hci_filter_testing.h"
#include "hci_geocoord.h"

#include <gtest/gtest.h>

#include <random>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// The pixel of the default source and of most output buffers.
const HCIPixel kGrey = makePixel(HCI_SAMPLE_UINT8, 1);

HCIRefPtr<ValueStage> source(uint32_t width, uint32_t height, HCIPixel pixel = kGrey)
{
    HCIRefPtr<ValueStage> stage;
    // The last two arguments are the same pair that EvenColumnsStage passes to setMagnification.
    stage.adopt(ValueStage::create(pixel, width, height, 0.25, 2.0));
    return stage;
}

// A non-zero initialize status is recorded as a test failure, but EXPECT_EQ does not stop the
// test, so the canvas is still returned and the later checks run on it.
HCIRefPtr<HCIEmbeddedImage> embed(HCIImageStage* stage, uint32_t w, uint32_t h, double dx, double dy,
                                  const HCIPixel* background, const HCIPixel* noData = nullptr)
{
    HCIRefPtr<HCIEmbeddedImage> image;
    image.adopt(HCIEmbeddedImage::create());
    EXPECT_EQ(image->initialize(stage, w, h, dx, dy, background, noData), 0);
    return image;
}

// Flattens scenes into (first row, row count) pairs, so a whole sequence of begin or strip scenes
// compares against one list; columns are left out.
std::vector<int64_t> rowsOf(const std::vector<HCISceneRect>& scenes)
{
    std::vector<int64_t> rows;
    for (const HCISceneRect& s : scenes) {
        rows.push_back(s.getUpperLeftRow());
        rows.push_back(s.getNumRows());
    }
    return rows;
}

// Source rows 0..49 land on canvas rows 25..74. With 16-row strips, canvas strip 1 covers rows
// 16..31 and holds source rows 0..6. Strips 2, 3 and 4 hold source rows 7..22, 23..38 and 39..49:
// 16, 16 and 11 rows. Strips 0, 5 and 6 hold no source.
TEST(EmbeddedImage, SourceStripsFollowTheCanvasStrips)
{
    auto src = source(50, 50);
    const HCIPixel black = pixelOf(HCI_CS_GREY, HCI_SAMPLE_UINT8, {0});
    auto canvas = embed(src.get(), 100, 100, 25, 25, &black);
    ASSERT_EQ(canvas->setStripHeight(16), 0);
    HCIBandBuffer out(kGrey, 100, 100);
    ASSERT_EQ(canvas->read(HCISceneRect(0, 0, 100, 100, 1.0), out), 0);
    // Strip 1 holds source rows 0 to 6 as a read of its own; the source then
    // starts again at row 7, and canvas strips 2 to 4 line up with its strips.
    EXPECT_EQ(rowsOf(src->beginScenes), (std::vector<int64_t>{0, 7, 7, 43}));
    EXPECT_EQ(rowsOf(src->stripScenes), (std::vector<int64_t>{0, 7, 7, 16, 23, 16, 39, 11}));
    EXPECT_EQ(src->endCalls, 2);
    // Each of the two source reads was ended, so none is left open.
    EXPECT_EQ(src->openReads, 0);
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 100; ++x) {
            // Outside this square the pixel is the black background, 0.
            const bool inside = x >= 25 && x < 75 && y >= 25 && y < 75;
            ASSERT_EQ(valueAt(out, x, y, 0), inside ? src->value(0, x - 25, y - 25, 1.0) : 0.0) << x << "," << y;
        }
}

// The source starts at canvas row 32, a multiple of the 16-row strip height, so no canvas strip
// holds only part of its first rows: one read covers all 40 source rows.
TEST(EmbeddedImage, ReadsAnAlignedSourceInOneRead)
{
    auto src = source(20, 40);
    const HCIPixel white = pixelOf(HCI_CS_GREY, HCI_SAMPLE_UINT8, {255});
    auto canvas = embed(src.get(), 30, 100, 5, 32, &white);
    ASSERT_EQ(canvas->setStripHeight(16), 0);
    HCIBandBuffer out(kGrey, 30, 100);
    ASSERT_EQ(canvas->read(HCISceneRect(0, 0, 30, 100, 1.0), out), 0);
    EXPECT_EQ(rowsOf(src->beginScenes), (std::vector<int64_t>{0, 40}));
    EXPECT_EQ(src->endCalls, 1);
}

// The 30 x 30 scene ends at column and row 29, before the source at 50, so the source is never
// begun and every pixel is the background 77.
TEST(EmbeddedImage, SceneOutsideTheSourceNeverReadsIt)
{
    auto src = source(20, 20);
    const HCIPixel grey = pixelOf(HCI_CS_GREY, HCI_SAMPLE_UINT8, {77});
    auto canvas = embed(src.get(), 100, 100, 50, 50, &grey);
    HCIBandBuffer out(kGrey, 30, 30);
    ASSERT_EQ(canvas->read(HCISceneRect(0, 0, 30, 30, 1.0), out), 0);
    EXPECT_EQ(src->beginCalls, 0);
    EXPECT_EQ(src->endCalls, 0);
    EXPECT_EQ(valueAt(out, 29, 29, 0), 77);
}

// Rounding the offset half up gives floor(-10.5 + 0.5) = -10, so canvas column x shows source
// column x + 10, and the 40-wide source fills the 20-wide canvas.
TEST(EmbeddedImage, NegativeHalfOffsetRoundsUp)
{
    auto src = source(40, 10);
    auto canvas = embed(src.get(), 20, 10, -10.5, 0, nullptr);
    HCIBandBuffer out(kGrey, 20, 10);
    ASSERT_EQ(canvas->read(HCISceneRect(0, 0, 20, 10, 1.0), out), 0);
    EXPECT_EQ(valueAt(out, 0, 3, 0), src->value(0, 10, 3, 1.0)); // -10.5 places the source 10 columns left
}

// With no background pixel, the canvas writes only where the source reaches. The 42 written
// beforehand survives at both corners, while (5, 5) shows source pixel (0, 0).
TEST(EmbeddedImage, WithoutBackgroundTheBufferKeepsItsContents)
{
    auto src = source(10, 10);
    auto canvas = embed(src.get(), 20, 20, 5, 5, nullptr);
    HCIBandBuffer out(kGrey, 20, 20);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            setValueAt(out, x, y, 0, 42);
    ASSERT_EQ(canvas->read(HCISceneRect(0, 0, 20, 20, 1.0), out), 0);
    EXPECT_EQ(valueAt(out, 0, 0, 0), 42);
    EXPECT_EQ(valueAt(out, 19, 19, 0), 42);
    EXPECT_EQ(valueAt(out, 5, 5, 0), src->value(0, 0, 0, 1.0));
}

// A source with alpha whose pixel mask leaves out its odd columns.
class EvenColumnsStage : public ValueStage, public HCIPixelMaskSource {
public:
    // Builds the stage by hand, not through ValueStage::create, so that the object is an
    // EvenColumnsStage.
    static EvenColumnsStage* create(const HCIPixel& pixel, uint32_t width, uint32_t height)
    {
        EvenColumnsStage* stage = new EvenColumnsStage;
        stage->init(nullptr);
        stage->setPixelProps(pixel);
        stage->setDimensions(width, height);
        stage->setMagnification(0.25, 1.0);
        return stage;
    }
    // The stage serves as its own mask source; the const_cast is needed because getPixelMask is
    // const.
    HCIPixelMaskSource* getPixelMask() const override { return const_cast<EvenColumnsStage*>(this); }
    // Each row gets one-column runs at the scene's even absolute columns. k starts at 0 when the
    // first column x0 is even and at 1 when it is odd, so for x0 = 3 the runs sit at k = 1, 3,
    // ..., which are columns 4, 6, .... The status is 8 when the mask cannot be sized.
    int32_t getRowMask(const HCISceneRect& scene, HCIRowMask& mask) override
    {
        const int64_t x0 = scene.getUpperLeftColumn();
        const int64_t columns = scene.getNumColumns();
        if (mask.init(uint32_t(scene.getNumRows())) != 0)
            return 8;
        for (uint32_t y = 0; y < uint32_t(scene.getNumRows()); ++y) {
            HCIRunListBuilder runs;
            for (int64_t k = (x0 % 2 == 0) ? 0 : 1; k < columns; k += 2)
                runs.append(int32_t(k), int32_t(k));
            mask.setRow(y, runs.toRunList());
        }
        return 0;
    }
};

// A canvas one column or row larger than an image with alpha, on each side,
// over a transparent background: every pixel of the image keeps its
// samples, whatever its alpha (ramp values span each type's whole range),
// and only the column or row outside shows the background.
TEST(EmbeddedImage, AlphaOverATransparentBackgroundKeepsTheImagesPixels)
{
    // dx and dy offset the source, and dw and dh widen the canvas. "left" both offsets and widens
    // by 1, so the extra column is on the left; "right" only widens, so it is on the right.
    struct Side {
        int32_t dx, dy, dw, dh;
        const char* name;
    } sides[] = {{1, 0, 1, 0, "left"}, {0, 1, 0, 1, "top"}, {0, 0, 1, 0, "right"}, {0, 0, 0, 1, "bottom"}};
    const HCIColorSpaceCode RGBA = HCI_CS_RGB | HCI_CS_ALPHA, GREYA = HCI_CS_GREY | HCI_CS_ALPHA;
    const struct {
        HCIColorSpaceCode space;
        uint16_t bands;
        HCISampleDataType type;
    } pixels[] = {{RGBA, 4, HCI_SAMPLE_UINT8},  {RGBA, 4, HCI_SAMPLE_UINT16},  {GREYA, 2, HCI_SAMPLE_UINT8},
                  {GREYA, 2, HCI_SAMPLE_UINT16}, {RGBA, 4, HCI_SAMPLE_INT16}, {RGBA, 4, HCI_SAMPLE_FLOAT32}};
    for (const auto& p : pixels) {
        const HCIPixel pixel(p.space, p.bands, p.type);
        HCIPixel background = pixel;
        background.setAllValues(9);
        // The alpha band set to its minimum makes this background transparent; every other band is
        // 9.
        background.getSample(p.bands - 1)->setToMinimum(); // transparent
        for (const Side& side : sides) {
            // Masked sources show that a pixel left out by the mask is treated like one outside
            // the source.
            for (bool masked : {false, true}) {
                HCIRefPtr<ValueStage> src;
                if (masked)
                    src.adopt(EvenColumnsStage::create(pixel, 23, 17));
                else
                    src.adopt(ValueStage::create(pixel, 23, 17, 0.25, 1.0));
                auto canvas = embed(src.get(), 23 + side.dw, 17 + side.dh, side.dx, side.dy, &background);
                for (double mag : {1.0, 0.5}) {
                    SCOPED_TRACE(::testing::Message() << "type " << p.type << " bands " << p.bands << " "
                                                      << side.name << " masked " << masked << " mag " << mag);
                    uint32_t w = 0, h = 0, sw = 0, sh = 0;
                    // The canvas size comes from the canvas and the source size from the source,
                    // so the expectation below needs no rounding of its own.
                    ASSERT_EQ(canvas->getDimsAtMag(mag, w, h), 0);
                    ASSERT_EQ(src->getDimsAtMag(mag, sw, sh), 0);
                    ASSERT_EQ(canvas->setStripHeight(5), 0);
                    HCIBandBuffer out(pixel, w, h);
                    ASSERT_EQ(canvas->read(HCISceneRect(0, 0, w, h, mag), out), 0);
                    const int64_t ox = side.dx ? 1 : 0, oy = side.dy ? 1 : 0; // the offset at mag 1/2 rounds up
                    for (uint32_t y = 0; y < h; ++y)
                        for (uint32_t x = 0; x < w; ++x) {
                            const int64_t sx = int64_t(x) - ox, sy = int64_t(y) - oy;
                            // A masked-out odd source column shows the background like a pixel
                            // outside the source. Every other source pixel must keep all its
                            // samples, alpha included, because the background is transparent.
                            const bool inside = sx >= 0 && sy >= 0 && sx < sw && sy < sh && !(masked && sx % 2);
                            for (uint16_t b = 0; b < p.bands; ++b)
                                ASSERT_EQ(valueAt(out, x, y, b),
                                          inside ? src->value(b, sx, sy, mag) : background.getSample(b)->getValueAsDouble())
                                    << "band " << b << " at " << x << "," << y;
                        }
                }
            }
        }
    }
}

// Over an opaque background the image's pixels are composited: half alpha
// blends with the background.
TEST(EmbeddedImage, AlphaOverAnOpaqueBackgroundIsComposited)
{
    const HCIPixel rgba(HCI_CS_RGB | HCI_CS_ALPHA, 4, HCI_SAMPLE_UINT8);
    HCIRefPtr<ValueStage> src;
    // A single pixel: red 200, green 100, blue 50, alpha 128.
    src.adopt(ValueStage::create(rgba, 1, 1, 1.0, 1.0, [](uint16_t b, int64_t, int64_t, double) {
        return std::vector<double>{200, 100, 50, 128}[b];
    }));
    const HCIPixel white = pixelOf(HCI_CS_RGB | HCI_CS_ALPHA, HCI_SAMPLE_UINT8, {255, 255, 255, 255});
    auto canvas = embed(src.get(), 2, 1, 1, 0, &white);
    HCIBandBuffer out(rgba, 2, 1);
    ASSERT_EQ(canvas->read(HCISceneRect(0, 0, 2, 1, 1.0), out), 0);
    // 255 (1 - 128/255) + 128/255 x (200, 100, 50).
    for (uint16_t b = 0; b < 4; ++b) {
        EXPECT_EQ(valueAt(out, 0, 0, b), 255) << b;
        // Red: 127 + 100.4 = 227.4, giving 227. Green: 127 + 50.2 gives 177. Blue: 127 + 25.1
        // gives 152. Alpha over the opaque background stays 255. Column 0 lies left of the source
        // and is plain white.
        EXPECT_EQ(valueAt(out, 1, 0, b), (std::vector<double>{227, 177, 152, 255}[b])) << b;
    }
}

TEST(EmbeddedImage, SourceReadIsEndedOnceAndOnlyWhenBegun)
{
    const HCIPixel black = pixelOf(HCI_CS_GREY, HCI_SAMPLE_UINT8, {0});
    struct Case {
        int failStripAt;   // source strip that fails (-1: none)
        int32_t failBegin; // source begin status
        int beginCalls, endCalls;
        const char* why;
    } cases[] = {
        {-1, 0, 2, 2, "a whole read: two source reads, each ended once"},
        {0, 0, 1, 1, "a failing first source strip: its read ended by the canvas's end"},
        {2, 0, 2, 2, "a failing later strip"},
        {-1, 4321, 1, 0, "a failing source begin is never ended"},
    };
    // The layout is that of SourceStripsFollowTheCanvasStrips: a source read of rows 0..6, then
    // one of rows 7..49. A failing begin therefore stops before the second read, and a failing
    // strip 2 falls in the second read, after both reads were begun.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto src = source(50, 50);
        src->failStripAt = c.failStripAt;
        src->failStripStatus = 1234;
        src->failBegin = c.failBegin;
        auto canvas = embed(src.get(), 100, 100, 25, 25, &black);
        ASSERT_EQ(canvas->setStripHeight(16), 0);
        HCIBandBuffer out(kGrey, 100, 100);
        const int32_t status = canvas->read(HCISceneRect(0, 0, 100, 100, 1.0), out);
        // A failing begin's status wins. Otherwise the failing strip's 1234 is returned, and 0
        // when nothing fails.
        EXPECT_EQ(status, c.failBegin ? c.failBegin : c.failStripAt >= 0 ? 1234 : 0);
        EXPECT_EQ(src->beginCalls, c.beginCalls);
        EXPECT_EQ(src->endCalls, c.endCalls);
        // In every case the failure leaves no source read open.
        EXPECT_EQ(src->openReads, 0);
    }
}

TEST(EmbeddedImage, InterruptedCanvasReadClosesTheSource)
{
    auto src = source(50, 50);
    auto canvas = embed(src.get(), 100, 100, 25, 20, nullptr);
    ASSERT_EQ(canvas->setStripHeight(16), 0);
    RecordingProgress progress;
    progress.failAt = 4; // begin, strip 0, strip 1, then strip 2 stops the read
    progress.failStatus = 99;
    canvas->setProgressDelegate(&progress);
    HCIBandBuffer out(kGrey, 100, 100);
    // The delegate is the source's too: it stops the source's first strip.
    EXPECT_EQ(canvas->read(HCISceneRect(0, 0, 100, 100, 1.0), out), 99);
    // The stop happens inside the first source read, which was begun once and ended once.
    EXPECT_EQ(src->beginCalls, 1);
    EXPECT_EQ(src->endCalls, 1);
    EXPECT_EQ(src->openReads, 0);
    // Detaches the delegate, so the canvas does not keep a pointer to progress once progress is
    // destroyed. progress is declared after canvas and is destroyed first.
    canvas->setProgressDelegate(nullptr);
}

TEST(EmbeddedImage, PropertiesAndRefusals)
{
    auto src = source(50, 40);
    const HCIGeoCoord geo(1000, 2000, 2, -3, 0, 0);
    ASSERT_EQ(src->setGeoCoord(geo), 0);
    auto canvas = embed(src.get(), 80, 60, 10, 5, nullptr);
    EXPECT_EQ(canvas->getWidth(), 80u);
    EXPECT_EQ(canvas->getHeight(), 60u);
    // The canvas origin lies 10 columns and 5 rows before the source's: 1000 - 10 x 2 = 980 and
    // 2000 - 5 x (-3) = 2015.
    EXPECT_EQ(canvas->getGeoCoord()->getX(), 1000 - 10 * 2);
    EXPECT_EQ(canvas->getGeoCoord()->getY(), 2000 + 5 * 3);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(canvas->getDimsAtMag(0.3, w, h), 0);
    // 80 x 0.3 and 60 x 0.3 come to 24 and 18, so rounding up adds nothing.
    EXPECT_EQ(w, 24u);
    EXPECT_EQ(h, 18u);
    // The source covers canvas columns 10..59, so a scene at columns 70..79 has no source part and
    // a size of 0.
    EXPECT_EQ(canvas->getSceneSizeKB(HCISceneRect(70, 50, 10, 10, 1.0)), 0);
    HCISceneRect clipped;
    // The source covers canvas columns 10..29 and rows 5..29 of this scene. In the source's
    // coordinates these are columns 0..19 and rows 0..24: 20 by 25.
    EXPECT_TRUE(canvas->clipScene(HCISceneRect(0, 0, 30, 30, 1.0), clipped));
    EXPECT_EQ(clipped, HCISceneRect(0, 0, 20, 25, 1.0)); // in the source's coordinates

    // Flags: a scene reaching beyond the source inside the canvas is
    // embedded; one inside the source is only what the source says.
    EXPECT_TRUE(canvas->classifyScene(HCISceneRect(0, 0, 80, 60, 1.0)) & HCI_SCENE_EMBEDDED);
    // Canvas (20, 10) lies inside the source, which starts at canvas (10, 5), so it maps to source
    // (10, 5).
    EXPECT_EQ(canvas->classifyScene(HCISceneRect(20, 10, 10, 10, 1.0)),
              src->classifyScene(HCISceneRect(10, 5, 10, 10, 1.0)));

    HCIRefPtr<HCIEmbeddedImage> refused;
    refused.adopt(HCIEmbeddedImage::create());
    const HCIPixel rgb = pixelOf(HCI_CS_RGB, HCI_SAMPLE_UINT8, {1, 2, 3});
    const HCIPixel yiq = pixelOf(HCI_CS_MULTISPECTRAL, HCI_SAMPLE_UINT8, {1});
    const HCIPixel wide = pixelOf(HCI_CS_GREY, HCI_SAMPLE_UINT16, {1});
    // Each given pixel differs from the source's in one property, so each refusal names that
    // property. A NaN offset is not finite.
    EXPECT_EQ(refused->initialize(src.get(), 10, 10, 0, 0, &rgb, nullptr), HCI_PIXEL_BAND_COUNT_MISMATCH);
    EXPECT_EQ(refused->initialize(src.get(), 10, 10, 0, 0, nullptr, &yiq), HCI_PIXEL_COLOR_SPACE_MISMATCH);
    EXPECT_EQ(refused->initialize(src.get(), 10, 10, 0, 0, &wide, nullptr), HCI_PIXEL_DATA_TYPE_MISMATCH);
    EXPECT_EQ(refused->initialize(src.get(), 10, 10, std::nan(""), 0, nullptr, nullptr), HCI_BAD_ARGUMENT);
}

// Offsets and scene corners beyond +-2^40 pixels would overflow the 64-bit
// pixel arithmetic: refused, never mapped onto the source.
TEST(EmbeddedImage, CoordinatesBeyondTheIntegerRangeAreRefused)
{
    auto src = source(50, 40);
    HCIRefPtr<HCIEmbeddedImage> refused;
    refused.adopt(HCIEmbeddedImage::create());
    // 2^40 is about 1.1e12, so 2e12 is refused along with values beyond the 64-bit range.
    for (const double far : {1e19, -1e19, 2e12, -9.3e18}) {
        EXPECT_EQ(refused->initialize(src.get(), 10, 10, far, 0, nullptr, nullptr), HCI_BAD_ARGUMENT) << far;
        EXPECT_EQ(refused->initialize(src.get(), 10, 10, 0, far, nullptr, nullptr), HCI_BAD_ARGUMENT) << far;
    }
    const HCIPixel black = pixelOf(HCI_CS_GREY, HCI_SAMPLE_UINT8, {0});
    // -1e12 lies within the limit, so this canvas is accepted.
    auto canvas = embed(src.get(), 80, 60, -1e12, 5, &black);
    HCIBandBuffer out(kGrey, 10, 10);
    // The last scene's corners are small, but at magnification 1e10 the -1e12 offset alone scales
    // to -1e22.
    for (const HCISceneRect& scene :
         {HCISceneRect(1e19, 0, 10, 10, 1.0), HCISceneRect(0, 1e19, 10, 10, 1.0), HCISceneRect(-1e19, 0, 10, 10, 1.0),
          HCISceneRect(0, 0, 10, 10, 1e10)}) {
        EXPECT_NE(canvas->read(scene, out), 0) << scene.x << "," << scene.y;
        HCISceneRect mapped;
        EXPECT_FALSE(canvas->mapToSource(scene, mapped));
    }
    // After those refusals, a scene in range still reads.
    EXPECT_EQ(canvas->read(HCISceneRect(0, 0, 10, 10, 1.0), out), 0);
}

TEST(EmbeddedImage, RandomCanvasesMatchTheModel)
{
    // The fixed seed makes each run draw the same canvases, so a failure repeats.
    std::mt19937 random(31337);
    for (int round = 0; round < 24; ++round) {
        // No-data is on in every third round. The sample type alternates each round, and the band
        // count is 1 for two rounds, then 3 for two.
        const bool withNoData = round % 3 == 1;
        const HCIPixel pixel = makePixel(round % 2 ? HCI_SAMPLE_UINT16 : HCI_SAMPLE_UINT8, round % 4 < 2 ? 1 : 3);
        const uint32_t sw = 1 + random() % 30, sh = 1 + random() % 30;
        // Source values that hit the no-data value now and then.
        HCIRefPtr<ValueStage> src;
        src.adopt(ValueStage::create(pixel, sw, sh, 0.5, 2.0, [](uint16_t b, int64_t x, int64_t y, double) {
            return double((x * 7 + y * 3 + b) % 5);
        }));
        const uint32_t cw = 1 + random() % 50, ch = 1 + random() % 50;
        std::uniform_real_distribution<double> offset(-20.0, 40.0);
        // Offsets are whole or half pixels in [-20, 40).
        const double ox = std::floor(offset(random) * 2) / 2, oy = std::floor(offset(random) * 2) / 2;
        HCIPixel background = pixel;
        background.setAllValues(9);
        HCIPixel noData = pixel;
        noData.setAllValues(0);
        for (uint16_t b = 1; b < noData.getNumBands(); ++b)
            noData.getSample(b)->setValueFromDouble(b); // matches the source's pattern at (0, 0)
        if (withNoData) {
            ASSERT_EQ(src->setNoDataPixel(&noData), 0); // the canvas takes it over: pixels are merged
        }
        auto canvas = embed(src.get(), cw, ch, ox, oy, &background);
        SCOPED_TRACE(::testing::Message() << "source " << sw << "x" << sh << " canvas " << cw << "x" << ch
                                          << " offset " << ox << "," << oy << " no-data " << withNoData);
        RandomReadOptions options;
        options.mags = {0.5, 1.0, 2.0};
        options.scenes = 10;
        readRandomScenes(canvas.get(), random,
                         [&](uint16_t b, int64_t x, int64_t y, double m) {
                             uint32_t w = 0, h = 0;
                             src->getDimsAtMag(m, w, h);
                             // The offset scales with the magnification and rounds half up. For ox
                             // = -10.5: floor(-21 + 0.5) = -21 at m = 2, and floor(-5.25 + 0.5) =
                             // -5 at m = 0.5.
                             const int64_t sx = x - int64_t(std::floor(m * ox + 0.5));
                             const int64_t sy = y - int64_t(std::floor(m * oy + 0.5));
                             if (sx < 0 || sy < 0 || sx >= int64_t(w) || sy >= int64_t(h))
                                 return 9.0;
                             // A source pixel counts as no-data only when every band matches; it
                             // then shows the background 9.
                             bool isNoData = withNoData;
                             for (uint16_t k = 0; k < pixel.getNumBands(); ++k)
                                 isNoData = isNoData && src->value(k, sx, sy, m) == noData.getSample(k)->getValueAsDouble();
                             return isNoData ? 9.0 : src->value(b, sx, sy, m);
                         },
                         options);
        // However the random scenes went, no source read is left open.
        EXPECT_EQ(src->openReads, 0);
        // Stops after the first failing round, so one bad canvas does not repeat the same failures
        // through the remaining rounds.
        if (HasFailure())
            return;
    }
}

} // namespace
