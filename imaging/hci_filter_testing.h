// Test helpers for the pixel filters (header-only): a stage whose samples
// are known values inside each data type's range, and typed sample access.
// Not for production code.
#pragma once

#include "hci_testing.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace Halcyra {
namespace testing {

// The sample of band b at (x, y) of a band buffer's window as a double.
inline double valueAt(const HCIBandBuffer& buffer, uint32_t x, uint32_t y, uint16_t band)
{
    HCISample sample(HCI_COLOR_OTHER, buffer.getPixel().getSample(band)->getDataType());
    sample.setValueBytes(buffer.getSampleOffset(x, y, band));
    return sample.getValueAsDouble();
}

inline void setValueAt(HCIBandBuffer& buffer, uint32_t x, uint32_t y, uint16_t band, double v)
{
    HCISample sample(HCI_COLOR_OTHER, buffer.getPixel().getSample(band)->getDataType());
    sample.setValueFromDouble(v);
    std::memcpy(buffer.getSampleOffset(x, y, band), sample.getValueBytes(), sample.getBytesPerSample());
}

// A pixel whose bands hold the given values.
inline HCIPixel pixelOf(HCIColorSpaceCode colorSpace, HCISampleDataType type, std::initializer_list<double> values)
{
    HCIPixel pixel(colorSpace, uint16_t(values.size()), type);
    uint16_t b = 0;
    for (double v : values)
        pixel.getSample(b++)->setValueFromDouble(v);
    return pixel;
}

inline std::vector<double> valuesOf(const HCIPixel& pixel)
{
    std::vector<double> values;
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b)
        values.push_back(pixel.getSample(b)->getValueAsDouble());
    return values;
}

// A value in the data type's range made from a ramp hash: integers over
// their whole range, floats in 0.0 to 1.0 (a few slightly outside).
inline double typedRampValue(HCISampleDataType type, uint16_t band, int64_t x, int64_t y, double mag)
{
    const uint64_t h = rampValue(band, x, y, mag);
    HCISample sample(HCI_COLOR_OTHER, type);
    sample.setToMinimum();
    const double low = sample.getValueAsDouble();
    sample.setToMaximum();
    const double high = sample.getValueAsDouble();
    if (type == HCI_SAMPLE_FLOAT32 || type == HCI_SAMPLE_FLOAT64)
        return double(float(double(h % 1000003) / 1000003.0 * 1.1 - 0.05));
    return low + double(h % uint64_t(high - low + 1.0));
}

// A reader whose sample at (band, column, row, magnification) is value(),
// or a function given by the test. Records the reads like RampStage.
class ValueStage : public HCIImageReader {
public:
    using Function = std::function<double(uint16_t band, int64_t x, int64_t y, double mag)>;

    static ValueStage* create(const HCIPixel& pixel, uint32_t width, uint32_t height, double minMag = 1.0,
                              double maxMag = 1.0, Function function = nullptr)
    {
        ValueStage* stage = new ValueStage;
        stage->init(nullptr);
        stage->setPixelProps(pixel);
        stage->setDimensions(width, height);
        stage->setMagnification(minMag, maxMag);
        stage->setDefaultGeoCoord(*stage);
        stage->m_function = std::move(function);
        return stage;
    }

    double value(uint16_t band, int64_t x, int64_t y, double mag) const
    {
        if (m_function)
            return m_function(band, x, y, mag);
        return typedRampValue(getPixelProps()->getSample(band)->getDataType(), band, x, y, mag);
    }

    std::vector<HCISceneRect> beginScenes;
    std::vector<HCISceneRect> stripScenes;
    int beginCalls = 0;
    int endCalls = 0;
    int openReads = 0;
    int32_t failBegin = 0;
    int32_t failEnd = 0;
    int failStripAt = -1;
    int32_t failStripStatus = 0;

protected:
    int32_t decodeBegin(const HCISceneRect& scene) override
    {
        beginScenes.push_back(scene);
        ++beginCalls;
        if (failBegin != 0)
            return failBegin;
        ++openReads;
        return 0;
    }

    int32_t decodeStrip(HCIBandBuffer& strip, const HCISceneRect& scene) override
    {
        stripScenes.push_back(scene);
        if (int(stripScenes.size()) - 1 == failStripAt)
            return failStripStatus;
        const int64_t c0 = scene.getUpperLeftColumn();
        const int64_t r0 = scene.getUpperLeftRow();
        const uint16_t bands = std::min(strip.getNumBands(), getNumBands());
        for (uint16_t b = 0; b < bands; ++b)
            for (int64_t i = 0; i < scene.getNumRows(); ++i)
                for (int64_t k = 0; k < scene.getNumColumns(); ++k)
                    setValueAt(strip, uint32_t(k), uint32_t(i), b, value(b, c0 + k, r0 + i, scene.magnification));
        return 0;
    }

