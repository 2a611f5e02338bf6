// Test helpers shared by the harvester's tests: a log writer that keeps every
// line, and a process environment without proxies.
#pragma once

#include "hc_log.h"
#include "hc_log_testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace hvtest {

// The shared recording writer with the lookups the harvester's tests use.
class RecordingWriter : public Halcyra::testing::RecordingLogWriter {
public:
    using RecordingLogWriter::RecordingLogWriter;
    // Lines at exactly the level.
    std::vector<std::string> at(uint32_t level) const
    {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.first == level)
                out.push_back(l.second);
        return out;
    }
    std::string last() const
    {
        const auto all = lines();
        return all.empty() ? std::string() : all.back().second;
    }
    bool contains(const std::string& part) const
    {
        for (const auto& l : lines())
            if (l.second.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// libcurl honours proxy variables; the loopback server must be reached
// directly.
inline void clearProxies()
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "https_proxy", "HTTPS_PROXY"})
        ::unsetenv(name);
}

} // namespace hvtest

#include "hv_presentation.h"

#include <deque>

namespace hvtest {

// Message boxes answered from a script (OK when it runs out), each recorded.
class ScriptedMessageBox : public Halcyra::HvMessageBox {
public:
    struct Shown {
        std::string caption;
        std::string text;
        uint32_t style;
    };
    void script(std::initializer_list<int32_t> answers) { m_answers.insert(m_answers.end(), answers); }
    int32_t messageBox(const char* caption, const char* text, uint32_t style) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shown.push_back({caption, text, style});
        if (m_answers.empty())
            return Halcyra::HV_IDOK;
        const int32_t answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    std::vector<Shown> shown() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }

private:
    mutable std::mutex m_mutex;
    std::deque<int32_t> m_answers;
    std::vector<Shown> m_shown;
};

} // namespace hvtest

#include "hcos_testing.h"

namespace hvtest {

using hcos::testing::TempDir;

} // namespace hvtest

namespace hvtest {

// The dialogs as a script: message boxes answered and recorded (as
// ScriptedMessageBox), status texts, hides and ends recorded.
class ScriptedPresentation : public Halcyra::HvPresentation {
public:
    void script(std::initializer_list<int32_t> answers) { m_boxes.script(answers); }
    int32_t messageBox(const char* caption, const char* text, uint32_t style) override
    {
        return m_boxes.messageBox(caption, text, style);
    }
    void setStatusText(const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status.push_back(text);
    }
    void hideStatus() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_hides;
    }
    void endStatus(int32_t code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ends.push_back(code);
    }
    std::vector<ScriptedMessageBox::Shown> shown() const { return m_boxes.shown(); }
    std::vector<std::string> status() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    }
    int hides() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hides;
    }
    std::vector<int32_t> ends() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ends;
    }

private:
    ScriptedMessageBox m_boxes;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_status;
    int m_hides = 0;
    std::vector<int32_t> m_ends;
};

// A port on the loopback interface where nothing listens.
inline uint16_t closedPort()
{
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

} // namespace hvtest
