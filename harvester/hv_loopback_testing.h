// A catalogue server on the loopback interface for tests: a table of answers
// by request target (path and query as sent), scripted faults, connections
// ended as a server ends idle ones, and the requests it answered, in order.
// Header-only; each connection is served by its own thread; the destructor
// stops and joins them all.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace hvtest {

struct Answer {
    enum Fault {
        kNone,
        kClose,   // close the connection without answering
        kCut,     // declare the whole body, send cutAt bytes of it, close
        kStall,   // send the headers and cutAt bytes, then send nothing more
        kNoLength, // no Content-Length: the body ends when the connection closes
        kTrickle   // send the headers, then the body one byte every half second
    };
    int status = 200;
    std::string body;
    Fault fault = kNone;
    size_t cutAt = 0;
    std::string location; // a Location header when not empty

    static Answer xml(std::string text) { Answer a; a.body = std::move(text); return a; }
    static Answer withStatus(int status, std::string text = "<html>error</html>")
    {
        Answer a;
        a.status = status;
        a.body = std::move(text);
        return a;
    }
    static Answer faulty(Fault fault, std::string text = std::string(), size_t cutAt = 0)
    {
        Answer a;
        a.fault = fault;
        a.body = std::move(text);
        a.cutAt = cutAt;
        return a;
    }
};

struct Request {
    std::string method;
    std::string target;
    std::string headers;
    std::string body;
};

class LoopbackServer {
public:
    LoopbackServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listen < 0)
            throw std::runtime_error("socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 16) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(m_listen);
            throw std::runtime_error("bind");
        }
        m_port = ntohs(address.sin_port);
        m_default = Answer::withStatus(404, "<html>not found</html>");
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackServer()
    {
        m_stop = true;
        m_acceptor.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            workers.swap(m_workers);
        }
        for (auto& w : workers)
            w.join();
        ::close(m_listen);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return m_port; }
    std::string hostText() const { return "127.0.0.1:" + std::to_string(m_port); }

    void answer(const std::string& target, Answer a)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[target] = std::move(a);
    }
    void setDefault(Answer a)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_default = std::move(a);
    }
    std::vector<Request> requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::vector<std::string> targets() const
    {
        std::vector<std::string> out;
        for (const auto& r : requests())
            out.push_back(r.target);
        return out;
    }
    void clearRequests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.clear();
    }
    // Each connection answers nth - 1 requests and is closed, unanswered,
    // when its nth arrives (nth >= 2; 0: never), as a server that ends a
    // kept-alive connection just as the client sends on it. The request is
    // not recorded; its retry on a new connection is.
    void dropKeptAliveAt(size_t nth)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dropAt = nth;
    }
    // Each connection is closed ms milliseconds after an answer, though the
    // answer did not say so (-1: never); a request sent meanwhile is lost.
    void closeAfterAnswer(int ms)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closeAfterMs = ms;
    }
    // Requests left unanswered by the two above.
    size_t dropped() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dropped;
    }