    int32_t decodeEnd() override
    {
        ++endCalls;
        --openReads;
        return failEnd;
    }

private:
    Function m_function;
};

} // namespace testing
} // namespace Halcyra

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace Halcyra {
namespace testing {

// The sample a chain should deliver at (band, column, row, magnification).
using ExpectedSample = std::function<double(uint16_t band, int64_t x, int64_t y, double mag)>;

struct RandomReadOptions {
    int scenes = 30;
    std::vector<double> mags{1.0};
    double tolerance = 0.0; // absolute, for float results
};

// Reads random scenes with fractional corners and random strip heights
// through top into windows of larger planes preset to a sentinel, and
// compares every delivered sample with expected() and every sample around
// the window with the sentinel. Returns the number of scenes read.
inline int readRandomScenes(HCIImageStage* top, std::mt19937& random, const ExpectedSample& expected,
                            const RandomReadOptions& options = RandomReadOptions())
{
    const uint32_t stripHeights[] = {1, 2, 3, 5, 7, 16, 64};
    std::uniform_real_distribution<double> frac(-0.2, 0.2);
    int read = 0;
    for (int n = 0; n < options.scenes; ++n) {
        const double mag = options.mags[random() % options.mags.size()];
        uint32_t w = 0, h = 0;
        EXPECT_EQ(top->getDimsAtMag(mag, w, h), 0);
        if (w == 0 || h == 0)
            return read;
        const int64_t c0 = random() % w, r0 = random() % h;
        const int64_t c1 = c0 + 1 + random() % (w - c0), r1 = r0 + 1 + random() % (h - r0);
        const HCISceneRect scene(double(c0) + frac(random), double(r0) + frac(random),
                                 double(c1 - c0) + frac(random) * 0.5, double(r1 - r0) + frac(random) * 0.5, mag);
        const uint32_t stripHeight = stripHeights[random() % 7];
        EXPECT_EQ(top->setStripHeight(stripHeight), 0);
        std::ostringstream trace;
        trace << "scene " << scene.x << "," << scene.y << " " << scene.width << "x" << scene.height << " @" << mag
              << " strips " << stripHeight;
        SCOPED_TRACE(trace.str());

        const uint32_t columns = uint32_t(scene.getNumColumns());
        const uint32_t rows = uint32_t(scene.getNumRows());
        const uint32_t padX = random() % 3, padY = random() % 3;
        HCIBandBuffer planes(*top->getPixelProps(), columns + padX + 2, rows + padY + 1);
        for (uint16_t b = 0; b < planes.getNumBands(); ++b)
            std::memset(planes.getPlane(b), 0xA5,
                        size_t(planes.getTotalWidth()) * planes.getTotalHeight() * planes.getBytesPerSample(b));
        HCIBandBuffer window(planes, padX, padY, columns, rows);
        const int32_t status = top->read(scene, window);
        EXPECT_EQ(status, 0);
        if (status != 0)
            return read;
        ++read;
        const int64_t x0 = scene.getUpperLeftColumn(), y0 = scene.getUpperLeftRow();
        for (uint16_t b = 0; b < planes.getNumBands(); ++b)
            for (uint32_t y = 0; y < planes.getTotalHeight(); ++y)
                for (uint32_t x = 0; x < planes.getTotalWidth(); ++x) {
                    const bool inWindow = x >= padX && x < padX + columns && y >= padY && y < padY + rows;
                    if (!inWindow) {
                        EXPECT_EQ(sampleAt(planes, x, y, b), lowBytes(0xA5A5A5A5A5A5A5A5ull, planes.getBytesPerSample(b)))
                            << "sentinel overwritten in band " << b << " at " << x << "," << y;
                        continue;
                    }
                    const double want = expected(b, x0 + (x - padX), y0 + (y - padY), mag);
                    const double got = valueAt(planes, x, y, b);
                    if (std::isnan(want) && std::isnan(got))
                        continue;
                    if (options.tolerance > 0.0)
                        EXPECT_NEAR(got, want, options.tolerance) << "band " << b << " at " << x << "," << y;
                    else
                        EXPECT_EQ(got, want) << "band " << b << " at " << x << "," << y;
                    if (::testing::Test::HasFailure())
                        return read;
                }
    }
    return read;
}

} // namespace testing
} // namespace Halcyra
