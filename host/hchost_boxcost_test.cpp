// What `hchost info` costs on files built to make box and XML reading
// expensive: many boxes, boxes of hundreds of MiB or above 4 GiB (sparse
// files written here), GML whose entities expand. Each run is a child
// process whose peak memory comes from wait4; the bounds are far above
// what a fixed build needs and far below what the faults cost.
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kBoxData = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/boxes/";
const std::string kImage = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/gmljp2/epsg4326.jp2";

struct Cost {
    int code = -1;   // exit code; -1 when the program did not exit normally
    double seconds = 0;
    long peakKiB = 0; // the child's maximum resident set
};

std::string be32(uint64_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string be64(uint64_t v)
{
    return be32(v >> 32) + be32(v & 0xFFFFFFFFu);
}

std::string box(const char* type, const std::string& content)
{
    return be32(8 + content.size()) + std::string(type, 4) + content;
}

class BoxCost : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/hchost_boxcost.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_dir = dir;
        char real[PATH_MAX];
        ASSERT_NE(nullptr, realpath(HC_J2K_CARTRIDGE, real));
        m_library = real;
        m_image = hcos::testing::readFile(kImage);
        ASSERT_FALSE(m_image.empty());
    }
    void TearDown() override
    {
        const std::string cmd = "rm -rf '" + m_dir + "'";
        EXPECT_EQ(0, std::system(cmd.c_str()));
    }

    // `hchost info FILE`, its output thrown away.
    Cost info(const std::string& file)
    {
        Cost cost;
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            // Freed blocks held back by AddressSanitizer would count as the
            // program's own memory.
            const char* asan = std::getenv("ASAN_OPTIONS");
            const std::string options = std::string(asan ? asan : "") + ":quarantine_size_mb=4";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(HCHOST_PROGRAM, HCHOST_PROGRAM, "info", file.c_str(), "--cartridge", m_library.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
            return cost;
        cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cost.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        cost.peakKiB = usage.ru_maxrss;
        return cost;
    }

    // The image with boxes appended, written in pieces: count copies of
    // repeated after head, then tail. The files are written piece by piece:
    // a child's peak memory counts from the parent's size when it forks.
    std::string write(const std::string& name, const std::string& head, const std::string& repeated = "",
                      uint64_t count = 0, const std::string& tail = "")
    {
        const std::string path = m_dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!f)
            return path;
        std::fwrite(m_image.data(), 1, m_image.size(), f);
        std::fwrite(head.data(), 1, head.size(), f);
        std::string block;
        for (int i = 0; i < 4096; ++i)
            block += repeated;
        for (uint64_t left = count; left > 0;) {
            const uint64_t n = std::min<uint64_t>(left, 4096);
            std::fwrite(block.data(), 1, size_t(n * repeated.size()), f);
            left -= n;
        }
        std::fwrite(tail.data(), 1, tail.size(), f);
        EXPECT_EQ(std::fclose(f), 0);
        return path;
    }

    // The image, then header (of one box, or of nested boxes ending in one
    // box's header), then size zero bytes that the file does not store (a
    // sparse file).
    std::string writeSparse(const std::string& name, const std::string& header, uint64_t size)
    {
        const std::string path = write(name, header);
        EXPECT_EQ(truncate(path.c_str(), off_t(m_image.size() + header.size() + size)), 0);
        return path;
    }

    // Checks one run against the bounds: exit code, time, and peak memory
    // above that of the plain image.
    void expectCheap(const std::string& file, int code, long baselineKiB)
    {
        SCOPED_TRACE(file);
        const Cost cost = info(file);
        EXPECT_EQ(cost.code, code);
        EXPECT_LT(cost.seconds, kSecondsBound);
        EXPECT_LT(cost.peakKiB - baselineKiB, kExtraKiBBound);
        std::printf("%s: exit %d, %.2f s, %ld KiB (%+ld KiB)\n", file.c_str(), cost.code, cost.seconds, cost.peakKiB,
                    cost.peakKiB - baselineKiB);
    }

    long baseline()
    {
        const Cost plain = info(kImage);
        EXPECT_EQ(plain.code, 0);
        return plain.peakKiB;
    }

    // Fixed builds take well under a second and a few MiB beyond the plain
    // image; a busy machine under the sanitizers gets a wide margin.
    static constexpr double kSecondsBound = 30;
    static constexpr long kExtraKiBBound = 100 * 1024;

    std::string m_dir;
    std::string m_library;
    std::string m_image;
};

