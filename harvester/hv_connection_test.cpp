#include "hv_connection.h"

#include "hv_loopback_testing.h"
#include "hv_testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

using namespace Halcyra;
using hvtest::Answer;
using hvtest::LoopbackServer;
using hvtest::RecordingWriter;

namespace {

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hvtest::clearProxies();
        curlInitReference();
        connection.setLimits(limits());
    }
    void TearDown() override { curlCleanupReference(); }

    // Generous limits, so a loaded machine does not time out; a stall is
    // given stallSeconds.
    static HvTransferLimits limits(long stallSeconds = 30)
    {
        HvTransferLimits l;
        l.connectTimeoutMs = 10000;
        l.lowSpeedSeconds = stallSeconds;
        return l;
    }
    std::string url(const std::string& target) const { return "http://" + server.hostText() + target; }

    // The answer as text and the result of one GET into a memory stream.
    std::pair<int32_t, std::string> get(const std::string& target, RecordingWriter* log = nullptr)
    {
        HCIODynamicMemStream stream;
        stream.initialize(4096, 2.0f);
        stream.open();
        const int32_t result = connection.getToStream(url(target).c_str(), &stream, 0, log);
        return {result, std::string(reinterpret_cast<const char*>(stream.data()), stream.dataSize())};
    }

    LoopbackServer server;
    HCvNetConnectionCurl connection;
};

TEST_F(ConnectionTest, GetToStreamDeliversTheAnswer)
{
    server.answer("/a?x=1", Answer::xml("<ok/>"));
    const auto got = get("/a?x=1");
    EXPECT_EQ(got.first, 0);
    EXPECT_EQ(got.second, "<ok/>");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
}

// Every failing transfer has its libcurl code; none reads as success.
TEST_F(ConnectionTest, FailuresCarryTheirCurlCode)
{
    Answer redirect = Answer::withStatus(302);
    redirect.location = "/elsewhere";
    server.answer("/elsewhere", Answer::xml("<moved/>"));
    server.answer("/404", Answer::withStatus(404));
    server.answer("/500", Answer::withStatus(500));
    server.answer("/302", redirect);
    server.answer("/close", Answer::faulty(Answer::kClose));
    server.answer("/cut", Answer::faulty(Answer::kCut, std::string(5000, 'x'), 1000));
    server.answer("/stall", Answer::faulty(Answer::kStall, std::string(5000, 'x'), 10));
    server.answer("/big", Answer::xml(std::string(16u * 1024u * 1024u + 1u, 'x')));
    server.answer("/bigstream", Answer::faulty(Answer::kNoLength, std::string(16u * 1024u * 1024u + 1u, 'x')));
    server.answer("/limit", Answer::xml(std::string(16u * 1024u * 1024u, 'x')));
    const struct {
        const char* target;
        int curlCode;
    } cases[] = {
        {"/404", 22}, {"/500", 22}, {"/302", 22}, {"/close", 52}, {"/cut", 18},
        {"/stall", 28}, {"/big", 63}, {"/bigstream", 63}, {"/limit", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        connection.setLimits(limits(std::string(c.target) == "/stall" ? 2 : 30));
        RecordingWriter log;
        const auto got = get(c.target, &log);
        EXPECT_EQ(got.first, c.curlCode ? curlStatus(c.curlCode) : 0);
        if (c.curlCode == 22) {
            EXPECT_TRUE(log.contains("HTTP status " + std::string(c.target + 1))) << log.last();
        }
    }
    for (const auto& target : server.targets())
        EXPECT_NE(target, "/elsewhere") << "a redirect was followed";
}

TEST_F(ConnectionTest, UnreachablePortAndOtherSchemesAreRefused)
{
    const std::string closed = "http://127.0.0.1:" + std::to_string(hvtest::closedPort()) + "/x";

    const struct {
        std::string url;
        int32_t result;
    } cases[] = {
        {closed, static_cast<int32_t>(0x80650007u)},
        {"file:///etc/hostname", curlStatus(1)},
        {"ftp://127.0.0.1/x", curlStatus(1)},
        {"https://127.0.0.1:1/x", curlStatus(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        HCIODynamicMemStream stream;
        stream.initialize(4096, 2.0f);
        stream.open();
        EXPECT_EQ(connection.getToStream(c.url.c_str(), &stream, 0, nullptr), c.result);
        EXPECT_EQ(stream.dataSize(), 0u);
    }
}

// A listener whose queue is full never completes a connection: the connect
// timeout ends the attempt.
TEST_F(ConnectionTest, ConnectTimeoutIsSettable)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(f);
    }
    HvTransferLimits limits;
    limits.connectTimeoutMs = 300;
    connection.setLimits(limits);
    const std::string target = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    HCIODynamicMemStream stream;
    stream.initialize(4096, 2.0f);
    stream.open();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.getToStream(target.c_str(), &stream, 0, nullptr), curlStatus(28));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    for (int f : fillers)
        ::close(f);
    ::close(listener);
}

