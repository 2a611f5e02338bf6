// End to end: where `hchost decode --cache DIR --geo X,Y,W,H --size W,H`
// takes its pixels from (testdata/geodomain, made by its script). A map
// rectangle is placed on the image's grid at the magnification: its pixels
// are the slice of `opj_decompress -r K` that the rectangle covers, and at
// full resolution what `gdal_translate -projwin ... -r nearest` gives;
// tiles side by side cover each pixel once; turned by 180 degrees, the
// decode of a rectangle is the unturned decode of it, turned.
#include "hchost_decode.h"
#include "hchost_export.h"
#include "hchost_testing.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_utils.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hcos::testing::parsePnm;
using hcos::testing::readFile;

const std::string kData = std::string(HC_SOURCE_DIR) + "/testdata/geodomain/";
const std::string kImage = kData + "grey_101x77.jp2";

// One band of 8-bit samples.
struct Grid {
    int width = 0, height = 0;
    std::vector<uint8_t> samples;
    bool operator==(const Grid& o) const
    {
        return width == o.width && height == o.height && samples == o.samples;
    }
    // The w x h block from column x, row y (all inside).
    Grid slice(int x, int y, int w, int h) const
    {
        Grid g;
        g.width = w;
        g.height = h;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                g.samples.push_back(samples[size_t(y + r) * width + size_t(x + c)]);
        return g;
    }
    Grid turned() const
    {
        Grid g = *this;
        g.samples.assign(samples.rbegin(), samples.rend());
        return g;
    }
};

std::ostream& operator<<(std::ostream& o, const Grid& g)
{
    o << g.width << "x" << g.height << ":";
    for (size_t i = 0; i < g.samples.size() && i < 12; ++i)
        o << " " << int(g.samples[i]);
    return o << (g.samples.size() > 12 ? " ..." : "");
}

Grid gridOf(const std::string& pgm)
{
    const hcos::testing::Pnm p = parsePnm(pgm);
    Grid g;
    if (!p.ok || p.bands != 1 || p.maxval != 255)
        return g;
    g.width = p.width;
    g.height = p.height;
    g.samples.assign(p.samples.begin(), p.samples.end());
    return g;
}

// GDAL's geotransform of the image: its upper-left corner and steps.
bool gdalGeoTransform(const std::string& path, double gt[6])
{
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds)
        return false;
    const bool ok = GDALGetGeoTransform(ds, gt) == CE_None;
    GDALClose(ds);
    return ok;
}

// What `gdal_translate -projwin X0 Y0 X1 Y1 -outsize w h -r nearest` gives.
Grid gdalProjWin(const std::string& path, double x0, double y0, double x1, double y1, int w, int h)
{
    GDALAllRegister();
    Grid g;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds)
        return g;
    char numbers[6][40];
    std::snprintf(numbers[0], sizeof numbers[0], "%.17g", x0);
    std::snprintf(numbers[1], sizeof numbers[1], "%.17g", y0);
    std::snprintf(numbers[2], sizeof numbers[2], "%.17g", x1);
    std::snprintf(numbers[3], sizeof numbers[3], "%.17g", y1);
    std::snprintf(numbers[4], sizeof numbers[4], "%d", w);
    std::snprintf(numbers[5], sizeof numbers[5], "%d", h);
    char* argv[] = {const_cast<char*>("-of"),      const_cast<char*>("MEM"), const_cast<char*>("-projwin"),
                    numbers[0],                    numbers[1],               numbers[2],
                    numbers[3],                    const_cast<char*>("-outsize"), numbers[4],
                    numbers[5],                    const_cast<char*>("-r"),  const_cast<char*>("nearest"),
                    nullptr};
    GDALTranslateOptions* options = GDALTranslateOptionsNew(argv, nullptr);
    GDALDatasetH out = options ? GDALTranslate("", ds, options, nullptr) : nullptr;
    if (options)
        GDALTranslateOptionsFree(options);
    if (out) {
        g.width = GDALGetRasterXSize(out);
        g.height = GDALGetRasterYSize(out);
        g.samples.resize(size_t(g.width) * g.height);
        if (GDALRasterIO(GDALGetRasterBand(out, 1), GF_Read, 0, 0, g.width, g.height, g.samples.data(), g.width,
                         g.height, GDT_Byte, 0, 0) != CE_None)
            g = Grid{};
        GDALClose(out);
    }
    GDALClose(ds);
    return g;
}

// Level k of the image and its magnification.
double magOf(int k)
{
    return std::ldexp(1.0, -k);
}

class HostGeoDomain : public hchost::testing::CartridgeTest {
protected:
    HostGeoDomain() : CartridgeTest("hchost_geodomain") {}
    void SetUp() override
    {
        CartridgeTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(gdalGeoTransform(kImage, m_gt));
        ASSERT_EQ(m_gt[2], 0.0);
        ASSERT_EQ(m_gt[4], 0.0);
        for (int k = 0; k < 3; ++k) {
            m_levels[k] = gridOf(readFile(kData + "grey_101x77_r" + std::to_string(k) + ".pgm"));
            ASSERT_FALSE(m_levels[k].samples.empty()) << k;
        }
    }

