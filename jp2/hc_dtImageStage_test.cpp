// The decoder content object over an image stage: its queries and the
// decode engine, driven with synthetic stages whose samples are a known
// function of band, position and magnification.
#include "hc_dtImageStage.h"

#include "hc_dtPipeline.h"
#include "hc_dtTesting.h"
#include "hccom_guid.h"
#include "hci_geocoord.h"
#include "hci_metadata.h"
#include "hci_spatialref.h"
#include "hci_testing.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <stdexcept>
#include <thread>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// The status the decode returns when a buffer's sample map is refused; the band-sequential and
// band-interleaved map tests below both expect it.
constexpr HRESULT kStatus1 = makeHResult(0x80040001u);

// A decoder (count 1, owned by the holder) over a ramp stage.
struct Fixture {
    // By default the ramp image is 61 by 47 pixels with magnifications from a quarter to one.
    // Initialisation must return 0; EXPECT rather than ASSERT lets the remaining checks of a test
    // still run.
    explicit Fixture(const HCIPixel& pixel, uint32_t width = 61, uint32_t height = 47, double minMag = 0.25,
                     double maxMag = 1.0)
    {
        // The holder keeps the ramp alive for as long as the decoder lives, so a test can change
        // the stage (background, georeference, metadata) after initialisation and see the decoder
        // answer from the changed stage.
        ramp.adopt(RampStage::create(pixel, width, height, minMag, maxMag));
        decoder = new StageDecoder();
        // The logger is attached before initialisation, so messages from initialisation and from
        // every later decode land in `logger` for the `has` checks.
        decoder->SetLogger(&logger);
        EXPECT_EQ(decoder->initOn(ramp.get()), 0);
    }
    // The decoder inherits IUnknown through several interfaces; the cast picks one base so that
    // Release is not ambiguous. It gives back the one reference taken by `new`.
    ~Fixture() { static_cast<IHCContentImp*>(decoder)->Release(); }

    HCIRefPtr<RampStage> ramp;
    StageDecoder* decoder = nullptr;
    CapturingLogger logger;
};

// A buffer in the decoder's native layout for a scene, then adjusted.
struct Request {
    // Zero-initialised, so `pBits` stays null until `allocate` runs; the no-memory case in
    // QualityZeroOnlyChecks depends on that.
    HCvDecodeBuffer buf{};
    // Owns the pixel memory that `buf.pBits` points into; it must outlive every decode into `buf`.
    std::unique_ptr<GuardedMemory> memory;

    Request(StageDecoder& decoder, HCvScene scene, uint32_t sampleType)
    {
        // Takes the colour model, band count and layout from the decoder's own properties, so an
        // unmodified request is the native layout; only the sample type is changed afterwards.
        HCvDecodeBufConfig::init(buf, scene, decoder.props(), false);
        HCvDecodeBufConfig::setDataType(buf, sampleType);
    }
    // Allocates guarded pixel memory for the layout as it stands.
    void allocate()
    {
        // Derives row bytes and the sample map from the order, stride and alignment a test set
        // after construction. Tests that overwrite the sample map do it after this call, so the
        // memory size still comes from the computed map.
        HCvDecodeBufConfig::recompute(buf);
        memory.reset(new GuardedMemory(size_t(HCvDecodeBufConfig::getBufferSize(buf))));
        buf.pBits = memory->data();
    }
};

// Every sample the buffer describes holds the ramp's sample for its band
// (sample b from ramp band bands[b] when given; columns and rows outside
// the image hold `outside`); every other byte of the memory is untouched.
void expectRamp(const Request& r, double sx, double sy, const std::vector<uint16_t>& bands = {},
                int64_t imageWidth = INT64_MAX, int64_t imageHeight = INT64_MAX, uint64_t outside = 0)
{
    // Checks a decoded request against the ramp sample by sample, then checks that no byte outside
    // the samples changed.
    const HCvBufferLayout& l = r.buf.layout;
    const uint32_t s = HCvDecodeBufConfig::bytesPerSample(l.sampleType);
    // Scene sizes round half up to whole columns and rows: width 10.2 gives 10 columns, 7.2 gives
    // 7 rows.
    const uint32_t cols = uint32_t(std::floor(r.buf.scene.width + 0.5));
    const uint32_t rows = uint32_t(std::floor(r.buf.scene.height + 0.5));
    // The first image column of the scene: 0.4 and 0.3 round to 0, so a fractional origin samples
    // from the same column as its floor; -10 stays -10.
    const int64_t c0 = hciRoundHalfUp(sx);
    const int64_t r0 = hciRoundHalfUp(sy);
    // Marks every byte that the layout assigns to some sample, so the final loop can tell padding
    // and alignment bytes apart from sample bytes.
    std::vector<bool> written(r.memory->size(), false);
    int bad = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < cols; ++x) {
            for (uint32_t b = 0; b < l.samplesPerPixel; ++b) {
                // Band-interleaved: the row start, plus the pixel times the stride in samples
                // times the sample size, plus the band's byte offset in the pixel.
                // Band-sequential: the band's plane offset, plus the row, plus the column times
                // the sample size. For a 20-pixel-wide uint8 plane map {0, 200, 400}, band 2 at
                // (3, 1) is 400 + 20 + 3 = 423.
                const size_t at = l.bandOrder == HCV_ORDER_BIP
                                      ? size_t(y) * l.rowBytes + size_t(x) * l.pixelStride * s + l.sampleMap[b]
                                      : size_t(l.sampleMap[b]) + size_t(y) * l.rowBytes + size_t(x) * s;
                // With a band list, output sample b is compared with stage band bands[b], not band
                // b.
                const uint16_t band = bands.empty() ? uint16_t(b) : bands[b];
                // Bounds are in pixels at the scene's magnification. With the default INT64_MAX
                // limits, only negative coordinates count as outside.
                const bool in = c0 + x >= 0 && r0 + y >= 0 && c0 + x < imageWidth && r0 + y < imageHeight;
                const uint64_t expected =
                    in ? lowBytes(rampValue(band, c0 + x, r0 + y, r.buf.scene.mag), s) : lowBytes(outside, s);
                uint64_t got = 0;
                std::memcpy(&got, r.memory->bytes() + at, s);
                // At most four mismatches are reported, so one broken layout does not flood the
                // output.
                if (got != expected && ++bad < 5)
                    ADD_FAILURE() << "band " << b << " at " << x << "," << y;
                for (uint32_t k = 0; k < s; ++k)
                    written[at + k] = true;
            }
        }
    }
    // Every byte that no sample claims must still hold the fill pattern, which proves the copy-out
    // skipped the pixel padding and row alignment.
    for (size_t i = 0; i < written.size(); ++i)
        if (!written[i] && r.memory->bytes()[i] != GuardedMemory::kFill && ++bad < 5)
            ADD_FAILURE() << "padding byte " << i << " was written";
    // The guard bytes before and after the memory show that nothing was written in front of the
    // buffer or past its end.
    EXPECT_TRUE(r.memory->guardsIntact());
}

