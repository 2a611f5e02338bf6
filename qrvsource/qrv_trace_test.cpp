// The trace log and the settings read at load.
#include "qrv_testing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>

using namespace Halcyra;
using namespace qrvtest;

namespace {

// "[Mon Dec  4 18:20:22 2026] [1234] ", as asctime writes the time.
const std::regex kPrefix(R"(\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\] \[[0-9]+\] .*)");

// Every line of the text well-formed and ended by CR LF.
void expectWellFormed(const std::string& text)
{
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(line, kPrefix)) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        start = end + 2;
    }
}

} // namespace

// One child process per setting: the banner at load, the closing lines at
// unload.
TEST(QrvTrace, BannerShowsTheSettings)
{
    TempDir dir;
    ::mkdir((dir / "empty").c_str(), 0755);
    writeFile(dir / "map.axl", "<ARCXML><QRVWORKSPACE directory=\"" + dir / "empty" + "\" name=\"ws\"/></ARCXML>");
    const struct {
        const char* environment;
        const char* transport;
        const char* quality;
    } cases[] = {
        {"", "jpg", "0.600000"},
        {"HC_ARCIMS_TRANSPORT=png", "png", "0.600000"},
        {"HC_ARCIMS_QUALITY=0.75", "jpg", "0.750000"},
        {"HC_ARCIMS_QUALITY=' +1.5x'", "jpg", "1.500000"},
        {"HC_ARCIMS_QUALITY=abc", "jpg", "0.000000"},
        {"HC_ARCIMS_QUALITY=0,75 LC_ALL=C.utf8", "jpg", "0.000000"},
        {"HC_ARCIMS_QUALITY=inf", "jpg", "0.000000"},
        {"HC_ARCIMS_TRANSPORT=gif HC_ARCIMS_QUALITY=1e-1", "gif", "0.100000"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        const std::string log = dir / ("trace" + std::to_string(n++) + ".log");
        const std::string command = std::string("env -u HC_ARCIMS_TRANSPORT -u HC_ARCIMS_QUALITY HC_ARCIMS_LOGFILE=") +
                                    log + " " + c.environment + " " HC_IMS_DRIVER " --plugin " HC_QRVSOURCE " " +
                                    dir / "map.axl" + " >/dev/null 2>&1";
        EXPECT_NE(std::system(command.c_str()), 0) << "no workspace is made in an empty folder";
        const std::string text = readFile(log);
        expectWellFormed(text);
        std::vector<std::string> lines;
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find("\r\n", start);
            const std::string line = text.substr(start, end - start);
            lines.push_back(line.substr(line.find("] ", line.find("] [") + 3) + 2));
            start = end + 2;
        }
        const std::string stars(32, '*');
        ASSERT_GE(lines.size(), 9u);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
                  (std::vector<std::string>{stars, "Dll Loading", "LOG_FILE=" + log,
                                            std::string("gTransportFormat=") + c.transport,
                                            std::string("gQualityThreshold=") + c.quality, stars}));
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  (std::vector<std::string>{stars, "Dll Unloading", stars}));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "  initDatasource()"), lines.end());
    }
}

TEST(QrvTrace, LinesIndentAndReport)
{
    TraceFile trace;
    {
        TraceScope a("A::a");
        traceResult(1, "call()");
        traceResult(0, "call()");
        traceResult(-2147467259, "call()");
        {
            TraceScope b("B::b");
            {
                TraceScope c("C::c");
                traceReturnInt(5);
            }
            traceReturnPointer(reinterpret_cast<const void*>(uintptr_t(0xFFFFFFFF12345678u)));
        }
        traceString(nullptr, nullptr);
        traceString("url", "http://user:secret@host:80/halcyra/pixd/getimage?cat=c&item=/a@b.jp2");
        traceInt("i", -7);
        traceUInt("u", 4294967295u);
        traceUString("w", ImsUString(u"caf\u00E9"));
    }
    expectWellFormed(trace.text());
    EXPECT_EQ(trace.lines(),
              (std::vector<std::string>{
                  "  A::a()",
                  "ERROR[1] - call()",
                  "OK[0] - call()",
                  "ERROR[-2147467259] - call()",
                  "    B::b()",
                  "       C::c()",
                  "          rv==5",
                  "       <==========",
                  "       rv==18446744069720004216",
                  "    <==========",
                  "<NULL>=<NULL>",
                  "url=http://***@host:80/halcyra/pixd/getimage?cat=c&item=/a@b.jp2",
                  "i=-7",
                  "u=4294967295",
                  "w=caf\xC3\xA9",
                  "  <==========",
              }));
}

