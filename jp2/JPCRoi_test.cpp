/*
 * Checks both mask sources through their nodes, turning each pulled row into a string of '#' for
 * 255 and '.' for 0 so that expected masks read as pictures. The rectangle tests cover rounding up
 * through sub-sampling, negative positions and the inverted mask. The mask-image tests build a
 * small grey stage and check per-tile and half-size resampling. They also check that out-of-order,
 * unknown and unusable inputs throw the documented codes.
 */
#include "JPCRoi.h"

#include "JPCWriterStatus.h"
#include "jp2_write_testing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Halcyra {
namespace {

std::string pullRow(kdu_roi_node* node, int32_t width)
{
    std::vector<uint8_t> row(static_cast<size_t>(width));
    node->pull(row.data(), width);
    std::string text;
    for (uint8_t b : row)
        text += b == 255 ? '#' : b == 0 ? '.' : '?';
    return text;
}

TEST(RoiRect, SubsampledComponentsGetTheirShareOfTheRectangle)
{
    // Rows and columns 10 to 29 of the image: on a component sub-sampled by
    // two, rows and columns 5 to 14.
    const std::vector<RoiDims> subsampling = {{0, 0, 1, 1}, {0, 0, 2, 2}};
    kdu_roi_rect rect(subsampling, RoiDims{10, 10, 20, 20}, true);
    const RoiDims& c1 = rect.getComponentRect(1);
    EXPECT_EQ(5, c1.row);
    EXPECT_EQ(5, c1.col);
    EXPECT_EQ(10, c1.rows);
    EXPECT_EQ(10, c1.cols);
    // Negative positions round up too.
    kdu_roi_rect negative({{0, 0, 2, 2}}, RoiDims{-3, -3, 6, 6}, true);
    EXPECT_EQ(-1, negative.getComponentRect(0).row);
    // Row -3 and 6 rows at sub-sampling 2 give top ceil(-1.5) = -1 and bottom ceil(1.5) = 2, so 3
    // rows.
    EXPECT_EQ(3, negative.getComponentRect(0).rows); // ceil(3 / 2) - ceil(-3 / 2)

    // The deleter calls release(), which for a rectangle node deletes it.
    std::unique_ptr<kdu_roi_node, void (*)(kdu_roi_node*)> node(rect.acquire_node(1, RoiDims{0, 0, 20, 20}),
                                                                [](kdu_roi_node* n) { n->release(); });
    std::vector<std::string> rows;
    for (int i = 0; i < 20; ++i)
        rows.push_back(pullRow(node.get(), 20));
    const std::string outside(20, '.');
    const std::string crossing = ".....##########.....";
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(i >= 5 && i < 15 ? crossing : outside, rows[size_t(i)]) << i;
}

TEST(RoiRect, OutsideFlagInvertsTheMask)
{
    kdu_roi_rect rect({{0, 0, 1, 1}}, RoiDims{1, 2, 2, 3}, false);
    kdu_roi_node* node = rect.acquire_node(0, RoiDims{0, 0, 4, 8});
    ASSERT_NE(nullptr, node);
    // With inside false, the 2 by 3 rectangle at row 1, column 2 reads as 0 and everything else as
    // 255, so only rows 1 and 2 clear columns 2 to 4.
    EXPECT_EQ("########", pullRow(node, 8));
    EXPECT_EQ("##...###", pullRow(node, 8));
    EXPECT_EQ("##...###", pullRow(node, 8));
    EXPECT_EQ("########", pullRow(node, 8));
    node->release();
}

// A mask stage of the given rows ('#' set, '.' clear).
HCIRefPtr<HCIImageStage> maskStage(testing::SourceImage& image, const std::vector<std::string>& rows)
{
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            image.planes[0][y * image.width + x] = rows[y][x] == '#' ? 1 : 0;
    return image.stage();
}

TEST(RoiGraphics, MaskIsResampledToEachComponent)
{
    const std::vector<std::string> rows = {"##..####", "........", "####....", "..##..##"};
    testing::SourceImage image(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, 8, 4);
    HCIRefPtr<HCIImageStage> mask = maskStage(image, rows);
    // Component 0 full size in two tiles; component 1 half width, half
    // height, one tile.
    std::vector<kdu_roi_graphics::Component> components(2);
    components[0] = {8, 4, {{0, 4}, {4, 4}}};
    components[1] = {4, 2, {{0, 4}}};
    // The mask is the same size as component 0, so its two tiles should see the mask rows
    // unchanged.
    kdu_roi_graphics source(components, mask.get(), 8, 4);

    kdu_roi_node* left = source.acquire_node(0, RoiDims{0, 0, 4, 4});
    kdu_roi_node* right = source.acquire_node(0, RoiDims{0, 4, 4, 4});
    kdu_roi_node* half = source.acquire_node(1, RoiDims{0, 0, 2, 4});
    // Pulls alternate between the tiles. Each mask row is read once, when the first empty queue
    // asks, and queued on every node whose component takes it.
    for (int i = 0; i < 4; ++i) {
        const std::string& expected = rows[size_t(i)];
        EXPECT_EQ(expected.substr(0, 4), pullRow(left, 4)) << i;
        EXPECT_EQ(expected.substr(4, 4), pullRow(right, 4)) << i;
    }
    // Two mask bytes (and rows) per component sample.
    EXPECT_EQ("#.##", pullRow(half, 4));
    EXPECT_EQ("##..", pullRow(half, 4));
    left->release();
    right->release();
    half->release();

    // Regions out of order or unknown are refused.
    try {
        // The left node of component 0 has already delivered rows 0 to 3, so its next region must
        // start at row 4.
        source.acquire_node(0, RoiDims{0, 0, 4, 4});
        FAIL() << "a region above the last one was accepted";
    } catch (const HCUtilException& e) {
        EXPECT_EQ(J2K_ROI_OUT_OF_ORDER, e.code());
    }
    try {
        // No tile of component 0 starts at column 2.
        source.acquire_node(0, RoiDims{4, 2, 4, 4});
        FAIL() << "an unknown span was accepted";
    } catch (const HCUtilException& e) {
        EXPECT_EQ(J2K_ROI_UNKNOWN_REGION, e.code());
    }
}

TEST(RoiGraphics, RefusesUnusableMasks)
{
    testing::SourceImage rgb(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 4, 4);
    HCIRefPtr<HCIImageStage> stage = rgb.stage();
    try {
        // A three-band mask is refused with code 3, and so is the null mask below.
        kdu_roi_graphics source({}, stage.get(), 4, 4);
        FAIL();
    } catch (const HCUtilException& e) {
        EXPECT_EQ(3, e.code());
    }
    try {
        kdu_roi_graphics source({}, nullptr, 4, 4);
        FAIL();
    } catch (const HCUtilException& e) {
        EXPECT_EQ(3, e.code());
    }
}

} // namespace
} // namespace Halcyra
