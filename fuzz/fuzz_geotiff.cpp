// The TIFF directory of the GeoTIFF box: the directory, its key list, the
// keys imported into a metadata database and, through libgeotiff, the WKT.
#include "hc_stream.h"
#include "hci_geotiff.h"
#include "hci_metadata.h"

#include <cstddef>
#include <cstdint>

using namespace Halcyra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HCIOMemStream input;
    if (input.initialize(const_cast<uint8_t*>(data), uint32_t(size)) != 0 || input.open() != 0)
        return 0;
    HCIGeoTiffDirectory directory;
    if (directory.read(&input) != 0)
        return 0;
    HCIGeoKeyList keys;
    keys.readFromDirectory(directory);
    HCIMetadataDatabase database;
    HCIGeoTiffMetadata::importGeoKeys(directory, database);
    char* wkt = nullptr;
    if (HCIGeoTiffMetadata::getWkt(directory, wkt) == 0)
        delete[] wkt;
    return 0;
}
