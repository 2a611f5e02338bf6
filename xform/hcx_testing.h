// Test helpers: three-sample pictures written into and read back from
// rasters of any layout, with every byte that is not a sample kept at a
// sentinel so that writes outside the samples show.
#pragma once

#include "hcx_transformer.h"

#include <cstring>
#include <vector>

namespace Halcyra {
namespace testing {

constexpr unsigned char kSentinel = 0xA5;

// A layout: order, samples per pixel (BIP), map, padding bytes after a row.
struct Layout {
    uint32_t order = HCX_BIP;
    uint32_t samplesPerPixel = 3;
    std::vector<uint32_t> map{0, 1, 2};
    uint32_t padding = 0;
};

// A raster's memory, exactly as large as the layout needs, and its
// description.
template <class T>
struct Buffer {
    Buffer(uint32_t width_, uint32_t height_, const Layout& layout_, HCIColorSpaceCode colorSpace,
           uint32_t bits)
        : width(width_), height(height_), layout(layout_)
    {
        info.setColorSpace(colorSpace);
        info.order = layout.order;
        info.samplesPerPixel = layout.samplesPerPixel;
        info.sampleType = SampleTraits<T>::code;
        info.bitsPerSample = bits;
        info.setSampleMap(layout.map.data());
        const uint32_t step = layout.order == HCX_BSQ ? 1 : layout.samplesPerPixel;
        rowBytes = static_cast<uint32_t>(width * step * sizeof(T) + layout.padding);
        uint64_t bytes = static_cast<uint64_t>(height) * rowBytes;
        if (layout.order == HCX_BSQ) {
            uint32_t maxPlane = 0;
            for (uint32_t m : layout.map)
                maxPlane = m > maxPlane ? m : maxPlane;
            bytes += static_cast<uint64_t>(maxPlane) * sizeof(T);
        }
        memory.assign(bytes, kSentinel);
    }

    // Byte offset of sample i of pixel (x, y).
    size_t offset(uint32_t x, uint32_t y, uint32_t i) const
    {
        const uint32_t step = layout.order == HCX_BSQ ? 1 : layout.samplesPerPixel;
        return static_cast<size_t>(y) * rowBytes + (static_cast<size_t>(x) * step + layout.map[i]) * sizeof(T);
    }
    T get(uint32_t x, uint32_t y, uint32_t i) const
    {
        T v;
        std::memcpy(&v, memory.data() + offset(x, y, i), sizeof(T));
        return v;
    }
    void set(uint32_t x, uint32_t y, uint32_t i, T v) { std::memcpy(memory.data() + offset(x, y, i), &v, sizeof(T)); }
    // True when every byte that is not one of the first `samples` samples of
    // a pixel inside width x height holds the sentinel.
    bool othersUntouched(uint32_t samples) const
    {
        std::vector<bool> used(memory.size(), false);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t i = 0; i < samples; ++i)
                    for (size_t b = 0; b < sizeof(T); ++b)
                        used[offset(x, y, i) + b] = true;
        for (size_t b = 0; b < memory.size(); ++b)
            if (!used[b] && memory[b] != kSentinel)
                return false;
        return true;
    }

    uint32_t width;
    uint32_t height;
    Layout layout;
    uint32_t rowBytes = 0;
    ImageBufferInfo info;
    std::vector<unsigned char> memory;
};

template <class D, class S>
void setRasters(ImageTransformer& t, Buffer<D>& out, const Buffer<S>& in)
{
    t.setOutputRaster(out.memory.data(), out.width, out.height, out.rowBytes, out.info);
    t.setInputRaster(in.memory.data(), in.width, in.height, in.rowBytes, in.info);
}

// The status code of what fn throws; 0 when it throws nothing.
template <class Fn>
int32_t codeOf(Fn fn)
{
    try {
        fn();
    } catch (const HCUtilException& e) {
        return e.code();
    }
    return 0;
}

} // namespace testing
} // namespace Halcyra
