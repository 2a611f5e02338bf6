// End to end: hchost decode through the persistent pixel cache over the
// JPEG 2000 decoder. Every first and second cached decode equals hchost's
// decode of the same scene without the cache, byte for byte; a geographic
// decode equals the pixel decode of the scene worked out by hand from
// gdalinfo's geotransform.
#include "hchost_chain.h"
#include "hchost_decode.h"
#include "hchost_testing.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using hcos::testing::readFile;

const std::string kDecode = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/decode/";

class HostPixelCache : public hchost::testing::CartridgeTest {
protected:
    HostPixelCache() : CartridgeTest("hchost_cache") {}

    // hchost decode in this process; the exit code, stderr in err.
    int decode(const std::string& file, const std::string& args, const std::string& out, std::string& err)
    {
        std::vector<std::string> list{file[0] == '/' ? file : kDecode + file,
                                      "--cartridge", m_j2k, "--pixelchain", m_pixelchain, "--out", out};
        std::istringstream in(args);
        for (std::string a; in >> a;)
            list.push_back(a);
        std::ostringstream o, e;
        const int code = hchost::runDecode(list, o, e);
        err = e.str();
        m_out = o.str();
        return code;
    }

    // The hchost program; the exit code, stderr in err.
    int program(const std::string& args, std::string& err)
    {
        const std::string errFile = m_dir + "/stderr.txt";
        const std::string cmd = "HC_REGISTRY_FILE='" + m_dir + "/registry.reg' timeout 120 '" +
                                std::string(HCHOST_PROGRAM) + "' " + args + " >/dev/null 2>'" + errFile + "'";
        const int status = std::system(cmd.c_str());
        err = readFile(errFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_out; // the last decode's standard output
};

// Scenes at magnifications 1, 1/2 and 1/4 of a 61 x 43 image: inside, half
// outside, wholly outside.
std::vector<std::string> sceneArgs()
{
    std::vector<std::string> out;
    const struct {
        double mag;
        int w, h; // the image at that magnification
    } levels[] = {{1, 61, 43}, {0.5, 31, 22}, {0.25, 16, 11}};
    for (const auto& l : levels) {
        const int sw = l.w / 2 + 1, sh = l.h / 2 + 1;
        const int scenes[][4] = {{l.w / 5, l.h / 5, sw, sh}, {l.w - sw / 2, -sh / 2, sw, sh}, {l.w + 3, l.h + 2, sw, sh}};
        for (const auto& s : scenes) {
            std::ostringstream a;
            a << "--mag " << l.mag << " --scene " << s[0] << "," << s[1] << "," << s[2] << "," << s[3];
            out.push_back(a.str());
        }
    }
    return out;
}

struct Combination {
    const char* file;
    const char* options; // buffer type and layout
};

// Each image in each layout: native u8 and u16 RGB, native s16 grey, s16
// and f32 from RGB; interleaved, band-sequential and BGR-mapped.
const Combination kCombinations[] = {
    {"rgb8.jp2", "--order bip"},
    {"rgb8.jp2", "--order bsq"},
    {"rgb8.jp2", "--map 2,1,0"},
    {"rgb16.jp2", "--order bip"},
    {"rgb16.jp2", "--order bsq"},
    {"rgb16.jp2", "--map 2,1,0"},
    {"s16.jp2", "--order bip"},
    {"rgb16.jp2", "--type s16 --order bsq"},
    {"rgb16.jp2", "--type s16 --map 2,1,0"},
    {"rgb8.jp2", "--type f32 --order bip"},
    {"rgb8.jp2", "--type f32 --order bsq"},
    {"rgb8.jp2", "--type f32 --map 2,1,0"},
};

class HostPixelCacheLayouts : public HostPixelCache, public ::testing::WithParamInterface<Combination> {};

TEST_P(HostPixelCacheLayouts, CachedDecodesEqualPlainOnes)
{
    const Combination& c = GetParam();
    const std::string tiles = m_dir + "/tiles";
    for (const std::string& scene : sceneArgs()) {
        const std::string common = std::string(c.options) + " " + scene;
        const std::string what = std::string(c.file) + " " + common;
        std::string err;
        ASSERT_EQ(0, decode(c.file, common, m_dir + "/plain", err)) << what << ": " << err;
        const std::string plain = readFile(m_dir + "/plain");
        ASSERT_FALSE(plain.empty());
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(0, decode(c.file, common + " --cache " + tiles + " --cache-tile 16,16", m_dir + "/cached", err))
                << what << ": " << err;
            EXPECT_EQ(plain, readFile(m_dir + "/cached")) << what << " pass " << pass;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, HostPixelCacheLayouts, ::testing::ValuesIn(kCombinations));

// A watermark below the cache is stamped into each cache tile as into a
// decode of that tile alone, whatever was asked before: scenes asked in
// order over one folder and in reverse over another each equal the scene
// put together from plain decodes (no cache) of the 16 x 16 tiles it
// touches, with the watermarker right below the cache and with a
// transposer between them.
TEST_F(HostPixelCache, AWatermarkBelowTheCacheStampsEachTile)
{
    std::string mark = "P6\n5 4\n255\n";
    for (int i = 0; i < 5 * 4 * 3; ++i)
        mark += char(static_cast<unsigned char>(250 - i * 3));
    hcos::testing::writeFile(m_dir + "/mark.ppm", mark);
    const struct {
        double mag;
        int w, h; // rgb8.jp2 at that magnification
        int scene[4];
    } scenes[] = {{1, 61, 43, {0, 0, 61, 43}},  {1, 61, 43, {3, 2, 40, 30}}, {1, 61, 43, {20, 10, 41, 33}},
                  {0.5, 31, 22, {1, 1, 25, 18}}, {0.5, 31, 22, {0, 0, 31, 22}}};
    int folder = 0;
    for (const std::string& chain : {"--watermark " + m_dir + "/mark.ppm",
                                    "--watermark " + m_dir + "/mark.ppm --transpose 180"}) {
        SCOPED_TRACE(chain);
        // Plain decodes of tiles, by magnification, column and row.
        std::map<std::string, hcos::testing::Pnm> tiles;
        auto tile = [&](double mag, int w, int h, int c, int r) -> const hcos::testing::Pnm& {
            const std::string key = std::to_string(mag) + "/" + std::to_string(c) + "/" + std::to_string(r);
            auto found = tiles.find(key);
            if (found != tiles.end())
                return found->second;
            std::ostringstream args;
            args << chain << " --mag " << mag << " --scene " << c * 16 << "," << r * 16 << ","
                 << std::min(16, w - c * 16) << "," << std::min(16, h - r * 16);
            std::string err;
            EXPECT_EQ(0, decode("rgb8.jp2", args.str(), m_dir + "/tile.ppm", err)) << args.str() << ": " << err;
            return tiles[key] = hcos::testing::parsePnm(readFile(m_dir + "/tile.ppm"));
        };
        for (const bool reversed : {false, true}) {
            const std::string tilesDir = m_dir + "/tiles" + std::to_string(folder++);
            for (size_t k = 0; k < std::size(scenes); ++k) {
                const auto& s = scenes[reversed ? std::size(scenes) - 1 - k : k];
                std::ostringstream args;
                args << chain << " --mag " << s.mag << " --scene " << s.scene[0] << "," << s.scene[1] << ","
                     << s.scene[2] << "," << s.scene[3] << " --cache " << tilesDir << " --cache-tile 16,16";
                std::string err;
                ASSERT_EQ(0, decode("rgb8.jp2", args.str(), m_dir + "/cached.ppm", err)) << args.str() << ": " << err;
                const hcos::testing::Pnm got = hcos::testing::parsePnm(readFile(m_dir + "/cached.ppm"));
                ASSERT_TRUE(got.ok) << args.str();
                int wrong = 0;
                for (int y = 0; y < s.scene[3]; ++y)
                    for (int x = 0; x < s.scene[2]; ++x) {
                        const int X = s.scene[0] + x, Y = s.scene[1] + y;
                        const hcos::testing::Pnm& t = tile(s.mag, s.w, s.h, X / 16, Y / 16);
                        ASSERT_TRUE(t.ok);
                        const size_t at = (size_t(Y % 16) * t.width + X % 16) * 3;
                        wrong += got.samples.compare((size_t(y) * got.width + x) * 3, 3, t.samples, at, 3) != 0;
                    }
                EXPECT_EQ(0, wrong) << args.str() << (reversed ? " (reverse order)" : " (in order)");
            }
        }
    }
}

// geo_grey8.jp2: gdalinfo gives the origin (500000, 4100000), the outer
// corner of the first pixel, and pixels of 10 by -10. Pixel (x, y) has its
// outer upper-left corner at X = 500000 + 10 x, Y = 4100000 - 10 y; a
// rectangle from that corner of pixel (10, 6) spanning 300 x 200 units is
// the scene 10,6,30,20 at magnification 1, and 5,3,15,10 at 1/2 in a
// 15 x 10 buffer.
TEST_F(HostPixelCache, GeographicDecodeEqualsTheSceneByHand)
{
    const std::string rect = "--geo 500100,4099940,300,200";
    const struct {
        const char* size;
        const char* scene;
        const char* said;
    } cases[] = {{"--size 30,20", "--scene 10,6,30,20", "decoded 30x20 at magnification 1 "},
                 {"--size 15,10", "--mag 0.5 --scene 5,3,15,10", "decoded 15x10 at magnification 0.5 "}};
    for (const auto& c : cases) {
        std::string err;
        ASSERT_EQ(0, decode("geo_grey8.jp2", c.scene, m_dir + "/plain", err)) << err;
        // First through missing tiles, then from them.
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(0, decode("geo_grey8.jp2", rect + " " + c.size + " --cache " + m_dir + "/geotiles",
                                m_dir + "/geo", err))
                << err;
            EXPECT_EQ(readFile(m_dir + "/plain"), readFile(m_dir + "/geo")) << c.scene << " pass " << pass;
            EXPECT_EQ(0u, m_out.find(c.said)) << m_out;
        }
    }

    // The program: the same through a process, and a rectangle given in
    // another reference refused with 0x80041281.
    const std::string base = "decode '" + kDecode + "geo_grey8.jp2' --cartridge '" + m_j2k + "' --pixelchain '" +
                             m_pixelchain + "' --out '" + m_dir + "/prog' " + rect + " --size 30,20 --cache '" +
                             m_dir + "/progtiles'";
    std::string err;
    EXPECT_EQ(0, program(base, err)) << err;
    EXPECT_EQ(1, program(base + " --srs EPSG:4326", err));
    EXPECT_NE(std::string::npos, err.find("0x80041281")) << err;
    EXPECT_EQ(0, program(base + " --srs EPSG:32611", err)) << err;
    EXPECT_EQ(2, program(base + " --cache-tile 0,16", err));
    EXPECT_EQ(2, program("decode '" + kDecode + "geo_grey8.jp2' --out x --cache-tile 16,16", err));
    EXPECT_NE(std::string::npos, err.find("--cache-tile must follow --cache")) << err;
}

// An image georeferenced by a world file alone has no coordinate system: a
// geographic request, with or without a reference, is refused with that
// reason in the one-line message.
TEST_F(HostPixelCache, AGeographicRequestWithoutACoordinateSystemSaysSo)
{
    const std::string image = m_dir + "/world.jp2";
    hcos::testing::writeFile(image, readFile(kDecode + "rgb8.jp2"));
    hcos::testing::writeFile(m_dir + "/world.j2w", "10\n0\n0\n-10\n500005\n4099995\n");
    const std::string base = "decode '" + image + "' --cartridge '" + m_j2k + "' --pixelchain '" + m_pixelchain +
                             "' --out '" + m_dir + "/out' --geo 500100,4099900,300,200 --size 30,20 --cache '" +
                             m_dir + "/tiles'";
    for (const char* extra : {"", " --srs EPSG:32611", " --log 3"}) {
        SCOPED_TRACE(extra);
        std::string err;
        EXPECT_EQ(1, program(base + extra, err));
        EXPECT_NE(std::string::npos, err.find("hchost: decoding failed: 0x80004002 (HCvGeoContentBase: the image has "
                                              "no coordinate system for a geographic request)\n"))
            << err;
    }
}

// One cache folder used in turn for two images, an image replaced in place
// by another of the same size, two band queries and two chains below the
// cache: every cached decode, first and second, equals the plain decode.
TEST_F(HostPixelCache, OneFolderKeepsEachSourceApart)
{
    const std::string tiles = m_dir + "/shared";
    const std::string five = std::string(HC_SOURCE_DIR) + "/testdata/pixelchain/five8.jp2";
    const std::string copy = m_dir + "/image.jp2";
    const struct {
        std::string file;
        std::string options;
        std::string copyFrom; // copied over the file first
    } uses[] = {
        {"rgb8.jp2", "", ""},
        {"rgb8_tiled97.jp2", "", ""},
        {copy, "", kDecode + "rgb8.jp2"},
        {copy, "", kDecode + "rgb8_tiled97.jp2"},
        {five, "--bands 1,2,3", ""},
        {five, "--bands 3,4,5", ""},
        {"rgb8.jp2", "--transpose 90", ""},
        {"rgb8.jp2", "--transpose 270", ""},
        {five, "--select 0,1,2", ""},
        {five, "--select 2,3,4", ""},
    };
    std::string previous;
    for (const auto& u : uses) {
        if (!u.copyFrom.empty())
            hcos::testing::writeFile(copy, readFile(u.copyFrom));
        const std::string what = u.file + " " + u.options;
        std::string err;
        ASSERT_EQ(0, decode(u.file, u.options, m_dir + "/plain", err)) << what << ": " << err;
        const std::string plain = readFile(m_dir + "/plain");
        ASSERT_FALSE(plain.empty());
        EXPECT_NE(previous, plain) << what << ": the uses must differ in pixels to show anything";
        previous = plain;
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(0, decode(u.file, u.options + " --cache " + tiles + " --cache-tile 16,16", m_dir + "/cached",
                                err))
                << what << ": " << err;
            EXPECT_EQ(plain, readFile(m_dir + "/cached")) << what << " pass " << pass;
        }
    }

    // The layout: DIR/<key>/source.txt names the source (and a grid other
    // than the default one); a folder naming another source is refused
    // rather than read.
    const std::string identity = hchost::sourceIdentity(kDecode + "rgb8.jp2", "");
    const std::string folder = hchost::cacheFolder(tiles, identity + "tiles 16,16\n");
    EXPECT_EQ(tiles.size() + 17, folder.size());
    EXPECT_EQ(identity + "tiles 16,16\n", readFile(folder + "/source.txt"));
    std::string err;
    ASSERT_EQ(0, decode("rgb8.jp2", "--cache " + tiles, m_dir + "/cached", err)) << err;
    const std::string plainFolder = hchost::cacheFolder(tiles, identity);
    EXPECT_EQ(identity, readFile(plainFolder + "/source.txt"));
    hcos::testing::writeFile(plainFolder + "/source.txt", "image /elsewhere\n");
    EXPECT_EQ(1, decode("rgb8.jp2", "--cache " + tiles, m_dir + "/cached", err));
    EXPECT_NE(std::string::npos, err.find("another source")) << err;
}

// Tile names give a tile's row, column and size, not its place: on the
// 61 x 43 image, column 1 of a 40-pixel grid (x 40 to 61) and of a 21-pixel
// grid (x 21 to 42) are both 21 wide. Grids used in turn over one folder
// each give the plain decode; and a cache over a watermark stamped by a
// cache of another grid gives what the same chain gives over folders of
// its own.
TEST_F(HostPixelCache, TileGridsInTurnOverOneFolder)
{
    const std::string tiles = m_dir + "/grids";
    std::string err;
    ASSERT_EQ(0, decode("rgb8.jp2", "", m_dir + "/plain", err)) << err;
    const std::string plain = readFile(m_dir + "/plain");
    for (const char* grid : {"40,43", "21,43", "40,43", "61,20", "61,43", "61,23", "512,512"}) {
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(0, decode("rgb8.jp2", std::string("--cache ") + tiles + " --cache-tile " + grid,
                                m_dir + "/cached", err))
                << grid << ": " << err;
            EXPECT_TRUE(plain == readFile(m_dir + "/cached")) << grid << " pass " << pass;
        }
    }