TEST(QrvTrace, UserPartsOfUrlsAreRedacted)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://u:p@h/x", "http://***@h/x"},
        {"http://u@h", "http://***@h"},
        {"http://h/x?mail=a@b", "http://h/x?mail=a@b"},
        {"http://a@b@h/x", "http://***@h/x"},
        {"plain@text", "plain@text"},
        {"", ""},
        {"x://@", "x://***@"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redactUrl(c.in), c.out) << c.in;
}

TEST(QrvTrace, NumbersIgnoreTheLocale)
{
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"0.6", 0.6}, {"  +2.5", 2.5}, {"-1e2", -100}, {"0.75abc", 0.75}, {"abc", 0}, {"", 0}, {"0,75", 0},
        {"nan", 0},   {"inf", 0},      {"1e999", 0},   {"\t3", 3},
    };
    locale_t comma = hcos::testing::commaLocale();
    locale_t previous = comma ? uselocale(comma) : nullptr;
    for (const auto& c : cases)
        EXPECT_EQ(parseLeadingNumber(c.text), c.value) << c.text;
    EXPECT_EQ(parseLeadingNumber(nullptr), 0.0);
    {
        TraceFile trace;
        traceDouble("d", 1.5);
        traceDouble("big", 4000000.3);
        EXPECT_EQ(trace.lines(), (std::vector<std::string>{"d=1.500000", "big=4000000.300000"}));
    }
    if (comma) {
        uselocale(previous);
        freelocale(comma);
    }
}

TEST(QrvTrace, StatusesFromResults)
{
    const struct {
        uint32_t hr;
        int32_t status;
    } cases[] = {{0x80040005u, 5}, {0x80040000u, 1}, {0x80070000u, 1}, {0x8007000Eu, 14}, {0x8004FFFFu, 0xFFFF}, {1, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(statusFromResult(static_cast<int32_t>(c.hr)), c.status) << std::hex << c.hr;
}

// A log path that is not a regular file loses the line at once.
TEST(QrvTrace, LogPathsThatAreNotFilesNeverBlock)
{
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir / "folder";
    ::mkdir(folder.c_str(), 0755);
    for (const std::string& path : {fifo, folder, dir / "missing/trace.log", std::string("/dev/full")}) {
        qrvSetLogFileForTesting(path.c_str());
        traceLine("lost");
        qrvSetLogFileForTesting(nullptr);
    }
    // Even with a reader on the FIFO nothing is written into it.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    qrvSetLogFileForTesting(fifo.c_str());
    traceLine("lost too");
    qrvSetLogFileForTesting(nullptr);
    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
}

TEST(QrvTrace, LinesOfManyThreadsStayWhole)
{
    TraceFile trace;
    hcos::testing::runTogether(8, [](int t) {
        for (int i = 0; i < 100; ++i)
            traceInt(("thread" + std::to_string(t) + "." + std::to_string(i)).c_str(), i);
    });
    expectWellFormed(trace.text());
    std::set<std::string> seen;
    for (const auto& l : trace.lines())
        seen.insert(l);
    EXPECT_EQ(seen.size(), 800u);
    EXPECT_EQ(seen.count("thread7.99=99"), 1u);
}
