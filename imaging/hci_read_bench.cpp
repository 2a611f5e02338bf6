// Speed of reading a 2048 x 2048 RGB scene strip by strip, in bytes of
// delivered samples per second.
#include "hc_stream.h"
#include "hci_testing.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Halcyra;
using Halcyra::testing::makePixel;

namespace {

constexpr uint32_t kSide = 2048;
constexpr uint16_t kBands = 3;

uint32_t bytesPerSample(HCISampleDataType type)
{
    return type == HCI_SAMPLE_UINT16 ? 2 : 1;
}

int64_t sceneBytes(HCISampleDataType type)
{
    return int64_t(kSide) * kSide * kBands * bytesPerSample(type);
}

const HCISceneRect kScene(0.0, 0.0, kSide, kSide, 1.0);

// A reader that fills every strip row with one byte per band. The test ramp
// stage computes a hash per sample, which would hide the strip machinery;
// this one costs a memset per row, so what remains is the read protocol
// (plan, strip windows, checks) and memory bandwidth.
class FillStage : public HCIImageReader {
public:
    static FillStage* create(const HCIPixel& pixel)
    {
        FillStage* stage = new FillStage;
        stage->init(nullptr);
        stage->setPixelProps(pixel);
        stage->setDimensions(kSide, kSide);
        stage->setMagnification(1.0, 1.0);
        return stage;
    }

protected:
    int32_t decodeBegin(const HCISceneRect&) override { return 0; }
    int32_t decodeEnd() override { return 0; }
    int32_t decodeStrip(HCIBandBuffer& strip, const HCISceneRect& scene) override
    {
        const uint32_t columns = uint32_t(scene.getNumColumns());
        const uint32_t rows = uint32_t(scene.getNumRows());
        for (uint16_t b = 0; b < strip.getNumBands(); ++b) {
            const size_t rowBytes = size_t(columns) * strip.getBytesPerSample(b);
            for (uint32_t i = 0; i < rows; ++i)
                std::memset(strip.getSampleOffset(0, i, b), 0x40 + b, rowBytes);
        }
        return 0;
    }
};

struct SyntheticCase {
    HCISampleDataType type;
    bool throughFilter; // read through one pass-through filter on top
};

// The whole scene from the fill stage. A small strip height shows the fixed
// cost per strip; a pass-through filter shows the cost of one chain level.
// Arg: rows per strip.
void syntheticRead(benchmark::State& state, SyntheticCase c)
{
    const HCIPixel pixel = makePixel(c.type, kBands);
    HCIRefPtr<FillStage> stage;
    stage.adopt(FillStage::create(pixel));
    HCIRefPtr<HCIImageStage> top(stage.get());
    if (c.throughFilter)
        top.adopt(Halcyra::testing::PassThroughFilter::create(stage.get()));
    top->setStripHeight(uint32_t(state.range(0)));

    HCIBandBuffer buffer(pixel, kSide, kSide);
    for (auto _ : state) {
        if (top->read(kScene, buffer) != HC_OK) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.getPlane(0));
    }
    if (*buffer.getSampleOffset(kSide - 1, kSide - 1, 2) != 0x42)
        state.SkipWithError("wrong samples");
    state.SetBytesProcessed(int64_t(state.iterations()) * sceneBytes(c.type));
}
BENCHMARK_CAPTURE(syntheticRead, uint8, SyntheticCase{HCI_SAMPLE_UINT8, false})
    ->ArgName("rows")->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(syntheticRead, uint16, SyntheticCase{HCI_SAMPLE_UINT16, false})
    ->ArgName("rows")->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(syntheticRead, uint8_filtered, SyntheticCase{HCI_SAMPLE_UINT8, true})
    ->ArgName("rows")->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

struct RawCase {
    uint32_t layout;
    HCISampleDataType type;
    bool fromFile = false; // a file stream (reopened per strip) instead of memory
};

// A temporary file holding the bytes, removed when the holder goes.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes)
    {
        char name[] = "/tmp/hci_read_bench_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            return;
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put <= 0)
                break;
            done += size_t(put);
        }
        ::close(fd);
        if (done == bytes.size())
            m_path = name;
        else
            ::unlink(name);
    }
    ~TempFile()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The whole scene from raw samples in a memory stream or a file. BIP
// de-interleaves sample by sample; BSQ reads each band's rows with one copy.
// Small strips add the stream's open and close per strip (for a file, an
// fopen and fclose). Arg: rows per strip.
void rawRead(benchmark::State& state, RawCase c)
{
    const HCIPixel pixel = makePixel(c.type, kBands);
    std::vector<uint8_t> bytes(size_t(sceneBytes(c.type)));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 31 + (i >> 11));
    HCIOMemStream memory;
    HCIOFileStream file;
    TempFile temp(c.fromFile ? bytes : std::vector<uint8_t>());
    HCIOStreamInf* stream = &memory;
    if (c.fromFile) {
        stream = &file;
        if (temp.path().empty() || file.initialize(temp.path().c_str(), "rb") != HC_OK) {
            state.SkipWithError("no file");
            return;
        }
    } else if (memory.initialize(bytes.data(), uint32_t(bytes.size())) != HC_OK) {
        state.SkipWithError("no stream");
        return;
    }
    if (stream->open() != HC_OK) {
        state.SkipWithError("no stream");
        return;
    }
    HCIRefPtr<HCIRawImageReader> reader;
    reader.adopt(HCIRawImageReader::create());
    reader->setLayout(c.layout);
    if (reader->initialize(stream, pixel, kSide, kSide, false) != HC_OK ||
        reader->setStripHeight(uint32_t(state.range(0))) != HC_OK) {
        state.SkipWithError("no reader");
        return;
    }

    HCIBandBuffer buffer(pixel, kSide, kSide);
    for (auto _ : state) {
        if (reader->read(kScene, buffer) != HC_OK) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.getPlane(0));
    }
    // The last sample of the last band comes from the last bytes either way.
    const uint32_t size = bytesPerSample(c.type);
    if (std::memcmp(buffer.getSampleOffset(kSide - 1, kSide - 1, kBands - 1), bytes.data() + bytes.size() - size,
                    size) != 0)
        state.SkipWithError("wrong samples");
    state.SetBytesProcessed(int64_t(state.iterations()) * sceneBytes(c.type));
}
BENCHMARK_CAPTURE(rawRead, bip_uint8, RawCase{HCIRawImageReader::kBIP, HCI_SAMPLE_UINT8})
    ->ArgName("rows")->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawRead, bip_uint16, RawCase{HCIRawImageReader::kBIP, HCI_SAMPLE_UINT16})
    ->ArgName("rows")->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawRead, bsq_uint8, RawCase{HCIRawImageReader::kBSQ, HCI_SAMPLE_UINT8})
    ->ArgName("rows")->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawRead, bsq_uint16, RawCase{HCIRawImageReader::kBSQ, HCI_SAMPLE_UINT16})
    ->ArgName("rows")->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawRead, bip_uint8_file, RawCase{HCIRawImageReader::kBIP, HCI_SAMPLE_UINT8, true})
    ->ArgName("rows")->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawRead, bsq_uint8_file, RawCase{HCIRawImageReader::kBSQ, HCI_SAMPLE_UINT8, true})
    ->ArgName("rows")->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawRead, bil_uint16_file, RawCase{HCIRawImageReader::kBIL, HCI_SAMPLE_UINT16, true})
    ->ArgName("rows")->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

} // namespace
