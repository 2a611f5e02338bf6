// Replays the inputs the fuzzers once crashed on (regressions/TARGET/)
// through the same entry, in the ordinary test build: a sanitizer report or
// an abort fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

TEST(FuzzReplayTest, RegressionsRunCleanly)
{
    const std::filesystem::path folder = std::filesystem::path(HC_SOURCE_DIR) / "regressions" / HC_FUZZ_TARGET;
    std::vector<std::filesystem::path> inputs;
    if (std::filesystem::is_directory(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().extension() != ".md")
                inputs.push_back(entry.path());
    if (inputs.empty())
        GTEST_SKIP() << "no regressions in " << folder;
    std::sort(inputs.begin(), inputs.end());
    if (LLVMFuzzerInitialize) {
        int argc = 0;
        char** argv = nullptr;
        LLVMFuzzerInitialize(&argc, &argv);
    }
    for (const auto& path : inputs) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

} // namespace
