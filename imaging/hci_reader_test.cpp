/*
 * Tests the reader stages on small concrete cases. EmptyReader is a geo reader that decodes
 * nothing, and it checks how properties and metadata are copied from images and databases.
 * RecordingStream wraps in-memory bytes and logs each read's position and size, so the raw
 * reader's offsets, run lengths and avoided seeks can be compared exactly; it can also cut
 * delivery short with a chosen error. counting fills data whose bytes reveal their own offsets.
 * The world-file fixture writes files into a fresh temporary directory beside an image path that
 * is never created.
 */
#include "hci_reader.h"
#include "hci_metadata_accessor.h"
#include "hci_testing.h"

#include "hc_filespec.h"
#include "hc_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// A concrete reader with no pixels of its own.
class EmptyReader : public HCIGeoImageReader {
protected:
    // Decoding is never exercised through EmptyReader; the three stubs only make the class
    // concrete.
    int32_t decodeBegin(const HCISceneRect&) override { return 0; }
    int32_t decodeStrip(HCIBandBuffer&, const HCISceneRect&) override { return 0; }
    int32_t decodeEnd() override { return 0; }
};

TEST(ImageReader, DefaultsAfterInitWithNone)
{
    HCIRefPtr<EmptyReader> reader;
    reader.adopt(new EmptyReader);
    // The cast selects the HCIImage overload, which sits beside init(bool) through the using
    // declaration.
    ASSERT_EQ(reader->init(static_cast<const HCIImage*>(nullptr)), 0);
    EXPECT_EQ(reader->getWidth(), 0u);
    EXPECT_EQ(reader->getHeight(), 0u);
    EXPECT_EQ(reader->getMinMagnification(), 1.0);
    EXPECT_EQ(reader->getMaxMagnification(), 1.0);
    // Strip height 16 and selectivity are what the override chain holds when init(null) sets
    // nothing.
    EXPECT_EQ(reader->getStripHeight(), 16u);
    EXPECT_TRUE(reader->isSelective());
    EXPECT_EQ(reader->getBackgroundPixel(), nullptr);
    EXPECT_EQ(reader->getGeoCoord(), nullptr);
    // init(null) still leaves a database, just an empty one.
    ASSERT_NE(reader->getMetadata(), nullptr);
    EXPECT_EQ(reader->getMetadata()->getNumEntries(), 0u);
    EXPECT_EQ(reader->getPixelMask(), nullptr);
}

TEST(ImageReader, PixelPropsResetTheDynamicRange)
{
    HCIRefPtr<EmptyReader> reader;
    reader.adopt(new EmptyReader);
    const HCIPixel pixel = makePixel(HCI_SAMPLE_UINT16, 2);
    // Setting the pixel resets the dynamic range to the 16-bit type's full span, 0 to 65535.
    ASSERT_EQ(reader->setPixelProps(pixel), 0);
    EXPECT_EQ(reader->getMinDynamicRange()->getSample(1)->getValueUInt16(), 0);
    EXPECT_EQ(reader->getMaxDynamicRange()->getSample(1)->getValueUInt16(), 65535);
    HCIPixel low = pixel, high = pixel;
    low.setAllValues(10);
    high.setAllValues(4000);
    ASSERT_EQ(reader->setDynamicRange(low, high), 0);
    EXPECT_EQ(reader->getMaxDynamicRange()->getSample(0)->getValueUInt16(), 4000);
    // Setting the same pixel again discards the 10 to 4000 range.
    ASSERT_EQ(reader->setPixelProps(pixel), 0);
    EXPECT_EQ(reader->getMinDynamicRange()->getSample(0)->getValueUInt16(), 0);
    EXPECT_EQ(reader->getMaxDynamicRange()->getSample(0)->getValueUInt16(), 65535);
    // Precision 0 yields the sample's full 16 bits.
    ASSERT_EQ(reader->setPrecision(0), 0);
    EXPECT_EQ(reader->getPixelProps()->getSample(0)->getPrecision(), 16u);
    ASSERT_EQ(reader->setPrecision(40), 0); // clamped by the sample
    EXPECT_EQ(reader->getPixelProps()->getSample(0)->getPrecision(), 16u);
}