TEST(DecodeEngine, StripHeightIsTwiceTheRowsClamped)
{
    const struct {
        int64_t rows;
        uint32_t height;
    } cases[] = {{0, 1024}, {1, 1024}, {300, 1024}, {512, 1024}, {513, 1026},
                 {1500, 3000}, {2048, 4096}, {5000, 4096}};
    // Traces: 300 rows double to 600 and clamp up to 1024; 513 double to 1026; 1500 to 3000; 5000
    // double to 10000 and clamp down to 4096; 0 rows still give 1024.
    for (const auto& c : cases)
        EXPECT_EQ(decodeStripHeight(c.rows), c.height) << c.rows;

    // The pipeline asks the stage for that height.
    Fixture f(makePixel(HCI_SAMPLE_UINT8, 1), 8, 1600, 1.0, 1.0);
    for (const auto& c : {std::make_pair(300.0, 1024u), std::make_pair(1500.0, 3000u)}) {
        Request r(*f.decoder, HCvScene{0, 0, 8, c.first, 1.0}, HCV_TYPE_UINT8);
        r.allocate();
        ASSERT_EQ(f.decoder->Decode(&r.buf, HCV_BEST_QUALITY, nullptr), S_OK);
        // The ramp records the strip height the pipeline set on it, so this checks that the engine
        // applies the formula to the scene's row count.
        EXPECT_EQ(f.ramp->getStripHeight(), c.second);
        ASSERT_FALSE(f.ramp->stripScenes.empty());
        // Each strip height is larger than its scene (1024 above 300, 3000 above 1500), so the
        // last strip asked for covers every row of the scene.
        EXPECT_EQ(f.ramp->stripScenes.back().getNumRows(), int64_t(c.first)); // one strip
    }
}

// Random scenes inside the image, every layout the engine writes directly,
// compared sample for sample with the ramp.
TEST(DecodeEngine, ScenesMatchTheStageInEveryLayout)
{
    struct Type {
        HCISampleDataType data;
        uint32_t buffer;
    };
    // Each stage sample type is paired with the buffer type of the same representation, so the
    // comparison needs no conversion.
    const Type types[] = {{HCI_SAMPLE_UINT8, HCV_TYPE_UINT8},
                          {HCI_SAMPLE_INT8, HCV_TYPE_INT8},
                          {HCI_SAMPLE_UINT16, HCV_TYPE_UINT16},
                          {HCI_SAMPLE_INT16, HCV_TYPE_INT16},
                          {HCI_SAMPLE_FLOAT32, HCV_TYPE_FLOAT32}};
    // A fixed seed makes the random scenes the same on every run.
    std::mt19937 rng(12);
    for (const Type& type : types) {
        for (uint16_t bands : {1, 3, 4}) {
            Fixture f(makePixel(type.data, bands));
            for (int i = 0; i < 12; ++i) {
                // Magnification 1, 0.5 or 0.25, which is always inside the fixture's range of a
                // quarter to one.
                const double mag = std::ldexp(1.0, -int(rng() % 3));
                uint32_t w = 0, h = 0;
                ASSERT_EQ(f.ramp->getDimsAtMag(mag, w, h), 0);
                // The origin lies in columns 0 to w-2, sometimes with a fraction that rounds down
                // (0.3 to 0, 0.4 to 0).
                const double x = rng() % (w - 1) + ((rng() % 2) ? 0.3 : 0.0);
                const double y = rng() % (h - 1) + ((rng() % 2) ? 0.4 : 0.0);
                // Width is at most w - x - 0.5, truncated, so the rounded scene stays inside the
                // image. For w = 16 and x = 10.3 the limit is 5.2, which becomes 5, so the widths
                // run 1 to 5 and the last column is at most 15.
                const double width = 1 + rng() % uint32_t(w - x - 0.5);
                const double height = 1 + rng() % uint32_t(h - y - 0.5);
                Request r(*f.decoder, HCvScene{x, y, width, height, mag}, type.buffer);
                // Layouts cycle through native interleaved, band-sequential, and interleaved with
                // two padding samples per pixel and rows aligned to 8 bytes. The padding gives
                // expectRamp bytes that must stay untouched.
                const int layout = i % 3;
                if (layout == 1) {
                    HCvDecodeBufConfig::setOrder(r.buf, HCV_ORDER_BSQ);
                } else if (layout == 2) {
                    r.buf.layout.pixelStride = bands + 2; // padding between pixels
                    r.buf.layout.rowAlignment = 8;
                }
                r.allocate();
                SCOPED_TRACE(::testing::Message() << "type " << type.buffer << " bands " << bands << " layout " << layout
                                                << " scene " << x << "," << y << " " << width << "x" << height
                                                << " mag " << mag);
                ASSERT_EQ(f.decoder->Decode(&r.buf, HCV_BEST_QUALITY, nullptr), S_OK);
                expectRamp(r, x, y);
                // The decode writes these two reserved fields of the buffer; the test pins the
                // values a successful decode leaves in them.
                EXPECT_EQ(r.buf.reserved1, 3u);
                EXPECT_EQ(r.buf.reserved2, 1u);
            }
        }
    }
}

