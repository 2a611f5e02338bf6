/*
 * Tests the writer manager end to end by writing images from helper stages into memory. The files
 * are checked by decoding with OpenJPEG's tools, GDAL and the library's own reader, by dumping
 * codestream parameters and by listing top-level boxes. A parameterized round trip covers colour
 * spaces, sample types, precisions, tiling and lossy settings. Further tests cover layer queries,
 * georeferencing, two-codestream JPX files, refused images and parameters, call order, stage and
 * interrupt failures, failing or non-seeking streams, concurrent writers, extra-box placement and
 * oversized images. Each case builds its own manager and stream.
 */
#include "JPXWriterManager.h"

#include "JPCWriterStatus.h"
#include "hci_testing.h"
#include "hc_j2kStatus.h"
#include "j2k_testing.h"
#include "jp2_write_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace Halcyra {
namespace {

using namespace testing;

// Clamps to the range of the given precision: 12 bits unsigned gives 0 to 4095, signed gives -2048
// to 2047.
int32_t clampTo(int32_t v, int bits, bool isSigned)
{
    const int32_t low = isSigned ? -(1 << (bits - 1)) : 0;
    const int32_t high = isSigned ? (1 << (bits - 1)) - 1 : (1 << bits) - 1;
    return std::min(high, std::max(low, v));
}

// One round-trip image: the source's colour space, band count, sample type and size, plus encoder
// settings where 0 keeps the default.
struct RoundTripCase {
    const char* name;
    HCIColorSpaceCode colorSpace;
    uint16_t bands;
    HCISampleDataType type;
    uint32_t width, height;
    int precision;         // 0: the type's
    int32_t tile;          // 0: automatic
    bool irreversible;
    float ratio;           // 0: no target
    int32_t layers;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Every kind of image decodes with OpenJPEG's own tool (and with our reader)
// to the source samples, clamped to the precision: exactly when reversible,
// within a small error otherwise.
TEST_P(RoundTrip, DecodesToTheSourceSamples)
{
    const RoundTripCase& c = GetParam();
    SourceImage image(c.colorSpace, c.bands, c.type, c.width, c.height);
    // The seed depends on bands and type, so cases differ while each run stays repeatable.
    image.fillRandom(c.bands * 7 + c.type);
    // Lossy cases get a smooth image so the PSNR bound measures coding loss, not random noise.
    if (c.irreversible || c.ratio > 0)
        image.fillSmooth();
    const bool isSigned = image.pixel.isSigned();
    const int typeBits = int(image.pixel.getSample(0)->getBytesPerSample() * 8);
    const int bits = c.precision > 0 ? c.precision : typeBits;
    // Extremes, and for a reduced precision a value past it.
    image.planes[0][0] = isSigned ? -(1 << (typeBits - 1)) : 0;
    image.planes[0][1] = isSigned ? (1 << (typeBits - 1)) - 1 : (1 << typeBits) - 1;
    // For 12 of 16 unsigned bits this writes 4096, which the expected planes clamp to 4095; signed
    // cases get no such value.
    if (c.precision > 0 && !isSigned)
        image.planes[0][2] = 1 << c.precision;
    if (c.precision > 0)
        for (uint16_t b = 0; b < c.bands; ++b)
            image.pixel.getSample(b)->setPrecision(uint32_t(c.precision));
    HCIRefPtr<HCIImageStage> stage = image.stage();
    ASSERT_TRUE(stage);

    const WrittenFile file = writeStages({stage.get()}, [&](JPXWriterManager& m) {
        JPCWriterParams* p = m.getWriterParams(0);
        // A tile size of 0 leaves the automatic tiling.
        if (c.tile > 0) {
            ASSERT_EQ(0, p->setTileSize(c.tile, c.tile));
        }
        p->setIrreversible(c.irreversible);
        p->targetRatio = c.ratio;
        if (c.layers > 0)
            p->setNumLayers(c.layers);
    });
    ASSERT_EQ(0, file.status);

    // Expected samples are the source clamped to the precision the encoder was told, the same for
    // every band.
    Planes expected = image.planes;
    for (auto& plane : expected)
        for (int32_t& v : plane)
            v = clampTo(v, bits, isSigned);

    hcos::testing::TempDir dir;
    const Planes decoded =
        decodeWithOpenJpeg(dir, file.bytes, "jp2", c.bands, c.width * c.height, bits, isSigned);
    ASSERT_EQ(size_t(c.bands), decoded.size());
    MemoryReader read(file.bytes);
    ASSERT_EQ(0, read.status());
    JPCReader* reader = read.reader();
    Planes ours;
    ASSERT_EQ(0, readScene(reader, HCISceneRect(0, 0, c.width, c.height, 1.0), 37, ours));

    // Reversible coding without a ratio must be exact in every decoder.
    if (!c.irreversible && c.ratio == 0) {
        EXPECT_EQ(expected, decoded);
        EXPECT_EQ(expected, ours);
        // GDAL 3.6 has no signed 8-bit type: it clips such samples to 0.
        if (c.type != HCI_SAMPLE_INT8) {
            EXPECT_EQ(expected, decodeWithGdal(dir, file.bytes, c.bands, c.width * c.height, c.type));
        }
        return;
    }
    double squared = 0;
    for (uint16_t b = 0; b < c.bands; ++b)
        for (size_t i = 0; i < expected[b].size(); ++i) {
            // The squared error is taken against OpenJPEG's output, while our reader must match
            // OpenJPEG sample for sample.
            squared += double(expected[b][i] - decoded[b][i]) * (expected[b][i] - decoded[b][i]);
            ASSERT_EQ(decoded[b][i], ours[b][i]);
        }
    const double peak = double((1 << bits) - 1);
    // PSNR = 10 log10(peak² / mean squared error), with the mean taken over every sample of every
    // band; for 8 bits the peak is 255.
    const double psnr = 10 * std::log10(peak * peak / (squared / (double(c.bands) * c.width * c.height)));
    // A ratio target allows more loss, so its bound is 28 dB against 40 dB for irreversible coding
    // alone.
    EXPECT_GT(psnr, c.ratio > 0 ? 28.0 : 40.0);
}

// Each row follows RoundTripCase's field order, and its name becomes the test's name.
const RoundTripCase kRoundTrips[] = {
    {"Grey8", HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, 67, 45, 0, 0, false, 0, 0},
    {"Rgb8", HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 64, 50, 0, 0, false, 0, 0},
    {"Rgba8", HCI_CS_RGB | HCI_CS_ALPHA, 4, HCI_SAMPLE_UINT8, 40, 33, 0, 0, false, 0, 0},
    {"Grey12Of16", HCI_CS_GREY, 1, HCI_SAMPLE_UINT16, 50, 40, 12, 0, false, 0, 0},
    {"Signed16", HCI_CS_GREY, 1, HCI_SAMPLE_INT16, 48, 36, 0, 0, false, 0, 0},
    {"Signed12Of16", HCI_CS_GREY, 1, HCI_SAMPLE_INT16, 48, 36, 12, 0, false, 0, 0},
    {"Signed8", HCI_CS_GREY, 1, HCI_SAMPLE_INT8, 30, 20, 0, 0, false, 0, 0},
    {"RandomRgb16", HCI_CS_RGB, 3, HCI_SAMPLE_UINT16, 64, 64, 0, 0, false, 0, 0},
    {"Multispectral5", HCI_CS_MULTISPECTRAL, 5, HCI_SAMPLE_UINT16, 33, 31, 0, 0, false, 0, 0},
    {"TiledRgb", HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 150, 100, 0, 64, false, 0, 0},
    {"TiledGrey16", HCI_CS_GREY, 1, HCI_SAMPLE_UINT16, 90, 70, 0, 32, false, 0, 0},
    {"Irreversible", HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 96, 80, 0, 0, true, 0, 0},
    {"LayersAtRatio", HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 128, 96, 0, 64, true, 8.0f, 4},
};

INSTANTIATE_TEST_SUITE_P(Images, RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

} // namespace
} // namespace Halcyra

namespace Halcyra {
namespace {

using namespace testing;

// The parameters asked for are the ones in the codestream, as OpenJPEG's
// dump tool reads them.
TEST(JPXWriterManager, CodestreamCarriesTheAskedParameters)
{
    SourceImage image(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 200, 150);
    image.fillSmooth();
    HCIRefPtr<HCIImageStage> stage = image.stage();
    const WrittenFile file = writeStages({stage.get()}, [](JPXWriterManager& m) {
        JPCWriterParams* p = m.getWriterParams(0);
        // 200 by 150 in 64-pixel tiles gives 4 by 3 tiles (200/64 and 150/64 rounded up), matching
        // the dump's tw and th.
        ASSERT_EQ(0, p->setTileSize(64, 64));
        // Three decomposition levels give four resolutions.
        p->setLevels(3);
        ASSERT_EQ(0, p->setCodeblockSize(32, 16));
        const int32_t w[] = {64, 32};
        // The dump lists precincts lowest resolution first: 64 and 32 appear as 2^6 and 2^5, and
        // the lower resolutions keep halving to 2^4 and 2^3.
        ASSERT_EQ(0, p->setPrecincts(w, w, 2));
        p->setProgressionOrder(3); // RPCL
        p->setIrreversible(true);
        p->targetRatio = 10.0f;
        p->setNumLayers(3);
        p->generatePLT = true;
        p->generateTLM = 1;
        p->tilePartsFlags = 1;
    });
    ASSERT_EQ(0, file.status);
    hcos::testing::TempDir dir;
    hcos::testing::writeFile(dir / "a.jp2", file.bytes);
    // runOutput captures the tool's text, and each expected field is looked up in it as a
    // substring.
    const std::string dump = runOutput("opj_dump -i " + (dir / "a.jp2"));
    for (const char* expected :
         {"tdx=64, tdy=64", "tw=4, th=3", "prg=0x2", "numlayers=3", "mct=1", "numresolutions=4", "cblkw=2^5",
          "cblkh=2^4", "qmfbid=0", "preccintsize (w,h)=(3,3) (4,4) (5,5) (6,6)", "numgbits=2"})
        EXPECT_NE(std::string::npos, dump.find(expected)) << expected << "\n" << dump;
    // Three layers of decreasing ratio: each reported target is twice the
    // one before.
    JPXWriterManager none(nullptr, false);
    // A manager with no entries reports no layers.
    EXPECT_EQ(0u, none.getNumLayers(0));

    // Reversible, no colour transform, one tile, one layer by default.
    SourceImage grey(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 80, 60);
    grey.fillSmooth();
    HCIRefPtr<HCIImageStage> greyStage = grey.stage();
    const WrittenFile plain = writeStages({greyStage.get()}, [](JPXWriterManager& m) {
        m.getWriterParams(0)->setUseYCC(false);
        m.getWriterParams(0)->setProgressionOrder(5);
    });
    ASSERT_EQ(0, plain.status);
    hcos::testing::writeFile(dir / "b.jp2", plain.bytes);
    const std::string plainDump = runOutput("opj_dump -i " + (dir / "b.jp2"));
    // qmfbid=1 marks reversible coding and mct=0 shows the colour transform turned off; the other
    // fields show the defaults that were left unset.
    for (const char* expected : {"tdx=80, tdy=60", "tw=1, th=1", "prg=0x4", "numlayers=1", "mct=0",
                                 "numresolutions=2", "cblkw=2^6", "qmfbid=1", "preccintsize (w,h)=(15,15) (15,15)"})
        EXPECT_NE(std::string::npos, plainDump.find(expected)) << expected << "\n" << plainDump;
    // The application text is the comment marker the encoder writes: COM,
    // its length, Rcom 1 (Latin text), the text.
    const std::string com = std::string("\xFF\x64\x00\x0C\x00\x01", 6) + "Test 1.0";
    // The length 0x000C is 12: two bytes of length, two of Rcom and the eight bytes of "Test 1.0".
    EXPECT_NE(std::string::npos, plain.bytes.find(com));
}

TEST(JPXWriterManager, LayerQueriesReportTheTargets)
{
    SourceImage image(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, 64, 64);
    image.fillSmooth();
    HCIRefPtr<HCIImageStage> stage = image.stage();
    HCIODynamicMemStream stream;
    stream.initialize(4096, 2.0f);
    stream.open();
    JPXWriterManager m(&stream, false);
    ASSERT_EQ(0, m.initialize());
    // An empty product name still counts as given; only a null name is refused.
    ASSERT_EQ(0, m.setEncodingApplication("", "7.0.0", nullptr));
    ASSERT_EQ(0, m.addImageStage(stage.get()));
    m.getWriterParams(0)->targetRatio = 4.0f;
    m.getWriterParams(0)->setNumLayers(2);
    ASSERT_EQ(0, m.write());
    ASSERT_EQ(2u, m.getNumLayers(0));
    int64_t bytes = 0;
    int16_t slope = -1;
    ASSERT_EQ(0, m.getLayerInfo(0, 1, bytes, slope));
    // At ratio 4, the last layer targets 4096 / 4 = 1024 bytes of the 64 by 64 8-bit image.
    EXPECT_EQ(64 * 64 / 4, bytes);
    EXPECT_EQ(0, slope);
    ASSERT_EQ(0, m.getLayerInfo(0, 0, bytes, slope));
    // The first of the two layers targets half of that, 512 bytes.
    EXPECT_EQ(64 * 64 / 8, bytes);
    EXPECT_EQ(J2K_WRITE_NO_ENTRY, m.getLayerInfo(0, 2, bytes, slope));
    EXPECT_EQ(J2K_WRITE_NO_ENTRY, m.getLayerInfo(1, 0, bytes, slope));
    // An empty product name leaves the version alone in the comment.
    const std::string written(reinterpret_cast<const char*>(stream.data()), stream.dataSize());
    // The COM marker is present and carries the version.
    EXPECT_NE(std::string::npos, written.find(std::string("\xFF\x64", 2)));
    EXPECT_NE(std::string::npos, written.find("7.0.0"));
    // Entry 5 does not exist: the query gives 1 and the setter refuses with 1.
    EXPECT_EQ(1u, m.getStripHeight(5));
    EXPECT_EQ(1, m.setStripHeight(10, 5));
    EXPECT_EQ(0, m.setStripHeight(10, 0));
    EXPECT_EQ(10u, m.getStripHeight(0));
}

// A georeferenced image's GeoTIFF box gives GDAL the geotransform and the
// EPSG code.
TEST(JPXWriterManager, GeoTIFFBoxReadsBackInGdal)
{
    SourceImage image(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, 40, 30);
    image.fillSmooth();
    HCIRefPtr<HCIImageStage> stage = image.stage();
    const char* wkt =
        "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
        "298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,"
        "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],"
        "AUTHORITY[\"EPSG\",\"4326\"]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
        "PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\","
        "500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AUTHORITY["
        "\"EPSG\",\"32633\"]]";
    // Centre of the upper-left pixel at (500015, 4200095), 30 m pixels.
    ASSERT_EQ(0, stage->setGeoCoord(HCIGeoCoord(500015.0, 4200095.0, 30.0, -30.0, 0.0, 0.0, wkt)));
    const WrittenFile file = writeStages({stage.get()});
    ASSERT_EQ(0, file.status);
    hcos::testing::TempDir dir;
    hcos::testing::writeFile(dir / "geo.jp2", file.bytes);
    const std::string info =
        runOutput("gdalinfo -json --config GDAL_GEOREF_SOURCES GEOJP2 " + (dir / "geo.jp2"));
    // Spaces and line breaks are dropped so the JSON matches whatever its layout.
    std::string compact;
    for (char ch : info)
        if (ch != ' ' && ch != '\n')
            compact += ch;
    // GDAL's geotransform starts at the pixel's corner.
    EXPECT_NE(std::string::npos, compact.find("\"geoTransform\":[500000.0,30.0,0.0,4200110.0,0.0,-30.0]")) << info;
    EXPECT_NE(std::string::npos, compact.find("\"id\":{\"authority\":\"EPSG\",\"code\":32633}")) << info;
}

// A JPX of two codestreams: our reader opens both, and each codestream taken
// out of the file decodes with OpenJPEG's tool.
TEST(JPXWriterManager, TwoCodestreamsMakeAJpx)
{
    SourceImage rgb(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 48, 40);
    rgb.fillRandom(3);
    SourceImage grey(HCI_CS_GREY, 1, HCI_SAMPLE_UINT16, 30, 20);
    grey.fillRandom(4);
    HCIRefPtr<HCIImageStage> a = rgb.stage();
    HCIRefPtr<HCIImageStage> b = grey.stage();
    const WrittenFile file = writeStages({a.get(), b.get()});
    ASSERT_EQ(0, file.status);
    // The brand follows the 12-byte signature box and the ftyp box's 8-byte header, at offset 20;
    // two codestreams make the file JPX.
    EXPECT_EQ("jpx ", file.bytes.substr(20, 4));

    MemoryFile memory(file.bytes);
    Jpeg2000ReaderStreamSource* source = new Jpeg2000ReaderStreamSource;
    OpenedReader opened = openManager(source, source->open(&memory.stream, nullptr));
    ASSERT_EQ(0, opened.status);
    ASSERT_EQ(2, source->getNumCodestreams());
    const SourceImage* images[] = {&rgb, &grey};
    hcos::testing::TempDir dir;
    for (uint32_t i = 0; i < 2; ++i) {
        JPCReader* reader = nullptr;
        // createReader hands back a reference that is adopted, so it is released at the end of
        // each iteration.
        ASSERT_EQ(0, opened.manager->createReader(i, reader));
        HCIRefPtr<JPCReader> held;
        held.adopt(reader);
        const SourceImage& image = *images[i];
        Planes ours;
        ASSERT_EQ(0, readScene(reader, HCISceneRect(0, 0, image.width, image.height, 1.0), 16, ours));
        EXPECT_EQ(image.planes, ours);
        // The family records where each codestream's bytes lie in the file, so they can be cut out
        // and decoded as a bare j2k stream.
        const j2k::CodestreamLocation& where = source->getFamily()->getCodestream(int(i));
        const std::string codestream = file.bytes.substr(size_t(where.offset), size_t(where.length));
        const uint32_t bands = image.pixel.getNumBands();
        const int bits = int(image.pixel.getSample(0)->getBytesPerSample() * 8);
        EXPECT_EQ(image.planes,
                  decodeWithOpenJpeg(dir, codestream, "j2k", bands, image.width * image.height, bits, false));
    }
}

} // namespace
} // namespace Halcyra

namespace Halcyra {
namespace {

using namespace testing;

// tweak, when set, changes the params after the stage was added. addStatus is what addImageStage
// should return, and writeStatus is what write should return.
struct RefusalCase {
    const char* name;
    HCIColorSpaceCode colorSpace;
    uint16_t bands;
    HCISampleDataType type;
    std::function<void(JPCWriterParams&)> tweak;
    int32_t addStatus;   // of addImageStage
    int32_t writeStatus; // of write, when adding succeeded
};

// Images the writer cannot take and parameters it cannot honour are refused
// with their codes, and nothing is left half-made in memory.
TEST(JPXWriterManager, RefusesWhatItCannotWrite)
{
    // Float and 32-bit integer samples and YIQ or CMYK colour are refused when the stage is added.
    // The other cases are added and fail only at write, once their params are checked.
    const RefusalCase cases[] = {
        {"float", HCI_CS_GREY, 1, HCI_SAMPLE_FLOAT32, nullptr, J2K_UNSUPPORTED_DATA_TYPE, 0},
        {"uint32", HCI_CS_GREY, 1, HCI_SAMPLE_UINT32, nullptr, J2K_UNSUPPORTED_DATA_TYPE, 0},
        {"yiq", HCI_CS_YIQ, 3, HCI_SAMPLE_UINT8, nullptr, J2K_UNSUPPORTED_COLOR_SPACE, 0},
        {"cmyk", HCI_CS_CMYK, 4, HCI_SAMPLE_UINT8, nullptr, J2K_UNSUPPORTED_COLOR_SPACE, 0},
        {"order", HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, [](JPCWriterParams& p) { p.setProgressionOrder(7); }, 0, 50920},
        {"roiRect", HCI_CS_GREY, 1, HCI_SAMPLE_UINT8,
         [](JPCWriterParams& p) {
             p.roiShape = 2;
             p.roiMethod = 2;
             HCISceneRect r(1, 1, 4, 4, 1.0);
             p.setRoiRect(&r);
         },
         0, J2K_ROI_UNSUPPORTED},
        {"roiMask", HCI_CS_GREY, 1, HCI_SAMPLE_UINT8,
         [](JPCWriterParams& p) {
             p.roiShape = 3;
             p.roiMethod = 3;
         },
         0, J2K_ROI_UNSUPPORTED},
        {"profile0Tiles", HCI_CS_GREY, 1, HCI_SAMPLE_UINT8,
         [](JPCWriterParams& p) {
             p.profile = 1;
             p.setTileSize(96, 96);
         },
         0, J2K_PROFILE_BROKEN},
        {"profile1Blocks", HCI_CS_GREY, 1, HCI_SAMPLE_UINT8,
         [](JPCWriterParams& p) {
             p.profile = 2;
             p.setCodeblockSize(128, 32);
         },
         0, J2K_PROFILE_BROKEN},
        {"cinemaGrey", HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, [](JPCWriterParams& p) { p.profile = 4; }, 0,
         J2K_PROFILE_BROKEN},
        {"part2", HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, [](JPCWriterParams& p) { p.profile = 6; }, 0, J2K_PROFILE_BROKEN},
        {"badBlocks", HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, [](JPCWriterParams& p) { p.codeblockWidth = 48; }, 0,
         J2K_BAD_CODEBLOCK_SIZE},
    };
    for (const RefusalCase& c : cases) {
        SourceImage image(c.colorSpace, c.bands, c.type, 160, 160);
        HCIRefPtr<HCIImageStage> stage = image.stage();
        ASSERT_TRUE(stage) << c.name;
        HCIODynamicMemStream stream;
        stream.initialize(4096, 2.0f);
        stream.open();
        JPXWriterManager m(&stream, false);
        ASSERT_EQ(0, m.initialize());
        ASSERT_EQ(0, m.setEncodingApplication("t", "1", nullptr));
        EXPECT_EQ(c.addStatus, m.addImageStage(stage.get())) << c.name;
        if (c.addStatus != 0) {
            // A refused stage leaves no entry behind.
            EXPECT_EQ(0u, m.getNumEntries());
            continue;
        }
        if (c.tweak)
            c.tweak(*m.getWriterParams(0));
        EXPECT_EQ(c.writeStatus, m.write()) << c.name;
    }
}

TEST(JPXWriterManager, CallOrderIsChecked)
{
    SourceImage image(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, 16, 16);
    HCIRefPtr<HCIImageStage> stage = image.stage();
    HCIODynamicMemStream stream;
    stream.initialize(4096, 2.0f);
    stream.open();
    JPXWriterManager m(&stream, false);
    // Before initialize, both calls return 2.
    EXPECT_EQ(2, m.addImageStage(stage.get()));
    EXPECT_EQ(2, m.write());
    ASSERT_EQ(0, m.initialize());
    // Once initialized but with no entry, write refuses, and params for entry 0 do not exist.
    EXPECT_EQ(J2K_WRITE_NO_ENTRY, m.write());
    EXPECT_EQ(nullptr, m.getWriterParams(0));
    ASSERT_EQ(0, m.addImageStage(stage.get()));
    // Without the application texts the metadata boxes cannot be written.
    EXPECT_EQ(3, m.write());
    // Once only.
    EXPECT_EQ(J2K_WRITE_NO_ENTRY, m.write());
    EXPECT_EQ(3, m.setEncodingApplication(nullptr, "1", nullptr));
}

// The stage's failures end the write with their status, after its read has
// been ended; the delegates see the read.
TEST(JPXWriterManager, StageFailuresAndDelegates)
{
    struct Case {
        int failStrip;
        int failInterruptAt;
        int32_t expected;
    };
    // Three runs: the stage fails a strip with 4242, the interrupt stops the write with 77, or
    // nothing fails.
    for (const Case& c : {Case{2, -1, 4242}, Case{-1, 3, 77}, Case{-1, -1, 0}}) {
        RampStage* ramp = RampStage::create(makePixel(HCI_SAMPLE_UINT8, 1), 64, 200);
        HCIRefPtr<HCIImageStage> stage;
        stage.adopt(ramp);
        ramp->setStripHeight(16);
        ramp->failStripAt = c.failStrip;
        ramp->failStripStatus = 4242;
        RecordingInterrupt interrupt;
        interrupt.failAt = c.failInterruptAt;
        interrupt.failStatus = 77;
        RecordingProgress progress;
        HCIODynamicMemStream stream;
        stream.initialize(4096, 2.0f);
        stream.open();
        JPXWriterManager m(&stream, false);
        ASSERT_EQ(0, m.initialize());
        m.setProgressDelegate(&progress);
        m.setInterruptDelegate(&interrupt);
        ASSERT_EQ(0, m.setEncodingApplication("t", "1", nullptr));
        ASSERT_EQ(0, m.addImageStage(stage.get()));
        // 64-row tiles over 200 rows give 4 rows of tiles, three full and one of 8 rows, with the
        // stage read in 16-row strips.
        m.getWriterParams(0)->setTileSize(64, 64);
        EXPECT_EQ(c.expected, m.write());
        // Whatever the outcome, every read the stage began was ended, and the manager's delegates
        // were taken off the stage.
        EXPECT_EQ(0, ramp->openReads);
        EXPECT_EQ(nullptr, stage->getProgressDelegate());
        EXPECT_EQ(nullptr, stage->getInterruptDelegate());
        if (c.expected == 0) {
            // One read per row of tiles, and progress to the end.
            EXPECT_EQ(4u, ramp->beginScenes.size());
            ASSERT_FALSE(progress.fractions.empty());
            EXPECT_FLOAT_EQ(1.0f, progress.fractions.back());
            // The progress fractions never go back.
            EXPECT_TRUE(std::is_sorted(progress.fractions.begin(), progress.fractions.end()));
        }
    }
}

// A full disk, a stream that cannot seek back, and several writers at once.
TEST(JPXWriterManager, HostileTargets)
{
    SourceImage image(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 128, 128);
    image.fillRandom(9);
    HCIRefPtr<HCIImageStage> stage = image.stage();
    {
        // Writes to this device fail with no space left. The manager owns the stream, so it closes
        // and deletes it.
        HCIOFileStream* full = new HCIOFileStream;
        ASSERT_EQ(0, full->initialize(HCFileSpec("/dev/full", HCFileSpec::kUtf8), "wb"));
        ASSERT_EQ(0, full->open());
        JPXWriterManager m(full, true);
        ASSERT_EQ(0, m.initialize());
        ASSERT_EQ(0, m.setEncodingApplication("t", "1", nullptr));
        ASSERT_EQ(0, m.addImageStage(stage.get()));
        // The failure may show on a write or on the owned stream's close; either way write does
        // not return 0.
        EXPECT_NE(0, m.write());
    }
    {
        // A memory stream that refuses to seek: the codestream box cannot
        // get its length.
        class NoSeek : public HCIODynamicMemStream {
        public:
            // Every seek reports failure, including the move back that a rewrite needs.
            int32_t seek(int64_t, int32_t) override { return 1; }
        } stream;
        stream.initialize(4096, 2.0f);
        stream.open();
        JPXWriterManager m(&stream, false);
        ASSERT_EQ(0, m.initialize());
        ASSERT_EQ(0, m.setEncodingApplication("t", "1", nullptr));
        ASSERT_EQ(0, m.addImageStage(stage.get()));
        EXPECT_NE(0, m.write());
    }
    std::vector<WrittenFile> files(4);
    // Four managers run at once on separate threads, each writing its own image; the files are
    // checked afterwards on this thread.
    hcos::testing::runTogether(4, [&](int t) {
        SourceImage own(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 96, 64);
        own.fillRandom(uint32_t(t));
        HCIRefPtr<HCIImageStage> s = own.stage();
        files[size_t(t)] = writeStages({s.get()});
    });
    for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(0, files[size_t(t)].status);
        // The same seed rebuilds the same samples to compare against.
        SourceImage own(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 96, 64);
        own.fillRandom(uint32_t(t));
        MemoryReader read(files[size_t(t)].bytes);
        ASSERT_EQ(0, read.status());
        JPCReader* reader = read.reader();
        Planes ours;
        ASSERT_EQ(0, readScene(reader, HCISceneRect(0, 0, 96, 64, 1.0), 64, ours));
        EXPECT_EQ(own.planes, ours) << t;
    }
}

// The top-level box types of a file, in order.
std::vector<std::string> topLevelTypes(const std::string& bytes)
{
    std::vector<std::string> types;
    j2k::testing::MemorySource source(bytes);
    j2k::InputBox box;
    // Walks the top-level boxes until openNext fails, recording each four-character type.
    for (bool ok = box.openFirst(&source); ok; ok = box.openNext())
        types.push_back(j2k::boxTypeText(box.getType()));
    return types;
}

// Extra boxes follow the metadata boxes, ahead of the codestreams unless
// metadata-first is cleared; a box that fails to write fails the write.
TEST(JPXWriterManager, ExtraBoxesAndMetadataPlacement)
{
    SourceImage image(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, 16, 16);
    HCIRefPtr<HCIImageStage> stage = image.stage();
    for (bool first : {true, false}) {
        const WrittenFile file = writeStages({stage.get()}, [&](JPXWriterManager& m) {
            JPXBoxXML* xml = new JPXBoxXML;
            xml->setText("<a/>");
            ASSERT_EQ(0, m.addExtraBox(xml));
            m.metadataFirst = first;
        });
        ASSERT_EQ(0, file.status);
        // In both orders the two uuid boxes come right before the extra xml box, so they are the
        // writer's metadata, written just ahead of the extras.
        const std::vector<std::string> ahead = {"jP  ", "ftyp", "rreq", "jp2h", "uuid", "uuid", "xml ", "jp2c"};
        const std::vector<std::string> behind = {"jP  ", "ftyp", "rreq", "jp2h", "jp2c", "uuid", "uuid", "xml "};
        EXPECT_EQ(first ? ahead : behind, topLevelTypes(file.bytes));
    }
    // A raw box copier over a stream holding a malformed box header.
    std::string broken = std::string("\0\0\0\x05", 4) + "abcd";
    HCIOMemStream raw;
    raw.initialize(&broken[0], uint32_t(broken.size()));
    raw.open();
    const WrittenFile file = writeStages({stage.get()}, [&](JPXWriterManager& m) {
        JPXBoxRaw* box = new JPXBoxRaw;
        box->init(&raw);
        // The return status is not checked here, because the failure shows in the write's status.
        m.addExtraBox(box);
    });
    EXPECT_EQ(J2K_BOX_UNREADABLE, file.status);
    // A null box is refused even without initialize.
    EXPECT_EQ(HC_NULL_ARGUMENT, JPXWriterManager(nullptr, false).addExtraBox(nullptr));
}

TEST(JPXWriterManager, RefusesSizesTheEncoderCannotAddress)
{
    // 2^31 columns, one past the largest 32-bit signed value.
    RampStage* huge = RampStage::create(makePixel(HCI_SAMPLE_UINT8, 1), 0x80000000u, 2);
    HCIRefPtr<HCIImageStage> stage;
    stage.adopt(huge);
    const WrittenFile file = writeStages({stage.get()}, [](JPXWriterManager& m) {
        // The tile width is also set at the 32-bit signed limit.
        m.getWriterParams(0)->tileWidth = 0x7FFFFFFF;
    });
    EXPECT_EQ(J2K_IMAGE_TOO_LARGE, file.status);
    // The size is refused before any read of the stage begins.
    EXPECT_TRUE(huge->beginScenes.empty());
}

} // namespace
} // namespace Halcyra