TEST(ImageReader, InitFromAnotherImage)
{
    const HCIPixel pixel = makePixel(HCI_SAMPLE_UINT8, 3);
    HCIRefPtr<RampStage> source;
    // A 20 x 10 ramp with magnifications from 0.5 to 1.0; its background and metadata are what the
    // reader must copy.
    source.adopt(RampStage::create(pixel, 20, 10, 0.5, 1.0));
    HCIPixel background = pixel;
    background.setAllValues(3);
    source->setBackgroundPixel(&background);
    HCIMetadataDatabase db;
    HCIMetadataAccessor accessor(db);
    ASSERT_EQ(accessor.setScalar("IMAGE::WIDTH", HCI_MD_UINT32, uint32_t(20)), 0);
    ASSERT_EQ(accessor.setScalar("USER::COMMENTS", HCI_MD_ASCII, "kept"), 0);
    ASSERT_EQ(source->initMetadata(&db), 0);

    HCIRefPtr<EmptyReader> reader;
    reader.adopt(new EmptyReader);
    ASSERT_EQ(reader->setDimensions(20, 5), 0); // a height the implicit georeference must not keep
    ASSERT_EQ(reader->init(source.get()), 0);
    EXPECT_EQ(reader->getWidth(), 20u);
    // init replaced the earlier 20 x 5 with the source's 20 x 10.
    EXPECT_EQ(reader->getHeight(), 10u);
    EXPECT_EQ(reader->getMinMagnification(), 0.5);
    EXPECT_NE(reader->getBackgroundPixel(), source->getBackgroundPixel()); // a copy
    EXPECT_EQ(reader->getBackgroundPixel()->getSample(1)->getValueUInt8(), 3);
    EXPECT_TRUE(reader->isGeoCoordImplicit());
    // The implicit georeference's Y is the height minus one: 9 for 10 rows, not the 4 that the
    // earlier height would give.
    EXPECT_EQ(reader->getGeoCoord()->getY(), 9.0);
    // IMAGE::WIDTH is an image-property key and is stripped, while the user key survives.
    EXPECT_FALSE(reader->getMetadata()->has("IMAGE::WIDTH"));
    EXPECT_TRUE(reader->getMetadata()->has("USER::COMMENTS"));

    // An explicit georeference is copied.
    ASSERT_EQ(source->setGeoCoord(HCIGeoCoord(100, 200, 2, -2, 0, 0, "LOCAL_CS[\"x\"]")), 0);
    // Initialising again from an image with an explicit georeference replaces the implicit one and
    // keeps its WKT.
    ASSERT_EQ(reader->init(source.get()), 0);
    EXPECT_FALSE(reader->isGeoCoordImplicit());
    EXPECT_EQ(reader->getGeoCoord()->getX(), 100.0);
    EXPECT_STREQ(reader->getGeoCoord()->getWKT(), "LOCAL_CS[\"x\"]");
}

TEST(ImageReader, InitMetadataReplacesTheEntriesButKeepsItsOwnDatabase)
{
    HCIRefPtr<EmptyReader> reader;
    reader.adopt(new EmptyReader);
    HCIMetadataDatabase first;
    HCIMetadataAccessor(first).setScalar("USER::CREDIT", HCI_MD_ASCII, "one");
    // The reader copies into a database of its own rather than keeping the one passed.
    ASSERT_EQ(reader->initMetadata(&first), 0);
    const HCIMetadataDatabase* own = reader->getMetadata();
    ASSERT_NE(own, &first);

    HCIMetadataDatabase second;
    HCIMetadataAccessor(second).setScalar("USER::COPYRIGHT", HCI_MD_ASCII, "two");
    ASSERT_EQ(reader->initMetadata(&second), 0);
    EXPECT_EQ(reader->getMetadata(), own); // emptied and refilled in place
    EXPECT_FALSE(own->has("USER::CREDIT"));
    EXPECT_TRUE(own->has("USER::COPYRIGHT"));

    // Its own database given back keeps its entries.
    ASSERT_EQ(reader->initMetadata(own), 0);
    // Passing its own database back does not empty it before copying, so the one entry remains.
    EXPECT_EQ(own->getNumEntries(), 1u);
    EXPECT_TRUE(own->has("USER::COPYRIGHT"));

    // Null empties the reader's database in place.
    ASSERT_EQ(reader->initMetadata(nullptr), 0);
    EXPECT_EQ(own->getNumEntries(), 0u);
}

TEST(ImageReader, InitFromAnImageWithoutGeoreferenceGivesTheImplicitOne)
{
    HCIRefPtr<EmptyReader> bare;
    bare.adopt(new EmptyReader);
    // The bare reader has dimensions but never got a georeference.
    bare->init(false);
    bare->setPixelProps(makePixel(HCI_SAMPLE_UINT8, 1));
    bare->setDimensions(4, 6);
    ASSERT_EQ(bare->getGeoCoord(), nullptr);
    HCIRefPtr<EmptyReader> reader;
    reader.adopt(new EmptyReader);
    ASSERT_EQ(reader->init(bare.get()), 0);
    ASSERT_NE(reader->getGeoCoord(), nullptr);
    EXPECT_TRUE(reader->isGeoCoordImplicit());
    // 6 rows give an implicit Y of 5.
    EXPECT_EQ(reader->getGeoCoord()->getY(), 5.0);
}