// A server that sends a byte every half second is never slow enough for a
// low-speed limit of 1 byte/s (here the 40 bytes would take 20 s); the
// deadline ends the transfer.
TEST_F(ConnectionTest, DeadlineEndsATricklingTransfer)
{
    server.answer("/trickle", Answer::faulty(Answer::kTrickle, std::string(40, 'x')));
    HvTransferLimits limits = ConnectionTest::limits();
    limits.lowSpeedBytes = 1;
    limits.totalTimeoutMs = 1000;
    connection.setLimits(limits);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(get("/trickle").first, curlStatus(28));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));

    // By default every transfer has a deadline, longer for a larger size
    // cap, and a trickle of 2 bytes/s is too slow.
    HvTransferLimits small, large;
    small.maxAnswerBytes = 1024;
    large.maxAnswerBytes = 1024u * 1024u * 1024u;
    EXPECT_GT(large.deadlineMs(), small.deadlineMs());
    EXPECT_LT(HvTransferLimits().deadlineMs(), 3600L * 1000L);
    EXPECT_GT(HvTransferLimits().lowSpeedBytes, 2);
    EXPECT_LE(HvTransferLimits().lowSpeedSeconds * 2, HvTransferLimits().deadlineMs() / 1000);
}

TEST_F(ConnectionTest, StreamThatRefusesWritesEndsTheTransfer)
{
    server.answer("/a", Answer::xml("<ok/>"));
    HCIODynamicMemStream stream; // never opened: every write gives 0
    stream.initialize(4096, 2.0f);
    EXPECT_EQ(connection.getToStream(url("/a").c_str(), &stream, 0, nullptr), curlStatus(23));
}

TEST_F(ConnectionTest, OpenStreamReadsATemporaryFileThatCloseRemoves)
{
    server.answer("/file", Answer::xml("<content/>"));
    HCIOStreamInf* stream = nullptr;
    ASSERT_EQ(connection.openStream(url("/file").c_str(), &stream, nullptr), 0);
    ASSERT_NE(stream, nullptr);
    const std::string path = static_cast<HCIOFileStream*>(stream)->path().utf8Path();
    EXPECT_NE(path.find("/hcv"), std::string::npos) << path;
    ASSERT_EQ(stream->open(), 0);
    char text[32] = {0};
    EXPECT_EQ(stream->read(text, sizeof text - 1), 10u);
    EXPECT_STREQ(text, "<content/>");
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    stream->close();
    EXPECT_NE(::stat(path.c_str(), &st), 0) << "temporary file left behind";
    delete stream;
}

TEST_F(ConnectionTest, FailedDownloadsLeaveNoTemporaryFile)
{
    const std::string dir = ::testing::TempDir() + "hvconn_tmp";
    ::mkdir(dir.c_str(), 0700);
    ::setenv("TMPDIR", dir.c_str(), 1);
    server.answer("/404", Answer::withStatus(404));
    HCIOStreamInf* stream = nullptr;
    EXPECT_EQ(connection.openStream(url("/404").c_str(), &stream, nullptr), curlStatus(22));
    EXPECT_EQ(stream, nullptr);
    HCFileSpec target;
    EXPECT_EQ(connection.getToFile(url("/404").c_str(), target, nullptr), curlStatus(22));
    EXPECT_EQ(target.utf8Path(), nullptr);
    std::vector<HCFileSpec> files, dirs;
    HCFileSpec(dir.c_str(), HCFileSpec::kUtf8).listDirectory(files, dirs);
    EXPECT_TRUE(files.empty());
    ::unsetenv("TMPDIR");
    ::rmdir(dir.c_str());
}