    // The geographic decode of the rectangle (x, y, w, h in map units) into
    // a buffer of columns x rows, with more options before it.
    Grid geoDecode(const std::string& options, double x, double y, double w, double h, int columns, int rows)
    {
        char rect[200];
        std::snprintf(rect, sizeof rect, "%.17g,%.17g,%.17g,%.17g", x, y, w, h);
        std::vector<std::string> args{kImage, "--cartridge", m_j2k, "--pixelchain", m_pixelchain,
                                      "--out", m_dir + "/geo.pgm"};
        std::istringstream in(options);
        for (std::string a; in >> a;)
            args.push_back(a);
        for (const std::string& a : {std::string("--cache"), m_dir + "/tiles", std::string("--geo"),
                                     std::string(rect), std::string("--size"),
                                     std::to_string(columns) + "," + std::to_string(rows)})
            args.push_back(a);
        std::ostringstream out, err;
        const int code = hchost::runDecode(args, out, err);
        EXPECT_EQ(0, code) << err.str();
        if (code != 0)
            return Grid{};
        return gridOf(readFile(m_dir + "/geo.pgm"));
    }

    // The map rectangle of width x height pixels from (column, row) of the
    // grid at a level: its upper-left corner, its size in map units, and
    // a line that names it.
    struct MapRect {
        double x, y, w, h;
        std::string what;
    };
    MapRect mapRect(int level, double column, double row, int width, int height) const
    {
        const double m = magOf(level);
        const double sx = m_gt[1] / m, sy = m_gt[5] / m; // steps at the magnification
        std::ostringstream what;
        what << "magnification " << m << ", from column " << column << ", row " << row << ", " << width << " x "
             << height;
        return {m_gt[0] + column * sx, m_gt[3] + row * sy, width * sx, height * -sy, what.str()};
    }

    double m_gt[6] = {};
    Grid m_levels[3]; // opj_decompress -r 0, 1, 2
};

// Rectangles on the grid at each magnification and between its pixels (in
// pixels of that grid, fractions allowed): the decode is the slice of the
// reduced image from the nearest pixel edge; at full resolution it is also
// what gdal_translate gives for the same rectangle where its window, which
// it snaps down to a whole pixel, starts at that edge.
TEST_F(HostGeoDomain, RectanglesTakeThePixelsTheyCover)
{
    const struct Case {
        int level;
        double column, row;
        int width, height;
    } cases[] = {
        {0, 0, 0, 101, 77},  {0, 10, 20, 30, 15},   {0, 1, 1, 1, 1},     {0, 100, 76, 1, 1},
        {0, 33.3, 7.2, 20, 10}, {0, 50.7, 40.6, 12, 9}, {0, 0.45, 60.55, 7, 5},
        {1, 0, 0, 51, 39},   {1, 5, 3, 20, 12},     {1, 50, 38, 1, 1},   {1, 10.4, 7.3, 16, 8},
        {1, 20.6, 15.8, 9, 7},
        {2, 0, 0, 26, 20},   {2, 3, 2, 10, 8},      {2, 25, 19, 1, 1},   {2, 5.3, 4.45, 8, 6},
        {2, 12.55, 9.7, 6, 5},
    };
    for (const Case& c : cases) {
        const MapRect r = mapRect(c.level, c.column, c.row, c.width, c.height);
        SCOPED_TRACE(r.what);
        const double x = r.x, y = r.y, w = r.w, h = r.h;
        const Grid decoded = geoDecode("", x, y, w, h, c.width, c.height);
        const int column = int(std::floor(c.column + 0.5)), row = int(std::floor(c.row + 0.5));
        EXPECT_EQ(decoded, m_levels[c.level].slice(column, row, c.width, c.height));
        if (c.level == 0 && column == int(std::floor(c.column)) && row == int(std::floor(c.row))) {
            EXPECT_EQ(decoded, gdalProjWin(kImage, x, y, x + w, y - h, c.width, c.height));
        }
    }
}

// Tiles side by side over the whole image, at full resolution and at 1/2:
// put together they are the image, each pixel once.
TEST_F(HostGeoDomain, MapTilesSideBySideCoverEachPixelOnce)
{
    for (int level : {0, 1}) {
        const double m = magOf(level);
        const Grid& image = m_levels[level];
        SCOPED_TRACE("magnification " + std::to_string(m));
        const double sx = m_gt[1] / m, sy = m_gt[5] / m;
        const int tw = (image.width + 3) / 4, th = (image.height + 3) / 4;
        Grid joined;
        joined.width = image.width;
        joined.height = image.height;
        joined.samples.assign(image.samples.size(), 0);
        std::vector<int> times(image.samples.size(), 0);
        for (int ty = 0; ty < image.height; ty += th)
            for (int tx = 0; tx < image.width; tx += tw) {
                const int w = std::min(tw, image.width - tx), h = std::min(th, image.height - ty);
                const Grid tile = geoDecode("", m_gt[0] + tx * sx, m_gt[3] + ty * sy, w * sx, h * -sy, w, h);
                ASSERT_EQ(tile.width, w);
                ASSERT_EQ(tile.height, h);
                for (int r = 0; r < h; ++r)
                    for (int c = 0; c < w; ++c) {
                        const size_t at = size_t(ty + r) * image.width + size_t(tx + c);
                        joined.samples[at] = tile.samples[size_t(r) * w + size_t(c)];
                        ++times[at];
                    }
            }
        EXPECT_EQ(joined, image);
        EXPECT_EQ(std::count(times.begin(), times.end(), 1), long(times.size()));
    }
}