TEST(ImageReader, InitFromMetadata)
{
    const HCIPixel rgb16(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16);
    HCIMetadataDatabase db;
    HCIMetadataAccessor accessor(db);
    // The database describes 16-bit RGB with a 0 to 4095 range, a background of 17 and an explicit
    // georeference, but has no no-data pixel or lookup table.
    ASSERT_EQ(accessor.setColorScheme(rgb16, false), 0);
    HCIPixel low = rgb16, high = rgb16;
    low.setAllValues(0);
    high.setAllValues(4095);
    ASSERT_EQ(accessor.setDynamicRange(low, high), 0);
    HCIPixel background = rgb16;
    background.setAllValues(17);
    ASSERT_EQ(accessor.setBackgroundPixel(background), 0);
    ASSERT_EQ(accessor.setGeoCoord(HCIGeoCoord(10, 20, 0.5, -0.5, 0, 0)), 0);
    ASSERT_EQ(accessor.setScalar("USER::COMMENTS", HCI_MD_ASCII, "kept"), 0);

    HCIRefPtr<EmptyReader> reader;
    reader.adopt(new EmptyReader);
    ASSERT_EQ(reader->init(false), 0);
    ASSERT_EQ(reader->initMetadata(&db), 0);
    // Dimensions are set before initFromMetadata, which does not set them itself.
    ASSERT_EQ(reader->setDimensions(8, 8), 0);
    // Start from a grey 8-bit guess: the database completes it.
    ASSERT_EQ(reader->initFromMetadata(db, HCIPixel(HCI_CS_GREY, 3, HCI_SAMPLE_UINT8), true, true), 0);
    // With takePixelProps, the database's color scheme replaces the grey 8-bit guess.
    EXPECT_EQ(reader->getColorSpace(), HCI_CS_RGB);
    EXPECT_EQ(reader->getDataType(), HCI_SAMPLE_UINT16);
    EXPECT_EQ(reader->getMaxDynamicRange()->getSample(2)->getValueUInt16(), 4095);
    ASSERT_NE(reader->getBackgroundPixel(), nullptr);
    EXPECT_EQ(reader->getBackgroundPixel()->getSample(0)->getValueUInt16(), 17);
    // With no no-data pixel and no lookup table in the database, both stay null.
    EXPECT_EQ(reader->getNoDataPixel(), nullptr);
    EXPECT_EQ(reader->getPixelLookupTable(), nullptr);
    EXPECT_FALSE(reader->isGeoCoordImplicit());
    EXPECT_EQ(reader->getGeoCoord()->getXRes(), 0.5);
    const HCIMetadataDatabase* own = reader->getMetadata();
    // The color scheme, origin and range keys stood for values the reader now holds, so they are
    // removed; the comment key stays.
    EXPECT_FALSE(own->has("IMAGE::COLOR_SCHEME"));
    EXPECT_FALSE(own->has("IMAGE::XY_ORIGIN"));
    EXPECT_FALSE(own->has("IMAGE::DYNAMIC_RANGE_WINDOW"));
    EXPECT_TRUE(own->has("USER::COMMENTS"));

    // Without the georeference keys the implicit one is taken.
    HCIMetadataDatabase empty;
    // Without takePixelProps, rgb16 is used as given. The empty database has no range keys, so the
    // full 16-bit span applies; it has no background, so the earlier one is cleared; and it has no
    // georeference, so the implicit one is taken.
    ASSERT_EQ(reader->initFromMetadata(empty, rgb16, false, true), 0);
    EXPECT_TRUE(reader->isGeoCoordImplicit());
    EXPECT_EQ(reader->getBackgroundPixel(), nullptr);
    EXPECT_EQ(reader->getMaxDynamicRange()->getSample(0)->getValueUInt16(), 65535);
}

// --------------------------------------------------------------- raw reader

