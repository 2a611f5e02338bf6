/*
 * Tests HCIGeoCoord as a value: its default and implicit forms, copies of the WKT, the
 * pixel-to-map arithmetic, scene georeferences, and world files. World-file tests cover the line
 * order, parsing, bad and oversized input, the process locale, derived extensions and paths, write
 * failures, and files that are not regular. Parsing is driven through in-memory streams
 * (TextStream, or ShortReadStream for a short read). File cases run in a TempDir that deletes what
 * it registered. kSample is the baseline that failing reads must leave unchanged. One test checks
 * against a fixture made by GDAL.
 */
#include "hci_geocoord.h"

#include "hc_filespec.h"
#include "hc_stream.h"
#include "hci_stage.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Halcyra;

#if defined(__SANITIZE_ADDRESS__)
// newlocale keeps the LOCPATH search list that commaLocale makes it build.
extern "C" const char* __lsan_default_suppressions()
{
    // Each suppression is one line; the pattern names the allocating function, so only that leak
    // is kept out of the leak report.
    return "leak:__argz_add_sep\n";
}
#endif

namespace {

// Compares with exact equality, so callers pass values that doubles hold exactly, such as halves
// and quarters.
void expectNumbers(const HCIGeoCoord& g, double x, double y, double xRes, double yRes, double xRot, double yRot)
{
    EXPECT_EQ(g.getX(), x);
    EXPECT_EQ(g.getY(), y);
    EXPECT_EQ(g.getXRes(), xRes);
    EXPECT_EQ(g.getYRes(), yRes);
    EXPECT_EQ(g.getXRot(), xRot);
    EXPECT_EQ(g.getYRot(), yRot);
}

// A temporary directory, removed with its files.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp rewrites the six X's in place, so the pattern must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/hci_geocoord_XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~TempDir()
    {
        // Only names registered through file() are unlinked, and the directory goes last because
        // rmdir removes only an empty one; a registered name that is a directory survives unlink
        // and must be removed by its test.
        for (const std::string& f : files_)
            unlink(f.c_str());
        rmdir(path_.c_str());
    }
    // Registers the path even if it is never created, so the destructor's unlink may simply fail
    // for it.
    std::string file(const std::string& name)
    {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

using hcos::testing::readFile;
using hcos::testing::writeFile;

// A memory stream over text, open at position 0.
struct TextStream {
    // bytes is declared before stream, so it is built first and the stream points into this
    // object's own copy of the text; empty text gives a null buffer of size 0.
    explicit TextStream(const std::string& text) : bytes(text)
    {
        stream.initialize(bytes.empty() ? nullptr : &bytes[0], static_cast<uint32_t>(bytes.size()));
        stream.open();
    }
    std::string bytes;
    HCIOMemStream stream;
};

// Tells its full size but delivers only half of what is asked.
class ShortReadStream : public HCIOMemStream {
public:
    // Halves every request: asked for 12 bytes it delivers 6, which readWorldFile must treat as a
    // short read.
    uint32_t read(void* buffer, uint32_t count) override { return HCIOMemStream::read(buffer, count / 2); }
};

// Every number is a sum of powers of two, so it is exact in binary; failure tests copy it and
// expect every field and the WKT back unchanged.
const HCIGeoCoord kSample(500000.5, 4200000.25, 0.5, -0.75, 0.125, -0.0625, "LOCAL_CS[\"x\"]");

} // namespace

TEST(HCIGeoCoordTest, DefaultAndImplicitDifferOnlyInY)
{
    const HCIGeoCoord def;
    expectNumbers(def, 0, 0, 1, -1, 0, 0);
    EXPECT_EQ(def.getWKT(), nullptr);
    const HCIGeoCoord implicit = HCIGeoCoord::makeImplicit(100);
    // makeImplicit(100) puts the origin at row height - 1, 99, and matches the default in every
    // other field.
    expectNumbers(implicit, 0, 99, 1, -1, 0, 0);
    EXPECT_EQ(implicit.getWKT(), nullptr);
}

TEST(HCIGeoCoordTest, CopiesOwnTheirWkt)
{
    HCIGeoCoord a(1, 2, 3, -4, 5, 6, "GEOGCS[\"a\"]");
    HCIGeoCoord b(a);
    HCIGeoCoord c;
    c = a;
    a.setWKT("other");
    EXPECT_STREQ(b.getWKT(), "GEOGCS[\"a\"]");
    EXPECT_STREQ(c.getWKT(), "GEOGCS[\"a\"]");
    expectNumbers(c, 1, 2, 3, -4, 5, 6);
    // Self-assignment must keep the WKT, not free it before copying.
    c = c;
    EXPECT_STREQ(c.getWKT(), "GEOGCS[\"a\"]");
    a.setWKT(nullptr);
    EXPECT_EQ(a.getWKT(), nullptr);
    a.set(7, 8, 9, -10, 11, 12);
    expectNumbers(a, 7, 8, 9, -10, 11, 12);
}

// Worked case (3, 4) at magnification 1: x = 100 + 10*3 + 2*4 = 138, y = 200 + 3*3 - 5*4 = 189. A
// magnification divides positions, so column 1 at 0.5 is full-resolution column 2 (x 120, y 206),
// and row 1 at 2.0 is row 0.5 (x 101, y 197.5).
TEST(HCIGeoCoordTest, PixelToGeoUsesEachRotationTermOnItsAxis)
{
    const HCIGeoCoord g(100, 200, 10, -5, 2, 3);
    struct Case {
        double column, row, mag, x, y;
    } cases[] = {
        {0, 0, 1.0, 100, 200},
        {1, 0, 1.0, 110, 203}, // x + xRes, y + yRot
        {0, 1, 1.0, 102, 195}, // x + xRot, y + yRes
        {3, 4, 1.0, 100 + 30 + 8, 200 + 9 - 20},
        {1, 0, 0.5, 120, 206}, // positions at half size are twice as far apart
        {0, 1, 2.0, 101, 197.5},
    };
    for (const Case& c : cases) {
        double x = 0, y = 0;
        EXPECT_EQ(g.pixelToGeo(c.column, c.row, c.mag, x, y), 0);
        EXPECT_EQ(x, c.x) << c.column << "," << c.row << " at " << c.mag;
        EXPECT_EQ(y, c.y) << c.column << "," << c.row << " at " << c.mag;
    }
}

TEST(HCIGeoCoordTest, GetForSceneStartsAtTheScenesWholeUpperLeftPixel)
{
    const HCIGeoCoord g(100, 200, 2, -2, 0, 0, "WKT");
    // Scene position (10, 20) at magnification 0.5 is full-resolution (20, 40): x = 100 + 2*20 =
    // 140, y = 200 - 2*40 = 120, and each step 2 / 0.5 = 4.
    const HCIGeoCoord s = g.getForScene(HCISceneRect(10, 20, 30, 40, 0.5));
    expectNumbers(s, 140, 120, 4, -4, 0, 0);
    EXPECT_STREQ(s.getWKT(), "WKT");

    // Fractions round half up to whole pixels; rotations scale too.
    const HCIGeoCoord r(0, 0, 1, -1, 0.5, 0.25);
    // (1.5, 2.4) becomes whole pixel (2, 2): x = 2*1 + 2*0.5 = 3, y = 2*0.25 - 2*1 = -1.5.
    const HCIGeoCoord t = r.getForScene(HCISceneRect(1.5, 2.4, 5, 5, 1.0));
    expectNumbers(t, 2 + 2 * 0.5, 2 * 0.25 - 2, 1, -1, 0.5, 0.25);
    EXPECT_EQ(t.getWKT(), nullptr);
}

TEST(HCIGeoCoordTest, WorldFileRoundTripsAndKeepsLineOrder)
{
    TempDir dir;
    const std::string path = dir.file("image.tfw");
    const HCIGeoCoord g(100, 200, 10, -5, 2, 3);
    ASSERT_EQ(g.writeWorldFile(HCFileSpec(path.c_str(), HCFileSpec::kUtf8), false), 0);
    // A, D, B, E, C, F: map y per column on line 2, map x per row on line 3.
    EXPECT_EQ(readFile(path), "10.000000000000000\n"
                              "3.000000000000000\n"
                              "2.000000000000000\n"
                              "-5.000000000000000\n"
                              "100.000000000000000\n"
                              "200.000000000000000\n");

    // Starts with a WKT so that the read can be seen to keep it.
    HCIGeoCoord back(0, 0, 1, -1, 0, 0, "kept");
    bool found = false;
    ASSERT_EQ(back.readWorldFileFor(HCFileSpec(path.c_str(), HCFileSpec::kUtf8), false, found), 0);
    EXPECT_TRUE(found);
    expectNumbers(back, 100, 200, 10, -5, 2, 3);
    EXPECT_STREQ(back.getWKT(), "kept");

    // Fifteen decimals keep these values exactly.
    const std::string path2 = dir.file("sample.tfw");
    ASSERT_EQ(kSample.writeWorldFile(HCFileSpec(path2.c_str(), HCFileSpec::kUtf8), false), 0);
    HCIGeoCoord back2;
    ASSERT_EQ(back2.readWorldFileFor(HCFileSpec(path2.c_str(), HCFileSpec::kUtf8), false, found), 0);
    expectNumbers(back2, kSample.getX(), kSample.getY(), kSample.getXRes(), kSample.getYRes(), kSample.getXRot(),
                  kSample.getYRot());
}

// The fixture was written by GDAL from a geotransform with both rotation
// terms set (testdata/make_worldfile_fixture.sh). Reading its world file must
// give GDAL's geotransform and GDAL's map position of every pixel centre.
TEST(HCIGeoCoordTest, AgreesWithGdalOnItsWorldFile)
{
    // HC_SOURCE_DIR comes from the build; the expected file holds one "geotransform" line of six
    // numbers and "pixel column row mapX mapY" lines.
    const std::string base = std::string(HC_SOURCE_DIR) + "/testdata/gdal_rotated";
    std::ifstream expected(base + ".expected.txt");
    ASSERT_TRUE(expected.good());

    HCIGeoCoord g;
    bool found = false;
    // The image path derives the world file: PNG's world file is .wld in
    // GDAL, so read it by its own name.
    ASSERT_EQ(g.readWorldFileFor(HCFileSpec((base + ".wld").c_str(), HCFileSpec::kUtf8), false, found), 0);
    ASSERT_TRUE(found);

    std::string line;
    int pixels = 0;
    bool sawGeoTransform = false;
    while (std::getline(expected, line)) {
        std::istringstream in(line);
        // The classic locale makes the decimal point parse whatever locale the process has.
        in.imbue(std::locale::classic());
        std::string kind;
        in >> kind;
        if (kind == "geotransform") {
            double gt[6];
            for (double& v : gt)
                in >> v;
            ASSERT_FALSE(in.fail());
            sawGeoTransform = true;
            // GDAL's origin is the upper-left corner of the first pixel.
            EXPECT_DOUBLE_EQ(g.getXRes(), gt[1]);
            EXPECT_DOUBLE_EQ(g.getXRot(), gt[2]);
            EXPECT_DOUBLE_EQ(g.getYRot(), gt[4]);
            EXPECT_DOUBLE_EQ(g.getYRes(), gt[5]);
            // The centre minus half a step along each image axis gives the corner: gt[0] = x -
            // xRes/2 - xRot/2, and likewise gt[3] from yRot and yRes.
            EXPECT_DOUBLE_EQ(g.getX() - 0.5 * g.getXRes() - 0.5 * g.getXRot(), gt[0]);
            EXPECT_DOUBLE_EQ(g.getY() - 0.5 * g.getYRot() - 0.5 * g.getYRes(), gt[3]);
        } else if (kind == "pixel") {
            double column, row, mapX, mapY;
            in >> column >> row >> mapX >> mapY;
            ASSERT_FALSE(in.fail());
            double x = 0, y = 0;
            g.pixelToGeo(column, row, 1.0, x, y);
            EXPECT_NEAR(x, mapX, 1e-6) << "pixel " << column << "," << row;
            EXPECT_NEAR(y, mapY, 1e-6) << "pixel " << column << "," << row;
            ++pixels;
        }
    }
    EXPECT_TRUE(sawGeoTransform);
    // Checks that all twelve pixel lines of the fixture were parsed and compared, not just some.
    EXPECT_EQ(pixels, 12);

    // And our own writing of it reads back the same.
    TempDir dir;
    const std::string copy = dir.file("copy.wld");
    ASSERT_EQ(g.writeWorldFile(HCFileSpec(copy.c_str(), HCFileSpec::kUtf8), false), 0);
    HCIGeoCoord back;
    ASSERT_EQ(back.readWorldFileFor(HCFileSpec(copy.c_str(), HCFileSpec::kUtf8), false, found), 0);
    expectNumbers(back, g.getX(), g.getY(), g.getXRes(), g.getYRes(), g.getXRot(), g.getYRot());
}

TEST(HCIGeoCoordTest, ReadWorldFileParsesAsScanfDoes)
{
    struct Case {
        const char* text;
        double v[6]; // as stored in the file: A D B E C F
    } cases[] = {
        {"1\n2\n3\n4\n5\n6\n", {1, 2, 3, 4, 5, 6}},
        {"  1.5\t-2.5\r\n3e2\r\n+4\r\n-5.25  6.125 trailing text", {1.5, -2.5, 300, 4, -5.25, 6.125}},
        {"1 2 3 4 5 6 7 8", {1, 2, 3, 4, 5, 6}},
        {"1-2-3-4-5-6", {1, -2, -3, -4, -5, -6}},
        // Turned grids: A and E 0, B and D not (GDAL reads these too).
        {"0\n1\n1\n0\n100\n200\n", {0, 1, 1, 0, 100, 200}},
        {"0 2 3 4 5 6", {0, 2, 3, 4, 5, 6}},
        {"1 2 3 -0.0 5 6", {1, 2, 3, -0.0, 5, 6}},
    };
    for (const Case& c : cases) {
        TextStream s(c.text);
        HCIGeoCoord g;
        ASSERT_EQ(g.readWorldFile(s.stream), 0) << c.text;
        expectNumbers(g, c.v[4], c.v[5], c.v[0], c.v[3], c.v[2], c.v[1]);
    }
}

TEST(HCIGeoCoordTest, BadWorldFilesFailWith50006AndChangeNothing)
{
    std::string big = "1 2 3 4 5 6\n";
    // Pads with spaces to one byte past the limit, so only the size, not the content, makes it
    // fail.
    big.resize(kHCIMaxWorldFileSize + 1, ' ');
    const std::string cases[] = {
        "",
        "1 2 3 4 5",
        "1 2 3 four 5 6",
        "garbage",
        big,
        "nan 2 3 4 5 6",
        "1 2 3 4 NAN(123) 6",
        "1 2 3 4 5 inf",
        "1 2 -Infinity 4 5 6",
        "1 2 3 4 5 1e999",
        "1 2 3 -1e400 5 6",
        // Singular steps: A E - B D is 0.
        "1 1 1 1 100 200",
        "0 2 0 4 5 6",
        "2 3 4 6 5 6",
        "0 0 0 0 5 6",
    };
    for (const std::string& text : cases) {
        TextStream s(text);
        HCIGeoCoord g = kSample;
        EXPECT_EQ(g.readWorldFile(s.stream), HCI_WORLD_FILE_UNREADABLE) << text.substr(0, 20);
        expectNumbers(g, kSample.getX(), kSample.getY(), kSample.getXRes(), kSample.getYRes(), kSample.getXRot(),
                      kSample.getYRot());
        EXPECT_STREQ(g.getWKT(), kSample.getWKT());
    }

    // Exactly the largest size is still read.
    std::string largest = "1 2 3 4 5 6\n";
    largest.resize(kHCIMaxWorldFileSize, ' ');
    TextStream ok(largest);
    HCIGeoCoord g;
    EXPECT_EQ(g.readWorldFile(ok.stream), 0);
    // "1 2 3 4 5 6" read as A D B E C F gives x 5, y 6, xRes 1, yRes 4, xRot 3, yRot 2.
    expectNumbers(g, 5, 6, 1, 4, 3, 2);
}

TEST(HCIGeoCoordTest, ShortReadFailsWith50006)
{
    std::string text = "1 2 3 4 5 6\n";
    ShortReadStream s;
    // Initialized on a 12-byte buffer whose full size the stream reports, so the reader asks for
    // all 12 and gets 6.
    s.initialize(&text[0], static_cast<uint32_t>(text.size()));
    s.open();
    HCIGeoCoord g = kSample;
    EXPECT_EQ(g.readWorldFile(s), HCI_WORLD_FILE_UNREADABLE);
    EXPECT_EQ(g.getX(), kSample.getX());
}

TEST(HCIGeoCoordTest, ReadingIgnoresTheProcessLocale)
{
    locale_t comma = hcos::testing::commaLocale();
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    // uselocale changes only this thread's locale; the old one is restored before any ASSERT, so
    // an early return cannot leave the comma locale in place.
    const locale_t old = uselocale(comma);
    TextStream s("0.5\n0\n0\n-0.5\n100.25\n200.75\n");
    HCIGeoCoord g;
    const int32_t status = g.readWorldFile(s.stream);
    TempDir dir;
    const std::string path = dir.file("l.tfw");
    const int32_t written = g.writeWorldFile(HCFileSpec(path.c_str(), HCFileSpec::kUtf8), false);
    uselocale(old);
    freelocale(comma);
    ASSERT_EQ(status, 0);
    expectNumbers(g, 100.25, 200.75, 0.5, -0.5, 0, 0);
    ASSERT_EQ(written, 0);
    // The first 18 bytes are "0.500000000000000" and a line feed; written under a decimal comma
    // they would read "0,5".
    EXPECT_EQ(readFile(path).substr(0, 18), "0.500000000000000\n");
}

TEST(HCIGeoCoordTest, ReadWorldFileForFindsTheDerivedPath)
{
    TempDir dir;
    const std::string image = dir.file("scene.tif");
    const std::string world = dir.file("scene.tfw");
    HCIGeoCoord g = kSample;
    // Set to true first, so the check shows that the call clears it.
    bool found = true;
    // No world file: found false, nothing changes.
    EXPECT_EQ(g.readWorldFileFor(HCFileSpec(image.c_str(), HCFileSpec::kUtf8), true, found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(g.getX(), kSample.getX());

    writeFile(world, "2\n0\n0\n-2\n10\n20\n");
    EXPECT_EQ(g.readWorldFileFor(HCFileSpec(image.c_str(), HCFileSpec::kUtf8), true, found), 0);
    EXPECT_TRUE(found);
    expectNumbers(g, 10, 20, 2, -2, 0, 0);

    // A world file that exists but is bad: found, 50006, unchanged.
    writeFile(world, "2 0 0");
    g = kSample;
    EXPECT_EQ(g.readWorldFileFor(HCFileSpec(image.c_str(), HCFileSpec::kUtf8), true, found),
              HCI_WORLD_FILE_UNREADABLE);
    EXPECT_TRUE(found);
    EXPECT_EQ(g.getX(), kSample.getX());

    // Writing with the derived extension lands beside the image.
    const std::string jp2 = dir.file("IMAGE.JP2");
    const std::string j2w = dir.file("IMAGE.J2W");
    ASSERT_EQ(kSample.writeWorldFile(HCFileSpec(jp2.c_str(), HCFileSpec::kUtf8), true), 0);
    EXPECT_FALSE(readFile(j2w).empty());
}

TEST(HCIGeoCoordTest, WriteFailuresGive50005)
{
    const HCIGeoCoord g;
    EXPECT_EQ(g.writeWorldFile(HCFileSpec("/nonexistent-dir-hci/x.tfw", HCFileSpec::kUtf8), false),
              HCI_WORLD_FILE_WRITE_FAILED);
    // The device accepts the open and fails the buffered writes at close.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(g.writeWorldFile(HCFileSpec("/dev/full", HCFileSpec::kUtf8), false), HCI_WORLD_FILE_WRITE_FAILED);
    }
}

TEST(HCIGeoCoordTest, WorldFileExtensions)
{
    struct Case {
        const char* path;
        const char* extension;
    } cases[] = {
        {"image.tif", "tfw"},
        {"IMAGE.TIF", "TFW"},
        {"photo.JP2", "J2W"},
        {"photo.Jp2", "J2w"},
        {"photo.jp2", "j2w"},
        {"a.jpeg", "jgw"},
        {"/data/set.v2/image.png", "pgw"},
        {"image.x", "xxx"},
        {"image.", "xxx"},
        {"image", "xxx"},
        {"", "xxx"},
        {"/data/set.v2/image", "xxx"},       // the directory's dot does not count
        {"C:\\maps.old\\sheet", "xxx"},      // nor behind a backslash
        {"archive.tar.gz", "gzw"},
        {"/data/.hidden", "hnw"},
    };
    for (const Case& c : cases) {
        // Filled with '?' and no terminator, so EXPECT_STREQ passes only when the call writes the
        // terminating zero itself.
        char out[4] = {'?', '?', '?', '?'};
        EXPECT_EQ(HCIGeoCoord::getWorldFileExtension(c.path, out), 0);
        EXPECT_STREQ(out, c.extension) << c.path;
    }
    char out[4];
    EXPECT_EQ(HCIGeoCoord::getWorldFileExtension(nullptr, out), 0);
    EXPECT_STREQ(out, "xxx");
    EXPECT_EQ(HCIGeoCoord::getWorldFileExtension("image.tif", nullptr), HCI_WORLD_FILE_NO_BUFFER);
}

TEST(HCIGeoCoordTest, DerivedPathOfAnImageWithoutExtensionStaysInItsDirectory)
{
    TempDir dir;
    const std::string image = dir.file("plain");
    // An image path without an extension gets ".xxx" appended in the same directory.
    const std::string world = dir.file("plain.xxx");
    ASSERT_EQ(kSample.writeWorldFile(HCFileSpec(image.c_str(), HCFileSpec::kUtf8), true), 0);
    EXPECT_FALSE(readFile(world).empty());
}

TEST(HCIGeoCoordTest, AWorldFileThatIsNotARegularFileIsRefusedWithoutBlocking)
{
    TempDir dir;
    const std::string fifo = dir.file("scan.jgw");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("scan2.jgw");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const char* image : {"scan.jpg", "scan2.jpg"}) {
        // Same directory as the FIFO: "scan.jpg" derives "scan.jgw", the FIFO, and "scan2.jpg"
        // derives "scan2.jgw", the directory.
        const std::string imagePath = fifo.substr(0, fifo.rfind('/') + 1) + image;
        // In a child, so that a reader that waits on the FIFO fails the test
        // instead of hanging it.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HCIGeoCoord g = kSample;
            bool found = false;
            const int32_t status = g.readWorldFileFor(HCFileSpec(imagePath.c_str(), HCFileSpec::kUtf8), true, found);
            // _exit skips the child's exit handlers and destructors, so the forked copy of the
            // test runner reports nothing; the exit code carries the result.
            _exit(status == HCI_WORLD_FILE_UNREADABLE && found && g.getX() == kSample.getX() ? 0 : 1);
        }
        int status = -1;
        // Polls every 10 ms, at most 500 times, so a reader blocked on the FIFO is given 5
        // seconds.
        for (int waited = 0; waited < 500; ++waited) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;
            usleep(10000);
        }
        // A child already reaped by the loop makes waitpid fail with -1 rather than return 0, so
        // only a child still running is killed.
        if (waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ADD_FAILURE() << image << ": the reader waited on its world file";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << image;
    }
    // TempDir only unlinks, which cannot remove a directory.
    rmdir(folder.c_str());
}