private:
    void acceptLoop()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // An answer goes out in two writes (head, body): without this the
            // body waits for the client's delayed acknowledgement.
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_workers.emplace_back([this, client] {
                serve(client);
                ::close(client);
            });
        }
    }

    // Reads into buffer until it holds at least need bytes; false at the end
    // of the connection or on stop.
    bool fill(int fd, std::string& buffer, size_t need)
    {
        while (buffer.size() < need) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 20);
            if (m_stop)
                return false;
            if (ready <= 0)
                continue;
            char chunk[65536];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return false;
            buffer.append(chunk, static_cast<size_t>(got));
        }
        return true;
    }

    bool readUntil(int fd, std::string& buffer, const char* marker, size_t& at)
    {
        for (;;) {
            at = buffer.find(marker);
            if (at != std::string::npos)
                return true;
            if (!fill(fd, buffer, buffer.size() + 1))
                return false;
        }
    }

    static std::string headerValue(const std::string& headers, const std::string& name)
    {
        std::string lower = headers;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const size_t at = lower.find("\r\n" + name + ":");
        if (at == std::string::npos)
            return std::string();
        size_t start = at + 3 + name.size();
        const size_t end = headers.find("\r\n", start);
        while (start < end && headers[start] == ' ')
            ++start;
        return headers.substr(start, end - start);
    }

    bool readRequest(int fd, std::string& buffer, Request& request)
    {
        size_t end;
        if (!readUntil(fd, buffer, "\r\n\r\n", end))
            return false;
        const std::string head = buffer.substr(0, end + 2);
        buffer.erase(0, end + 4);
        const size_t lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        const size_t sp1 = line.find(' ');
        const size_t sp2 = line.rfind(' ');
        if (sp1 == std::string::npos || sp2 <= sp1)
            return false;
        request.method = line.substr(0, sp1);
        request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        request.headers = head.substr(lineEnd);
        const std::string length = headerValue(request.headers, "content-length");
        if (!length.empty()) {
            const size_t n = std::stoul(length);
            if (!fill(fd, buffer, n))
                return false;
            request.body = buffer.substr(0, n);
            buffer.erase(0, n);
        } else if (headerValue(request.headers, "transfer-encoding").find("chunked") != std::string::npos) {
            for (;;) {
                size_t at;
                if (!readUntil(fd, buffer, "\r\n", at))
                    return false;
                const size_t size = std::stoul(buffer.substr(0, at), nullptr, 16);
                buffer.erase(0, at + 2);
                if (!fill(fd, buffer, size + 2))
                    return false;
                request.body.append(buffer, 0, size);
                buffer.erase(0, size + 2);
                if (size == 0)
                    break;
            }
        }
        return true;
    }

    bool sendAll(int fd, const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= static_cast<size_t>(sent);
        }
        return true;
    }

    // Waits ms milliseconds after an answer; a request that came meanwhile
    // counts as dropped.
    void waitBeforeClosing(int fd, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_stop && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pollfd p{fd, POLLIN, 0};
        char c;
        if (::poll(&p, 1, 0) <= 0 || ::recv(fd, &c, 1, MSG_PEEK) <= 0)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_dropped;
    }

    void serve(int fd)
    {
        std::string buffer;
        for (size_t served = 1;; ++served) {
            Request request;
            if (!readRequest(fd, buffer, request))
                return;
            Answer a;
            int closeAfterMs;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_dropAt >= 2 && served >= m_dropAt) {
                    ++m_dropped;
                    return;
                }
                closeAfterMs = m_closeAfterMs;
                m_requests.push_back(request);
                auto found = m_answers.find(request.target);
                a = found != m_answers.end() ? found->second : m_default;
            }
            if (a.fault == Answer::kClose)
                return;
            std::string head = "HTTP/1.1 " + std::to_string(a.status) + " Status\r\nContent-Type: text/xml\r\n";
            if (!a.location.empty())
                head += "Location: " + a.location + "\r\n";
            if (a.fault == Answer::kNoLength)
                head += "Connection: close\r\n";
            else
                head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
            head += "\r\n";
            if (!sendAll(fd, head.data(), head.size()))
                return;
            if (a.fault == Answer::kTrickle) {
                for (size_t i = 0; i < a.body.size() && !m_stop; ++i) {
                    if (!sendAll(fd, &a.body[i], 1))
                        return;
                    for (int wait = 0; wait < 50 && !m_stop; ++wait) {
                        pollfd p{fd, POLLIN, 0};
                        char c;
                        if (::poll(&p, 1, 10) > 0 && ::recv(fd, &c, 1, MSG_PEEK) <= 0)
                            return; // the client gave up
                    }
                }
                return;
            }
            if (a.fault == Answer::kCut || a.fault == Answer::kStall) {
                sendAll(fd, a.body.data(), std::min(a.cutAt, a.body.size()));
                if (a.fault == Answer::kStall) {
                    for (int i = 0; i < 3000 && !m_stop; ++i) {
                        pollfd p{fd, POLLIN, 0};
                        if (::poll(&p, 1, 10) > 0) {
                            char c;
                            if (::recv(fd, &c, 1, MSG_PEEK) <= 0)
                                break; // the client gave up
                        }
                    }
                }
                return;
            }
            if (!sendAll(fd, a.body.data(), a.body.size()) || a.fault == Answer::kNoLength)
                return;
            if (closeAfterMs >= 0) {
                waitBeforeClosing(fd, closeAfterMs);
                return;
            }
        }
    }

    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::map<std::string, Answer> m_answers;
    Answer m_default;
    std::vector<Request> m_requests;
    size_t m_dropAt = 0;
    int m_closeAfterMs = -1;
    size_t m_dropped = 0;
};

} // namespace hvtest
