/*
 * Checks the codestream reader against opj_decompress's decodes and against the coding parameters
 * of the fixtures. The file expected.txt lists scenes. sceneOf turns each line into a scene at its
 * level, readScene pulls that scene through the reader in strips of a given height, and
 * expectedPlanes loads the matching reference planes, shaped by the reader's pixel description.
 * Further tests cover the image origin, pixel and parameter descriptions, magnification bounds,
 * band lists and their refusals, second reads, bit rates, threads and random windows.
 */
#include "JPCReader.h"
#include "hc_j2kStatus.h"
#include "hcos_testing.h"
#include "jp2_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// One line of expected.txt, read field by field in this order. samples is a path under the data
// folder to the reference planes of the scene.
struct ExpectedScene {
    std::string file;
    uint32_t level = 0, x = 0, y = 0, width = 0, height = 0;
    std::string samples;
};

// Extraction stops at the first line that fails to parse, so a short or damaged line silently
// drops the rest. A missing file gives an empty list, which the size check in the first test
// catches.
std::vector<ExpectedScene> expectedScenes()
{
    std::vector<ExpectedScene> scenes;
    std::ifstream in(dataPath("expected.txt"));
    // The same record is reused for every line; each successful extraction overwrites all seven
    // fields before push_back copies it.
    ExpectedScene s;
    while (in >> s.file >> s.level >> s.x >> s.y >> s.width >> s.height >> s.samples)
        scenes.push_back(s);
    return scenes;
}

// The scene of an expected line at its magnification (the whole image at
// that level when the width is 0).
HCISceneRect sceneOf(JPCReader* reader, const ExpectedScene& e)
{
    // ldexp(1, -level) is 2^-level, so level 2 gives magnification 0.25.
    const double mag = std::ldexp(1.0, -int(e.level));
    if (e.width > 0)
        return HCISceneRect(e.x, e.y, e.width, e.height, mag);
    uint32_t w = 0, h = 0;
    // The status is not checked here: on a refused magnification w and h stay 0 and the scene is
    // empty.
    reader->getDimsAtMag(mag, w, h);
    return HCISceneRect(0, 0, w, h, mag);
}

Planes expectedPlanes(JPCReader* reader, const ExpectedScene& e, const HCISceneRect& scene)
{
    // The reference layout follows the reader's own pixel: its band count, 16-bit samples when the
    // first band's precision exceeds 8, and its signedness. A reader opened with a band list would
    // describe fewer bands, so callers pass an unrestricted reader when they need every band.
    const HCIPixel& pixel = *reader->getPixelProps();
    return readRawl(dataPath(e.samples), pixel.getNumBands(),
                    uint32_t(scene.getNumColumns() * scene.getNumRows()), pixel.getSample(0)->getPrecision() > 8,
                    pixel.isSigned());
}

} // namespace

// Every fixture, at full and reduced resolution and for sub-regions, gives
// opj_decompress's own samples. Strips of 7 rows make each read pull its
// region in several pieces.
TEST(JPCReader, MatchesOpjDecompressSampleForSample)
{
    const std::vector<ExpectedScene> scenes = expectedScenes();
    // At least 70 scenes, so a missing or truncated expected.txt fails here instead of passing
    // with nothing checked.
    ASSERT_GE(scenes.size(), 70u);
    for (const ExpectedScene& e : scenes) {
        SCOPED_TRACE(e.samples);
        OpenedReader opened = openReader(dataPath(e.file));
        ASSERT_EQ(opened.status, 0);
        const HCISceneRect scene = sceneOf(opened.reader.get(), e);
        Planes got;
        ASSERT_EQ(readScene(opened.reader.get(), scene, 7, got), 0);
        const Planes want = expectedPlanes(opened.reader.get(), e, scene);
        // Band counts are compared first so that want[b] below stays in range.
        ASSERT_EQ(want.size(), got.size());
        for (size_t b = 0; b < want.size(); ++b)
            ASSERT_EQ(got[b], want[b]) << "band " << b;
    }
}