TEST(DecodeEngine, QualityZeroOnlyChecks)
{
    Fixture f(makePixel(HCI_SAMPLE_UINT8, 3));
    // Counts the Start calls and keeps the code passed to Finish.
    struct Progress : IHCDecodeProgress {
        void Start() override { ++starts; }
        void Fraction(double) override {}
        void Finish(int32_t code) override { finish = code; }
        int starts = 0;
        int32_t finish = 0;
    } progress;

    Request fits(*f.decoder, HCvScene{0, 0, 61, 47, 1.0}, HCV_TYPE_UINT8);
    fits.allocate();
    EXPECT_EQ(f.decoder->Decode(&fits.buf, 0, &progress), S_OK);
    // A quality-0 call writes nothing into the pixel memory, yet it still reports progress: one
    // Start and a Finish code of 1.
    EXPECT_TRUE(fits.memory->untouched());
    EXPECT_EQ(progress.starts, 1);
    EXPECT_EQ(progress.finish, 1);

    // Another colour model is allowed by the properties: still only a check.
    Request grey(*f.decoder, HCvScene{0, 0, 61, 47, 1.0}, HCV_TYPE_UINT8);
    // A grey buffer over a three-band RGB image is still accepted by the check, because the
    // properties allow that model.
    HCvDecodeBufConfig::setColorModel(grey.buf, HCV_CM_GREY);
    grey.allocate();
    EXPECT_EQ(f.decoder->Decode(&grey.buf, 0, nullptr), S_OK);
    EXPECT_TRUE(grey.memory->untouched());

    // Between octaves: refused, checked or decoded.
    for (int32_t quality : {0, HCV_BEST_QUALITY}) {
        // Magnification 0.75 lies between the octaves 0.5 and 1. The buffer check refuses it both
        // for a check-only call and for a full decode, and writes nothing either way.
        Request between(*f.decoder, HCvScene{0, 0, 10, 10, 0.75}, HCV_TYPE_UINT8);
        between.allocate();
        EXPECT_EQ(f.decoder->Decode(&between.buf, quality, nullptr), HCV_E_BUFFER_MISMATCH);
        EXPECT_TRUE(between.memory->untouched());
    }
    // At the half octave the same decoder decodes, and the samples match the ramp at magnification
    // 0.5.
    Request half(*f.decoder, HCvScene{0, 0, 31, 24, 0.5}, HCV_TYPE_UINT8);
    half.allocate();
    EXPECT_EQ(f.decoder->Decode(&half.buf, HCV_BEST_QUALITY, nullptr), S_OK);
    expectRamp(half, 0, 0);

    // No pixel memory: the check passes, the decode is refused.
    Request none(*f.decoder, HCvScene{0, 0, 61, 47, 1.0}, HCV_TYPE_UINT8);
    EXPECT_EQ(f.decoder->Decode(&none.buf, 0, nullptr), S_OK);
    EXPECT_EQ(f.decoder->Decode(&none.buf, HCV_BEST_QUALITY, nullptr), HCV_E_NO_PIXEL_MEMORY);
}

// Band-sequential maps whose planes do not follow at one positive step are
// refused before anything is written, in front of the buffer or elsewhere.
TEST(DecodeEngine, BandSequentialMapsMustStepEvenly)
{
    Fixture f(makePixel(HCI_SAMPLE_UINT8, 3), 20, 10, 1.0, 1.0);
    // One plane of the 20 by 10 uint8 image takes 200 bytes, so the only accepted map steps by 200
    // from 0.
    const uint32_t plane = 20 * 10;
    const struct {
        uint32_t map[3];
        bool ok;
    } cases[] = {
        {{0, plane, 2 * plane}, true},
        {{0, 100, 250}, false},                 // uneven steps
        {{2 * plane, plane, 0}, false},         // planes backwards: would start in front of the memory
        {{plane, 0, 2 * plane}, false},         // first not the smallest
        {{0, 0, 0}, false},                     // no step
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.map[1]);
        Request r(*f.decoder, HCvScene{0, 0, 20, 10, 1.0}, HCV_TYPE_UINT8);
        HCvDecodeBufConfig::setOrder(r.buf, HCV_ORDER_BSQ);
        r.allocate();
        // The map is overwritten after `allocate`, so the memory is sized for three 200-byte
        // planes whatever map is tested.
        std::memcpy(r.buf.layout.sampleMap, c.map, sizeof c.map);
        // The logger is cleared so that `has` sees only this decode's messages.
        f.logger.lines.clear();
        const HRESULT hr = f.decoder->Decode(&r.buf, HCV_BEST_QUALITY, nullptr);
        if (c.ok) {
            EXPECT_EQ(hr, S_OK);
            expectRamp(r, 0, 0);
        } else {
            EXPECT_EQ(hr, kStatus1);
            EXPECT_TRUE(r.memory->untouched());
            EXPECT_TRUE(f.logger.has(3, "output BSQ buffer has invalid layout - inconsistent sample map"));
        }
    }
}

// The sample map puts each band where it says, in any order.
TEST(DecodeEngine, BandInterleavedSampleMapsPlaceEveryBand)
{
    // With uint16 samples the three bands take byte offsets 0, 2 and 4; each map is a permutation
    // of those slots.
    Fixture f(makePixel(HCI_SAMPLE_UINT16, 3), 20, 10, 1.0, 1.0);
    const uint32_t maps[][3] = {{4, 2, 0}, {2, 4, 0}, {4, 0, 2}, {0, 4, 2}};
    for (const auto& map : maps) {
        SCOPED_TRACE(::testing::Message() << map[0] << "," << map[1] << "," << map[2]);
        // A scene at (2, 1) of 15 by 8 lies wholly inside the 20 by 10 image, so every sample
        // comes from the ramp.
        Request r(*f.decoder, HCvScene{2, 1, 15, 8, 1.0}, HCV_TYPE_UINT16);
        r.allocate();
        std::memcpy(r.buf.layout.sampleMap, map, sizeof map);
        ASSERT_EQ(f.decoder->Decode(&r.buf, HCV_BEST_QUALITY, nullptr), S_OK);
        expectRamp(r, 2, 1);
    }
}

// Output sample i is listed band i, whatever the sample size and layout.
TEST(DecodeEngine, BandListsPickAndOrderBands)
{
    Fixture f(makePixel(HCI_SAMPLE_UINT16, 5), 20, 10, 1.0, 1.0);
    const struct {
        HCvColorModel model;
        uint32_t order;
        std::vector<uint16_t> list;
    } cases[] = {
        {HCV_CM_RGB, HCV_ORDER_BIP, {4, 0, 2}},
        {HCV_CM_RGB, HCV_ORDER_BSQ, {1, 1, 3}},
        {HCV_CM_GREY, HCV_ORDER_BIP, {3}},
    };
    for (const auto& c : cases) {
        Request r(*f.decoder, HCvScene{1, 2, 12, 7, 1.0}, HCV_TYPE_UINT16);
        HCvDecodeBufConfig::setColorModel(r.buf, c.model);
        HCvDecodeBufConfig::setOrder(r.buf, c.order);
        r.allocate();
        // DecodeBands takes the list in place of the native bands; expectRamp below is given the
        // same list.
        ASSERT_EQ(f.decoder->DecodeBands(&r.buf, HCV_BEST_QUALITY, c.list.data(), nullptr), S_OK);
        expectRamp(r, 1, 2, c.list);
    }
    // A listed band the image does not have.
    Request r(*f.decoder, HCvScene{0, 0, 4, 4, 1.0}, HCV_TYPE_UINT16);
    HCvDecodeBufConfig::setColorModel(r.buf, HCV_CM_GREY);
    r.allocate();
    // The image has bands 0 to 4, so band 5 is refused before any byte is written.
    const uint16_t missing[] = {5};
    EXPECT_EQ(f.decoder->DecodeBands(&r.buf, HCV_BEST_QUALITY, missing, nullptr),
              makeHResult(statusToHResult(50231)));
    EXPECT_TRUE(r.memory->untouched());
}

