// Test helpers (header-only): a byte source and a byte target in memory,
// and a box builder. Not for production code.
#pragma once

#include "j2k_box.h"
#include "j2k_io.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace j2k {
namespace testing {

class MemorySource : public CompressedSource {
public:
    explicit MemorySource(std::string bytes) : m_bytes(std::move(bytes)) {}
    int capabilities() const override { return kSequential | kSeekable; }
    int64_t read(uint8_t* buffer, int64_t count) override
    {
        // Every read fails while set; no error number is recorded, as getReadError keeps the
        // base's 0.
        if (failReads)
            return -1;
        // Clamped to the bytes between the position and the end: 10 bytes at position 8 asking for
        // 5 gives 2, and a position past the end, which seek allows, gives 0.
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(m_bytes.size()) - m_pos));
        if (n > 0)
            std::memcpy(buffer, m_bytes.data() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    bool seek(int64_t position) override
    {
        if (position < 0)
            return false;
        m_pos = position;
        return true;
    }
    int64_t getPos() override { return m_pos; }
    int64_t getSize() override { return int64_t(m_bytes.size()); }
    bool failReads = false;

private:
    std::string m_bytes;
    int64_t m_pos = 0;
};

class MemoryTarget : public CompressedTarget {
public:
    bool write(const uint8_t* buffer, int64_t count) override
    {
        if (failWrites)
            return false;
        // The string grows only when a write passes its current end; bytes inside it are
        // overwritten.
        if (m_pos + count > int64_t(bytes.size()))
            bytes.resize(size_t(m_pos + count));
        std::memcpy(&bytes[size_t(m_pos)], buffer, size_t(count));
        m_pos += count;
        return true;
    }
    bool startRewrite(int64_t backtrack) override
    {
        // One rewrite at a time, since m_saved at zero or above marks an open one; the backtrack
        // cannot reach before the start.
        if (backtrack < 0 || backtrack > m_pos || m_saved >= 0)
            return false;
        m_saved = m_pos;
        m_pos -= backtrack;
        return true;
    }
    bool endRewrite() override
    {
        if (m_saved < 0)
            return false;
        // Returns to where the writer stood when the rewrite began.
        m_pos = m_saved;
        m_saved = -1;
        return true;
    }
    std::string bytes;
    bool failWrites = false;

private:
    int64_t m_pos = 0;
    int64_t m_saved = -1;
};

inline std::string be32(uint32_t v)
{
    // Big-endian: 0x0102 comes out as the bytes 00 00 01 02.
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A box with an 8-byte header: length, type, content.
inline std::string box(const char* type, const std::string& content)
{
    // The length counts the 8 header bytes too, so a 4-byte content gives 12; only the first 4
    // characters of type are used.
    return be32(uint32_t(content.size() + 8)) + std::string(type, 4) + content;
}

// The JP2 signature box.
inline std::string signatureBox()
{
    return std::string(reinterpret_cast<const char*>(kJp2Signature), 12);
}

} // namespace testing
} // namespace j2k