// A canvas that starts at (3, 5): reduced sizes and samples follow the
// canvas, as opj_decompress's do.
TEST(JPCReader, ImageOriginShapesReducedResolutions)
{
    OpenedReader opened = openReader(dataPath("origin.j2k"));
    ASSERT_EQ(opened.status, 0);
    JPCReader* reader = opened.reader.get();
    // The reported size is the image's 131 by 93, not the canvas extent that includes the origin
    // (3, 5).
    EXPECT_EQ(reader->getWidth(), 131u);
    EXPECT_EQ(reader->getHeight(), 93u);
    for (uint32_t level = 0; level <= 2; ++level) {
        SCOPED_TRACE(level);
        const double mag = std::ldexp(1.0, -int(level));
        uint32_t w = 0, h = 0;
        ASSERT_EQ(reader->getDimsAtMag(mag, w, h), 0);
        const uint32_t s = 1u << level;
        // Integer ceilings via (a + s - 1) / s. At level 1 (s = 2) this gives 67 - 2 = 65 wide and
        // 49 - 3 = 46 high; at level 2 it gives 34 - 1 = 33 and 25 - 2 = 23.
        EXPECT_EQ(w, (3 + 131 + s - 1) / s - (3 + s - 1) / s);
        EXPECT_EQ(h, (5 + 93 + s - 1) / s - (5 + s - 1) / s);
        Planes got;
        ASSERT_EQ(readScene(reader, HCISceneRect(0, 0, w, h, mag), 16, got), 0);
        const Planes want = readRawl(dataPath("expected/origin_r" + std::to_string(level) + ".rawl"), 1, w * h, false,
                                     false);
        EXPECT_EQ(got, want);
        // A sub-region is the matching part of the whole.
        Planes part;
        // The window starts at (2, 3) with strip height 5, so each part sample at (x, y) is the
        // whole decode's sample at (x + 2, y + 3).
        ASSERT_EQ(readScene(reader, HCISceneRect(2, 3, w - 5, h - 4, mag), 5, part), 0);
        for (uint32_t y = 0; y < h - 4; ++y)
            for (uint32_t x = 0; x < w - 5; ++x)
                ASSERT_EQ(part[0][y * (w - 5) + x], want[0][(y + 3) * w + x + 2]);
    }
}

TEST(JPCReader, DescribesPixelsOfEveryKind)
{
    struct Case {
        const char* file;
        HCIColorSpaceCode space;
        uint16_t bands;
        HCISampleDataType type;
        uint32_t precision;
        // Compared exactly below, which holds because powers of two are exact in a double.
        double minMag; // 2^-levels: opj_compress writes 5 levels, GDAL here 3
    };
    const std::vector<Case> cases = {
        {"grey.jp2", HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, 8, 1.0 / 32},
        {"rgb.jp2", HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 8, 1.0 / 32},
        {"raw.j2k", HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 8, 1.0 / 32},
        {"rgba.jp2", HCI_CS_RGB | HCI_CS_ALPHA, 4, HCI_SAMPLE_UINT8, 8, 1.0 / 8},
        {"grey12.jp2", HCI_CS_GREY, 1, HCI_SAMPLE_UINT16, 12, 1.0 / 32},
        {"s16.jp2", HCI_CS_GREY, 1, HCI_SAMPLE_INT16, 16, 1.0 / 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        OpenedReader opened = openReader(dataPath(c.file));
        ASSERT_EQ(opened.status, 0);
        const HCIPixel* pixel = opened.reader->getPixelProps();
        ASSERT_NE(pixel, nullptr);
        EXPECT_EQ(pixel->getColorSpace(), c.space);
        EXPECT_EQ(pixel->getNumBands(), c.bands);
        EXPECT_EQ(pixel->getDataType(), c.type);
        for (uint16_t b = 0; b < c.bands; ++b)
            EXPECT_EQ(pixel->getSample(b)->getPrecision(), c.precision);
        EXPECT_EQ(opened.reader->getMinMagnification(), c.minMag);
        EXPECT_EQ(opened.reader->getMaxMagnification(), 1.0);
        // The manager's summary agrees.
        const Jpeg2000ReaderManager::ImageInfo* info = opened.manager->getImageInfo(0);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->colorSpace, c.space);
        EXPECT_EQ(info->numBands, c.bands);
        EXPECT_EQ(info->dataType, c.type);
        // The fixtures hold one codestream each, so index 1 has no summary.
        EXPECT_EQ(opened.manager->getImageInfo(1), nullptr);
    }
}