// Scenes reaching outside the image: the image where it is, the background
// (the lowest value, zero for unsigned samples, without one) elsewhere.
TEST(DecodeEngine, OutsideTheImageIsBackground)
{
    // A 40 by 30 image whose magnifications run from a quarter to one.
    Fixture f(makePixel(HCI_SAMPLE_UINT8, 3), 40, 30, 0.25, 1.0);
    const struct {
        HCvScene scene;
        int r;
    } cases[] = {
        {{-10, 0, 30, 20, 1.0}, 0},  {{25, 20, 30, 20, 1.0}, 0}, {{-3, -2, 30, 20, 0.5}, 1},
        {{-20, -20, 10, 10, 1.0}, 0}, // wholly outside
        {{8, 5, 6, 6, 0.25}, 2},      // beyond the right and bottom at a quarter
    };
    // The first pass runs without a background, so the outside holds 0 for these unsigned samples.
    // The second pass sets 200 on every band of the stage after initialisation, and the decode
    // then uses it.
    for (bool withBackground : {false, true}) {
        uint64_t outside = 0;
        if (withBackground) {
            HCIPixel bg = makePixel(HCI_SAMPLE_UINT8, 3);
            for (uint16_t b = 0; b < 3; ++b)
                bg.getSample(b)->setValueUInt8(200);
            ASSERT_EQ(f.ramp->setBackgroundPixel(&bg), 0);
            outside = 200;
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.scene.x << "," << c.scene.y << " mag " << c.scene.mag);
            Request r(*f.decoder, c.scene, HCV_TYPE_UINT8);
            r.allocate();
            ASSERT_EQ(f.decoder->Decode(&r.buf, HCV_BEST_QUALITY, nullptr), S_OK);
            uint32_t w = 0, h = 0;
            // The image's size at the scene's magnification gives expectRamp its bounds for the
            // inside test.
            f.ramp->getDimsAtMag(c.scene.mag, w, h);
            expectRamp(r, c.scene.x, c.scene.y, {}, w, h, outside);
        }
    }
}

// An image with alpha over an opaque background of its own, in a scene
// reaching outside it: its pixels are composited over the background with
// the over operator, a premultiplied alpha (colour model RGB with alpha all
// the same) as premultiplied, a plain one as plain.
TEST(DecodeEngine, OutsideTheImageAlphaIsCompositedAsItsFlagSays)
{
    // Plain alpha and premultiplied alpha both give colour model RGB with alpha, but the two are
    // composited differently.
    for (const HCIColorSpaceCode alpha : {HCI_CS_ALPHA, HCI_CS_ALPHA_FLAGS}) {
        SCOPED_TRACE(alpha == HCI_CS_ALPHA ? "plain" : "premultiplied");
        Fixture f(makePixel(HCI_SAMPLE_UINT8, 4, HCI_CS_RGB | alpha), 20, 10, 1.0, 1.0);
        EXPECT_EQ(f.decoder->props().colorModel, HCV_CM_RGB_ALPHA);
        HCIPixel bg = makePixel(HCI_SAMPLE_UINT8, 4, HCI_CS_RGB | alpha);
        // The background's alpha is 255, so it is opaque.
        const uint8_t background[] = {200, 100, 50, 255};
        for (uint16_t b = 0; b < 4; ++b)
            bg.getSample(b)->setValueUInt8(background[b]);
        ASSERT_EQ(f.ramp->setBackgroundPixel(&bg), 0);
        // The scene reaches 3 columns beyond the image on the left and right, and 2 rows beyond it
        // at the top and bottom.
        const HCvScene scene{-3, -2, 26, 14, 1.0};
        Request r(*f.decoder, scene, HCV_TYPE_UINT8);
        r.allocate();
        ASSERT_EQ(f.decoder->Decode(&r.buf, HCV_BEST_QUALITY, nullptr), S_OK);
        const HCvBufferLayout& l = r.buf.layout;
        int bad = 0;
        for (uint32_t y = 0; y < 14; ++y)
            for (uint32_t x = 0; x < 26; ++x) {
                const int64_t ix = int64_t(x) - 3, iy = int64_t(y) - 2;
                const bool in = ix >= 0 && iy >= 0 && ix < 20 && iy < 10;
                // The pixel's own alpha, taken from band 3 and scaled to the range 0 to 1.
                const double a = in ? double(rampValue(3, ix, iy, 1.0) & 0xFF) / 255.0 : 0.0;
                for (uint16_t b = 0; b < 4; ++b) {
                    const double s = in ? double(rampValue(b, ix, iy, 1.0) & 0xFF) : 0.0;
                    const double d = background[b];
                    double want = 255.0;
                    if (b < 3)
                        want = alpha == HCI_CS_ALPHA ? d + (s - d) * a : std::min(255.0, s + (1.0 - a) * d);
                    if (!in || a == 0.0) // a transparent pixel leaves the background
                        want = d;
                    const uint8_t got = r.memory->bytes()[y * l.rowBytes + x * l.pixelStride + l.sampleMap[b]];
                    // Expected values are truncated, and a difference of one is allowed, to absorb
                    // rounding in the compositing.
                    if (std::fabs(double(got) - std::trunc(want)) > 1.0 && ++bad < 5)
                        ADD_FAILURE() << "band " << b << " at " << x << "," << y << ": " << int(got) << ", not "
                                      << std::trunc(want);
                }
            }
    }
}

