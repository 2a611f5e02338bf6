// The metadata boxes of a file reach the reader: GDAL's GeoTIFF-in-JP2 boxes
// as the georeference GDAL reports, and a classical metadata block as
// entries under their own keys.
#include "MDChunk.h"
#include "hc_stream.h"
#include "hc_streamutils.h"
#include "hci_metadata.h"
#include "hci_metadata_accessor.h"
#include "hci_metadata_classical.h"
#include "hcos_testing.h"
#include "j2k_testing.h"
#include "jp2_testing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;
using j2k::testing::box;

namespace {

// A reader over bytes in memory.
struct MemoryReader {
    // Opens a manager over the in-memory bytes and, only if that succeeds, creates the reader for
    // codestream 0, so opened.status holds the result of whichever step failed first.
    explicit MemoryReader(std::string content) : file(std::move(content))
    {
        Jpeg2000ReaderStreamSource* source = new Jpeg2000ReaderStreamSource;
        opened = openManager(source, source->open(&file.stream, nullptr));
        if (opened.status == 0) {
            JPCReader* reader = nullptr;
            opened.status = opened.manager->createReader(0, reader);
            opened.reader.adopt(reader);
        }
    }
    // Declared before opened, so it is built first and destroyed last: the reader and manager go
    // away before the bytes they read from.
    MemoryFile file;
    OpenedReader opened;
};

// Wraps content in a uuid box whose first 16 bytes are the identifier; id must point to at least
// 16 bytes.
std::string uuidBox(const uint8_t* id, const std::string& content)
{
    return box("uuid", std::string(reinterpret_cast<const char*>(id), 16) + content);
}

// Serializes the database into a classical metadata block and returns its bytes; EXPECT is used
// because gtest's ASSERT macros only work in functions returning void.
std::string classicalBlock(const HCIMetadataDatabase& database)
{
    std::unique_ptr<HCIODynamicMemStream> stream(createDynamicMemStream());
    EXPECT_EQ(HCIMetadataClassicalWriter(&database, stream.get(), false).write(), 0);
    return std::string(reinterpret_cast<const char*>(stream->data()), stream->dataSize());
}

} // namespace

TEST(Jpeg2000Metadata, GeoTIFFBoxesGiveTheGeoreferenceGDALReports)
{
    std::ifstream in(dataPath("geo.expected.txt"));
    std::string file;
    double gt[6];
    int files = 0;
    // Each line of the expected file holds a file name and six numbers in GDAL's geotransform
    // order; the loop stops at the first line that does not parse.
    while (in >> file >> gt[0] >> gt[1] >> gt[2] >> gt[3] >> gt[4] >> gt[5]) {
        SCOPED_TRACE(file);
        ++files;
        OpenedReader opened = openReader(dataPath(file));
        ASSERT_EQ(opened.status, 0);
        const HCIGeoCoord* geo = opened.reader->getGeoCoord();
        ASSERT_NE(geo, nullptr);
        EXPECT_FALSE(opened.reader->isGeoCoordImplicit());
        // GDAL gives the corner of the upper-left pixel; the georeference
        // holds its centre.
        EXPECT_DOUBLE_EQ(geo->getX(), gt[0] + gt[1] / 2 + gt[2] / 2);
        // For example, with 4000000, 0, -10 in gt[3..5], the centre's Y is 4000000 + 0 - 5 =
        // 3999995.
        EXPECT_DOUBLE_EQ(geo->getY(), gt[3] + gt[4] / 2 + gt[5] / 2);
        EXPECT_DOUBLE_EQ(geo->getXRes(), gt[1]);
        EXPECT_DOUBLE_EQ(geo->getXRot(), gt[2]);
        EXPECT_DOUBLE_EQ(geo->getYRot(), gt[4]);
        EXPECT_DOUBLE_EQ(geo->getYRes(), gt[5]);
        ASSERT_NE(geo->getWKT(), nullptr);
        EXPECT_NE(std::string(geo->getWKT()).find("UTM zone 33N"), std::string::npos) << geo->getWKT();
        // The keys themselves stay in the reader's metadata.
        const HCIMetadataDatabase* metadata = opened.reader->getMetadata();
        bool projected = false;
        // rfind with start 0 is a prefix test: at least one entry key must begin with that GeoTIFF
        // key prefix.
        for (uint32_t i = 0; i < metadata->getNumEntries(); ++i) {
            const HCIMetadataEntry* entry = nullptr;
            metadata->getEntryByIndex(i, entry);
            projected |= std::string(entry->getKey()).rfind("GEOTIFF_NUM::3072::", 0) == 0;
        }
        EXPECT_TRUE(projected);
        // The manager's per-image info must carry the same resolution, compared exactly, so the
        // georeference reaches both the reader and the manager.
        EXPECT_EQ(opened.manager->getImageInfo(0)->geoCoord.getXRes(), gt[1]);
    }
    // Exactly two lines must parse, so a missing or empty expected file fails here instead of
    // passing with no checks.
    EXPECT_EQ(files, 2);
}

