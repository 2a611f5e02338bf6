#include "hv_output.h"

#include "hcos_testing.h"
#include "hv_gdal_testing.h"
#include "hv_testing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

using namespace Halcyra;
using hcos::testing::readFile;
using hvtest::RecordingWriter;
using hvtest::TempDir;

#if defined(__SANITIZE_ADDRESS__)
// newlocale keeps the LOCPATH search list that commaLocale makes it build.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:__argz_add_sep\n";
}
#endif

namespace {

HCFileSpec spec(const std::string& path)
{
    return HCFileSpec(path.c_str(), HCFileSpec::kUtf8);
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(OutputTest, QrvFileIsTheUrlAlone)
{
    TempDir dir;
    ASSERT_EQ(writeQrvFile(spec(dir / "a.qrv"), "host:8080", "my cat & co", "/f/l'eau \xC3\xA9.tif", nullptr), 0);
    EXPECT_EQ(readFile(dir / "a.qrv"), "http://host:8080/halcyra/pixd/getimage?cat=my cat & co&item=/f/l'eau \xC3\xA9.tif");
}

// A QRV file is written whatever its length; one longer than qrvsource
// reads is named in the log.
TEST(OutputTest, QrvFilesQrvsourceCannotReadAreNamed)
{
    TempDir dir;
    const std::string head = "http://h/halcyra/pixd/getimage?cat=c&item=/";
    for (const size_t length : {size_t(1022), size_t(1023), size_t(4000)}) {
        SCOPED_TRACE(length);
        RecordingWriter log{100};
        const std::string item = "/" + std::string(length - head.size(), 'i');
        const std::string path = dir / ("u" + std::to_string(length) + ".qrv");
        ASSERT_EQ(writeQrvFile(spec(path), "h", "c", item.c_str(), &log), 0);
        EXPECT_EQ(readFile(path).size(), length);
        const std::vector<std::string> warned = log.at(4);
        if (length <= 1022) {
            EXPECT_TRUE(warned.empty());
        } else {
            ASSERT_EQ(warned.size(), 1u);
            EXPECT_EQ(warned[0], "QRV file " + path + ": its URL of " + std::to_string(length) +
                                     " characters is longer than qrvsource reads (1022)");
        }
    }
}

TEST(OutputTest, WorldFileNumbers)
{
    const struct {
        HCvSpatialDomain domain;
        const char* text;
    } cases[] = {
        // The domain's upper-left corner; the file names the centre of the
        // upper-left pixel.
        {{100, 200, 0.5, -0.5}, "0.500000\r\n0.000000\r\n0.000000\r\n-0.500000\r\n100.250000\r\n199.750000\r\n"},
        // Six decimals would lose these values; they keep the decimals they need.
        {{1.0 / 3.0 - 0.1 * 3 / 2, -1e7, 0.1 * 3, std::ldexp(1.0, -30)},
         "0.30000000000000004\r\n0.000000\r\n0.000000\r\n0.0000000009313225746154785\r\n"
         "0.3333333333333333\r\n-10000000.000000\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(worldFileText(c.domain), c.text);
    EXPECT_EQ(formatExact(0.30000000000000004), "0.30000000000000004");
}

// Numbers never take the decimal comma of the thread's locale.
TEST(OutputTest, NumbersIgnoreTheLocale)
{
    locale_t comma = hcos::testing::commaLocale();
    if (!comma)
        GTEST_SKIP() << "no decimal-comma locale";
    locale_t old = uselocale(comma);
    const std::string world = worldFileText({100, 200, 0.5, -0.5});
    const std::string axl = axlText({1.5, 2.5}, {3.5, 4.5}, {spec("a.qrv")}, 0, "/d");
    uselocale(old);
    freelocale(comma);
    EXPECT_EQ(world.find(','), std::string::npos) << world;
    EXPECT_NE(axl.find("minx=\"1.500000\" miny=\"2.500000\" maxx=\"3.500000\" maxy=\"4.500000\""), std::string::npos);
}

// The expected texts are the template lines written out by hand.
TEST(OutputTest, AxlTemplate)
{
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<ARCXML version=\"1.1\">\r\n"
        "   <CONFIG>\r\n"
        "      <ENVIRONMENT>\r\n"
        "         <LOCALE country=\"US\" language=\"en\" variant=\"\" />\r\n"
        "         <UIFONT color=\"0,0,0\" name=\"dialog\" size=\"12\" style=\"regular\" />\r\n"
        "         <SCREEN dpi=\"96\" />\r\n"
        "      </ENVIRONMENT>\r\n"
        "      <MAP>\r\n"
        "         <PROPERTIES>\r\n";
    const std::string tail =
        "      </MAP>\r\n"
        "   </CONFIG>\r\n"
        "</ARCXML>\r\n"
        "\r\n";
    // Lower-left (10, -20), upper-right (30, 40): written min and max.
    EXPECT_EQ(axlText({10, -20}, {30, 40}, {spec("a b.tif.qrv"), spec("l'&<\">.qrv"), spec("c.qrv")}, 4326,
                      "/data/o'k & <dir>"),
              head +
                  "            <ENVELOPE minx=\"10.000000\" miny=\"-20.000000\" maxx=\"30.000000\" maxy=\"40.000000\" "
                  "name=\"Initial_Extent\" />\r\n"
                  "            <MAPUNITS units=\"decimal_degrees\" />\r\n"
                  "            <FILTERCOORDSYS id=\"4326\" />\r\n"
                  "            <FEATURECOORDSYS id=\"4326\" />\r\n"
                  "         </PROPERTIES>\r\n"
                  "         <WORKSPACES>\r\n"
                  "            <QRVWORKSPACE directory=\"/data/o&apos;k &amp; &lt;dir&gt;\" name=\"jai_ws-0\" />\r\n"
                  "         </WORKSPACES>\r\n"
                  "         <LAYER type=\"image\" name=\"a b.tif.qrv\" visible=\"true\" id=\"0\">\r\n"
                  "            <DATASET name=\"a b.tif.qrv\" type=\"image\" workspace=\"jai_ws-0\" />\r\n"
                  "            <COORDSYS id=\"4326\" />\r\n"
                  "         </LAYER>\r\n"
                  "         <LAYER type=\"image\" name=\"l&apos;&amp;&lt;&quot;&gt;.qrv\" visible=\"true\" id=\"1\">\r\n"
                  "            <DATASET name=\"l&apos;&amp;&lt;&quot;&gt;.qrv\" type=\"image\" workspace=\"jai_ws-0\" />\r\n"
                  "            <COORDSYS id=\"4326\" />\r\n"
                  "         </LAYER>\r\n"
                  "         <LAYER type=\"image\" name=\"c.qrv\" visible=\"true\" id=\"2\">\r\n"
                  "            <DATASET name=\"c.qrv\" type=\"image\" workspace=\"jai_ws-0\" />\r\n"
                  "            <COORDSYS id=\"4326\" />\r\n"
                  "         </LAYER>\r\n" +
                  tail);
    // Corners the other way round, EPSG 0: no coordinate-system lines.
    EXPECT_EQ(axlText({30, 40}, {10, -20}, {spec("x.qrv")}, 0, "/w"),
              head +
                  "            <ENVELOPE minx=\"10.000000\" miny=\"-20.000000\" maxx=\"30.000000\" maxy=\"40.000000\" "
                  "name=\"Initial_Extent\" />\r\n"
                  "            <MAPUNITS units=\"decimal_degrees\" />\r\n"
                  "         </PROPERTIES>\r\n"
                  "         <WORKSPACES>\r\n"
                  "            <QRVWORKSPACE directory=\"/w\" name=\"jai_ws-0\" />\r\n"
                  "         </WORKSPACES>\r\n"
                  "         <LAYER type=\"image\" name=\"x.qrv\" visible=\"true\" id=\"0\">\r\n"
                  "            <DATASET name=\"x.qrv\" type=\"image\" workspace=\"jai_ws-0\" />\r\n"
                  "         </LAYER>\r\n" +
                  tail);
}

TEST(OutputTest, MakeAxlUsesTheCurrentDirectoryAndSkipsEmptyLists)
{
    TempDir dir;
    const std::string old = HCFileSpec::currentDirectory().utf8Path();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_EQ(makeAXL(spec("none.axl"), {0, 0}, {1, 1}, {}, 0, nullptr), 0);
    EXPECT_EQ(makeAXL(spec("one.axl"), {0, 0}, {1, 1}, {spec("one.qrv")}, 0, nullptr), 0);
    ASSERT_EQ(::chdir(old.c_str()), 0);
    EXPECT_FALSE(exists(dir / "none.axl"));
    EXPECT_NE(readFile(dir / "one.axl").find("<QRVWORKSPACE directory=\"" + dir.path() + "\""),
              std::string::npos);
}

// A file that cannot be written is reported with errno and the system's
// reason and leaves no part behind; a device is never removed. A relative
// path is named below the folder given for it (an AXL file's workspace).
TEST(OutputTest, WriteFailures)
{
    TempDir dir;
    ASSERT_EQ(::symlink("/dev/full", (dir / "full.qrv").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link.qrv").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.qrv").c_str(), 0600), 0);
    const struct {
        std::string path;
        int error;
        const char* reason;
    } cases[] = {
        {"/dev/full", ENOSPC, "No space left on device"},
        {dir / "full.qrv", ELOOP, "Too many levels of symbolic links"},
        {dir / "link.qrv", ELOOP, "Too many levels of symbolic links"},
        {dir / "fifo.qrv", ENXIO, "No such device or address"},
        {dir / "missing/x.qrv", ENOENT, "No such file or directory"},
        {dir.path(), EISDIR, "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        RecordingWriter log;
        EXPECT_EQ(writeQrvFile(spec(c.path), "h", "c", "/i", &log), c.error);
        EXPECT_EQ(writeWorldFile(spec(c.path), {0, 0, 1, 1}, &log, "/elsewhere"), c.error);
        EXPECT_EQ(makeAXL(spec(c.path), {0, 0}, {1, 1}, {spec("a.qrv")}, 0, &log), c.error);
        const std::string line = "[" + std::to_string(c.error) + "] error writing to " + c.path + " (" + c.reason + ")";
        EXPECT_EQ(log.at(3), std::vector<std::string>(3, line));
    }
    RecordingWriter log;
    const HCFileSpec relative = spec("missing-folder/x");
    EXPECT_EQ(writeTextFile(relative, "x", &log), ENOENT);
    EXPECT_EQ(writeQrvFile(relative, "h", "c", "/i", &log, dir.path()), ENOENT);
    EXPECT_EQ(writeWorldFile(relative, {0, 0, 1, 1}, &log, dir.path()), ENOENT);
    EXPECT_EQ(makeAXL(relative, {0, 0}, {1, 1}, {spec("a.qrv")}, 0, "/w", &log), ENOENT);
    const std::string reason = " (No such file or directory)";
    EXPECT_EQ(log.at(3), (std::vector<std::string>{"[2] error writing to missing-folder/x" + reason,
                                                   "[2] error writing to " + dir / "missing-folder/x" + reason,
                                                   "[2] error writing to " + dir / "missing-folder/x" + reason,
                                                   "[2] error writing to /w/missing-folder/x" + reason}));
    EXPECT_TRUE(exists("/dev/full"));
    EXPECT_TRUE(exists(dir / "full.qrv"));
    EXPECT_FALSE(exists(dir / "outside")) << "written through a link";
    EXPECT_TRUE(exists(dir / "fifo.qrv"));
}

// An earlier file its user may not write is not replaced, though its
// folder would allow a new file in its place (as an unprivileged user: root
// may write any file).
TEST(OutputTest, FilesTheUserMayNotWriteAreKept)
{
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string file = dir / "kept.qrv";
    hcos::testing::writeFile(file, "earlier");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        RecordingWriter log;
        ::_exit(writeQrvFile(spec(file), "h", "c", "/i", &log) == EACCES &&
                        log.at(3) == std::vector<std::string>{"[13] error writing to " + file + " (Permission denied)"}
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(file), "earlier");
}

// Names up to the longest a file may have are written; the part made
// first beside them has a name that fits too.
TEST(OutputTest, LongestNamesAreWritten)
{
    TempDir dir;
    const std::string accented = "\xC3\xA9";
    for (const std::string& base : {std::string(251, 'x'), std::string(235, 'y') + accented + std::string(14, 'z'),
                                    std::string(240, 'w')}) {
        SCOPED_TRACE(base.size());
        const std::string path = dir / (base + ".qrv");
        RecordingWriter log;
        EXPECT_EQ(writeQrvFile(spec(path), "h", "c", "/i", &log), 0);
        EXPECT_EQ(readFile(path), "http://h/halcyra/pixd/getimage?cat=c&item=/i");
        EXPECT_EQ(writeQrvFile(spec(path), "h2", "c", "/i", &log), 0) << "a rewrite";
        EXPECT_EQ(readFile(path), "http://h2/halcyra/pixd/getimage?cat=c&item=/i");
        EXPECT_TRUE(log.at(3).empty());
    }
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 3u) << "a part is left";
}

// A FIFO whose reader leaves part-way gives EPIPE, reported; the program
// goes on (it is run in a child here, which SIGPIPE would end).
TEST(OutputTest, FifoReaderThatLeavesIsAnError)
{
    TempDir dir;
    const std::string fifo = dir / "fifo.axl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (reader < 0 || ::fcntl(reader, F_SETFL, 0) != 0)
            ::_exit(100);
        // Reads one byte, then leaves with the pipe full.
        std::thread leaving([reader] {
            // No writer yet: read() would see the end at once; poll waits
            // for the first data.
            pollfd p{reader, POLLIN, 0};
            (void)::poll(&p, 1, -1);
            char c;
            (void)::read(reader, &c, 1);
            ::close(reader);
        });
        RecordingWriter log;
        const int32_t written = writeTextFile(spec(fifo), std::string(1 << 20, 'x'), &log);
        leaving.join();
        if (written != EPIPE)
            ::_exit(1);
        ::_exit(log.at(3) == std::vector<std::string>{"[32] error writing to " + fifo + " (Broken pipe)"} ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong result, 2: not logged";
    EXPECT_TRUE(exists(fifo));
}

// Runs write in a child process whose files may not grow beyond limit bytes
// (SIGXFSZ ignored, so writes past it fail with EFBIG). The child's exit
// status says what went wrong: 0 nothing.
int writeUnderSizeLimit(rlim_t limit, const std::function<int()>& write)
{
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
            ::_exit(100);
        ::_exit(write());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// A write that fails part-way (the file-size limit, as a full disk would)
// is reported with errno and leaves no part of the file behind; each kind
// of file is written whole below the limit.
TEST(OutputTest, WritesThatFailPartWayLeaveNothing)
{
    TempDir dir;
    const double transform[6] = {99.5, 0.5, 0, 200.25, 0, -0.5};
    const HCvSpatialDomain domain{100, 200, 0.5, -0.5};
    const struct {
        const char* name;
        rlim_t limit; // below the file's size
        int error;    // the writer's result
        std::function<int32_t(const HCFileSpec&, HCIOLogWriterInf*)> write;
    } cases[] = {
        {"a.qrv", 20, EFBIG,
         [](const HCFileSpec& p, HCIOLogWriterInf* log) { return writeQrvFile(p, "host:8080", "c", "/item.tif", log); }},
        {"a.qvw", 20, EFBIG, [&](const HCFileSpec& p, HCIOLogWriterInf* log) { return writeWorldFile(p, domain, log); }},
        {"a.axl", 512, EFBIG,
         [](const HCFileSpec& p, HCIOLogWriterInf* log) {
             return makeAXL(p, {0, 0}, {1, 1}, {spec("a.qrv")}, 4326, "/w", log);
         }},
        {"a.aux", 4096, 1,
         [&](const HCFileSpec& p, HCIOLogWriterInf* log) {
             return makeAUX(transform, 300, 200, 3, HV_SAMPLE_U8, nullptr, 4326, p, log);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        const int failed = writeUnderSizeLimit(c.limit, [&] {
            RecordingWriter log;
            if (c.write(spec(path), &log) != c.error)
                return 1;
            if (exists(path))
                return 2;
            if (log.at(3) != std::vector<std::string>{"[27] error writing to " + path + " (File too large)"})
                return 3;
            return 0;
        });
        EXPECT_EQ(failed, 0) << "1: wrong result, 2: a part is left, 3: not logged";
        // Without the limit the file is whole, and larger than the limit.
        RecordingWriter log;
        ASSERT_EQ(c.write(spec(path), &log), 0);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_GT(static_cast<rlim_t>(st.st_size), c.limit);
    }
    EXPECT_TRUE(hvtest::readAux(dir / "a.aux").opened);
}

TEST(OutputTest, AuxFilesOpenInGdal)
{
    TempDir dir;
    const struct {
        int32_t sampleType;
        uint32_t epsg;
        GDALDataType gdalType;
        const char* authority; // "" when none
    } cases[] = {
        {HV_SAMPLE_U8, 4326, GDT_Byte, "4326"},
        {HV_SAMPLE_U16, 32633, GDT_UInt16, "32633"},
        {HV_SAMPLE_S16, 0, GDT_Int16, ""},
        {HV_SAMPLE_F64, 0, GDT_Float64, ""},
    };
    const double transform[6] = {99.5, 0.5, 0, 200.25, 0, -0.5};
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = dir / ("img" + std::to_string(n++) + ".aux");
        SCOPED_TRACE(path);
        ASSERT_EQ(makeAUX(transform, 300, 200, 3, c.sampleType, nullptr, c.epsg, spec(path)), 0);
        const hvtest::AuxContent aux = hvtest::readAux(path);
        ASSERT_TRUE(aux.opened);
        EXPECT_EQ(aux.width, 300);
        EXPECT_EQ(aux.height, 200);
        EXPECT_EQ(aux.bands, 3);
        EXPECT_EQ(aux.type, c.gdalType);
        EXPECT_EQ(aux.transform, std::vector<double>(transform, transform + 6));
        EXPECT_EQ(aux.epsg, c.authority);
    }
}

// GDAL reads the step of an AUX file's x axis always as positive: an image
// whose x step is negative (east to the left) would read mirrored, so it
// gets no AUX file. Every file that is written reads back with each corner
// pixel's centre where the transform puts it.
TEST(OutputTest, AuxIsWrittenOnlyWhereGdalReadsItInPlace)
{
    TempDir dir;
    const struct {
        const char* what;
        double transform[6];
        int32_t width, height;
        bool written;
    } cases[] = {
        {"north-up", {99.5, 0.5, 0, 200.25, 0, -0.5}, 300, 200, true},
        {"south-up", {99.5, 0.5, 0, 199.75, 0, 0.5}, 300, 200, true},
        {"south-up, one row", {99.5, 0.5, 0, 199.75, 0, 0.5}, 300, 1, true},
        {"east-left", {100.25, -0.5, 0, 200.25, 0, -0.5}, 300, 200, false},
        {"east-left, south-up", {100.25, -0.5, 0, 199.75, 0, 0.5}, 300, 200, false},
        {"east-left, two columns", {100.25, -0.5, 0, 200.25, 0, -0.5}, 2, 200, false},
        {"east-left, one column", {100.25, -0.5, 0, 200.25, 0, -0.5}, 1, 200, true},
        {"no x step", {100, 0, 0, 200.25, 0, -0.5}, 300, 200, false},
        {"UTM, north-up", {499995, 10, 0, 6000005, 0, -10}, 100, 100, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / ("img" + std::to_string(n++) + ".aux");
        EXPECT_EQ(makeAUX(c.transform, c.width, c.height, 3, HV_SAMPLE_U8, nullptr, 4326, spec(path)),
                  c.written ? 0 : 1);
        if (!c.written) {
            EXPECT_FALSE(exists(path));
            continue;
        }
        const hvtest::AuxContent aux = hvtest::readAux(path);
        ASSERT_TRUE(aux.opened);
        ASSERT_EQ(aux.transform.size(), 6u);
        const double* t = c.transform;
        const double* r = aux.transform.data();
        for (const double col : {0.5, c.width - 0.5})
            for (const double row : {0.5, c.height - 0.5}) {
                SCOPED_TRACE("centre of pixel " + std::to_string(col) + ", " + std::to_string(row));
                EXPECT_NEAR(r[0] + col * r[1] + row * r[2], t[0] + col * t[1] + row * t[2], 1e-6);
                EXPECT_NEAR(r[3] + col * r[4] + row * r[5], t[3] + col * t[4] + row * t[5], 1e-6);
            }
    }
}

TEST(OutputTest, AuxRefusals)
{
    TempDir dir;
    const double transform[6] = {0, 1, 0, 0, 0, -1};
    EXPECT_EQ(makeAUX(nullptr, 10, 10, 1, 1, nullptr, 0, spec(dir / "a.aux")), 7);
    EXPECT_EQ(makeAUX(transform, 10, 10, 1, 9, nullptr, 0, spec(dir / "b.aux")), 1);
    EXPECT_EQ(makeAUX(transform, 10, 10, 1, 0, nullptr, 0, spec(dir / "c.aux")), 1);
    EXPECT_EQ(makeAUX(transform, 10, 10, 1, 1, nullptr, 0, spec(dir / "missing/d.aux")), 1);
    EXPECT_EQ(makeAUX(transform, 0, 10, 1, 1, nullptr, 0, spec(dir / "e.aux")), 1);
    for (const char* name : {"a.aux", "b.aux", "c.aux", "e.aux"})
        EXPECT_FALSE(exists(dir / name)) << name;
    // An EPSG code nobody knows sets no projection but still writes the file.
    EXPECT_EQ(makeAUX(transform, 10, 10, 1, 1, nullptr, 999999, spec(dir / "f.aux")), 0);
    EXPECT_TRUE(exists(dir / "f.aux"));
}

} // namespace

namespace {

// A rerun that cannot write the new file whole (the file-size limit, as a
// full disk would) leaves the file of the earlier run byte for byte, and
// no part of the new one beside it.
TEST(OutputTest, FailedRewriteKeepsTheEarlierFile)
{
    const double transform[6] = {99.5, 0.5, 0, 200.25, 0, -0.5};
    using Write = std::function<int32_t(const HCFileSpec&, HCIOLogWriterInf*, bool)>;
    const struct {
        const char* name;
        rlim_t limit; // below the new file's size
        int error;
        Write write; // the earlier file (false) or the new, larger one (true)
    } cases[] = {
        {"a.qrv", 20, EFBIG,
         [](const HCFileSpec& p, HCIOLogWriterInf* log, bool again) {
             return writeQrvFile(p, again ? "host:8080" : "h", "c", "/item.tif", log);
         }},
        {"a.qvw", 20, EFBIG,
         [](const HCFileSpec& p, HCIOLogWriterInf* log, bool again) {
             return writeWorldFile(p, {again ? 100.125 : 1.0, 200, 0.5, -0.5}, log);
         }},
        {"a.axl", 512, EFBIG,
         [](const HCFileSpec& p, HCIOLogWriterInf* log, bool again) {
             return makeAXL(p, {0, 0}, {1, 1}, {spec(again ? "new.qrv" : "a.qrv")}, 4326, "/w", log);
         }},
        {"a.aux", 4096, 1,
         [&](const HCFileSpec& p, HCIOLogWriterInf* log, bool again) {
             return makeAUX(transform, again ? 300 : 30, 200, 3, HV_SAMPLE_U8, nullptr, 4326, p, log);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / c.name;
        RecordingWriter first;
        ASSERT_EQ(c.write(spec(path), &first, false), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        const std::string earlier = readFile(path);
        const int failed = writeUnderSizeLimit(c.limit, [&] {
            RecordingWriter log;
            if (c.write(spec(path), &log, true) != c.error)
                return 1;
            if (log.at(3) != std::vector<std::string>{"[27] error writing to " + path + " (File too large)"})
                return 3;
            return 0;
        });
        EXPECT_EQ(failed, 0) << "1: wrong result, 3: not logged";
        EXPECT_EQ(readFile(path), earlier);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{c.name}) << "a part of the new file is left";

        // Whole, the new file replaces the earlier one and keeps its mode.
        RecordingWriter log;
        ASSERT_EQ(c.write(spec(path), &log, true), 0);
        EXPECT_NE(readFile(path), earlier);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

} // namespace
