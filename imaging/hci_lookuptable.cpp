/*
 * Sizes, allocates and fills the byte table of HCIPixelLookupTable. The size is computed in 64
 * bits from entries, bands and bytes per sample; allocation failures throw through
 * throwOutOfMemory; the copy constructor duplicates the bytes.
 */
#include "hci_lookuptable.h"

#include "hc_status.h"

#include <cstring>
#include <new>

namespace Halcyra {

namespace {

size_t tableBytes(const HCIPixel& pixel, uint32_t numEntries)
{
    // Example: 256 entries x 3 bands x 2 bytes gives 1536 bytes.
    const uint64_t bytes = uint64_t(numEntries) * pixel.getNumBands() * HCITypes::getNumBytes(pixel.getDataType());
    if (bytes > SIZE_MAX)
        throwOutOfMemory();
    return static_cast<size_t>(bytes);
}

std::unique_ptr<uint8_t[]> allocateTable(size_t size)
{
    // An empty table still gets one zeroed byte, so getTable is never null on a constructed
    // object.
    std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    if (!table)
        throwOutOfMemory();
    std::memset(table.get(), 0, size == 0 ? 1 : size);
    return table;
}

} // namespace

HCIPixelLookupTable::HCIPixelLookupTable(const HCIPixel& entryPixel, uint32_t numEntries)
    : HCIPixel(entryPixel), m_numEntries(numEntries), m_tableSize(tableBytes(entryPixel, numEntries)),
      m_table(allocateTable(m_tableSize))
{
}

HCIPixelLookupTable::HCIPixelLookupTable(const HCIPixelLookupTable& other)
    : HCIPixel(other), m_numEntries(other.m_numEntries), m_tableSize(other.m_tableSize),
      m_table(allocateTable(other.m_tableSize))
{
    if (m_tableSize)
        std::memcpy(m_table.get(), other.m_table.get(), m_tableSize);
}

HCIPixelLookupTable::~HCIPixelLookupTable() = default;

int32_t HCIPixelLookupTable::setTable(const void* bytes, size_t length)
{
    if (!bytes)
        return HC_NULL_ARGUMENT;
    // Longer input is accepted; only the first m_tableSize bytes are copied.
    if (length < m_tableSize)
        return HCI_BAD_ARGUMENT;
    if (m_tableSize)
        std::memcpy(m_table.get(), bytes, m_tableSize);
    return HC_OK;
}

} // namespace Halcyra
