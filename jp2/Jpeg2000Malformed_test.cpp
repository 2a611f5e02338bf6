// Damaged and unusual files (testdata/malformed): each opens and reads, or
// fails with a status. The sanitizers turn any memory fault into a failure.
#include "hc_j2kStatus.h"
#include "jp2_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

std::vector<std::string> damagedFiles()
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dataPath("malformed"))) {
        const std::string name = entry.path().filename().string();
        if (name != "README.md")
            files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Reads a corner of at most 512 x 512 pixels of every codestream at full
// resolution and the whole image at the lowest one when that is small.
void tryEveryCodestream(const std::string& path, int& opened, int& decoded)
{
    OpenedReader first = openReader(path);
    if (!first.manager || first.status != 0)
        return;
    ++opened;
    for (uint32_t index = 0; index < first.manager->getNumImages() && index < 4; ++index) {
        OpenedReader o = index == 0 ? first : openReader(path, index);
        if (o.status != 0)
            continue;
        JPCReader* reader = o.reader.get();
        const double low = reader->getMinMagnification();
        uint32_t w = 0, h = 0;
        Planes planes;
        bool ok = true;
        if (reader->getDimsAtMag(low, w, h) == 0 && uint64_t(w) * h * reader->getNumBands() <= (1u << 20))
            ok = readScene(reader, HCISceneRect(0, 0, w, h, low), 64, planes) == 0 && ok;
        const HCISceneRect corner(0, 0, std::min(reader->getWidth(), 512u), std::min(reader->getHeight(), 512u), 1.0);
        ok = readScene(reader, corner, 100, planes) == 0 && ok;
        decoded += ok ? 1 : 0;
    }
}

} // namespace

TEST(Jpeg2000Malformed, EveryFileOpensOrFailsWithAStatus)
{
    const std::vector<std::string> files = damagedFiles();
    ASSERT_GE(files.size(), 50u);
    int opened = 0, decoded = 0;
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        tryEveryCodestream(dataPath("malformed/" + name), opened, decoded);
    }
    // Some of them are sound enough to decode.
    EXPECT_GT(decoded, 5);
    EXPECT_LT(decoded, int(files.size()));
    std::printf("%zu files, %d opened, %d decoded\n", files.size(), opened, decoded);
}
