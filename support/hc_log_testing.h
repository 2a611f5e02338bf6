// Test helper (header-only): a log writer that keeps every line.
#pragma once

#include "hc_log.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Halcyra::testing {

// Keeps every line it is handed with its level; filters nothing itself.
// Safe from several threads.
class RecordingLogWriter : public HCIOLogWriterInf {
public:
    explicit RecordingLogWriter(uint32_t level = 100) : m_level(level) {}

    void setLevel(uint32_t level) override { m_level = level; }
    uint32_t getLevel() const override { return m_level; }
    void write(uint32_t level, const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(level, text);
    }

    std::vector<std::pair<uint32_t, std::string>> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool has(uint32_t level, const std::string& text) const
    {
        for (const auto& line : lines()) {
            if (line.first == level && line.second == text) {
                return true;
            }
        }
        return false;
    }

private:
    uint32_t m_level;
    mutable std::mutex m_mutex;
    std::vector<std::pair<uint32_t, std::string>> m_lines;
};

} // namespace Halcyra::testing
