// Codestreams at the edges of what the reader handles: components sampled at
// a step with an image origin (testdata/sampled, compared with
// opj_decompress), damaged code-block data, and decodes beyond the memory
// budget (testdata/hostile). Both folders hold the script that made them.
#include "JPCReader.h"
#include "hc_j2kStatus.h"
#include "hcos_testing.h"
#include "jp2_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// An 8-bit PGM as the fixture script writes it ("P5\nW H\n255\n" and the
// samples).
struct Grey {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<int32_t> samples;
};

Grey readPgm(const std::string& path)
{
    const std::string bytes = hcos::testing::readFile(path);
    Grey g;
    unsigned w = 0, h = 0, max = 0;
    int used = 0;
    if (std::sscanf(bytes.c_str(), "P5\n%u %u\n%u\n%n", &w, &h, &max, &used) != 3 || max != 255 ||
        bytes.size() != size_t(used) + size_t(w) * h)
        return g;
    g.width = w;
    g.height = h;
    for (size_t i = size_t(used); i < bytes.size(); ++i)
        g.samples.push_back(uint8_t(bytes[i]));
    return g;
}

using hcos::testing::ScopedEnv;

} // namespace

// Every origin and step: the whole image, three scenes and two
// magnifications, sample for sample as opj_decompress decodes them.
TEST(JPCReaderBounds, SampledComponentsWithAnOriginDecodeAsOpenJPEGDoes)
{
    int checked = 0;
    for (const char* origin : {"0_0", "5_3", "3_5", "1_1"}) {
        for (const char* step : {"1_1", "2_1", "1_2", "2_2"}) {
            const std::string name = std::string("o") + origin + "_s" + step;
            SCOPED_TRACE(name);
            OpenedReader opened = openReader(dataPath("sampled/" + name + ".j2k"));
            ASSERT_EQ(opened.status, 0);
            JPCReader* reader = opened.reader.get();
            for (int r = 0; r < 2; ++r) {
                SCOPED_TRACE(r);
                const Grey expected = readPgm(dataPath("sampled/expected_" + name + "_r" + std::to_string(r) + ".pgm"));
                ASSERT_GT(expected.width, 0u);
                const double mag = r == 0 ? 1.0 : 0.5;
                uint32_t w = 0, h = 0;
                ASSERT_EQ(reader->getDimsAtMag(mag, w, h), 0);
                ASSERT_EQ(w, expected.width);
                ASSERT_EQ(h, expected.height);
                struct Window {
                    uint32_t x, y, w, h;
                };
                const Window windows[] = {{0, 0, w, h}, {3, 2, 14, 9}, {0, 0, 5, 7}, {w - 6, h - 4, 6, 4}};
                for (const Window& s : windows) {
                    SCOPED_TRACE(::testing::Message() << s.x << "," << s.y << " " << s.w << "x" << s.h);
                    Planes got;
                    ASSERT_EQ(readScene(reader, HCISceneRect(s.x, s.y, s.w, s.h, mag), 5, got), 0);
                    std::vector<int32_t> want;
                    for (uint32_t y = s.y; y < s.y + s.h; ++y)
                        for (uint32_t x = s.x; x < s.x + s.w; ++x)
                            want.push_back(expected.samples[size_t(y) * expected.width + x]);
                    ASSERT_EQ(got.size(), 1u);
                    EXPECT_EQ(got[0], want);
                    ++checked;
                }
            }
        }
    }
    EXPECT_EQ(checked, 16 * 2 * 4);
}

// A code-block segment longer than the data left in the first tile: the
// read fails with the kit's error (no read beyond the data), as a raw
// codestream and in a JP2 file, and later strips fail at once.
TEST(JPCReaderBounds, DamagedCodeBlockDataFailsTheRead)
{
    for (const char* file : {"hostile/damaged_segment.j2k", "hostile/damaged_segment.jp2"}) {
        SCOPED_TRACE(file);
        OpenedReader opened = openReader(dataPath(file));
        ASSERT_EQ(opened.status, 0);
        uint32_t w = 0, h = 0;
        ASSERT_EQ(opened.reader->getDimsAtMag(1.0 / 32, w, h), 0);
        Planes planes;
        EXPECT_EQ(readScene(opened.reader.get(), HCISceneRect(0, 0, w, h, 1.0 / 32), 1, planes), J2K_KIT_ERROR);
        EXPECT_EQ(readScene(opened.reader.get(), HCISceneRect(0, 0, 256, 256, 1.0), 16, planes), J2K_KIT_ERROR);
    }
}

// Decodes whose estimate passes the budget are refused before OpenJPEG
// allocates anything; the budget follows HC_DECODE_MEMORY_LIMIT.
TEST(JPCReaderBounds, DecodesBeyondTheMemoryBudgetAreRefused)
{
    Planes planes;
    for (const char* file : {"hostile/bomb_tile200000.j2k", "hostile/bomb_tile2147483647.j2k"}) {
        SCOPED_TRACE(file);
        OpenedReader opened = openReader(dataPath(file));
        ASSERT_EQ(opened.status, 0);
        EXPECT_EQ(readScene(opened.reader.get(), HCISceneRect(0, 0, 64, 64, 1.0), 64, planes), J2K_KIT_ERROR);
    }
    OpenedReader legal = openReader(dataPath("tiled.jp2"));
    ASSERT_EQ(legal.status, 0);
    const HCISceneRect scene(0, 0, 131, 93, 1.0);
    EXPECT_EQ(readScene(legal.reader.get(), scene, 32, planes), 0);
    {
        ScopedEnv limit("HC_DECODE_MEMORY_LIMIT", "100000");
        EXPECT_EQ(readScene(legal.reader.get(), scene, 32, planes), J2K_KIT_ERROR);
    }
    {
        ScopedEnv limit("HC_DECODE_MEMORY_LIMIT", "lots");
        EXPECT_EQ(readScene(legal.reader.get(), scene, 32, planes), J2K_KIT_ERROR);
    }
    {
        ScopedEnv limit("HC_DECODE_MEMORY_LIMIT", "10000000");
        EXPECT_EQ(readScene(legal.reader.get(), scene, 32, planes), 0);
    }
}
