// The baseline JPEG reader against libjpeg's own decoding of the fixtures
// (testdata/jpeg/make_fixtures.sh): djpeg's PNM output for grey and RGB,
// libjpeg's raw samples for Adobe CMYK.
#include "hc_jpegImageReader.h"

#include "hc_filespec.h"
#include "hc_status.h"
#include "hci_filter_testing.h"
#include "hci_geocoord.h"
#include "hci_metadata_accessor.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

std::string fixture(const char* name)
{
    // HC_SOURCE_DIR comes from the build, so fixtures are found from any working directory.
    return std::string(HC_SOURCE_DIR) + "/testdata/jpeg/" + name;
}

// Samples of an image, interleaved by pixel.
struct Image {
    uint32_t width = 0, height = 0, components = 0;
    std::string samples;
    uint8_t at(uint32_t x, uint32_t y, uint32_t c) const
    {
        // Samples are interleaved by pixel. For width 45 with 3 components, pixel (2, 1) band 1 is
        // at (1 * 45 + 2) * 3 + 1 = 142.
        return uint8_t(samples[(size_t(y) * width + x) * components + c]);
    }
};

// A binary PGM (P5) or PPM (P6) as djpeg writes it.
Image readPnm(const std::string& path)
{
    const std::string data = hcos::testing::readFile(path);
    Image image;
    char magic[3] = {};
    int maxval = 0, used = 0;
    // %n stores how many characters the header used. On a parse failure the image comes back with
    // no components and no samples.
    if (std::sscanf(data.c_str(), "%2s %u %u %d%n", magic, &image.width, &image.height, &maxval, &used) != 4)
        return image;
    image.components = std::string(magic) == "P6" ? 3 : 1;
    // The + 1 skips the single whitespace byte after maxval. maxval is not checked: each sample is
    // taken as one byte.
    image.samples = data.substr(size_t(used) + 1);
    return image;
}

HCIRefPtr<JpegImageReader> open(const std::string& path, int32_t& status)
{
    HCIRefPtr<JpegImageReader> reader;
    reader.adopt(JpegImageReader::create());
    // The reader is returned even when initialize fails, and status tells the caller which case it
    // is.
    status = reader->initialize(HCFileSpec(path.c_str(), HCFileSpec::kUtf8), false);
    return reader;
}

// A temporary folder, removed with its files.
class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/hcjpegXXXXXX";
        // mkdtemp fills in the template. If it fails, the path stays empty.
        m_path = mkdtemp(name) ? name : "";
    }
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string file(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Each fixture is paired with the colour space and samples the reader should give, and with
// whether the reader inverts them.
struct Oracle {
    const char* file;
    HCIColorSpaceCode colorSpace;
    Image expected;
    bool inverted;
};

std::vector<Oracle> oracles()
{
    // The raw CMYK samples have no header, so their size is given here. They are in the file's
    // stored, uninverted form, which is why this case is marked inverted.
    Image cmyk;
    cmyk.width = 23;
    cmyk.height = 17;
    cmyk.components = 4;
    cmyk.samples = hcos::testing::readFile(fixture("cmyk.raw"));
    return {
        {"grey.jpg", HCI_CS_GREY, readPnm(fixture("grey.pgm")), false},
        {"rgb.jpg", HCI_CS_RGB, readPnm(fixture("rgb.ppm")), false},
        {"cmyk.jpg", HCI_CS_CMYK, cmyk, true},
        {"truncated.jpg", HCI_CS_RGB, readPnm(fixture("truncated.ppm")), false},
    };
}

TEST(JpegReader, DecodesAsLibjpegDoes)
{
    for (const Oracle& o : oracles()) {
        SCOPED_TRACE(o.file);
        // A fixture whose size disagrees with its dimensions fails here, before at() could index
        // past its samples.
        ASSERT_EQ(o.expected.samples.size(), size_t(o.expected.width) * o.expected.height * o.expected.components);
        int32_t status = 0;
        auto reader = open(fixture(o.file), status);
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(reader->usesEightBitBuild());
        EXPECT_EQ(reader->getWidth(), o.expected.width);
        EXPECT_EQ(reader->getHeight(), o.expected.height);
        EXPECT_EQ(reader->getColorSpace(), o.colorSpace);
        EXPECT_EQ(reader->getNumBands(), o.expected.components);
        EXPECT_EQ(reader->getDataType(), HCI_SAMPLE_UINT8);
        EXPECT_EQ(reader->isInverted(), o.inverted);
        HCIBandBuffer out(*reader->getPixelProps(), reader->getWidth(), reader->getHeight());
        ASSERT_EQ(reader->read(HCISceneRect(0, 0, reader->getWidth(), reader->getHeight(), 1.0), out), 0);
        for (uint32_t c = 0; c < o.expected.components; ++c)
            for (uint32_t y = 0; y < o.expected.height; ++y)
                for (uint32_t x = 0; x < o.expected.width; ++x) {
                    // For inverted files the reader turns the inks back. A stored 30 is expected
                    // as 225.
                    const uint8_t want = o.inverted ? uint8_t(255 - o.expected.at(x, y, c)) : o.expected.at(x, y, c);
                    ASSERT_EQ(valueAt(out, x, y, uint16_t(c)), want) << "band " << c << " at " << x << "," << y;
                }
    }
}

TEST(JpegReader, RandomScenesAndRestarts)
{
    // A fixed seed makes the random scenes the same on every run.
    std::mt19937 random(17);
    for (const Oracle& o : oracles()) {
        SCOPED_TRACE(o.file);
        int32_t status = 0;
        auto reader = open(fixture(o.file), status);
        ASSERT_EQ(status, 0);
        // Scenes come in random order, so many start above the rows read.
        RandomReadOptions options;
        options.scenes = 25;
        // The callback returns the expected sample for a band and pixel; its last argument is not
        // used.
        readRandomScenes(reader.get(), random, [&](uint16_t b, int64_t x, int64_t y, double) {
            const uint8_t v = o.expected.at(uint32_t(x), uint32_t(y), b);
            return double(o.inverted ? 255 - v : v);
        }, options);
    }
}

TEST(JpegReader, StripAboveTheDecodedRowsStartsOver)
{
    int32_t status = 0;
    auto reader = open(fixture("rgb.jpg"), status);
    ASSERT_EQ(status, 0);
    const Image expected = readPnm(fixture("rgb.ppm"));
    HCIBandBuffer low(*reader->getPixelProps(), 45, 5);
    // Rows 25 to 29 are read, so decoding runs from row 0 through row 29: 30 rows.
    ASSERT_EQ(reader->read(HCISceneRect(0, 25, 45, 5, 1.0), low), 0);
    EXPECT_EQ(reader->getRowsDecoded(), 30u);
    HCIBandBuffer high(*reader->getPixelProps(), 10, 3);
    // Rows 2 to 4 lie above row 30, so the decompression restarts and stops after row 4, having
    // decoded 5 rows.
    ASSERT_EQ(reader->read(HCISceneRect(7, 2, 10, 3, 1.0), high), 0);
    EXPECT_EQ(reader->getRowsDecoded(), 5u); // decoded again from the top
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 10; ++x)
                ASSERT_EQ(valueAt(high, x, y, uint16_t(c)), expected.at(7 + x, 2 + y, c));
}