TEST_F(ConnectionTest, PostThenGetOnOneConnection)
{
    server.answer("/post", Answer::xml("<posted/>"));
    server.answer("/get", Answer::xml("<got/>"));
    const std::string file = ::testing::TempDir() + "hvconn_post.txt";
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs("file body", f);
    std::fclose(f);
    connection.addSection(std::make_unique<HCPostSectionText>("field", "value one"));
    connection.addSection(std::make_unique<HCPostSectionFile>("upload", "text/plain", nullptr,
                                                              HCFileSpec(file.c_str(), HCFileSpec::kUtf8)));
    HCIODynamicMemStream answer;
    answer.initialize(4096, 2.0f);
    answer.open();
    ASSERT_EQ(connection.post(url("/post").c_str(), &answer, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.data()), answer.dataSize()), "<posted/>");

    const auto got = get("/get");
    EXPECT_EQ(got.first, 0);
    EXPECT_EQ(got.second, "<got/>");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_NE(requests[0].body.find("value one"), std::string::npos);
    EXPECT_NE(requests[0].body.find("file body"), std::string::npos);
    EXPECT_NE(requests[0].body.find("filename=\"hvconn_post.txt\""), std::string::npos);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_TRUE(requests[1].body.empty());
    EXPECT_EQ(requests[1].headers.find("chunked"), std::string::npos);
    std::remove(file.c_str());
}

// A server may end a kept-alive connection just as the next request comes
// (when a connection's nth request arrives here): libcurl sends the request
// again on a new connection, and every transfer gets its full allowance of
// such retries, however many came before on the connection.
TEST_F(ConnectionTest, RequestsOnConnectionsTheServerEndedAreRetried)
{
    server.answer("/get", Answer::xml("<got/>"));
    server.answer("/file", Answer::xml("<file/>"));
    server.answer("/post", Answer::xml("<posted/>"));
    for (size_t nth : {11u, 5u, 2u}) {
        SCOPED_TRACE(nth);
        HCvNetConnectionCurl fresh;
        fresh.setLimits(limits());
        fresh.addSection(std::make_unique<HCPostSectionText>("field", "value"));
        server.clearRequests();
        server.dropKeptAliveAt(nth);
        const size_t dropsBefore = server.dropped();
        const int transfers = 30;
        for (int i = 0; i < transfers; ++i) {
            SCOPED_TRACE(i);
            HCIODynamicMemStream answer;
            answer.initialize(4096, 2.0f);
            answer.open();
            const auto text = [&] {
                return std::string(reinterpret_cast<const char*>(answer.data()), answer.dataSize());
            };
            if (i % 3 == 0) {
                ASSERT_EQ(fresh.getToStream(url("/get").c_str(), &answer, 0, nullptr), 0);
                EXPECT_EQ(text(), "<got/>");
            } else if (i % 3 == 1) {
                HCFileSpec target;
                ASSERT_EQ(fresh.getToFile(url("/file").c_str(), target, nullptr), 0);
                EXPECT_EQ(hcos::testing::readFile(target.utf8Path()), "<file/>");
                target.deleteFile();
            } else {
                ASSERT_EQ(fresh.post(url("/post").c_str(), &answer, nullptr), 0);
                EXPECT_EQ(text(), "<posted/>");
            }
        }
        // Each request answered once, the POST bodies whole; one connection
        // kept for nth - 1 requests, then one drop, each time.
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), static_cast<size_t>(transfers));
        for (int i = 2; i < transfers; i += 3)
            EXPECT_NE(requests[i].body.find("value"), std::string::npos) << i;
        EXPECT_EQ(server.dropped() - dropsBefore, (transfers - 1) / (nth - 1));
    }
}

