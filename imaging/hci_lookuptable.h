// A colour lookup table that an image stage can carry.
#pragma once

#include "hc_pixel.h"
#include "hci_status.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Halcyra {

// The inherited pixel describes one table entry (colour space, bands, sample
// type). The table holds entries x bands x bytes per sample of the pixel's
// common data type, zero-filled at construction; its bytes are kept in the
// order the producer gives them. A plain value; one thread at a time.
class HCIPixelLookupTable : public HCIPixel {
public:
    // Throws HCUtilException 8 when the table cannot be allocated.
    HCIPixelLookupTable(const HCIPixel& entryPixel, uint32_t numEntries);
    HCIPixelLookupTable(const HCIPixelLookupTable& other);
    HCIPixelLookupTable& operator=(const HCIPixelLookupTable&) = delete;
    ~HCIPixelLookupTable() override;

    // Copies the table's size in bytes from bytes. 7 for null bytes; 50003
    // (nothing copied) when length is shorter than the table.
    int32_t setTable(const void* bytes, size_t length);

    uint32_t getNumEntries() const { return m_numEntries; }
    const uint8_t* getTable() const { return m_table.get(); }
    uint8_t* getTable() { return m_table.get(); }
    // The table's size in bytes.
    size_t getTableSize() const { return m_tableSize; }

private:
    uint32_t m_numEntries;
    size_t m_tableSize;
    std::unique_ptr<uint8_t[]> m_table;
};

} // namespace Halcyra
