/*
 * Tests both transcoding writers end to end in memory. Sources are encoded by the normal writer,
 * read back through MemoryReader, and passed to JPXWriterManager's transcode or merge calls. The
 * output is then read again and compared with the source's codestream bytes or pixels. Further
 * cases check the statuses returned for a truncated codestream, for merge sources that do not fit,
 * and for a plain image stage.
 */
#include "JPCTranscoders.h"

#include "JPCWriterStatus.h"
#include "hc_j2kStatus.h"
#include "jp2_write_testing.h"

#include <gtest/gtest.h>

#include <memory>

namespace Halcyra {
namespace {

using namespace testing;

// A file written from an image, kept in memory with its reader.
struct SourceFile {
    // If writing fails, status holds the write status and read and reader stay null, so every test
    // asserts status before touching reader.
    SourceFile(SourceImage& image, const Configure& configure = nullptr)
    {
        HCIRefPtr<HCIImageStage> stage = image.stage();
        const WrittenFile written = writeStages({stage.get()}, configure);
        status = written.status;
        if (status != 0)
            return;
        read.reset(new MemoryReader(written.bytes));
        status = read->status();
        reader = read->reader();
    }

    std::string codestream() const
    {
        // Gives the first codestream's exact byte range in the stored file, so a copy can be
        // compared byte for byte.
        const j2k::CodestreamLocation& where = read->source->getFamily()->getCodestream(0);
        return read->memory.bytes.substr(size_t(where.offset), size_t(where.length));
    }