TEST(JPCReader, OddSizesAtReducedResolutions)
{
    OpenedReader opened = openReader(dataPath("odd5.j2k"));
    ASSERT_EQ(opened.status, 0);
    JPCReader* reader = opened.reader.get();
    EXPECT_EQ(reader->getMinMagnification(), 0.03125);
    struct Case {
        double mag;
        uint32_t width, height;
    };
    // The sizes are ceil(1001 / 2^level) by ceil(999 / 2^level). Magnification 0.3 rounds to level
    // 2 (-log2 0.3 is about 1.74), so it takes the 0.25 sizes. At 1/32, ceil(31.3) and ceil(31.2)
    // both give 32.
    for (const Case& c : std::vector<Case>{{1.0, 1001, 999}, {0.5, 501, 500}, {0.25, 251, 250},
                                           {0.3, 251, 250}, {0.03125, 32, 32}}) {
        uint32_t w = 0, h = 0;
        EXPECT_EQ(reader->getDimsAtMag(c.mag, w, h), 0) << c.mag;
        EXPECT_EQ(w, c.width) << c.mag;
        EXPECT_EQ(h, c.height) << c.mag;
    }
    uint32_t w = 0, h = 0;
    // 0.01 would need level 7, past the file's 5 levels, and 2.0 is above the maximum of 1.0. NaN
    // must be refused too, not rounded into some level.
    EXPECT_NE(reader->getDimsAtMag(0.01, w, h), 0);
    EXPECT_NE(reader->getDimsAtMag(2.0, w, h), 0);
    EXPECT_NE(reader->getDimsAtMag(std::nan(""), w, h), 0);
    // Scaled scenes say so; full-resolution ones do not.
    EXPECT_EQ(reader->classifyScene(HCISceneRect(0, 0, 10, 10, 0.25)) & HCI_SCENE_SCALED, HCI_SCENE_SCALED);
    EXPECT_EQ(reader->classifyScene(HCISceneRect(0, 0, 10, 10, 1.0)) & HCI_SCENE_SCALED, 0u);
}