// A colour space with alpha that no colour model names is multiband with
// alpha: a decode in that model gives every band as the stage holds it
// (not band 0 over and over, nor the colours masked without their alpha),
// inside the image and in a scene reaching outside it.
TEST(DecodeEngine, AlphaOfASpaceWithoutAModelIsMultibandAlpha)
{
    const struct {
        HCIColorSpaceCode space;
        uint16_t bands;
    } cases[] = {
        {HCI_CS_CMYK | HCI_CS_ALPHA, 5},         {HCI_CS_CMYK | HCI_CS_ALPHA_FLAGS, 5},
        {HCI_CS_CMY | HCI_CS_ALPHA, 4},          {HCI_CS_YIQ | HCI_CS_ALPHA, 4},
        {HCI_CS_RGBK | HCI_CS_ALPHA_FLAGS, 5},   {HCI_CS_YIQK | HCI_CS_ALPHA, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.space);
        Fixture f(makePixel(HCI_SAMPLE_UINT8, c.bands, c.space), 20, 10, 1.0, 1.0);
        // Each of these spaces maps to multiband with alpha, and the band count, alpha included,
        // is kept.
        EXPECT_EQ(f.decoder->props().colorModel, HCV_CM_MULTIBAND_ALPHA);
        EXPECT_EQ(f.decoder->props().bands, c.bands);
        // One scene lies wholly inside the image and one reaches 2 columns and 1 row beyond it on
        // every side.
        for (const HCvScene scene : {HCvScene{0, 0, 20, 10, 1.0}, HCvScene{-2, -1, 24, 12, 1.0}}) {
            Request r(*f.decoder, scene, HCV_TYPE_UINT8);
            r.allocate();
            // Every band, alpha included, gets its own output sample.
            ASSERT_EQ(r.buf.layout.samplesPerPixel, c.bands);
            ASSERT_EQ(f.decoder->Decode(&r.buf, HCV_BEST_QUALITY, nullptr), S_OK);
            // Outside the image every band, alpha included, holds 0; inside, every band holds its
            // own ramp values.
            expectRamp(r, scene.x, scene.y, {}, 20, 10);
        }
    }
}

// Without a background of the image's own, the area outside the image
// holds the lowest value the samples hold: the signed types' lowest, and
// the bottom of a signed image's own bits in its own type. With alpha that
// background is transparent: the image's pixels stay as they are.
TEST(DecodeEngine, OutsideTheImageIsTheLowestValueOfSignedSamples)
{
    const struct {
        HCISampleDataType type;
        uint32_t precision;
        uint32_t bufferType;
        uint64_t outside;
        HCIColorSpaceCode space;
        uint16_t bands;
    } cases[] = {{HCI_SAMPLE_INT8, 8, HCV_TYPE_INT8, 0x80, HCI_CS_RGB, 3},
                 {HCI_SAMPLE_INT16, 16, HCV_TYPE_INT16, 0x8000, HCI_CS_RGB, 3},
                 {HCI_SAMPLE_INT16, 12, HCV_TYPE_INT16, 0xF800, HCI_CS_RGB, 3},
                 {HCI_SAMPLE_INT8, 8, HCV_TYPE_INT8, 0x80, HCI_CS_RGB | HCI_CS_ALPHA, 4},
                 {HCI_SAMPLE_INT16, 12, HCV_TYPE_INT16, 0xF800, HCI_CS_GREY | HCI_CS_ALPHA, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.precision << " bits, colour space " << c.space);
        const uint16_t bands = c.bands;
        HCIPixel pixel = makePixel(c.type, bands, c.space);
        // Precision is set on every sample before the fixture is built, so initialisation reads
        // the 12-bit depth.
        for (uint16_t b = 0; b < bands; ++b)
            pixel.getSample(b)->setPrecision(c.precision);
        Fixture f(pixel, 40, 30, 0.25, 1.0);
        // The first 10 columns and 3 rows of the scene lie outside the 40 by 30 image.
        const HCvScene scene{-10, -3, 30, 20, 1.0};
        Request r(*f.decoder, scene, c.bufferType);
        r.allocate();
        ASSERT_EQ(f.decoder->Decode(&r.buf, HCV_BEST_QUALITY, nullptr), S_OK);
        expectRamp(r, scene.x, scene.y, {}, 40, 30, c.outside);
    }
}

TEST(DecodeEngine, BandInterleavedMapsMustPlaceEveryBandApart)
{
    Fixture f(makePixel(HCI_SAMPLE_UINT8, 3), 20, 10, 1.0, 1.0);
    // In both maps two bands share one byte offset, so some band would be overwritten; both maps
    // are refused with nothing written.
    const uint32_t maps[][3] = {{0, 0, 1}, {0, 1, 1}};
    for (const auto& map : maps) {
        Request r(*f.decoder, HCvScene{0, 0, 20, 10, 1.0}, HCV_TYPE_UINT8);
        r.allocate();
        std::memcpy(r.buf.layout.sampleMap, map, sizeof map);
        f.logger.lines.clear();
        EXPECT_EQ(f.decoder->Decode(&r.buf, HCV_BEST_QUALITY, nullptr), kStatus1);
        EXPECT_TRUE(r.memory->untouched());
    }
}

// The copy-out never writes more than the buffer's own rows and columns,
// and refuses a band order it does not know.
TEST(DecodeEngine, CopyOutStaysInsideTheBuffer)
{
    // x = 0.4, width 10.2: the scene covers 11 columns, the buffer holds 10.
    Fixture f(makePixel(HCI_SAMPLE_UINT16, 3), 40, 30, 1.0, 1.0);
    // The scene ends at 0.45 + 7.2 = 7.65, so it covers rows 0 to 7, which is one row more than
    // the buffer's 7 rows, just as its columns exceed the buffer's 10.
    Request r(*f.decoder, HCvScene{0.4, 0.45, 10.2, 7.2, 1.0}, HCV_TYPE_UINT16);
    r.allocate();
    ASSERT_EQ(f.decoder->Decode(&r.buf, HCV_BEST_QUALITY, nullptr), S_OK);
    expectRamp(r, 0.4, 0.45);

    // A 4 by 4, three-band scene handed straight to copyToBuffer, bypassing the buffer check, so
    // the copy-out's own refusals are seen.
    HCIBandBuffer scene(makePixel(HCI_SAMPLE_UINT16, 3), 4, 4);
    HCvDecodeBuffer odd = r.buf;
    // An order value that is neither of the two orders used here makes copyToBuffer return 1.
    odd.layout.bandOrder = 2;
    EXPECT_EQ(copyToBuffer(scene, odd, HCIOLogger(nullptr)), 1);
    HCvDecodeBuffer fewer = r.buf;
    fewer.layout.samplesPerPixel = 2; // a scene of three bands never goes into two
    EXPECT_EQ(copyToBuffer(scene, fewer, HCIOLogger(nullptr)), 1);

    // An unknown band order is refused by the buffer check already.
    Request bad(*f.decoder, HCvScene{0, 0, 10, 10, 1.0}, HCV_TYPE_UINT16);
    bad.allocate();
    bad.buf.layout.bandOrder = 2;
    EXPECT_EQ(f.decoder->Decode(&bad.buf, HCV_BEST_QUALITY, nullptr), HCV_E_BUFFER_MISMATCH);
    EXPECT_TRUE(bad.memory->untouched());
}

