// End to end: a catalogue on the loopback interface describes JPEG 2000
// images; the harvester mirrors it into QRV, world and AXL files; the
// driver hands the plug-in the AXL's workspace element, opens every layer
// and runs geographic queries; each block must hold what hchost decodes
// for the same scene and magnification, as blue, green, red and 0xFF, with
// the size and georeference that the world file gives.
#include "qrv_testing.h"

#include "hv_importer.h"
#include "hv_loopback_testing.h"
#include "hv_testing.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

using namespace Halcyra;
using namespace qrvtest;
using hvtest::Answer;
using hvtest::LoopbackServer;

namespace {

const std::string kBrowse = "/halcyra/pixd/browse?style=none";

struct Image {
    const char* name;
    const char* description; // the server's image description
    int bands;
};

const Image kCatalogue[] = {
    {"rgb.jp2", "<Image width='120' height='90' bitspersample='8' colorspace='RGB' numlevels='4' "
                "georgn='500000,4100000,500600,4099550' srs='EPSG:32611'/>", 3},
    {"grey.jp2", "<Image width='120' height='90' bitspersample='8' colorspace='grey' numlevels='4' "
                 "georgn='10,50,11.2,49.1' srs='EPSG:4326'/>", 1},
    {"two.jp2", "<Image width='120' height='90' bitspersample='8' numlevels='4' "
                "georgn='500000,4100000,500600,4099550' srs='EPSG:32611'/>", 2},
};

// The same grey picture facing each way over x 100 to 357, y 200 to 329.
const Image kOriented[] = {
    {"north_up.jp2", "<Image width='120' height='90' bitspersample='8' colorspace='grey' numlevels='4' "
                     "georgn='100,329,357,200' srs='EPSG:32611'/>", 1},
    {"south_up.jp2", "<Image width='120' height='90' bitspersample='8' colorspace='grey' numlevels='4' "
                     "georgn='100,200,357,329' srs='EPSG:32611'/>", 1},
    {"east_left.jp2", "<Image width='120' height='90' bitspersample='8' colorspace='grey' numlevels='4' "
                      "georgn='357,329,100,200' srs='EPSG:32611'/>", 1},
    {"south_up_east_left.jp2", "<Image width='120' height='90' bitspersample='8' colorspace='grey' numlevels='4' "
                               "georgn='357,200,100,329' srs='EPSG:32611'/>", 1},
};

template <size_t N>
void serveCatalogue(LoopbackServer& server, const Image (&images)[N])
{
    hvtest::clearProxies();
    server.answer(kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"maps\"/></ContentList>"));
    std::string folder = "<Browse><ContentList type=\"image\">";
    for (const Image& i : images) {
        folder += std::string("<Item name=\"") + i.name + "\"/>";
        server.answer(kBrowse + "&cat=maps&item=/" + i.name, Answer::xml(i.description));
    }
    folder += "</ContentList><ContentList type=\"folder\"></ContentList></Browse>";
    server.answer(kBrowse + "&cat=maps&folder=/", Answer::xml(folder));
}

// Mirrors the server below root; the folder that holds the files.
std::string harvest(LoopbackServer& server, const std::string& root, hvtest::RecordingWriter* kept = nullptr)
{
    const auto start = std::filesystem::current_path();
    std::filesystem::current_path(root);
    hvtest::RecordingWriter own{100};
    hvtest::RecordingWriter& log = kept ? *kept : own;
    CatalogImporter importer;
    int32_t result = importer.initialize(server.hostText().c_str(), &log);
    if (result == 0) {
        importer.setFlags(ImportWriteQrv | ImportWriteWorld | ImportWriteAxl);
        result = importer.importFolder(nullptr, nullptr, true);
    }
    std::filesystem::current_path(start);
    EXPECT_EQ(result, 0) << log.last();
    return root + "/127.0.0.1_" + std::to_string(server.port()) + "/maps";
}

// The six numbers of a world file, read here with the C library.
std::vector<double> worldFile(const std::string& path)
{
    std::vector<double> v;
    std::istringstream in(readFile(path));
    in.imbue(std::locale::classic());
    double d;
    while (in >> d)
        v.push_back(d);
    return v;
}

