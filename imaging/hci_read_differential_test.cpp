// Reads random scenes through whole chains and compares every pixel with a
// naive per-pixel model of the source: a synthetic ramp stage at several
// magnifications, and raw readers over memory streams in each layout.
#include "hci_filter.h"
#include "hci_reader.h"
#include "hci_testing.h"

#include "hc_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// kRamp is the synthetic stage; the other values pick the raw reader's sample layout.
enum class Source { kRamp, kBIP, kBSQ, kBIL };

const char* sourceName(Source s)
{
    switch (s) {
    case Source::kRamp: return "ramp";
    case Source::kBIP: return "BIP";
    case Source::kBSQ: return "BSQ";
    default: return "BIL";
    }
}

struct Config {
    Source source;
    HCISampleDataType dataType;
    uint16_t bands;
    int filters; // pass-through filters stacked on the source
};

// Builds the parameterised test's name from source, data type, band count and filter count.
std::string configName(const ::testing::TestParamInfo<Config>& info)
{
    std::ostringstream name;
    name << sourceName(info.param.source) << "_type" << info.param.dataType << "_bands" << info.param.bands
         << "_filters" << info.param.filters;
    return name.str();
}

// 4 sources × 8 data types × 2 band counts × 3 filter depths give 192 configurations.
std::vector<Config> allConfigs()
{
    std::vector<Config> configs;
    const HCISampleDataType types[] = {HCI_SAMPLE_UINT8,  HCI_SAMPLE_INT8,  HCI_SAMPLE_UINT16,  HCI_SAMPLE_INT16,
                                       HCI_SAMPLE_UINT32, HCI_SAMPLE_INT32, HCI_SAMPLE_FLOAT32, HCI_SAMPLE_FLOAT64};
    for (Source source : {Source::kRamp, Source::kBIP, Source::kBSQ, Source::kBIL})
        for (HCISampleDataType type : types)
            for (uint16_t bands : {uint16_t(1), uint16_t(3)})
                for (int filters : {0, 1, 2})
                    configs.push_back({source, type, bands, filters});
    return configs;
}

// The source under test and its naive model.
class Model {
public:
    Model(const Config& config, std::mt19937& random)
        : m_config(config), m_pixel(makePixel(config.dataType, config.bands)),
          m_size(HCITypes::getNumBytes(config.dataType))
    {
        // Each image side is between 1 and 48 pixels.
        m_width = 1 + random() % 48;
        m_height = 1 + random() % 48;
        if (config.source == Source::kRamp) {
            m_stage.adopt(RampStage::create(m_pixel, m_width, m_height, 0.25, 2.0));
            return;
        }
        // Random sample bytes after a random prefix that is not image data.
        const uint32_t prefix = random() % 10;
        // m_data is the image alone; the expected indices below are computed over it, without the
        // prefix.
        m_data.resize(size_t(m_width) * m_height * config.bands * m_size);
        for (uint8_t& byte : m_data)
            byte = uint8_t(random());
        // m_block is the 0xEE prefix followed by m_data. The memory stream is initialized over its
        // storage, so the block must not change after this.
        m_block.assign(prefix, 0xEE);
        m_block.insert(m_block.end(), m_data.begin(), m_data.end());
        m_stream.initialize(m_block.data(), uint32_t(m_block.size()));
        m_stream.open();
        // The stream is positioned past the prefix before the reader is initialized. The model's
        // prefix-free indices match the read only if the reader starts from that position.
        m_stream.seek(prefix, HC_SEEK_SET);
        HCIRefPtr<HCIRawImageReader> raw;
        raw.adopt(HCIRawImageReader::create());
        raw->setLayout(config.source == Source::kBIP   ? HCIRawImageReader::kBIP
                       : config.source == Source::kBSQ ? HCIRawImageReader::kBSQ
                                                       : HCIRawImageReader::kBIL);
        EXPECT_EQ(raw->initialize(&m_stream, m_pixel, m_width, m_height, true), 0);
        m_stage = raw;
    }