// Turned by 180 degrees below the cache, the geographic decode of a map
// rectangle is the unturned decode of the same rectangle, turned, at every
// magnification, on an image of odd width and height. The turned image's
// steps run the other way, so the rectangle starts at its far corner.
TEST_F(HostGeoDomain, TurnedRectanglesHoldTheUnturnedPixelsTurned)
{
    const struct Case {
        int level;
        int column, row, width, height; // on the unturned grid at the magnification
    } cases[] = {
        {0, 0, 0, 101, 77}, {0, 10, 20, 30, 15}, {0, 90, 3, 11, 9},
        {1, 0, 0, 51, 39},  {1, 5, 3, 20, 12},   {1, 40, 30, 11, 9}, {1, 0, 0, 1, 1},
        {2, 0, 0, 26, 20},  {2, 3, 2, 10, 8},    {2, 20, 15, 6, 5},
    };
    for (const Case& c : cases) {
        const MapRect r = mapRect(c.level, c.column, c.row, c.width, c.height);
        SCOPED_TRACE(r.what);
        const double x = r.x, y = r.y, w = r.w, h = r.h;
        const Grid plain = geoDecode("", x, y, w, h, c.width, c.height);
        EXPECT_EQ(plain, m_levels[c.level].slice(c.column, c.row, c.width, c.height));
        const Grid turned = geoDecode("--transpose 180", x + w, y - h, w, h, c.width, c.height);
        EXPECT_EQ(turned, plain.turned());
    }
}

// Turned a quarter below the cache, a geographic rectangle has no grid to
// be placed on: the decode is refused with the reason (the one an export
// turned a quarter gives), before anything is read or written. Above the
// cache the turn leaves no geographic decoder on top.
TEST_F(HostGeoDomain, QuarterTurnedRectanglesAreRefusedWithTheReason)
{
    const MapRect r = mapRect(0, 10, 20, 30, 15);
    char rect[200];
    std::snprintf(rect, sizeof rect, "%.17g,%.17g,%.17g,%.17g", r.x, r.y, r.w, r.h);
    for (const char* angle : {"90", "270"}) {
        SCOPED_TRACE(std::string("--transpose ") + angle);
        const std::string reason = std::string("--transpose ") + angle +
                                   ": a grid turned by 90 or 270 degrees needs rotation terms";
        std::ostringstream out, err;
        const int code = hchost::runDecode({kImage, "--cartridge", m_j2k, "--pixelchain", m_pixelchain, "--out",
                                            m_dir + "/geo.pgm", "--transpose", angle, "--cache", m_dir + "/below",
                                            "--geo", rect, "--size", "30,15"},
                                           out, err);
        EXPECT_EQ(2, code);
        EXPECT_NE(std::string::npos, err.str().find(reason)) << err.str();
        EXPECT_EQ(std::string::npos, err.str().find("0x80004005")) << err.str();
        struct stat st;
        EXPECT_NE(0, ::stat((m_dir + "/geo.pgm").c_str(), &st));
        EXPECT_NE(0, ::stat((m_dir + "/below").c_str(), &st));

        std::ostringstream exportOut, exportErr;
        EXPECT_EQ(2, hchost::runExport({kImage, m_dir + "/turned.jp2", "--cartridge", m_j2k, "--pixelchain",
                                        m_pixelchain, "--transpose", angle},
                                       exportOut, exportErr));
        EXPECT_NE(std::string::npos, exportErr.str().find(reason)) << exportErr.str();

        std::ostringstream aboveOut, aboveErr;
        EXPECT_EQ(2, hchost::runDecode({kImage, "--cartridge", m_j2k, "--pixelchain", m_pixelchain, "--out",
                                        m_dir + "/geo.pgm", "--cache", m_dir + "/tiles", "--transpose", angle,
                                        "--geo", rect, "--size", "30,15"},
                                       aboveOut, aboveErr));
        EXPECT_NE(std::string::npos, aboveErr.str().find("--geo needs an object that decodes geographic rectangles"))
            << aboveErr.str();
    }
    // Half a turn and no turn decode.
    const MapRect whole = mapRect(0, 0, 0, 101, 77);
    EXPECT_EQ(geoDecode("--transpose 180", whole.x + whole.w, whole.y - whole.h, whole.w, whole.h, 101, 77),
              m_levels[0].turned());
    EXPECT_EQ(geoDecode("--transpose 0", whole.x, whole.y, whole.w, whole.h, 101, 77), m_levels[0]);
}

} // namespace