TEST(JPCReader, CodingParametersOfTheFixtures)
{
    struct Case {
        const char* file;
        uint32_t levels, layers, order, blockWidth, blockHeight, tileWidth, tileHeight;
        bool irreversible, ycc;
    };
    // Order 3 is RPCL, the only non-LRCP fixture. grey.j2k shows that without a colour transform
    // usesYCC is false, and tiled.jp2 is the only one whose tiles are smaller than the image.
    const std::vector<Case> cases = {
        {"rgb.jp2", 5, 1, 1, 64, 64, 131, 93, false, true},
        {"rpcl.jp2", 5, 1, 3, 64, 64, 131, 93, false, true},
        {"cblk32x16.jp2", 5, 1, 1, 32, 16, 131, 93, false, true},
        {"layers.jp2", 5, 3, 1, 64, 64, 131, 93, false, true},
        {"irreversible.jp2", 5, 1, 1, 64, 64, 131, 93, true, true},
        {"tiled.jp2", 5, 1, 1, 64, 64, 64, 48, false, true},
        {"grey.j2k", 2, 1, 1, 64, 64, 131, 93, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        OpenedReader opened = openReader(dataPath(c.file));
        ASSERT_EQ(opened.status, 0);
        JPCReader* r = opened.reader.get();
        EXPECT_EQ(r->getLevels(), c.levels);
        EXPECT_EQ(r->getNumLayers(), c.layers);
        EXPECT_EQ(r->getProgressionOrder(), c.order);
        uint32_t w = 0, h = 0;
        r->getCodeBlockSize(w, h);
        EXPECT_EQ(w, c.blockWidth);
        EXPECT_EQ(h, c.blockHeight);
        r->getTileSize(w, h);
        EXPECT_EQ(w, c.tileWidth);
        EXPECT_EQ(h, c.tileHeight);
        EXPECT_EQ(r->isIrreversible(), c.irreversible);
        EXPECT_EQ(r->usesYCC(), c.ycc);
    }
    // Precincts of rpcl.jp2: 64 at the highest resolution, halving below.
    OpenedReader rpcl = openReader(dataPath("rpcl.jp2"));
    uint32_t count = 0;
    const uint32_t* widths = nullptr;
    const uint32_t* heights = nullptr;
    rpcl.reader->getPrecincts(count, widths, heights);
    // With 5 levels there are 6 resolution records, record 0 the highest, so the sizes run 64, 32,
    // 16, 8, 4, 2.
    ASSERT_EQ(count, 6u);
    for (uint32_t r = 0; r < count; ++r) {
        EXPECT_EQ(widths[r], 64u >> r);
        EXPECT_EQ(heights[r], 64u >> r);
    }
    OpenedReader plain = openReader(dataPath("rgb.jp2"));
    plain.reader->getPrecincts(count, widths, heights);
    // rgb.jp2 has no precincts, so the count is 0.
    EXPECT_EQ(count, 0u);
}

// Band lists: components come back sorted, with the values of a full
// decode (the colour transform of the RGB files is undone even when only
// some colour components are asked for).
TEST(JPCReader, BandListsReadTheListedComponents)
{
    struct Case {
        const char* file;
        std::vector<uint16_t> bands;
        std::vector<uint16_t> components;
        HCIColorSpaceCode space;
    };
    // Each case lists the components the reader reports after sorting: the list {2, 0} reads
    // components {0, 2}. Any list short of a whole colour set reads as multispectral.
    const std::vector<Case> cases = {
        {"rgb.jp2", {1}, {1}, HCI_CS_MULTISPECTRAL},
        {"rgb.jp2", {2, 0}, {0, 2}, HCI_CS_MULTISPECTRAL},
        {"rgb.jp2", {0, 1, 2}, {0, 1, 2}, HCI_CS_RGB},
        {"irreversible.jp2", {2}, {2}, HCI_CS_MULTISPECTRAL},
        {"rgba.jp2", {3, 0}, {0, 3}, HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA},
        {"rgba.jp2", {3}, {3}, HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA},
        {"rgba.jp2", {0, 1, 2}, {0, 1, 2}, HCI_CS_RGB},
        {"rgba.jp2", {0, 1, 2, 3}, {0, 1, 2, 3}, HCI_CS_RGB | HCI_CS_ALPHA},
        {"grey.jp2", {0}, {0}, HCI_CS_GREY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.bands.size()) + " bands");
        OpenedReader opened = openReader(dataPath(c.file), 0, c.bands);
        ASSERT_EQ(opened.status, 0);
        JPCReader* reader = opened.reader.get();
        EXPECT_EQ(reader->getComponents(), c.components);
        EXPECT_EQ(reader->getColorSpace(), c.space);
        for (uint32_t level = 0; level <= 1; ++level) {
            ExpectedScene e;
            e.file = c.file;
            e.level = level;
            // The whole-image reference at the level: rgb.jp2 at level 1 gives
            // expected/rgb_r1_0_0_0_0.rawl. The record's zero width makes sceneOf use the whole
            // image.
            e.samples = "expected/" + std::string(c.file).substr(0, std::string(c.file).find('.')) + "_r" +
                        std::to_string(level) + "_0_0_0_0.rawl";
            const HCISceneRect scene = sceneOf(reader, e);
            Planes got;
            ASSERT_EQ(readScene(reader, scene, 13, got), 0);
            // The reference is loaded through an unrestricted reader so it holds every band; band
            // b of the restricted read must equal component c.components[b] of it.
            OpenedReader all = openReader(dataPath(c.file));
            const Planes want = expectedPlanes(all.reader.get(), e, scene);
            ASSERT_EQ(got.size(), c.components.size());
            for (size_t b = 0; b < got.size(); ++b)
                ASSERT_EQ(got[b], want[c.components[b]]) << "band " << b;
        }
    }
}