// A stage that throws from its strip decode.
class ThrowingStage : public RampStage {
public:
    // A 16 by 16 single-band uint8 stage. The flag chooses between a kit exception carrying a
    // status and a plain standard exception.
    static ThrowingStage* make(bool kitError)
    {
        auto* s = new ThrowingStage;
        s->m_kitError = kitError;
        s->init(nullptr);
        s->setPixelProps(makePixel(HCI_SAMPLE_UINT8, 1));
        s->setDimensions(16, 16);
        s->setDefaultGeoCoord(*s);
        return s;
    }

protected:
    // Called for each strip the filter read asks for, so every decode of this stage throws.
    int32_t decodeStrip(HCIBandBuffer&, const HCISceneRect&) override
    {
        if (m_kitError)
            throw HCUtilException(50905);
        throw std::runtime_error("boom");
    }

private:
    bool m_kitError = false;
};

TEST(DecodeEngine, NoExceptionCrossesTheBoundary)
{
    for (bool kitError : {false, true}) {
        HCIRefPtr<ThrowingStage> stage;
        stage.adopt(ThrowingStage::make(kitError));
        auto* decoder = new StageDecoder();
        CapturingLogger logger;
        // The data source supplies the URL that the expected log messages contain.
        UrlSource source("file:///data/broken.jp2");
        decoder->SetDataSource(source.unknown());
        decoder->SetLogger(&logger);
        ASSERT_EQ(decoder->initOn(stage.get()), 0);
        Request r(*decoder, HCvScene{0, 0, 16, 16, 1.0}, HCV_TYPE_UINT8);
        r.allocate();
        if (kitError) {
            // The read turns a kit error into its status.
            EXPECT_EQ(decoder->Decode(&r.buf, HCV_BEST_QUALITY, nullptr), makeHResult(statusToHResult(50905)));
            EXPECT_TRUE(logger.has(3, "HCDtImageStageBase::doDecode2 failed calling filter->read() "
                                      "file:///data/broken.jp2"));
            EXPECT_TRUE(logger.has(3, "HCDtImageStageBase::Decode -ul 0.000000,0.000000 -wh 16.000000,16.000000"));
        } else {
            // Any other exception reaches the catch in Decode and DecodeBands: level 1 log,
            // E_FAIL, and for DecodeBands also the magnification and URL in the message.
            EXPECT_EQ(decoder->Decode(&r.buf, HCV_BEST_QUALITY, nullptr), E_FAIL);
            EXPECT_TRUE(logger.has(1, "exception caught in HCDtImageStageBase::Decode"));
            EXPECT_EQ(decoder->DecodeBands(&r.buf, HCV_BEST_QUALITY, nullptr, nullptr), E_FAIL);
            EXPECT_TRUE(logger.has(1, "exception caught in HCDtImageStageBase::DecodeBands -ul 0.000000,0.000000 "
                                      "-wh 16.000000,16.000000 -mag 1.000000 -url file:///data/broken.jp2"));
        }
        // The mutex was given back: a quality-0 check still runs.
        EXPECT_EQ(decoder->Decode(&r.buf, 0, nullptr), S_OK);
        // The decoder is released before `r`, but `r` owns its memory and the decoder does not
        // keep a pointer to it once the call returns.
        static_cast<IHCContentImp*>(decoder)->Release();
    }
}

