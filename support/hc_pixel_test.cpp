#include "hc_pixel.h"

#include <gtest/gtest.h>

using namespace Halcyra;

TEST(HCIPixel, Builds)
{
    HCIPixel p(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8);
    EXPECT_EQ(p.getNumBands(), 3);
}
