/*
 * Checks that the viewer turns stages of many pixel kinds into 8-bit grey or RGB. Each case is
 * compared on colour space, band count, number of filters stacked below and every sample read at
 * two magnifications, against a per-case model of the image's samples. Two more tests check
 * stretching of a narrow 8-bit range and that a refused colour space leaves no reference on the
 * image.
 */
#include "hci_filter_testing.h"
#include "hci_viewerfilter.h"

#include <gtest/gtest.h>

#include <random>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

constexpr HCISampleDataType U8 = HCI_SAMPLE_UINT8;

struct ViewerCase {
    HCIPixel pixel;
    bool bgr;
    HCIColorSpaceCode out;
    // Counted by walking previous stages down from the viewer to the image; the viewer itself is
    // not counted.
    int filtersBelow; // stages between the viewer and the image
    // The expected output sample from the image's samples at one place.
    std::function<double(uint16_t band, const std::vector<double>& in)> model;
    const char* why;
};

TEST(Viewer, MakesEightBitGreyOrRgb)
{
    const auto band = [](uint16_t b) { return [b](uint16_t, const std::vector<double>& in) { return in[b]; }; };
    const auto same = [](uint16_t b, const std::vector<double>& in) { return in[b]; };
    // Samples whose last band, the alpha, is below 127 read as 0: alpha 126 gives 0, while 127
    // keeps the sample.
    const auto alphaMasked = [](uint16_t b, const std::vector<double>& in) {
        return in.back() < 127 ? 0.0 : in[b];
    };
    // 16-bit to 8-bit over the full range: single-precision slope 255/65535.
    const auto toBytes = [](uint16_t b, const std::vector<double>& in) {
        const float s = float(255.0 / 65535.0);
        // The float product rounded half up: 65535 gives 255, and 257 gives floor(1.0 + 0.5) = 1.
        return std::floor(double(float(double(s) * in[b])) + 0.5);
    };
    // CMY+alpha has two filters below, the alpha mask and the three-source band selection CMY
    // always gets, while masked grey or RGB needs no selection afterwards.
    const ViewerCase cases[] = {
        {makePixel(U8, 1), false, HCI_CS_GREY, 0, same, "8-bit grey passes"},
        {makePixel(U8, 2, HCI_CS_GREY | HCI_CS_ALPHA), false, HCI_CS_GREY, 1, alphaMasked, "grey+alpha is masked"},
        {makePixel(HCI_SAMPLE_UINT16, 3), false, HCI_CS_RGB, 1, toBytes, "16-bit RGB maps to 8 bits"},
        {makePixel(U8, 4, HCI_CS_RGB | HCI_CS_ALPHA), false, HCI_CS_RGB, 1, alphaMasked, "RGBA is masked"},
        {makePixel(U8, 5), false, HCI_CS_RGB, 1, same, "five bands give RGB of bands 0, 1, 2"},
        {makePixel(U8, 2), false, HCI_CS_GREY, 1, band(0), "two bands give grey of band 0"},
        {makePixel(U8, 3), true, HCI_CS_RGB, 1, [](uint16_t b, const std::vector<double>& in) { return in[2 - b]; },
         "BGR reverses the bands"},
        {HCIPixel(HCI_CS_NONE, 3, U8), false, HCI_CS_RGB, 1, same, "bands of no colour space give RGB of them"},
        {HCIPixel(HCI_CS_NONE, 1, U8), false, HCI_CS_GREY, 1, same, "a band of no colour space gives grey"},
        {makePixel(U8, 3, HCI_CS_CMY), false, HCI_CS_RGB, 1, same, "CMY has no conversion: its bands as they are"},
        {makePixel(U8, 4, HCI_CS_CMY | HCI_CS_ALPHA), false, HCI_CS_RGB, 2, alphaMasked, "CMY+alpha is masked"},
        {makePixel(U8, 4, HCI_CS_CMYK), false, HCI_CS_RGB, 1,
         [](uint16_t b, const std::vector<double>& in) {
             const float K = float(in[3]), f = 1.0f - K / 255.0f, C = float(in[b]);
             // The mean of 255 − (K + C)/2 and 255 − (K + C·(1 − K/255)), rounded and clamped: K =
             // 255, C = 100 gives 0.5·77.5 + 0.5·0 = 38.75, so 39.
             const double v = 0.5 * double(255.0f - (K + C) * 0.5f) + 0.5 * double(255.0f - (K + C * f));
             return std::min(std::max(std::floor(v + 0.5), 0.0), 255.0);
         },
         "CMYK goes through the colour transformer"},
    };
    // A fixed seed keeps the image sizes, 1 to 20 pixels each way, and the read scenes the same
    // from run to run.
    std::mt19937 random(8);
    for (const ViewerCase& c : cases) {
        SCOPED_TRACE(c.why);
        HCIRefPtr<ValueStage> image;
        image.adopt(ValueStage::create(c.pixel, 1 + random() % 20, 1 + random() % 20, 0.5, 1.0));
        HCIRefPtr<HCIViewerImageFilter> viewer;
        viewer.adopt(HCIViewerImageFilter::create());
        ASSERT_EQ(viewer->initialize(image.get(), false, c.bgr), 0);
        EXPECT_EQ(viewer->getColorSpace(), c.out);
        EXPECT_EQ(viewer->getDataType(), U8);
        EXPECT_EQ(viewer->getNumBands(), c.out == HCI_CS_GREY ? 1 : 3);
        int below = 0;
        // Every stage above the image is a filter here, so the cast to reach its previous stage
        // holds.
        for (const HCIImageStage* s = viewer->getPreviousStage(); s != image.get();
             s = static_cast<const HCIImageFilter*>(s)->getPreviousStage())
            ++below;
        EXPECT_EQ(below, c.filtersBelow);
        const HCISceneRect scene(0, 0, image->getWidth(), image->getHeight(), 1.0);
        EXPECT_EQ(viewer->classifyScene(scene), viewer->getPreviousStage()->classifyScene(scene));
        RandomReadOptions options;
        // Reads cover both ends of the image's magnification range of 0.5 to 1.0.
        options.mags = {0.5, 1.0};
        options.scenes = 6;
        readRandomScenes(viewer.get(), random,
                         [&](uint16_t b, int64_t x, int64_t y, double m) {
                             std::vector<double> in;
                             for (uint16_t k = 0; k < image->getNumBands(); ++k)
                                 in.push_back(image->value(k, x, y, m));
                             return c.model(b, in);
                         },
                         options);
    }
}