// A memory stream that records the position of every read, and can stop
// delivering after a byte budget with an error of its own.
class RecordingStream : public HCIOMemStream {
public:
    // Each read logs where the stream stood and how many bytes were asked for, before any budget
    // cuts the count.
    uint32_t read(void* buffer, uint32_t count) override
    {
        reads.emplace_back(tell(), count);
        // A budget of -1 delivers everything. Otherwise at most budget bytes come through over all
        // reads, after which reads come up short.
        if (budget >= 0) {
            const uint32_t allowed = uint32_t(std::min<int64_t>(budget, count));
            budget -= allowed;
            return HCIOMemStream::read(buffer, allowed);
        }
        return HCIOMemStream::read(buffer, count);
    }
    // The error a short read should report; it stays 1 unless a test sets it.
    int32_t getLastError() const override { return lastError; }
    int32_t seek(int64_t offset, int32_t origin) override
    {
        // Counts seeks to where the stream already stands, which readAt is expected to skip.
        if (origin == HC_SEEK_SET && offset == tell())
            ++seeksInPlace;
        return HCIOMemStream::seek(offset, origin);
    }

    std::vector<std::pair<int64_t, uint32_t>> reads;
    int seeksInPlace = 0;
    int64_t budget = -1;
    int32_t lastError = 1;
};

struct RawImage {
    std::vector<uint8_t> bytes;
    RecordingStream stream;

    // bytes is declared before stream, so the memory exists when the stream is set over it. The
    // stream is left open at skip, where initialize takes the data to start.
    explicit RawImage(std::vector<uint8_t> data, uint32_t skip = 0) : bytes(std::move(data))
    {
        stream.initialize(bytes.data(), uint32_t(bytes.size()));
        stream.open();
        stream.seek(skip, HC_SEEK_SET);
    }
};

HCIRefPtr<HCIRawImageReader> makeRaw(RawImage& image, uint32_t layout, const HCIPixel& pixel, uint32_t width,
                                     uint32_t height, int32_t expected = 0)
{
    HCIRefPtr<HCIRawImageReader> reader;
    reader.adopt(HCIRawImageReader::create());
    reader->setLayout(layout);
    // The result is checked with EXPECT, and the reader is returned even when initialize failed,
    // so callers can probe its state.
    EXPECT_EQ(reader->initialize(&image.stream, pixel, width, height, true), expected);
    return reader;
}

// Byte i holds first + i modulo 256, so in images under 256 bytes each value names its own offset.
std::vector<uint8_t> counting(size_t n, uint8_t first = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(first + i);
    return v;
}

TEST(RawReader, StreamSizeMustMatchTheImage)
{
    const HCIPixel pixel = makePixel(HCI_SAMPLE_UINT8, 2);
    RawImage exact(counting(80));
    // Two 8-bit bands of 10 x 4 in BSQ give 10-byte rows, so 10 x 4 x 2 = 80 bytes are expected.
    auto reader = makeRaw(exact, HCIRawImageReader::kBSQ, pixel, 10, 4);
    EXPECT_EQ(reader->getRowBytes(), 10u);
    EXPECT_FALSE(exact.stream.isOpen()); // closed until a strip is read
    const HCIMetadataDatabase* md = reader->getMetadata();
    HCIMetadataAccessor accessor(const_cast<HCIMetadataDatabase&>(*md));
    const char* name = nullptr;
    ASSERT_EQ(accessor.getInputName(name), 0);
    EXPECT_STREQ(name, exact.stream.getID());
    double size = 0;
    ASSERT_EQ(accessor.getInputFileSize(size), 0);
    EXPECT_EQ(size, 80.0);
    // The implicit georeference of 4 rows has a Y of 3.
    EXPECT_TRUE(reader->isGeoCoordImplicit());
    EXPECT_EQ(reader->getGeoCoord()->getY(), 3.0);

    RawImage longer(counting(81));
    // One byte too many is a mismatch. BIP with 20-byte rows also expects 80, so 79 fails.
    makeRaw(longer, HCIRawImageReader::kBSQ, pixel, 10, 4, HCI_STREAM_SIZE_MISMATCH);
    RawImage bip(counting(80));
    makeRaw(bip, HCIRawImageReader::kBIP, pixel, 10, 4, 0);
    RawImage bipShort(counting(79));
    makeRaw(bipShort, HCIRawImageReader::kBIP, pixel, 10, 4, HCI_STREAM_SIZE_MISMATCH);
    RawImage empty(std::vector<uint8_t>(1)); // a one-byte block, positioned at its end
    empty.stream.seek(1, HC_SEEK_SET);
    // With the position at the end of the single byte, the data size is 0, which initialize
    // accepts without a size check.
    makeRaw(empty, HCIRawImageReader::kBSQ, pixel, 10, 4, 0);
    RawImage unknown(counting(80));
    // Layout 4 is unknown, and initialize answers HC_FAILURE for it.
    makeRaw(unknown, 4, pixel, 10, 4, HC_FAILURE);

    HCIRefPtr<HCIRawImageReader> none;
    none.adopt(HCIRawImageReader::create());
    EXPECT_EQ(none->initialize(nullptr, pixel, 1, 1, true), HC_NULL_ARGUMENT);
}