TEST(DecoderObject, EveryQueryFailsBeforeInit)
{
    auto* d = new StageDecoder();
    HCvRasterProps props;
    HCvDecodeBuffer buf{};
    HCvSpatialDomain domain{};
    uint32_t n = 0, w = 0, h = 0;
    int32_t present = 7;
    EXPECT_EQ(d->GetRasterProps(&props), E_FAIL);
    // Null out pointers are checked before the initialised state: E_INVALIDARG, not E_FAIL.
    EXPECT_EQ(d->GetRasterProps(nullptr), E_INVALIDARG);
    EXPECT_EQ(d->Decode(&buf, HCV_BEST_QUALITY, nullptr), E_FAIL);
    EXPECT_EQ(d->Decode(nullptr, HCV_BEST_QUALITY, nullptr), E_INVALIDARG);
    EXPECT_EQ(d->DecodeBands(&buf, HCV_BEST_QUALITY, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(d->GetSpatialDomain(&domain), E_FAIL);
    EXPECT_EQ(d->GetNumRecords(&n), E_FAIL);
    EXPECT_EQ(d->FirstRecord(), E_FAIL);
    EXPECT_EQ(d->GetDimsAtMag(1.0, &w, &h), E_FAIL);
    EXPECT_EQ(d->GetBackgroundColor(&present, &buf), E_FAIL);
    EXPECT_EQ(d->GetNoDataColor(&present, &buf), E_FAIL);
    EXPECT_EQ(d->GetBackgroundColor(nullptr, &buf), E_INVALIDARG);
    static_cast<IHCContentImp*>(d)->Release();
}

TEST(DecoderObject, AnswersItsInterfacesWithIds)
{
    const struct {
        const IID& iid;
        const char* text;
    } ids[] = {
        {IID_IHCOG2MetaData, "{6B3989EA-F44E-4351-929C-65DB177B5268}"},
        {IID_IHCMultibandDecoder, "{DDAAB679-E055-4856-A1B0-90E6A6CFEBD0}"},
        {IID_IHCDimsAtMag, "{D7750ACF-7FD1-4A7E-AE9F-89FC2E8A8FB2}"},
        {IID_IHCBackgroundColor, "{9E16C781-AA93-461B-9E1F-7EC6C949BD6A}"},
    };
    auto* d = new StageDecoder();
    IUnknown* unknown = d->getNondelegatingUnknown();
    for (const auto& id : ids) {
        // Each interface's identifier is pinned to its text form, so a changed identifier fails
        // here. The query adds a reference, which is released at once.
        EXPECT_EQ(hccom::guidToString(id.iid), id.text);
        void* p = nullptr;
        ASSERT_EQ(unknown->QueryInterface(id.iid, &p), S_OK);
        static_cast<IUnknown*>(p)->Release();
    }
    // These interfaces are also reachable from the same unknown; their identifiers are not pinned.
    for (const IID* iid : {&IID_IHCGeoSpatialInfo, &IID_IHCContentImp, &IID_IHCLoggable2}) {
        void* p = nullptr;
        ASSERT_EQ(unknown->QueryInterface(*iid, &p), S_OK);
        static_cast<IUnknown*>(p)->Release();
    }
    EXPECT_EQ(d->NDQueryInterface(IID_IHCDimsAtMag, nullptr), E_INVALIDARG);
    // This gives back the single reference created by `new`.
    unknown->Release();
}

TEST(DecoderObject, RasterPropsComeFromTheStage)
{
    HCIPixel pixel = makePixel(HCI_SAMPLE_UINT16, 3);
    // Precision 12 on sample 0 alone becomes the properties' 12 bits per sample.
    pixel.getSample(0)->setPrecision(12);
    Fixture f(pixel, 61, 47, 1.0 / 256, 128.0);
    HCvRasterProps props;
    ASSERT_EQ(f.decoder->GetRasterProps(&props), S_OK);
    EXPECT_EQ(props.flags, 0xCF23u);
    EXPECT_EQ(props.width, 61u);
    EXPECT_EQ(props.height, 47u);
    EXPECT_EQ(props.bands, 3u);
    EXPECT_EQ(props.bitsPerSample, 12u);
    EXPECT_EQ(props.colorModel, HCV_CM_RGB);
    // The stage's maximum of 128 is reported as 64, the cap; the minimum of 1/256 passes through
    // unchanged.
    EXPECT_EQ(props.maxMag, 64.0);
    EXPECT_EQ(props.minMag, 1.0 / 256);
    EXPECT_EQ(props.getBackgroundPixel(), nullptr);

    uint32_t w = 0, h = 0;
    EXPECT_EQ(f.decoder->GetDimsAtMag(0.25, &w, &h), S_OK);
    // At a quarter: 61 becomes 16 and 47 becomes 12.
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(h, 12u);
    EXPECT_EQ(f.decoder->GetDimsAtMag(0.25, nullptr, &h), E_INVALIDARG);
    Fixture narrow(pixel, 61, 47, 0.5, 1.0);
    // With a minimum magnification of 0.5, a quarter is outside the range and gives a status
    // instead of dimensions.
    EXPECT_EQ(narrow.decoder->GetDimsAtMag(0.25, &w, &h), makeHResult(0x80040003u));
}

TEST(DecoderObject, MetadataCursor)
{
    Fixture f(makePixel(HCI_SAMPLE_UINT8, 1));
    HCIMetadataDatabase db;
    // Above INT32_MAX, so a value read back through a signed type would not match.
    const uint32_t u32 = 4000000000u;
    const char* texts[] = {"first", "second"};
    const int16_t grid[6] = {1, 2, 3, 4, 5, 6};
    const uint32_t gridDims[2] = {3, 2};
    ASSERT_EQ(db.add(HCIMetadataEntry("USER::count", HCI_MD_UINT32, &u32)), 0);
    ASSERT_EQ(db.add(HCIMetadataEntry("USER::names", HCI_MD_ASCII, texts, 2)), 0);
    ASSERT_EQ(db.add(HCIMetadataEntry("IMAGE::grid", HCI_MD_INT16, grid, 2, gridDims)), 0);
    ASSERT_EQ(f.ramp->initMetadata(&db), 0);
    const uint32_t base = db.getNumEntries();
    uint32_t count = 0;
    ASSERT_EQ(f.decoder->GetNumRecords(&count), S_OK);
    // The count must include the three added entries; the test does not pin any further records.
    ASSERT_GE(count, base);

    const char* tag = nullptr;
    uint32_t len = 0, first = 0, second = 0;
    int32_t type = 0;
    HCvMetaValue v{};
    ASSERT_EQ(f.decoder->FindRecord("USER::count"), S_OK);
    ASSERT_EQ(f.decoder->GetRecordInfo(&tag, &len, &first, &second, &type), S_OK);
    EXPECT_STREQ(tag, "USER::count");
    // An 11-character tag gives 12, so the length counts the terminating null.
    EXPECT_EQ(len, 12u);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(type, HCV_META_UINT32);
    ASSERT_EQ(f.decoder->GetValue(&v), S_OK);
    EXPECT_EQ(v.value.u32, u32);
    // A scalar's first dimension is 1, so index 1 is past its end.
    EXPECT_EQ(f.decoder->GetValueAtIndex(&v, 1), E_INVALIDARG); // j equal to the first dimension
    EXPECT_EQ(f.decoder->GetValueAt(&v, -1, 0), E_INVALIDARG);
    EXPECT_EQ(f.decoder->GetRecordInfo(&tag, &len, &first, nullptr, &type), E_INVALIDARG);

    ASSERT_EQ(f.decoder->FindRecord("USER::names"), S_OK);
    ASSERT_EQ(f.decoder->GetValueAtIndex(&v, 1), S_OK);
    EXPECT_EQ(v.type, HCV_META_TEXT);
    EXPECT_STREQ(v.value.text, "second");

    ASSERT_EQ(f.decoder->FindRecord("IMAGE::grid"), S_OK);
    ASSERT_EQ(f.decoder->GetRecordInfo(&tag, &len, &first, &second, &type), S_OK);
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(type, HCV_META_INT16);
    ASSERT_EQ(f.decoder->GetValueAt(&v, 1, 2), S_OK); // element 2 + 1 x 3
    // Element 5 of the grid is 6.
    EXPECT_EQ(v.value.i16, 6);
    // Row 2 is out of range: the second dimension is 2, so rows run 0 and 1.
    EXPECT_EQ(f.decoder->GetValueAt(&v, 2, 0), E_INVALIDARG);

    EXPECT_EQ(f.decoder->FindRecord("user::count"), E_FAIL); // case-sensitive
    EXPECT_EQ(f.decoder->FindRecord(nullptr), E_INVALIDARG);

    // Walking off the end: the last NextRecord fails and names no record.
    ASSERT_EQ(f.decoder->FirstRecord(), S_OK);
    // After FirstRecord, count - 1 calls of NextRecord reach the last record; one more call leaves
    // no current record.
    for (uint32_t i = 1; i < count; ++i)
        ASSERT_EQ(f.decoder->NextRecord(), S_OK);
    EXPECT_EQ(f.decoder->NextRecord(), E_FAIL);
    EXPECT_EQ(f.decoder->GetRecordInfo(&tag, &len, &first, &second, &type), E_FAIL);
    // With no current record, GetValue returns a converted status, while GetRecordInfo returns
    // plain E_FAIL.
    EXPECT_EQ(f.decoder->GetValue(&v), makeHResult(statusToHResult(50503)));
    EXPECT_EQ(f.decoder->NextRecord(), E_FAIL);
}

TEST(DecoderObject, SpatialDomainFromSourceThenStage)
{
    Fixture f(makePixel(HCI_SAMPLE_UINT8, 1));
    UrlSource source("file:///x.jp2");
    f.decoder->SetDataSource(source.unknown());
    HCvSpatialDomain d{};
    // The ramp's georeference is implicit: the source's answer is given.
    EXPECT_EQ(f.decoder->GetSpatialDomain(&d), E_NOINTERFACE);
    EXPECT_EQ(f.decoder->GetSpatialDomain(nullptr), E_INVALIDARG);

    // The stage names the centre of the upper-left pixel, the domain its
    // outer corner: half of each step (rotation terms included) away.
    ASSERT_EQ(f.ramp->setGeoCoord(HCIGeoCoord(500000.5, 4100000.5, 30.0, -30.0, 0.1, 0.2)), 0);
    ASSERT_EQ(f.decoder->GetSpatialDomain(&d), S_OK);
    EXPECT_DOUBLE_EQ(d.ulx, 500000.5 - 15.0 - 0.05);
    EXPECT_DOUBLE_EQ(d.uly, 4100000.5 - 0.1 + 15.0);
    EXPECT_EQ(d.xres, 30.0);
    EXPECT_EQ(d.yres, -30.0);

    // Once the source has a domain of its own, the source's domain is returned in place of the
    // stage's.
    source.hasDomain = true;
    source.domain = HCvSpatialDomain{1, 2, 3, 4};
    ASSERT_EQ(f.decoder->GetSpatialDomain(&d), S_OK);
    EXPECT_EQ(d.ulx, 1.0);
    EXPECT_EQ(d.yres, 4.0);
    // `source` is destroyed before the fixture, so the decoder must not keep it as its data
    // source.
    f.decoder->SetDataSource(nullptr);
}

TEST(DecoderObject, SpatialReferenceFromTheStageWkt)
{
    Fixture f(makePixel(HCI_SAMPLE_UINT8, 1));
    // A non-null preset shows that a failed call sets the out pointer to null.
    IHCGeoSpatialReference* reference = reinterpret_cast<IHCGeoSpatialReference*>(0x1);
    EXPECT_EQ(f.decoder->GetSpatialReference(&reference), E_NOINTERFACE); // implicit, no source
    EXPECT_EQ(reference, nullptr);
    EXPECT_EQ(f.decoder->GetSpatialReference(nullptr), E_INVALIDARG);

    // A WKT GDAL wrote for UTM zone 11 north: GDAL identifies it again.
    const std::string wkt = hcos::testing::readFile(std::string(HC_SOURCE_DIR) + "/../imaging/testdata/utm11.wkt");
    ASSERT_FALSE(wkt.empty());
    ASSERT_EQ(f.ramp->setGeoCoord(HCIGeoCoord(500005, 4099995, 10, -10, 0, 0, wkt.c_str())), 0);
    ASSERT_EQ(f.decoder->GetSpatialReference(&reference), S_OK);
    ASSERT_NE(reference, nullptr);
    EXPECT_STREQ(reference->GetWKT(), wkt.c_str());
    EXPECT_STREQ(reference->GetSRS(), "EPSG:32611");
    reference->Release();

    // Without a WKT only the data source could answer.
    ASSERT_EQ(f.ramp->setGeoCoord(HCIGeoCoord(500005, 4099995, 10, -10, 0, 0)), 0);
    EXPECT_EQ(f.decoder->GetSpatialReference(&reference), E_NOINTERFACE);
}

TEST(DecoderObject, BackgroundColourIsWrittenInTheBufferLayout)
{
    HCIPixel pixel = makePixel(HCI_SAMPLE_UINT16, 3);
    Fixture f(pixel);
    HCvDecodeBuffer buf{};
    // One pixel of three uint16 samples in native layout needs exactly 6 bytes, and GuardedMemory
    // catches any write beyond them.
    HCvDecodeBufConfig::init(buf, HCvScene{0, 0, 1, 1, 1.0}, f.decoder->props(), false);
    GuardedMemory memory(6);
    buf.pBits = memory.data();
    int32_t present = 9;
    ASSERT_EQ(f.decoder->GetBackgroundColor(&present, &buf), S_OK);
    // Without a background, `present` becomes 0 and the memory stays untouched.
    EXPECT_EQ(present, 0);
    EXPECT_TRUE(memory.untouched());

    HCIPixel background = pixel;
    background.getSample(0)->setValueUInt16(1000);
    background.getSample(1)->setValueUInt16(2000);
    // The type's maximum comes back unchanged.
    background.getSample(2)->setValueUInt16(65535);
    ASSERT_EQ(f.ramp->setBackgroundPixel(&background), 0);
    ASSERT_EQ(f.decoder->GetBackgroundColor(&present, &buf), S_OK);
    EXPECT_EQ(present, 1);
    uint16_t got[3];
    std::memcpy(got, memory.bytes(), 6);
    EXPECT_EQ(got[0], 1000);
    EXPECT_EQ(got[1], 2000);
    EXPECT_EQ(got[2], 65535);
    EXPECT_TRUE(memory.guardsIntact());

    // No-data is answered alike; a buffer without memory is refused.
    ASSERT_EQ(f.decoder->GetNoDataColor(&present, &buf), S_OK);
    // The no-data colour is separate from the background: setting a background does not make
    // `present` 1 here.
    EXPECT_EQ(present, 0);
    buf.pBits = nullptr;
    EXPECT_EQ(f.decoder->GetBackgroundColor(&present, &buf), HCV_E_NO_PIXEL_MEMORY);
}

// One decoder shared by several threads gives each the serial result.
TEST(DecodeEngine, SharedDecoderGivesTheSerialResult)
{
    // A 300 by 200 image, which is 75 by 50 at a quarter.
    Fixture f(makePixel(HCI_SAMPLE_UINT8, 3), 300, 200, 0.25, 1.0);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&f, &failures, t] {
            for (int i = 0; i < 5; ++i) {
                // Threads start at different octaves, so concurrent decodes mix magnifications 1,
                // 0.5 and 0.25.
                const double mag = std::ldexp(1.0, -((t + i) % 3));
                // The largest origin is (15, 8), so a 40 by 30 scene ends within 55 by 38, inside
                // the image even at a quarter. expectRamp can therefore use unbounded limits.
                Request r(*f.decoder, HCvScene{double(t * 3), double(i * 2), 40, 30, mag}, HCV_TYPE_UINT8);
                r.allocate();
                if (f.decoder->Decode(&r.buf, HCV_BEST_QUALITY, nullptr) != S_OK) {
                    ++failures;
                    continue;
                }
                expectRamp(r, t * 3, i * 2);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures, 0);
}

} // namespace