    std::string mark = "P5\n5 4\n255\n";
    for (int i = 0; i < 5 * 4; ++i)
        mark += char(static_cast<unsigned char>(250 - i * 7));
    hcos::testing::writeFile(m_dir + "/mark.pgm", mark);
    int fresh = 0;
    for (const char* lower : {"40,43", "21,43", "", "8,8"}) {
        std::string chain = "--watermark " + m_dir + "/mark.pgm --cache DIR/low";
        if (*lower)
            chain += std::string(" --cache-tile ") + lower;
        chain += " --cache DIR/high --cache-tile 16,16";
        auto in = [&](const std::string& dir) {
            std::string c = chain;
            for (size_t at; (at = c.find("DIR")) != std::string::npos;)
                c.replace(at, 3, dir);
            return c;
        };
        ASSERT_EQ(0, decode("rgb8.jp2", in(m_dir + "/fresh" + std::to_string(fresh++)), m_dir + "/alone", err))
            << chain << ": " << err;
        ASSERT_EQ(0, decode("rgb8.jp2", in(tiles), m_dir + "/shared", err)) << chain << ": " << err;
        EXPECT_TRUE(readFile(m_dir + "/alone") == readFile(m_dir + "/shared")) << chain;
    }
}

} // namespace

namespace {

// Outside the image a cached decode holds what the objects below the cache
// give there, as a plain decode does: the background replaced by
// --replace, in the buffer's own type.
TEST_F(HostPixelCache, TheBackgroundPassesTheObjectsBelow)
{
    const char* chains[] = {"--replace 0,0,0=9,200,9", "--type s16 --replace -32768,-32768,-32768=5,-7,300",
                            "--replace 0,0,0=9,200,9 --transpose 180", "--order bsq --replace 0,0,0=1,2,3"};
    int folder = 0;
    for (const char* chain : chains) {
        const std::string tiles = m_dir + "/bg" + std::to_string(folder++);
        for (const std::string& scene : sceneArgs()) {
            const std::string common = std::string(chain) + " " + scene;
            std::string err;
            ASSERT_EQ(0, decode("rgb8.jp2", common, m_dir + "/plain", err)) << common << ": " << err;
            const std::string plain = readFile(m_dir + "/plain");
            for (int pass = 0; pass < 2; ++pass) {
                ASSERT_EQ(0, decode("rgb8.jp2", common + " --cache " + tiles + " --cache-tile 16,16",
                                    m_dir + "/cached", err))
                    << common << ": " << err;
                EXPECT_TRUE(plain == readFile(m_dir + "/cached")) << common << " pass " << pass;
            }
        }
    }
}

} // namespace
