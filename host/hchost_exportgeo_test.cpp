// End to end: where `hchost export` puts the pixels it writes, read back
// with GDAL (testdata/exportgeo, made by its script). A turned export must
// place every pixel where the unturned export of the same pixels does, at
// every magnification and for scenes; a source whose own grid is rotated
// must be refused with nothing written.
#include "hchost_testing.h"
#include "jp2_gdal_testing.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using hcos::testing::listing;
using hcos::testing::readFile;
using hcos::testing::writeFile;

const std::string kOwn = std::string(HC_SOURCE_DIR) + "/testdata/exportgeo/";

// What GDAL reads from an export through its GMLJP2 boxes alone.
gdaltest::GdalView readWithGdal(const std::string& path)
{
    return gdaltest::readWithGdal(path, "GMLJP2");
}

// The map position of the centre of pixel (x, y).
void centre(const double* gt, int x, int y, double& X, double& Y)
{
    X = gt[0] + (x + 0.5) * gt[1] + (y + 0.5) * gt[2];
    Y = gt[3] + (x + 0.5) * gt[4] + (y + 0.5) * gt[5];
}

// a equals b to 1e-12 of scale.
::testing::AssertionResult within(double a, double b, double scale)
{
    if (std::fabs(a - b) <= 1e-12 * scale)
        return ::testing::AssertionSuccess();
    char text[128];
    std::snprintf(text, sizeof text, "%.17g and %.17g differ by %.3g", a, b, a - b);
    return ::testing::AssertionFailure() << text;
}

class HostExportGeo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.empty());
        char real[PATH_MAX];
        ASSERT_NE(nullptr, realpath(HC_J2K_CARTRIDGE, real));
        m_cartridges = std::string(" --cartridge '") + real + "'";
        ASSERT_NE(nullptr, realpath(HC_PIXELCHAIN_CARTRIDGE, real));
        m_cartridges += std::string(" --pixelchain '") + real + "'";
        ASSERT_EQ(0, mkdir((m_dir + "/out").c_str(), 0700));
    }
    hchost::testing::HostRun exportTo(const std::string& source, const std::string& target, const std::string& args)
    {
        return hchost::testing::runHchost("export '" + source + "' '" + target + "' " + args + m_cartridges,
                                          m_dir + "/registry.reg", m_dir + "/stderr.txt", 120);
    }
    hcos::testing::TempDir m_temp{"/tmp", "hchost_exportgeo"};
    const std::string& m_dir = m_temp.path();
    std::string m_cartridges;
};