TEST(Viewer, StretchMapsANarrowEightBitRange)
{
    HCIRefPtr<ValueStage> image;
    // Columns hold 100 to 109, the whole range set just below.
    image.adopt(ValueStage::create(makePixel(U8, 1), 10, 4, 1.0, 1.0,
                                   [](uint16_t, int64_t x, int64_t, double) { return 100.0 + x; }));
    const HCIPixel low = pixelOf(HCI_CS_GREY, U8, {100}), high = pixelOf(HCI_CS_GREY, U8, {109});
    ASSERT_EQ(image->setDynamicRange(low, high), 0);
    HCIRefPtr<HCIViewerImageFilter> plain, stretched;
    plain.adopt(HCIViewerImageFilter::create());
    stretched.adopt(HCIViewerImageFilter::create());
    ASSERT_EQ(plain->initialize(image.get(), false, false), 0);
    ASSERT_EQ(stretched->initialize(image.get(), true, false), 0);
    // Without stretch an 8-bit grey image gets no filter, so the viewer sits straight on it.
    EXPECT_EQ(plain->getPreviousStage(), image.get());
    HCIBandBuffer out(*stretched->getPixelProps(), 10, 4);
    ASSERT_EQ(stretched->read(HCISceneRect(0, 0, 10, 4, 1.0), out), 0);
    // With stretch, 100 maps to 0 and 109 to 255.
    EXPECT_EQ(valueAt(out, 0, 0, 0), 0);
    EXPECT_EQ(valueAt(out, 9, 0, 0), 255);
}

TEST(Viewer, UnsupportedColourSpaceIsRefused)
{
    HCIRefPtr<ValueStage> image;
    // YIQK falls to the colour transformer branch, which refuses it.
    image.adopt(ValueStage::create(makePixel(U8, 4, HCI_CS_YIQK), 4, 4));
    HCIRefPtr<HCIViewerImageFilter> viewer;
    viewer.adopt(HCIViewerImageFilter::create());
    EXPECT_EQ(viewer->initialize(image.get(), false, false), HCI_FILTER_CONVERSION_UNSUPPORTED);
    EXPECT_EQ(image->getRefCount(), 1); // nothing built was kept
}

} // namespace
