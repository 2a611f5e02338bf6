/*
 * Fills a table of window row starts, spaced getRowBytes apart, for each band with 1-, 2- or
 * 4-byte samples and non-null data; row() and table() then index it.
 */
#include "hci_rowpointers.h"

#include <new>

namespace Halcyra {

int32_t HCIRowPointers::build(const HCIBandBuffer& buffer)
{
    try {
        std::vector<std::vector<uint8_t*>> tables(buffer.getNumBands());
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
            const uint32_t size = buffer.getBytesPerSample(b);
            if (size != 1 && size != 2 && size != 4)
                continue;
            uint8_t* at = buffer.getBandData(b);
            if (!at)
                continue;
            tables[b].resize(buffer.getWindowHeight());
            for (uint8_t*& start : tables[b]) {
                start = at;
                at += buffer.getRowBytes(b);
            }
        }
        // Installed only once every band is built; a bad_alloc clears the old tables as well.
        m_tables.swap(tables);
    } catch (const std::bad_alloc&) {
        m_tables.clear();
        return HCI_ROW_POINTERS_FAILED;
    }
    return 0;
}

} // namespace Halcyra
