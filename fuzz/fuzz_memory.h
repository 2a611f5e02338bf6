// Byte sources over a fuzzer's input (header-only, for the fuzz targets).
// The input is not copied: it must outlive the source.
#pragma once

#include "j2k_io.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hcfuzz {

class InputSource : public j2k::CompressedSource {
public:
    InputSource(const uint8_t* data, size_t size) : m_data(data), m_size(int64_t(size)) {}
    int capabilities() const override { return kSequential | kSeekable; }
    int64_t read(uint8_t* buffer, int64_t count) override
    {
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, m_size - m_pos));
        if (n > 0)
            std::memcpy(buffer, m_data + m_pos, size_t(n));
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
    int64_t getSize() override { return m_size; }

private:
    const uint8_t* m_data;
    int64_t m_size;
    int64_t m_pos = 0;
};

} // namespace hcfuzz
