#include "GMLJP2SchemaFetcher.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace Halcyra;

namespace {

// A one-connection HTTP server on the loopback interface: answers the first
// request with a canned reply, optionally holding the connection open
// afterwards for a while without sending more.
class OneShotServer {
public:
    OneShotServer(std::string reply, int holdMilliseconds = 0)
        : m_reply(std::move(reply)), m_hold(holdMilliseconds)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~OneShotServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string url(const std::string& path = "/schema.xsd") const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0)
            return;
        std::string request;
        char chunk[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            request.append(chunk, size_t(got));
        }
        size_t sent = 0;
        while (sent < m_reply.size()) {
            const ssize_t n = ::send(connection, m_reply.data() + sent, m_reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        if (m_hold > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_hold));
        ::close(connection);
    }

    std::string m_reply;
    int m_hold;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
};

std::string reply(int code, const std::string& body, const std::string& extraHeaders = "")
{
    return "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

} // namespace

TEST(SchemaFetcher, FetchesHttpAnswersWithinItsLimits)
{
    const std::string schema = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"/>";
    const struct {
        const char* why;
        std::string reply;
        int hold;
        int32_t status;
        std::string bytes;
    } cases[] = {
        {"a schema", reply(200, schema), 0, 0, schema},
        {"not found", reply(404, "missing"), 0, 51705, ""},
        {"server error", reply(500, "broken"), 0, 51705, ""},
        {"larger than the cap", reply(200, std::string(5000, 'x')), 0, 51705, ""},
        {"announced length, body never comes", "HTTP/1.1 200 X\r\nContent-Length: 100\r\n\r\nabc", 4000, 51705, ""},
        {"redirected to a local file", reply(302, "", "Location: file:///etc/passwd\r\n"), 0, 51705, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        OneShotServer server(c.reply, c.hold);
        ASSERT_NE(server.port(), 0);
        GMLJP2HttpSchemaFetcher fetcher(2, 2, 1000);
        std::string bytes = "stale";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(fetcher.fetch(server.url(), bytes, nullptr), c.status);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "bounded by the timeout";
    }
}

TEST(SchemaFetcher, RefusesEverySchemeButHttpAndHttps)
{
    GMLJP2HttpSchemaFetcher fetcher(1, 1, 1000);
    for (const char* url : {"file:///etc/passwd", "FILE:///etc/passwd", "ftp://127.0.0.1/x.xsd", "gmljp2://xml/a",
                            "/etc/passwd", "dict://127.0.0.1/", "", "httpx://127.0.0.1/"}) {
        std::string bytes;
        EXPECT_EQ(fetcher.fetch(url, bytes, nullptr), 51705) << url;
        EXPECT_TRUE(bytes.empty());
    }
}
