/*
 * Tests HCIOLogger and the system-error helpers against a writer that records every line and
 * counts its level queries. A table of cases pairs a writer level with one call and the exact
 * lines expected. It checks which level each call writes at, which writers drop it, the status and
 * result prefixes, and that empty messages are never written. Separate tests cover outside text
 * kept literal, lines longer than the first stream block, the single level query for a dropped
 * line, buffer sizing in systemErrorText, and the errno handling of logSystemError.
 */
#include "hc_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Halcyra;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

namespace {

// Keeps every line it is handed, with its level; filters nothing itself.
class RecordingWriter : public HCIOLogWriterInf {
public:
    explicit RecordingWriter(uint32_t level) : m_level(level) {}

    void setLevel(uint32_t level) override { m_level = level; }
    uint32_t getLevel() const override
    {
        // Counts calls so a test can show that a dropped line asked for the level once; the
        // counter is mutable because getLevel is const.
        ++levelQueries;
        return m_level;
    }
    // Stores the level the logger passed, not the writer's own, so a success line shows 40 even
    // from a writer at 20.
    void write(uint32_t level, const char* text) override { lines.emplace_back(level, text); }

    std::vector<std::pair<uint32_t, std::string>> lines;
    mutable int levelQueries = 0;

private:
    uint32_t m_level;
};

// One row: a label for SCOPED_TRACE, the writer's level, the call to make, and the lines expected,
// which is empty when the line must be dropped.
struct LevelCase {
    const char* what;
    uint32_t writerLevel;
    std::function<void(const HCIOLogger&)> call;
    std::vector<std::pair<uint32_t, std::string>> expected;
};

} // namespace

TEST(HCIOLogger, NullWriterDoesNothing)
{
    // With a null writer every entry point must return quietly; the test passes by not crashing.
    const HCIOLogger logger(nullptr);
    logger.log(1, "a %d", 1);
    logger.logLevel1("a");
    logger.logLevel2("a");
    logger.logError("a");
    logger.logLevel4("a");
    logger.logLevel6("a");
    logger.logLevel7("a");
    logSystemError(logger, "a");
    logger.logStatus(50905, "a");
    logger.logStatus(0, "a");
    logger.logResult(static_cast<int32_t>(0x80004005u), "a");
    logger.logResult(0, "a");
}

TEST(HCIOLogger, LevelsAndPrefixes)
{
    const int32_t eFail = static_cast<int32_t>(0x80004005u);
    // Boundary pairs show the level rule: a line is written when the writer's level is at least
    // the line's. logStatus(0) needs 40, a logResult success needs 20 and is still written at 40,
    // and a failure needs 3.
    const std::vector<LevelCase> cases = {
        {"logError below writer 3", 2, [](const HCIOLogger& l) { l.logError("x"); }, {}},
        {"logLevel2 at writer 2", 2, [](const HCIOLogger& l) { l.logLevel2("x"); }, {{2, "x"}}},
        {"logLevel1", 1, [](const HCIOLogger& l) { l.logLevel1("e %d", 1); }, {{1, "e 1"}}},
        {"logLevel4 at 3", 3, [](const HCIOLogger& l) { l.logLevel4("w"); }, {}},
        {"logLevel4 at 4", 4, [](const HCIOLogger& l) { l.logLevel4("w"); }, {{4, "w"}}},
        {"logLevel6 at 5", 5, [](const HCIOLogger& l) { l.logLevel6("p"); }, {}},
        {"logLevel6 at 6", 6, [](const HCIOLogger& l) { l.logLevel6("p %d%%", 50); }, {{6, "p 50%"}}},
        {"logLevel7 at 6", 6, [](const HCIOLogger& l) { l.logLevel7("t"); }, {}},
        {"logLevel7 at 7", 7, [](const HCIOLogger& l) { l.logLevel7("t"); }, {{7, "t"}}},
        {"log given level", 12, [](const HCIOLogger& l) { l.log(12, "%s=%u", "k", 5u); }, {{12, "k=5"}}},
        {"log above writer", 11, [](const HCIOLogger& l) { l.log(12, "k"); }, {}},
        {"writer at 0", 0, [](const HCIOLogger& l) { l.logLevel1("x"); }, {}},
        {"status failure", 3, [](const HCIOLogger& l) { l.logStatus(50905, "%s", "x"); }, {{3, "[50905] x"}}},
        {"negative status", 3, [](const HCIOLogger& l) { l.logStatus(-2, "x"); }, {{3, "[-2] x"}}},
        {"status failure at writer 2", 2, [](const HCIOLogger& l) { l.logStatus(50905, "x"); }, {}},
        {"status 0 at 39", 39, [](const HCIOLogger& l) { l.logStatus(0, "ok"); }, {}},
        {"status 0 at 40", 40, [](const HCIOLogger& l) { l.logStatus(0, "ok"); }, {{40, "ok"}}},
        {"result failure", 3, [=](const HCIOLogger& l) { l.logResult(eFail, "x"); }, {{3, "[80004005] x"}}},
        {"result lowercase hex", 3, [](const HCIOLogger& l) { l.logResult(static_cast<int32_t>(0x8007000Eu), "m"); },
         {{3, "[8007000e] m"}}},
        {"result failure at 2", 2, [=](const HCIOLogger& l) { l.logResult(eFail, "x"); }, {}},
        {"result 0 at 19", 19, [](const HCIOLogger& l) { l.logResult(0, "ok"); }, {}},
        {"result 0 at 20", 20, [](const HCIOLogger& l) { l.logResult(0, "ok"); }, {{40, "ok"}}},
        {"result S_FALSE at 20", 20, [](const HCIOLogger& l) { l.logResult(1, "ok"); }, {{40, "ok"}}},
        {"empty message", 40, [](const HCIOLogger& l) { l.log(3, "%s", ""); }, {}},
        {"empty status message", 40, [](const HCIOLogger& l) { l.logStatus(7, "%s", ""); }, {}},
        {"empty result message", 40, [=](const HCIOLogger& l) { l.logResult(eFail, "%s", ""); }, {}},
        {"empty success", 40, [](const HCIOLogger& l) { l.logResult(0, "%s", ""); }, {}},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingWriter writer(c.writerLevel);
        // A fresh writer per case keeps lines from one case out of the next.
        c.call(HCIOLogger(&writer));
        EXPECT_EQ(writer.lines, c.expected);
    }
}

