// A dataset georeferenced by its decoder alone (no world file beside the
// QRV file): its extent is the image's as GDAL reads it, and each block's C
// and F are the outer corner of its first pixel, whose samples are GDAL's.
#include "qrv_testing.h"

#include <gdal.h>

#include <cmath>

using namespace Halcyra;
using namespace qrvtest;

namespace {

// GDAL's reading of the image: its geotransform and one window of band 1.
struct GdalImage {
    GDALDatasetH ds = nullptr;
    double gt[6] = {};
    explicit GdalImage(const std::string& path)
    {
        GDALAllRegister();
        ds = GDALOpen(path.c_str(), GA_ReadOnly);
        if (ds && GDALGetGeoTransform(ds, gt) != CE_None) {
            GDALClose(ds);
            ds = nullptr;
        }
    }
    ~GdalImage()
    {
        if (ds)
            GDALClose(ds);
    }
    std::vector<uint8_t> window(int x, int y, int w, int h) const
    {
        std::vector<uint8_t> out(size_t(w) * h);
        if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, x, y, w, h, out.data(), w, h, GDT_Byte, 0, 0) != CE_None)
            out.clear();
        return out;
    }
};

// Grey samples as the plug-in delivers them: blue, green, red, 0xFF.
std::vector<uint8_t> bgrx(const std::vector<uint8_t>& grey)
{
    std::vector<uint8_t> out;
    for (uint8_t g : grey)
        out.insert(out.end(), {g, g, g, 0xFF});
    return out;
}

::testing::AssertionResult near(double a, double b)
{
    if (std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)))
        return ::testing::AssertionSuccess();
    char text[128];
    std::snprintf(text, sizeof text, "%.17g and %.17g differ by %.3g", a, b, a - b);
    return ::testing::AssertionFailure() << text;
}

class DecoderGeoreference : public ::testing::Test {
protected:
    void SetUp() override { registerServers(); }
    void TearDown() override { hctestengine::reset(); }
};

} // namespace

TEST_F(DecoderGeoreference, ExtentAndBlocksAreWhereGdalReadsTheImage)
{
    const GdalImage gdal(kImages + "/grey.jp2");
    ASSERT_NE(gdal.ds, nullptr);
    const double* gt = gdal.gt;
    ASSERT_EQ(gt[2], 0.0);
    ASSERT_EQ(gt[4], 0.0);
    const int width = GDALGetRasterXSize(gdal.ds), height = GDALGetRasterYSize(gdal.ds);

    TempDir folder;
    writeFile(folder / "grey.jp2.qrv", imageUrl("grey.jp2"));
    IImsWorkspace* workspace = makeWorkspace(folder.path());
    ASSERT_NE(workspace, nullptr);
    IImsRasterDataset* dataset = openDataset(workspace, "grey.jp2.qrv");
    ASSERT_NE(dataset, nullptr);
    ASSERT_EQ(dataset->isGeoReferenced(), 1);

    IImsEnvelope* extent = dataset->getExtent();
    ASSERT_NE(extent, nullptr);
    EXPECT_TRUE(near(extent->getMinX(), gt[0]));
    EXPECT_TRUE(near(extent->getMaxX(), gt[0] + width * gt[1]));
    EXPECT_TRUE(near(extent->getMinY(), gt[3] + height * gt[5]));
    EXPECT_TRUE(near(extent->getMaxY(), gt[3]));
    extent->release();
    double g[6];
    dataset->getGeoReference(&g[0], &g[1], &g[2], &g[3], &g[4], &g[5]);
    EXPECT_TRUE(near(g[2], gt[0])) << "C";
    EXPECT_TRUE(near(g[5], gt[3])) << "F";

    // Windows in pixels of the image with the output size; the block comes
    // at the magnification the fitting rule gives, from the window's pixel
    // (whose samples GDAL gives at full resolution; the reduced ones are
    // checked against the decoder by qrv_e2e_test).
    const struct {
        int x, y, w, h; // full-resolution pixels
        int tw, th;
        int level;
    } windows[] = {
        {0, 0, 120, 90, 120, 90, 0}, {40, 30, 40, 30, 40, 30, 0}, {7, 61, 13, 9, 13, 9, 0},
        {0, 0, 120, 90, 60, 45, 1},  {40, 30, 40, 30, 20, 15, 1},
    };
    for (const auto& q : windows) {
        SCOPED_TRACE("window " + std::to_string(q.x) + "," + std::to_string(q.y) + " at level " +
                     std::to_string(q.level));
        const double minx = gt[0] + q.x * gt[1], maxy = gt[3] + q.y * gt[5];
        const imsdriver::Block block = imsdriver::runQuery(
            dataset, geoQuery(minx, maxy + q.h * gt[5], minx + q.w * gt[1], maxy, q.tw, q.th));
        ASSERT_TRUE(block.made);
        ASSERT_EQ(block.width, q.tw);
        ASSERT_EQ(block.height, q.th);
        // C and F are single-precision floats.
        EXPECT_NEAR(block.geo[2], minx, 1e-5) << "C";
        EXPECT_NEAR(block.geo[5], maxy, 1e-5) << "F";
        EXPECT_TRUE(near(block.geo[0], gt[1] * (1 << q.level))) << "A";
        EXPECT_TRUE(near(block.geo[4], gt[5] * (1 << q.level))) << "E";
        if (q.level == 0) {
            EXPECT_TRUE(block.pixels == bgrx(gdal.window(q.x, q.y, q.tw, q.th)))
                << "the block's samples differ from GDAL's";
        }
    }
    dataset->release();
    workspace->release();
}