TEST(Jpeg2000Metadata, ClassicalBlockEntriesReachTheReader)
{
    HCIMetadataDatabase database;
    HCIMetadataAccessor accessor(database);
    ASSERT_EQ(accessor.setScalar("IMAGE::MODIFICATIONS", HCI_MD_ASCII, "LOSSLESS"), 0);
    // 1e300 lies far beyond the float range, so the round trip has to keep the full 64-bit values.
    const double values[3] = {1.5, -2.0, 1e300};
    ASSERT_EQ(accessor.setVector("SURVEY::CALIBRATION", HCI_MD_FLOAT64, values, 3), 0);
    ASSERT_EQ(accessor.setScalar("SURVEY::SENSOR", HCI_MD_ASCII, "pushbroom"), 0);
    const std::string rgb = hcos::testing::readFile(dataPath("rgb.jp2"));

    // The uuid box is appended after all of the file's own boxes, so the reader must find metadata
    // placed at the end.
    MemoryReader with(rgb + uuidBox(kClassicalMetadataBoxID, classicalBlock(database)));
    ASSERT_EQ(with.opened.status, 0);
    const HCIMetadataDatabase* metadata = with.opened.reader->getMetadata();
    // The accessor takes a non-const database, and it is only read from here.
    HCIMetadataAccessor read(const_cast<HCIMetadataDatabase&>(*metadata));
    const char* sensor = nullptr;
    ASSERT_EQ(read.getScalar("SURVEY::SENSOR", HCI_MD_ASCII, sensor), 0);
    EXPECT_STREQ(sensor, "pushbroom");
    const double* calibration = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(read.getVector("SURVEY::CALIBRATION", HCI_MD_FLOAT64, calibration, count), 0);
    EXPECT_EQ(std::vector<double>(calibration, calibration + count), std::vector<double>(values, values + 3));
    // A lossless image's scenes at full resolution involve no change.
    EXPECT_EQ(with.opened.reader->classifyScene(HCISceneRect(0, 0, 5, 5, 1.0)), 0u);

    // The same image without the block classifies as HCI_MOD_UNKNOWN, in contrast with the 0
    // above.
    MemoryReader without(rgb);
    ASSERT_EQ(without.opened.status, 0);
    EXPECT_EQ(without.opened.reader->classifyScene(HCISceneRect(0, 0, 5, 5, 1.0)), uint32_t(HCI_MOD_UNKNOWN));
}

// Damaged metadata boxes are skipped: the image still opens, without them.
TEST(Jpeg2000Metadata, DamagedMetadataBoxesAreSkipped)
{
    const std::string rgb = hcos::testing::readFile(dataPath("rgb.jp2"));
    // Each extra box is damaged differently: a junk classical block, an empty one, short TIFF
    // headers in both byte orders, content that is not TIFF, and a short chunk.
    const std::vector<std::string> extras = {
        uuidBox(kClassicalMetadataBoxID, std::string("\0\x09\0\0", 4) + "junk"),
        uuidBox(kClassicalMetadataBoxID, ""),
        uuidBox(kGeoTIFFBoxID, "II*\0\x08\0\0\0\xFF\xFF"),
        uuidBox(kGeoTIFFBoxID, "MM\0*\0\0\0\x08" + std::string(2, '\xFF')),
        uuidBox(kGeoTIFFBoxID, "not a TIFF at all"),
        uuidBox(kMetadataChunkBoxID, "OSIG\x07\x14"),
    };
    for (const std::string& extra : extras) {
        MemoryReader reader(rgb + extra);
        ASSERT_EQ(reader.opened.status, 0);
        // None of the damaged boxes may leave an explicit georeference behind.
        EXPECT_TRUE(reader.opened.reader->isGeoCoordImplicit());
        Planes planes;
        // Pixels must still decode, which shows that skipping the box left the codestream
        // readable.
        EXPECT_EQ(readScene(reader.opened.reader.get(), HCISceneRect(0, 0, 10, 10, 1.0), 4, planes), 0);
    }
}
