/*
 * Out-of-line members of the raster types: copying and allocating a palette, and gathering a
 * standalone pixel from mapped source samples. Every allocation uses nothrow new and turns a null
 * result into throwOutOfMemory. Clut keeps m_entryBytes equal to the size of the memory its
 * entries hold, so a copy duplicates exactly that many bytes.
 */
#include "hcx_raster.h"
#include "hcx_transformer.h"

#include <cstring>
#include <new>

namespace Halcyra {

ImageTransformer::~ImageTransformer() = default;

Clut::~Clut() = default;

Clut& Clut::operator=(const Clut& other)
{
    // Without this check, self-assignment would reset the entries before copying from them.
    if (this == &other)
        return *this;
    // The old state goes first, so if the new allocation throws, this clut is left unused with
    // zero entry bytes, though its count and info already hold the other clut's values.
    entries.reset();
    inverseMap.reset();
    m_entryBytes = 0;
    entryCount = other.entryCount;
    info = other.info;
    if (other.inverseMap)
        inverseMap.reset(other.inverseMap->clone(*this));
    if (other.entries) {
        // At least one byte is allocated, so a zero-byte table still has non-null entries and
        // stays in use.
        entries.reset(new (std::nothrow) unsigned char[other.m_entryBytes > 0 ? other.m_entryBytes : 1]);
        if (!entries)
            throwOutOfMemory();
        std::memcpy(entries.get(), other.entries.get(), other.m_entryBytes);
        m_entryBytes = other.m_entryBytes;
    }
    return *this;
}

void Clut::allocate(const ImageBufferInfo& layout, uint32_t count)
{
    entries.reset();
    m_entryBytes = 0;
    info = layout;
    entryCount = count;
    // For example, 256 entries x 4 samples x 2 bytes gives 2048. The first product is formed from
    // two 32-bit values in 64 bits, so only the second multiply can overflow, and it is checked.
    uint64_t bytes = 0;
    // Beyond what memory can hold: as out of memory.
    if (__builtin_mul_overflow(static_cast<uint64_t>(count) * layout.samplesPerPixel,
                               static_cast<uint64_t>(layout.getBytesPerSample()), &bytes) ||
        bytes > PTRDIFF_MAX)
        throwOutOfMemory();
    // The trailing () zero-fills the new entries.
    entries.reset(new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]());
    if (!entries)
        throwOutOfMemory();
    m_entryBytes = bytes;
}

Pixel::Pixel(const void* source, const ImageBufferInfo& description, float max, float min)
    : info(description), maxValue(max), minValue(min)
{
    const ImageBufferInfo& given = description;
    // The stored info becomes BIP with no map and one slot per sample. The gather below reads the
    // map from given, which still refers to the caller's description.
    info.order = HCX_BIP;
    info.setSampleMap(nullptr);
    info.samplesPerPixel = info.sampleCount();
    if (!source)
        return;
    const uint32_t bytes = info.getBytesPerSample();
    const uint32_t count = info.sampleCount();
    // The extra byte keeps the allocation non-empty when the sample count is zero.
    samples.reset(new (std::nothrow) unsigned char[static_cast<size_t>(count) * bytes + 1]);
    if (!samples)
        throwOutOfMemory();
    const unsigned char* from = static_cast<const unsigned char*>(source);
    // Sample i comes from map entry i of the description; a map of {2, 1, 0} reverses the three
    // samples.
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(samples.get() + static_cast<size_t>(i) * bytes,
                    from + static_cast<size_t>(given.sampleMap()[i]) * bytes, bytes);
}

Pixel::~Pixel() = default;

} // namespace Halcyra
