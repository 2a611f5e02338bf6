/*
 * Checks HCvRasterProps and the colour-model mapping through the header's interface alone. The
 * tests cover the default record, deep and independent copies made by the copy constructor and
 * copy assignment, and replacing and clearing the optional pixels. They also read the
 * model-to-colour-space table in both directions and try codes outside it. Each test builds its
 * own records on the stack.
 */
#include "hcv_rasterProps.h"

#include "hc_status.h"

#include <gtest/gtest.h>

using namespace Halcyra;

TEST(HCvRasterProps, DefaultsAreZeroWithRgbPixels)
{
    HCvRasterProps p;
    EXPECT_EQ(p.size, 104u);
    EXPECT_EQ(p.flags, 0u);
    EXPECT_EQ(p.width, 0u);
    EXPECT_EQ(p.height, 0u);
    EXPECT_EQ(p.colorModel, 0u);
    EXPECT_EQ(p.bands, 0u);
    EXPECT_EQ(p.bitsPerSample, 0u);
    EXPECT_EQ(p.minMag, 0.0);
    EXPECT_EQ(p.maxMag, 0.0);
    // The three pixel members share one default: RGB, 3 bands, unsigned 8-bit samples.
    for (const HCIPixel* px : {&p.pixel, &p.dynRangeMin, &p.dynRangeMax}) {
        EXPECT_EQ(px->getColorSpace(), HCI_CS_RGB);
        EXPECT_EQ(px->getNumBands(), 3);
        EXPECT_EQ(px->getDataType(), HCI_SAMPLE_UINT8);
    }
    EXPECT_EQ(p.getBackgroundPixel(), nullptr);
    EXPECT_EQ(p.getNoDataPixel(), nullptr);
}

TEST(HCvRasterProps, CopiesAreDeepAndIndependent)
{
    HCvRasterProps a;
    // 0x4021 is HCV_CAP_SUBREGION | HCV_CAP_OUTSIDE | HCV_CAP_SAMPLE_MAP (0x1 + 0x20 + 0x4000). It
    // only needs to come back unchanged in the copies.
    a.flags = 0x4021;
    a.width = 640;
    a.height = 480;
    a.colorModel = HCV_CM_GREY;
    a.bands = 1;
    a.bitsPerSample = 12;
    a.minMag = 0.125;
    a.maxMag = 2.0;
    a.pixel = HCIPixel(HCI_CS_GREY, 1, HCI_SAMPLE_UINT16);
    HCIPixel bg(HCI_CS_GREY, 1, HCI_SAMPLE_UINT16);
    bg.setAllValues(77);
    ASSERT_EQ(a.setBackgroundPixel(&bg), 0);
    bg.setAllValues(1); // the record keeps its own copy
    EXPECT_EQ(a.getBackgroundPixel()->getSample(0)->getValueUInt16(), 77);

    HCvRasterProps b(a);
    HCvRasterProps c;
    c = a;
    for (const HCvRasterProps* copy : {&b, &c}) {
        EXPECT_EQ(copy->flags, 0x4021u);
        EXPECT_EQ(copy->width, 640u);
        EXPECT_EQ(copy->height, 480u);
        EXPECT_EQ(copy->colorModel, HCV_CM_GREY);
        EXPECT_EQ(copy->bitsPerSample, 12u);
        EXPECT_EQ(copy->minMag, 0.125);
        EXPECT_EQ(copy->maxMag, 2.0);
        EXPECT_EQ(copy->pixel.getDataType(), HCI_SAMPLE_UINT16);
        ASSERT_NE(copy->getBackgroundPixel(), nullptr);
        // A different address with the same sample value 77 shows that each copy holds its own
        // pixel rather than sharing a's.
        EXPECT_NE(copy->getBackgroundPixel(), a.getBackgroundPixel());
        EXPECT_EQ(copy->getBackgroundPixel()->getSample(0)->getValueUInt16(), 77);
        EXPECT_EQ(copy->getNoDataPixel(), nullptr);
    }

    // Clearing one copy's pixel leaves the others; self-assignment keeps it.
    EXPECT_EQ(b.setBackgroundPixel(nullptr), 0);
    EXPECT_EQ(b.getBackgroundPixel(), nullptr);
    ASSERT_NE(a.getBackgroundPixel(), nullptr);
    // Assigning through a reference to c itself makes the assignment see one object as both source
    // and target.
    HCvRasterProps& self = c;
    c = self;
    ASSERT_NE(c.getBackgroundPixel(), nullptr);
    EXPECT_EQ(c.getBackgroundPixel()->getSample(0)->getValueUInt16(), 77);

    // Assigning a record without optional pixels clears them.
    c = HCvRasterProps();
    EXPECT_EQ(c.getBackgroundPixel(), nullptr);
    EXPECT_EQ(c.width, 0u);
}

TEST(HCvRasterProps, NoDataPixelReplacesTheHeldOne)
{
    HCvRasterProps p;
    HCIPixel first(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8);
    first.setAllValues(5);
    // The second pixel differs from the first in colour space, band count and sample type. The
    // checks below therefore show the held pixel was replaced whole.
    HCIPixel second(HCI_CS_RGB | HCI_CS_ALPHA, 4, HCI_SAMPLE_INT16);
    second.setAllValues(-3);
    ASSERT_EQ(p.setNoDataPixel(&first), 0);
    ASSERT_EQ(p.setNoDataPixel(&second), 0);
    ASSERT_NE(p.getNoDataPixel(), nullptr);
    EXPECT_EQ(p.getNoDataPixel()->getNumBands(), 4);
    EXPECT_EQ(p.getNoDataPixel()->getSample(3)->getValueInt16(), -3);
    EXPECT_EQ(p.setNoDataPixel(nullptr), 0);
    EXPECT_EQ(p.getNoDataPixel(), nullptr);
}

TEST(HCvColorModel, MapsToColorSpacesAndBack)
{
    struct Case {
        HCvColorModel model;
        HCIColorSpaceCode space;
    };
    // Each pair comes from the header's table and is checked in both directions.
    const Case cases[] = {
        {1, 0x301},  {2, 0x10301}, {3, 0x402},  {4, 0x101},   {5, 0x10101},
        {6, 0x401},  {7, 0x303},   {8, 0x403},  {9, 0xFF01},  {10, 0x1FF01},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colorModelToColorSpace(c.model), c.space) << c.model;
        EXPECT_EQ(colorSpaceToColorModel(c.space), c.model) << c.space;
    }
    // HCV_CM_NONE, the first code past the table and the largest uint32_t value all map to 0.
    for (HCvColorModel other : {0u, 11u, 0xFFFFFFFFu})
        EXPECT_EQ(colorModelToColorSpace(other), 0u) << other;
    EXPECT_EQ(colorSpaceToColorModel(HCI_CS_RGB | HCI_CS_PREMULTIPLIED_ALPHA), 0u);
    EXPECT_EQ(colorSpaceToColorModel(0), 0u);
}
