// A cache hit for a 1024 x 1024 RGB scene (four 512 x 512 tiles read and
// copied into the request) against reading the same tile files with plain
// reads into one buffer. The hit should cost at most twice the plain reads.
// The same hit from several threads at once.
#include "hcv_cacheTesting.h"
#include "hcv_persistantPixelCache.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

constexpr uint32_t kSize = 1024;

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// A cache over a pattern image with its four tiles written.
struct Fixture {
    Fixture() : decoder(2048, 2048)
    {
        char name[] = "/tmp/hcvcachebench-XXXXXX";
        directory = mkdtemp(name) ? name : "";
        cache = new HCvPersistantPixelCache();
        cache->SetContainedImp(&decoder);
        cache->SetCacheDirectory(directory.c_str());
        HCvRasterProps props;
        decoder.GetRasterProps(&props);
        HCvDecodeBufConfig::init(request, HCvScene{0, 0, kSize, kSize, 1.0}, props, false);
        HCvDecodeBufConfig::alloc(request, nullptr);
        cache->Decode(&request, HCV_BEST_QUALITY, nullptr);
        for (const TreeFile& f : treeFiles(directory + "/"))
            tiles.push_back(directory + "/" + f.path);
    }
    ~Fixture()
    {
        cache->Release();
        nftw(directory.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    PatternDecoder decoder;
    std::string directory;
    HCvPersistantPixelCache* cache;
    HCvDecodeBufConfig request;
    std::vector<std::string> tiles;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void cacheHit(benchmark::State& state)
{
    Fixture& f = fixture();
    const int before = f.decoder.decodes.load();
    for (auto _ : state) {
        if (FAILED(f.cache->Decode(&f.request, HCV_BEST_QUALITY, nullptr)))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(f.request.pBits);
    }
    if (f.decoder.decodes.load() != before)
        state.SkipWithError("not served from the tiles");
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 3);
}
BENCHMARK(cacheHit)->Unit(benchmark::kMicrosecond);

// The same hit from 1 to 4 threads at once through the one cache, each with
// its own buffer. Tile reads take no lock, only the short calls down the
// chain go one at a time: with free cores the time per hit should stay near
// the one-thread time.
void cacheHitThreads(benchmark::State& state)
{
    Fixture& f = fixture();
    HCvRasterProps props;
    f.decoder.GetRasterProps(&props);
    HCvDecodeBufConfig request;
    HCvDecodeBufConfig::init(request, HCvScene{0, 0, kSize, kSize, 1.0}, props, false);
    if (HCvDecodeBufConfig::alloc(request, nullptr) == 0)
        state.SkipWithError("no memory");
    for (auto _ : state) {
        if (FAILED(f.cache->Decode(&request, HCV_BEST_QUALITY, nullptr)))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(request.pBits);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 3);
}
BENCHMARK(cacheHitThreads)->Unit(benchmark::kMicrosecond)->ThreadRange(1, 4)->UseRealTime();

void plainReads(benchmark::State& state)
{
    Fixture& f = fixture();
    std::vector<uint8_t> buffer(512 * 512 * 3);
    for (auto _ : state) {
        for (const std::string& path : f.tiles) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0 || ::read(fd, buffer.data(), buffer.size()) != ssize_t(buffer.size()))
                state.SkipWithError("read failed");
            ::close(fd);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    if (f.tiles.size() != 4)
        state.SkipWithError("expected four tiles");
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 3);
}
BENCHMARK(plainReads)->Unit(benchmark::kMicrosecond);

} // namespace