TEST(JPCReader, RefusesBadBandListsAndSecondReads)
{
    // Band 2 appears twice in this list. Band 3 does not exist in a three-band file, and the file
    // holds only codestream 0.
    EXPECT_EQ(openReader(dataPath("rgb.jp2"), 0, {2, 0, 2}).status, J2K_REPEATED_BAND);
    EXPECT_EQ(openReader(dataPath("rgb.jp2"), 0, {3}).status, J2K_TOO_MANY_COMPONENTS);
    EXPECT_EQ(openReader(dataPath("rgb.jp2"), 1).status, J2K_BAD_CODESTREAM_INDEX);

    for (bool persistent : {false, true}) {
        OpenedReader opened = openReader(dataPath("grey.jp2"), 0, {}, persistent);
        ASSERT_EQ(opened.status, 0);
        Planes first, second;
        EXPECT_EQ(readScene(opened.reader.get(), HCISceneRect(0, 0, 20, 20, 1.0), 8, first), 0);
        // A non-persistent reader allows one read only; a persistent one must give the same
        // samples again.
        EXPECT_EQ(readScene(opened.reader.get(), HCISceneRect(0, 0, 20, 20, 1.0), 8, second),
                  persistent ? 0 : J2K_SECOND_READ);
        if (persistent) {
            EXPECT_EQ(first, second);
        }
    }
}

// The manager copies the band list: changing the caller's array after
// setDecodeParameters changes nothing.
TEST(JPCReader, ManagerKeepsItsOwnCopyOfTheBandList)
{
    Jpeg2000ReaderStreamSource* source = new Jpeg2000ReaderStreamSource;
    // The stream source and its openFile status go straight to the manager, instead of through
    // openReader's own source.
    OpenedReader opened =
        openManager(source, source->openFile(HCFileSpec(dataPath("rgb.jp2").c_str(), HCFileSpec::kUtf8), false));
    ASSERT_EQ(opened.status, 0);
    std::vector<uint16_t> bands = {2};
    ASSERT_EQ(opened.manager->setDecodeParameters(0, true, -1.0f, bands.data(), 1), 0);
    // Writing to and then freeing the caller's array after setDecodeParameters must not change the
    // band list the reader later gets.
    bands[0] = 0;
    bands.clear();
    bands.shrink_to_fit();
    JPCReader* reader = nullptr;
    ASSERT_EQ(opened.manager->createReader(0, reader), 0);
    HCIRefPtr<JPCReader> held;
    // held adopts the reader that createReader handed out, so it is released when the test ends.
    held.adopt(reader);
    EXPECT_EQ(reader->getComponents(), std::vector<uint16_t>{2});
    // Decode parameters for a codestream index past the file's are refused.
    EXPECT_EQ(opened.manager->setDecodeParameters(1, true, -1.0f, nullptr, 0), J2K_BAD_CODESTREAM_INDEX);
}

// A byte limit (bits per pixel) decodes what the first bytes hold.
// The codestream is decoded strictly: a bit rate that cuts it short makes
// the read fail (OpenJPEG's non-strict mode, which decoded what it had, reads
// beyond damaged code-block data); one above the file's reads it all.
TEST(JPCReader, BitRateLimitsTheBytesRead)
{
    OpenedReader full = openReader(dataPath("layers.jp2"));
    // The last argument is a bit rate in bits per pixel: 0.5 cuts the layered file short, while 64
    // is above what the file holds.
    OpenedReader limited = openReader(dataPath("layers.jp2"), 0, {}, true, 0.5f);
    OpenedReader generous = openReader(dataPath("layers.jp2"), 0, {}, true, 64.0f);
    ASSERT_EQ(full.status, 0);
    ASSERT_EQ(limited.status, 0);
    ASSERT_EQ(generous.status, 0);
    Planes a, b, c;
    const HCISceneRect scene(0, 0, 131, 93, 1.0);
    ASSERT_EQ(readScene(full.reader.get(), scene, 32, a), 0);
    // Under strict decoding a truncated codestream fails with the kit's error instead of giving
    // partial samples.
    EXPECT_EQ(readScene(limited.reader.get(), scene, 32, b), J2K_KIT_ERROR);
    ASSERT_EQ(readScene(generous.reader.get(), scene, 32, c), 0);
    // A bit rate above the file's own reads every byte, so the samples equal the unlimited decode.
    EXPECT_EQ(a, c);
}

