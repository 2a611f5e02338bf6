// Raster transformers: a typed raster over memory its caller owns, the
// colour lookup table (palette) and a pixel held outside any raster.
//
// Rasters are walked with signed 64-bit byte offsets from their first
// sample; a pointer is formed only for a sample that is read or written.
#pragma once

#include "hcx_bufferInfo.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Halcyra {

// A rectangle of samples of type T (uint8_t, uint16_t or float) that the
// caller owns; the raster only describes it.
template <class T>
class Raster {
public:
    Raster() = default;
    Raster(T* pixels_, uint32_t width_, uint32_t height_, uint32_t rowBytes_, const ImageBufferInfo& info_)
        : pixels(pixels_), width(width_), height(height_), rowBytes(rowBytes_), info(info_)
    {
    }
    virtual ~Raster() = default;

    // Samples from one pixel to the next in a row: 1 in BSQ, the samples per
    // pixel in BIP.
    uint32_t pixelStep() const { return info.order == HCX_BSQ ? 1u : info.samplesPerPixel; }
    int64_t rowOffset(uint32_t row) const { return static_cast<int64_t>(row) * rowBytes; }
    int64_t pixelOffset(uint32_t column) const
    {
        return static_cast<int64_t>(column) * pixelStep() * static_cast<int64_t>(sizeof(T));
    }
    // The sample at a byte offset from the first one.
    T* at(int64_t byteOffset) const
    {
        return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(pixels) + byteOffset);
    }

    // Refuses (15009) what cannot be walked: a pixel step of 0, a BIP map
    // entry outside the pixel (when the map is used), row bytes that are not
    // a multiple of the sample or shorter than a row, rows beyond the
    // address range.
    void checkLayout(bool mapUsed) const;

    T* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowBytes = 0;
    ImageBufferInfo info;
};

// Turns a colour into the index of the palette entry that stands for it.
class ClutInverseMap {
public:
    virtual ~ClutInverseMap() = default;
    // The entry for the colour in samples, laid out as the clut's entries.
    virtual int indexOf(const void* samples) = 0;
    // A new inverse map serving owner; null when it cannot be made.
    virtual ClutInverseMap* clone(const class Clut& owner) const = 0;
};

// A palette: entryCount entries laid out as info (its colour space, its
// sample type, samplesPerPixel samples from one entry to the next, the map
// within an entry). In use when it has entries.
class Clut {
public:
    Clut() = default;
    Clut(const Clut& other) { *this = other; }
    // Copies the layout and entries; the inverse map is cloned for this
    // clut. HCUtilException 8 when memory runs out.
    Clut& operator=(const Clut& other);
    virtual ~Clut();

    bool inUse() const { return entries != nullptr; }
    // Sets the layout and count and allocates zeroed entries sized as they
    // are addressed: count x samplesPerPixel samples of the layout's type.
    // HCUtilException 8 when memory runs out (the clut is then unused).
    void allocate(const ImageBufferInfo& layout, uint32_t count);
    // Bytes of entry memory held.
    uint64_t entryBytes() const { return m_entryBytes; }
    // Entry index, as samples of type T.
    template <class T>
    T* entry(uint32_t index) const
    {
        return reinterpret_cast<T*>(entries.get()) + static_cast<uint64_t>(index) * info.samplesPerPixel;
    }

    ImageBufferInfo info;
    std::unique_ptr<ClutInverseMap> inverseMap;
    uint32_t entryCount = 0;
    std::unique_ptr<unsigned char[]> entries;

private:
    uint64_t m_entryBytes = 0;
};

// One pixel outside any raster: BIP, identity map, as many samples as the
// colour space has, of the description's sample type.
class Pixel {
public:
    // With source samples, sample i is gathered from the source at map entry
    // i of the description. HCUtilException 8 when memory runs out.
    Pixel(const void* source, const ImageBufferInfo& description, float max, float min);
    virtual ~Pixel();
    Pixel(const Pixel&) = delete;
    Pixel& operator=(const Pixel&) = delete;

    ImageBufferInfo info;
    std::unique_ptr<unsigned char[]> samples; // null when made without source
    float maxValue;
    float minValue;
};

template <class T>
class TypedPixel : public Pixel {
public:
    TypedPixel(const T* source, const ImageBufferInfo& description, float max, float min)
        : Pixel(source, description, max, min)
    {
    }
    T* typedSamples() const { return reinterpret_cast<T*>(samples.get()); }
};

template <class T>
void Raster<T>::checkLayout(bool mapUsed) const
{
    const uint64_t step = pixelStep();
    if (step == 0 || rowBytes % sizeof(T) != 0)
        throwTransformerError(HCX_BAD_LAYOUT);
    if (mapUsed && info.order != HCX_BSQ) {
        for (uint32_t i = 0; i < info.sampleCount(); ++i)
            if (info.sampleMap()[i] >= step)
                throwTransformerError(HCX_BAD_LAYOUT);
    }
    if (width > 0 && height > 0) {
        if (static_cast<uint64_t>(width) * step * sizeof(T) > rowBytes)
            throwTransformerError(HCX_BAD_LAYOUT);
        if (static_cast<uint64_t>(height) * rowBytes > static_cast<uint64_t>(PTRDIFF_MAX))
            throwTransformerError(HCX_BAD_LAYOUT);
    }
}

} // namespace Halcyra
