// End to end: the hchost program decodes JPEG 2000 files through the built
// cartridge, and its output is compared sample for sample with what
// opj_decompress made of the same files (jp2/testdata/decode, made by its
// script).
#include "hchost_testing.h"
#include "jp2_gdal_testing.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <atomic>
#include <mutex>

namespace {

using hcos::testing::parsePnm;
using hcos::testing::Pnm;
using hcos::testing::readFile;
using hcos::testing::writeFile;

const std::string kData = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/decode/";

using Result = hchost::testing::HostRun;

class HostDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.empty());
        char real[PATH_MAX];
        ASSERT_NE(nullptr, realpath(HC_J2K_CARTRIDGE, real));
        m_library = real;
    }
    // Runs hchost with the registry file of this test.
    Result run(const std::string& args)
    {
        return hchost::testing::runHchost(args, m_dir + "/registry.reg", m_dir + "/stderr.txt", 120);
    }
    Result decode(const std::string& file, const std::string& args)
    {
        return run("decode '" + kData + file + "' --cartridge '" + m_library + "' --out '" + m_dir + "/out' " +
                   args);
    }
    std::string output() { return readFile(m_dir + "/out"); }

    hcos::testing::TempDir m_temp{"/tmp", "hchost_e2e"};
    const std::string& m_dir = m_temp.path();
    std::string m_library;
};

// Scene arguments for reduction r: the whole image, or the region
// 8,4,48,40 of the full-resolution image at that reduction.
std::string sceneArgs(int r, bool region)
{
    char text[128];
    const double mag = 1.0 / (1 << r);
    if (!region) {
        std::snprintf(text, sizeof text, "--mag %g", mag);
    } else {
        const int s = 1 << r;
        std::snprintf(text, sizeof text, "--mag %g --scene %d,%d,%d,%d", mag, 8 / s, 4 / s, 40 / s, 36 / s);
    }
    return text;
}

std::string expectedName(const std::string& image, int r, bool region, const char* ext)
{
    return "expected_" + image + "_r" + std::to_string(r) + (region ? "_region" : "") + ext;
}

TEST_F(HostDecode, UnsignedGreyAndRgbMatchOpjDecompress)
{
    const struct {
        const char* image;
        const char* ext;
    } images[] = {{"grey8", ".pgm"}, {"grey12", ".pgm"}, {"rgb8", ".ppm"}, {"rgb16", ".ppm"},
                  {"rgb8_tiled97", ".ppm"}};
    for (const auto& im : images) {
        for (int r = 0; r <= 2; ++r) {
            for (bool region : {false, true}) {
                SCOPED_TRACE(expectedName(im.image, r, region, im.ext));
                // Half of the cases hand the decoder a stream, half a file.
                const std::string extra = (r + region) % 2 ? " --stream" : "";
                const Result res = decode(std::string(im.image) + ".jp2", sceneArgs(r, region) + extra);
                ASSERT_EQ(res.code, 0) << res.err;
                const Pnm got = parsePnm(output());
                const Pnm want = parsePnm(readFile(kData + expectedName(im.image, r, region, im.ext)));
                ASSERT_TRUE(want.ok);
                ASSERT_TRUE(got.ok);
                EXPECT_EQ(got.width, want.width);
                EXPECT_EQ(got.height, want.height);
                EXPECT_EQ(got.bands, want.bands);
                EXPECT_EQ(got.maxval, want.maxval);
                EXPECT_TRUE(got.samples == want.samples);
            }
        }
    }
}

// Alpha and signed images: band-sequential raw output against
// opj_decompress's planar little-endian raw.
TEST_F(HostDecode, AlphaAndSignedMatchOpjDecompress)
{
    const struct {
        const char* image;
        const char* type;
    } images[] = {{"rgba8", "u8"}, {"s16", "s16"}, {"s8rgb", "s8"}};
    for (const auto& im : images) {
        for (int r = 0; r <= 2; ++r) {
            for (bool region : {false, true}) {
                SCOPED_TRACE(expectedName(im.image, r, region, ".rawl"));
                const Result res = decode(std::string(im.image) + ".jp2",
                                          sceneArgs(r, region) + " --order bsq --type " + im.type);
                ASSERT_EQ(res.code, 0) << res.err;
                const std::string want = readFile(kData + expectedName(im.image, r, region, ".rawl"));
                ASSERT_FALSE(want.empty());
                EXPECT_TRUE(output() == want) << output().size() << " bytes, expected " << want.size();
            }
        }
    }
}

TEST_F(HostDecode, ThroughTheRegistry)
{
    Result r = run("register '" + m_library + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    r = run("decode '" + kData + "rgb8.jp2' --out '" + m_dir + "/out'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(parsePnm(output()).samples == parsePnm(readFile(kData + "expected_rgb8_r0.ppm")).samples);
    EXPECT_NE(r.out.find(m_dir + "/out"), std::string::npos) << r.out;
}

TEST_F(HostDecode, FailuresSayWhyAndExitNonZero)
{
    // Between octaves.
    Result r = decode("rgb8.jp2", "--mag 0.75");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("0x80040401"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    // A band query that cannot be applied: two bands reordered.
    r = decode("rgb8.jp2", "--bands 2,1");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("0x80004004"), std::string::npos) << r.err;
    r = decode("rgb8.jp2", "--bands 0");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("0x80070057"), std::string::npos) << r.err;

    // Not a JPEG 2000 file; no such file; no registration; a full disk.
    writeFile(m_dir + "/text.jp2", "this is not an image\n");
    r = run("decode '" + m_dir + "/text.jp2' --cartridge '" + m_library + "' --out '" + m_dir + "/x'");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("0x8"), std::string::npos) << r.err;
    r = decode("missing.jp2", "");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;
    r = run("decode '" + kData + "rgb8.jp2' --out '" + m_dir + "/x'");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("not registered"), std::string::npos) << r.err;
    r = run("decode '" + kData + "rgb8.jp2' --cartridge '" + m_library + "' --out /dev/full");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("No space"), std::string::npos) << r.err;
    r = run("decode '" + kData + "rgb8.jp2' --cartridge '" + std::string(HC_TEST_CARTRIDGE) + "' --out x");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("0x80040111"), std::string::npos) << r.err;
}

// --help and -h, before or among a command's options, print the usage with
// every option on the standard output and exit 0.
TEST_F(HostDecode, HelpListsEveryOption)
{
    const Result usage = run("--help");
    ASSERT_EQ(usage.code, 0) << usage.err;
    EXPECT_EQ(usage.err, "");
    for (const char* option :
         {"--cartridge", "--bands", "--stream", "--log", "--out", "--scene", "--mag", "--order", "--type", "--map",
          "--quality", "--geo", "--size", "--srs", "--pixelchain", "--select", "--transpose", "--replace",
          "--watermark", "--cache", "--cache-tile", "--cache-ratio", "--cache-utility", "--cache-cuts",
          "--cache-max-mag", "--memory", "register", "unregister", "registry", "info", "decode", "export"})
    {
        // The option as a word of its own, not the start of a longer one.
        bool listed = false;
        for (size_t at = usage.out.find(option); at != std::string::npos && !listed;
             at = usage.out.find(option, at + 1)) {
            const char next = usage.out[at + std::strlen(option)];
            listed = next == ' ' || next == ']' || next == '\n';
        }
        EXPECT_TRUE(listed) << option;
    }
    const std::string file = "'" + kData + "rgb8.jp2'";
    for (const std::string& args : {std::string("-h"), std::string("decode --help"), std::string("decode -h"),
                                    std::string("info --help"), std::string("export -h"),
                                    std::string("register --help"), "info " + file + " -h",
                                    "decode " + file + " --mag 0.5 --help", "export " + file + " x.jp2 --help",
                                    "export " + file + " -h"}) {
        const Result r = run(args);
        EXPECT_EQ(r.code, 0) << args << ": " << r.err;
        EXPECT_EQ(r.out, usage.out) << args;
        EXPECT_EQ(r.err, "") << args;
    }
    // A wrong call still prints the usage on the error output.
    const Result wrong = run("frob");
    EXPECT_EQ(wrong.code, 2);
    EXPECT_EQ(wrong.err, usage.out);
}

