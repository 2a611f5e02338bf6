// Test helpers: decode buffers of any layout over memory of exactly the size
// the layout needs (so that AddressSanitizer sees every overrun), with every
// byte that is not a sample kept at a sentinel, and samples written and read
// by an address computed here, apart from the code under test.
#pragma once

#include "hcv_decodeBuffer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Halcyra {
namespace testing {

constexpr uint8_t kPad = 0xA5;

struct BufferShape {
    double width = 4;
    double height = 3;
    uint32_t samples = 3;
    uint32_t type = HCV_TYPE_UINT8;
    uint32_t order = HCV_ORDER_BIP;
    uint32_t stride = 0;    // 0: the samples per pixel (BIP)
    uint32_t alignment = 1; // BIP rows
    std::vector<uint32_t> bandOrder; // empty: identity; else the position of each band
    HCvColorModel colorModel = HCV_CM_NONE; // NONE: from the samples (1 grey, 3 RGB, else multiband)
    uint32_t bits = 0;      // 0: the type's size
};

inline uint32_t sampleBytes(uint32_t type)
{
    return type == HCV_TYPE_UINT8 || type == HCV_TYPE_INT8 ? 1 : type == HCV_TYPE_FLOAT32 ? 4 : 2;
}

// A decode buffer and its memory, filled with kPad.
class TestBuffer {
public:
    explicit TestBuffer(const BufferShape& s) : shape(s)
    {
        std::memset(static_cast<void*>(&buf), 0, sizeof buf);
        buf.size = HCvDecodeBuffer::kRecordSize;
        buf.scene = HCvScene{0, 0, s.width, s.height, 1.0};
        HCvBufferLayout& l = buf.layout;
        l.samplesPerPixel = s.samples;
        l.sampleType = s.type;
        l.bandOrder = s.order;
        l.bitsPerSample = s.bits ? s.bits : 8 * sampleBytes(s.type);
        l.colorModel = s.colorModel != HCV_CM_NONE ? s.colorModel
                       : s.samples == 1          ? HCV_CM_GREY
                       : s.samples == 3          ? HCV_CM_RGB
                                                 : HCV_CM_MULTIBAND;
        bytes = sampleBytes(s.type);
        columns = static_cast<uint32_t>(std::floor(s.width + 0.5));
        rows = static_cast<uint32_t>(std::floor(s.height + 0.5));
        if (s.order == HCV_ORDER_BIP) {
            l.pixelStride = s.stride ? s.stride : s.samples;
            l.rowAlignment = s.alignment;
            const uint32_t raw = columns * l.pixelStride * bytes;
            l.rowBytes = (raw + s.alignment - 1) / s.alignment * s.alignment;
            step = l.pixelStride * bytes;
        } else {
            l.pixelStride = 1;
            l.rowAlignment = 1;
            l.rowBytes = columns * bytes;
            step = bytes;
        }
        for (uint32_t b = 0; b < s.samples && b < HCV_MAX_SAMPLES; ++b) {
            const uint32_t position = s.bandOrder.empty() ? b : s.bandOrder[b];
            l.sampleMap[b] = s.order == HCV_ORDER_BIP ? position * bytes : position * rows * l.rowBytes;
        }
        size = static_cast<size_t>(rows) * l.rowBytes * (s.order == HCV_ORDER_BSQ ? s.samples : 1);
        memory.reset(new uint8_t[size ? size : 1]);
        std::memset(memory.get(), kPad, size);
        buf.pBits = size ? memory.get() : nullptr;
        buf.reserved1 = 1;
    }

    size_t offset(uint32_t band, uint32_t x, uint32_t y) const
    {
        return static_cast<size_t>(y) * buf.layout.rowBytes + static_cast<size_t>(x) * step + buf.layout.sampleMap[band];
    }
    // Samples as doubles in the buffer's type.
    double get(uint32_t band, uint32_t x, uint32_t y) const
    {
        const uint8_t* p = memory.get() + offset(band, x, y);
        switch (shape.type) {
        case HCV_TYPE_UINT8: return *p;
        case HCV_TYPE_INT8: return static_cast<int8_t>(*p);
        case HCV_TYPE_UINT16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case HCV_TYPE_INT16: { int16_t v; std::memcpy(&v, p, 2); return v; }
        default: { float v; std::memcpy(&v, p, 4); return v; }
        }
    }
    void set(uint32_t band, uint32_t x, uint32_t y, double value)
    {
        uint8_t* p = memory.get() + offset(band, x, y);
        switch (shape.type) {
        case HCV_TYPE_UINT8: *p = static_cast<uint8_t>(value); break;
        case HCV_TYPE_INT8: *p = static_cast<uint8_t>(static_cast<int8_t>(value)); break;
        case HCV_TYPE_UINT16: { uint16_t v = static_cast<uint16_t>(value); std::memcpy(p, &v, 2); break; }
        case HCV_TYPE_INT16: { int16_t v = static_cast<int16_t>(value); std::memcpy(p, &v, 2); break; }
        default: { float v = static_cast<float>(value); std::memcpy(p, &v, 4); break; }
        }
    }
    // Every sample set to f(band, x, y).
    template <class F>
    void fill(F f)
    {
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < columns; ++x)
                for (uint32_t b = 0; b < shape.samples; ++b)
                    set(b, x, y, f(b, x, y));
    }
    // The number of samples that differ from f(band, x, y).
    template <class F>
    int mismatches(F f) const
    {
        int bad = 0;
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < columns; ++x)
                for (uint32_t b = 0; b < shape.samples; ++b)
                    bad += get(b, x, y) != f(b, x, y);
        return bad;
    }
    // True when every byte that is not a sample of a pixel holds kPad.
    bool paddingUntouched() const
    {
        std::vector<bool> used(size, false);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < columns; ++x)
                for (uint32_t b = 0; b < shape.samples; ++b)
                    for (uint32_t i = 0; i < bytes; ++i)
                        used[offset(b, x, y) + i] = true;
        for (size_t i = 0; i < size; ++i)
            if (!used[i] && memory[i] != kPad)
                return false;
        return true;
    }
    // A copy of the memory, to show that nothing changed.
    std::vector<uint8_t> snapshot() const { return std::vector<uint8_t>(memory.get(), memory.get() + size); }

    HCvDecodeBuffer* operator->() { return &buf; }
    HCvDecodeBuffer* get() { return &buf; }

    BufferShape shape;
    HCvDecodeBuffer buf;
    std::unique_ptr<uint8_t[]> memory;
    size_t size = 0;
    uint32_t bytes = 1;
    uint32_t step = 1;
    uint32_t columns = 0;
    uint32_t rows = 0;
};

// A sample value of each type that depends on band, column and row and
// stays inside the type (negative for the signed types and float).
inline double pattern(uint32_t type, uint32_t b, uint32_t x, uint32_t y)
{
    const int v = static_cast<int>(b * 37 + x * 11 + y * 5);
    switch (type) {
    case HCV_TYPE_UINT8: return v % 251;
    case HCV_TYPE_INT8: return v % 251 - 120;
    case HCV_TYPE_UINT16: return v * 257 % 65521;
    case HCV_TYPE_INT16: return v * 257 % 65521 - 32000;
    default: return v * 0.25 - 100.0;
    }
}

} // namespace testing
} // namespace Halcyra