TEST(RawReader, BilReadsEachBandLineAtItsOffset)
{
    const HCIPixel pixel = makePixel(HCI_SAMPLE_UINT8, 3);
    RawImage image(counting(10 * 3 * 4));
    auto reader = makeRaw(image, HCIRawImageReader::kBIL, pixel, 10, 4);
    image.stream.reads.clear();
    HCIBandBuffer buffer(pixel, 3, 2);
    // Columns 2 to 4 of rows 1 and 2 are narrower than the 10-byte row, so each band line is read
    // alone at (row x 3 + band) x 10 + 2. That gives 32, 42 and 52 for row 1 and 62, 72 and 82 for
    // row 2.
    ASSERT_EQ(reader->read(HCISceneRect(2, 1, 3, 2, 1.0), buffer), 0);
    const std::vector<std::pair<int64_t, uint32_t>> expected = {{32, 3}, {42, 3}, {52, 3},
                                                                {62, 3}, {72, 3}, {82, 3}};
    EXPECT_EQ(image.stream.reads, expected);
    // Column 0, row 0, band 1 is byte 42, and column 2, row 1, band 2 is (2 x 3 + 2) x 10 + 4 =
    // 84.
    EXPECT_EQ(sampleAt(buffer, 0, 0, 1), 42u);
    EXPECT_EQ(sampleAt(buffer, 2, 1, 2), 84u);
    // The read ends with the stream closed.
    EXPECT_FALSE(image.stream.isOpen());
}

TEST(RawReader, DataAfterTheStreamsStartPosition)
{
    // Seven bytes of something else come first; the reader's data starts
    // where the stream stood at initialisation, on every reopened strip.
    const HCIPixel pixel = makePixel(HCI_SAMPLE_UINT16, 1);
    std::vector<uint8_t> bytes(7, 0xEE);
    const std::vector<uint8_t> data = counting(2 * 4 * 3, 1);
    bytes.insert(bytes.end(), data.begin(), data.end());
    RawImage image(bytes, 7);
    // Two-byte samples in a 4 x 3 image make 24 data bytes after the 7-byte prefix.
    auto reader = makeRaw(image, HCIRawImageReader::kBIP, pixel, 4, 3);
    EXPECT_EQ(reader->getDataStart(), 7);
    EXPECT_EQ(reader->getDataSize(), 24);
    // A strip height of 1 gives three strips, each reopening the stream and seeking past the
    // prefix again.
    ASSERT_EQ(reader->setStripHeight(1), 0);
    HCIBandBuffer buffer(pixel, 4, 3);
    ASSERT_EQ(reader->read(HCISceneRect(0, 0, 4, 3, 1.0), buffer), 0);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const size_t i = 2 * (size_t(y) * 4 + x);
            // The expected value takes the first byte of each sample as its low byte.
            EXPECT_EQ(sampleAt(buffer, x, y, 0), uint64_t(data[i]) | uint64_t(data[i + 1]) << 8);
        }
}

TEST(RawReader, ShortReadsFailWithTheStreamsError)
{
    const HCIPixel pixel = makePixel(HCI_SAMPLE_UINT8, 1);
    RawImage image(counting(40));
    auto reader = makeRaw(image, HCIRawImageReader::kBSQ, pixel, 10, 4);
    image.stream.budget = 15; // the second row comes up short
    image.stream.lastError = 77;
    HCIBandBuffer buffer(pixel, 10, 4);
    // Only 15 of the 40 bytes arrive, and the reader returns the stream's own error 77 with the
    // stream closed again.
    EXPECT_EQ(reader->read(HCISceneRect(0, 0, 10, 4, 1.0), buffer), 77);
    EXPECT_FALSE(image.stream.isOpen());
    image.stream.budget = 5;
    image.stream.lastError = 0; // a stream without an error still fails the read
    // Five bytes with no recorded error fail with HC_FAILURE instead.
    EXPECT_EQ(reader->read(HCISceneRect(0, 0, 10, 4, 1.0), buffer), HC_FAILURE);

    // An empty stream is accepted at initialisation, but has no pixels.
    RawImage empty(std::vector<uint8_t>(1));
    empty.stream.seek(1, HC_SEEK_SET);
    // The data size is 0, so reading past it comes up short and the read fails.
    auto hollow = makeRaw(empty, HCIRawImageReader::kBIP, pixel, 10, 4);
    EXPECT_EQ(hollow->read(HCISceneRect(0, 0, 10, 4, 1.0), buffer), HC_FAILURE);
}

