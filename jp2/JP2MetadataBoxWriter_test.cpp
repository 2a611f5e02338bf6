/*
 * Tests the metadata box writer. The tests write boxes into memory and parse them back by id,
 * inspect the database that buildDatabase fills, and check how stage ranges and reduced precisions
 * become one recorded range. One test writes a whole georeferenced file and reads it back through
 * the reader to confirm the georeference survives. Each test builds its own small grey or RGB
 * stage, so no state is shared between tests.
 */
#include "JP2MetadataBoxWriter.h"

#include "MDChunk.h"
#include "hci_metadata.h"
#include "hci_metadata_accessor.h"
#include "j2k_testing.h"
#include "jp2_write_testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace Halcyra {
namespace {

using namespace testing;

// The uuid boxes written, by id (the payload after the 16 id bytes).
std::map<std::string, std::string> writeBoxes(JP2MetadataBoxWriter& writer, const JPCWriterParams& params,
                                              int32_t& status)
{
    // Bytes written through the family target collect in target.bytes and are then read back as a
    // sequence of top-level boxes.
    j2k::testing::MemoryTarget target;
    j2k::FamilyTarget family;
    family.open(&target);
    // A null superBox makes each uuid box a top-level box in the target.
    status = writer.write(nullptr, &family, params, HCISceneRect(0, 0, 1, 1, 1.0), true);
    std::map<std::string, std::string> boxes;
    j2k::testing::MemorySource source(target.bytes);
    j2k::InputBox box;
    // Every box must be a uuid box. Its first 16 content bytes are the key, so a repeated id would
    // replace the earlier payload in the map.
    for (bool ok = box.openFirst(&source); ok; ok = box.openNext()) {
        EXPECT_EQ(j2k::kUuidBox, box.getType());
        std::string content(size_t(box.getContentLength()), '\0');
        EXPECT_TRUE(box.readExact(reinterpret_cast<uint8_t*>(&content[0]), box.getContentLength()));
        boxes[content.substr(0, 16)] = content.substr(16);
    }
    return boxes;
}

std::string idOf(const uint8_t* id)
{
    // Exactly 16 bytes are taken, so the id may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(id), 16);
}

// A plain 8-bit grey stage has an implicit georeference and no GeoTIFF keys, so only the classical
// and chunk boxes appear.
TEST(JP2MetadataBoxWriter, WritesClassicalAndChunkBoxesAndGeoTIFFOnlyWithKeys)
{
    SourceImage image(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, 20, 10);
    HCIRefPtr<HCIImageStage> stage = image.stage();
    JPCWriterParams params;
    params.setFromStage(stage.get());
    JP2MetadataBoxWriter writer(stage.get());
    int32_t status = -1;
    auto boxes = writeBoxes(writer, params, status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(2u, boxes.size());
    ASSERT_EQ(1u, boxes.count(idOf(kClassicalMetadataBoxID)));
    ASSERT_EQ(1u, boxes.count(idOf(kMetadataChunkBoxID)));
    // An implicit georeference gets no geo chunk.
    MDChunkBlock block;
    // The chunk payload must parse, report the block version and carry no georeferencing.
    const std::string& chunks = boxes[idOf(kMetadataChunkBoxID)];
    ASSERT_EQ(MDChunkBlock::kOK,
              block.parse(reinterpret_cast<const uint8_t*>(chunks.data()), uint32_t(chunks.size())));
    EXPECT_EQ(0x1407, block.version);
    EXPECT_FALSE(block.hasGeoreferencing());

    // A north-up georeference: its y step is stored as it is, and GeoTIFF
    // keys come with it.
    ASSERT_EQ(0, stage->setGeoCoord(HCIGeoCoord(100.5, 200.5, 2.0, -3.0, 0.25, 0.5, "LOCAL_CS[\"x\"]")));
    // After a georeference is set, the third box appears. The writer is reused, and write rebuilds
    // everything from the stage on each call.
    boxes = writeBoxes(writer, params, status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(3u, boxes.size());
    EXPECT_EQ(1u, boxes.count(idOf(kGeoTIFFBoxID)));
    const std::string& geo = boxes[idOf(kMetadataChunkBoxID)];
    ASSERT_EQ(MDChunkBlock::kOK, block.parse(reinterpret_cast<const uint8_t*>(geo.data()), uint32_t(geo.size())));
    double v[6];
    ASSERT_TRUE(block.getGeoreferencing(v));
    // These come from the HCIGeoCoord arguments (100.5, 200.5, 2.0, -3.0, 0.25, 0.5), reordered as
    // x step, x rotation, y rotation, y step, x, y.
    const double expected[6] = {2.0, 0.25, 0.5, -3.0, 100.5, 200.5};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], v[i]) << i;
}

TEST(JP2MetadataBoxWriter, ApplicationKeysOnlyWhenSet)
{
    SourceImage image(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, 20, 10);
    HCIRefPtr<HCIImageStage> stage = image.stage();
    JPCWriterParams params;
    params.setFromStage(stage.get());
    JP2MetadataBoxWriter writer(stage.get());
    HCIMetadataDatabase db;
    // Before setEncodingApplication, none of the application, format or version keys exists.
    ASSERT_EQ(0, writer.buildDatabase(params, db));
    EXPECT_FALSE(db.has("IMAGE::ENCODING_APPLICATION"));
    EXPECT_FALSE(db.has("IMAGE::FORMAT"));
    EXPECT_FALSE(db.has("IMAGE::HCI_PKIT_VERSION"));

    // Either null argument is refused with 3.
    EXPECT_EQ(3, writer.setEncodingApplication(nullptr, "1", nullptr));
    EXPECT_EQ(3, writer.setEncodingApplication("x", nullptr, nullptr));
    // The empty name still produces the joining space, as the expected " 7.0.0" below shows.
    ASSERT_EQ(0, writer.setEncodingApplication("", "7.0.0", "made here"));
    ASSERT_EQ(0, writer.buildDatabase(params, db));
    HCIMetadataAccessor accessor(db);
    const char* text = nullptr;
    ASSERT_EQ(0, accessor.getScalar("IMAGE::ENCODING_APPLICATION", HCI_MD_ASCII, text));
    EXPECT_STREQ(" 7.0.0", text);
    ASSERT_EQ(0, accessor.getScalar("IMAGE::FORMAT", HCI_MD_ASCII, text));
    EXPECT_STREQ("JPEG 2000", text);
    EXPECT_TRUE(db.has("IMAGE::ENCODING_COMMENT"));
    EXPECT_TRUE(db.has("IMAGE::HCI_PKIT_VERSION"));
}

// One precision case: a sample type, the precision set on its sample, and the range expected in
// the database.
struct RangeCase {
    const char* name;
    HCISampleDataType type;
    int precision;
    double low, high; // expected range; NaN: no range from the precision
};

// The range a reduced precision records: 0 to 2^P - 1 unsigned, and
// -2^(P-1) to 2^(P-1) - 1 signed.
TEST(JP2MetadataBoxWriter, PrecisionRecordsItsRange)
{
    // u12 is 0..4095 and s12 is -2048..2047; s7 is -64..63 inside an 8-bit signed sample. u8full
    // uses the type's whole precision, so it must record no precision range.
    const RangeCase cases[] = {
        {"u12", HCI_SAMPLE_UINT16, 12, 0, 4095},
        {"s12", HCI_SAMPLE_INT16, 12, -2048, 2047},
        {"s7", HCI_SAMPLE_INT8, 7, -64, 63},
        {"u8full", HCI_SAMPLE_UINT8, 8, std::nan(""), std::nan("")},
    };
    for (const RangeCase& c : cases) {
        SourceImage image(HCI_CS_GREY, 1, c.type, 8, 8);
        image.pixel.getSample(0)->setPrecision(uint32_t(c.precision));
        HCIRefPtr<HCIImageStage> stage = image.stage();
        JPCWriterParams params;
        params.setFromStage(stage.get());
        JP2MetadataBoxWriter writer(stage.get());
        HCIMetadataDatabase db;
        ASSERT_EQ(0, writer.buildDatabase(params, db)) << c.name;
        HCIPixel minimum(image.pixel), maximum(image.pixel);
        const int32_t status = HCIMetadataAccessor(db).getDynamicRange(minimum, maximum);
        // NaN marks a case where any stored range may only be the full range of the stage itself.
        if (std::isnan(c.low)) {
            // Only the full range of the stage itself, if anything.
            if (status == 0) {
                EXPECT_TRUE(minimum.isMinimum() && maximum.isMaximum()) << c.name;
            }
            continue;
        }
        ASSERT_EQ(0, status) << c.name;
        EXPECT_EQ(c.low, minimum.getSample(0)->getValueAsDouble()) << c.name;
        EXPECT_EQ(c.high, maximum.getSample(0)->getValueAsDouble()) << c.name;
    }
}

TEST(JP2MetadataBoxWriter, BandRangesBecomeOneRange)
{
    // Three 8-bit bands get different stage ranges, which must come back as one shared range.
    SourceImage image(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 8, 8);
    HCIRefPtr<HCIImageStage> stage = image.stage();
    HCIPixel minimum(image.pixel), maximum(image.pixel);
    const double lows[] = {10, 5, 30}, highs[] = {200, 220, 255};
    for (uint16_t b = 0; b < 3; ++b) {
        minimum.getSample(b)->setValueFromDouble(lows[b]);
        maximum.getSample(b)->setValueFromDouble(highs[b]);
    }
    ASSERT_EQ(0, stage->setDynamicRange(minimum, maximum));
    JPCWriterParams params;
    params.setFromStage(stage.get());
    HCIMetadataDatabase db;
    ASSERT_EQ(0, JP2MetadataBoxWriter(stage.get()).buildDatabase(params, db));
    HCIPixel gotMin(image.pixel), gotMax(image.pixel);
    ASSERT_EQ(0, HCIMetadataAccessor(db).getDynamicRange(gotMin, gotMax));
    for (uint16_t b = 0; b < 3; ++b) {
        // The least minimum is 5 (band 1) and the greatest maximum is 255 (band 2), applied to all
        // three bands.
        EXPECT_EQ(5.0, gotMin.getSample(b)->getValueAsDouble());
        EXPECT_EQ(255.0, gotMax.getSample(b)->getValueAsDouble());
    }
}

// A file written from a north-up image reads back north-up.
TEST(JP2MetadataBoxWriter, GeoreferenceRoundTripsThroughTheReader)
{
    SourceImage image(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, 16, 12);
    image.fillSmooth();
    HCIRefPtr<HCIImageStage> stage = image.stage();
    // Origin 1000, 5000 with steps 10 and -10. The reader must report the same values and an
    // explicit, not implicit, georeference.
    ASSERT_EQ(0, stage->setGeoCoord(HCIGeoCoord(1000.0, 5000.0, 10.0, -10.0, 0.0, 0.0)));
    const WrittenFile file = writeStages({stage.get()});
    ASSERT_EQ(0, file.status);
    MemoryReader read(file.bytes);
    ASSERT_EQ(0, read.status());
    JPCReader* reader = read.reader();
    ASSERT_TRUE(reader->getGeoCoord());
    EXPECT_FALSE(reader->isGeoCoordImplicit());
    EXPECT_EQ(1000.0, reader->getGeoCoord()->getX());
    EXPECT_EQ(5000.0, reader->getGeoCoord()->getY());
    EXPECT_EQ(10.0, reader->getGeoCoord()->getXRes());
    EXPECT_EQ(-10.0, reader->getGeoCoord()->getYRes());
}

} // namespace
} // namespace Halcyra
