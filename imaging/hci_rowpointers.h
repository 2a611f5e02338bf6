// Row start addresses of every band of a band buffer's window, for loops
// that walk a strip pixel by pixel.
#pragma once

#include "hci_bandbuffer.h"

#include <cstdint>
#include <vector>

namespace Halcyra {

// One table per band of windowHeight row starts: row 0 is the band's window
// start, each next row lies totalWidth samples further. Made for a buffer
// and valid while the buffer lives. Not copyable; one thread at a time.
class HCIRowPointers {
public:
    HCIRowPointers() = default;
    HCIRowPointers(const HCIRowPointers&) = delete;
    HCIRowPointers& operator=(const HCIRowPointers&) = delete;

    // Builds the tables for bands whose samples are 1, 2 or 4 bytes (other
    // bands get no table). 50008 when memory runs out (the tables built so
    // far are freed).
    int32_t build(const HCIBandBuffer& buffer);

    // The start of row y of band b (null for a band without a table).
    uint8_t* row(uint16_t band, uint32_t y) const
    {
        return band < m_tables.size() && y < m_tables[band].size() ? m_tables[band][y] : nullptr;
    }
    // The whole table of a band (null for a band without a table).
    uint8_t* const* table(uint16_t band) const
    {
        return band < m_tables.size() && !m_tables[band].empty() ? m_tables[band].data() : nullptr;
    }

private:
    std::vector<std::vector<uint8_t*>> m_tables;
};

} // namespace Halcyra