TEST(RawReader, BipIntoFewerBandsUsesTheReadersPixelLayout)
{
    // Three interleaved bands of mixed sizes; the strip buffer takes only
    // the first two.
    HCISample samples[3] = {HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_UINT8),
                            HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_UINT16),
                            HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_FLOAT64)};
    const HCIPixel pixel(samples, 3, HCI_CS_MULTISPECTRAL);
    // 8-, 16- and 64-bit samples make an 11-byte pixel.
    const uint32_t w = 5, h = 3, stride = 11;
    RawImage image(counting(size_t(stride) * w * h));
    auto reader = makeRaw(image, HCIRawImageReader::kBIP, pixel, w, h);
    // The strip buffer has only the first two bands, so the stride skips the 8-byte third sample.
    HCIBandBuffer strip(HCIPixel(samples, 2, HCI_CS_MULTISPECTRAL), 3, 2);
    ASSERT_EQ(reader->readBegin(HCISceneRect(2, 1, 3, 2, 1.0)), 0);
    ASSERT_EQ(reader->getNumStrips(), 1u);
    ASSERT_EQ(reader->readStrip(strip, reader->getStripScene(0)), 0);
    ASSERT_EQ(reader->readEnd(), 0);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x) {
            // Pixel (2 + x, 1 + y) starts at its index times 11. Band 0 is its first byte and band
            // 1 the next two, low byte first.
            const size_t at = (size_t(1 + y) * w + 2 + x) * stride;
            EXPECT_EQ(sampleAt(strip, x, y, 0), uint64_t(uint8_t(at)));
            EXPECT_EQ(sampleAt(strip, x, y, 1), uint64_t(uint8_t(at + 1)) | uint64_t(uint8_t(at + 2)) << 8);
        }

    // A strip buffer whose band has another sample size is refused.
    HCIBandBuffer wrong(makePixel(HCI_SAMPLE_UINT16, 2), 3, 2);
    ASSERT_EQ(reader->readBegin(HCISceneRect(2, 1, 3, 2, 1.0)), 0);
    // A 16-bit band 0 against the reader's 8-bit one is refused before the stream is read.
    EXPECT_EQ(reader->readStrip(wrong, reader->getStripScene(0)), HCI_PIXEL_DATA_TYPE_MISMATCH);
    reader->readEnd();
}

TEST(RawReader, PlanarLayoutsIntoFewerBandsKeepTheStreamsBandCount)
{
    // Three bands of 4 x 3 bytes; the strip buffer takes the first two. The
    // lines of each band lie where the stream's three bands put them.
    const HCIPixel pixel = makePixel(HCI_SAMPLE_UINT8, 3);
    const uint32_t w = 4, h = 3, bands = 3;
    for (uint32_t layout : {uint32_t(HCIRawImageReader::kBSQ), uint32_t(HCIRawImageReader::kBIL)}) {
        SCOPED_TRACE(layout == HCIRawImageReader::kBSQ ? "BSQ" : "BIL");
        RawImage image(counting(size_t(w) * h * bands));
        auto reader = makeRaw(image, layout, pixel, w, h);
        HCIBandBuffer strip(makePixel(HCI_SAMPLE_UINT8, 2), 2, 2);
        ASSERT_EQ(reader->readBegin(HCISceneRect(1, 1, 2, 2, 1.0)), 0);
        ASSERT_EQ(reader->readStrip(strip, reader->getStripScene(0)), 0);
        ASSERT_EQ(reader->readEnd(), 0);
        for (uint16_t b = 0; b < 2; ++b)
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < 2; ++x) {
                    const uint32_t row = 1 + y, column = 1 + x;
                    // BSQ puts band b's row at (b x h + row) x w, and BIL at (row x 3 + b) x w.
                    // With only 36 bytes, every value equals its offset.
                    const uint32_t at = layout == HCIRawImageReader::kBSQ ? (b * h + row) * w + column
                                                                          : (row * bands + b) * w + column;
                    EXPECT_EQ(sampleAt(strip, x, y, b), at) << "band " << b << " at " << x << "," << y;
                }
    }
}

TEST(RawReader, UnknownLayoutWhileReading)
{
    const HCIPixel pixel = makePixel(HCI_SAMPLE_UINT8, 1);
    RawImage image(counting(16));
    auto reader = makeRaw(image, HCIRawImageReader::kBIP, pixel, 4, 4);
    // Layout 9 drops the setup, but decodeStrip reports the unknown layout first and never opens
    // the stream.
    reader->setLayout(9);
    HCIBandBuffer buffer(pixel, 4, 4);
    EXPECT_EQ(reader->read(HCISceneRect(0, 0, 4, 4, 1.0), buffer), HCI_UNKNOWN_LAYOUT);
    EXPECT_FALSE(image.stream.isOpen());
}