// A scene in pixels at a magnification.
struct Scene {
    int x, y, w, h;
    double mag;
};

// The bytes of hchost's decode of the scene (PGM, PPM, or raw samples for
// two bands), through the cartridge directly.
std::string hchostDecode(const std::string& image, const Scene& s, const std::string& out)
{
    const std::string command = std::string(HCHOST_PROGRAM) + " decode " + image + " --cartridge " +
                                HC_J2K_CARTRIDGE + " --out " + out + " --scene " + std::to_string(s.x) + "," +
                                std::to_string(s.y) + "," + std::to_string(s.w) + "," + std::to_string(s.h) +
                                " --mag " + std::to_string(s.mag) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFile(out);
}

// GDAL's reading of a one-band 8-bit image.
struct GdalImage {
    bool ok = false;
    int width = 0, height = 0;
    double transform[6] = {0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> samples;
};

GdalImage readWithGdal(const std::string& path)
{
    GDALAllRegister();
    GdalImage out;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds)
        return out;
    out.width = ds->GetRasterXSize();
    out.height = ds->GetRasterYSize();
    out.samples.resize(size_t(out.width) * size_t(out.height));
    out.ok = ds->GetRasterCount() == 1 && ds->GetGeoTransform(out.transform) == CE_None &&
             ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, out.width, out.height, out.samples.data(), out.width,
                                            out.height, GDT_Byte, 0, 0) == CE_None;
    GDALClose(ds);
    return out;
}

} // namespace