TEST(HCIOLogger, OutsideTextStaysLiteral)
{
    RecordingWriter writer(40);
    const HCIOLogger logger(&writer);
    // Text with conversion specifiers is passed as an argument and must reach the writer
    // unchanged, code prefix included.
    const char* outside = "%s%n%x 100%";
    logger.logError("open failed (%s)", outside);
    logger.logStatus(3030, "%s (file: %s line: %d)", "deleteFile()", outside, 12);
    EXPECT_THAT(writer.lines, ElementsAre(Pair(3u, "open failed (%s%n%x 100%)"),
                                          Pair(3u, "[3030] deleteFile() (file: %s%n%x 100% line: 12)")));
}

TEST(HCIOLogger, LongLinesAreWrittenWhole)
{
    RecordingWriter writer(3);
    // 10000 characters exceed the 4096-byte first block, so the stream has to grow for the line to
    // arrive whole.
    const std::string text(10000, 'q');
    HCIOLogger(&writer).logStatus(145013, "%s", text.c_str());
    ASSERT_EQ(writer.lines.size(), 1u);
    EXPECT_EQ(writer.lines[0].second, "[145013] " + text);
}

TEST(HCIOLogger, LinesAboveTheWriterCostOneLevelQuery)
{
    RecordingWriter writer(2);
    const HCIOLogger logger(&writer);
    // Writer at 2 and line at 7: the line is dropped after exactly one getLevel, with nothing
    // formatted.
    logger.logLevel7("%s", "never formatted");
    EXPECT_EQ(writer.levelQueries, 1);
    EXPECT_THAT(writer.lines, IsEmpty());
}

TEST(SystemErrors, TextFitsCutsOrOnlySizes)
{
    const std::string message = std::strerror(EADDRNOTAVAIL); // "Cannot assign requested address"
    const uint32_t needed = static_cast<uint32_t>(message.size() + 1);
    // The truncation case below uses size 10, so the message must be longer than nine characters.
    ASSERT_GT(needed, 10u);

    char big[256];
    uint32_t size = sizeof big;
    EXPECT_EQ(systemErrorText(EADDRNOTAVAIL, big, &size), big);
    EXPECT_EQ(std::string(big), message);
    EXPECT_EQ(size, needed);

    char small[16];
    std::memset(small, 'z', sizeof small);
    // Size 10 holds nine characters plus the terminator. small[10] still being 'z' shows nothing
    // past *size is touched, and size stays 10.
    size = 10;
    systemErrorText(EADDRNOTAVAIL, small, &size);
    EXPECT_EQ(std::string(small), message.substr(0, 9));
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(small[10], 'z');

    // With no buffer, only the needed size comes back, and the null buffer is returned.
    size = 0;
    EXPECT_EQ(systemErrorText(EADDRNOTAVAIL, nullptr, &size), nullptr);
    EXPECT_EQ(size, needed);
    // An exact fit copies the whole message.
    size = needed;
    systemErrorText(EADDRNOTAVAIL, big, &size);
    EXPECT_EQ(std::string(big), message);
}

TEST(SystemErrors, LogSystemErrorIgnoresTheWritersLevel)
{
    const std::string expected = std::string("[2] open /x failed (") + std::strerror(ENOENT) + ")";
    // Levels 0, 3 and 40 all get the line at level 3, since logSystemError ignores the writer's
    // level; errno must survive the call.
    for (uint32_t level : {0u, 3u, 40u}) {
        RecordingWriter writer(level);
        errno = ENOENT;
        logSystemError(HCIOLogger(&writer), "open %s failed", "/x");
        EXPECT_EQ(errno, ENOENT);
        EXPECT_THAT(writer.lines, ElementsAre(Pair(3u, expected))) << level;
    }
    RecordingWriter writer(40);
    errno = EACCES;
    // An empty formatted message writes nothing, even to a writer at 40.
    logSystemError(HCIOLogger(&writer), "%s", "");
    EXPECT_THAT(writer.lines, IsEmpty());
}

TEST(HCIOLoggerStatusText, CodedAndPlainLines)
{
    RecordingWriter writer(3);
    HCIOLogger logger(&writer);
    // The text is not treated as a format, so its %s stays literal.
    logger.logStatusText(28, "error writing to /x %s");
    logger.logStatusText(0, "fine");
    // A null writer gives nothing and no crash.
    HCIOLogger(nullptr).logStatusText(1, "nowhere");
    ASSERT_EQ(writer.lines.size(), 2u);
    EXPECT_EQ(writer.lines[0].first, 3u);
    EXPECT_EQ(writer.lines[0].second, "[28] error writing to /x %s");
    EXPECT_EQ(writer.lines[1].first, 40u) << "code 0 goes to the writer whatever its level";
    EXPECT_EQ(writer.lines[1].second, "fine");
}