TEST(JpegReader, DescribesItself)
{
    int32_t status = 0;
    auto reader = open(fixture("grey.jpg"), status);
    ASSERT_EQ(status, 0);
    EXPECT_FALSE(reader->isSelective());
    EXPECT_TRUE(reader->isGeoCoordImplicit());
    EXPECT_EQ(reader->getBackgroundPixel(), nullptr);
    EXPECT_EQ(reader->getNoDataPixel(), nullptr);
    EXPECT_EQ(reader->getStripHeight(), 1u); // the rows libjpeg delivers per call
    // The accessor takes a non-const database, hence the const_cast.
    HCIMetadataAccessor metadata(const_cast<HCIMetadataDatabase&>(*reader->getMetadata()));
    double size = 0;
    ASSERT_EQ(metadata.getInputFileSize(size), 0);
    EXPECT_EQ(size, double(hcos::testing::readFile(fixture("grey.jpg")).size()));
    const char* name = nullptr;
    ASSERT_EQ(metadata.getInputName(name), 0);
    EXPECT_EQ(std::string(name), fixture("grey.jpg"));
}

TEST(JpegReader, WorldFileBesideTheImage)
{
    TempDir dir;
    hcos::testing::writeFile(dir.file("scene.jpg"), hcos::testing::readFile(fixture("rgb.jpg")));
    hcos::testing::writeFile(dir.file("scene.jgw"), "2\n0\n0\n-2\n500\n900\n");
    HCIRefPtr<JpegImageReader> reader;
    reader.adopt(JpegImageReader::create());
    ASSERT_EQ(reader->initialize(HCFileSpec(dir.file("scene.jpg").c_str(), HCFileSpec::kUtf8), true), 0);
    ASSERT_NE(reader->getGeoCoord(), nullptr);
    EXPECT_FALSE(reader->isGeoCoordImplicit());
    EXPECT_EQ(reader->getGeoCoord()->getX(), 500);
    EXPECT_EQ(reader->getGeoCoord()->getXRes(), 2);
}