// Millions of boxes: top-level boxes beyond 100,000 refuse the file; an
// association of empty boxes nothing reads opens.
TEST_F(BoxCost, ManyBoxes)
{
    const long base = baseline();
    expectCheap(write("asoc600k.jp2", "", box("asoc", ""), 600000), 1, base);
    expectCheap(write("asoc2m.jp2", "", box("asoc", ""), 2000000), 1, base);
    expectCheap(write("label2m.jp2", "", box("lbl ", ""), 2000000), 1, base);
    // Labelled associations are kept: two boxes each, up to 100,000 boxes.
    expectCheap(write("labelled40k.jp2", "", box("asoc", box("lbl ", "x")), 40000), 0, base);
    expectCheap(write("labelled60k.jp2", "", box("asoc", box("lbl ", "x")), 60000), 1, base);
    expectCheap(kBoxData + "assoc_600k_empty.jp2", 0, base);
}

// Boxes of 500 MiB and above 4 GiB are passed over unread.
TEST_F(BoxCost, LargeBoxes)
{
    const long base = baseline();
    const uint64_t mib500 = uint64_t(500) << 20;
    const uint64_t over4g = (uint64_t(4) << 30) + 100;
    expectCheap(writeSparse("xml500m.jp2", be32(8 + mib500) + "xml ", mib500), 0, base);
    expectCheap(writeSparse("uuid500m.jp2", be32(8 + mib500) + "uuid", mib500), 0, base);
    expectCheap(writeSparse("xml4g.jp2", be32(1) + "xml " + be64(16 + over4g), over4g), 0, base);
    // As the XML box of the root instance.
    const std::string label = box("lbl ", "gml.data");
    const std::string rootLabel = box("lbl ", "gml.root-instance");
    const uint64_t rootMember = 16 + rootLabel.size() + 16 + over4g;
    expectCheap(writeSparse("gmlxml4g.jp2",
                            be32(1) + "asoc" + be64(16 + label.size() + rootMember) + label + be32(1) + "asoc" +
                                be64(rootMember) + rootLabel + be32(1) + "xml " + be64(16 + over4g),
                            over4g),
                0, base);
}

// A classical metadata block of 2*10^7 empty texts in a 20 MB uuid box is
// refused before its texts are read; the image opens without its entries.
TEST_F(BoxCost, ClassicalBlockOfEmptyTexts)
{
    const long base = baseline();
    const uint32_t count = 20000000;
    const char id[] = "\xA3\x59\x96\x99\x18\x15\xEC\x4F\x82\x7E\x94\x56\x00\xE7\x19\xB7";
    std::string record = be32(2 + 12 + 4) + std::string("E", 2) + be32(5) + be32(count) + be32(1) + be32(count);
    const std::string block = std::string("\0\x01\0\0", 4) + record;
    const uint64_t content = 16 + block.size() + count;
    expectCheap(writeSparse("classical.jp2", be32(8 + content) + "uuid" + std::string(id, 16) + block, count), 0,
                base);
}

// GML whose entities expand: the committed 300 KB root instances (one
// entity of 10,000 characters referred to 96,000 times; one character 100,000
// times), a 1 MB one that would expand quadratically, and a 56 MB root
// instance of small elements, which is over the GML size limit. Each image
// opens (without its GML georeference when the GML is refused).
TEST_F(BoxCost, CostlyGML)
{
    const long base = baseline();
    expectCheap(kBoxData + "gml_quadratic.jp2", 0, base);
    expectCheap(kBoxData + "gml_small_refs.jp2", 0, base);

    auto rootInstance = [&](const std::string& name, const std::string& xml) {
        const std::string member = box("asoc", box("lbl ", "gml.root-instance") + box("xml ", xml));
        return write(name, box("asoc", box("lbl ", "gml.data") + member));
    };
    const std::string head = "<?xml version=\"1.0\"?><!DOCTYPE gml:FeatureCollection [<!ENTITY e \"" +
                             std::string(500000, 'x') + "\">]><gml:FeatureCollection "
                             "xmlns:gml=\"http://www.opengis.net/gml\"><gml:description>";
    std::string refs;
    for (int i = 0; i < 170000; ++i)
        refs += "&e;";
    expectCheap(rootInstance("gml1m.jp2", head + refs + "</gml:description></gml:FeatureCollection>"), 0, base);

    const std::string start = "<?xml version=\"1.0\"?><gml:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\">";
    const std::string element = "<gml:featureMember><a><b>1</b></a></gml:featureMember>";
    const std::string end = "</gml:FeatureCollection>";
    const uint64_t count = (uint64_t(56) << 20) / element.size();
    const std::string rootLabel = box("lbl ", "gml.root-instance");
    const uint64_t xml = 8 + start.size() + count * element.size() + end.size();
    const uint64_t member = 8 + rootLabel.size() + xml;
    const std::string label = box("lbl ", "gml.data");
    expectCheap(write("gml56m.jp2",
                      be32(8 + label.size() + member) + "asoc" + label + be32(member) + "asoc" + rootLabel +
                          be32(xml) + "xml " + start,
                      element, count, end),
                0, base);
}
} // namespace
