// Throughput of the UTF-8 <-> UTF-16 converters on plain ASCII and on mixed
// text with 2-, 3- and 4-byte characters (surrogate pairs in UTF-16). Bytes
// processed count the source text.
#include "hc_text.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Halcyra;

namespace {

constexpr size_t kTextBytes = 64 << 10;

// About kTextBytes of UTF-8 made of whole copies of piece.
std::string repeated(const char* piece)
{
    std::string text;
    while (text.size() < kTextBytes)
        text += piece;
    return text;
}

const std::string& asciiText()
{
    static const std::string text = repeated("The quick brown fox jumps over the lazy dog. 0123456789\n");
    return text;
}

// Latin-1 (2 bytes), CJK (3 bytes) and non-BMP (4 bytes) characters among
// ASCII.
const std::string& mixedText()
{
    static const std::string text = repeated("Gr\xC3\xBC\xC3\x9F" "e aus \xE6\x9D\xB1\xE4\xBA\xAC "
                                             "\xF0\x9D\x84\x9E\xF0\x9F\x98\x80 ok\n");
    return text;
}

// The UTF-16 form of a UTF-8 text; empty when the conversion fails.
std::u16string toUtf16(const std::string& text)
{
    HCConversionResult result = sourceIllegal;
    char16_t* converted = utf8ToUtf16(text.c_str(), &result);
    std::u16string out = converted && result == conversionOK ? std::u16string(converted) : std::u16string();
    std::free(converted);
    return out;
}

// The cursor converter into a buffer made once: the decoding loop alone.
void utf8ToUtf16Of(benchmark::State& state, const std::string& text)
{
    std::vector<char16_t> target(text.size());
    for (auto _ : state) {
        const char* source = text.data();
        char16_t* to = target.data();
        if (convertUtf8ToUtf16(&source, text.data() + text.size(), &to, target.data() + target.size(),
                               strictConversion) != conversionOK) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(to);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK_CAPTURE(utf8ToUtf16Of, ascii, asciiText());
BENCHMARK_CAPTURE(utf8ToUtf16Of, mixed, mixedText());

void utf16ToUtf8Of(benchmark::State& state, const std::string& utf8)
{
    const std::u16string text = toUtf16(utf8);
    if (text.empty()) {
        state.SkipWithError("no UTF-16 text");
        return;
    }
    std::vector<char> target(text.size() * 3);
    for (auto _ : state) {
        const char16_t* source = text.data();
        char* to = target.data();
        if (convertUtf16ToUtf8(&source, text.data() + text.size(), &to, target.data() + target.size(),
                               strictConversion) != conversionOK) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(to);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * sizeof(char16_t)));
}
BENCHMARK_CAPTURE(utf16ToUtf8Of, ascii, asciiText());
BENCHMARK_CAPTURE(utf16ToUtf8Of, mixed, mixedText());

// The allocating forms on a path-sized text, as file names and keys are
// converted: measuring, allocating and freeing dominate over decoding.
void BM_AllocatingRoundTripShort(benchmark::State& state)
{
    const char* path = "/data/images/\xE6\x9D\xB1\xE4\xBA\xAC/scene-0042.jp2";
    int64_t bytes = 0;
    for (auto _ : state) {
        char16_t* wide = utf8ToUtf16(path);
        char* back = utf16ToUtf8(wide);
        if (!wide || !back) {
            std::free(wide);
            std::free(back);
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(back);
        std::free(wide);
        std::free(back);
        bytes += int64_t(std::char_traits<char>::length(path));
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_AllocatingRoundTripShort);

} // namespace
