// The classical metadata block: read into a database, then written back and
// read again (what was read must write).
#include "hc_stream.h"
#include "hci_metadata.h"
#include "hci_metadata_classical.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Halcyra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HCIOMemStream input;
    if (input.initialize(const_cast<uint8_t*>(data), uint32_t(size)) != 0 || input.open() != 0)
        return 0;
    HCIMetadataDatabase database;
    if (HCIMetadataClassicalReader(&database, &input).read() != 0)
        return 0;

    HCIODynamicMemStream output;
    if (output.initialize(4096, 2.0f) != 0 || output.open() != 0)
        return 0;
    if (HCIMetadataClassicalWriter(&database, &output, false).write() != 0)
        std::abort(); // a database that was read must write
    output.seek(0, HC_SEEK_SET);
    HCIMetadataDatabase again;
    if (HCIMetadataClassicalReader(&again, &output).read() != 0)
        std::abort(); // and read back
    return 0;
}