// Each transfer starts from a cleared handle, so every option must be set
// again for each one: the limits, the deadline, no redirect, http only,
// after a GET, a POST or a failure alike.
TEST_F(ConnectionTest, EveryTransferHasAllTheOptions)
{
    server.answer("/ok", Answer::xml("<ok/>"));
    server.answer("/big", Answer::xml(std::string(2000, 'x')));
    Answer redirect = Answer::withStatus(302);
    redirect.location = "/ok";
    server.answer("/302", redirect);
    server.answer("/trickle", Answer::faulty(Answer::kTrickle, std::string(40, 'x')));
    HvTransferLimits limits = ConnectionTest::limits();
    limits.maxAnswerBytes = 1000;
    limits.lowSpeedBytes = 1;
    limits.totalTimeoutMs = 1000;
    connection.setLimits(limits);
    connection.addSection(std::make_unique<HCPostSectionText>("field", "value"));
    const auto post = [&](const std::string& target) {
        HCIODynamicMemStream answer;
        answer.initialize(4096, 2.0f);
        answer.open();
        return connection.post(url(target).c_str(), &answer, nullptr);
    };
    const auto toFile = [&](const std::string& target) {
        HCFileSpec file;
        const int32_t result = connection.getToFile(url(target).c_str(), file, nullptr);
        if (result == 0)
            file.deleteFile();
        return result;
    };
    const auto toStream = [&](const std::string& target) { return get(target).first; };
    const struct {
        const char* what;
        std::function<int32_t()> transfer;
        int32_t result;
    } steps[] = {
        {"GET", [&] { return toStream("/ok"); }, 0},
        {"POST", [&] { return post("/ok"); }, 0},
        {"GET over the size limit", [&] { return toStream("/big"); }, curlStatus(63)},
        {"POST over the size limit", [&] { return post("/big"); }, curlStatus(63)},
        {"GET to a file over the size limit", [&] { return toFile("/big"); }, curlStatus(63)},
        {"POST to a redirect", [&] { return post("/302"); }, curlStatus(22)},
        {"GET of a redirect", [&] { return toStream("/302"); }, curlStatus(22)},
        {"GET of another scheme", [&] {
             HCIODynamicMemStream stream;
             stream.initialize(4096, 2.0f);
             stream.open();
             return connection.getToStream("file:///etc/hostname", &stream, 0, nullptr);
         }, curlStatus(1)},
        {"POST past the deadline", [&] { return post("/trickle"); }, curlStatus(28)},
        {"GET to a file past the deadline", [&] { return toFile("/trickle"); }, curlStatus(28)},
        {"GET after all of them", [&] { return toStream("/ok"); }, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(step.transfer(), step.result);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10)) << "no deadline";
    }
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests)
        EXPECT_EQ(r.method == "POST", r.body.find("value") != std::string::npos) << r.method << " " << r.target;
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().headers.find("chunked"), std::string::npos);
    const auto targets = server.targets();
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/ok"), 3) << "a redirect was followed";
}

class BadSection : public HCPostSectionBase {
public:
    BadSection() : HCPostSectionBase("bad", 2) {}
};

TEST_F(ConnectionTest, PostWithUnknownSectionSendsNothing)
{
    connection.addSection(std::make_unique<BadSection>());
    RecordingWriter log;
    EXPECT_EQ(connection.post(url("/post").c_str(), nullptr, &log), kHvFailure);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(log.at(1), std::vector<std::string>{"Unknown POST section content type."});
    EXPECT_EQ(connection.unimplemented(nullptr, nullptr, nullptr), kHvFailure);
}

TEST(ConnectionManagerTest, OneConnectionPerTextAndThread)
{
    HCvNetConnection* a = ConnectionManager::acquire("host:1");
    HCvNetConnection* b = ConnectionManager::acquire("host:1");
    EXPECT_EQ(a, b);
    EXPECT_NE(ConnectionManager::acquire(nullptr), a);
    EXPECT_EQ(ConnectionManager::acquire(nullptr), ConnectionManager::acquire(nullptr));
    HCvNetConnection* other = nullptr;
    std::thread([&] {
        other = ConnectionManager::acquire("host:1");
        EXPECT_EQ(ConnectionManager::release("host:1"), 0);
    }).join();
    EXPECT_NE(other, a);
    std::thread([&] { EXPECT_EQ(ConnectionManager::release("host:1"), kHvFailure); }).join();
    EXPECT_EQ(ConnectionManager::release("host:1"), 0);
    EXPECT_EQ(ConnectionManager::acquire("host:1"), a) << "the first release must keep the connection";
    EXPECT_EQ(ConnectionManager::release("host:1"), 0);
    EXPECT_EQ(ConnectionManager::release("host:1"), 0);
    EXPECT_EQ(ConnectionManager::release("host:1"), kHvFailure);
    EXPECT_EQ(ConnectionManager::release("never"), kHvFailure);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ConnectionManager::release(nullptr), 0);
    EXPECT_EQ(ConnectionManager::release(nullptr), kHvFailure);
}

TEST(ConnectionManagerTest, ManyThreadsAtOnce)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                curlInitReference();
                HCvNetConnection* c = ConnectionManager::acquire("shared");
                EXPECT_EQ(ConnectionManager::acquire("shared"), c);
                EXPECT_EQ(ConnectionManager::release("shared"), 0);
                EXPECT_EQ(ConnectionManager::release("shared"), 0);
                curlCleanupReference();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(curlReferenceCount(), 0u);
}

TEST(RedactUrlTest, UserPartIsRemoved)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://user:secret@host:80/a?b=c@d", "http://host:80/a?b=c@d"},
        {"http://host/a@b", "http://host/a@b"},
        {"user@host", "host"},
        {"http://a@b@host?x", "http://host?x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redactUrl(c.in), c.out) << c.in;
}

} // namespace
