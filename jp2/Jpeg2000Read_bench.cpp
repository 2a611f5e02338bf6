// Reading through the codestream reader: a whole 4096 x 4096 RGB image,
// and a 1024 x 1024 scene at magnification 1/4 of a tiled 16384 x 16384
// image. The inputs are made by bench_jpeg2000.sh in $HC_J2K_BENCH_DIR
// (default /tmp/hc_j2k_bench), which also compares with opj_decompress.
#include "JPCReader.h"
#include "Jpeg2000ReaderManager.h"
#include "Jpeg2000ReaderSource.h"
#include "hc_filespec.h"
#include "hci_bandbuffer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace Halcyra;

namespace {

std::string benchFile(const char* name)
{
    const char* dir = std::getenv("HC_J2K_BENCH_DIR");
    return std::string(dir ? dir : "/tmp/hc_j2k_bench") + "/" + name;
}

// Opens the file and reads the scene strip by strip into one buffer, as a
// decode does; the time includes opening the file.
void readScene(benchmark::State& state, const char* file, const HCISceneRect& scene)
{
    const std::string path = benchFile(file);
    if (!HCFileSpec(path.c_str(), HCFileSpec::kUtf8).exists()) {
        state.SkipWithError("input missing: run jp2/bench_jpeg2000.sh");
        return;
    }
    std::unique_ptr<HCIBandBuffer> buffer;
    for (auto _ : state) {
        Jpeg2000ReaderStreamSource* source = new Jpeg2000ReaderStreamSource;
        HCIRefPtr<Jpeg2000ReaderManager> manager;
        manager.adopt(Jpeg2000ReaderManager::create());
        if (source->openFile(HCFileSpec(path.c_str(), HCFileSpec::kUtf8), false) != 0) {
            delete source;
            state.SkipWithError("cannot open");
            return;
        }
        if (manager->initialize(source, true) != 0) {
            state.SkipWithError("cannot initialise");
            return;
        }
        JPCReader* made = nullptr;
        if (manager->createReader(0, made) != 0) {
            state.SkipWithError("no reader");
            return;
        }
        HCIRefPtr<JPCReader> reader;
        reader.adopt(made);
        if (!buffer)
            buffer.reset(new HCIBandBuffer(*reader->getPixelProps(), uint32_t(scene.getNumColumns()),
                                           uint32_t(scene.getNumRows())));
        reader->setStripHeight(512);
        if (reader->read(scene, *buffer) != 0) {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::DoNotOptimize(buffer->getBandData(0));
    }
    state.SetItemsProcessed(state.iterations() * scene.getNumColumns() * scene.getNumRows());
}

void BM_ReadWholeImage(benchmark::State& state)
{
    readScene(state, "hc_bench_rgb4096.jp2", HCISceneRect(0, 0, 4096, 4096, 1.0));
}
BENCHMARK(BM_ReadWholeImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadQuarterScene(benchmark::State& state)
{
    readScene(state, "hc_bench_tiled16384.jp2", HCISceneRect(1536, 1536, 1024, 1024, 0.25));
}
BENCHMARK(BM_ReadQuarterScene)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
