// Helpers of the writing tests (header-only): images with known samples as
// raw reader stages, writing them through a JPX writer manager into memory,
// and decoding what was written with opj_decompress. Not for production
// code.
#pragma once

#include "JPXWriterManager.h"
#include "hc_stream.h"
#include "hci_reader.h"
#include "hcos_testing.h"
#include "jp2_testing.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Halcyra {
namespace testing {

// Samples of every band, row by row, and the stage that delivers them.
struct SourceImage {
    SourceImage(HCIColorSpaceCode colorSpace, uint16_t bands, HCISampleDataType type, uint32_t w, uint32_t h)
        : pixel(colorSpace, bands, type), width(w), height(h), planes(bands, std::vector<int32_t>(size_t(w) * h))
    {
    }

    // Random samples over the data type's whole range (or 0 to 2^bits - 1).
    void fillRandom(uint32_t seed, int bits = 0)
    {
        std::mt19937 random(seed);
        const bool isSigned = pixel.isSigned();
        const int typeBits = int(pixel.getSample(0)->getBytesPerSample() * 8);
        const int b = bits > 0 ? bits : typeBits;
        const int64_t low = isSigned ? -(int64_t(1) << (b - 1)) : 0;
        const int64_t high = isSigned ? (int64_t(1) << (b - 1)) - 1 : (int64_t(1) << b) - 1;
        std::uniform_int_distribution<int64_t> dist(low, high);
        for (auto& plane : planes)
            for (int32_t& v : plane)
                v = int32_t(dist(random));
    }

    // Smooth content (compresses like a photograph).
    void fillSmooth()
    {
        for (size_t b = 0; b < planes.size(); ++b)
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    planes[b][size_t(y) * width + x] = int32_t((x * (b + 1) + y * 2 + (x * y) / 64) % 200) + 20;
    }

    // The stage over the samples (band-sequential raw bytes).
    HCIRefPtr<HCIImageStage> stage()
    {
        const uint32_t size = pixel.getSample(0)->getBytesPerSample();
        bytes.clear();
        for (const auto& plane : planes)
            for (int32_t v : plane)
                for (uint32_t k = 0; k < size; ++k)
                    bytes.push_back(k < 4 ? char(uint32_t(v) >> (8 * k)) : '\0');
        stream.reset(new HCIOMemStream);
        stream->initialize(&bytes[0], uint32_t(bytes.size()));
        stream->open();
        HCIRawImageReader* reader = HCIRawImageReader::create();
        reader->setLayout(HCIRawImageReader::kBSQ);
        const int32_t status = reader->initialize(stream.get(), pixel, width, height, false);
        HCIRefPtr<HCIImageStage> held;
        held.adopt(reader);
        return status == 0 ? held : HCIRefPtr<HCIImageStage>();
    }

    HCIPixel pixel;
    uint32_t width;
    uint32_t height;
    Planes planes;
    std::string bytes;
    std::unique_ptr<HCIOMemStream> stream;
};

// The reader of one codestream of a file held in memory (the bytes are
// kept). status is that of the first failing step.
struct MemoryReader {
    explicit MemoryReader(const std::string& bytes, uint32_t index = 0) : memory(bytes)
    {
        source = new Jpeg2000ReaderStreamSource;
        opened = openManager(source, source->open(&memory.stream, nullptr));
        JPCReader* made = nullptr;
        if (opened.status == 0)
            opened.status = opened.manager->createReader(index, made);
        opened.reader.adopt(made);
    }
    JPCReader* reader() const { return opened.reader.get(); }
    int32_t status() const { return opened.status; }

    MemoryFile memory;
    Jpeg2000ReaderStreamSource* source = nullptr; // owned by the manager
    OpenedReader opened;
};

// A file written into memory.
struct WrittenFile {
    int32_t status = -1;
    std::string bytes;
};

using Configure = std::function<void(JPXWriterManager&)>;

// A manager over a memory stream, with the application texts set, given to
// add (which adds entries and may set their parameters), then written.
inline WrittenFile writeWith(const std::function<int32_t(JPXWriterManager&)>& add)
{
    WrittenFile out;
    HCIODynamicMemStream stream;
    stream.initialize(4096, 2.0f);
    stream.open();
    JPXWriterManager manager(&stream, false);
    out.status = manager.initialize();
    if (out.status == 0)
        out.status = manager.setEncodingApplication("Test", "1.0", nullptr);
    if (out.status == 0)
        out.status = add(manager);
    if (out.status == 0)
        out.status = manager.write();
    if (stream.data())
        out.bytes.assign(reinterpret_cast<const char*>(stream.data()), stream.dataSize());
    return out;
}

inline WrittenFile writeStages(const std::vector<HCIImageStage*>& stages, const Configure& configure = nullptr)
{
    return writeWith([&](JPXWriterManager& manager) {
        int32_t status = 0;
        for (HCIImageStage* stage : stages)
            if (status == 0)
                status = manager.addImageStage(stage);
        if (configure)
            configure(manager);
        return status;
    });
}

inline bool runQuiet(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command and returns what it printed (empty on failure).
inline std::string runOutput(const std::string& command)
{
    std::string text;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    ::pclose(pipe);
    return text;
}

// Decodes the file with opj_decompress into planes (empty on failure).
// Its raw output keeps signed samples of fewer than 16 bits in their low
// bits only: they are sign-extended from bits.
inline Planes decodeWithOpenJpeg(const hcos::testing::TempDir& dir, const std::string& bytes, const std::string& ext,
                                 uint32_t components, uint32_t samples, int bits, bool isSigned)
{
    const bool wide = bits > 8;
    const std::string in = dir / ("in." + ext);
    const std::string out = dir / "out.rawl";
    hcos::testing::writeFile(in, bytes);
    std::remove(out.c_str());
    if (!runQuiet("opj_decompress -i " + in + " -o " + out))
        return Planes();
    Planes planes = readRawl(out, components, samples, wide, isSigned);
    if (isSigned && bits < (wide ? 16 : 8))
        for (auto& plane : planes)
            for (int32_t& v : plane) {
                v &= (1 << bits) - 1;
                if (v >= 1 << (bits - 1))
                    v -= 1 << bits;
            }
    return planes;
}

// Decodes the file with GDAL into planes of the given sample type (empty on
// failure): its raw band-sequential output in host byte order.
inline Planes decodeWithGdal(const hcos::testing::TempDir& dir, const std::string& bytes, uint32_t components,
                             uint32_t samples, HCISampleDataType type)
{
    const std::string in = dir / "gdal.jp2";
    const std::string out = dir / "gdal.raw";
    hcos::testing::writeFile(in, bytes);
    std::remove(out.c_str());
    if (!runQuiet("gdal_translate -q -of ENVI -co INTERLEAVE=BSQ " + in + " " + out))
        return Planes();
    const std::string raw = hcos::testing::readFile(out);
    const uint32_t size = type == HCI_SAMPLE_UINT8 || type == HCI_SAMPLE_INT8 ? 1 : 2;
    if (raw.size() != size_t(components) * samples * size)
        return Planes();
    Planes planes(components);
    for (uint32_t c = 0; c < components; ++c)
        for (uint32_t i = 0; i < samples; ++i)
            planes[c].push_back(sampleAsInt(reinterpret_cast<const uint8_t*>(raw.data()) + (size_t(c) * samples + i) * size, type));
    return planes;
}

} // namespace testing
} // namespace Halcyra