// A magnification between octaves names what the image takes; a scene of
// fractional size says the size written.
TEST_F(HostDecode, MagnificationsAndScenesSayWhatTheyGive)
{
    Result r = decode("rgb8.jp2", "--mag 0.7");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("(the magnification 0.7 is not an octave 1/2^k; the image decodes at 1, 0.5, 0.25 or "
                         "0.125)\n"),
              std::string::npos)
        << r.err;
    r = decode("rgb8.jp2", "--mag 2");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("(the magnification 2 is outside the image's range 0.125 to 1; the image decodes at 1, "
                         "0.5, 0.25 or 0.125)\n"),
              std::string::npos)
        << r.err;
    r = decode("rgb8.jp2", "--scene 0,0,1.5,1.5");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("decoded 2x2 (the scene 1.5x1.5 rounded) at magnification 1 into "), std::string::npos)
        << r.out;
    const Pnm got = parsePnm(output());
    EXPECT_TRUE(got.ok && got.width == 2 && got.height == 2);
    r = decode("rgb8.jp2", "--scene 3,4,5,6");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("decoded 5x6 at magnification 1 into "), std::string::npos) << r.out;

    // An export says the size it wrote too, naming the request where they
    // differ.
    const std::string out = m_dir + "/out.jp2";
    const struct {
        const char* args;
        std::string said;
        int width, height;
    } exports[] = {
        {"--scene 1,1,10.4,10.6", "exported 10x11 (the scene 10.4x10.6 rounded) at magnification 1 into ", 10, 11},
        {"--scene 1,1,10.4,10.6 --memory",
         "exported 10x11 (the scene 10.4x10.6 rounded) at magnification 1 into a memory block of ", 10, 11},
        {"--scene 3,4,5,6", "exported 5x6 at magnification 1 into ", 5, 6},
        {"--scene 0,0,7.5,4.5 --mag 0.5", "exported 8x5 (the scene 7.5x4.5 rounded) at magnification 0.5 into ", 8,
         5},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.args);
        std::remove(out.c_str());
        r = run("export '" + kData + "geo_rgb8.jp2' '" + out + "' --cartridge '" + m_library + "' " + e.args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.rfind(e.said, 0), 0u) << r.out;
        const gdaltest::GdalView written = gdaltest::readWithGdal(out, nullptr);
        EXPECT_EQ(written.width, e.width);
        EXPECT_EQ(written.height, e.height);
    }
}

// A file that cannot be made beside the output names its folder and the
// reason, not the output's.
TEST_F(HostDecode, AFolderRefusingTheNewFileIsNamed)
{
    const std::string source = "'" + kData + "geo_rgb8.jp2'", library = " --cartridge '" + m_library + "'";
    const std::string missing = m_dir + "/missing/out";
    const struct {
        std::string args;
        std::string said;
    } cases[] = {
        {"decode " + source + library + " --out /proc/self/comm",
         "cannot write /proc/self/comm: no file can be made in /proc/self: No such file or directory"},
        {"export " + source + " /proc/self/comm" + library,
         "cannot export to /proc/self/comm: no file can be made in /proc/self: No such file or directory"},
        {"decode " + source + library + " --out " + missing,
         "cannot write " + missing + ": its folder " + m_dir + "/missing does not exist"},
        {"export " + source + " " + missing + library + " --memory",
         "cannot export to " + missing + ": its folder " + m_dir + "/missing does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "hchost: " + c.said + "\n");
    }
}

// hchost info on a file GDAL wrote with a GeoTIFF box reports the
// geotransform and EPSG code that gdalinfo reports.
TEST_F(HostDecode, InfoReportsWhatGdalinfoReports)
{
    const std::string gdal = readFile(kData + "expected_geo_grey8.gdalinfo.txt");
    double originX = 0, originY = 0, sizeX = 0, sizeY = 0;
    int epsg = 0;
    ASSERT_EQ(2, std::sscanf(gdal.substr(gdal.find("Origin = ")).c_str(), "Origin = (%lf,%lf)", &originX, &originY));
    ASSERT_EQ(2, std::sscanf(gdal.substr(gdal.find("Pixel Size = ")).c_str(), "Pixel Size = (%lf,%lf)", &sizeX,
                             &sizeY));
    ASSERT_EQ(1, std::sscanf(gdal.substr(gdal.rfind("ID[\"EPSG\",")).c_str(), "ID[\"EPSG\",%d]", &epsg));

    const Result r = run("info '" + kData + "geo_grey8.jp2' --cartridge '" + m_library + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    double gt[6] = {};
    const size_t at = r.out.find("geotransform: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(6, std::sscanf(r.out.c_str() + at, "geotransform: %lf, %lf, %lf, %lf, %lf, %lf", &gt[0], &gt[1], &gt[2],
                             &gt[3], &gt[4], &gt[5]));
    EXPECT_DOUBLE_EQ(gt[0], originX);
    EXPECT_DOUBLE_EQ(gt[1], sizeX);
    EXPECT_DOUBLE_EQ(gt[3], originY);
    EXPECT_DOUBLE_EQ(gt[5], sizeY);
    EXPECT_NE(r.out.find("srs: EPSG:" + std::to_string(epsg) + "\n"), std::string::npos) << r.out;
    for (const char* line : {"width: 61\n", "height: 43\n", "bands: 1\n", "color model: 4 (grey)\n",
                             "data type: u8\n", "magnification: 0.125 to 1\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
}

// GMLJP2 files written by GDAL: the geotransform GDAL reads from their GML
// boxes alone, and their EPSG code (none for the custom CRS).
TEST_F(HostDecode, InfoReportsGMLJP2GeoreferenceAsGdal)
{
    const std::string dir = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/gmljp2/";
    std::istringstream expected(readFile(dir + "expected.txt"));
    std::string line;
    int files = 0;
    while (std::getline(expected, line)) {
        std::istringstream fields(line);
        std::string name;
        double want[6] = {};
        fields >> name >> want[0] >> want[1] >> want[2] >> want[3] >> want[4] >> want[5];
        SCOPED_TRACE(name);
        const Result r = run("info '" + dir + name + ".jp2' --cartridge '" + m_library + "'");
        ASSERT_EQ(r.code, 0) << r.err;
        double gt[6] = {};
        const size_t at = r.out.find("geotransform: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        ASSERT_EQ(6, std::sscanf(r.out.c_str() + at, "geotransform: %lf, %lf, %lf, %lf, %lf, %lf", &gt[0], &gt[1],
                                 &gt[2], &gt[3], &gt[4], &gt[5]));
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(gt[i], want[i], 1e-9) << i;
        const std::string epsg = name.compare(0, 4, "epsg") == 0 ? "srs: EPSG:" + name.substr(4) + "\n" : "srs: ";
        EXPECT_EQ(r.out.find(epsg) != std::string::npos, name.compare(0, 4, "epsg") == 0) << r.out;
        EXPECT_NE(r.out.find("wkt: "), std::string::npos) << r.out;
        ++files;
    }
    EXPECT_EQ(files, 4);
}

// The geotransform `info` prints from its "geotransform: " line; false
// when there is none.
bool printedGeoTransform(const std::string& out, double gt[6])
{
    const size_t at = out.find("geotransform: ");
    return at != std::string::npos &&
           std::sscanf(out.c_str() + at, "geotransform: %lf, %lf, %lf, %lf, %lf, %lf", &gt[0], &gt[1], &gt[2], &gt[3],
                       &gt[4], &gt[5]) == 6;
}

// GDAL-made GMLJP2 files in several CRSs and srsName forms, rotated and
// turned grids, and a GeoTIFF box with rotation terms: `info` prints the
// geotransform gdalinfo reads, rotation terms included, in plain decimals
// (no exponent) that read back as the same doubles; it says when the
// host's spatial domain drops the rotation, and never reports a zero
// resolution.
TEST_F(HostDecode, InfoPrintsTheGeotransformGdalinfoReads)
{
    std::vector<std::pair<std::string, std::vector<double>>> files;
    for (const char* list : {"srsname/expected.txt", "geo.expected.txt"}) {
        const std::string dir = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/" +
                                (std::string(list).find('/') != std::string::npos ? "srsname/" : "");
        std::istringstream lines(readFile(std::string(HC_SOURCE_DIR) + "/../jp2/testdata/" + list));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string name;
            std::vector<double> gt(6);
            fields >> name >> gt[0] >> gt[1] >> gt[2] >> gt[3] >> gt[4] >> gt[5];
            if (name.compare(0, 9, "envelope_") == 0)
                continue;
            if (name.find(".jp2") == std::string::npos)
                name += ".jp2";
            files.emplace_back(dir + name, gt);
        }
    }
    ASSERT_EQ(files.size(), 21u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.first);
        const Result r = run("info '" + f.first + "' --cartridge '" + m_library + "'");
        ASSERT_EQ(r.code, 0) << r.err;
        double gt[6] = {};
        ASSERT_TRUE(printedGeoTransform(r.out, gt)) << r.out;
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(gt[i], f.second[i], 1e-12 * std::max(1.0, std::fabs(f.second[i]))) << i;
        const size_t at = r.out.find("geotransform: ") + 14;
        const std::string numbers = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_EQ(numbers.find_first_of("eE"), std::string::npos) << numbers;
        EXPECT_EQ(r.out.find("resolution: 0\n"), std::string::npos) << r.out;
        const bool rotated = f.second[2] != 0 || f.second[4] != 0;
        const bool turned = f.second[1] == 0 || f.second[5] == 0;
        EXPECT_EQ(r.out.find("note: the host's spatial domain drops the rotation terms\n") != std::string::npos,
                  rotated && !turned)
            << r.out;
        EXPECT_EQ(r.out.find("note: the host's spatial domain cannot hold this grid") != std::string::npos, turned)
            << r.out;
        EXPECT_EQ(r.out.find("upper-left x: ") != std::string::npos, !turned) << r.out;
    }
}

