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

void serveCatalogue(LoopbackServer& server)
{
    hvtest::clearProxies();
    server.answer(kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"maps\"/></ContentList>"));
    std::string folder = "<Browse><ContentList type=\"image\">";
    for (const Image& i : kCatalogue) {
        folder += std::string("<Item name=\"") + i.name + "\"/>";
        server.answer(kBrowse + "&cat=maps&item=/" + i.name, Answer::xml(i.description));
    }
    folder += "</ContentList><ContentList type=\"folder\"></ContentList></Browse>";
    server.answer(kBrowse + "&cat=maps&folder=/", Answer::xml(folder));
}

// Mirrors the server below root; the folder that holds the files.
std::string harvest(LoopbackServer& server, const std::string& root)
{
    const auto start = std::filesystem::current_path();
    std::filesystem::current_path(root);
    hvtest::RecordingWriter log{100};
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

} // namespace

TEST(QrvEndToEnd, HarvestedCatalogueServesTheDecodersPixels)
{
    registerServers();
    LoopbackServer server;
    serveCatalogue(server);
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
