// Helpers of the jp2 tests (header-only): opening a file's codestream
// reader, reading scenes into plain sample arrays, and reading the expected
// samples that opj_decompress wrote (testdata/make_fixtures.sh). Not for
// production code.
#pragma once

#include "JPCReader.h"
#include "Jpeg2000ReaderManager.h"
#include "Jpeg2000ReaderSource.h"
#include "hc_filespec.h"
#include "hc_stream.h"
#include "hci_bandbuffer.h"
#include "hcos_testing.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Halcyra {
namespace testing {

inline std::string dataPath(const std::string& name)
{
    return std::string(HC_SOURCE_DIR) + "/testdata/" + name;
}

// A manager over a file (or over a stream the caller keeps alive) and the
// reader of one codestream.
struct OpenedReader {
    HCIRefPtr<Jpeg2000ReaderManager> manager;
    HCIRefPtr<JPCReader> reader;
    int32_t status = 0; // of the first failing step
};

inline OpenedReader openManager(Jpeg2000ReaderStreamSource* source, int32_t openStatus)
{
    OpenedReader opened;
    if (openStatus != 0) {
        delete source;
        opened.status = openStatus;
        return opened;
    }
    opened.manager.adopt(Jpeg2000ReaderManager::create());
    opened.status = opened.manager->initialize(source, true);
    return opened;
}

inline OpenedReader openReader(const std::string& path, uint32_t index = 0, std::vector<uint16_t> bands = {},
                               bool persistent = true, float bitRate = -1.0f)
{
    Jpeg2000ReaderStreamSource* source = new Jpeg2000ReaderStreamSource;
    OpenedReader opened = openManager(source, source->openFile(HCFileSpec(path.c_str(), HCFileSpec::kUtf8), true));
    if (opened.status != 0)
        return opened;
    opened.status = opened.manager->setDecodeParameters(index, persistent, bitRate, bands.empty() ? nullptr : bands.data(),
                                                        uint16_t(bands.size()));
    if (opened.status != 0)
        return opened;
    JPCReader* reader = nullptr;
    opened.status = opened.manager->createReader(index, reader);
    opened.reader.adopt(reader);
    return opened;
}

// A memory stream over bytes it keeps, opened at its start.
struct MemoryFile {
    explicit MemoryFile(std::string content) : bytes(std::move(content))
    {
        stream.initialize(bytes.empty() ? nullptr : &bytes[0], uint32_t(bytes.size()));
        stream.open();
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::string bytes;
    HCIOMemStream stream;
};

// Planar samples widened to 32 bits: one vector per band.
using Planes = std::vector<std::vector<int32_t>>;

inline int32_t sampleAsInt(const uint8_t* at, HCISampleDataType type)
{
    switch (type) {
    case HCI_SAMPLE_UINT8:
        return *at;
    case HCI_SAMPLE_INT8:
        return int8_t(*at);
    case HCI_SAMPLE_UINT16: {
        uint16_t v;
        std::memcpy(&v, at, 2);
        return v;
    }
    case HCI_SAMPLE_INT16: {
        int16_t v;
        std::memcpy(&v, at, 2);
        return v;
    }
    default:
        return 0;
    }
}

// Reads the scene through the stage's read protocol with the strip height.
inline int32_t readScene(HCIImageStage* stage, const HCISceneRect& scene, uint32_t stripHeight, Planes& planes)
{
    const HCIPixel& pixel = *stage->getPixelProps();
    const uint32_t columns = uint32_t(scene.getNumColumns());
    const uint32_t rows = uint32_t(scene.getNumRows());
    HCIBandBuffer buffer(pixel, columns, rows);
    stage->setStripHeight(stripHeight);
    const int32_t status = stage->read(scene, buffer);
    planes.assign(pixel.getNumBands(), std::vector<int32_t>());
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < columns; ++x)
                planes[b].push_back(sampleAsInt(buffer.getSampleOffset(x, y, b), pixel.getSample(b)->getDataType()));
    }
    return status;
}

// opj_decompress's RAWL output: components one after the other, each
// sample 1 byte (8 bits or fewer) or 2 bytes little-endian.
inline Planes readRawl(const std::string& path, uint32_t components, uint32_t samplesPerComponent, bool wide,
                       bool isSigned)
{
    const std::string bytes = hcos::testing::readFile(path);
    Planes planes(components);
    const size_t size = wide ? 2 : 1;
    if (bytes.size() != size_t(components) * samplesPerComponent * size)
        return Planes();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (uint32_t c = 0; c < components; ++c) {
        for (uint32_t i = 0; i < samplesPerComponent; ++i, p += size) {
            if (!wide)
                planes[c].push_back(isSigned ? int32_t(int8_t(p[0])) : int32_t(p[0]));
            else
                planes[c].push_back(isSigned ? int32_t(int16_t(p[0] | p[1] << 8)) : int32_t(p[0] | p[1] << 8));
        }
    }
    return planes;
}

} // namespace testing
} // namespace Halcyra
