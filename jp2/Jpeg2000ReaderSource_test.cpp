/*
 * These are tests for the JPEG 2000 stream source, which opens a byte stream as a JP2-family file
 * or a raw codestream. They cover counting codestreams and opening them only when asked, closing
 * the stream between accesses, opening files together with their world files, and turning kit and
 * OpenJPEG errors into J2K_KIT_ERROR. In those error cases the message text is left as the second
 * record on the status stack. The helpers build JP2 files around fixture codestreams with box().
 * Each test that installs a StatusDataStack uninstalls it with install(nullptr) before the stack
 * goes out of scope.
 */
#include "Jpeg2000ReaderSource.h"
#include "hci_geocoord.h"
#include "hc_j2kStatus.h"
#include "hc_status.h"
#include "hc_stream.h"
#include "hcos_testing.h"
#include "j2k_testing.h"
#include "jp2_testing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;
using j2k::testing::box;

namespace {

// Returns the whole fixture file from the test data directory as a byte string.
std::string fixture(const char* name)
{
    return hcos::testing::readFile(dataPath(name));
}

// Builds an image header box: height and width as big-endian 32-bit values, then the component
// count as two big-endian bytes, then four fixed trailing bytes. For example, ihdr(93, 131, 1)
// gives 14 content bytes.
std::string ihdr(uint32_t height, uint32_t width, uint16_t components)
{
    using j2k::testing::be32;
    return box("ihdr", be32(height) + be32(width) + std::string{char(components >> 8), char(components)} +
                           std::string{7, 7, 0, 0});
}

// Builds a colour specification box whose content is the three bytes {1, 0, 0} followed by the
// 32-bit big-endian space value.
std::string colourEnum(uint32_t space)
{
    return box("colr", std::string{1, 0, 0} + j2k::testing::be32(space));
}

// A JP2 file around raw codestreams: signature, file type, header, then
// the codestreams and any extra boxes.
std::string jp2File(const std::vector<std::string>& codestreams, const std::string& extra = "")
{
    // Every file gets the same header (93 rows, 131 columns, one component), whatever codestreams
    // are later placed in it.
    std::string file = j2k::testing::signatureBox() + box("ftyp", "jp2 " + std::string(4, '\0') + "jp2 ") +
                       box("jp2h", ihdr(93, 131, 1) + colourEnum(17));
    // Extra boxes go after the header and before the codestream boxes, so a table box is seen
    // before any jp2c box.
    file += extra;
    for (const std::string& c : codestreams)
        file += box("jp2c", c);
    return file;
}

// Creates a directory named from the process id and a per-process counter, so concurrent test
// processes and several instances never share a path; the destructor deletes it with everything
// inside.
struct TempDir {
    TempDir()
    {
        path = std::filesystem::temp_directory_path() /
               ("hc_jp2_source_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
    static inline int counter = 0;
};

} // namespace

TEST(Jpeg2000ReaderStreamSource, TellsTheKindOfFile)
{
    const std::string codestream = fixture("grey.j2k");
    struct Case {
        const char* name;
        std::string bytes;
        int32_t status;
        bool family;
        int32_t codestreams;
    };
    // Inputs too short to classify (11 bytes, empty) give J2K_CANNOT_OPEN, while longer
    // unrecognised text gives J2K_NOT_JPEG2000. Fragment tables, data references, a box length of
    // 5 (shorter than a box header) and a length of 4000 (past the end of the file) are refused as
    // well. A signature box followed directly by a codestream box still opens as a family file
    // with one codestream.
    const std::vector<Case> cases = {
        {"JP2 file", jp2File({codestream}), 0, true, 1},
        {"raw codestream", codestream, 0, false, 1},
        {"11 bytes", std::string("\0\0\0\x0CjP  \r\n\x87", 11), J2K_CANNOT_OPEN, false, 0},
        {"empty", "", J2K_CANNOT_OPEN, false, 0},
        {"text", "hello, world, and more", J2K_NOT_JPEG2000, false, 0},
        {"JP2 without codestreams", jp2File({}), HC_FAILURE, true, 0},
        {"fragment table", jp2File({codestream}, box("ftbl", box("flst", std::string(16, '\0')))), J2K_NOT_JPEG2000,
         true, 0},
        {"data reference", jp2File({codestream}, box("dtbl", std::string{0, 1} + box("url ", "http://x/"))),
         J2K_NOT_JPEG2000, true, 0},
        {"box longer than the file", jp2File({codestream}) + j2k::testing::be32(4000) + "xml ", J2K_NOT_JPEG2000,
         true, 0},
        {"box length 5", jp2File({codestream}) + j2k::testing::be32(5) + "xml ", J2K_NOT_JPEG2000, true, 0},
        {"signature box with other content",
         std::string(reinterpret_cast<const char*>(j2k::kJp2Signature), 12) + box("jp2c", codestream), 0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(c.bytes);
        Jpeg2000ReaderStreamSource source;
        EXPECT_EQ(source.open(&file.stream, nullptr), c.status);
        // The family and codestream-count fields are only checked when open succeeds.
        if (c.status != 0)
            continue;
        EXPECT_EQ(source.isJP2Family(), c.family);
        EXPECT_EQ(source.getNumCodestreams(), c.codestreams);
        // getSize reports the byte count of the whole input, including the box structure around
        // the codestream.
        EXPECT_EQ(source.getSize(), int64_t(c.bytes.size()));
        EXPECT_STREQ(source.getName(), "hc_memstream:");
        // Idle sources hold no open stream.
        EXPECT_FALSE(file.stream.isOpen());
    }
}

TEST(Jpeg2000ReaderStreamSource, OpensCodestreamsOnDemand)
{
    MemoryFile file(jp2File({fixture("grey.j2k"), fixture("raw.j2k")}));
    Jpeg2000ReaderStreamSource source;
    ASSERT_EQ(source.open(&file.stream, nullptr), 0);
    ASSERT_EQ(source.getNumCodestreams(), 2);
    // open() only counts codestreams; none is decoded until openCodestream is called.
    EXPECT_EQ(source.getCodestream(1), nullptr);
    EXPECT_EQ(source.openCodestream(2), J2K_BAD_CODESTREAM_INDEX);
    ASSERT_EQ(source.openCodestream(1), 0);
    const Jpeg2000Codestream* opened = source.getCodestream(1);
    ASSERT_NE(opened, nullptr);
    // Index 1 is raw.j2k, so its three components come from the codestream, not from the
    // one-component header box.
    EXPECT_EQ(opened->header.getNumComponents(), 3);
    // Opening an already open codestream succeeds and keeps the same object, as the pointer
    // comparison shows.
    EXPECT_EQ(source.openCodestream(1), 0);
    EXPECT_EQ(source.getCodestream(1), opened);
    // The stream stays closed even while a codestream is held open.
    EXPECT_FALSE(file.stream.isOpen());
    EXPECT_EQ(source.closeCodestream(1), 0);
    EXPECT_EQ(source.getCodestream(1), nullptr);
}

// With a false flag, endAccess closes the stream. getSize still answers without reopening it, and
// beginAccess reopens the stream and restores the position that was current at endAccess (100
// here).
TEST(Jpeg2000CompressedSourceControl, ClosesTheStreamBetweenAccesses)
{
    MemoryFile file(fixture("grey.j2k"));
    Jpeg2000CompressedSourceControl control(&file.stream, false);
    ASSERT_EQ(file.stream.seek(100, HC_SEEK_SET), 0);
    ASSERT_EQ(control.endAccess(), 0);
    EXPECT_FALSE(file.stream.isOpen());
    EXPECT_EQ(control.getSize(), int64_t(file.bytes.size()));
    EXPECT_FALSE(file.stream.isOpen());
    ASSERT_EQ(control.beginAccess(), 0);
    EXPECT_TRUE(file.stream.isOpen());
    EXPECT_EQ(file.stream.tell(), 100);
    // A true flag keeps the stream open across endAccess.
    Jpeg2000CompressedSourceControl keeper(&file.stream, true);
    EXPECT_EQ(keeper.endAccess(), 0);
    EXPECT_TRUE(file.stream.isOpen());

    // The compressed source's seek says whether it worked.
    Jpeg2000CompressedSource source(&file.stream);
    EXPECT_TRUE(source.seek(10));
    EXPECT_EQ(source.getPos(), 10);
    // 2^40 bytes is far beyond the fixture, so seek returns false rather than moving the position.
    EXPECT_FALSE(source.seek(int64_t(1) << 40));
}

TEST(Jpeg2000ReaderStreamSource, OpensFilesWithTheirWorldFiles)
{
    TempDir dir;
    const std::string image = dir.file("scene.jp2");
    hcos::testing::writeFile(image, fixture("grey.jp2"));
    {
        Jpeg2000ReaderStreamSource source;
        ASSERT_EQ(source.openFile(HCFileSpec(image.c_str(), HCFileSpec::kUtf8), true), 0);
        // No world file exists yet, so none is attached even though lookup was requested.
        EXPECT_EQ(source.getWorldFileStream(), nullptr);
        EXPECT_EQ(std::string(source.getName()), "file://" + image);
    }
    hcos::testing::writeFile(dir.file("scene.j2w"), "2.5\n0.25\n-0.5\n-3.0\n1000.0\n2000.0\n");
    {
        Jpeg2000ReaderStreamSource source;
        // With the flag set to false, no world file is attached even though scene.j2w now exists
        // beside the image.
        ASSERT_EQ(source.openFile(HCFileSpec(image.c_str(), HCFileSpec::kUtf8), false), 0);
        EXPECT_EQ(source.getWorldFileStream(), nullptr);
    }
    // Through the full reader path, the six world-file lines become X resolution, Y rotation, X
    // rotation, Y resolution, X and Y, in that order.
    OpenedReader opened = openReader(image);
    ASSERT_EQ(opened.status, 0);
    ASSERT_NE(opened.manager->getSource()->getWorldFileStream(), nullptr);
    const HCIGeoCoord* geo = opened.reader->getGeoCoord();
    ASSERT_NE(geo, nullptr);
    EXPECT_EQ(geo->getXRes(), 2.5);
    EXPECT_EQ(geo->getYRot(), 0.25);
    EXPECT_EQ(geo->getXRot(), -0.5);
    EXPECT_EQ(geo->getYRes(), -3.0);
    EXPECT_EQ(geo->getX(), 1000.0);
    EXPECT_EQ(geo->getY(), 2000.0);
    EXPECT_FALSE(opened.reader->isGeoCoordImplicit());

    Jpeg2000ReaderStreamSource missing;
    // A missing file gives its own status, distinct from J2K_CANNOT_OPEN.
    EXPECT_EQ(missing.openFile(HCFileSpec(dir.file("none.jp2").c_str(), HCFileSpec::kUtf8), true), J2K_NO_SUCH_FILE);
    // A directory or a FIFO exists but is not opened (a FIFO would block).
    Jpeg2000ReaderStreamSource directory;
    EXPECT_EQ(directory.openFile(HCFileSpec(dir.path.string().c_str(), HCFileSpec::kUtf8), true), J2K_CANNOT_OPEN);
    const std::string fifo = dir.file("fifo.jp2");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Jpeg2000ReaderStreamSource pipe;
    EXPECT_EQ(pipe.openFile(HCFileSpec(fifo.c_str(), HCFileSpec::kUtf8), true), J2K_CANNOT_OPEN);
    // A world file that is a FIFO or a folder refuses the image (never
    // read, so never waited on) and is named; a symbolic link to an image is
    // followed.
    std::filesystem::create_symlink(image, dir.file("linked.jp2"));
    // The same name, linked.j2w, is made first as a FIFO and then as a folder. It is removed after
    // each pass so the next kind can be created and the final open finds no world file.
    for (const char* kind : {"FIFO", "folder"}) {
        SCOPED_TRACE(kind);
        const std::string world = dir.file("linked.j2w");
        ASSERT_EQ(std::string(kind) == "FIFO" ? ::mkfifo(world.c_str(), 0600) : ::mkdir(world.c_str(), 0700), 0);
        Jpeg2000ReaderStreamSource refused;
        EXPECT_EQ(refused.openFile(HCFileSpec(dir.file("linked.jp2").c_str(), HCFileSpec::kUtf8), true),
                  HCI_WORLD_FILE_UNREADABLE);
        // The world file path is derived from the link's name, not from the target, so scene.j2w
        // is never consulted for linked.jp2.
        EXPECT_EQ(refused.getWorldFilePath(), world);
        EXPECT_EQ(refused.getWorldFileStream(), nullptr);
        std::filesystem::remove(world);
    }
    Jpeg2000ReaderStreamSource linked;
    EXPECT_EQ(linked.openFile(HCFileSpec(dir.file("linked.jp2").c_str(), HCFileSpec::kUtf8), true), 0);
    EXPECT_EQ(linked.getWorldFileStream(), nullptr);
    // With no world file found, the reported path is empty.
    EXPECT_EQ(linked.getWorldFilePath(), "");
}

TEST(J2KErrorHandler, TurnsKitErrorsIntoStatus50905)
{
    StatusDataStack stack;
    StatusDataStack::install(&stack);
    J2KErrorHandler handler(J2KErrorHandler::kError);
    // Feeds the pieces, then flushes. It returns the text of the second status record, or a
    // sentinel string, so a missing throw or a wrong record count shows up in the EXPECT_EQ
    // message.
    auto raise = [&](const std::vector<const char*>& pieces) -> std::string {
        for (const char* p : pieces)
            handler.putText(p);
        handler.flush(false); // not the end of the message: nothing yet
        try {
            handler.flush(true);
        } catch (const HCUtilException& e) {
            EXPECT_EQ(e.code(), J2K_KIT_ERROR);
            const StatusDataStack::RecordList* records = stack.lastStatus();
            if (!records || records->size() != 2)
                return "<no records>";
            EXPECT_EQ(static_cast<const RecordStatus&>(*(*records)[0]).code(), J2K_KIT_ERROR);
            return static_cast<const RecordString&>(*(*records)[1]).text();
        }
        return "<not thrown>";
    };
    // The untranslated-error preamble up to "context=" is dropped, leaving only the kit's own
    // text.
    EXPECT_EQ(raise({"Untranslated error --\nConsult vendor for more information\nDetails:\n  context=", "bad SIZ"}),
              "bad SIZ");
    // A second message does not carry over text from the first, so the buffer is reset by each
    // final flush.
    EXPECT_EQ(raise({"second"}), "second");
    EXPECT_EQ(raise({j2k::kErrorHeading, "broken\n"}), "Ebroken\n");
    StatusDataStack::install(nullptr);

    // Silent and warning handlers do not throw; every message starts afresh.
    J2KErrorHandler silent(J2KErrorHandler::kSilent);
    silent.putText(j2k::kWarningHeading);
    EXPECT_EQ(silent.getText(), "W");
    EXPECT_NO_THROW(silent.flush(true));
    // A final flush empties the buffer even when the handler does not throw.
    EXPECT_EQ(silent.getText(), "");
    J2KErrorHandler warning(J2KErrorHandler::kWarning);
    warning.putText("only a warning");
    EXPECT_NO_THROW(warning.flush(true));
}

// A codestream box whose codestream the kit refuses: the reader fails with
// the kit error, whose text is on the status stack.
TEST(J2KErrorHandler, KitErrorsLeaveReadersAsStatus)
{
    StatusDataStack stack;
    StatusDataStack::install(&stack);
    std::string broken = fixture("grey.j2k");
    // Overwriting byte 2 changes the marker that follows the start-of-codestream marker.
    broken[2] = 'x'; // no SIZ marker after the start
    MemoryFile file(jp2File({broken}));
    Jpeg2000ReaderStreamSource* source = new Jpeg2000ReaderStreamSource;
    OpenedReader opened = openManager(source, source->open(&file.stream, nullptr));
    EXPECT_EQ(opened.status, J2K_KIT_ERROR);
    const StatusDataStack::RecordList* records = stack.lastStatus();
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(records->size(), 2u);
    // The kit's message, which names the missing SIZ marker, is the second record.
    EXPECT_NE(std::string(static_cast<const RecordString&>(*(*records)[1]).text()).find("SIZ"), std::string::npos);
    StatusDataStack::install(nullptr);
}

// A JPX file with two codestreams, written by our own box writer: each
// codestream reads as opj_decompress decodes it alone.
TEST(Jpeg2000ReaderStreamSource, ReadsEveryCodestreamOfAJPXFile)
{
    j2k::testing::MemoryTarget memory;
    j2k::FamilyTarget target;
    // The signature is written straight to memory, and every box after it goes through the family
    // target.
    target.open(&memory);
    ASSERT_TRUE(memory.write(j2k::kJp2Signature, 12));
    auto writeBox = [&](uint32_t type, const std::string& content, bool headerLast) {
        j2k::OutputBox b;
        ASSERT_TRUE(b.open(&target, type));
        if (headerLast) {
            ASSERT_TRUE(b.writeHeaderLast());
        }
        ASSERT_TRUE(b.write(reinterpret_cast<const uint8_t*>(content.data()), int64_t(content.size())));
        ASSERT_TRUE(b.close());
    };
    writeBox(j2k::kFileTypeBox, "jpx " + std::string(4, '\0') + "jpx jp2 jpxb", false);
    writeBox(j2k::kReaderRequirementsBox, std::string{1, char(0xFF), char(0xFF), 0, 0}, false);
    writeBox(j2k::kHeaderBox, ihdr(93, 131, 1) + colourEnum(17), false);
    writeBox(j2k::kCodestreamBox, fixture("grey.j2k"), false);
    // The last codestream box is written with its header last, so the reader must cope with a
    // length filled in after its content.
    writeBox(j2k::kCodestreamBox, fixture("raw.j2k"), true);

    MemoryFile file(memory.bytes);
    Jpeg2000ReaderStreamSource* source = new Jpeg2000ReaderStreamSource;
    OpenedReader opened = openManager(source, source->open(&file.stream, nullptr));
    ASSERT_EQ(opened.status, 0);
    ASSERT_EQ(opened.manager->getNumImages(), 2u);
    struct Case {
        uint32_t index;
        const char* expected;
        uint32_t bands;
        double mag;
    };
    // Codestream 1 is also read at magnification 0.5, comparing against the expected output for
    // one resolution reduction.
    for (const Case& c : std::vector<Case>{{0, "expected/grey_r0_0_0_0_0.rawl", 1, 1.0},
                                           {1, "expected/raw_r0_0_0_0_0.rawl", 3, 1.0},
                                           {1, "expected/raw_r1_0_0_0_0.rawl", 3, 0.5}}) {
        SCOPED_TRACE(c.expected);
        HCIImageStage* stage = nullptr;
        ASSERT_EQ(opened.manager->createImageStage(c.index, stage), 0);
        HCIRefPtr<HCIImageStage> held;
        // adopt() lets the reference pointer release the stage when the iteration ends.
        held.adopt(stage);
        ASSERT_EQ(stage->getNumBands(), c.bands);
        uint32_t w = 0, h = 0;
        ASSERT_EQ(stage->getDimsAtMag(c.mag, w, h), 0);
        Planes got;
        ASSERT_EQ(readScene(stage, HCISceneRect(0, 0, w, h, c.mag), 11, got), 0);
        EXPECT_EQ(got, readRawl(dataPath(c.expected), c.bands, w * h, false, false));
    }
    // Its second codestream's colour description is the first layer's
    // (grey, one colour), which three components do not match.
    EXPECT_EQ(opened.manager->getImageInfo(1)->colorSpace, HCI_CS_MULTISPECTRAL);
}

// OpenJPEG's own errors come back through the manager's handler as 50905,
// with OpenJPEG's text on the status stack, once OpenJPEG has returned.
TEST(J2KErrorHandler, DecoderErrorsLeaveReadsAsStatus)
{
    std::string huge = fixture("grey.j2k");
    // SIZ: a single tile of 2,000,000,000 x 2,000,000,000 samples, which the
    // header parser accepts and OpenJPEG refuses to decode.
    for (int field = 0; field < 6; ++field) {
        // Six big-endian 32-bit values are rewritten from byte 8 on: field 0 at offset 8 through
        // field 5 at offset 28. Fields 2 and 3 (offsets 16 and 20) become 0, and the others become
        // 2,000,000,000.
        const uint32_t v = (field == 2 || field == 3) ? 0 : 2000000000u;
        const std::string bytes = j2k::testing::be32(v);
        huge.replace(size_t(8 + 4 * field), 4, bytes);
    }
    StatusDataStack stack;
    StatusDataStack::install(&stack);
    MemoryFile file(huge);
    Jpeg2000ReaderStreamSource* source = new Jpeg2000ReaderStreamSource;
    OpenedReader opened = openManager(source, source->open(&file.stream, nullptr));
    ASSERT_EQ(opened.status, 0);
    JPCReader* reader = nullptr;
    ASSERT_EQ(opened.manager->createReader(0, reader), 0);
    HCIRefPtr<JPCReader> held;
    held.adopt(reader);
    // The header parser accepts the oversized dimensions; the failure only comes when a scene is
    // decoded.
    EXPECT_EQ(reader->getWidth(), 2000000000u);
    Planes planes;
    EXPECT_EQ(readScene(reader, HCISceneRect(0, 0, 16, 16, 1.0), 16, planes), J2K_KIT_ERROR);
    const StatusDataStack::RecordList* records = stack.lastStatus();
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(records->size(), 2u);
    // The second record must hold a real OpenJPEG message, not an empty or short placeholder.
    EXPECT_GT(std::string(static_cast<const RecordString&>(*(*records)[1]).text()).size(), 10u);
    StatusDataStack::install(nullptr);
    // The reader stays usable for the next scene (another failure, no crash).
    EXPECT_EQ(readScene(reader, HCISceneRect(0, 0, 16, 16, 1.0), 16, planes), J2K_KIT_ERROR);
}