TEST(JpegReader, DamagedFilesFailCleanly)
{
    StatusDataStack stack;
    // The test's own status stack catches the records, and the previous stack is put back at the
    // end.
    StatusDataStack* previous = StatusDataStack::install(&stack);
    struct Case {
        const char* file;
        int32_t status;
        const char* message; // part of libjpeg's message
    } cases[] = {
        {"empty.jpg", HC_JPEG_DECODER_ERROR, "Empty input file"},
        {"twelve_bit.jpg", HC_JPEG_DECODER_ERROR, "precision 12"},
        {"zero_height.jpg", HC_JPEG_DECODER_ERROR, "Empty JPEG image"},
        {"bad_huffman.jpg", HC_JPEG_DECODER_ERROR, "Huffman"},
        {"two_components.jpg", HC_JPEG_UNSUPPORTED_COMPONENTS, nullptr},
        {"missing.jpg", 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        int32_t status = 0;
        open(fixture(c.file), status);
        EXPECT_EQ(status, c.status);
        if (!c.message)
            continue;
        ASSERT_NE(stack.lastStatus(), nullptr);
        const auto& records = *stack.lastStatus();
        // A libjpeg failure leaves two records: the status code, then the library's message text.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(static_cast<const RecordStatus&>(*records[0]).code(), HC_JPEG_DECODER_ERROR);
        EXPECT_NE(std::string(static_cast<const RecordString&>(*records[1]).text()).find(c.message),
                  std::string::npos);
    }
    StatusDataStack::install(previous);
}

TEST(JpegReader, ThingsThatAreNotJpegFiles)
{
    TempDir dir;
    // A directory and a FIFO are refused without blocking on the open.
    ASSERT_EQ(mkfifo(dir.file("fifo.jpg").c_str(), 0600), 0);
    ::mkdir(dir.file("folder.jpg").c_str(), 0700);
    hcos::testing::writeFile(dir.file("text.jpg"), "not a JPEG file at all");
    for (const char* name : {"fifo.jpg", "folder.jpg"}) {
        int32_t status = 0;
        open(dir.file(name), status);
        EXPECT_EQ(status, HC_JPEG_CANNOT_OPEN) << name;
    }
    int32_t status = 0;
    open(dir.file("text.jpg"), status);
    // The text file opens, but libjpeg rejects its header.
    EXPECT_EQ(status, HC_JPEG_DECODER_ERROR);
}

TEST(JpegReader, FileGoneDuringTheReadIsAnError)
{
    TempDir dir;
    hcos::testing::writeFile(dir.file("gone.jpg"), hcos::testing::readFile(fixture("rgb.jpg")));
    int32_t status = 0;
    auto reader = open(dir.file("gone.jpg"), status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(::unlink(dir.file("gone.jpg").c_str()), 0);
    // The header's buffer held the whole small file; the restart needs the
    // file again and cannot open it.
    HCIBandBuffer out(*reader->getPixelProps(), 45, 33);
    // Rows 20 to 24 come from the data already buffered, so this read works without the file.
    ASSERT_EQ(reader->read(HCISceneRect(0, 20, 45, 5, 1.0), out), 0);
    // Row 0 is above the rows decoded, so this read must restart, which needs the deleted file.
    EXPECT_EQ(reader->read(HCISceneRect(0, 0, 45, 5, 1.0), out), HC_JPEG_DECODER_ERROR);
    EXPECT_EQ(reader->read(HCISceneRect(0, 0, 45, 5, 1.0), out), HC_JPEG_DECODER_ERROR); // and stays one
}

TEST(JpegReader, FileChangedUnderTheReaderIsRefused)
{
    TempDir dir;
    hcos::testing::writeFile(dir.file("swap.jpg"), hcos::testing::readFile(fixture("grey.jpg")));
    int32_t status = 0;
    auto reader = open(dir.file("swap.jpg"), status);
    ASSERT_EQ(status, 0);
    HCIBandBuffer out(*reader->getPixelProps(), 37, 29);
    ASSERT_EQ(reader->read(HCISceneRect(0, 10, 37, 5, 1.0), out), 0);
    // Now an RGB file of another size: its rows would not fit the buffers.
    hcos::testing::writeFile(dir.file("swap.jpg"), hcos::testing::readFile(fixture("rgb.jpg")));
    // Row 0 forces a restart, and the restart reads the new file's header, whose size and bands no
    // longer match.
    EXPECT_EQ(reader->read(HCISceneRect(0, 0, 37, 5, 1.0), out), HC_JPEG_DECODER_ERROR);
}

TEST(JpegReader, ReadersOnSeveralThreads)
{
    const Image expected = readPnm(fixture("rgb.ppm"));
    // -1 marks a thread that never finished (its open failed), so the final comparison fails for
    // it too.
    std::vector<int> mismatches(4, -1);
    hcos::testing::runTogether(4, [&](int t) {
        int32_t status = 0;
        auto reader = open(fixture("rgb.jpg"), status);
        if (status != 0)
            return;
        HCIBandBuffer out(*reader->getPixelProps(), 45, 33);
        int bad = 0;
        for (int round = 0; round < 5; ++round) {
            // Every round reads from row 0, so rounds after the first each restart the
            // decompression.
            if (reader->read(HCISceneRect(0, 0, 45, 33, 1.0), out) != 0)
                ++bad;
            for (uint32_t c = 0; c < 3; ++c)
                for (uint32_t y = 0; y < 33; ++y)
                    for (uint32_t x = 0; x < 45; ++x)
                        bad += valueAt(out, x, y, uint16_t(c)) != expected.at(x, y, c);
        }
        mismatches[size_t(t)] = bad;
    });
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

} // namespace
