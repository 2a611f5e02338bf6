// Encoding through the JPX writer manager: a 4096 x 4096 RGB image in
// 1024 x 1024 tiles, five levels, irreversible, one layer at a ratio of 20,
// written to a file. The image is computed strip by strip (the pattern of
// bench_jpeg2000_write.sh), so the process's memory is the writer's own; a
// 4096 x 16384 image with the same rows of tiles shows that memory follows a
// row of tiles, not the image. bench_jpeg2000_write.sh compares with
// opj_compress -threads 1.
#include "JPXWriterManager.h"
#include "hc_filespec.h"
#include "hc_stream.h"
#include "hci_bandbuffer.h"
#include "hci_reader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace Halcyra;

namespace {

// The pattern of the comparison script's PPM, row y of band b.
class PatternStage : public HCIImageReader {
public:
    static PatternStage* create(uint32_t width, uint32_t height)
    {
        PatternStage* stage = new PatternStage;
        stage->init(nullptr);
        stage->setPixelProps(HCIPixel(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8));
        stage->setDimensions(width, height);
        stage->setMagnification(1.0, 1.0);
        stage->setDefaultGeoCoord(*stage);
        return stage;
    }

protected:
    int32_t decodeBegin(const HCISceneRect&) override { return 0; }
    int32_t decodeEnd() override { return 0; }
    int32_t decodeStrip(HCIBandBuffer& strip, const HCISceneRect& scene) override
    {
        const uint32_t x0 = uint32_t(scene.getUpperLeftColumn());
        const uint32_t y0 = uint32_t(scene.getUpperLeftRow());
        for (uint32_t i = 0; i < uint32_t(scene.getNumRows()); ++i) {
            const uint32_t y = (y0 + i) % 4096;
            uint8_t* r = strip.getSampleOffset(0, i, 0);
            uint8_t* g = strip.getSampleOffset(0, i, 1);
            uint8_t* b = strip.getSampleOffset(0, i, 2);
            for (uint32_t k = 0; k < uint32_t(scene.getNumColumns()); ++k) {
                const uint32_t x = x0 + k;
                const uint32_t t = (x * 3 + y * 5 + ((x * y) >> 9)) & 255;
                r[k] = uint8_t(t);
                g[k] = uint8_t((t + (x >> 4) + ((x ^ y) & 15)) & 255);
                b[k] = uint8_t((255 - t + (y >> 3)) & 255);
            }
        }
        return 0;
    }
};

void encode(benchmark::State& state, uint32_t width, uint32_t height)
{
    const char* dir = std::getenv("HC_J2K_BENCH_DIR");
    const std::string path = std::string(dir ? dir : "/tmp") + "/hc_write_bench.jp2";
    HCIRefPtr<PatternStage> stage;
    stage.adopt(PatternStage::create(width, height));
    stage->setStripHeight(256);
    for (auto _ : state) {
        HCIOFileStream stream;
        if (stream.initialize(HCFileSpec(path.c_str(), HCFileSpec::kUtf8), "wb") != 0 || stream.open() != 0) {
            state.SkipWithError("cannot open the output");
            return;
        }
        JPXWriterManager manager(&stream, false);
        manager.initialize();
        manager.setEncodingApplication("bench", "1", nullptr);
        manager.addImageStage(stage.get());
        JPCWriterParams* p = manager.getWriterParams(0);
        p->setTileSize(1024, 1024);
        p->setLevels(5);
        p->setIrreversible(true);
        p->targetRatio = 20.0f;
        p->setNumLayers(1);
        const int32_t status = manager.write();
        stream.close();
        if (status != 0) {
            state.SkipWithError("write failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * width * height * 3);
    std::remove(path.c_str());
}

void BM_Encode4096(benchmark::State& state)
{
    encode(state, 4096, 4096);
}

void BM_Encode4096x16384(benchmark::State& state)
{
    encode(state, 4096, 16384);
}

} // namespace

BENCHMARK(BM_Encode4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode4096x16384)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