// World files beside a JPEG 2000 file: a turned one is read as GDAL reads
// it; a singular one, a FIFO and a folder named like the world file refuse
// the image with the world file's name in the one-line message, and in the
// log.
TEST_F(HostDecode, WorldFilesBesideAJpeg2000File)
{
    const std::string image = m_dir + "/w.jp2";
    const std::string world = m_dir + "/w.j2w";
    ASSERT_EQ(std::system(("cp '" + std::string(HC_SOURCE_DIR) + "/../jp2/testdata/export/plain.jp2' '" + image + "'")
                              .c_str()),
              0);
    {
        hcos::testing::writeFile(world, "0\n1\n1\n0\n100\n200\n");
        const Result r = run("info '" + image + "' --cartridge '" + m_library + "'");
        ASSERT_EQ(r.code, 0) << r.err;
        double gt[6] = {};
        ASSERT_TRUE(printedGeoTransform(r.out, gt)) << r.out;
        const double gdal[6] = {99.5, 0, 1, 199.5, 1, 0}; // gdalinfo beside a copy as GeoTIFF
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(gt[i], gdal[i]) << i;
    }
    const auto refused = [&](const char* what) {
        SCOPED_TRACE(what);
        for (const char* log : {"", " --log 3"}) {
            const Result r = run("info '" + image + "' --cartridge '" + m_library + "'" + log);
            EXPECT_EQ(r.code, 1) << r.out;
            EXPECT_NE(r.err.find("world file " + world + " cannot be read"), std::string::npos) << log << r.err;
        }
    };
    hcos::testing::writeFile(world, "1\n1\n1\n1\n100\n200\n");
    refused("singular");
    ASSERT_EQ(std::remove(world.c_str()), 0);
    ASSERT_EQ(mkfifo(world.c_str(), 0600), 0);
    refused("FIFO");
    ASSERT_EQ(std::remove(world.c_str()), 0);
    ASSERT_EQ(mkdir(world.c_str(), 0700), 0);
    refused("folder");
    ASSERT_EQ(rmdir(world.c_str()), 0);
}

// Every damaged file of the project's test data ends in a description and
// a decode, or an error: never a crash, a hang (two minutes) or a sanitizer
// report, with leak checking at exit. The scene is bounded: some files
// claim millions of rows, and a whole-image buffer of those only measures
// the allocator.
TEST_F(HostDecode, DamagedFilesFailCleanly)
{
    const std::string folder = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/malformed/";
    std::vector<std::string> files;
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << folder;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 3, 3, ".md") != 0 && name[0] != '.')
            files.push_back(name);
    }
    closedir(dir);
    ASSERT_GT(files.size(), 40u);

    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::vector<std::string> bad;
    hcos::testing::runTogether(4, [&](int t) {
        for (size_t i = next++; i < files.size(); i = next++) {
            const std::string out = m_dir + "/out" + std::to_string(t);
            const std::string err = m_dir + "/err" + std::to_string(t);
            const std::string commands[] = {"info", "decode --scene 0,0,512,512 --out '" + out + "'"};
            for (const std::string& command : commands) {
                const std::string cmd = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=1\" timeout 120 '" +
                                        std::string(HCHOST_PROGRAM) + "' " + command + " '" + folder + files[i] +
                                        "' --cartridge '" + m_library + "' >/dev/null 2>'" + err + "'";
                const int status = std::system(cmd.c_str());
                const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                const std::string text = readFile(err);
                const bool sanitizer = text.find("Sanitizer") != std::string::npos ||
                                       text.find("runtime error") != std::string::npos;
                if ((code != 0 && code != 1) || sanitizer) {
                    std::lock_guard<std::mutex> lock(mutex);
                    bad.push_back(command.substr(0, command.find(' ')) + " " + files[i] + " exit " +
                                  std::to_string(code) + ": " + text.substr(0, 300));
                }
            }
        }
    });
    for (const std::string& b : bad)
        ADD_FAILURE() << b;
}

// Band queries select and reorder; scenes reaching outside the image get
// the background (zero samples: the files have none).
TEST_F(HostDecode, BandsAndScenesOutside)
{
    const Pnm rgb = parsePnm(readFile(kData + "expected_rgb8_r0.ppm"));
    ASSERT_TRUE(rgb.ok);
    Result r = decode("rgb8.jp2", "--bands 3,2,1");
    ASSERT_EQ(r.code, 0) << r.err;
    Pnm got = parsePnm(output());
    ASSERT_TRUE(got.ok);
    for (size_t p = 0; p < rgb.samples.size(); p += 3)
        ASSERT_TRUE(got.samples[p] == rgb.samples[p + 2] && got.samples[p + 2] == rgb.samples[p]) << p;
    r = decode("rgb8.jp2", "--bands 2");
    ASSERT_EQ(r.code, 0) << r.err;
    got = parsePnm(output());
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.bands, 1);
    for (size_t p = 0; p < got.samples.size(); ++p)
        ASSERT_EQ(got.samples[p], rgb.samples[3 * p + 1]) << p;

    // 20 columns left of the image and 10 rows above it at full resolution,
    // and at half resolution past the right and bottom edges.
    r = decode("rgb8.jp2", "--scene -20,-10,50,40");
    ASSERT_EQ(r.code, 0) << r.err;
    got = parsePnm(output());
    ASSERT_TRUE(got.ok);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            for (int b = 0; b < 3; ++b) {
                const char v = got.samples[(y * 50 + x) * 3 + b];
                const int ix = x - 20, iy = y - 10;
                const char want = ix < 0 || iy < 0 ? 0 : rgb.samples[(iy * 61 + ix) * 3 + b];
                ASSERT_EQ(v, want) << x << "," << y;
            }
    const Pnm half = parsePnm(readFile(kData + "expected_rgb8_r1.ppm"));
    r = decode("rgb8.jp2", "--mag 0.5 --scene 20,15,20,10");
    ASSERT_EQ(r.code, 0) << r.err;
    got = parsePnm(output());
    ASSERT_TRUE(got.ok && half.ok);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            for (int b = 0; b < 3; ++b) {
                const int ix = 20 + x, iy = 15 + y;
                const char want = ix >= half.width || iy >= half.height ? 0 : half.samples[(iy * half.width + ix) * 3 + b];
                ASSERT_EQ(got.samples[(y * 20 + x) * 3 + b], want) << x << "," << y;
            }
}

// The whole image of a codestream whose image lies at (17, 12) on the
// canvas decodes at its lowest magnification as opj_decompress -r 7 decodes
// it; at 1/32, where OpenJPEG 2.5.0 fails on the whole image too, the
// program says that the decoder failed and why.
TEST_F(HostDecode, ConformanceImageAtItsLowestMagnification)
{
    const std::string conformance = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/conformance/";
    Result r = decode("../conformance/p1_05.j2k", "--mag 0.0078125");
    ASSERT_EQ(r.code, 0) << r.err;
    const Pnm got = parsePnm(output());
    const Pnm want = parsePnm(readFile(conformance + "expected_p1_05_r7.ppm"));
    ASSERT_TRUE(got.ok && want.ok);
    EXPECT_EQ(got.width, 4);
    EXPECT_EQ(got.height, 4);
    EXPECT_TRUE(got.samples == want.samples);

    r = decode("../conformance/p1_05.j2k", "--mag 0.03125 --log 1");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Failed to decode tile"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("decoding failed: 0x8004C6D9"), std::string::npos) << r.err;
}

