// Cost of log lines that the writer drops against lines it takes. A dropped
// line must cost one getLevel call and no formatting, so that trace lines
// can stay in hot code.
#include "hc_log.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

using namespace Halcyra;

namespace {

// Takes lines at or below its level and only counts their bytes.
class CountingWriter : public HCIOLogWriterInf {
public:
    explicit CountingWriter(uint32_t level) : m_level(level) {}

    void setLevel(uint32_t level) override { m_level = level; }
    uint32_t getLevel() const override { return m_level; }
    void write(uint32_t level, const char* text) override
    {
        if (level <= m_level)
            bytes += std::strlen(text);
    }

    uint64_t bytes = 0;

private:
    uint32_t m_level;
};

// A trace line (level 7) with a few arguments, to a writer at the given
// level: 3 drops it (expect a few nanoseconds), 40 formats and writes it
// (expect the cost of a 4 KiB block and vsnprintf).
void BM_LogTraceLine(benchmark::State& state)
{
    CountingWriter writer(uint32_t(state.range(0)));
    const HCIOLogger logger(&writer);
    int32_t strip = 0;
    for (auto _ : state) {
        logger.logLevel7("strip %d of %s: %u rows at %.3f", strip++, "scene", 16u, 0.5);
        benchmark::ClobberMemory();
    }
    state.counters["bytes/line"] = state.iterations() ? double(writer.bytes) / double(state.iterations()) : 0.0;
}
BENCHMARK(BM_LogTraceLine)->ArgName("writerLevel")->Arg(HC_LOG_ERROR)->Arg(HC_LOG_DEBUG);

// logStatus with success: written only to writers at level 40, so a writer
// at 7 drops it before formatting; a failure code is always written.
void BM_LogStatus(benchmark::State& state)
{
    CountingWriter writer(HC_LOG_TRACE);
    const HCIOLogger logger(&writer);
    const int32_t code = int32_t(state.range(0));
    for (auto _ : state) {
        logger.logStatus(code, "read of %s", "scene");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LogStatus)->ArgName("code")->Arg(0)->Arg(50014);

} // namespace