// Exports turned by 180 degrees of odd, even and mixed sizes, whole and as
// scenes, at every magnification the sources have: GDAL reads each turned
// export's corner pixels where it reads the opposite corners of the
// unturned export of the same pixels, and the turned geotransform is the
// unturned one about the far corner. At a reduced magnification the last
// column or row of an odd size is a whole pixel of the reduced grid, which
// the pixels turn about.
TEST_F(HostExportGeo, TurnedExportsKeepEachPixelInPlaceAtEveryMagnification)
{
    struct Source {
        const char* name;
        int width, height;
    } sources[] = {{"turned_37x23.jp2", 37, 23}, {"turned_40x24.jp2", 40, 24}, {"turned_38x21.jp2", 38, 21}};
    // Scenes in the turned image's pixels at the magnification; a width of 0
    // is the whole image.
    struct Case {
        double mag;
        int x, y, w, h;
    } cases[] = {{1, 0, 0, 0, 0},   {0.5, 0, 0, 0, 0}, {0.25, 0, 0, 0, 0},
                 {1, 3, 2, 11, 7},  {0.5, 1, 2, 9, 5}, {0.5, 0, 0, 7, 4},
                 {0.25, 1, 1, 5, 3}};
    const std::string turnedPath = m_dir + "/out/turned.jp2";
    const std::string plainPath = m_dir + "/out/plain.jp2";
    for (const Source& s : sources)
        for (const Case& c : cases) {
            char mag[32];
            std::snprintf(mag, sizeof mag, "%g", c.mag);
            const bool whole = c.w == 0;
            SCOPED_TRACE(std::string(s.name) + " at " + mag +
                         (whole ? " whole" : " scene " + std::to_string(c.x) + "," + std::to_string(c.y)));
            // The source at the magnification: its size rounded up.
            const int W = int(std::ceil(s.width * c.mag)), H = int(std::ceil(s.height * c.mag));
            const int w = whole ? W : c.w, h = whole ? H : c.h;
            std::string turnedArgs = std::string("--mag ") + mag + " --transpose 180";
            std::string plainArgs = std::string("--mag ") + mag;
            if (!whole) {
                turnedArgs += " --scene " + std::to_string(c.x) + "," + std::to_string(c.y) + "," +
                              std::to_string(w) + "," + std::to_string(h);
                plainArgs += " --scene " + std::to_string(W - c.x - w) + "," + std::to_string(H - c.y - h) + "," +
                             std::to_string(w) + "," + std::to_string(h);
            }
            auto r = exportTo(kOwn + s.name, turnedPath, turnedArgs);
            ASSERT_EQ(0, r.code) << r.err;
            r = exportTo(kOwn + s.name, plainPath, plainArgs);
            ASSERT_EQ(0, r.code) << r.err;
            const gdaltest::GdalView turned = readWithGdal(turnedPath);
            const gdaltest::GdalView plain = readWithGdal(plainPath);
            ASSERT_TRUE(turned.georeferenced);
            ASSERT_TRUE(plain.georeferenced);
            ASSERT_EQ(w, turned.width);
            ASSERT_EQ(h, turned.height);
            ASSERT_EQ(w, plain.width);
            ASSERT_EQ(h, plain.height);
            const double* p = plain.gt;
            const double scale = std::max(std::fabs(p[0]), std::fabs(p[3]));
            for (const auto& corner : {std::pair<int, int>{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
                double x1 = 0, y1 = 0, x0 = 0, y0 = 0;
                centre(turned.gt, corner.first, corner.second, x1, y1);
                centre(p, w - 1 - corner.first, h - 1 - corner.second, x0, y0);
                EXPECT_TRUE(within(x1, x0, scale)) << "x of " << corner.first << "," << corner.second;
                EXPECT_TRUE(within(y1, y0, scale)) << "y of " << corner.first << "," << corner.second;
            }
            const double expected[6] = {p[0] + w * p[1] + h * p[2], -p[1], -p[2],
                                        p[3] + w * p[4] + h * p[5], -p[4], -p[5]};
            for (int i = 0; i < 6; ++i)
                EXPECT_TRUE(within(turned.gt[i], expected[i], std::max(std::fabs(expected[i]), std::fabs(p[1]))))
                    << "term " << i;
            // The pixels are the unturned export's turned.
            std::vector<uint8_t> back(plain.pixels.rbegin(), plain.pixels.rend());
            EXPECT_EQ(turned.pixels, back);
        }
}

// Sources whose own grid is rotated: by GMLJP2 offset vectors, a GeoTIFF
// box's model transformation and a world file. The host's georeference has
// no rotation terms, so each export is refused with the reason, whole, at a
// reduced magnification, as a scene, into memory and turned; the earlier
// file stays as it was and nothing else is left.
TEST_F(HostExportGeo, RotatedSourcesAreRefusedAndNothingIsWritten)
{
    const std::string sources[] = {kOwn + "rotated_gml.jp2",
                                   std::string(HC_SOURCE_DIR) + "/../jp2/testdata/geojp2_rotated.jp2",
                                   kOwn + "rotated_wld.jp2"};
    const char* variants[] = {"",       "--mag 0.5", "--scene 2,3,10,7", "--mag 0.5 --scene 1,1,6,4",
                              "--memory", "--transpose 180", "--mag 0.25 --transpose 180 --memory"};
    const std::string target = m_dir + "/out/rotated.jp2";
    for (const std::string& source : sources)
        for (const char* args : variants) {
            SCOPED_TRACE(source + " " + args);
            // An earlier file at the target for all but the plain export.
            const bool earlier = *args != '\0';
            ::unlink(target.c_str());
            if (earlier)
                writeFile(target, "an earlier export");
            const auto r = exportTo(source, target, args);
            EXPECT_EQ(1, r.code);
            EXPECT_NE(std::string::npos, r.err.find("grid is rotated")) << r.err;
            EXPECT_EQ(std::string::npos, r.out.find("exported")) << r.out;
            if (earlier) {
                EXPECT_EQ("an earlier export", readFile(target));
            }
            EXPECT_EQ(listing(m_dir + "/out"), earlier ? std::vector<std::string>{"rotated.jp2"}
                                                       : std::vector<std::string>{});
        }
    // The same samples north-up export.
    auto r = exportTo(kOwn + "turned_37x23.jp2", target, "--mag 0.5 --scene 1,1,6,4");
    EXPECT_EQ(0, r.code) << r.err;
}

// CRSs in feet and in metres, with and without an EPSG code of their own
// (jp2/testdata/export/units, made by its script): `hchost info` of each
// export prints the source's CRS (GDAL's reading of the source), closed by
// an EPSG code only where that code is the same CRS; a transverse Mercator
// in US survey feet is not labelled UTM zone 33N.
TEST_F(HostExportGeo, InfoOfAnExportNamesACodeOnlyForTheSameCRS)
{
    const std::string data = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/export/units/";
    const struct {
        const char* name;
        const char* code; // "": none
    } cases[] = {{"usft_tm33", ""},      {"ft_tm33", ""},      {"m_tm15", ""},
                 {"epsg_32633", "32633"}, {"epsg_2236", "2236"}, {"epsg_2222", "2222"}};
    std::map<std::string, std::string> expected;
    {
        std::ifstream in(data + "expected.txt");
        std::string name, line;
        while (in >> name && std::getline(in, line)) {
            std::istringstream fields(line);
            double gt;
            for (int i = 0; i < 6; ++i)
                fields >> gt;
            std::getline(fields, expected[name]);
        }
    }
    // info takes the decoder's cartridge alone.
    const std::string decoderOnly = m_cartridges.substr(0, m_cartridges.find(" --pixelchain"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = m_dir + "/out/" + c.name + ".jp2";
        auto r = exportTo(data + c.name + ".jp2", target, "");
        ASSERT_EQ(0, r.code) << r.err;
        r = hchost::testing::runHchost("info '" + target + "'" + decoderOnly, m_dir + "/registry.reg",
                                       m_dir + "/stderr.txt", 120);
        ASSERT_EQ(0, r.code) << r.err;
        const size_t at = r.out.find("\nwkt: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string wkt = r.out.substr(at + 6, r.out.find('\n', at + 6) - at - 6);
        EXPECT_TRUE(gdaltest::gdalIsSame(wkt, expected[c.name])) << wkt;
        // The root's code closes the WKT; without one, its last axis does.
        const std::string tail = *c.code ? std::string("AUTHORITY[\"EPSG\",\"") + c.code + "\"]]" : "NORTH]]";
        EXPECT_TRUE(wkt.size() >= tail.size() && wkt.compare(wkt.size() - tail.size(), tail.size(), tail) == 0)
            << wkt;
        EXPECT_TRUE(gdaltest::gdalIsSame(gdaltest::readWithGdal(target, nullptr).wkt, expected[c.name]));
    }
}


// An image georeferenced by a world file alone has no coordinate system:
// its export names the image's own grid in GMLJP2 and no system in its
// GeoTIFF box, and so does the export of that export. GDAL reads both
// generations (through each box) on the world file's grid without a CRS.
TEST_F(HostExportGeo, ExportsOfAWorldFileAloneNameNoCoordinateSystemInAnyGeneration)
{
    const std::string source = m_dir + "/plain.jp2";
    writeFile(source, readFile(kOwn + "rotated_wld.jp2"));
    // Steps of 2 m from (500000, 5300000), the outer corner of the first pixel.
    writeFile(m_dir + "/plain.j2w", "2\n0\n0\n-2\n500001\n5299999\n");
    const double gt[6] = {500000, 2, 0, 5300000, 0, -2};
    std::string from = source;
    for (const char* target : {"first.jp2", "second.jp2"}) {
        SCOPED_TRACE(target);
        const std::string path = m_dir + "/out/" + target;
        const auto r = exportTo(from, path, "");
        ASSERT_EQ(0, r.code) << r.err;
        for (const char* sources : {"GMLJP2", "GEOJP2"}) {
            SCOPED_TRACE(sources);
            const gdaltest::GdalView view = gdaltest::readWithGdal(path, sources);
            ASSERT_TRUE(view.georeferenced);
            for (int i = 0; i < 6; ++i)
                EXPECT_TRUE(within(view.gt[i], gt[i], 5300000)) << i;
            EXPECT_EQ("", view.wkt);
        }
        from = path;
    }
}

} // namespace