    int32_t status = -1;
    std::unique_ptr<MemoryReader> read;
    JPCReader* reader = nullptr;
};

TEST(JPCMetadataEditor, CopiesTheCodestreamUnchanged)
{
    SourceImage image(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 300, 200);
    image.fillSmooth();
    // Tiling, a precinct size and irreversible coding give copyCodingParameters settings to carry
    // over that the expectations below can check.
    SourceFile source(image, [](JPXWriterManager& m) {
        JPCWriterParams* p = m.getWriterParams(0);
        p->setTileSize(128, 128);
        const int32_t w[] = {128}, h[] = {256};
        p->setPrecincts(w, h, 1);
        p->setIrreversible(true);
    });
    ASSERT_EQ(0, source.status);
    // The georeference is set on the opened reader, so it can reach the output only through the
    // editor's metadata.
    ASSERT_EQ(0, source.reader->setGeoCoord(HCIGeoCoord(10.0, 20.0, 0.5, -0.5, 0.0, 0.0)));

    JPCWriterParams* params = nullptr;
    const WrittenFile file = writeWith([&](JPXWriterManager& m) -> int32_t {
        const int32_t status = m.addTranscodedCodestream(source.reader);
        params = m.getWriterParams(0);
        if (status == 0) {
            // The parameters mirror the source's.
            EXPECT_EQ(128, params->tileWidth);
            EXPECT_EQ(128, params->tileHeight);
            EXPECT_GE(params->numPrecincts, 1);
            if (params->numPrecincts >= 1) {
                EXPECT_EQ(128, params->precinctWidths[0]);
                EXPECT_EQ(256, params->precinctHeights[0]);
            }
            EXPECT_TRUE(params->irreversible);
            EXPECT_TRUE(params->useYCC);
            // The editor answers 2 to any strip height it is asked for.
            EXPECT_EQ(2, m.setStripHeight(16, 0));
        }
        return status;
    });
    ASSERT_EQ(0, file.status);
    MemoryReader read(file.bytes);
    ASSERT_EQ(0, read.status());
    const j2k::CodestreamLocation& where = read.source->getFamily()->getCodestream(0);
    // The codestream ranges of the source and the output must be identical.
    EXPECT_EQ(source.codestream(), file.bytes.substr(size_t(where.offset), size_t(where.length)));
    // New metadata boxes: the georeference set on the reader.
    JPCReader* reader = read.reader();
    ASSERT_TRUE(reader->getGeoCoord());
    EXPECT_EQ(10.0, reader->getGeoCoord()->getX());
    EXPECT_EQ(-0.5, reader->getGeoCoord()->getYRes());
}

// A source file cut short in its codestream opens (its headers are whole),
// but its codestream is not copied under new boxes as if it were whole.
TEST(JPCMetadataEditor, RefusesACodestreamTheFileCutShort)
{
    SourceImage image(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, 300, 200);
    image.fillSmooth();
    SourceFile whole(image);
    ASSERT_EQ(0, whole.status);
    const std::string& bytes = whole.read->memory.bytes;
    // Keeping 7/10 of the bytes (7000 of a 10000-byte file, for example) cuts into the codestream
    // while the headers stay whole, as the cutShort assertion confirms.
    MemoryReader cut(bytes.substr(0, bytes.size() * 7 / 10));
    ASSERT_EQ(0, cut.status());
    ASSERT_TRUE(cut.source->getFamily()->getCodestream(0).cutShort);
    const WrittenFile file = writeWith([&](JPXWriterManager& m) { return m.addTranscodedCodestream(cut.reader()); });
    EXPECT_EQ(J2K_BOX_UNREADABLE, file.status);
}

TEST(JPMultiCompWriter, MergesAnAlphaCodestream)
{
    SourceImage rgb(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 150, 90);
    rgb.fillRandom(21);
    SourceImage alpha(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, 150, 90);
    alpha.fillRandom(22);
    // Only the first source is tiled, so 64x64 tiles in the output show that the grid comes from
    // the first reader.
    auto tiled = [](JPXWriterManager& m) { m.getWriterParams(0)->setTileSize(64, 64); };
    SourceFile first(rgb, tiled);
    SourceFile second(alpha);
    ASSERT_EQ(0, first.status);
    ASSERT_EQ(0, second.status);
    const WrittenFile file =
        writeWith([&](JPXWriterManager& m) { return m.addMergedCodestream(first.reader, second.reader); });
    ASSERT_EQ(0, file.status);

    MemoryReader read(file.bytes);
    ASSERT_EQ(0, read.status());
    JPCReader* reader = read.reader();
    EXPECT_EQ(HCI_CS_RGB | HCI_CS_ALPHA, reader->getColorSpace());
    uint32_t tw = 0, th = 0;
    reader->getTileSize(tw, th);
    EXPECT_EQ(64u, tw);
    EXPECT_EQ(64u, th);
    Planes ours;
    ASSERT_EQ(0, readScene(reader, HCISceneRect(0, 0, 150, 90, 1.0), 40, ours));
    Planes expected = rgb.planes;
    expected.push_back(alpha.planes[0]);
    // Random samples come back equal only if the merge is exact, with the alpha plane last.
    EXPECT_EQ(expected, ours);
    hcos::testing::TempDir dir;
    // A separate decoder must give the same four planes from the written file.
    EXPECT_EQ(expected, decodeWithOpenJpeg(dir, file.bytes, "jp2", 4, 150 * 90, 8, false));
}

TEST(JPMultiCompWriter, RefusesSourcesThatDoNotFit)
{
    SourceImage rgb(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 40, 30);
    rgb.fillRandom(1);
    SourceImage rgb2(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, 40, 30);
    rgb2.fillRandom(2);
    SourceImage small(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, 40, 29);
    SourceImage wide(HCI_CS_GREY, 1, HCI_SAMPLE_UINT16, 40, 30);
    SourceImage lossy(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, 40, 30);
    lossy.fillSmooth();
    // Each candidate second source breaks one rule: b is RGB rather than grey, c is one row short,
    // d is 16-bit, and e is irreversibly coded.
    SourceFile a(rgb), b(rgb2), c(small), d(wide),
        e(lossy, [](JPXWriterManager& m) { m.getWriterParams(0)->setIrreversible(true); });
    for (SourceFile* f : {&a, &b, &c, &d, &e})
        ASSERT_EQ(0, f->status);
    for (SourceFile* second : {&b, &c, &d, &e}) {
        const WrittenFile file = writeWith(
            [&](JPXWriterManager& m) { return m.addMergedCodestream(a.reader, second->reader); });
        EXPECT_EQ(J2K_MERGE_INCOMPATIBLE, file.status);
    }
    const WrittenFile lossyFirst =
        writeWith([&](JPXWriterManager& m) { return m.addMergedCodestream(e.reader, c.reader); });
    EXPECT_EQ(J2K_MERGE_INCOMPATIBLE, lossyFirst.status);
    // Only codestream readers can be copied or merged.
    HCIRefPtr<HCIImageStage> plain = rgb.stage();
    // A plain image stage is not a codestream reader, so the transcode call fails.
    EXPECT_NE(0, writeWith([&](JPXWriterManager& m) { return m.addTranscodedCodestream(plain.get()); }).status);
}

} // namespace
} // namespace Halcyra
