/*
 * Checks MDChunkBlock against hand-built byte strings, and checks that a reader opened on a JPEG
 * 2000 file takes its georeference from the metadata-chunk uuid box. The helpers in the first
 * anonymous namespace build the little-endian chunk records, the terminator and the OSIG header on
 * their own, so the expected bytes do not come from MDChunkBlock::write. The parse table pairs
 * each byte string with a result code and a count of kept chunks. The reader table appends uuid
 * boxes to a sample file and compares the six values the reader reports.
 */
#include "MDChunk.h"
#include "hc_stream.h"
#include "hcos_testing.h"
#include "j2k_testing.h"
#include "jp2_testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;
using j2k::testing::box;

namespace {

std::string le32(uint32_t v)
{
    // char(v) keeps only the low byte, so each shift gives the next byte, lowest first: 0x12345678
    // gives 78 56 34 12.
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::string leDouble(double d)
{
    uint64_t bits;
    // Copies the double's bit pattern into an integer so its eight bytes can be pushed lowest
    // first, as the payload stores them.
    std::memcpy(&bits, &d, 8);
    std::string out;
    for (int i = 0; i < 8; ++i)
        out.push_back(char(bits >> (8 * i)));
    return out;
}

std::string chunk(uint8_t type, const std::string& payload, uint32_t length)
{
    // Type byte, flag byte 1, then a length field taken from the argument and not from the payload
    // size, so a test can write a length that disagrees with the bytes that follow.
    return std::string{char(type), 1} + le32(length) + payload;
}

std::string geoChunk(const std::vector<double>& values)
{
    std::string payload;
    for (double v : values)
        payload += leDouble(v);
    // Each value adds 8 bytes, so the six values of a georeferencing chunk give the 48-byte
    // payload its reader needs.
    return chunk(0, payload, uint32_t(payload.size()));
}

// The explicit length 6 keeps the five zero bytes; a constructor that read up to the first zero
// would stop after FF.
const std::string kTerminator("\xFF\0\0\0\0\0", 6);

// "OSIG", version, flags, (16 bytes for 0x1032), count, block flag.
std::string header(uint16_t version, uint8_t count)
{
    std::string h = "OSIG" + std::string{char(version), char(version >> 8)} + std::string(8, '\0');
    // Only version 0x1032 adds these 16 bytes. They move the chunk count byte from offset 14 (4 +
    // 2 + 8) to offset 30.
    if (version == 0x1032)
        h += std::string(16, 'z');
    return h + std::string{char(count), 0};
}

int32_t parse(const std::string& bytes, MDChunkBlock& block)
{
    return block.parse(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
}

} // namespace

TEST(MDChunkBlock, WritesTheGeoreferencingBlock)
{
    MDChunkBlock block;
    GeoMDChunk* geo = new GeoMDChunk;
    const double values[6] = {2.5, 0.125, -0.25, -3.0, 440720.0, 3751320.0};
    std::memcpy(geo->values, values, sizeof values);
    block.chunks.emplace_back(geo);
    // 16 header bytes + 54 for the georeferencing record (6 + 48) + 6 terminator bytes = 76.
    ASSERT_EQ(block.getSize(), 76u);
    std::vector<uint8_t> out(block.getSize());
    uint32_t size = 0;
    ASSERT_TRUE(block.write(out.data(), size));
    ASSERT_EQ(size, 76u);
    const std::string expected = header(0x1407, 1) +
                                 geoChunk({2.5, 0.125, -0.25, -3.0, 440720.0, 3751320.0}) + kTerminator;
    EXPECT_EQ(std::string(out.begin(), out.end()), expected);

    MDChunkBlock back;
    // Parses the expected bytes, not the written ones, so this half of the test does not depend on
    // write.
    ASSERT_EQ(parse(expected, back), MDChunkBlock::kOK);
    double read[6];
    ASSERT_TRUE(back.getGeoreferencing(read));
    EXPECT_EQ(std::vector<double>(read, read + 6), std::vector<double>(values, values + 6));
    // The default version 0x1407 is written into the header and read back.
    EXPECT_EQ(back.version, 0x1407);
}

TEST(MDChunkBlock, ParsesOrRefusesBlocks)
{
    const std::string geo = geoChunk({1, 0, 0, -1, 0, 0});
    const std::string user = chunk(1, "opaque", 6);
    struct Case {
        const char* name;
        std::string bytes;
        int32_t result;
        size_t chunks;
    };
    // The expected counts show that a chunk already read is kept when a later check fails, as with
    // the trailing byte or the missing terminator. An unknown type 3 stops parsing, so the geo
    // chunk after it is not kept either. In the wrapping case, 0xFFFFFFFF plus the 6 record header
    // bytes would overflow a 32-bit sum.
    const std::vector<Case> cases = {
        {"one georeferencing chunk", header(0x1407, 1) + geo + kTerminator, 0, 1},
        {"version 0x1032 counts from offset 30", header(0x1032, 2) + user + geo + kTerminator, 0, 2},
        {"command-line and user chunks", header(0x1407, 2) + chunk(2, "-x", 2) + user + kTerminator, 0, 2},
        {"no chunks", header(0x1407, 0) + kTerminator, 0, 0},
        {"georeferencing length 40", header(0x1407, 1) + chunk(0, std::string(40, '\0'), 40) + kTerminator, 2, 0},
        {"one byte after the terminator", header(0x1407, 1) + geo + kTerminator + "x", 2, 1},
        {"terminator missing", header(0x1407, 1) + geo, 2, 1},
        {"chunk past the end", header(0x1407, 1) + chunk(1, "ab", 100000) + kTerminator, 2, 0},
        {"length field wraps", header(0x1407, 1) + chunk(1, "ab", 0xFFFFFFFFu) + kTerminator, 2, 0},
        {"more chunks than there are", header(0x1407, 3) + geo + kTerminator, 2, 1},
        {"header cut short", std::string("OSIG\x07\x14", 6), 2, 0},
        {"1032 header cut short", header(0x1032, 0).substr(0, 25), 2, 0},
        {"unknown chunk type", header(0x1407, 2) + chunk(3, "??", 2) + geo + kTerminator, 1, 0},
        {"no signature", "OSIX" + header(0x1407, 0).substr(4) + kTerminator, -1, 0},
        {"too short for a signature", "OS", -1, 0},
    };
    for (const Case& c : cases) {
        MDChunkBlock block;
        EXPECT_EQ(parse(c.bytes, block), c.result) << c.name;
        EXPECT_EQ(block.chunks.size(), c.chunks) << c.name;
    }
}

namespace {

// rgb.jp2 with extra top-level boxes after its own.
std::string withBoxes(const std::string& extra)
{
    return hcos::testing::readFile(dataPath("rgb.jp2")) + extra;
}

std::string uuidBox(const uint8_t* id, const std::string& content)
{
    return box("uuid", std::string(reinterpret_cast<const char*>(id), 16) + content);
}

std::string chunkBlock(const std::vector<double>& values)
{
    return header(0x1407, 1) + geoChunk(values) + kTerminator;
}

} // namespace

// The metadata-chunk box becomes the reader's georeference. Its y step is
// stored as it is: a north-up image (negative step) reads back north-up.
TEST(MDChunkBlock, GeoreferencesTheReader)
{
    uint8_t almost[16];
    std::memcpy(almost, kMetadataChunkBoxID, 16);
    // Flips the low bit of the last byte, so the id differs from kMetadataChunkBoxID in that byte
    // alone.
    almost[15] ^= 1;
    struct Case {
        const char* name;
        std::string file;
        bool explicitGeo;
        std::vector<double> geo; // x, y, xRes, yRes, xRot, yRot
    };
    // The expected values are in reader order: x, y, xRes, yRes, xRot, yRot. So the chunk {2, 0.5,
    // -0.25, -2, 10, 20} reads back as {10, 20, 2, -2, 0.5, -0.25}. The rotations come from chunk
    // slots 1 and 2, the origin from slots 4 and 5, and the negative y step keeps its sign.
    const std::vector<Case> cases = {
        {"north-up", withBoxes(uuidBox(kMetadataChunkBoxID, chunkBlock({2.5, 0, 0, -3.0, 1000, 2000}))), true,
         {1000, 2000, 2.5, -3.0, 0, 0}},
        {"rotated", withBoxes(uuidBox(kMetadataChunkBoxID, chunkBlock({2, 0.5, -0.25, -2, 10, 20}))), true,
         {10, 20, 2, -2, 0.5, -0.25}},
        {"first of two boxes",
         withBoxes(uuidBox(kMetadataChunkBoxID, chunkBlock({1, 0, 0, -1, 7, 8})) +
                   uuidBox(kMetadataChunkBoxID, chunkBlock({9, 0, 0, -9, 9, 9}))),
         true, {7, 8, 1, -1, 0, 0}},
        {"id differing in its last byte", withBoxes(uuidBox(almost, chunkBlock({2, 0, 0, -2, 5, 5}))), false, {}},
        {"malformed block", withBoxes(uuidBox(kMetadataChunkBoxID, "OSIG")), false, {}},
        {"box shorter than its id", withBoxes(box("uuid", "short")), false, {}},
        {"no box", withBoxes(""), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(c.file);
        Jpeg2000ReaderStreamSource* source = new Jpeg2000ReaderStreamSource;
        OpenedReader opened = openManager(source, source->open(&file.stream, nullptr));
        ASSERT_EQ(opened.status, 0);
        JPCReader* reader = nullptr;
        ASSERT_EQ(opened.manager->createReader(0, reader), 0);
        HCIRefPtr<JPCReader> held;
        // held takes over the reader that createReader handed out, so each pass of the loop lets
        // go of its own reader.
        held.adopt(reader);
        // Without a usable box the reader reports an implicit georeference, yet getGeoCoord still
        // returns an object, which the next assertion relies on.
        EXPECT_EQ(reader->isGeoCoordImplicit(), !c.explicitGeo);
        const HCIGeoCoord* geo = reader->getGeoCoord();
        ASSERT_NE(geo, nullptr);
        if (c.explicitGeo) {
            EXPECT_EQ(std::vector<double>({geo->getX(), geo->getY(), geo->getXRes(), geo->getYRes(), geo->getXRot(),
                                           geo->getYRot()}),
                      c.geo);
            // The manager's image info must carry the same y step with the same sign as the
            // reader's georeference.
            EXPECT_EQ(opened.manager->getImageInfo(0)->geoCoord.getYRes(), c.geo[3]);
        }
        // The georeference keys do not stay behind in the reader's metadata.
        EXPECT_FALSE(reader->getMetadata()->has("IMAGE::XY_ORIGIN"));
    }
}