// Export: the program decodes an image and writes it as GMLJP2 through the
// cartridge's exporter; the file decodes back to the same pixels with the
// same georeference, also when written through a memory block.
TEST_F(HostDecode, ExportedFilesDecodeBackWithTheirGeoreference)
{
    const std::string data = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/export/";
    const std::string cartridge = " --cartridge '" + m_library + "'";
    // The size, CRS and georeference `info` prints: texts, and the numbers
    // of the georeference lines (written with twelve decimals, so compared
    // to a relative 1e-12).
    struct Info {
        std::string texts;
        std::vector<double> numbers;
    };
    const auto infoOf = [](const std::string& info) {
        Info kept;
        std::istringstream lines(info);
        for (std::string line; std::getline(lines, line);) {
            for (const char* key : {"width:", "height:", "bands:", "srs:"})
                if (line.rfind(key, 0) == 0)
                    kept.texts += line + "\n";
            for (const char* key : {"upper-left x:", "upper-left y:", "x resolution:", "y resolution:"})
                if (line.rfind(key, 0) == 0)
                    kept.numbers.push_back(std::strtod(line.c_str() + std::strlen(key), nullptr));
        }
        return kept;
    };
    for (const char* name : {"grey_32610", "rgb_4326", "grey_tm", "rgb_2154", "grey_3031", "plain_wld"}) {
        SCOPED_TRACE(name);
        const std::string source = data + name + ".jp2";
        const std::string file = m_dir + "/" + name + ".jp2";
        const std::string block = m_dir + "/" + name + "_memory.jp2";
        Result r = run("export '" + source + "' '" + file + "'" + cartridge);
        ASSERT_EQ(r.code, 0) << r.err;
        r = run("export '" + source + "' '" + block + "' --memory" + cartridge);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readFile(block), readFile(file));
        r = run("export '" + source + "' '" + block + "' --order bsq" + cartridge);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readFile(block), readFile(file)) << "a band-sequential buffer exports the same file";

        const Result before = run("info '" + source + "'" + cartridge);
        const Result after = run("info '" + file + "'" + cartridge);
        ASSERT_EQ(before.code, 0);
        ASSERT_EQ(after.code, 0);
        const Info was = infoOf(before.out), is = infoOf(after.out);
        EXPECT_EQ(is.texts, was.texts);
        ASSERT_EQ(is.numbers.size(), 4u) << after.out;
        ASSERT_EQ(was.numbers.size(), 4u) << before.out;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(is.numbers[i], was.numbers[i], 1e-12 * std::max(1.0, std::fabs(was.numbers[i]))) << i;
        ASSERT_EQ(run("decode '" + source + "' --out '" + m_dir + "/a.pnm'" + cartridge).code, 0);
        ASSERT_EQ(run("decode '" + file + "' --out '" + m_dir + "/b.pnm'" + cartridge).code, 0);
        EXPECT_EQ(readFile(m_dir + "/b.pnm"), readFile(m_dir + "/a.pnm"));
    }
}

using gdaltest::gdalIsSame;

// The text after "key: " on its line of `info`'s output; "" when absent.
std::string infoLine(const std::string& out, const std::string& key)
{
    const size_t at = out.find("\n" + key + ": ");
    if (at == std::string::npos)
        return "";
    const size_t begin = at + key.size() + 3;
    return out.substr(begin, out.find('\n', begin) - begin);
}