TEST(QrvEndToEnd, HarvestedCatalogueServesTheDecodersPixels)
{
    registerServers();
    LoopbackServer server;
    serveCatalogue(server, kCatalogue);
    TempDir root;
    const std::string folder = harvest(server, root.path());

    imsdriver::MapConfig config;
    std::string why;
    ASSERT_TRUE(imsdriver::readAxl(folder + "/maps.axl", config, why)) << why;
    EXPECT_EQ(config.layers, (std::vector<std::string>{"rgb.jp2.qrv", "grey.jp2.qrv", "two.jp2.qrv"}));
    imsdriver::Plugin plugin;
    ASSERT_TRUE(plugin.load(HC_QRVSOURCE, why)) << why;
    const int32_t aliveBefore = ImsLiveObjects();
    plugin.initDatasource(ImsUString(u"qrvsource"));
    IImsWorkspace* workspace = plugin.createDataWorkspace(config.workspace);
    ASSERT_NE(workspace, nullptr);

    // Queries in pixels of the image (x0, y0, x1, y1) with their output
    // size, and the scene each must be served at (worked out by hand from
    // the fitting rule: the limiting side fills the output, the
    // magnification snapped to an octave).
    const struct {
        const char* what;
        double x0, y0, x1, y1;
        int tw, th;
        bool made;
        Scene scene;
    } queries[] = {
        {"whole image into 60 x 45", 0, 0, 120, 90, 60, 45, true, {0, 0, 60, 45, 0.5}},
        {"window at full resolution", 40, 30, 80, 60, 40, 30, true, {40, 30, 40, 30, 1.0}},
        {"window half outside", -20, 30, 20, 60, 40, 30, true, {0, 30, 20, 30, 1.0}},
        {"window wholly outside", -100, 30, -60, 60, 40, 30, false, {}},
    };

    TempDir out;
    for (size_t layer = 0; layer < config.layers.size(); ++layer) {
        const Image& image = kCatalogue[layer];
        SCOPED_TRACE(image.name);
        const std::vector<double> w = worldFile(folder + "/" + image.name + ".qvw");
        ASSERT_EQ(w.size(), 6u);
        // The world file names the centre of the upper-left pixel; ulx and
        // uly are its outer corner.
        const double xres = w[0], yres = w[3], ulx = w[4] - xres / 2, uly = w[5] - yres / 2;
        IImsRasterDataset* dataset = openDataset(workspace, config.layers[layer]);
        ASSERT_NE(dataset, nullptr);
        ASSERT_EQ(dataset->getWidth(), 120);
        ASSERT_EQ(dataset->isGeoReferenced(), 1);
        IImsEnvelope* extent = dataset->getExtent();
        ASSERT_NE(extent, nullptr);
        EXPECT_DOUBLE_EQ(extent->getMinX(), ulx);
        EXPECT_DOUBLE_EQ(extent->getMaxY(), uly);
        EXPECT_DOUBLE_EQ(extent->getMaxX(), ulx + 120 * xres);
        EXPECT_DOUBLE_EQ(extent->getMinY(), uly + 90 * yres);
        extent->release();

        for (const auto& q : queries) {
            SCOPED_TRACE(q.what);
            const imsdriver::Block block = imsdriver::runQuery(
                dataset, geoQuery(ulx + q.x0 * xres, uly + q.y1 * yres, ulx + q.x1 * xres, uly + q.y0 * yres, q.tw,
                                  q.th));
            ASSERT_EQ(block.made, q.made);
            if (!q.made)
                continue;
            const Scene& s = q.scene;
            EXPECT_EQ(block.width, s.w);
            EXPECT_EQ(block.height, s.h);
            EXPECT_EQ(block.moreAfter, 0);
            EXPECT_EQ(block.rasterId, "0");
            const double expected[6] = {xres / s.mag, 0, ulx + s.x / s.mag * xres,
                                        0, yres / s.mag, uly + s.y / s.mag * yres};
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(block.geo[i], expected[i], std::fabs(expected[i]) * 1e-12) << "A to F, " << i;

            const std::string decoded =
                hchostDecode(kImages + "/" + image.name, s, out / (std::string(image.name) + ".out"));
            if (image.bands == 2) {
                // The raster's own two 8-bit samples per pixel, rows unpadded.
                EXPECT_EQ(block.depth, 3);
                ASSERT_EQ(decoded.size(), size_t(s.w) * s.h * 2);
                EXPECT_TRUE(block.pixels == std::vector<uint8_t>(decoded.begin(), decoded.end()));
                continue;
            }
            EXPECT_EQ(block.depth, 7);
            const hcos::testing::Pnm pnm = hcos::testing::parsePnm(decoded);
            ASSERT_TRUE(pnm.ok);
            ASSERT_EQ(pnm.bands, image.bands);
            ASSERT_EQ(pnm.width, s.w);
            ASSERT_EQ(pnm.height, s.h);
            std::vector<uint8_t> bgrx;
            for (size_t i = 0; i < pnm.samples.size(); i += size_t(pnm.bands)) {
                const auto at = [&](int b) { return uint8_t(pnm.samples[i + size_t(pnm.bands == 1 ? 0 : b)]); };
                bgrx.insert(bgrx.end(), {at(2), at(1), at(0), 0xFF});
            }
            EXPECT_TRUE(block.pixels == bgrx) << "the block's pixels differ from hchost's decode";
        }
        dataset->release();
    }
    workspace->release();
    EXPECT_EQ(ImsLiveObjects(), aliveBefore);

    // The driver program plays the same part in a process of its own and
    // finds nothing left alive.
    const std::string report = out / "driver.txt";
    const std::string command = "HC_TEST_ENGINE_ROOT=" + kImages + " " HC_IMS_DRIVER " --plugin " HC_QRVSOURCE
                                " --engine " HC_TEST_ENGINE " --decoder " HC_J2K_CARTRIDGE " " + folder +
                                "/maps.axl --query 500000,4099550,500600,4100000,60,45 > " + report + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << readFile(report);
    const std::string text = readFile(report);
    EXPECT_NE(text.find("layer rgb.jp2.qrv: open 120x90 georeferenced=1 extent=500000,4099550,500600,4100000"),
              std::string::npos) << text;
    EXPECT_NE(text.find("  query 0: 60x45 depth 7 A-F 10 0 500000 0 -10 4100000 bytes 10800"), std::string::npos)
        << text;
    EXPECT_NE(text.find("alive: 0"), std::string::npos) << text;
}

