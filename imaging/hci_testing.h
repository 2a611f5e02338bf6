// Test fakes shared by the imaging tests (header-only): a synthetic ramp
// stage whose every sample is a known function of its position, recording
// delegates, and small pixel and buffer helpers. Not for production code.
#pragma once

#include "hc_pixel.h"
#include "hci_bandbuffer.h"
#include "hci_filter.h"
#include "hci_reader.h"
#include "hci_stage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Halcyra {
namespace testing {

// A pixel of bands samples of one data type (multispectral unless given).
inline HCIPixel makePixel(HCISampleDataType dataType, uint16_t bands, HCIColorSpaceCode colorSpace = 0)
{
    if (colorSpace == 0)
        colorSpace = bands == 1 ? HCI_CS_GREY : bands == 3 ? HCI_CS_RGB : HCI_CS_MULTISPECTRAL;
    return HCIPixel(colorSpace, bands, dataType);
}

// The sample of the ramp at (band, column, row) of the image at a
// magnification, as 8 bytes of which a sample keeps its first ones. Every
// byte depends on all inputs, so a shifted, swapped or misplaced sample
// shows.
inline uint64_t rampValue(uint16_t band, int64_t column, int64_t row, double magnification)
{
    uint64_t magBits = 0;
    std::memcpy(&magBits, &magnification, sizeof magBits);
    uint64_t v = uint64_t(column) * 0x9E3779B97F4A7C15ull ^ uint64_t(row) * 0xC2B2AE3D27D4EB4Full ^
                 uint64_t(band + 1) * 0x165667B19E3779F9ull ^ magBits;
    v ^= v >> 29;
    v *= 0xBF58476D1CE4E5B9ull;
    v ^= v >> 32;
    return v;
}

// Reads the sample at window (x, y) of a band as the low bytes of a 64-bit
// value.
inline uint64_t sampleAt(const HCIBandBuffer& buffer, uint32_t x, uint32_t y, uint16_t band)
{
    uint64_t v = 0;
    std::memcpy(&v, buffer.getSampleOffset(x, y, band), buffer.getBytesPerSample(band));
    return v;
}

inline uint64_t lowBytes(uint64_t v, uint32_t bytes)
{
    return bytes >= 8 ? v : (v & ((uint64_t(1) << (8 * bytes)) - 1));
}

// Records what a read asks of it; fails with a chosen status at a chosen
// call.
class RecordingProgress : public HCIProgressDelegate {
public:
    int32_t report(float fraction) override
    {
        fractions.push_back(fraction);
        return int32_t(fractions.size()) == failAt ? failStatus : 0;
    }
    std::vector<float> fractions;
    int failAt = -1; // 1-based call number that fails
    int32_t failStatus = 0;
};

class RecordingInterrupt : public HCIInterruptDelegate {
public:
    int32_t check() override
    {
        ++checks;
        return checks == failAt ? failStatus : 0;
    }
    int checks = 0;
    int failAt = -1; // 1-based call number that fails
    int32_t failStatus = 0;
};

// A reader whose samples are rampValue at every position and magnification.
// It records the decode calls, can fail each hook with a chosen status, and
// counts how many reads are open (decodeBegin without decodeEnd).
class RampStage : public HCIImageReader {
public:
    static RampStage* create(const HCIPixel& pixel, uint32_t width, uint32_t height, double minMag = 1.0,
                             double maxMag = 1.0)
    {
        RampStage* stage = new RampStage;
        stage->init(nullptr);
        stage->setPixelProps(pixel);
        stage->setDimensions(width, height);
        stage->setMagnification(minMag, maxMag);
        stage->setDefaultGeoCoord(*stage);
        return stage;
    }

    std::vector<HCISceneRect> beginScenes;
    std::vector<HCISceneRect> stripScenes;
    int endCalls = 0;
    int openReads = 0;
    int32_t failBegin = 0;
    int32_t failEnd = 0;
    int failStripAt = -1; // 0-based strip that fails with failStripStatus
    int32_t failStripStatus = 0;

protected:
    int32_t decodeBegin(const HCISceneRect& scene) override
    {
        beginScenes.push_back(scene);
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
        for (uint16_t b = 0; b < bands; ++b) {
            const uint32_t size = strip.getBytesPerSample(b);
            for (int64_t i = 0; i < scene.getNumRows(); ++i) {
                for (int64_t k = 0; k < scene.getNumColumns(); ++k) {
                    const uint64_t v = rampValue(b, c0 + k, r0 + i, scene.magnification);
                    std::memcpy(strip.getSampleOffset(uint32_t(k), uint32_t(i), b), &v, size);
                }
            }
        }
        return 0;
    }

    int32_t decodeEnd() override
    {
        ++endCalls;
        --openReads;
        return failEnd;
    }
};

// A filter that changes nothing: strips pass through from the stage below.
class PassThroughFilter : public HCIImageFilter {
public:
    static PassThroughFilter* create(HCIImageStage* previous)
    {
        PassThroughFilter* filter = new PassThroughFilter;
        filter->initialize(previous);
        return filter;
    }
};

} // namespace testing
} // namespace Halcyra
