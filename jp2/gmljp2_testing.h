// Helpers of the GMLJP2 tests (header-only): JP2 boxes built by hand,
// files with their association boxes replaced, and managers opened over
// bytes in memory.
#pragma once

#include "GMLJP2ReaderManager.h"
#include "Jpeg2000ReaderSource.h"
#include "hc_filespec.h"
#include "hc_xmlPlatform.h"
#include "jp2_testing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Halcyra::testing::gmljp2 {

// ------------------------------------------------------------ box builders

inline std::string box(const char* type, const std::string& payload)
{
    const uint32_t length = uint32_t(8 + payload.size());
    std::string out;
    out += char(length >> 24);
    out += char(length >> 16);
    out += char(length >> 8);
    out += char(length);
    out += std::string(type, 4);
    return out + payload;
}
inline std::string asoc(const std::string& content) { return box("asoc", content); }
inline std::string lbl(const std::string& text) { return box("lbl ", text); }
inline std::string xml(const std::string& text) { return box("xml ", text); }
inline std::string member(const std::string& label, const std::string& document) { return asoc(lbl(label) + xml(document)); }
inline std::string gmlData(const std::string& members) { return asoc(lbl("gml.data") + members); }

inline std::string readBytes(const std::string& path)
{
    return hcos::testing::readFile(path);
}

// The file with its top-level association boxes replaced by extra (placed
// before the first codestream box).
inline std::string withBoxes(const std::string& file, const std::string& extra)
{
    std::string out;
    size_t at = 0;
    bool placed = false;
    while (at + 8 <= file.size()) {
        const uint32_t length = uint32_t(uint8_t(file[at])) << 24 | uint32_t(uint8_t(file[at + 1])) << 16 |
                                uint32_t(uint8_t(file[at + 2])) << 8 | uint8_t(file[at + 3]);
        const std::string type = file.substr(at + 4, 4);
        const size_t size = length == 0 ? file.size() - at : length;
        if (type == "jp2c" && !placed) {
            out += extra;
            placed = true;
        }
        if (type != "asoc")
            out += file.substr(at, size);
        at += size;
    }
    return out;
}

struct Opened {
    std::unique_ptr<MemoryFile> file; // outlives the manager
    HCIRefPtr<GMLJP2ReaderManager> manager;
    int32_t openStatus = -1;
};

// A manager opened over a source that the status of its own opening
// left ready (or not).
inline Opened openSource(Opened o, Jpeg2000ReaderStreamSource* source, int32_t sourceStatus)
{
    o.manager.adopt(GMLJP2ReaderManager::create());
    if (sourceStatus != 0) {
        delete source;
        o.openStatus = sourceStatus;
        return o;
    }
    o.openStatus = o.manager->open(source, true, false);
    return o;
}

inline Opened openBytes(const std::string& bytes)
{
    Opened o;
    o.file = std::make_unique<MemoryFile>(bytes);
    auto* source = new Jpeg2000ReaderStreamSource;
    const int32_t status = source->open(&o.file->stream, nullptr);
    return openSource(std::move(o), source, status);
}

// A file opened by path, with a world file beside it when there is one.
inline Opened openPath(const std::string& path)
{
    auto* source = new Jpeg2000ReaderStreamSource;
    const int32_t status = source->openFile(HCFileSpec(path.c_str(), HCFileSpec::kUtf8), true);
    return openSource(Opened(), source, status);
}

// Tests that hold the XML platform while they run.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(startXMLPlatform(nullptr), 0); }
    void TearDown() override { stopXMLPlatform(nullptr); }
};

} // namespace Halcyra::testing::gmljp2
