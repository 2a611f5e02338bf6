// Speed of reading a 2048 x 2048 RGB JPEG file through the reader, beside
// libjpeg decoding the same file on its own and a memcpy of the decoded
// bytes, in bytes of decoded samples per second.
#include "hc_filespec.h"
#include "hc_jpegImageReader.h"
#include "hci_bandbuffer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

using namespace Halcyra;

namespace {

// The scene is square, and kBytes is 2048 * 2048 * 3 = 12,582,912 bytes of decoded RGB samples per
// full read. All three benchmarks report this count per iteration, so their rates compare
// directly.
constexpr uint32_t kSide = 2048;
constexpr int64_t kBytes = int64_t(kSide) * kSide * 3;

// A file of a smooth pattern with some detail, written once.
const std::string& sceneFile()
{
    // The lambda runs only on the first call, so every benchmark shares one file. If the temporary
    // file cannot be created, the path is empty and the benchmarks that use it skip or stop.
    static const std::string path = [] {
        char name[] = "/tmp/hcjpegbenchXXXXXX";
        const int fd = mkstemp(name);
        FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (!file)
            return std::string();
        jpeg_compress_struct c;
        jpeg_error_mgr e;
        c.err = jpeg_std_error(&e);
        jpeg_create_compress(&c);
        jpeg_stdio_dest(&c, file);
        c.image_width = kSide;
        c.image_height = kSide;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        // jpeg_set_defaults is called after in_color_space is set, because libjpeg picks its
        // default output colour space from it.
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 90, TRUE);
        jpeg_start_compress(&c, TRUE);
        std::vector<JSAMPLE> row(kSide * 3);
        // Each band gets a different pattern. Red ramps slowly: at x = 80, y = 32 it is 10 + 2 =
        // 12. Green grows with x * y: at x = 64, y = 32 it is 2048 >> 10 = 2. Blue gives fine
        // detail from x XOR y.
        for (uint32_t y = 0; y < kSide; ++y) {
            for (uint32_t x = 0; x < kSide; ++x) {
                row[x * 3] = JSAMPLE(x / 8 + y / 16);
                row[x * 3 + 1] = JSAMPLE((x * y) >> 10);
                row[x * 3 + 2] = JSAMPLE((x ^ y) & 0xFF);
            }
            JSAMPROW r = row.data();
            jpeg_write_scanlines(&c, &r, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::fclose(file);
        // The file is removed at exit, and this is registered only once the file has been written.
        std::atexit([] { ::unlink(sceneFile().c_str()); });
        return std::string(name);
    }();
    return path;
}

// The whole scene through the reader into a band buffer.
void readerRead(benchmark::State& state)
{
    HCIRefPtr<JpegImageReader> reader;
    reader.adopt(JpegImageReader::create());
    // The world file is off, so only the image itself is opened; any failure skips the benchmark.
    if (reader->initialize(HCFileSpec(sceneFile().c_str(), HCFileSpec::kUtf8), false) != 0) {
        state.SkipWithError("no reader");
        return;
    }
    // The buffer is made once, outside the timed loop, so allocation is not measured.
    HCIBandBuffer buffer(*reader->getPixelProps(), kSide, kSide);
    for (auto _ : state) {
        // Each iteration reads from row 0, which lies above the rows the previous iteration
        // decoded. So every timed read after the first starts the decompression over, including
        // reopening the file and reading the header.
        if (reader->read(HCISceneRect(0, 0, kSide, kSide, 1.0), buffer) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.getPlane(0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(readerRead)->Unit(benchmark::kMillisecond);

// libjpeg alone on the same file: the floor of what the reader can do.
void libjpegDecode(benchmark::State& state)
{
    // One row buffer is reused for all rows, decoding a row per call like the reader's one-row
    // strips. Each iteration opens the file and reads the header, as the reader's restart does.
    std::vector<JSAMPLE> row(kSide * 3);
    for (auto _ : state) {
        FILE* file = std::fopen(sceneFile().c_str(), "rb");
        if (!file) {
            state.SkipWithError("no file");
            break;
        }
        jpeg_decompress_struct d;
        jpeg_error_mgr e;
        d.err = jpeg_std_error(&e);
        jpeg_create_decompress(&d);
        jpeg_stdio_src(&d, file);
        jpeg_read_header(&d, TRUE);
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            JSAMPROW r = row.data();
            jpeg_read_scanlines(&d, &r, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        std::fclose(file);
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(libjpegDecode)->Unit(benchmark::kMillisecond);

void memcpyScene(benchmark::State& state)
{
    // A copy of the same byte count gives the memory-bandwidth ceiling. ClobberMemory keeps the
    // copy from being dropped as unused.
    std::vector<uint8_t> from(static_cast<size_t>(kBytes), 0x5A), to(static_cast<size_t>(kBytes));
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(memcpyScene)->Unit(benchmark::kMillisecond);

} // namespace