// The same picture facing each way (north-up, south-up, east-left, both),
// harvested from the loopback catalogue: the extent is ordered, and every
// request answers the pixels that lie in it, each where GDAL places it
// (its centre through the block's georeference to GDAL's pixel), at full
// resolution from GDAL's reading and one level down from opj_decompress -r 1
// (orient_r1.pgm), the levels' pixels counted from the image's first pixel.
TEST(QrvEndToEnd, EveryOrientationServesThePixelsGdalPlacesThere)
{
    registerServers();
    LoopbackServer server;
    serveCatalogue(server, kOriented);
    TempDir root;
    const std::string folder = harvest(server, root.path());
    imsdriver::MapConfig config;
    std::string why;
    ASSERT_TRUE(imsdriver::readAxl(folder + "/maps.axl", config, why)) << why;
    ASSERT_EQ(config.layers.size(), std::size(kOriented));
    const hcos::testing::Pnm reduced = hcos::testing::parsePnm(readFile(kImages + "/orient_r1.pgm"));
    ASSERT_TRUE(reduced.ok);
    ASSERT_EQ(reduced.width, 60);
    ASSERT_EQ(reduced.height, 45);

    imsdriver::Plugin plugin;
    ASSERT_TRUE(plugin.load(HC_QRVSOURCE, why)) << why;
    const int32_t aliveBefore = ImsLiveObjects();
    plugin.initDatasource(ImsUString(u"qrvsource"));
    IImsWorkspace* workspace = plugin.createDataWorkspace(config.workspace);
    ASSERT_NE(workspace, nullptr);

    // Map rectangles, the same for every orientation; mode 1 asks for the
    // one pixel that has the point as the corner it starts from.
    const struct {
        const char* what;
        double minx, miny, maxx, maxy;
        int tw, th;
        int mode;
        bool made;
        double mag;
    } queries[] = {
        {"whole image into 60 x 45", 100, 200, 357, 329, 60, 45, 0, true, 0.5},
        {"window at full resolution", 150, 250, 200, 260, 400, 400, 0, true, 1},
        {"window reaching out west and south", 50, 150, 150, 260, 400, 400, 0, true, 1},
        {"window reaching out east and north", 300, 300, 400, 350, 400, 400, 0, true, 1},
        {"window at half resolution", 150, 220, 300, 310, 35, 31, 0, true, 0.5},
        {"window wholly outside", 400, 250, 450, 300, 400, 400, 0, false, 0},
        {"corner point", 100 + 2.141666666666667 * 30, 200 + 1.433333333333333 * 45, 0, 0, 400, 400, 1, true, 1},
    };
    for (size_t layer = 0; layer < config.layers.size(); ++layer) {
        const Image& image = kOriented[layer];
        SCOPED_TRACE(image.name);
        const GdalImage gdal = readWithGdal(kImages + "/" + image.name);
        ASSERT_TRUE(gdal.ok);
        ASSERT_EQ(gdal.width, 120);
        ASSERT_EQ(gdal.height, 90);
        const std::vector<double> w = worldFile(folder + "/" + image.name + ".qvw");
        ASSERT_EQ(w.size(), 6u);
        // The world file names the first pixel's centre; its corner is half
        // a step out.
        const double xres = w[0], yres = w[3], ulx = w[4] - xres / 2, uly = w[5] - yres / 2;
        IImsRasterDataset* dataset = openDataset(workspace, config.layers[layer]);
        ASSERT_NE(dataset, nullptr);
        ASSERT_EQ(dataset->isGeoReferenced(), 1);
        IImsEnvelope* extent = dataset->getExtent();
        ASSERT_NE(extent, nullptr);
        EXPECT_NEAR(extent->getMinX(), 100, 1e-9);
        EXPECT_NEAR(extent->getMinY(), 200, 1e-9);
        EXPECT_NEAR(extent->getMaxX(), 357, 1e-9);
        EXPECT_NEAR(extent->getMaxY(), 329, 1e-9);
        extent->release();

        for (const auto& q : queries) {
            SCOPED_TRACE(q.what);
            imsdriver::Query query = geoQuery(q.minx, q.miny, q.mode == 1 ? q.minx : q.maxx,
                                              q.mode == 1 ? q.miny : q.maxy, q.tw, q.th);
            query.mode = q.mode;
            const imsdriver::Block block = imsdriver::runQuery(dataset, query);
            EXPECT_EQ(block.made, q.made);
            if (!block.made || !q.made)
                continue;
            EXPECT_EQ(block.depth, 7);
            if (block.width <= 0 || block.height <= 0 ||
                block.pixels.size() != size_t(block.width) * size_t(block.height) * 4) {
                ADD_FAILURE() << "a block of " << block.width << " x " << block.height << " with "
                              << block.pixels.size() << " bytes";
                continue;
            }
            // The block's georeference: the image's signed steps at the
            // magnification, from a pixel corner of that level.
            const double a = block.geo[0], c = block.geo[2], e = block.geo[4], f = block.geo[5];
            EXPECT_NEAR(a, xres / q.mag, std::fabs(xres) * 1e-12);
            EXPECT_NEAR(e, yres / q.mag, std::fabs(yres) * 1e-12);
            EXPECT_EQ(block.geo[1], 0);
            EXPECT_EQ(block.geo[3], 0);
            const double column = (c - ulx) / a, row = (f - uly) / e;
            EXPECT_NEAR(column, std::round(column), 1e-6);
            EXPECT_NEAR(row, std::round(row), 1e-6);

            // It covers the request within the image, to a block pixel.
            const double bx0 = std::fmin(c, c + a * block.width), bx1 = std::fmax(c, c + a * block.width);
            const double by0 = std::fmin(f, f + e * block.height), by1 = std::fmax(f, f + e * block.height);
            if (q.mode == 1) {
                EXPECT_EQ(block.width, 1);
                EXPECT_EQ(block.height, 1);
                EXPECT_NEAR(c, q.minx, 1e-9);
                EXPECT_NEAR(f, q.miny, 1e-9);
            } else {
                EXPECT_NEAR(bx0, std::max(q.minx, 100.0), std::fabs(a));
                EXPECT_NEAR(bx1, std::min(q.maxx, 357.0), std::fabs(a));
                EXPECT_NEAR(by0, std::max(q.miny, 200.0), std::fabs(e));
                EXPECT_NEAR(by1, std::min(q.maxy, 329.0), std::fabs(e));
            }

            // Each pixel's centre through GDAL's georeference.
            const double* t = gdal.transform;
            int wrong = 0;
            std::string first;
            for (int j = 0; j < block.height; ++j) {
                for (int i = 0; i < block.width; ++i) {
                    const double x = c + a * (i + 0.5), y = f + e * (j + 0.5);
                    const int col = int(std::floor((x - t[0]) / t[1]));
                    const int line = int(std::floor((y - t[3]) / t[5]));
                    const bool inside = col >= 0 && col < gdal.width && line >= 0 && line < gdal.height;
                    const uint8_t expected =
                        !inside ? 0
                        : q.mag == 1
                            ? gdal.samples[size_t(line) * size_t(gdal.width) + size_t(col)]
                            : uint8_t(reduced.samples[size_t(line / 2) * 60 + size_t(col / 2)]);
                    const uint8_t* got = &block.pixels[(size_t(j) * size_t(block.width) + size_t(i)) * 4];
                    if (!inside || got[0] != expected || got[1] != expected || got[2] != expected ||
                        got[3] != 0xFF) {
                        if (wrong++ == 0)
                            first = "block pixel " + std::to_string(i) + "," + std::to_string(j) +
                                    (inside ? ": " + std::to_string(got[0]) + " where GDAL places " +
                                                  std::to_string(expected)
                                            : std::string(" lies outside the image"));
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << first;
        }
        dataset->release();
    }
    workspace->release();
    EXPECT_EQ(ImsLiveObjects(), aliveBefore);
}

// Three folders and an image, each with a long name, make URLs about as long
// as qrvsource reads: the harvester writes both QRV files and names in its
// log the one qrvsource cannot read; qrvsource serves the other and refuses
// that one with the reason in its trace log.
TEST(QrvEndToEnd, QrvFilesBeyondTheReadableUrlAreNamedAndRefused)
{
    registerServers();
    LoopbackServer server;
    hvtest::clearProxies();
    const std::string a(240, 'a'), b(240, 'b'), c(240, 'c');
    const std::string path = "/" + a + "/" + b + "/" + c;
    const std::string head = "http://" + server.hostText() + "/halcyra/pixd/getimage?cat=maps&item=" + path + "/";
    const std::string fits = std::string(1022 - head.size() - 4, 'f') + ".jp2";
    const std::string over = std::string(1023 - head.size() - 4, 'o') + ".jp2";
    ASSERT_LE(over.size(), 255u);
    const auto folderXml = [](const std::vector<std::string>& images, const std::string& folder) {
        std::string xml = "<Browse><ContentList type=\"image\">";
        for (const auto& i : images)
            xml += "<Item name=\"" + i + "\"/>";
        xml += "</ContentList><ContentList type=\"folder\">";
        if (!folder.empty())
            xml += "<Item name=\"" + folder + "\"/>";
        return xml + "</ContentList></Browse>";
    };
    server.answer(kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"maps\"/></ContentList>"));
    server.answer(kBrowse + "&cat=maps&folder=/", Answer::xml(folderXml({}, a)));
    server.answer(kBrowse + "&cat=maps&folder=/" + a, Answer::xml(folderXml({}, b)));
    server.answer(kBrowse + "&cat=maps&folder=/" + a + "/" + b, Answer::xml(folderXml({}, c)));
    server.answer(kBrowse + "&cat=maps&folder=" + path, Answer::xml(folderXml({fits, over}, "")));
    for (const std::string& name : {fits, over})
        server.answer(kBrowse + "&cat=maps&item=" + path + "/" + name, Answer::xml(kCatalogue[1].description));

    TempDir root;
    hvtest::RecordingWriter log{100};
    const std::string folder = harvest(server, root.path(), &log) + path;
    EXPECT_EQ(readFile(folder + "/" + fits + ".qrv"), head + fits);
    EXPECT_EQ(readFile(folder + "/" + over + ".qrv"), head + over);
    EXPECT_EQ(log.at(4), (std::vector<std::string>{"QRV file " + over + ".qrv: its URL of 1023 characters is "
                                                   "longer than qrvsource reads (1022)"}));

    // The engine serves the image that fits from a copy below its root.
    TempDir images;
    std::filesystem::create_directories(images.path() + path);
    std::filesystem::copy_file(kImages + "/grey.jp2", images.path() + path + "/" + fits);
    hctestengine::setRoot(images.path());
    imsdriver::MapConfig config;
    std::string why;
    ASSERT_TRUE(imsdriver::readAxl(folder + "/" + c + ".axl", config, why)) << why;
    ASSERT_EQ(config.layers, (std::vector<std::string>{fits + ".qrv", over + ".qrv"}));
    // The plug-in reads its log file's name when it is loaded.
    TempDir logs;
    const std::string traceLog = logs / "trace.log";
    ASSERT_EQ(::setenv("HC_ARCIMS_LOGFILE", traceLog.c_str(), 1), 0);
    imsdriver::Plugin plugin;
    const bool loaded = plugin.load(HC_QRVSOURCE, why);
    ::unsetenv("HC_ARCIMS_LOGFILE");
    ASSERT_TRUE(loaded) << why;
    std::vector<imsdriver::Layer> layers;
    ASSERT_TRUE(imsdriver::run(plugin, config, {geoQuery(10, 49.1, 11.2, 50, 60, 45)}, layers, why)) << why;
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].width, 120);
    EXPECT_EQ(layers[0].georeferenced, 1);
    EXPECT_TRUE(layers[0].blocks.at(0).made);
    EXPECT_EQ(layers[1].width, 0);
    EXPECT_FALSE(layers[1].blocks.at(0).raster);
    EXPECT_EQ(hctestengine::requestedUrls(), (std::vector<std::string>{head + fits}));
    EXPECT_NE(readFile(traceLog).find("] QRV URL longer than 1022 characters, dataset refused=" + over + ".qrv\r\n"),
              std::string::npos);
}
