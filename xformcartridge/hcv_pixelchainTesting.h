// Test helpers: decode buffers of any layout over memory of exactly the size
// the layout needs (so that AddressSanitizer sees every overrun), with every
// byte that is not a sample kept at a sentinel, and samples written and read
// by an address computed here, apart from the code under test.
#pragma once

#include "hc_dtInterfaces.h"
#include "hcv_contentBase.h"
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

// The sample a pattern decoder delivers for source band `band` at pixel
// (X, Y) of the image at magnification mag, in the given type.
inline double patternSample(uint32_t type, uint32_t band, int64_t X, int64_t Y, double mag)
{
    const int64_t level = mag >= 1.0 ? 0 : static_cast<int64_t>(std::lround(-std::log2(mag)));
    const int64_t raw = X * 3 + Y * 7 + band * 41 + level * 19;
    const int64_t v = (raw % 65536 + 65536) % 65536; // scenes outside the image too
    switch (type) {
    case HCV_TYPE_UINT8: return static_cast<double>(v % 256);
    case HCV_TYPE_INT8: return static_cast<double>(v % 256 - 128);
    case HCV_TYPE_UINT16: return static_cast<double>(v * 131 % 65536);
    case HCV_TYPE_INT16: return static_cast<double>(v * 131 % 65536 - 32768);
    default: return static_cast<double>(v) * 0.5 - 7.0;
    }
}

// A decoder whose every sample is patternSample of its band, position and
// magnification, in the buffer's own layout (whatever it is). It records
// the scenes, band lists and layouts it was asked for. It answers
// IHCMultibandDecoder only when made with bandDecode.
class PatternDecoder : public HCvContentBase, public IHCMultibandDecoder {
public:
    explicit PatternDecoder(bool bandDecode = true) : m_bandDecode(bandDecode)
    {
        props.width = 1000;
        props.height = 600;
        props.colorModel = HCV_CM_RGB;
        props.bands = 3;
        props.bitsPerSample = 8;
        props.minMag = 1.0 / 8;
        props.maxMag = 1.0;
        props.flags = HCV_CAP_SUBREGION | HCV_CAP_OCTAVE_MAG | HCV_CAP_OUTSIDE | HCV_CAP_COLOR_MODEL |
                      HCV_CAP_STRIDE | HCV_CAP_SAMPLE_TYPE | HCV_CAP_BAND_ORDER | HCV_CAP_SAMPLE_MAP |
                      HCV_CAP_BITS_PER_SAMPLE;
    }

    HC_COM_FORWARD_IUNKNOWN

    HRESULT NDQueryInterface(const IID& iid, void** out) override
    {
        if (out && m_bandDecode && iid == IID_IHCMultibandDecoder)
            return handOut(static_cast<IHCMultibandDecoder*>(this), out);
        return HCvContentBase::NDQueryInterface(iid, out);
    }

    HRESULT Init() override
    {
        ++inits;
        initialised = true;
        return initResult;
    }
    HRESULT SetDataSource(IUnknown*) override { return S_OK; }
    HRESULT GetRasterProps(HCvRasterProps* out) override
    {
        if (!initialised)
            return E_FAIL; // as a decoder before its Init
        *out = props;
        return S_OK;
    }
    HRESULT Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress*) override
    {
        return decode(buffer, quality, nullptr);
    }
    HRESULT DecodeBands(HCvDecodeBuffer* buffer, int32_t quality, const uint16_t* bands, IHCDecodeProgress*) override
    {
        return decode(buffer, quality, bands);
    }

    HRESULT decode(HCvDecodeBuffer* buffer, int32_t quality, const uint16_t* bands)
    {
        if (!buffer)
            return E_INVALIDARG;
        scenes.push_back(buffer->scene);
        layouts.push_back(buffer->layout);
        std::vector<uint16_t> list;
        if (bands)
            list.assign(bands, bands + buffer->layout.samplesPerPixel);
        bandLists.push_back(list);
        qualities.push_back(quality);
        if (FAILED(decodeResult) || quality == 0)
            return decodeResult;
        const HCvBufferLayout& l = buffer->layout;
        const uint32_t bytes = sampleBytes(l.sampleType);
        const uint32_t step = l.bandOrder == HCV_ORDER_BSQ ? bytes : l.pixelStride * bytes;
        const uint32_t columns = static_cast<uint32_t>(std::floor(buffer->scene.width + 0.5));
        const uint32_t rows = static_cast<uint32_t>(std::floor(buffer->scene.height + 0.5));
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < columns; ++x)
                for (uint32_t b = 0; b < l.samplesPerPixel; ++b) {
                    const uint32_t band = bands ? bands[b] : b;
                    const double v = patternSample(l.sampleType, band, static_cast<int64_t>(buffer->scene.x) + x,
                                                   static_cast<int64_t>(buffer->scene.y) + y, buffer->scene.mag);
                    uint8_t* p = static_cast<uint8_t*>(buffer->pBits) + static_cast<size_t>(y) * l.rowBytes +
                                 static_cast<size_t>(x) * step + l.sampleMap[b];
                    store(l.sampleType, p, v);
                }
        buffer->reserved1 = 3;
        buffer->reserved2 = 1;
        return decodeResult;
    }

    static void store(uint32_t type, uint8_t* p, double value)
    {
        switch (type) {
        case HCV_TYPE_UINT8: *p = static_cast<uint8_t>(value); break;
        case HCV_TYPE_INT8: *p = static_cast<uint8_t>(static_cast<int8_t>(value)); break;
        case HCV_TYPE_UINT16: { uint16_t v = static_cast<uint16_t>(value); std::memcpy(p, &v, 2); break; }
        case HCV_TYPE_INT16: { int16_t v = static_cast<int16_t>(value); std::memcpy(p, &v, 2); break; }
        default: { float v = static_cast<float>(value); std::memcpy(p, &v, 4); break; }
        }
    }

    HCvRasterProps props;
    bool initialised = true;
    int inits = 0;
    HRESULT initResult = S_OK;
    HRESULT decodeResult = S_OK;
    std::vector<HCvScene> scenes;
    std::vector<HCvBufferLayout> layouts;
    std::vector<std::vector<uint16_t>> bandLists;
    std::vector<int32_t> qualities;

private:
    bool m_bandDecode;
};

// A content object held by a reference: released when it goes.
template <class T>
class Held {
public:
    explicit Held(T* object) : m_object(object) {}
    ~Held()
    {
        if (m_object)
            m_object->Release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* operator->() const { return m_object; }
    T* get() const { return m_object; }

private:
    T* m_object;
};

// A new object of a class, held as itself (count 1).
template <class T>
Held<T> make()
{
    return Held<T>(new T());
}

// A new object of a pixelchain class through its creator, as interface T.
template <class Object, class T>
Held<T> create(const IID& iid)
{
    IUnknown* unknown = nullptr;
    if (FAILED(Object::createInstance(nullptr, &unknown)))
        return Held<T>(nullptr);
    void* itf = nullptr;
    unknown->QueryInterface(iid, &itf);
    unknown->Release();
    return Held<T>(static_cast<T*>(itf));
}

} // namespace testing
} // namespace Halcyra