// Channel definitions (jp2/testdata/cdef, made by its script; ref_NAME.raw
// is opj_decompress's decode): `info` names the colour model the bands
// hold, `decode` gives the colours in the order their channel definitions
// name (then the opacity) as opj_decompress does, and `export` of a file
// with a world file beside it writes the true colours (an opacity below
// half masks its pixel).
TEST_F(HostDecode, ChannelDefinitionsInInfoDecodeAndExport)
{
    const std::string data = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/cdef/";
    const std::string cartridge = " --cartridge '" + m_library + "'";
    const size_t n = 13 * 11;
    const struct {
        const char* name;
        size_t bands;
        const char* model;
    } files[] = {
        {"premul_rgba8", 4, "2 (RGB with alpha)"}, {"premul_greya8", 2, "5 (grey with alpha)"},
        {"bgr8", 3, "1 (RGB)"}, {"argb8", 4, "2 (RGB with alpha)"}, {"five_alpha8", 5, "10 (multiband with alpha)"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string source = data + f.name + ".jp2";
        Result r = run("info '" + source + "'" + cartridge);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(infoLine(r.out, "color model"), f.model);
        const std::string planes = readFile(data + "ref_" + f.name + ".raw");
        ASSERT_EQ(planes.size(), n * f.bands);
        std::string want;
        for (size_t i = 0; i < n; ++i)
            for (size_t b = 0; b < f.bands; ++b)
                want += planes[b * n + i];
        r = run("decode '" + source + "' --out '" + m_dir + "/out'" + cartridge);
        ASSERT_EQ(r.code, 0) << r.err;
        std::string got = output();
        if (f.bands == 3) {
            const Pnm pnm = parsePnm(got);
            ASSERT_TRUE(pnm.ok);
            got.assign(pnm.samples.begin(), pnm.samples.end());
        }
        EXPECT_TRUE(got == want);
        if (f.bands < 3)
            continue;

        const std::string copy = m_dir + "/" + f.name + ".jp2";
        writeFile(copy, readFile(source));
        writeFile(m_dir + "/" + f.name + ".j2w", "1\n0\n0\n-1\n100.5\n200.5\n");
        r = run("export '" + copy + "' '" + m_dir + "/exported.jp2'" + cartridge);
        ASSERT_EQ(r.code, 0) << r.err;
        r = run("decode '" + m_dir + "/exported.jp2' --out '" + m_dir + "/out'" + cartridge);
        ASSERT_EQ(r.code, 0) << r.err;
        const Pnm exported = parsePnm(output());
        ASSERT_TRUE(exported.ok);
        ASSERT_EQ(exported.bands, 3);
        ASSERT_EQ(exported.samples.size(), 3 * n);
        for (size_t i = 0; i < n; ++i)
            for (size_t b = 0; b < 3; ++b) {
                const bool masked = f.bands > 3 && uint8_t(planes[(f.bands - 1) * n + i]) < 127;
                ASSERT_EQ(uint8_t(exported.samples[3 * i + b]), masked ? 0 : uint8_t(planes[b * n + i]))
                    << "pixel " << i << " band " << b;
            }
    }
}

// jp2/testdata/opacity (made by its script; gdal_NAME.raw is GDAL's decode,
// the components as stored): a CMYK or CMY image with an opacity is
// multiband with alpha, its colours in the order the channel definitions
// name and the opacity last, and `--bands` picks among those bands; a
// palette image with an opacity among its columns reads, decodes and
// exports as its index band, as the same file without channel
// definitions does. An export writes the first three bands, masked where
// the opacity is below half, as for any multiband image with alpha; CMY
// without an opacity (no colour model) exports its three bands as stored.
// An export into memory writes the same file.
TEST_F(HostDecode, OpacityWithoutAColourModelOrThroughAPalette)
{
    const std::string data = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/opacity/";
    const std::string cartridge = " --cartridge '" + m_library + "'";
    const size_t n = 16 * 12;
    // The samples of a decode's output, PNM header dropped.
    const auto samples = [](const std::string& out, size_t bands) {
        if (bands != 1 && bands != 3)
            return out;
        const Pnm pnm = parsePnm(out);
        EXPECT_TRUE(pnm.ok);
        return std::string(pnm.samples.begin(), pnm.samples.end());
    };
    const struct {
        const char* name;
        const char* bands; // --bands
        const char* model;
        std::vector<size_t> components; // of GDAL's decode
    } cases[] = {
        {"cmyka8", "", "10 (multiband with alpha)", {0, 1, 2, 3, 4}},
        {"premul_acmyk8", "", "10 (multiband with alpha)", {1, 2, 3, 4, 0}},
        {"cmya8", "", "10 (multiband with alpha)", {0, 1, 2, 3}},
        {"cmy8", "", "0 (none)", {0, 1, 2}},
        {"premul_aymc8", "", "10 (multiband with alpha)", {3, 2, 1, 0}},
        {"palette_rgba8", "", "9 (multiband)", {0}},
        {"palette_rgb8", "", "9 (multiband)", {0}},
        {"cmyka8", "1,2,3,4", "10 (multiband with alpha)", {0, 1, 2, 3, 4}},
        {"cmyka8", "3,2,1", "10 (multiband with alpha)", {2, 1, 0, 4}},
        {"premul_acmyk8", "1", "10 (multiband with alpha)", {1, 0}},
        {"premul_aymc8", "1,2,3", "10 (multiband with alpha)", {3, 2, 1, 0}},
        {"palette_rgba8", "1", "9 (multiband)", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " --bands " + c.bands);
        const std::string source = data + c.name + ".jp2";
        const std::string bands = *c.bands ? std::string(" --bands ") + c.bands : std::string();
        Result r = run("info '" + source + "'" + bands + cartridge);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(infoLine(r.out, "color model"), c.model);
        EXPECT_EQ(infoLine(r.out, "bands"), std::to_string(c.components.size()));
        const std::string planes = readFile(data + "gdal_" + c.name + ".raw");
        std::string want;
        for (size_t i = 0; i < n; ++i)
            for (size_t b : c.components)
                want += b < planes.size() / n ? planes[b * n + i] : '?';
        r = run("decode '" + source + "' --out '" + m_dir + "/out'" + bands + cartridge);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(samples(output(), c.components.size()) == want);
        if (*c.bands)
            continue;

        const std::string copy = m_dir + "/" + c.name + ".jp2";
        writeFile(copy, readFile(source));
        writeFile(m_dir + "/" + c.name + ".j2w", "1\n0\n0\n-1\n100.5\n200.5\n");
        r = run("export '" + copy + "' '" + m_dir + "/exported.jp2'" + cartridge);
        EXPECT_EQ(r.code, 0) << r.err;
        if (r.code != 0)
            continue;
        r = run("export '" + copy + "' '" + m_dir + "/memory.jp2' --memory" + cartridge);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(readFile(m_dir + "/memory.jp2") == readFile(m_dir + "/exported.jp2"));
        r = run("decode '" + m_dir + "/exported.jp2' --out '" + m_dir + "/out'" + cartridge);
        ASSERT_EQ(r.code, 0) << r.err;
        const size_t shown = c.components.size() == 1 ? 1 : 3;
        const bool alpha = std::string(c.model).rfind("10 ", 0) == 0;
        const std::string exported = samples(output(), shown);
        ASSERT_EQ(exported.size(), shown * n);
        for (size_t i = 0; i < n; ++i)
            for (size_t b = 0; b < shown; ++b) {
                const bool masked = alpha && uint8_t(planes[c.components.back() * n + i]) < 127;
                ASSERT_EQ(uint8_t(exported[shown * i + b]), masked ? 0 : uint8_t(planes[c.components[b] * n + i]))
                    << "pixel " << i << " band " << b;
            }
    }
}

// Files GDAL writes with its default options (a GMLJP2 and a GeoTIFF box)
// in CRSs without an EPSG code, whose coverage gives no CRS
// (jp2/testdata/twoboxes): `info` prints the geotransform and CRS GDAL
// reads, and `export` writes a file GDAL reads with both. When both boxes
// give a CRS, the GML's georeference wins; a file whose GML alone gives no
// CRS still has none, and exports without one.
TEST_F(HostDecode, TwoBoxFilesKeepTheGeoTIFFBoxCRS)
{
    const std::string data = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/twoboxes/";
    const std::string cartridge = " --cartridge '" + m_library + "'";
    const auto sameGeoTransform = [](const double* gt, const double* want) {
        const double pixel = std::max(std::fabs(want[1]), std::fabs(want[5]));
        for (int i = 0; i < 6; ++i)
            EXPECT_LE(std::fabs(gt[i] - want[i]), 1e-12 * std::max(std::fabs(want[i]), pixel))
                << i << ": " << gt[i] << " for " << want[i];
    };
    std::istringstream expected(readFile(data + "expected.txt"));
    int files = 0;
    for (std::string line; std::getline(expected, line);) {
        std::istringstream fields(line);
        std::string name, wkt;
        double gt[6] = {};
        fields >> name >> gt[0] >> gt[1] >> gt[2] >> gt[3] >> gt[4] >> gt[5];
        std::getline(fields, wkt);
        SCOPED_TRACE(name);
        ++files;
        const Result info = run("info '" + data + name + "'" + cartridge);
        ASSERT_EQ(info.code, 0) << info.err;
        double printed[6] = {};
        ASSERT_TRUE(printedGeoTransform(info.out, printed)) << info.out;
        sameGeoTransform(printed, gt);
        EXPECT_TRUE(gdalIsSame(infoLine(info.out, "wkt"), wkt)) << info.out;

        const std::string out = m_dir + "/" + name;
        const Result exported = run("export '" + data + name + "' '" + out + "'" + cartridge);
        ASSERT_EQ(exported.code, 0) << exported.err;
        const gdaltest::GdalView gdal = gdaltest::readWithGdal(out, nullptr);
        ASSERT_TRUE(gdal.georeferenced);
        sameGeoTransform(gdal.gt, gt);
        EXPECT_TRUE(gdalIsSame(gdal.wkt, wkt)) << gdal.wkt;
    }
    EXPECT_EQ(files, 9);

    // GeoTIFF box: EPSG 32633; GML: EPSG 32634 at another origin.
    {
        const std::string both = data + "both_32634.jp2";
        const gdaltest::GdalView gml = gdaltest::readWithGdal(both, "GMLJP2");
        ASSERT_TRUE(gml.georeferenced);
        const Result info = run("info '" + both + "'" + cartridge);
        ASSERT_EQ(info.code, 0) << info.err;
        EXPECT_EQ(infoLine(info.out, "srs"), "EPSG:32634") << info.out;
        double printed[6] = {};
        ASSERT_TRUE(printedGeoTransform(info.out, printed)) << info.out;
        sameGeoTransform(printed, gml.gt);
    }

    // GML alone (no GeoTIFF box), no CRS.
    {
        const std::string lcc = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/srsname/dict_lcc.jp2";
        const Result info = run("info '" + lcc + "'" + cartridge);
        ASSERT_EQ(info.code, 0) << info.err;
        double printed[6] = {};
        ASSERT_TRUE(printedGeoTransform(info.out, printed)) << info.out;
        EXPECT_EQ(info.out.find("\nsrs: "), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find("\nwkt: "), std::string::npos) << info.out;
        const std::string out = m_dir + "/dict_lcc.jp2";
        const Result exported = run("export '" + lcc + "' '" + out + "'" + cartridge);
        ASSERT_EQ(exported.code, 0) << exported.err;
        const gdaltest::GdalView gdal = gdaltest::readWithGdal(out, nullptr);
        ASSERT_TRUE(gdal.georeferenced);
        sameGeoTransform(gdal.gt, printed);
        EXPECT_EQ(gdal.wkt, "");
    }
}

// `export --type` exports the pixels the image's own type gives, within one
// grey level, whatever buffer type the scene is decoded into: 8-bit RGB,
// 12-bit and 16-bit grey sources that span their range, read back through
// the decoder.
TEST_F(HostDecode, ExportsHoldTheSamePixelsThroughEveryBufferType)
{
    const std::string data = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/export/";
    const std::string cartridge = " --cartridge '" + m_library + "'";
    for (const char* name : {"rgb_4326", "grey12_32633", "grey16_32632"}) {
        SCOPED_TRACE(name);
        const std::string source = "'" + data + name + ".jp2'";
        const std::string file = m_dir + "/" + name + ".jp2";
        Result r = run("export " + source + " '" + file + "'" + cartridge);
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(run("decode '" + file + "' --out '" + m_dir + "/own.pnm'" + cartridge).code, 0);
        const Pnm own = parsePnm(readFile(m_dir + "/own.pnm"));
        ASSERT_TRUE(own.ok);
        const auto spread = std::minmax_element(own.samples.begin(), own.samples.end(),
                                                [](char a, char b) { return uint8_t(a) < uint8_t(b); });
        ASSERT_GE(uint8_t(*spread.second) - uint8_t(*spread.first), 240) << "the source spans its range";
        // The signed types go through a band-sequential buffer and a memory
        // block.
        for (const char* type : {"u8", "s8", "u16", "s16", "f32"}) {
            const std::string extra = type[0] == 's' ? " --memory --order bsq" : "";
            SCOPED_TRACE(type + extra);
            r = run("export " + source + " '" + file + "' --type " + type + extra + cartridge);
            ASSERT_EQ(r.code, 0) << r.err;
            ASSERT_EQ(run("decode '" + file + "' --out '" + m_dir + "/typed.pnm'" + cartridge).code, 0);
            const Pnm typed = parsePnm(readFile(m_dir + "/typed.pnm"));
            ASSERT_TRUE(typed.ok);
            ASSERT_EQ(typed.samples.size(), own.samples.size());
            size_t off = 0;
            for (size_t i = 0; i < own.samples.size(); ++i)
                off += std::abs(int(uint8_t(typed.samples[i])) - int(uint8_t(own.samples[i]))) > 1;
            EXPECT_EQ(off, 0u) << "samples more than one level off";
        }
    }
}

TEST_F(HostDecode, ExportFailuresSayWhy)
{
    const std::string data = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/export/";
    const std::string cartridge = " --cartridge '" + m_library + "'";
    const std::string target = m_dir + "/kept.jp2";
    writeFile(target, "earlier");
    struct Case {
        const char* why;
        std::string args;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"no georeference", "export '" + data + "plain.jp2' '" + target + "'" + cartridge, 1,
         "0x8004C9F6 (the image has no georeference to write (status 51702))"},
        {"no georeference, to memory", "export '" + data + "plain.jp2' '" + target + "' --memory" + cartridge, 1,
         "0x8004C9F6"},
        {"a directory that does not exist",
         "export '" + data + "grey_32610.jp2' '" + m_dir + "/missing/x.jp2'" + cartridge, 1,
         "cannot export to " + m_dir + "/missing/x.jp2: its folder " + m_dir + "/missing does not exist"},
        {"no output named", "export '" + data + "grey_32610.jp2'" + cartridge, 2, "give SRC and OUT"},
        {"--out is not an export option",
         "export '" + data + "grey_32610.jp2' '" + target + "' --out x" + cartridge, 2, "not an export option"},
        {"a source that does not exist", "export '" + m_dir + "/none.jp2' '" + target + "'" + cartridge, 2,
         "cannot open"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // A palette index that is also the opacity: one band, the alpha.
    const std::string onlyAlpha = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/opacity/palette_index_a8.jp2";
    for (const char* mode : {"", " --memory"})
        all.push_back({"only an opacity", "export '" + onlyAlpha + "' '" + target + "'" + mode + cartridge, 1,
                       std::string("hchost: exporting to ") + (*mode ? "memory" : target) +
                           " failed: 0x8004CA09 (the image has no colour band, only its opacity, and an export "
                           "writes no opacity: nothing is written)\n"});
    for (const auto& c : all) {
        SCOPED_TRACE(c.why);
        const Result r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(readFile(target), "earlier");
    }
}

// What a target path is: "file", "folder", "link", "fifo", "char device",
// "absent" or "other".
std::string kindOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "absent";
    if (S_ISREG(st.st_mode))
        return "file";
    if (S_ISDIR(st.st_mode))
        return "folder";
    if (S_ISLNK(st.st_mode))
        return "link";
    if (S_ISFIFO(st.st_mode))
        return "fifo";
    if (S_ISCHR(st.st_mode))
        return "char device";
    return "other";
}

// Names in a folder that an export left behind (its temporary files).
std::vector<std::string> leftovers(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::strstr(entry->d_name, ".part"))
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

TEST_F(HostDecode, ExportTargetsThatAreNoRegularFileAreRefused)
{
    const std::string source = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/export/grey_32610.jp2";
    const std::string cartridge = " --cartridge '" + m_library + "'";
    ASSERT_EQ(0, mkdir((m_dir + "/folder").c_str(), 0755));
    ASSERT_EQ(0, symlink((m_dir + "/none/x.jp2").c_str(), (m_dir + "/dangling").c_str()));
    ASSERT_EQ(0, mkfifo((m_dir + "/fifo").c_str(), 0644));
    struct Case {
        std::string path;
        std::string reason;
        std::string kind; // what the path is, before and after
    };
    std::vector<Case> cases = {
        {m_dir + "/folder", "it is a folder", "folder"},
        {m_dir + "/dangling", "it is a link to a missing file", "link"},
        {m_dir + "/missing/x.jp2", "its folder " + m_dir + "/missing does not exist", "absent"},
        {m_dir + "/fifo", "it is not a regular file", "fifo"},
        // Root may replace any file, so only the folder refuses it; another
        // user is refused the file itself first.
        {"/proc/version",
         ::geteuid() == 0 ? "no file can be made in /proc: " : "it cannot be replaced: Permission denied", "file"},
    };
    // A device node (mknod needs root; the null device takes any write).
    if (mknod((m_dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        cases.push_back({m_dir + "/null", "it is not a regular file", "char device"});
    else
        std::fprintf(stderr, "no device node case: mknod failed: %s\n", std::strerror(errno));
    const std::string version = readFile("/proc/version");
    for (const char* mode : {"", " --memory"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path + mode);
            ASSERT_EQ(kindOf(c.path), c.kind);
            // A pipe nobody reads must not hold the program.
            const Result r = hchost::testing::runHchost("export '" + source + "' '" + c.path + "'" + mode + cartridge,
                                                        m_dir + "/registry.reg", m_dir + "/stderr.txt", 60);
            EXPECT_EQ(r.code, 1) << r.err;
            EXPECT_NE(r.err.find("cannot export to " + c.path + ": " + c.reason), std::string::npos) << r.err;
            EXPECT_EQ(kindOf(c.path), c.kind);
        }
    }
    EXPECT_EQ(readFile("/proc/version"), version);
    EXPECT_EQ(leftovers(m_dir), std::vector<std::string>());
    EXPECT_EQ(leftovers("/proc"), std::vector<std::string>());
}

TEST_F(HostDecode, AFailedExportKeepsTheEarlierFile)
{
    const std::string source = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/export/grey_32610.jp2";
    // 61 x 43 RGB georeferenced by a world file: under the limit its export
    // fails inside the codestream, where the kit reports the failed write.
    const std::string worldSource = m_dir + "/rgb8.jp2";
    writeFile(worldSource, readFile(kData + "rgb8.jp2"));
    writeFile(m_dir + "/rgb8.j2w", readFile(std::string(HC_SOURCE_DIR) + "/testdata/background/rgb8.j2w"));
    const std::string target = m_dir + "/kept.jp2";
    const std::string link = m_dir + "/link.jp2";
    writeFile(target, "earlier");
    ASSERT_EQ(0, chmod(target.c_str(), 0640));
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    // Files may grow to 2 KiB (sh counts 512-byte blocks); the export needs
    // more. Writing past the limit fails with EFBIG, whether or not the shell
    // already ignores SIGXFSZ: the program must not die part-way, and names
    // the write that failed (not a damaged file).
    for (const std::string& image : {source, worldSource}) {
        for (const char* shellPrefix : {"trap '' XFSZ; ", ""}) {
            for (const char* mode : {"", " --memory"}) {
                SCOPED_TRACE(image + " " + shellPrefix + mode);
                const std::string cmd = std::string(shellPrefix) + "ulimit -f 4; HC_REGISTRY_FILE= '" +
                                        std::string(HCHOST_PROGRAM) + "' export '" + image + "' '" + link + "'" +
                                        mode + " --cartridge '" + m_library + "' >/dev/null 2>'" + m_dir +
                                        "/stderr.txt'";
                const int status = std::system(cmd.c_str());
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_EQ(WEXITSTATUS(status), 1);
                const std::string err = readFile(m_dir + "/stderr.txt");
                EXPECT_NE(err.find("hchost: cannot export to " + link + ": writing " + link +
                                   " failed: File too large"),
                          std::string::npos)
                    << err;
                EXPECT_EQ(err.find("damaged"), std::string::npos) << err;
                EXPECT_EQ(readFile(target), "earlier");
                EXPECT_EQ(kindOf(link), "link");
                EXPECT_EQ(leftovers(m_dir), std::vector<std::string>());
            }
        }
    }
    // Without the limit the export replaces the file behind the link, with
    // its permissions.
    for (const char* mode : {"", " --memory"}) {
        SCOPED_TRACE(mode);
        writeFile(target, "earlier");
        const Result r = run("export '" + source + "' '" + link + "'" + mode + " --cartridge '" + m_library + "'");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readFile(target).substr(4, 8), std::string("jP  \r\n\x87\n", 8));
        EXPECT_EQ(kindOf(link), "link");
        struct stat st {};
        ASSERT_EQ(0, ::stat(target.c_str(), &st));
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

TEST_F(HostDecode, AFailedDecodeKeepsTheEarlierFile)
{
    const std::string source = kData + "rgb8.jp2";
    const std::string target = m_dir + "/kept.ppm";
    const std::string link = m_dir + "/link.ppm";
    writeFile(target, "earlier");
    ASSERT_EQ(0, chmod(target.c_str(), 0640));
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    for (const std::string& out : {target, link}) {
        SCOPED_TRACE(out);
        // The decoded image (61x43 RGB) needs more than the 2 KiB the limit
        // allows.
        const std::string cmd = "ulimit -f 4; HC_REGISTRY_FILE= '" + std::string(HCHOST_PROGRAM) + "' decode '" +
                                source + "' --out '" + out + "' --cartridge '" + m_library + "' >/dev/null 2>'" +
                                m_dir + "/stderr.txt'";
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string err = readFile(m_dir + "/stderr.txt");
        EXPECT_NE(err.find("cannot write " + out + ": File too large"), std::string::npos) << err;
        EXPECT_EQ(readFile(target), "earlier");
        EXPECT_EQ(kindOf(link), "link");
        EXPECT_EQ(leftovers(m_dir), std::vector<std::string>());
    }
    // Without the limit the file behind the link is replaced, with its
    // permissions.
    const Result r = run("decode '" + source + "' --out '" + link + "' --cartridge '" + m_library + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(target).substr(0, 2), "P6");
    EXPECT_EQ(kindOf(link), "link");
    struct stat st {};
    ASSERT_EQ(0, ::stat(target.c_str(), &st));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(leftovers(m_dir), std::vector<std::string>());
}

// An earlier output file its user may not write is kept, though its folder
// would allow a new file in its place (run as an unprivileged user: root
// may write any file).
TEST_F(HostDecode, AnOutputTheUserMayNotWriteIsKept)
{
    const std::string target = m_dir + "/kept.ppm";
    writeFile(target, "earlier");
    ASSERT_EQ(0, chmod(target.c_str(), 0444));
    ASSERT_EQ(0, chmod(m_dir.c_str(), 0777));
    // The unprivileged user runs copies of the program, the libraries it
    // loads from the build and the image, in a folder every user may enter:
    // the checkout's own folders may be closed to other users.
    hcos::testing::TempDir copies{"/tmp", "hchost_copies"};
    ASSERT_EQ(0, chmod(copies.path().c_str(), 0755));
    const auto copy = [&](const std::string& from, mode_t mode) {
        const std::string to = copies / from.substr(from.rfind('/') + 1);
        writeFile(to, readFile(from));
        EXPECT_EQ(0, chmod(to.c_str(), mode)) << to;
        return to;
    };
    const std::string program = copy(HCHOST_PROGRAM, 0755);
    copy(HC_REGISTRY_LIBRARY, 0755);
    const std::string cartridge = copy(m_library, 0755);
    const std::string image = copy(kData + "rgb8.jp2", 0644);
    const std::string as = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string cmd = as + "env HC_REGISTRY_FILE= LD_LIBRARY_PATH='" + copies.path() + "' '" + program +
                            "' decode '" + image + "' --out '" + target + "' --cartridge '" + cartridge +
                            "' >/dev/null 2>'" + m_dir + "/stderr.txt'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = readFile(m_dir + "/stderr.txt");
    EXPECT_NE(err.find("cannot write " + target + ": Permission denied"), std::string::npos) << err;
    EXPECT_EQ(readFile(target), "earlier");
    EXPECT_EQ(leftovers(m_dir), std::vector<std::string>());
}

// An output that is a file the run reads (the image, its world file, a
// watermark, a cartridge), by the same path, another spelling, a symbolic
// or a hard link, is refused before anything is decoded or written, naming
// both; every file keeps its bytes. A device and another file are written
// as before.
TEST_F(HostDecode, AnOutputThatIsAFileTheRunReadsIsRefused)
{
    const std::string image = m_dir + "/img.jp2"; // 61 x 43 RGB
    const std::string world = m_dir + "/img.j2w";
    const std::string mark = m_dir + "/mark.pgm"; // 16 x 11 grey, opj_decompress's
    const std::string j2k = m_dir + "/j2k.so";
    const std::string pixelchain = m_dir + "/pixelchain.so";
    const std::string link = m_dir + "/link.jp2";
    const std::string hard = m_dir + "/hard.jp2";
    const std::string other = m_dir + "/sub/../img.jp2";
    const std::string registry = m_dir + "/registry.reg"; // run's HC_REGISTRY_FILE
    const std::vector<std::string> files = {image, world, mark, j2k, pixelchain, registry};
    const std::vector<std::string> bytes = {
        readFile(kData + "rgb8.jp2"), readFile(std::string(HC_SOURCE_DIR) + "/testdata/background/rgb8.j2w"),
        readFile(kData + "expected_grey8_r2.pgm"), readFile(m_library),
        readFile(hchost::testing::realPath(HC_PIXELCHAIN_CARTRIDGE)), ""};
    ASSERT_FALSE(bytes[0].empty() || bytes[1].empty() || bytes[2].empty());
    ASSERT_EQ(0, mkdir((m_dir + "/sub").c_str(), 0755));
    // The files afresh, so that each case starts from the same folder.
    const auto lay = [&] {
        for (size_t i = 0; i < files.size(); ++i)
            writeFile(files[i], bytes[i]);
        std::remove(link.c_str());
        std::remove(hard.c_str());
        ASSERT_EQ(0, symlink(image.c_str(), link.c_str()));
        ASSERT_EQ(0, ::link(image.c_str(), hard.c_str()));
    };

    const std::string libs = " --cartridge '" + j2k + "' --pixelchain '" + pixelchain + "'";
    const std::string exportImage = "export '" + image + "' ";
    const std::string decodeImage = "decode '" + image + "'" + libs + " --out ";
    struct Case {
        std::string args;
        std::string output;
        std::string role;
        std::string input;
    } cases[] = {
        {exportImage + "'" + image + "' --scene 0,0,5,5" + libs, image, "source image", image},
        {exportImage + "'" + image + "' --scene 0,0,5,5 --memory" + libs, image, "source image", image},
        {exportImage + "'" + image + "' --stream" + libs, image, "source image", image},
        {exportImage + "'" + link + "'" + libs, link, "source image", image},
        {exportImage + "'" + link + "' --memory" + libs, link, "source image", image},
        {exportImage + "'" + other + "' --scene 0,0,5,5" + libs, other, "source image", image},
        {exportImage + "'" + hard + "'" + libs, hard, "source image", image},
        {exportImage + "'" + world + "'" + libs, world, "world file", world},
        {decodeImage + "'" + image + "'", image, "source image", image},
        {decodeImage + "'" + image + "' --stream", image, "source image", image},
        {decodeImage + "'" + link + "'", link, "source image", image},
        {decodeImage + "'" + hard + "'", hard, "source image", image},
        {decodeImage + "'" + world + "'", world, "world file", world},
        {decodeImage + "'" + mark + "' --watermark '" + mark + "'", mark, "watermark", mark},
        {decodeImage + "'" + j2k + "'", j2k, "cartridge", j2k},
        {decodeImage + "'" + pixelchain + "' --transpose 180", pixelchain, "pixelchain cartridge", pixelchain},
        {decodeImage + "'" + registry + "'", registry, "registry file", registry},
        {exportImage + "'" + registry + "' --memory" + libs, registry, "registry file", registry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        lay();
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("hchost: the output " + c.output + " is the same file as the " + c.role + " " +
                             c.input + "\n"),
                  std::string::npos)
            << r.err;
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_TRUE(readFile(files[i]) == bytes[i]) << files[i] << " changed";
        EXPECT_EQ(kindOf(link), "link");
        EXPECT_EQ(kindOf(hard), "file");
        EXPECT_EQ(leftovers(m_dir), std::vector<std::string>());
    }

    // The null device takes the decode, and a file of its own each output.
    lay();
    Result r = run(decodeImage + "/dev/null --watermark '" + mark + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    r = run(decodeImage + "'" + m_dir + "/out.ppm' --watermark '" + mark + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(m_dir + "/out.ppm").substr(0, 9), "P6\n61 43\n");
    for (const char* mode : {"", " --memory"}) {
        r = run(exportImage + "'" + m_dir + "/out.jp2' --scene 0,0,5,5" + mode + libs);
        EXPECT_EQ(r.code, 0) << mode << r.err;
        EXPECT_EQ(readFile(m_dir + "/out.jp2").substr(4, 8), std::string("jP  \r\n\x87\n", 8)) << mode;
    }
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(readFile(files[i]) == bytes[i]) << files[i] << " changed";
}

// The file a library the process has loaded comes from (empty when it
// cannot be loaded).
std::string loadedFrom(const char* soname)
{
    void* handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return {};
    link_map* map = nullptr;
    std::string path;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
        path = hchost::testing::realPath(map->l_name);
    dlclose(handle);
    return path;
}

// Every library a run loads is protected as the cartridges named are: one
// found through the registry (the decoder's cartridge and a chain's), the
// program, a library the program loads and one only a cartridge loads
// (copies in a folder on LD_LIBRARY_PATH). The run is refused (exit 2)
// naming both files, and each keeps its bytes.
TEST_F(HostDecode, EveryLibraryTheRunLoadsIsRefusedAsAnOutput)
{
    const std::string image = m_dir + "/img.jp2"; // 61 x 43 RGB
    writeFile(image, readFile(kData + "rgb8.jp2"));
    writeFile(m_dir + "/img.j2w", readFile(std::string(HC_SOURCE_DIR) + "/testdata/background/rgb8.j2w"));
    const std::string copies = m_dir + "/libs";
    ASSERT_EQ(0, mkdir(copies.c_str(), 0755));
    const std::string openjpeg = loadedFrom("libopenjp2.so.7");
    ASSERT_FALSE(openjpeg.empty()) << "the cartridge's codec library";
    const auto copy = [&](const std::string& from, const std::string& name) {
        const std::string to = copies + "/" + name;
        writeFile(to, readFile(from));
        EXPECT_EQ(0, chmod(to.c_str(), 0755)) << to;
        return to;
    };
    const std::string j2k = copy(m_library, "j2k.so");
    const std::string pixelchain = copy(hchost::testing::realPath(HC_PIXELCHAIN_CARTRIDGE), "pixelchain.so");
    const std::string program = copy(HCHOST_PROGRAM, "hchost");
    const std::string registryLibrary = copy(HC_REGISTRY_LIBRARY, "libhcregistry.so");
    const std::string codec = copy(openjpeg, "libopenjp2.so.7");
    const std::string link = m_dir + "/link.so";
    ASSERT_EQ(0, symlink(j2k.c_str(), link.c_str()));
    for (const std::string& library : {j2k, pixelchain}) {
        const Result r = run("register '" + library + "'");
        ASSERT_EQ(r.code, 0) << r.err;
    }
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& file : {j2k, pixelchain, program, registryLibrary, codec})
        files.emplace_back(file, readFile(file));

    const std::string env = "HC_REGISTRY_FILE='" + m_dir + "/registry.reg' LD_LIBRARY_PATH='" + copies + "' ";
    const std::string hchost = "'" + std::string(HCHOST_PROGRAM) + "' ";
    const std::string exportImage = hchost + "export '" + image + "' ";
    const std::string decodeImage = hchost + "decode '" + image + "' --out ";
    const struct {
        std::string command;
        std::string output;
        std::string role;
        std::string input;
    } cases[] = {
        {exportImage + "'" + j2k + "'", j2k, "cartridge", j2k},
        {exportImage + "'" + j2k + "' --memory", j2k, "cartridge", j2k},
        {exportImage + "'" + link + "'", link, "cartridge", j2k},
        {decodeImage + "'" + j2k + "'", j2k, "cartridge", j2k},
        {decodeImage + "'" + pixelchain + "' --transpose 180", pixelchain, "pixelchain cartridge", pixelchain},
        {"'" + program + "' decode '" + image + "' --out '" + program + "'", program, "program", program},
        {decodeImage + "'" + registryLibrary + "'", registryLibrary, "library", registryLibrary},
        {exportImage + "'" + registryLibrary + "'", registryLibrary, "library", registryLibrary},
        // Loaded by the cartridge only: refused once it is loaded.
        {decodeImage + "'" + codec + "'", codec, "library", codec},
        {exportImage + "'" + codec + "'", codec, "library", codec},
        {exportImage + "'" + codec + "' --memory", codec, "library", codec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const int status = std::system((env + c.command + " >/dev/null 2>'" + m_dir + "/stderr.txt'").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        const std::string err = readFile(m_dir + "/stderr.txt");
        EXPECT_EQ(WEXITSTATUS(status), 2) << err;
        EXPECT_NE(err.find("hchost: the output " + c.output + " is the same file as the " + c.role + " " + c.input +
                           "\n"),
                  std::string::npos)
            << err;
        for (const auto& file : files)
            EXPECT_TRUE(readFile(file.first) == file.second) << file.first << " changed";
        EXPECT_EQ(kindOf(link), "link");
        EXPECT_EQ(leftovers(copies), std::vector<std::string>());
    }
    // Another file is written as before, through the registered cartridges.
    const int status = std::system((env + decodeImage + "'" + m_dir + "/out.ppm' --transpose 180 >/dev/null 2>'" +
                                    m_dir + "/stderr.txt'")
                                       .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(m_dir + "/stderr.txt");
    EXPECT_EQ(readFile(m_dir + "/out.ppm").substr(0, 9), "P6\n61 43\n");
}

// A file of 20-bit samples (opj_compress from a 20-bit PGX; opj_decompress
// and GDAL decode it) is refused with its depth in the one-line message,
// with or without a log.
TEST_F(HostDecode, SamplesDeeperThanTheDecoderDeliversAreNamed)
{
    const std::string file = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/deep/grey20.jp2";
    for (const std::string& command : {"decode '" + file + "' --out '" + m_dir + "/out'", "info '" + file + "'"}) {
        for (const char* log : {"", " --log 3"}) {
            SCOPED_TRACE(command + log);
            const Result r = run(command + " --cartridge '" + m_library + "'" + log);
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find("hchost: opening " + file + " failed: 0x80004005 (HCDtJPEG2000Reader: file://" + file +
                                 ": the samples are 20 bits deep, more than the 16 bits the decoder delivers)\n"),
                      std::string::npos)
                << r.err;
        }
    }
}

// A tiled file cut short names the file and the reason in the one-line
// message: cut in its tile data it opens (info works) and decoding fails
// with the kit's status 50905 and OpenJPEG's text; cut in its headers it is
// refused at opening. The same from a file or a stream, with or without a
// log.
TEST_F(HostDecode, FilesCutShortNameTheFileAndTheReason)
{
    const std::string whole = readFile(kData + "rgb8_tiled97.jp2");
    const size_t tile = whole.find("\xFF\x90");
    ASSERT_NE(tile, std::string::npos);
    struct Cut {
        const char* name;
        size_t length;
        bool opens;
        std::string message; // after "hchost: "
    };
    const std::string inTiles = m_dir + "/in_tiles.jp2";
    const std::string inHeader = m_dir + "/in_header.jp2";
    const std::string inBoxes = m_dir + "/in_boxes.jp2";
    const std::vector<std::pair<std::string, Cut>> cuts = {
        {inTiles,
         {"at 60%", whole.size() * 6 / 10, true,
          "decoding failed: 0x8004C6D9 (HCDtJPEG2000Reader: file://" + inTiles + ": decoding failed: "}},
        {inHeader,
         {"before the first tile", tile, false,
          "opening " + inHeader + " failed: 0x80004005 (HCDtJPEG2000Reader: file://" + inHeader +
              ": codestream ends inside its main header)\n"}},
        {inBoxes,
         {"inside the header box", 40, false,
          "opening " + inBoxes + " failed: 0x80004005 (HCDtJPEG2000Reader: file://" + inBoxes +
              ": the JP2 file cannot be read: the file ends inside its jp2h box (cut short))\n"}},
    };
    for (const auto& [path, c] : cuts) {
        writeFile(path, whole.substr(0, c.length));
        for (const char* options : {"", " --log 3", " --stream"}) {
            SCOPED_TRACE(std::string(c.name) + options);
            Result r = run("info '" + path + "' --cartridge '" + m_library + "'" + options);
            EXPECT_EQ(r.code, c.opens ? 0 : 1) << r.err;
            r = run("decode '" + path + "' --cartridge '" + m_library + "' --out '" + m_dir + "/out'" + options);
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find("hchost: " + c.message), std::string::npos) << r.err;
        }
    }
}

TEST_F(HostDecode, PolarStereographicExportsReadCleanly)
{
    // Files hchost export wrote; reading them must end without any report
    // of the sanitizers (they run this test).
    const std::string data = std::string(HC_SOURCE_DIR) + "/testdata/polar/";
    for (const char* epsg : {"3031", "3413"}) {
        SCOPED_TRACE(epsg);
        const std::string file = data + "exported_" + epsg + ".jp2";
        Result r = run("info '" + file + "' --cartridge '" + m_library + "'");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(std::string("srs: EPSG:") + epsg + "\n"), std::string::npos) << r.out;
        r = run("decode '" + file + "' --out '" + m_dir + "/out.pgm' --cartridge '" + m_library + "'");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    }
}

} // namespace