TEST(RawReader, ReinitialisingOrChangingTheLayoutNeverOverrunsTheRowBuffer)
{
    // Three 8-bit bands of 4 x 2: a BSQ row holds 4 bytes, a BIP row 12.
    const HCIPixel pixel = makePixel(HCI_SAMPLE_UINT8, 3);
    HCIBandBuffer buffer(pixel, 4, 2);
    const HCISceneRect scene(0, 0, 4, 2, 1.0);
    // Each case starts with a working reader and then makes its row buffer stale.
    struct Case {
        const char* what;
        uint32_t first;   // layout of the first, successful initialize
        uint32_t later;   // layout set afterwards
        size_t laterSize; // stream size of a second initialize (0: none)
        int32_t laterResult;
    } cases[] = {
        {"layout changed after initialize", HCIRawImageReader::kBSQ, HCIRawImageReader::kBIP, 0, 0},
        {"layout changed to BIL", HCIRawImageReader::kBIP, HCIRawImageReader::kBIL, 0, 0},
        {"a second initialize failing its size check", HCIRawImageReader::kBSQ, HCIRawImageReader::kBIP, 23,
         HCI_STREAM_SIZE_MISMATCH},
        {"a second initialize with an unknown layout", HCIRawImageReader::kBSQ, 7, 24, HC_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawImage image(counting(24));
        auto reader = makeRaw(image, c.first, pixel, 4, 2);
        // The first read proves the setup works before it is disturbed.
        ASSERT_EQ(reader->read(scene, buffer), 0);
        reader->setLayout(c.later);
        if (c.laterSize) {
            RawImage other(counting(c.laterSize));
            // 23 bytes misses BIP's 12 x 2 = 24. A failing second initialize has already dropped
            // the first setup, so reads answer HC_NOT_INITIALIZED, or HCI_UNKNOWN_LAYOUT for
            // layout 7, which decodeStrip checks first.
            EXPECT_EQ(reader->initialize(&other.stream, pixel, 4, 2, true), c.laterResult);
            EXPECT_EQ(reader->read(scene, buffer), c.later == 7 ? HCI_UNKNOWN_LAYOUT : HC_NOT_INITIALIZED);
            continue;
        }
        EXPECT_EQ(reader->read(scene, buffer), HC_NOT_INITIALIZED) << "initialise again after a layout change";
        // initialize left the stream closed, and it needs an open one.
        ASSERT_EQ(image.stream.open(), 0);
        ASSERT_EQ(reader->initialize(&image.stream, pixel, 4, 2, true), 0);
        ASSERT_EQ(reader->read(scene, buffer), 0);
        // Band 1 of pixel (3, 1): BIP byte 1 * 12 + 3 * 3 + 1 = 22, BIL (1 * 3 + 1) * 4 + 3 = 19.
        EXPECT_EQ(sampleAt(buffer, 3, 1, 1), c.later == HCIRawImageReader::kBIP ? 22u : 19u);
    }
}

TEST(RawReader, WholeRowsAreReadWithOneCallWithoutSeekingInPlace)
{
    // Two 16-bit bands of 5 x 6; strips of 4 rows: every strip's rows follow
    // each other (per band for BSQ), so each strip needs one read per run.
    const HCIPixel pixel = makePixel(HCI_SAMPLE_UINT16, 2);
    // Two 16-bit bands of 5 x 6 take 120 bytes, and a strip height of 4 splits the image into rows
    // 0 to 3 and rows 4 to 5.
    const uint32_t w = 5, h = 6;
    // BIP and BIL both have 20-byte runs of whole rows, so the strips read 80 and then 40 bytes.
    // BSQ reads each band's 40 and then 20 bytes, from planes starting at 0 and 60.
    struct Case {
        uint32_t layout;
        std::vector<std::pair<int64_t, uint32_t>> reads;
    } cases[] = {
        {HCIRawImageReader::kBIP, {{0, 80}, {80, 40}}},
        {HCIRawImageReader::kBIL, {{0, 80}, {80, 40}}},
        {HCIRawImageReader::kBSQ, {{0, 40}, {60, 40}, {40, 20}, {100, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        RawImage image(counting(size_t(w) * h * 4));
        auto reader = makeRaw(image, c.layout, pixel, w, h);
        ASSERT_EQ(reader->setStripHeight(4), 0);
        image.stream.reads.clear();
        image.stream.seeksInPlace = 0;
        HCIBandBuffer buffer(pixel, w, h);
        ASSERT_EQ(reader->read(HCISceneRect(0, 0, w, h, 1.0), buffer), 0);
        EXPECT_EQ(image.stream.reads, c.reads);
        // Moving from one read to the next needs no seek to the current place, and neither does
        // the first read after reopening at offset 0.
        EXPECT_EQ(image.stream.seeksInPlace, 0);
        // Where each layout keeps band 1 of the last pixel.
        const size_t last = c.layout == HCIRawImageReader::kBIP   ? ((h - 1) * w + (w - 1)) * 4 + 2
                            : c.layout == HCIRawImageReader::kBSQ ? (size_t(w) * h + (h - 1) * w + (w - 1)) * 2
                                                                  : (((h - 1) * 2 + 1) * w + (w - 1)) * 2;
        // All three layouts put band 1 of the last pixel at byte 118, each reaching it by a
        // different formula.
        EXPECT_EQ(sampleAt(buffer, w - 1, h - 1, 1), uint64_t(uint8_t(last)) | uint64_t(uint8_t(last + 1)) << 8);
    }
}

// -------------------------------------------------------------- world files

class WorldFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the Xs to create a unique directory; the image file itself is never
        // written.
        char pattern[] = "/tmp/hci_reader_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The world file beside scan.jpg is scan.jgw.
        image = dir + "/scan.jpg";
    }
    void TearDown() override
    {
        // std::remove simply fails when a test has already deleted the world file, and the
        // directory is removed after it.
        std::remove((dir + "/scan.jgw").c_str());
        rmdir(dir.c_str());
    }
    void writeWorldFile(const char* text)
    {
        FILE* f = std::fopen((dir + "/scan.jgw").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    }
    std::string dir;
    std::string image;
};

TEST_F(WorldFileTest, ReplacesTheNumbersAndKeepsTheWkt)
{
    // Six lines of numbers, from which the test reads 2 and -3 back as the resolutions and 900.5
    // as Y.
    writeWorldFile("2\n0\n0\n-3\n100.5\n900.5\n");
    HCIRefPtr<EmptyReader> reader;
    reader.adopt(new EmptyReader);
    ASSERT_EQ(reader->init(true), 0);
    ASSERT_EQ(reader->setDimensions(10, 10), 0);
    ASSERT_EQ(reader->setGeoCoord(HCIGeoCoord(0, 0, 1, -1, 0, 0, "GEOGCS[\"kept\"]")), 0);
    bool found = false;
    // The flag is on and respected, so the file is read into the stored georeference.
    ASSERT_EQ(reader->readWorldFile(HCFileSpec(image.c_str(), HCFileSpec::kUtf8), found, true), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(reader->getGeoCoord()->getXRes(), 2.0);
    EXPECT_EQ(reader->getGeoCoord()->getYRes(), -3.0);
    EXPECT_EQ(reader->getGeoCoord()->getY(), 900.5);
    // The world file changes only the numbers; the WKT set before stays.
    EXPECT_STREQ(reader->getGeoCoord()->getWKT(), "GEOGCS[\"kept\"]");
    EXPECT_FALSE(reader->isGeoCoordImplicit());
}

TEST_F(WorldFileTest, FlagOffReadsNothingAndNoGeoreferenceStartsFromTheImplicitOne)
{
    writeWorldFile("2\n0\n0\n-3\n100.5\n900.5\n");
    HCIRefPtr<EmptyReader> reader;
    reader.adopt(new EmptyReader);
    ASSERT_EQ(reader->init(false), 0);
    ASSERT_EQ(reader->setDimensions(10, 10), 0);
    const HCFileSpec path(image.c_str(), HCFileSpec::kUtf8);
    bool found = true;
    // With the flag off and respectFlag set, nothing is read, leaving found false and no
    // georeference.
    ASSERT_EQ(reader->readWorldFile(path, found, true), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(reader->getGeoCoord(), nullptr);
    // Not respecting the flag, a reader without a georeference reads it.
    ASSERT_EQ(reader->readWorldFile(path, found, false), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(reader->getGeoCoord()->getX(), 100.5);
    // The implicit georeference it started from carries no WKT.
    EXPECT_EQ(reader->getGeoCoord()->getWKT(), nullptr);

    std::remove((dir + "/scan.jgw").c_str());
    // With the file gone, the call still succeeds and reports that nothing was found.
    ASSERT_EQ(reader->readWorldFile(path, found, false), 0);
    EXPECT_FALSE(found);
}

} // namespace