    HCIImageStage* stage() const { return m_stage.get(); }
    const HCIPixel& pixel() const { return m_pixel; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    bool scalable() const { return m_config.source == Source::kRamp; }

    // The sample of band b at column x, row y of the image at magnification m.
    uint64_t expected(uint16_t b, int64_t x, int64_t y, double m) const
    {
        // Ramp samples come from rampValue at magnification m, cut to the sample's byte width.
        if (m_config.source == Source::kRamp)
            return lowBytes(rampValue(b, x, y, m), m_size);
        const uint64_t bands = m_config.bands;
        uint64_t index = 0;
        switch (m_config.source) {
        // With width 4, 3 bands, band 1, x 2, y 1: BIP gives (1·4+2)·3+1 = 19; BSQ with height 5
        // gives (1·5+1)·4+2 = 26; BIL gives (1·3+1)·4+2 = 18. The sample starts at index × m_size
        // bytes.
        case Source::kBIP: index = (uint64_t(y) * m_width + x) * bands + b; break;
        case Source::kBSQ: index = (uint64_t(b) * m_height + y) * m_width + x; break;
        default: index = (uint64_t(y) * bands + b) * m_width + x; break;
        }
        uint64_t v = 0;
        std::memcpy(&v, &m_data[index * m_size], m_size);
        return v;
    }

private:
    Config m_config;
    HCIPixel m_pixel;
    uint32_t m_size;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    std::vector<uint8_t> m_data;
    std::vector<uint8_t> m_block;
    HCIOMemStream m_stream;
    HCIRefPtr<HCIImageStage> m_stage;
};

// Whether the scene is to be accepted, judged from whole pixels alone:
// rounding the requested scene and the scene clipped to the image must give
// the same pixels, and there must be some, all inside the image.
bool acceptable(const HCISceneRect& s, uint32_t width, uint32_t height)
{
    const double left = std::max(s.x, 0.0), top = std::max(s.y, 0.0);
    const double right = std::min(s.x + s.width, double(width)), bottom = std::min(s.y + s.height, double(height));
    // Rounds halves up: 2.5 gives 3 and -0.5 gives 0.
    const auto r = [](double v) { return std::floor(v + 0.5); };
    // With width 10, a scene at x -0.3 clips to 0, and both round to 0, so it passes. At x -0.6,
    // r(-0.6) is -1 while r(0) is 0, so the scene is refused.
    const bool sameRounding = r(left) == r(s.x) && r(top) == r(s.y) && r(right - left) == r(s.width) &&
                              r(bottom - top) == r(s.height);
    return sameRounding && r(s.x) >= 0 && r(s.y) >= 0 && r(s.x + s.width) <= width && r(s.y + s.height) <= height &&
           r(s.x + s.width) > r(s.x) && r(s.y + s.height) > r(s.y);
}

class ReadDifferential : public ::testing::TestWithParam<Config> {};

TEST_P(ReadDifferential, EveryPixelMatchesTheModel)
{
    const Config& config = GetParam();
    // The seed depends on the configuration, so each one gets its own repeatable sequence.
    std::mt19937 random(1234567u + config.dataType * 131u + config.bands * 17u + int(config.source) * 7u +
                        config.filters);
    // Three images of 60 scenes each give 180 reads per configuration, split between these two
    // counters.
    int accepted = 0;
    int refused = 0;
    for (int image = 0; image < 3; ++image) {
        Model model(config, random);
        // top starts as the source. Each pass wraps the current top in a new pass-through filter,
        // so with 2 filters a read crosses two filters before reaching the source.
        HCIRefPtr<HCIImageStage> top(model.stage());
        for (int i = 0; i < config.filters; ++i) {
            HCIRefPtr<HCIImageStage> filter;
            filter.adopt(PassThroughFilter::create(top.get()));
            top = filter;
        }
        RecordingProgress progress;
        top->setProgressDelegate(&progress);
        const double mags[] = {0.25, 0.5, 0.75, 1.0, 1.5, 2.0};
        const uint32_t stripHeights[] = {1, 2, 3, 7, 16, 64, 1000};
        for (int n = 0; n < 60; ++n) {
            // Only the ramp is scalable; raw readers are read at magnification 1.0 alone.
            const double mag = model.scalable() ? mags[random() % 6] : 1.0;
            uint32_t w = 0, h = 0;
            ASSERT_EQ(top->getDimsAtMag(mag, w, h), 0);
            // Mostly whole-pixel corners moved by fractions of up to 0.7 of a
            // pixel (so rounding may shift a corner, and origins may be
            // negative or reach past the far edges); every fourth scene lies
            // anywhere around the image.
            std::uniform_real_distribution<double> frac(-0.7, 0.7);
            HCISceneRect scene;
            if (n % 4 != 3) {
                // c1 lies in c0+1..w, so before the fractions the scene is a non-empty rectangle
                // inside the image. For example, w 10 and c0 7 give c1 in 8..10.
                const int64_t c0 = random() % w, r0 = random() % h;
                const int64_t c1 = c0 + 1 + random() % (w - c0), r1 = r0 + 1 + random() % (h - r0);
                scene = HCISceneRect(double(c0) + frac(random), double(r0) + frac(random),
                                     double(c1 - c0) + frac(random), double(r1 - r0) + frac(random), mag);
            } else {
                std::uniform_real_distribution<double> x(-3.0, w + 1.0), y(-3.0, h + 1.0);
                std::uniform_real_distribution<double> cx(0.0, w + 3.0), cy(0.0, h + 3.0);
                scene = HCISceneRect(x(random), y(random), cx(random), cy(random), mag);
            }
            // Heights range from single rows to 1000, more than any image's 48 rows, so one strip
            // may cover the whole scene.
            const uint32_t stripHeight = stripHeights[random() % 7];
            ASSERT_EQ(top->setStripHeight(stripHeight), 0);
            std::ostringstream trace;
            trace << "image " << model.width() << "x" << model.height() << " scene " << scene.x << "," << scene.y
                  << " " << scene.width << "x" << scene.height << " @" << scene.magnification << " strips "
                  << stripHeight;
            SCOPED_TRACE(trace.str());

            // The caller's buffer: the scene's window inside larger planes
            // that start with a sentinel.
            const uint32_t columns = uint32_t(std::max<int64_t>(scene.getNumColumns(), 0));
            const uint32_t rows = uint32_t(std::max<int64_t>(scene.getNumRows(), 0));
            // The window is offset by 0 to 2 samples. The planes add two columns on the right and
            // one row at the bottom, so writes outside the window hit sentinel samples.
            const uint32_t padX = random() % 3, padY = random() % 3;
            HCIBandBuffer planes(model.pixel(), columns + padX + 2, rows + padY + 1);
            for (uint16_t b = 0; b < planes.getNumBands(); ++b)
                std::memset(planes.getPlane(b), 0xA5,
                            size_t(planes.getTotalWidth()) * planes.getTotalHeight() * planes.getBytesPerSample(b));
            HCIBandBuffer window(planes, padX, padY, columns, rows);

            progress.fractions.clear();
            const int32_t status = top->read(scene, window);
            // Refused scenes are checked only for one of the two outside statuses; their pixels
            // are not compared.
            if (!acceptable(scene, w, h)) {
                EXPECT_TRUE(status == HCI_SCENE_PARTLY_OUTSIDE || status == HCI_SCENE_OUTSIDE) << status;
                ++refused;
                continue;
            }
            ASSERT_EQ(status, 0);
            ++accepted;
            // The window's first sample corresponds to the rounded scene's upper-left pixel, so
            // model coordinates are the plane coordinates minus the padding, plus this corner.
            const int64_t x0 = scene.getUpperLeftColumn(), y0 = scene.getUpperLeftRow();
            for (uint16_t b = 0; b < model.pixel().getNumBands(); ++b)
                for (uint32_t y = 0; y < planes.getTotalHeight(); ++y)
                    for (uint32_t x = 0; x < planes.getTotalWidth(); ++x) {
                        const bool inWindow = x >= padX && x < padX + columns && y >= padY && y < padY + rows;
                        // Outside the window the planes must still hold the 0xA5 fill, compared at
                        // the band's sample width.
                        const uint64_t want = inWindow ? model.expected(b, x0 + (x - padX), y0 + (y - padY), mag)
                                                       : lowBytes(0xA5A5A5A5A5A5A5A5ull, planes.getBytesPerSample(b));
                        ASSERT_EQ(sampleAt(planes, x, y, b), want) << "band " << b << " at " << x << "," << y;
                    }
            // Progress runs from 0 to 1 without going back.
            ASSERT_GE(progress.fractions.size(), 2u);
            EXPECT_EQ(progress.fractions.front(), 0.0f);
            EXPECT_EQ(progress.fractions.back(), 1.0f);
            for (size_t k = 1; k < progress.fractions.size(); ++k)
                EXPECT_LE(progress.fractions[k - 1], progress.fractions[k]);
        }
        // progress lives only for this iteration, so it is detached before it is destroyed.
        top->setProgressDelegate(nullptr);
    }
    // Both outcomes were exercised.
    EXPECT_GT(accepted, 60);
    EXPECT_GT(refused, 10);
}

INSTANTIATE_TEST_SUITE_P(Chains, ReadDifferential, ::testing::ValuesIn(allConfigs()), configName);

} // namespace