// Readers on several threads at once, each with its own manager: the kit's
// messages and codecs are per object.
TEST(JPCReader, ReadersOnSeveralThreads)
{
    const std::vector<ExpectedScene> scenes = expectedScenes();
    // Each thread counts in its own slot, so no two threads write to the same counter.
    std::vector<int> failures(4, 0);
    hcos::testing::runTogether(4, [&](int t) {
        // Thread t reads scenes t, t + 9, t + 18 and so on, so no two threads share a scene. Each
        // opens its own manager, as the test's comment requires.
        for (size_t i = size_t(t); i < scenes.size(); i += 9) {
            const ExpectedScene& e = scenes[i];
            OpenedReader opened = openReader(dataPath(e.file));
            if (opened.status != 0) {
                ++failures[size_t(t)];
                continue;
            }
            const HCISceneRect scene = sceneOf(opened.reader.get(), e);
            Planes got;
            if (readScene(opened.reader.get(), scene, 9, got) != 0 ||
                got != expectedPlanes(opened.reader.get(), e, scene))
                ++failures[size_t(t)];
        }
    });
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// Random scenes at random levels with random strip heights: each is the
// matching window of opj_decompress's whole image at that level.
TEST(JPCReader, RandomScenesAreWindowsOfTheWholeImage)
{
    // xorshift64 with a fixed seed, so every run draws the same scenes; next(bound) gives 0 to
    // bound - 1.
    uint64_t seed = 0x2545F4914F6CDD1Dull;
    auto next = [&](uint32_t bound) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return uint32_t(seed % bound);
    };
    for (const char* file : {"tiled.jp2", "rgba.jp2", "s16.jp2", "irreversible.jp2", "grey12.jp2"}) {
        SCOPED_TRACE(file);
        OpenedReader opened = openReader(dataPath(file));
        ASSERT_EQ(opened.status, 0);
        JPCReader* reader = opened.reader.get();
        const std::string stem = std::string(file).substr(0, std::string(file).find('.'));
        for (int round = 0; round < 12; ++round) {
            const uint32_t level = next(3);
            const double mag = std::ldexp(1.0, -int(level));
            uint32_t w = 0, h = 0;
            ASSERT_EQ(reader->getDimsAtMag(mag, w, h), 0);
            ExpectedScene whole;
            whole.level = level;
            whole.samples = "expected/" + stem + "_r" + std::to_string(level) + "_0_0_0_0.rawl";
            // The whole image at the level is read once as the reference, using this reader's
            // unrestricted pixel.
            const Planes all = expectedPlanes(reader, whole, HCISceneRect(0, 0, w, h, mag));
            const uint32_t x = next(w), y = next(h);
            // x < w and cw is in 1 to w - x, so the window always fits. On a 131-wide image with x
            // = 130 this gives cw = 1.
            const uint32_t cw = 1 + next(w - x), ch = 1 + next(h - y);
            Planes got;
            // The strip height is drawn from 1 to 40, so it can be anything from a single row to
            // more than the window.
            ASSERT_EQ(readScene(reader, HCISceneRect(x, y, cw, ch, mag), 1 + next(40), got), 0)
                << level << " " << x << " " << y << " " << cw << " " << ch;
            for (size_t b = 0; b < got.size(); ++b)
                for (uint32_t r = 0; r < ch; ++r)
                    for (uint32_t c = 0; c < cw; ++c)
                        ASSERT_EQ(got[b][r * cw + c], all[b][(y + r) * w + x + c])
                            << "band " << b << " at " << c << "," << r << " of scene " << level << " " << x << " "
                            << y << " " << cw << " " << ch;
        }
    }
}
